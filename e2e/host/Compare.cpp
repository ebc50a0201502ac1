/*
 * Compares the report parsed from the U-Boot run with the simulator's, section by section, and
 * returns one text line for every difference. Each section turns part of both reports into
 * comparable values or text and hands the pairs to a shared Differences collector, whose Lines
 * grow in the order kCompareSections lists the sections. Lists are compared by count, then item by
 * item as far as both reach. Values that differ between machines by nature, such as times, rates,
 * addresses and map reads, are kept out of what is compared. HiiProbeLines and
 * CountTestOpenRecords give the summary what the comparison sets aside.
 */
#include "e2e/host/Compare.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <sstream>

#include "e2e/harness/Platform.h"
#include "uefi/protocol/DevicePath.h"

namespace e2e {
namespace {

// Lowercase hex with a 0x prefix, so 5 becomes "0x5"; 24 bytes hold the longest 64-bit value and
// its terminator.
std::string HexStatus(uint64_t Status) {
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%" PRIx64, Status);
  return Text;
}

std::string OpenText(const OpenRecordLine& Open) {
  std::ostringstream Out;
  // Attributes print in hex and the stream is switched back so Count prints in decimal.
  Out << Open.Protocol << " agent=" << Open.Agent << " controller=" << Open.Controller
      << " attrs=0x" << std::hex << Open.Attributes << std::dec << " count=" << Open.Count;
  return Out.str();
}

// Collects one line per differing pair, as "What: U-Boot <real>, simulator <simulated>". The
// general Check compares with == but prints the texts it is given, so callers can compare raw
// values while showing a readable form; the two overloads supply hex text for numbers and the
// strings themselves.
class Differences {
 public:
  template <typename T>
  void Check(const std::string& What, const T& Real, const T& Simulated, const std::string& RealText,
             const std::string& SimulatedText) {
    if (!(Real == Simulated)) Lines.push_back(What + ": U-Boot " + RealText + ", simulator " + SimulatedText);
  }
  void Check(const std::string& What, uint64_t Real, uint64_t Simulated) {
    Check(What, Real, Simulated, HexStatus(Real), HexStatus(Simulated));
  }
  void Check(const std::string& What, const std::string& Real, const std::string& Simulated) {
    Check(What, Real, Simulated, Real, Simulated);
  }
  std::vector<std::string> Lines;
};

// Opens whose attributes equal exactly this value are dropped from the comparison; an open with
// this bit and others set is kept.
constexpr uint32_t TestProtocolOpen = 0x04;

std::vector<OpenRecordLine> WithoutTestOpens(const std::vector<OpenRecordLine>& Opens) {
  std::vector<OpenRecordLine> Kept;
  for (const OpenRecordLine& Open : Opens) {
    if (Open.Attributes != TestProtocolOpen) Kept.push_back(Open);
  }
  return Kept;
}

std::string Join(const std::vector<std::string>& Items) {
  std::string Text;
  // Joined with "; ", so {"a", "b"} gives "a; b"; an empty list gives "none".
  for (const std::string& Item : Items) Text += (Text.empty() ? "" : "; ") + Item;
  return Text.empty() ? "none" : Text;
}

std::string Optional(const std::optional<uint64_t>& Value) {
  // Prints "absent" for a missing value; since Check compares the optionals themselves, a missing
  // value and a present one always differ.
  return Value ? HexStatus(*Value) : "absent";
}

// The screen's, the hook's and the SPI part's records, one text each, in report order.
std::vector<std::string> ScreenTexts(const ScreenRecords& S) {
  // Records are later compared by position, so the order is fixed: SPI reads, hook calls, text
  // then graphics mode sets, the text mode, its rows, the graphics mode, then the debug code
  // setting. Text and Graphics print their three elements as "mode (AxB)".
  std::vector<std::string> Out;
  for (const SpiReadLine& L : S.SpiReads) {
    Out.push_back(L.Sfdp ? "spi ReadSfdp at " + HexStatus(L.Address) + ", " + std::to_string(L.Length) + " bytes: " +
                               HexStatus(L.Status)
                         : "spi ReadId mode " + std::to_string(L.Mode) + ": " + HexStatus(L.Status));
  }
  for (const HookCallLine& L : S.HookCalls) {
    Out.push_back(std::string("platform services hook: display ") + (L.Shown ? "on" : "ended") + ", console " + L.Console);
  }
  for (const ModeSetLine& L : S.TextModeSets) Out.push_back("text SetMode " + std::to_string(L.Mode) + ": " + HexStatus(L.Status));
  for (const ModeSetLine& L : S.GraphicsModeSets) {
    Out.push_back("graphics SetMode " + std::to_string(L.Mode) + ": " + HexStatus(L.Status));
  }
  if (S.Text) {
    Out.push_back("text mode " + std::to_string((*S.Text)[0]) + " (" + std::to_string((*S.Text)[1]) + "x" +
                  std::to_string((*S.Text)[2]) + ")");
  }
  for (const auto& [Row, Text] : S.TextRows) Out.push_back("row " + std::to_string(Row) + ": " + Text);
  if (S.Graphics) {
    Out.push_back("graphics mode " + std::to_string((*S.Graphics)[0]) + " (" + std::to_string((*S.Graphics)[1]) + "x" +
                  std::to_string((*S.Graphics)[2]) + ")");
  }
  // The setting line appears only when it was seen; a missing value prints "absent", an empty byte
  // list nothing after the name.
  if (S.Seen) {
    std::string Setting = "H19DebugCode";
    if (!S.DebugCode) Setting += " absent";
    for (uint8_t Byte : S.DebugCode.value_or(std::vector<uint8_t>{})) Setting += " " + HexStatus(Byte);
    Out.push_back(Setting);
  }
  return Out;
}

}  // namespace

// Splits on ';', sorts and rejoins with ';', so "fr-FR;en-US" and "en-US;fr-FR" both become
// "en-US;fr-FR"; CompareHii uses it to ignore the order U-Boot lists languages in.
std::string SortedLanguages(const std::string& List) {
  std::vector<std::string> Tags;
  std::stringstream In(List);
  for (std::string Tag; std::getline(In, Tag, ';');) Tags.push_back(Tag);
  std::sort(Tags.begin(), Tags.end());
  std::string Out;
  for (const std::string& Tag : Tags) Out += (Out.empty() ? "" : ";") + Tag;
  return Out;
}

// Walks device-path nodes and names each instance that an end-type node closes by matching its
// bytes against Devices; an unmatched instance is "?", and data with no complete instance gives
// "-". The walk stops at a length below 4 or one that runs past the data, so it never reads out of
// range.
std::string DescribeInstances(const std::vector<uint8_t>& Data) {
  std::string Names;
  size_t Start = 0;
  for (size_t At = 0; At + 4 <= Data.size();) {
    // The length is little-endian in bytes 2 and 3: 0x18 then 0x00 gives a 24-byte node.
    const size_t Length = Data[At + 2] | (Data[At + 3] << 8);
    if (Length < 4 || At + Length > Data.size()) break;
    if (Data[At] == END_DEVICE_PATH_TYPE) {
      std::string Name = "?";
      for (const DeviceSpec& Device : Devices) {
        // PathSize counts the 4-byte end node too, hence the added 4, while only the bytes before
        // it are compared. Example: a 6-byte node then the end node matches a device whose
        // PathSize is 10. If several devices match, the last in Devices wins.
        if (At - Start + 4 == Device.PathSize &&
            std::equal(Data.begin() + Start, Data.begin() + At, Device.Path)) {
          Name = Device.Name;
        }
      }
      Names += (Names.empty() ? "" : " ") + Name;
      // The next instance starts right after this end node.
      Start = At + Length;
    }
    At += Length;
  }
  return Names.empty() ? "-" : Names;
}

namespace {

// A list compared as its length, then item by item as far as both go.
template <typename T, typename CheckItem>
void CheckList(Differences& D, const std::string& CountLabel, const std::vector<T>& Real, const std::vector<T>& Simulated,
               CheckItem Check) {
  // The count is always checked, so a length difference is one line, and the common prefix is
  // still compared; items beyond the shorter list are not listed one by one.
  D.Check(CountLabel, Real.size(), Simulated.size());
  for (size_t Index = 0; Index < std::min(Real.size(), Simulated.size()); Index++) Check(Index, Real[Index], Simulated[Index]);
}

std::string YesNo(bool Value) { return Value ? "yes" : "no"; }

void CompareOutcome(Differences& D, const Report& Real, const Report& Simulated) {
  // Booleans go through text so the line reads yes or no.
  D.Check("report ended", YesNo(Real.Ended), YesNo(Simulated.Ended));
  D.Check("entry status", Real.EntryStatus, Simulated.EntryStatus, Optional(Real.EntryStatus),
          Optional(Simulated.EntryStatus));
}

std::string HashText(const DatabaseFlashRecord& Db) {
  // Hash holds a call count and a byte count.
  return Db.Hash ? std::to_string(Db.Hash->first) + " calls over " + std::to_string(Db.Hash->second) + " bytes"
                 : std::string("no hash service");
}

std::string TscText(const std::optional<TscRecord>& T, bool Unjudged) {
  if (!T) return std::string("no record");
  // With Unjudged set, both sides print only whether the rate was published, so tolerance verdicts
  // never differ.
  return std::string(T->Published ? "published" : "not published") +
         (Unjudged ? "" : T->Within ? ", within tolerance" : ", out of tolerance");
}

// Which start-up services each firmware offers, and whether the counter rate was published
// within tolerance; the rates themselves differ with the machine and are set aside.
void CompareStartUpServices(Differences& D, const Report& Real, const Report& Simulated) {
  CheckList(D, "service count", Real.Services, Simulated.Services, [&](size_t, const auto& A, const auto& B) {
    // Each entry is a name and a presence flag; the label takes the U-Boot side's name, while each
    // value carries its own side's name, so a name mismatch still shows.
    const auto& [Name, Present] = A;
    const auto& [SimName, SimPresent] = B;
    D.Check("service " + Name, Name + (Present ? " present" : " absent"), SimName + (SimPresent ? " present" : " absent"));
  });
  D.Check("table entries", Join(Real.TableEntries), Join(Simulated.TableEntries));
  // The configuration database and the hash service: the values the driver set, and what it hashed.
  const DatabaseFlashRecord& RealDb = Real.DatabaseAndFlash;
  const DatabaseFlashRecord& SimDb = Simulated.DatabaseAndFlash;
  D.Check("configuration database", RealDb.Kind + ", " + std::to_string(RealDb.Sets) + " sets",
          SimDb.Kind + ", " + std::to_string(SimDb.Sets) + " sets");
  D.Check("configuration sets", Join(RealDb.SetCalls), Join(SimDb.SetCalls));
  D.Check("hash calls", HashText(RealDb), HashText(SimDb));
  // A rate U-Boot's run did not judge (the host paused the emulator inside the driver's
  // measurement) is held against nothing: only its publication is compared.
  const bool Unjudged = Real.Tsc && Real.Tsc->Paused;
  D.Check("counter rate", TscText(Real.Tsc, Unjudged), TscText(Simulated.Tsc, Unjudged));
}

// The screen, the platform services hook and the SPI part: every record, in order.
void CompareScreen(Differences& D, const Report& Real, const Report& Simulated) {
  CheckList(D, "screen record count", ScreenTexts(Real.Screen), ScreenTexts(Simulated.Screen),
            [&](size_t Index, const std::string& A, const std::string& B) {
              D.Check("screen record " + std::to_string(Index), A, B);
            });
}

std::string PublishedText(const PublishedRecord& P) {
  // Bytes print in decimal; each optional part appears only when set, so its absence is part of
  // the compared text.
  std::string Text = P.Name + (P.Present ? " present" : " absent");
  if (!P.Data.empty()) Text += " data " + std::to_string(P.Data.size()) + " bytes:";
  for (uint8_t Byte : P.Data) Text += " " + std::to_string(Byte);
  if (!P.Empty.empty()) Text += " empty " + P.Empty;
  if (!P.Origin.empty()) Text += " made by " + P.Origin;
  return Text;
}

// The records the driver published for other modules, byte for byte, and the awaited protocol.
void ComparePublications(Differences& D, const Report& Real, const Report& Simulated) {
  CheckList(D, "published count", Real.Published, Simulated.Published,
            [&](size_t, const PublishedRecord& A, const PublishedRecord& B) {
              // The label takes the U-Boot side's name; each text begins with its own side's name,
              // so a different record at the same position still shows.
              D.Check("published " + A.Name, PublishedText(A), PublishedText(B));
            });
  D.Check("awaited protocol installation", Real.AwaitedStatus, Simulated.AwaitedStatus, Optional(Real.AwaitedStatus),
          Optional(Simulated.AwaitedStatus));
}

std::string ScriptText(const ScriptRecordLine& L) {
  // The address is never part of the text; presence, placement below 4 GiB, the bytes and the
  // bytes after the script are.
  std::string Text = L.Moment + (L.Present ? " present" : " absent") + (L.Below4GiB ? " below 4 GiB" : " not below 4 GiB") +
                     ", bytes";
  for (uint8_t Byte : L.Data) Text += " " + std::to_string(Byte);
  if (!L.Origin.empty()) Text += ", made by " + L.Origin + ", table " + L.Table;
  if (L.TableTotal) Text += ", header total " + std::to_string(*L.TableTotal);
  for (uint8_t Byte : L.AfterScript) Text += " " + std::to_string(Byte);
  return Text;
}

std::string BoxText(const LockBoxLine& L) {
  std::string Text =
      L.Moment + " " + L.Name + " " + std::to_string(L.Size) + " bytes, attributes " + std::to_string(L.Attributes);
  if (!L.Holds.empty()) Text += ", holds " + L.Holds;
  // Used, when the record gave it, is the byte count up to the last non-zero byte.
  if (L.Used) Text += ", " + std::to_string(*L.Used) + " bytes to the last non-zero:";
  for (uint8_t Byte : L.Head) Text += " " + std::to_string(Byte);
  return Text;
}

// The S3 script record (its address differs; where it lies and its bytes must not) and the lock
// boxes saved.
void CompareScriptAndLockBoxes(Differences& D, const Report& Real, const Report& Simulated) {
  CheckList(D, "script record count", Real.Script, Simulated.Script,
            [&](size_t, const ScriptRecordLine& A, const ScriptRecordLine& B) {
              D.Check("script record " + A.Moment, ScriptText(A), ScriptText(B));
            });
  CheckList(D, "lock box count", Real.LockBoxes, Simulated.LockBoxes,
            [&](size_t Index, const LockBoxLine& A, const LockBoxLine& B) {
              D.Check("lock box " + std::to_string(Index), BoxText(A), BoxText(B));
            });
}

// The firmware services the plan names, record for record: what the driver asked of them.
void CompareServiceFacts(Differences& D, const Report& Real, const Report& Simulated) {
  CheckList(D, "service record count", Real.Facts, Simulated.Facts, [&](size_t, const ServiceFact& A, const ServiceFact& B) {
    // The whole record line is compared; the label is the U-Boot record's name and its moment
    // field.
    D.Check(A.Record + " " + A.Field("moment"), A.Line, B.Line);
  });
}

std::string ExitText(const std::optional<ExitBootLine>& E) {
  // An ExitBootServices that one side called and the other did not shows as a single difference,
  // "not called" against a status.
  return E ? "status " + HexStatus(E->Status) + ", " + std::to_string(E->MemoryCalls) + " memory calls"
           : std::string("not called");
}

// Ready-to-lock and ExitBootServices: their status and the memory services called inside the
// latter. How often the map was read depends on the firmware's map and is set aside.
void CompareLockAndExit(Differences& D, const Report& Real, const Report& Simulated) {
  D.Check("ready-to-lock installation", Real.ReadyToLockStatus, Simulated.ReadyToLockStatus,
          Optional(Real.ReadyToLockStatus), Optional(Simulated.ReadyToLockStatus));
  D.Check("exit-boot-services", ExitText(Real.ExitBoot), ExitText(Simulated.ExitBoot));
}

// The driver's start-up calls, in order, with what they name and their status; the times differ
// by nature and are set aside.
void CompareStartUpCalls(Differences& D, const Report& Real, const Report& Simulated) {
  // Each call's time is left out of its text.
  auto CallText = [](const TraceLine& T) { return T.Service + "(" + T.What + ") " + HexStatus(T.Status); };
  CheckList(D, "start-up call count", Real.Trace, Simulated.Trace, [&](size_t Index, const TraceLine& A, const TraceLine& B) {
    D.Check("start-up call " + std::to_string(Index), CallText(A), CallText(B));
  });
}

void CompareBindings(Differences& D, const Report& Real, const Report& Simulated) {
  CheckList(D, "binding count", Real.Bindings, Simulated.Bindings,
            [&](size_t Index, const BindingRecord& A, const BindingRecord& B) {
              const std::string Label = "binding " + std::to_string(Index);
              // Each field is checked on its own, so one differing field gives one line.
              D.Check(Label + " role", A.Role, B.Role);
              D.Check(Label + " handle", A.Handle, B.Handle);
              D.Check(Label + " version", A.Version, B.Version);
            });
}

void CompareNames(Differences& D, const Report& Real, const Report& Simulated) {
  CheckList(D, "name count", Real.Names, Simulated.Names, [&](size_t, const NameRecord& A, const NameRecord& B) {
    // The label names role, protocol and language from the U-Boot side.
    const std::string Label = "name " + A.Role + " " + A.Protocol + " " + A.Language;
    D.Check(Label + " status", A.Status, B.Status, Optional(A.Status), Optional(B.Status));
    D.Check(Label + " text", A.Text, B.Text);
    D.Check(Label + " languages", A.Languages, B.Languages);
  });
}

// The driver's HII strings. Set aside: how many IDs U-Boot was handed as empty strings (the
// simulator reads skip blocks, so it is handed none), the order of the languages (U-Boot lists
// the last registered package first) and the probes of IDs a language lacks, which each
// firmware answers in its own way (see HiiProbeLines).
void CompareHii(Differences& D, const Report& Real, const Report& Simulated) {
  D.Check("hii registered", YesNo(Real.Hii.Registered), YesNo(Simulated.Hii.Registered));
  D.Check("hii register status", Real.Hii.RegisterStatus, Simulated.Hii.RegisterStatus);
  D.Check("hii list guid", Real.Hii.Guid, Simulated.Hii.Guid);
  D.Check("hii list found", YesNo(Real.Hii.Found), YesNo(Simulated.Hii.Found));
  D.Check("hii languages status", Real.Hii.LanguagesStatus, Simulated.Hii.LanguagesStatus,
          Optional(Real.Hii.LanguagesStatus), Optional(Simulated.Hii.LanguagesStatus));
  D.Check("hii languages (in any order)", SortedLanguages(Real.Hii.Languages), SortedLanguages(Simulated.Hii.Languages));
  CheckList(D, "hii string count", Real.Hii.Strings, Simulated.Hii.Strings,
            [&](size_t, const HiiStringRecord& A, const HiiStringRecord& B) {
              const std::string Label = "hii string " + A.Language + " " + std::to_string(A.Id);
              // Checking the pair's identity first shows when the two lists fall out of step,
              // which explains the status and text lines that follow.
              D.Check(Label + " (which string)", A.Language + std::to_string(A.Id), B.Language + std::to_string(B.Id));
              D.Check(Label + " status", A.Status, B.Status);
              // Texts are compared in full but printed only as their lengths.
              D.Check(Label + " text", A.Text, B.Text, std::to_string(A.Text.size()) + " characters",
                      std::to_string(B.Text.size()) + " characters");
            });
}

void CompareSteps(Differences& D, const Report& Real, const Report& Simulated) {
  CheckList(D, "step count", Real.Steps, Simulated.Steps, [&](size_t, const StepRecord& A, const StepRecord& B) {
    const std::string Label = "step " + std::to_string(A.Index) + " " + A.Action + " " + A.Device;
    // As with HII strings, the identity check shows when steps are paired out of step.
    D.Check(Label + " (which step)", std::to_string(A.Index) + A.Action + A.Device,
            std::to_string(B.Index) + B.Action + B.Device);
    D.Check(Label + " status", A.Status, B.Status);
  });
}

// Every variable either snapshot read: the real one's in its order, then the simulator's others.
void CompareSnapshotVariables(Differences& D, const SnapshotRecord& A, const SnapshotRecord& B) {
  // Names come from both sides, so a variable only one snapshot read is reported as missing on the
  // other, not skipped.
  std::vector<std::string> Names;
  for (const auto& Entry : A.Variables) Names.push_back(Entry.first);
  for (const auto& Entry : B.Variables) {
    if (!A.Variables.count(Entry.first)) Names.push_back(Entry.first);
  }
  for (const std::string& Name : Names) {
    const std::string Label = A.Label + " " + Name;
    auto X = A.Variables.find(Name);
    auto Y = B.Variables.find(Name);
    if (X == A.Variables.end() || Y == B.Variables.end()) {
      D.Check(Label + " read", std::string(X == A.Variables.end() ? "missing" : "read"),
              Y == B.Variables.end() ? "missing" : "read");
      continue;
    }
    D.Check(Label + " status", X->second.Status, Y->second.Status);
    D.Check(Label + " attributes", X->second.Attributes, Y->second.Attributes);
    // Data is compared byte for byte but printed as the device names its device-path instances
    // match.
    D.Check(Label + " data", X->second.Data, Y->second.Data, DescribeInstances(X->second.Data),
            DescribeInstances(Y->second.Data));
  }
}

// Every device either snapshot read, with its tags and openers (tests set aside).
void CompareSnapshotDevices(Differences& D, const SnapshotRecord& A, const SnapshotRecord& B) {
  // The U-Boot snapshot's device order first, then devices only the simulator read.
  std::vector<std::string> Devices = A.DeviceOrder;
  for (const std::string& Name : B.DeviceOrder) {
    if (std::find(Devices.begin(), Devices.end(), Name) == Devices.end()) Devices.push_back(Name);
  }
  for (const std::string& Name : Devices) {
    const std::string Label = A.Label + " " + Name;
    auto X = A.Devices.find(Name);
    auto Y = B.Devices.find(Name);
    if (X == A.Devices.end() || Y == B.Devices.end()) {
      D.Check(Label + " read", std::string(X == A.Devices.end() ? "missing" : "read"),
              Y == B.Devices.end() ? "missing" : "read");
      continue;
    }
    D.Check(Label + " tags", X->second.Tags, Y->second.Tags);
    const auto P = WithoutTestOpens(X->second.Opens);
    const auto Q = WithoutTestOpens(Y->second.Opens);
    // Openers are paired by position up to the longer list, with "none" filling the gap; unlike
    // CheckList there is no count line, and each extra opener is its own difference.
    for (size_t Open = 0; Open < std::max(P.size(), Q.size()); Open++) {
      D.Check(Label + " opener " + std::to_string(Open), Open < P.size() ? OpenText(P[Open]) : "none",
              Open < Q.size() ? OpenText(Q[Open]) : "none");
    }
  }
}

void CompareSnapshots(Differences& D, const Report& Real, const Report& Simulated) {
  CheckList(D, "snapshot count", Real.Snapshots, Simulated.Snapshots,
            [&](size_t Index, const SnapshotRecord& A, const SnapshotRecord& B) {
              // Snapshots are paired by position; the label check shows when a pair's labels
              // differ.
              D.Check("snapshot " + std::to_string(Index) + " label", A.Label, B.Label);
              CompareSnapshotVariables(D, A, B);
              CompareSnapshotDevices(D, A, B);
            });
}

// The sections of the comparison, in the order their differences are listed.
using CompareSection = void (*)(Differences& D, const Report& Real, const Report& Simulated);
// This order is the order of the difference lines, so whether the report ended and the entry
// status always come first.
constexpr CompareSection kCompareSections[] = {
    CompareOutcome,    CompareStartUpServices, CompareScreen,   ComparePublications, CompareScriptAndLockBoxes,
    CompareServiceFacts, CompareLockAndExit,   CompareStartUpCalls, CompareBindings, CompareNames,
    CompareHii,        CompareSteps,           CompareSnapshots,
};

}  // namespace

std::vector<std::string> CompareReports(const Report& Real, const Report& Simulated) {
  // A fresh collector per call, so calls never share lines.
  Differences D;
  for (CompareSection Section : kCompareSections) Section(D, Real, Simulated);
  return D.Lines;
}

std::vector<std::string> HiiProbeLines(const Report& Real, const Report& Simulated) {
  std::vector<std::string> Lines;
  // One line per probe index up to the longer list, whether or not the sides agree, since
  // CompareReports leaves these probes out; the label comes from the U-Boot side when it has that
  // index, otherwise from the simulator's.
  for (size_t Index = 0; Index < std::max(Real.Hii.Probes.size(), Simulated.Hii.Probes.size()); Index++) {
    auto Describe = [&](const std::vector<HiiStringRecord>& Probes) -> std::string {
      if (Index >= Probes.size()) return "none";
      const HiiStringRecord& P = Probes[Index];
      std::string Text;
      // Characters outside printable ASCII become '?', and text is shown only for a get that
      // returned status 0.
      for (char16_t C : P.Text) Text += C >= 0x20 && C < 0x7F ? static_cast<char>(C) : '?';
      return HexStatus(P.Status) + (P.Action == "get" && P.Status == 0 ? " \"" + Text + "\"" : "");
    };
    const std::vector<HiiStringRecord>& Probes = Index < Real.Hii.Probes.size() ? Real.Hii.Probes : Simulated.Hii.Probes;
    Lines.push_back(Probes[Index].Action + " " + Probes[Index].Language + " " + std::to_string(Probes[Index].Id) +
                    ": U-Boot " + Describe(Real.Hii.Probes) + ", simulator " + Describe(Simulated.Hii.Probes));
  }
  return Lines;
}

// Counts opens with exactly the test attribute across every device of every snapshot, the number
// WithoutTestOpens removes; the summary prints it for each side.
size_t CountTestOpenRecords(const Report& R) {
  size_t Count = 0;
  for (const SnapshotRecord& S : R.Snapshots) {
    for (const auto& Entry : S.Devices) {
      Count += Entry.second.Opens.size() - WithoutTestOpens(Entry.second.Opens).size();
    }
  }
  return Count;
}

}  // namespace e2e
