/*
 * Turns a scenario into a byte plan for a harness that runs the driver under U-Boot on QEMU, and
 * turns the harness's report back into the report `pcon run` gives. A Planner first checks the
 * platform keys, the handles, the variables and the actions, collecting every refusal with its
 * JSON location; only a scenario without refusals is written, devices first, then variables, HOBs
 * and table entries, then one snapshot step before the actions and one after each, recording each
 * action's range of step numbers. ReportFromHarness pairs those ranges and the device order of the
 * plan with the harness's steps and labelled snapshots to rebuild each action's status, tag,
 * holder and variable changes. LeaveOutRefused drops refused parts and plans again; the trace and
 * compare functions line up the U-Boot side with the simulator or the run.
 */
#include "tool/BootPlatform.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>
#include <optional>
#include <cstring>
#include <tuple>

#include "e2e/PlanWriter.h"
#include "platform/S3Script.h"
#include "uefi/Hob.h"
#include "tool/FlashPartSpec.h"
#include "tool/PlatformServices.h"
#include "tool/Runner.h"
#include "tool/Text.h"

namespace pctool {
namespace {

// What the harness can carry in a report field (e2e/PlatformPlan.cpp checks the same).
bool PlayableName(const std::string& Name, size_t Limit) {
  // True for 1 to Limit bytes in the range 0x21 to 0x7E other than '=' and ','; "com 1" fails on
  // the blank and "a=b" on the '=', and any byte from 0x80 up fails whatever the signedness of
  // char.
  return !Name.empty() && Name.size() <= Limit && std::all_of(Name.begin(), Name.end(), [](char C) {
           return C > 0x20 && C < 0x7F && C != '=' && C != ',';
         });
}


// The one message for every platform service the harness neither plays nor lets the scenario
// change: config, SMM outside, services, the S3 script and the flash part list.
constexpr const char* kHarnessServices =
    "the harness brings its own services under U-Boot (a configuration database with the S3 script "
    "addresses and a one-part flash list, and a lock-box handler), plays the scenario's HOB list and "
    "configuration-table entries, and no other platform service";

// One entry per device, output and controller; its index in the planner's list is the device
// number the plan's steps use, and Parent is another such index or NoDevice for a top-level
// device.
struct Handle {
  std::string Name;
  std::string Where;  // JSON path of the handle's object
  uint8_t Carries = 0;
  int Parent = e2e::NoDevice;
  std::vector<uint8_t> Path;  // empty: no device path
  uint8_t Flags = 0;          // e2e::PlanDeviceFlags
};

// Holds a reference to the scenario, which must outlive it; Build moves the plan out, so it is
// meant to be called once.
class Planner {
 public:
  explicit Planner(const Scenario& S) : S_(S) {}

  // The four checks run in full before anything is written, so all refusals are reported together
  // rather than the first one.
  BootPlan Build() {
    CheckPlatformKeys();
    CollectHandles();
    CheckVariables();
    CheckActions();
    // A refused scenario gets no bytes at all, only its errors.
    if (!Plan_.Errors.empty()) return std::move(Plan_);

    e2e::PlanWriter Writer(PlatformName());
    if (Plan_.UnloadImage) Writer.AddImage(e2e::PlanImageUnloadHandler);
    for (size_t Index = 0; Index < Handles_.size(); Index++) {
      const Handle& H = Handles_[Index];
      Writer.AddDevice(H.Name, H.Path, H.Carries, H.Parent);
      // Only handles with flags get a state record; a handle that is neither absent nor held gets
      // none.
      if (H.Flags != 0) Writer.AddDeviceState(static_cast<int>(Index), H.Flags);
      Plan_.Devices.push_back(H.Name);
      // Absent handles stay out of Order_ until a plug action puts them in, so connect and
      // disconnect of everything skip them before then.
      if ((H.Flags & e2e::PlanDeviceAbsent) == 0) Order_.push_back(static_cast<int>(Index));
    }
    // The initial variables are added first, so they are the first records in order, before any
    // set-variable one.
    for (const VariableSpec& V : S_.Variables) {
      Writer.AddVariable(V.Name, V.Guid, V.Attributes, V.Data, e2e::PlanVariableInitial);
    }
    if (S_.Platform.Hobs) {
      Writer.AddHobList();
      for (const GuidDataSpec& Hob : *S_.Platform.Hobs) Writer.AddHob(Hob.Guid, Hob.Data);
    }
    for (const GuidDataSpec& Entry : S_.Platform.ConfigurationTable) Writer.AddTableEntry(Entry.Guid, Entry.Data);
    // Variables starts at the number of initial variables and rises by one per set-variable
    // action, so each step's argument is the position of the variable record added just before it.
    int Variables = static_cast<int>(S_.Variables.size());
    // Step 0 is the snapshot before any action; Steps counts the steps written so far and so is
    // the number of the next one.
    Writer.AddStep(e2e::Action::Snapshot, 0);
    size_t Steps = 1;
    for (size_t Index = 0; Index < S_.Actions.size(); Index++) {
      const ActionSpec& A = S_.Actions[Index];
      const int First = static_cast<int>(Steps);
      if (A.Kind == ActionKind::Install) {
        Writer.AddStep(e2e::Action::Install, A.Protocol == PlatformProtocol::Awaited ? e2e::PlanProtocolAwaited
                                                                                     : e2e::PlanProtocolDxeReadyToLock);
        Steps++;
      } else if (A.Kind == ActionKind::ExitBootServices || A.Kind == ActionKind::Unload) {
        Writer.AddStep(A.Kind == ActionKind::Unload ? e2e::Action::Unload : e2e::Action::ExitBootServices, 0);
        Steps++;
      } else if (A.Kind == ActionKind::SetVariable) {
        const VariableSpec& V = A.Variable;
        // A delete is written as attributes 0 and no data.
        Writer.AddVariable(V.Name, V.Guid, V.Delete ? 0 : V.Attributes, V.Delete ? std::vector<uint8_t>{} : V.Data,
                           e2e::PlanVariableStep);
        Writer.AddStep(e2e::Action::SetVariable, Variables++);
        Steps++;
      } else if (A.Kind == ActionKind::Plug) {
        // As `pcon run` plugs a device: it and what belongs to it are created, then connected.
        std::vector<int> Targets;
        // Every handle at or below the named device is plugged in creation order, so a parent is
        // always plugged before its children; a name with no handle gives no targets.
        for (size_t Index = 0; Index < Handles_.size(); Index++) {
          if (Below(static_cast<int>(Index), Root(A.Device))) Targets.push_back(static_cast<int>(Index));
        }
        for (int T : Targets) {
          Writer.AddStep(e2e::Action::Plug, T);
          // Moving a plugged handle to the end of Order_ makes it the last created, as a replug
          // would be.
          std::erase(Order_, T);
          Order_.push_back(T);
          Steps++;
        }
        // The connects run after all plugs, over the handles now in Order_, parent first.
        for (int T : HandlesOf(A.Device)) {
          Writer.AddStep(e2e::Action::Connect, T);
          Steps++;
        }
      } else if (A.Kind == ActionKind::Unplug) {
        const std::vector<int> Targets = HandlesOf(A.Device);
        // Unplug takes handles off from the last created back, so children go before their parent.
        for (auto It = Targets.rbegin(); It != Targets.rend(); ++It) {
          Writer.AddStep(e2e::Action::Unplug, *It);
          std::erase(Order_, *It);
          Steps++;
        }
      } else {
        // An empty device name means every installed handle; connect goes in creation order,
        // disconnect in reverse.
        const std::vector<int> Targets = HandlesOf(A.Device);
        const bool Connect = A.Kind == ActionKind::Connect;
        for (size_t T = 0; T < Targets.size(); T++) {
          Writer.AddStep(Connect ? e2e::Action::Connect : e2e::Action::Disconnect,
                         Targets[Connect ? T : Targets.size() - 1 - T]);
          Steps++;
        }
      }
      // Each action's steps are the range [First, Steps): with a connect of two handles as Action
      // 1, First is 1, its steps are 1 and 2, the range is {1, 3}, and its snapshot becomes step
      // 3.
      Plan_.ActionSteps.push_back({First, static_cast<int>(Steps)});
      Writer.AddStep(e2e::Action::Snapshot, static_cast<int>(Index + 1));
      Steps++;
    }
    // The count is taken after the last snapshot, so it includes every snapshot step; the plan
    // bytes are then never produced.
    if (Steps > e2e::MaxPlanSteps) {
      Error("actions", "the actions make " + std::to_string(Steps) + " harness steps (each device connected or "
                       "disconnected, and a snapshot after each action); the harness holds " +
                           std::to_string(e2e::MaxPlanSteps));
      return std::move(Plan_);
    }
    Plan_.Bytes = Writer.Bytes();
    if (Plan_.Bytes.size() > e2e::MaxPlanBytes) {
      // An oversized plan is refused with an empty Where, which LeaveOutRefused cannot cure.
      Plan_.Bytes.clear();
      Error("", "the platform takes more than the harness's " + std::to_string(e2e::MaxPlanBytes / 1024) + " KiB");
    }
    return std::move(Plan_);
  }

 private:
  void Error(const std::string& Where, const std::string& Message) { Plan_.Errors.push_back({Where, Message}); }

  // A scenario name the harness cannot carry is replaced by "scenario" instead of being refused.
  std::string PlatformName() const {
    return PlayableName(S_.Name, e2e::MaxPlanNameLength) ? S_.Name : std::string("scenario");
  }

  // Each Where given here is one of the keys LeaveOutRefused knows, so each of these refusals can
  // be cured by clearing that key.
  void CheckPlatformKeys() {
    const PlatformSpec& P = S_.Platform;
    CheckHobsAndTable();
    if (!P.Config.empty()) Error("config", kHarnessServices);
    // With a version table the flash map is refused under versionTable alone; flash is reported
    // only when there is no version table.
    if (S_.VersionTable) {
      Error("versionTable", "the version table lives in the flash map, which U-Boot does not have");
    } else if (P.Flash) {
      Error("flash", "U-Boot has no flash device map, and the harness plays none");
    }
    // Any departure from a present, counting timer with no control word and no count is refused,
    // including a missing timer.
    if (!P.Timer.Present || P.Timer.NeverCounts || P.Timer.ControlWord || P.Timer.Count) {
      Error("timer", "the timer is QEMU's own 8254 under U-Boot; the harness cannot change it");
    }
    // Inside SMM is refused with its own reason; any other mode than None gets the shared services
    // message.
    if (P.Smm.Mode == SmmMode::Inside) {
      Error("smm", "the image would run inside SMM, which neither QEMU's U-Boot nor the harness has: "
                         "U-Boot starts it as a boot-service driver, so its SMM branches cannot run there");
    } else if (P.Smm.Mode != SmmMode::None) {
      Error("smm", kHarnessServices);
    }
    const ServicesSpec& V = P.Services;
    if (V.Hash || V.DxeServices || !V.MemorySpace.empty() || V.PointerConversion || V.RuntimeImage ||
        V.ConfigDatabase || V.PlatformId || V.LockBox || V.PlatformServices) {
      Error("services", kHarnessServices);
    }
    // An image with its unload function is one the build makes for this (never shipped).
    Plan_.UnloadImage = V.UnloadHandler;
    if (P.S3Script) Error("s3-script", kHarnessServices);
    if (P.Publications.SharedList || P.Publications.StartupRecord || P.Publications.Awaited) {
      Error("publications", "nothing else publishes these records under U-Boot, and the harness plays none");
    }
    const FlashPlatformSpec& F = P.FlashParts;
    if (F.Controller) Error("spi-controller", "q35 has no device at 00:1f.5, and the harness plays none");
    if (F.Part) Error("flash-part", "the harness plays no flash part");
    if (F.List) Error("flash-parts", kHarnessServices);
    if (F.Console) Error("text-console", "the text console is U-Boot's own; the harness cannot change it");
    if (F.Graphics) Error("graphics-output", "U-Boot's graphics output is its own; the harness cannot change it");
  }

  // The harness publishes the HOB list and the table entries as a PI firmware's core would. The
  // scenario reader already holds each to 4096 bytes and the table to one entry per GUID, none
  // the HOB list's; the harness's counts remain.
  void CheckHobsAndTable() {
    // Only the harness's counts are checked here; sizes and duplicates are the scenario reader's.
    const PlatformSpec& P = S_.Platform;
    if (P.Hobs && P.Hobs->size() > e2e::MaxPlanHobs) {
      Error("hobs", std::to_string(P.Hobs->size()) + " HOBs; the harness holds " + std::to_string(e2e::MaxPlanHobs));
    }
    if (P.ConfigurationTable.size() > e2e::MaxPlanTableEntries) {
      Error("configuration-table", std::to_string(P.ConfigurationTable.size()) + " entries; the harness holds " +
                                       std::to_string(e2e::MaxPlanTableEntries));
    }
  }

  // A refused name or path is recorded but the handle is still added, so later indexes keep
  // matching the scenario's layout.
  void AddHandle(const std::string& Name, const std::string& Where, uint8_t Carries, int Parent,
                 const std::vector<uint8_t>& Path, uint8_t Flags) {
    if (!PlayableName(Name, e2e::MaxPlanNameLength)) {
      Error(Where + ".name", "the harness reports a name of 1 to " + std::to_string(e2e::MaxPlanNameLength) +
                                 " printable characters without blanks, '=' or ','");
    }
    if (Path.size() > e2e::MaxPlanPathBytes) {
      Error(Where + ".path", "a device path longer than the harness's " + std::to_string(e2e::MaxPlanPathBytes) + " bytes");
    }
    Handles_.push_back({Name, Where, Carries, Parent, Path, Flags});
  }

  // Handles are numbered device, its outputs, then each controller followed by its own outputs; an
  // adapter with two outputs and a controller with one output gives 0 adapter, 1 and 2 outputs, 3
  // controller under 0, 4 output under 3.
  void CollectHandles() {
    for (size_t Index = 0; Index < S_.Devices.size(); Index++) {
      const DeviceSpec& D = S_.Devices[Index];
      const std::string Where = At("devices", Index);
      // Outputs and controllers take the device's absence but not its held flag, which only the
      // device itself carries.
      const uint8_t Absent = D.Present ? 0 : e2e::PlanDeviceAbsent;
      const uint8_t Flags = Absent | (D.HeldBy.empty() ? 0 : e2e::PlanDeviceHeld);
      uint8_t Carries = 0;
      // A graphics adapter carries only PCI I/O; its text flags are not looked at.
      if (D.Kind == DeviceKind::GraphicsAdapter) {
        Carries = e2e::CarriesPciIo;
      } else {
        if (D.TextIn) Carries |= e2e::CarriesTextIn;
        if (D.TextOut) Carries |= e2e::CarriesTextOut;
      }
      // The device's index is taken before it is added, so its outputs and controllers can name it
      // as their parent.
      const int Device = static_cast<int>(Handles_.size());
      AddHandle(D.Name, Where, Carries, e2e::NoDevice, D.Path ? D.Path->Bytes : std::vector<uint8_t>{}, Flags);
      auto Outputs = [&](const std::vector<OutputSpec>& List, const std::string& ListWhere, int Parent) {
        for (size_t O = 0; O < List.size(); O++) {
          const OutputSpec& Output = List[O];
          uint8_t Has = 0;
          if (Output.GraphicsOutput) Has |= e2e::CarriesGop;
          if (Output.TextDisplay) Has |= e2e::CarriesTextOut;
          AddHandle(Output.Name, At(ListWhere, O), Has, Parent, Output.Path.Bytes, Absent);
        }
      };
      Outputs(D.Outputs, Where + ".outputs", Device);
      for (size_t C = 0; C < D.Controllers.size(); C++) {
        const ControllerSpec& Controller = D.Controllers[C];
        const std::string ControllerWhere = At(Where + ".controllers", C);
        const int Number = static_cast<int>(Handles_.size());
        AddHandle(Controller.Name, ControllerWhere, e2e::CarriesBus, Device, Controller.Path.Bytes, Absent);
        Outputs(Controller.Outputs, ControllerWhere + ".outputs", Number);
      }
    }
    // The count is checked once after all handles are added, so the message gives the full number.
    if (Handles_.size() > e2e::MaxPlanDevices) {
      Error("devices", "the devices, outputs and controllers make " + std::to_string(Handles_.size()) +
                           " handles; the harness holds " + std::to_string(e2e::MaxPlanDevices));
    }
  }

  void CheckVariable(const VariableSpec& V, const std::string& Where) {
    // A name over the limit gets only the length message; the character check runs only on names
    // within it, and an empty name gets the character message.
    if (V.Name.size() > e2e::MaxPlanVariableNameLength) {
      Error(Where, "a variable name longer than the harness's " + std::to_string(e2e::MaxPlanVariableNameLength) +
                       " characters");
    } else if (!PlayableName(V.Name, e2e::MaxPlanVariableNameLength)) {
      Error(Where, "the harness reports a variable name without blanks, '=' or ','");
    }
    if (V.Data.size() > e2e::MaxPlanVariableData) {
      Error(Where, "variable data longer than the harness's " + std::to_string(e2e::MaxPlanVariableData) + " bytes");
    }
  }

  void CheckVariables() {
    for (const VariableSpec& V : S_.Variables) CheckVariable(V, "variables." + V.Name);
  }

  // Counts the variables as initial ones plus one per set-variable action, the same numbering
  // Build uses.
  void CheckActions() {
    size_t Variables = S_.Variables.size();
    std::optional<size_t> Ended;  // the action that ended boot services
    for (size_t Index = 0; Index < S_.Actions.size(); Index++) {
      const ActionSpec& A = S_.Actions[Index];
      const std::string Where = At("actions", Index);
      // Once boot services have ended every later action is refused under its .action key and not
      // checked further.
      if (Ended) {
        Error(Where + ".action", std::string("boot services ended at actions[") + std::to_string(*Ended) +
                                     "]: real firmware has no " + ActionKindName(A.Kind) +
                                     " after ExitBootServices (its services are gone)");
        continue;
      }
      switch (A.Kind) {
        case ActionKind::Install:
          if (A.Protocol != PlatformProtocol::DxeReadyToLock && A.Protocol != PlatformProtocol::Awaited) {
            Error(Where + ".protocol", std::string("the harness installs dxe-ready-to-lock and awaited; ") +
                                           PlatformProtocolName(A.Protocol) +
                                           " goes into the SMM protocol database, which U-Boot does not have");
          }
          break;
        case ActionKind::ExitBootServices:
          Ended = Index;
          break;
        case ActionKind::Unload:
          break;
        case ActionKind::Connect:
        case ActionKind::Disconnect:
        case ActionKind::Plug:
        case ActionKind::Unplug:
          break;
        case ActionKind::SetVariable:
          CheckVariable(A.Variable, Where + ".name");
          Variables++;
          break;
        // Any action kind not listed above, and so not played, is refused.
        default:
          Error(Where + ".action", std::string("the harness does not play ") + ActionKindName(A.Kind));
          break;
      }
    }
    // Checked after the whole list, so set-variable actions after the exit, which are skipped, are
    // not counted.
    if (Variables > e2e::MaxPlanVariables) {
      Error("variables", "the variables and set-variable actions make " + std::to_string(Variables) +
                             " variables; the harness holds " + std::to_string(e2e::MaxPlanVariables));
    }
  }

  // Walks up the parent chain from Child; a handle counts as below itself, and an Ancestor of
  // NoDevice never matches because the walk stops before comparing it.
  bool Below(int Child, int Ancestor) const {
    for (int Up = Child; Up != e2e::NoDevice; Up = Handles_[static_cast<size_t>(Up)].Parent) {
      if (Up == Ancestor) return true;
    }
    return false;
  }

  // The first handle with that name, or NoDevice when none has it.
  int Root(const std::string& Name) const {
    for (size_t Index = 0; Index < Handles_.size(); Index++) {
      if (Handles_[Index].Name == Name) return static_cast<int>(Index);
    }
    return e2e::NoDevice;
  }

  // As `pcon run` plays an action: every handle installed then, or the named one and what
  // belongs to it, in the order they were (last) created.
  std::vector<int> HandlesOf(const std::string& Name) const {
    // With an empty name every installed handle is returned; with an unknown name, none.
    std::vector<int> Out;
    const int Top = Root(Name);
    for (int Index : Order_) {
      if (Name.empty() || (Top != e2e::NoDevice && Below(Index, Top))) Out.push_back(Index);
    }
    return Out;
  }

  const Scenario& S_;
  BootPlan Plan_;
  std::vector<Handle> Handles_;
  // Always a subset of the handle indexes, with no absent handle until it is plugged and none
  // after it is unplugged.
  std::vector<int> Order_;  // the handles installed, in the order they were (last) created
};

// ---- The harness's report as a run report ----

// The variables a snapshot holds: value text by name, present ones only.
std::optional<std::string> ValueIn(const e2e::SnapshotRecord* S, const std::string& Name) {
  // A missing snapshot, a missing variable or one read with a nonzero status all count as absent.
  if (S == nullptr) return std::nullopt;
  auto It = S->Variables.find(Name);
  if (It == S->Variables.end() || It->second.Status != 0) return std::nullopt;
  return VariableText(It->second.Data);
}

// The harness's tag text is searched for "in", "out" and "err", and the console tags are returned
// in that order.
std::vector<std::string> TagList(const std::string& Tags) {
  std::vector<std::string> Out;
  if (Tags.find("in") != std::string::npos) Out.push_back("ConsoleIn");
  if (Tags.find("out") != std::string::npos) Out.push_back("ConsoleOut");
  if (Tags.find("err") != std::string::npos) Out.push_back("StandardError");
  return Out;
}

// "-" stands for no snapshot or no such device, which TagList turns into no tags.
std::string TagsOf(const e2e::SnapshotRecord* S, const std::string& Device) {
  if (S == nullptr) return "-";
  auto It = S->Devices.find(Device);
  return It == S->Devices.end() ? "-" : It->second.Tags;
}

// Who holds a console protocol BY_DRIVER: this driver's bindings by their names, the harness's
// other driver by the name the scenario gives it.
std::string HolderIn(const e2e::SnapshotRecord* S, const std::string& Device, const std::string& Protocol,
                     const std::string& OtherDriver) {
  if (S == nullptr) return "";
  auto It = S->Devices.find(Device);
  if (It == S->Devices.end()) return "";
  std::string Holder;
  for (const e2e::OpenRecordLine& Open : It->second.Opens) {
    if (Open.Protocol != Protocol || Open.Controller != Device || (Open.Attributes & 0x10) == 0) continue;
    const std::string Name = Open.Agent == "in-binding"    ? "text-input binding"
                             : Open.Agent == "out-binding"  ? "text-output binding"
                             : Open.Agent == "other-driver" ? OtherDriver
                                                            : Open.Agent;
    Holder += (Holder.empty() ? "" : ", ") + Name;
  }
  return Holder;
}

// The snapshot of that label. Here rather than e2e::Report::Snapshot, whose library the
// sanitized tree does not build.
const e2e::SnapshotRecord* SnapshotOf(const e2e::Report& R, const std::string& Label) {
  for (const e2e::SnapshotRecord& S : R.Snapshots) {
    if (S.Label == Label) return &S;
  }
  return nullptr;
}

// The six console variables every view compares; their order fixes the order of variable lines in
// the reports.
const char* const kTrackedVariables[] = {"ConIn", "ConOut", "ErrOut", "ConInDev", "ConOutDev", "ErrOutDev"};

// What the harness found of the services the start-up chain looks for, in the words `pcon run`
// uses; the ones the harness brings itself say so.
void DescribeServices(const Scenario& S, const e2e::Report& Harness, PlatformReport& P) {
  static const std::map<std::string, std::string> kWords = {
      {"dxe-services", "DXE services"},          {"pcd", "configuration database (the harness's)"},
      {"hash", "hash"},                          {"smm-base2", "SMM base"},
      {"pointer-conversion", "pointer-conversion"}, {"platform-id", "platform identifier"}};
  for (const auto& [Name, Present] : Harness.Services) {
    // The HOB list is not a service line: its presence sets HobList, and the HOBs shown are the
    // scenario's, listed only when the harness found the list.
    if (Name == "hob-list") {
      // The harness published the scenario's list, HOB for HOB.
      P.HobList = Present;
      if (Present && S.Platform.Hobs) {
        for (const GuidDataSpec& Hob : *S.Platform.Hobs) P.Hobs.push_back(GuidDataText(Hob.Guid, Hob.Data));
      }
      continue;
    }
    // A service name without a wording in kWords is shown as the harness gave it.
    auto Word = kWords.find(Name);
    (Present ? P.Present : P.Absent).push_back(Word != kWords.end() ? Word->second : Name);
  }
  // The scenario's table entries, each as the harness found it after the driver's start-up.
  for (size_t Index = 0; Index < S.Platform.ConfigurationTable.size() && Index < Harness.TableEntries.size(); Index++) {
    const GuidDataSpec& Entry = S.Platform.ConfigurationTable[Index];
    const std::string& Seen = Harness.TableEntries[Index];
    // An entry counts as published only when the harness's line ends in " yes yes"; any other
    // ending gets the note.
    if (Seen.size() >= 8 && Seen.compare(Seen.size() - 8, 8, " yes yes") == 0) {
      P.ConfigurationTable.push_back(GuidDataText(Entry.Guid, Entry.Data));
    } else {
      P.ConfigurationTable.push_back(GuidDataText(Entry.Guid, Entry.Data) + " (not found as published after start-up)");
    }
  }
  // The harness installs its lock-box handler before every run.
  if (Harness.Begun && Harness.PlanProblem.empty()) P.Present.push_back("lock-box service (the harness's)");
  P.Image = "boot-service";
  P.Timer = "8254 (QEMU's)";
  // A measured rate is given as drift in ppm against the harness's reference; otherwise the
  // published rate is compared with the reference taken from the HOB or the table entry.
  if (Harness.Tsc) {
    const e2e::TscRecord& T = *Harness.Tsc;
    const std::string Against = T.Source == "measured"
                                    ? std::to_string(T.DriftPpm) + " ppm from the harness's reference of " +
                                          std::to_string(T.Reference) + " Hz (tolerance " +
                                          std::to_string(T.TolerancePpm) + " ppm)"
                                    : std::string(T.Rate == T.Reference ? "the " : "not the ") +
                                          (T.Source == "hob" ? "HOB's" : "table entry's") + " rate of " +
                                          std::to_string(T.Reference) + " Hz";
    P.Timer += T.Published ? "; the driver published a counter rate of " + std::to_string(T.Rate) + " Hz, " + Against
                           : "; the driver published no counter rate";
  }
  // The harness's database: the values it holds before the driver starts.
  P.Config.push_back("s3-script " + Hex(ScriptOutsideRecordToken) + " uint64 = 0x0 (the outside record's address, "
                     "set by the driver)");
  P.Config.push_back("s3-script " + Hex(ScriptSmramRecordToken) + " uint64 = 0x0");
  P.Config.push_back("flash-part 0x100 bytes = an SPI part, identifier 0xEF4018");

  PostCodeReading& Codes = P.Diagnostics.PostCodes;
  // The CMOS value is set only when the harness read a post code; otherwise it stays as the report
  // type starts it.
  if (Harness.PostCode) Codes.Cmos73 = static_cast<uint8_t>(Harness.PostCode->After);
  Codes.MarkerHob = false;
  Codes.DebugCode = P.HobList ? "not observed in real firmware: the harness does not read the display's setting"
                              : "no HOB list, so no marker HOB: the display is never consulted";
  SpiControllerReading& C = P.Diagnostics.Controller;
  C.Fitted = false;
  C.Function = "nothing at 00:1F.5 on q35 (its configuration space reads all ones)";
  FlashPartReading& Part = P.Diagnostics.Part;
  Part.Fitted = "none: U-Boot has no SPI flash protocol";
  Part.List = "1 part listed (0x100) by the harness's configuration database";
  Part.RememberedBefore = "none";
  Part.Remembered = "not observed in real firmware";
  Part.Identified = "not observed in real firmware";

  // Each gap names a report field and why U-Boot cannot show it.
  auto Gap = [&](std::vector<Unobserved>& List, const std::string& Where, const std::string& Why) {
    List.push_back({Where, Why});
  };
  Gap(P.NotObserved, "chain.initialisers",
      "the start-up chain runs inside the driver's entry point, which the harness sees as one call (its status is "
      "the entry status); the counter rate it published is under platform.timer, its records under final.platform");
  Gap(P.Diagnostics.NotObserved, "platform.diagnostics.spiController.outcome",
      "the harness does not read back what the driver did with the controller; with nothing at 00:1F.5 it must leave "
      "it alone");
  Gap(P.Diagnostics.NotObserved, "platform.diagnostics.flashPart.walk",
      "the harness sees only the walk's post code (CMOS index 0x73), not its candidates");
  Gap(P.Diagnostics.NotObserved, "platform.diagnostics.postCodes.port80", "port 0x80 cannot be read back");
}

// The records and lock boxes as the harness read them after the ready-to-lock point.
void DescribeState(const e2e::Report& Harness, PlatformState& St) {
  // Only the last script record line is used, the state after the ready-to-lock point.
  const e2e::ScriptRecordLine* Last = nullptr;
  for (const e2e::ScriptRecordLine& Line : Harness.Script) Last = &Line;
  // The bytes are copied into a ScriptControlRecord only when their size matches it exactly;
  // otherwise no script record is reported.
  if (Last != nullptr && Last->Present && Last->Data.size() == sizeof(ScriptControlRecord)) {
    ScriptControlRecord R;
    std::memcpy(&R, Last->Data.data(), sizeof R);
    ScriptRecordReading Out;
    Out.Record = "outside";
    Out.Origin = "created by the driver";  // nothing else publishes one under U-Boot
    Out.Table = R.TableBase == 0 ? "none" : "an address the harness does not follow";
    Out.TableLength = R.TableLength;
    Out.TablePages = R.TablePages;
    Out.SmramCopy = R.SmramCopy == 1;
    Out.BootTimeSealed = R.BootTimeSealed == 1;
    Out.BootTimeLength = R.BootTimeLength;
    Out.Locked = R.Locked == 1;
    Out.SavedCopy = R.SavedCopy == 1;
    St.ScriptRecords.push_back(Out);
  }
  // The lock-box list is made present even when empty, so the report says none rather than
  // unknown.
  St.LockBoxes.emplace();
  for (const e2e::LockBoxLine& Box : Harness.LockBoxes) {
    // Only lock boxes read at the same moment as the last script record are listed; with no script
    // record none are.
    if (Last == nullptr || Box.Moment != Last->Moment) continue;
    St.LockBoxes->push_back({Box.Name, Box.Size, Box.Attributes, "not observed in real firmware (the handler keeps no bytes)"});
  }
  for (const e2e::PublishedRecord& P : Harness.Published) {
    PublicationReading Out;
    Out.Protocol = P.Name == "startup-record" ? "start-up record" : P.Name == "shared-list" ? "shared list anchor" : P.Name;
    Out.Origin = P.Present ? "created by the driver" : "none";
    Out.Database = "boot services";
    // The shared list is shown only as empty or not; other records as hex of their bytes.
    Out.Contents = P.Name == "shared-list" ? (P.Empty == "yes" ? "empty" : "not empty") : HexText(P.Data);
    St.Publications.push_back(Out);
  }
  // The awaited protocol's note is set only when the harness reports a status for it; 0 means it
  // installed it.
  if (Harness.AwaitedStatus) {
    St.Awaited = *Harness.AwaitedStatus == 0 ? "installed by the harness at TPL_NOTIFY (the driver's notification runs "
                                               "when the TPL drops, as in a PI firmware)"
                                             : "the harness could not install it: " + StatusName(*Harness.AwaitedStatus);
  }
}

}  // namespace

// The single entry point for planning: a fresh Planner per scenario.
BootPlan PlanForHarness(const Scenario& S) { return Planner(S).Build(); }

PartialScenario LeaveOutRefused(const Scenario& S) {
  PartialScenario Out;
  Out.Played = S;
  PlatformSpec& P = Out.Played.Platform;
  std::vector<size_t> Actions;  // refused actions, by index
  // Every refusal is matched by its Where; the ones cured here move to LeftOut, the rest stay in
  // Errors.
  for (const ScenarioError& E : PlanForHarness(S).Errors) {
    bool Left = true;
    const std::string& W = E.Where;
    if (W == "hobs") P.Hobs.reset();
    else if (W == "configuration-table") P.ConfigurationTable.clear();
    else if (W == "config") P.Config.clear();
    else if (W == "versionTable") Out.Played.VersionTable.reset();
    else if (W == "flash") P.Flash.reset();
    else if (W == "timer") P.Timer = TimerSpec{};
    else if (W == "smm") P.Smm = SmmSpec{};
    else if (W == "services") {
      // Resetting the services clears all flags but the unload handler, which is played and never
      // refused.
      const bool Unload = P.Services.UnloadHandler;
      P.Services = ServicesSpec{};
      P.Services.UnloadHandler = Unload;  // the harness plays that one
    } else if (W == "s3-script") P.S3Script.reset();
    else if (W == "publications") P.Publications = PublicationsSpec{};
    else if (W == "spi-controller") P.FlashParts.Controller.reset();
    else if (W == "flash-part") P.FlashParts.Part.reset();
    else if (W == "flash-parts") P.FlashParts.List.reset();
    else if (W == "text-console") P.FlashParts.Console.reset();
    else if (W == "graphics-output") P.FlashParts.Graphics.reset();
    else if (W.rfind("actions[", 0) == 0 && W.find(']') != std::string::npos) {
      // For "actions[12].name" the digits after the eight-character prefix and before ']' give 12.
      Actions.push_back(std::stoul(W.substr(8, W.find(']') - 8)));
    } else {
      Left = false;
    }
    (Left ? Out.LeftOut : Out.Errors).push_back(E);
  }
  // Several refusals can name the same action, so the indexes are sorted and made unique before
  // erasing.
  std::sort(Actions.begin(), Actions.end());
  Actions.erase(std::unique(Actions.begin(), Actions.end()), Actions.end());
  // Erasing from the highest index down leaves the lower ones pointing at the same actions.
  for (auto It = Actions.rbegin(); It != Actions.rend(); ++It) {
    if (*It < Out.Played.Actions.size()) Out.Played.Actions.erase(Out.Played.Actions.begin() + static_cast<ptrdiff_t>(*It));
  }
  // What is left must play whole; a refusal that leaving out did not cure stays one.
  if (Out.Errors.empty()) {
    // Planning the cut scenario again catches refusals the cuts could not cure; it is skipped when
    // some refusal was left as it was.
    for (const ScenarioError& E : PlanForHarness(Out.Played).Errors) Out.Errors.push_back(E);
  }
  return Out;
}

// Builds a run report from the scenario, the plan it was played with and the harness's report, so
// the U-Boot run reads like `pcon run`'s; the plan supplies the device order and each action's
// step range.
Report ReportFromHarness(const Scenario& S, const BootPlan& Plan, const e2e::Report& Harness) {
  Report R;
  R.Firmware = "U-Boot (QEMU)";
  R.Scenario = S.Name;
  R.Description = S.Description;
  for (const ScenarioError& W : S.Warnings) R.Warnings.push_back({W.Where, W.Message});
  // "(not run)" when the harness gives no entry status, for example when it never started the
  // driver.
  R.Driver.EntryStatus = Harness.EntryStatus ? StatusName(*Harness.EntryStatus) : "(not run)";
  DescribeServices(S, Harness, R.Platform);
  DescribeState(Harness, R.PlatformEnd);
  for (const e2e::BindingRecord& B : Harness.Bindings) {
    BindingReport Binding;
    // The "in" role is shown as the text-input binding on the image handle and any other role as
    // the text-output binding on a new handle; ImageHandle records where the harness actually
    // found it.
    Binding.Handle = B.Role == "in" ? "image" : "new";
    Binding.Binding = B.Role == "in" ? "text-input" : "text-output";
    Binding.Version = B.Version;
    Binding.ImageHandle = B.Handle == "image";
    for (const e2e::NameRecord& N : Harness.Names) {
      if (N.Role != B.Role) continue;
      // "cn" records keep only "eng" and the other protocol only "en"; a name is shown only when
      // its status is 0.
      const bool Iso = N.Protocol == "cn";
      // The language each record serves, as `pcon run` lists it.
      if (N.Language != (Iso ? "eng" : "en")) continue;
      Binding.Names.push_back({Iso ? "ComponentName" : "ComponentName2", N.Language,
                               N.Status && *N.Status == 0 ? std::optional<std::string>(N.Text) : std::nullopt});
    }
    R.Driver.Bindings.push_back(Binding);
  }

  // The platform, in the plan's order (the run's creation order).
  std::map<std::string, std::pair<std::string, std::string>> KindOf;  // name -> kind, parent
  std::map<std::string, std::vector<std::string>> ProtocolsOf;
  std::map<std::string, std::string> PathOf;
  std::map<std::string, std::string> HeldBy;
  // Kind, parent, path, protocols and holder are gathered by name from the scenario, since the
  // harness reports only names; a top-level device has an empty parent.
  for (const DeviceSpec& D : S.Devices) {
    KindOf[D.Name] = {DeviceKindName(D.Kind), ""};
    HeldBy[D.Name] = D.HeldBy;
    if (D.Path) PathOf[D.Name] = D.Path->Text;
    std::vector<std::string>& P = ProtocolsOf[D.Name];
    if (D.Kind == DeviceKind::GraphicsAdapter) {
      P.push_back("pci-io");
    } else {
      if (D.TextIn) P.push_back("text-input");
      if (D.TextOut) P.push_back("text-output");
    }
    auto Outputs = [&](const std::vector<OutputSpec>& List, const std::string& Parent) {
      for (const OutputSpec& O : List) {
        KindOf[O.Name] = {"output", Parent};
        PathOf[O.Name] = O.Path.Text;
        if (O.GraphicsOutput) ProtocolsOf[O.Name].push_back("graphics-output");
        if (O.TextDisplay) ProtocolsOf[O.Name].push_back("text-output");
      }
    };
    Outputs(D.Outputs, D.Name);
    for (const ControllerSpec& C : D.Controllers) {
      KindOf[C.Name] = {"controller", D.Name};
      PathOf[C.Name] = C.Path.Text;
      ProtocolsOf[C.Name] = {"display-bus"};
      Outputs(C.Outputs, C.Name);
    }
  }
  // Handles follow the plan's device order, which is the scenario's order, outputs and controllers
  // after their device.
  for (const std::string& Name : Plan.Devices) {
    HandleReport H;
    H.Device = Name;
    H.Kind = KindOf[Name].first;
    H.Parent = KindOf[Name].second;
    H.Handle = "-";  // U-Boot's handles are addresses the harness does not report
    if (PathOf.count(Name)) H.Path = PathOf[Name];
    H.Protocols = ProtocolsOf[Name];
    H.HeldBy = HeldBy[Name];
    R.Handles.push_back(H);
  }

  // Each action between the snapshot before it and the one after it.
  for (size_t Index = 0; Index < S.Actions.size(); Index++) {
    const ActionSpec& A = S.Actions[Index];
    ActionReport Action;
    Action.Index = Index + 1;
    Action.Action = ActionKindName(A.Kind);
    Action.Target = A.Kind == ActionKind::SetVariable ? A.Variable.Name
                    : A.Kind == ActionKind::Install   ? PlatformProtocolName(A.Protocol)
                                                      : A.Device;
    // Action N+1 sits between snapshot "action-N", or "start" for the first, and "action-N+1":
    // index 0 uses "start" and "action-1", index 2 uses "action-2" and "action-3".
    const e2e::SnapshotRecord* Before = SnapshotOf(Harness, Index == 0 ? "start" : "action-" + std::to_string(Index));
    const e2e::SnapshotRecord* After = SnapshotOf(Harness, "action-" + std::to_string(Index + 1));
    if (A.Kind == ActionKind::Install) {
      Action.Platform.push_back("installed by the harness at TPL_NOTIFY: the notifications it wakes run when the TPL "
                                "drops, as a PI firmware runs them (U-Boot would run a TPL_CALLBACK one inside its walk "
                                "of the notify list, where one that closes its own event hangs the machine)");
    }
    if (A.Kind == ActionKind::ExitBootServices) {
      // Nothing can be read back once boot services are gone: the variables and tags are those
      // the harness read before, which the exit-boot notifications (they only set state) keep.
      After = Before;
      // The exit-boot details appear only when the harness wrote an exit-boot line.
      if (Harness.ExitBoot) {
        const e2e::ExitBootLine& E = *Harness.ExitBoot;
        Action.Platform.push_back("ExitBootServices returned " + StatusName(E.Status) + " (the memory map read " +
                                  std::to_string(E.Attempts) + (E.Attempts == 1 ? " time" : " times") +
                                  "); the exit-boot notifications called " + std::to_string(E.MemoryCalls) +
                                  " memory services through the boot services table");
      }
      Action.Platform.push_back("not observed in real firmware: the tags and variables after it (boot services have "
                                "ended); those read before it are shown");
    }
    // The steps of this action, by their plan step numbers.
    std::vector<const e2e::StepRecord*> Steps;
    std::vector<std::string> Touched;
    // The plan's range selects the harness's steps for this action by step number; an action
    // beyond the recorded ranges has no steps.
    if (Index < Plan.ActionSteps.size()) {
      const auto [First, End] = Plan.ActionSteps[Index];
      for (const e2e::StepRecord& Step : Harness.Steps) {
        if (Step.Index < First || Step.Index >= End) continue;
        Steps.push_back(&Step);
        // Set-variable steps name no device, so they touch no holders.
        if (A.Kind != ActionKind::SetVariable) Touched.push_back(Step.Device);
      }
    }
    // The status as `pcon run` gives it: one firmware call on one handle gives the action its
    // status (a plug's connect); an unplug has the first failure of taking its handles off.
    if (A.Kind == ActionKind::Unplug) {
      // An unplug succeeds unless some step failed; the first failure is its status.
      Action.Status = StatusName(0);
      for (const e2e::StepRecord* Step : Steps) {
        // The top bit of a 64-bit UEFI status marks an error.
        if (Step->Status >> 63) {
          Action.Status = StatusName(Step->Status);
          break;
        }
      }
    } else if (A.Kind == ActionKind::Plug) {
      // A plug's status is that of its connect when there is exactly one; with none or several the
      // action has no status.
      std::vector<const e2e::StepRecord*> Connects;
      for (const e2e::StepRecord* Step : Steps) {
        if (Step->Action == "connect") Connects.push_back(Step);
      }
      // Any other action takes its status from a single step; with several steps, as for
      // connecting every handle, it has none.
      if (Connects.size() == 1) Action.Status = StatusName(Connects[0]->Status);
    } else if (Steps.size() == 1 && A.Kind != ActionKind::ExitBootServices) {
      // `pcon run` gives exit-boot-services no status: its status is under the action's notes.
      Action.Status = StatusName(Steps[0]->Status);
    }

    // Tags are compared per device between the two snapshots: a tag only after is installed, a tag
    // only before is removed.
    for (const std::string& Name : Plan.Devices) {
      const std::vector<std::string> Was = TagList(TagsOf(Before, Name));
      const std::vector<std::string> Is = TagList(TagsOf(After, Name));
      for (const std::string& Tag : Is) {
        if (std::find(Was.begin(), Was.end(), Tag) == Was.end()) Action.Tags.push_back({Name, "-", Tag, true});
      }
      for (const std::string& Tag : Was) {
        if (std::find(Is.begin(), Is.end(), Tag) == Is.end()) Action.Tags.push_back({Name, "-", Tag, false});
      }
    }
    // A device touched by several steps is looked at once.
    std::vector<std::string> Seen;
    for (const std::string& Name : Touched) {
      if (std::find(Seen.begin(), Seen.end(), Name) != Seen.end()) continue;
      Seen.push_back(Name);
      for (const auto& [Protocol, Shown] : {std::pair<std::string, std::string>{"textin", "text-input"},
                                            std::pair<std::string, std::string>{"textout", "text-output"}}) {
        const std::vector<std::string>& Has = ProtocolsOf[Name];
        // Only the console protocols the device carries are reported, so a graphics-only device
        // gets no holder lines.
        if (std::find(Has.begin(), Has.end(), Shown) == Has.end()) continue;
        const std::string Holder = HolderIn(After, Name, Protocol, HeldBy[Name]);
        // Released means held before the action and by nobody after it; a device never held is not
        // released.
        const bool Released = Holder.empty() && !HolderIn(Before, Name, Protocol, HeldBy[Name]).empty();
        Action.Holders.push_back({Name, "-", Shown, Holder, Released});
      }
    }
    for (const char* Name : kTrackedVariables) {
      const auto Was = ValueIn(Before, Name);
      const auto Is = ValueIn(After, Name);
      const bool Target = A.Kind == ActionKind::SetVariable && A.Variable.Name == Name;
      // A variable is listed when its value changed or when this action set it, so a rewrite to
      // the same value still appears.
      if (Was != Is || Target) Action.Variables.push_back({Name, Was, Is, 0});
    }
    R.Actions.push_back(Action);
  }

  // The final state: the last snapshot's console variables and tags.
  const e2e::SnapshotRecord* Last = Harness.Snapshots.empty() ? nullptr : &Harness.Snapshots.back();
  // Without snapshots the report has no final variables and no final tags.
  if (Last != nullptr) {
    for (const char* Name : kTrackedVariables) {
      auto It = Last->Variables.find(Name);
      // Variables absent or read with a nonzero status are left out of the final list.
      if (It == Last->Variables.end() || It->second.Status != 0) continue;
      VariableState V;
      V.Name = Name;
      V.Guid = "8BE4DF61-93CA-11D2-AA0D-00E098032B8C";
      V.Attributes = It->second.Attributes;
      V.Data = It->second.Data;
      const std::string Value = VariableText(V.Data);
      // VariableText gives device path text or text that starts with "hex "; only the former is a
      // device path.
      V.IsDevicePath = Value.rfind("hex ", 0) != 0;
      // For hex text only the word after "hex " up to the next space, or to the end when there is
      // none, is kept.
      V.Value = V.IsDevicePath ? Value : Value.substr(4, Value.find(' ', 4) - 4);
      R.Variables.push_back(V);
    }
    for (const std::string& Name : Plan.Devices) {
      std::vector<std::string> Tags = TagList(TagsOf(Last, Name));
      // Devices without console tags are left out of the final tags.
      if (!Tags.empty()) R.Tags.push_back({Name, "-", Tags});
    }
  }
  return R;
}

namespace {

// An absent value is written as "(absent)" in difference lines.
std::string Shown(const std::optional<std::string>& Value) { return Value ? *Value : "(absent)"; }

// Writes each change as +Tag@Device or -Tag@Device, separated by spaces, or "none" for an empty
// list.
std::string TagText(const std::vector<TagChange>& Tags) {
  std::string Out;
  for (const TagChange& T : Tags) Out += (Out.empty() ? "" : " ") + std::string(T.Installed ? "+" : "-") + T.Tag + "@" + T.Device;
  return Out.empty() ? "none" : Out;
}

}  // namespace

namespace {

// Ticks times 10^6 over the reference rate: 3,000,000 ticks at 1,000,000,000 Hz are 3000
// microseconds; with no rate the result is 0.
double Microseconds(uint64_t Ticks, const e2e::Report& R) {
  const uint64_t Hz = R.Tsc && R.Tsc->Reference != 0 ? R.Tsc->Reference : 0;
  return Hz == 0 ? 0.0 : static_cast<double>(Ticks) * 1e6 / static_cast<double>(Hz);
}

// One decimal place; the 32-byte buffer holds any value this prints as times.
std::string Fixed(double Value) {
  char Buffer[32];
  std::snprintf(Buffer, sizeof Buffer, "%.1f", Value);
  return Buffer;
}

// A call as "Service(What)", the text by which two traces are compared.
std::string CallText(const e2e::TraceLine& T) { return T.Service + "(" + T.What + ")"; }

// The entry point's time split in microseconds; Own is what is left after the other two.
struct SplitUs {
  double Entry = 0, Services = 0, Window = 0, Own = 0;
};

SplitUs SplitOf(const e2e::Report& R) {
  SplitUs S;
  // Without a split every part stays 0.
  if (!R.Split) return S;
  S.Entry = Microseconds(R.Split->EntryTicks, R);
  S.Services = Microseconds(R.Split->ServiceTicks, R);
  S.Window = Microseconds(R.Split->WindowTicks, R);
  // Own is the remainder: an entry of 900 us with 600 us of services and a 100 us window leaves
  // 200 us.
  S.Own = S.Entry - S.Services - S.Window;
  return S;
}

}  // namespace

// Lines up the traces row by row by position, U-Boot on the left with its times, the simulator on
// the right, then the time split and a verdict; without a simulator trace no row is a finding.
std::string RenderStartUpTrace(const e2e::Report& Real, const e2e::Report* Simulated) {
  std::string Out = "Start-up calls of the driver (U-Boot beside the simulator)\n";
  char Row[256];
  std::snprintf(Row, sizeof Row, "  %-4s %-46s %-22s %10s  %-46s %-22s\n", "#", "U-BOOT CALL", "STATUS", "TIME (us)",
                "SIMULATOR CALL", "STATUS");
  Out += Row;
  // Rows run to the longer trace; the shorter side shows "-" past its end.
  const size_t Rows = std::max(Real.Trace.size(), Simulated ? Simulated->Trace.size() : 0);
  size_t Findings = 0;
  for (size_t Index = 0; Index < Rows; Index++) {
    const e2e::TraceLine* A = Index < Real.Trace.size() ? &Real.Trace[Index] : nullptr;
    const e2e::TraceLine* B = Simulated && Index < Simulated->Trace.size() ? &Simulated->Trace[Index] : nullptr;
    // A row is a finding when one side has no call there or the call text or status differs.
    const bool Finding = Simulated && (!A || !B || CallText(*A) != CallText(*B) || A->Status != B->Status);
    Findings += Finding;
    // snprintf cuts a row that does not fit the 256-byte buffer.
    std::snprintf(Row, sizeof Row, "  %-4zu %-46s %-22s %10s  %-46s %-22s%s\n", Index, A ? CallText(*A).c_str() : "-",
                  A ? StatusName(A->Status).c_str() : "-", A ? Fixed(Microseconds(A->Ticks, Real)).c_str() : "-",
                  B ? CallText(*B).c_str() : "-", B ? StatusName(B->Status).c_str() : "-",
                  Finding ? "  FINDING: order or status differs" : "");
    Out += Row;
  }
  const SplitUs S = SplitOf(Real);
  Out += "Entry point in U-Boot: " + Fixed(S.Entry) + " us = firmware services " + Fixed(S.Services) +
         " us (with the notifications they ran) + counter window " + Fixed(S.Window) + " us + the driver's own code " +
         Fixed(S.Own) + " us (the HII protocol calls, which bypass the tables, and the harness's HII wrapper included)\n";
  // Calls beyond the trace's room are counted by the harness and reported here, not shown as rows.
  if (Real.Split && Real.Split->Dropped != 0) Out += "  " + std::to_string(Real.Split->Dropped) + " calls past the trace's room were not recorded\n";
  Out += Simulated ? (Findings == 0 ? "The simulator made the same calls in the same order with the same statuses.\n"
                                    : std::to_string(Findings) + " finding(s): the two firmwares saw different calls.\n")
                   : "No simulator trace to line up.\n";
  return Out;
}

// The same rows as the text trace, with null for a missing side; only the U-Boot side carries a
// time.
nlohmann::ordered_json StartUpTraceJson(const e2e::Report& Real, const e2e::Report* Simulated) {
  nlohmann::ordered_json Calls = nlohmann::ordered_json::array();
  const size_t Rows = std::max(Real.Trace.size(), Simulated ? Simulated->Trace.size() : 0);
  for (size_t Index = 0; Index < Rows; Index++) {
    const e2e::TraceLine* A = Index < Real.Trace.size() ? &Real.Trace[Index] : nullptr;
    const e2e::TraceLine* B = Simulated && Index < Simulated->Trace.size() ? &Simulated->Trace[Index] : nullptr;
    nlohmann::ordered_json Row;
    Row["uboot"] = A ? nlohmann::ordered_json{{"service", A->Service}, {"what", A->What}, {"status", StatusName(A->Status)},
                                              {"microseconds", Microseconds(A->Ticks, Real)}}
                     : nlohmann::ordered_json(nullptr);
    Row["simulator"] = B ? nlohmann::ordered_json{{"service", B->Service}, {"what", B->What}, {"status", StatusName(B->Status)}}
                         : nlohmann::ordered_json(nullptr);
    // Matches the text trace's rule: with no simulator nothing is a finding.
    Row["finding"] = Simulated != nullptr && (!A || !B || CallText(*A) != CallText(*B) || A->Status != B->Status);
    Calls.push_back(Row);
  }
  const SplitUs S = SplitOf(Real);
  return {{"calls", Calls},
          {"split", {{"entryMicroseconds", S.Entry}, {"servicesMicroseconds", S.Services},
                     {"counterWindowMicroseconds", S.Window}, {"ownCodeMicroseconds", S.Own}}}};
}

// Compares a U-Boot report with a run report and gives one "where: U-Boot x, run y" line per
// difference, an empty list when they agree.
std::vector<std::string> CompareWithRun(const Report& Boot, const Report& Run) {
  std::vector<std::string> Out;
  auto Check = [&](const std::string& Where, const std::string& Real, const std::string& Simulated) {
    if (Real != Simulated) Out.push_back(Where + ": U-Boot " + Real + ", run " + Simulated);
  };
  Check("entry status", Boot.Driver.EntryStatus, Run.Driver.EntryStatus);
  Check("actions", std::to_string(Boot.Actions.size()), std::to_string(Run.Actions.size()));
  // Only the actions both reports have are compared; a count difference is already reported above.
  for (size_t Index = 0; Index < std::min(Boot.Actions.size(), Run.Actions.size()); Index++) {
    const ActionReport& A = Boot.Actions[Index];
    const ActionReport& B = Run.Actions[Index];
    const std::string Where = "action " + std::to_string(A.Index);
    Check(Where + " status", A.Status.empty() ? "-" : A.Status, B.Status.empty() ? "-" : B.Status);
    // The order of tag changes within an action follows the binding calls, which only the
    // simulator sees: compare them as sets.
    std::vector<TagChange> TagsA = A.Tags, TagsB = B.Tags;
    // Sorting by device, tag and direction makes the two lists equal whenever they hold the same
    // changes.
    auto Order = [](const TagChange& X, const TagChange& Y) {
      return std::tie(X.Device, X.Tag, X.Installed) < std::tie(Y.Device, Y.Tag, Y.Installed);
    };
    std::sort(TagsA.begin(), TagsA.end(), Order);
    std::sort(TagsB.begin(), TagsB.end(), Order);
    Check(Where + " tags", TagText(TagsA), TagText(TagsB));
    // Variables that changed value; the run also lists variables rewritten unchanged, which
    // U-Boot's side cannot see.
    std::map<std::string, std::pair<std::optional<std::string>, std::optional<std::string>>> Changed[2];
    // Entries whose value did not change are dropped on both sides before comparing.
    for (int Side = 0; Side < 2; Side++) {
      for (const VariableChange& V : (Side == 0 ? A : B).Variables) {
        if (V.Before != V.After) Changed[Side][V.Name] = {V.Before, V.After};
      }
    }
    for (int Side = 0; Side < 2; Side++) {
      for (const auto& [Name, Values] : Changed[Side]) {
        // Names changed on both sides were compared from side 0; each name gives at most one line.
        if (Side == 1 && Changed[0].count(Name)) continue;
        auto Real = Changed[0].find(Name);
        auto Simulated = Changed[1].find(Name);
        Check(Where + " " + Name,
              Real == Changed[0].end() ? "unchanged" : Shown(Real->second.first) + " -> " + Shown(Real->second.second),
              Simulated == Changed[1].end() ? "unchanged"
                                            : Shown(Simulated->second.first) + " -> " + Shown(Simulated->second.second));
      }
    }
  }
  // The final console variables (the real side reads the six the driver and boot manager keep).
  std::map<std::string, std::string> Final[2];
  for (int Side = 0; Side < 2; Side++) {
    for (const VariableState& V : (Side == 0 ? Boot : Run).Variables) {
      // Variables outside the six tracked ones are ignored on both sides.
      if (std::find(std::begin(kTrackedVariables), std::end(kTrackedVariables), V.Name) == std::end(kTrackedVariables)) continue;
      Final[Side][V.Name] = std::to_string(V.Attributes) + " " + V.Value;
    }
  }
  // A tracked variable missing on one side is compared as "(absent)".
  for (const char* Name : kTrackedVariables) {
    auto Real = Final[0].find(Name);
    auto Simulated = Final[1].find(Name);
    Check(std::string("final ") + Name, Real == Final[0].end() ? "(absent)" : Real->second,
          Simulated == Final[1].end() ? "(absent)" : Simulated->second);
  }
  std::map<std::string, std::string> Tags[2];
  for (int Side = 0; Side < 2; Side++) {
    for (const TagState& T : (Side == 0 ? Boot : Run).Tags) {
      std::string Text;
      // A device's final tags joined by ','.
      for (const std::string& Tag : T.Tags) Text += (Text.empty() ? "" : ",") + Tag;
      Tags[Side][T.Device] = Text;
    }
  }
  for (int Side = 0; Side < 2; Side++) {
    for (const auto& [Device, Text] : Tags[Side]) {
      // Devices with tags on both sides were compared from side 0; a device with tags on one side
      // only is compared against "none".
      if (Side == 1 && Tags[0].count(Device)) continue;
      Check("final tags of " + Device, Tags[0].count(Device) ? Tags[0][Device] : "none",
            Tags[1].count(Device) ? Tags[1][Device] : "none");
    }
  }
  return Out;
}

}  // namespace pctool
