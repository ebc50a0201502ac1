// The final state's console table and HII package list from the harness's records, and what each
// action of a boot leaves unobserved, said at its JSON path.
#include "tool/boot/BootHarnessParts.h"

#include <algorithm>
#include <map>
#include <utility>

#include "hii/BootMessageStrings.h"
#include "sim/Firmware.h"
#include "tool/scenario/Explain.h"
#include "tool/run/Runner.h"
#include "tool/text/Text.h"

namespace pctool {

std::vector<ConsoleInstanceReport> ConsolesFromHarness(const Scenario& S, const e2e::SnapshotRecord* Last,
                                                       const std::vector<TagState>& Tags) {
  // With no final snapshot there is no console table at all.
  if (Last == nullptr) return {};
  // The candidates `pcon run` offers, present when the snapshot found their handles (addresses
  // the harness does not report: "-").
  std::vector<ConsoleCandidate> Candidates = ScenarioConsoleCandidates(S);
  // A candidate counts as present only when the snapshot lists its device. If several tag states
  // name the device, the last one wins.
  for (ConsoleCandidate& C : Candidates) {
    if (Last->Devices.count(C.Device) == 0) continue;
    C.Handle = "-";
    for (const TagState& T : Tags) {
      if (T.Device == C.Device) C.Tags = T.Tags;
    }
  }
  std::vector<std::pair<std::string, std::optional<std::vector<uint8_t>>>> Variables;
  // A variable that is missing, or was read with a non-zero status, is passed as absent, so
  // ConsoleInstances treats it the same as an unset variable.
  for (const char* Name : {"ConIn", "ConOut", "ErrOut"}) {
    std::optional<std::vector<uint8_t>> Data;
    auto It = Last->Variables.find(Name);
    if (It != Last->Variables.end() && It->second.Status == 0) Data = It->second.Data;
    Variables.push_back({Name, std::move(Data)});
  }
  return ConsoleInstances(Variables, Candidates);
}

std::optional<HiiListReport> HiiFromHarness(const e2e::HiiRecord& Hii, std::vector<Unobserved>& Gaps) {
  if (!Hii.Found) {
    // The reason is chosen in order: no registration first, then a failed read-back with its
    // status, then a read-back that did not happen.
    const std::string Why = !Hii.Registered ? "the harness did not see the driver register a package list"
                            : Hii.ListStatus ? "the harness could not read the driver's package list back (" +
                                                   StatusName(*Hii.ListStatus) + ")"
                                             : "the harness did not read the driver's package list back";
    Gaps.push_back({"final.hii", Why});
    return std::nullopt;
  }
  HiiListReport Out;
  Out.Guid = sim::GuidText(StringPackageListGuid);
  // The languages in the order U-Boot gives them, as `pcon run` gives the simulator's.
  for (size_t At = 0; At <= Hii.Languages.size();) {
    const size_t End = std::min(Hii.Languages.find(';', At), Hii.Languages.size());
    if (End > At) Out.Languages.push_back(Hii.Languages.substr(At, End - At));
    At = End + 1;
  }
  // Keyed by id, so rows come out in ascending id order, with one row per id across all its
  // languages.
  std::map<int, HiiStringRow> Rows;
  std::vector<std::string> Read;
  for (const e2e::HiiStringRecord& S : Hii.Strings) {
    HiiStringRow& Row = Rows[S.Id];
    Row.Id = static_cast<uint16_t>(S.Id);
    // Each row has a text slot for every language. A record in an unlisted language, or one that
    // failed, still creates its row but leaves the slot empty.
    Row.Texts.resize(Out.Languages.size());
    auto Language = std::find(Out.Languages.begin(), Out.Languages.end(), S.Language);
    if (Language == Out.Languages.end() || S.Status != 0) continue;
    Row.Texts[static_cast<size_t>(Language - Out.Languages.begin())] = ReadableHiiText(S.Text);
    Read.push_back(std::to_string(S.Id) + " " + S.Language);
  }
  for (auto& [Id, Row] : Rows) Out.Strings.push_back(std::move(Row));
  // This gap is added every time the list was found, with the successful reads listed as "id
  // language".
  Gaps.push_back({"final.hii.strings",
                  "the harness reads back " + std::to_string(Read.size()) + " strings (" + Join(Read, ", ") +
                      "), not every one in every language (a row shows only the languages read), and "
                      "does not see which the driver rewrote from the version table: its SetString calls go to "
                      "U-Boot's HII string protocol, whose calls the harness only times"});
  return Out;
}

void ActionGapsFromHarness(const Scenario& S, const e2e::Report& Harness, Report& R) {
  std::vector<Unobserved>& Gaps = R.Platform.NotObserved;
  // rfind at position 0 tests for the prefix "lock-box service".
  const bool LockBoxes = std::any_of(R.Platform.Present.begin(), R.Platform.Present.end(),
                                     [](const std::string& P) { return P.rfind("lock-box service", 0) == 0; });
  // Bounded by both counts, so actions the report lacks get no gaps.
  for (size_t Index = 0; Index < S.Actions.size() && Index < R.Actions.size(); Index++) {
    const std::string At = "actions[" + std::to_string(Index) + "].";
    const ActionKind Kind = S.Actions[Index].Kind;
    Gaps.push_back({At + "dispatch",
                    "U-Boot calls the bindings inside ConnectController, DisconnectController and its protocol "
                    "database, one call each to the harness; the tags, holders and variables read before and after "
                    "the action show what they did"});
    Gaps.push_back({At + "variables",
                    "the variables are read before and after the action: a rewrite with the same value does not "
                    "show, and the SetVariable calls are not counted (writes 0)"});
    if (LockBoxes) {
      Gaps.push_back({At + "lockBoxRequests",
                      "the harness's handler answers them without listing them; the boxes saved are under "
                      "final.platform.lockBoxes"});
    }
    if (Kind == ActionKind::Unload) {
      Gaps.push_back({At + "platform",
                      "the driver's unload function runs its finalisers inside UnloadImage, which the harness sees "
                      "as one call (the action's status); what they withdrew is not seen"});
    }
  }
  // The finalisers run inside the unload function, or inside the entry point when publishing the
  // driver fails: either is one call to the harness.
  const bool Unloads = std::any_of(S.Actions.begin(), S.Actions.end(), [](const ActionSpec& A) { return A.Kind == ActionKind::Unload; });
  // Uses the UEFI convention that an error status has the top bit of its 64 bits set, as in
  // 0x8000000000000002. A warning, or no status at all, does not count as a failure.
  const bool EntryFailed = Harness.EntryStatus && (*Harness.EntryStatus >> 63) != 0;
  if (Unloads || EntryFailed) {
    Gaps.push_back({"chain.finalisers",
                    "the finaliser chain runs inside the driver's unload function, or inside its entry point when "
                    "that fails, which the harness sees as one call; the unload or entry status is its outcome"});
    for (size_t Index = 0; Index < S.Actions.size() && Index < R.Actions.size(); Index++) {
      // The report keeps action statuses as names, so success is matched against StatusName(0). If
      // several unloads succeed, the last one is recorded.
      if (S.Actions[Index].Kind == ActionKind::Unload && R.Actions[Index].Status == StatusName(0)) {
        // UnloadImage returned success: the image's unload function ran, and it runs the chain.
        R.Chain.FinalisersRan = "at action " + std::to_string(Index + 1) + " (unload)";
      }
    }
    // A failed entry point alone, or only failed unloads, leave FinalisersRan empty, and the gap
    // says so.
    if (R.Chain.FinalisersRan.empty()) {
      Gaps.push_back({"chain.finalisersRan", "no unload action returned EFI_SUCCESS, and the entry point's failure "
                                             "does not say whether the finalisers ran"});
    }
  }
  // Added for every boot, whatever its actions were.
  Gaps.push_back({"final.pool",
                  "the harness wraps AllocatePool and FreePool only while the driver starts (pcon boot --trace "
                  "lists those calls); the allocations of the binding calls and the actions go to U-Boot unseen"});
}

}  // namespace pctool
