// The harness's records read back as the report `pcon run` prints.
#include "tool/boot/BootPlatform.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "diag/PostCode.h"
#include "flash/FlashPart.h"
#include "platform/S3Script.h"
#include "sim/Firmware.h"
#include "tool/boot/BootHarnessParts.h"
#include "tool/boot/BootPlanFirmware.h"
#include "tool/boot/BootVariables.h"
#include "tool/run/FlashPlatform.h"
#include "tool/platform/PlatformTexts.h"
#include "tool/run/Runner.h"
#include "tool/text/Text.h"

namespace pctool {
namespace {

// The variables a snapshot holds: value text by name, present ones only.
std::optional<std::string> ValueIn(const e2e::SnapshotRecord* S, const std::string& Name) {
  if (S == nullptr) return std::nullopt;
  auto It = S->Variables.find(Name);
  if (It == S->Variables.end() || It->second.Status != 0) return std::nullopt;
  return VariableText(It->second.Data);
}

std::vector<std::string> TagList(const std::string& Tags) {
  std::vector<std::string> Out;
  if (Tags.find("in") != std::string::npos) Out.push_back("ConsoleIn");
  if (Tags.find("out") != std::string::npos) Out.push_back("ConsoleOut");
  if (Tags.find("err") != std::string::npos) Out.push_back("StandardError");
  return Out;
}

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

// The harness's record of a firmware service the scenario names, as it stood after the start-up.
const e2e::ServiceFact* StartedFact(const e2e::Report& Harness, const std::string& Record) {
  for (const e2e::ServiceFact& F : Harness.Facts) {
    if (F.Record == Record && F.Field("moment") == "started") return &F;
  }
  return nullptr;
}

// A service the start-up chain looks for, in the words `pcon run` uses; the services the scenario
// names are the harness's models of them, worded as `pcon run` words them.
std::string ServiceWords(const Scenario& S, const e2e::Report& Harness, const std::string& Name, bool Present) {
  static const std::map<std::string, std::string> kWords = {
      {"dxe-services", "DXE services"},          {"smm-base2", "SMM base"},
      {"pointer-conversion", "pointer-conversion"}, {"platform-id", "platform identifier"}};
  if (Name == "pcd") {
    return Harness.DatabaseAndFlash.Kind == "harness" ? "configuration database (the harness's)" : "configuration database";
  }
  if (Name == "hash") return "hash";
  auto Word = kWords.find(Name);
  const std::string Plain = Word != kWords.end() ? Word->second : Name;
  if (!NamesFirmwareServices(S) || !Present) return Plain;
  if (Name == "smm-base2") return "SMM base (outside SMM)";
  if (Name == "dxe-services") {
    // The map as the scenario gave it, which the harness installed descriptor for descriptor (its
    // count after the start-up includes the driver's own split of the flash area).
    return StartedFact(Harness, "dxe-services") ? DxeServicesText(S.Platform.Services.MemorySpace.size()) : Plain;
  }
  if (Name == "platform-id") {
    const e2e::ServiceFact* F = StartedFact(Harness, "platform-id");
    return F ? "platform identifier (" + F->Field("value") + ")" : Plain;
  }
  return Plain;
}

// The services present and absent (the lock-box service the harness installs only for a scenario
// that names one), in the order `pcon run` lists them, and the HOB list.
void DescribeServicePresence(const Scenario& S, const e2e::Report& Harness, PlatformReport& P) {
  for (const auto& [Name, Present] : Harness.Services) {
    if (Name == "hob-list") {
      // The harness published the scenario's list, HOB for HOB.
      P.HobList = Present;
      if (Present && S.Platform.Hobs) {
        for (const GuidDataSpec& Hob : *S.Platform.Hobs) P.Hobs.push_back(GuidDataText(Hob.Guid, Hob.Data));
      }
      continue;
    }
    (Present ? P.Present : P.Absent).push_back(ServiceWords(S, Harness, Name, Present));
  }
  if (const e2e::ServiceFact* Box = StartedFact(Harness, "lockbox-handler")) {
    P.Present.push_back(Box->Field("silent") == "yes" ? "lock-box service (answering nothing)" : "lock-box service");
  } else {
    P.Absent.push_back("lock-box service");
  }
  auto Rank = [](const std::string& Said) {
    static const char* kOrder[] = {"configuration database", "hash", "DXE services", "SMM base", "pointer-conversion",
                                   "platform identifier", "lock-box service", "SMM variable service"};
    for (size_t At = 0; At < std::size(kOrder); At++) {
      if (Said.rfind(kOrder[At], 0) == 0) return At;
    }
    return std::size(kOrder);
  };
  for (auto* List : {&P.Present, &P.Absent}) {
    std::stable_sort(List->begin(), List->end(), [&](const std::string& A, const std::string& B) { return Rank(A) < Rank(B); });
  }
}

// The scenario's table entries, each as the harness found it after the driver's start-up.
void DescribeTableEntries(const Scenario& S, const e2e::Report& Harness, PlatformReport& P) {
  for (size_t Index = 0; Index < S.Platform.ConfigurationTable.size() && Index < Harness.TableEntries.size(); Index++) {
    const GuidDataSpec& Entry = S.Platform.ConfigurationTable[Index];
    const std::string& Seen = Harness.TableEntries[Index];
    if (Seen.size() >= 8 && Seen.compare(Seen.size() - 8, 8, " yes yes") == 0) {
      P.ConfigurationTable.push_back(GuidDataText(Entry.Guid, Entry.Data));
    } else {
      P.ConfigurationTable.push_back(GuidDataText(Entry.Guid, Entry.Data) + " (not found as published after start-up)");
    }
  }
}

// U-Boot loads the image as boot-service code; the harness marks the record the driver reads,
// which is all the driver reads of it (said under chain.initialisers).
bool MarkedRuntime(const e2e::Report& Harness) {
  const e2e::ServiceFact* Image = StartedFact(Harness, "image");
  return Image && Image->Field("code-type") == "5";
}

// What the run shows in the chain's steps, as far as the harness saw it: said with the chain.
std::string SeenInChain(const e2e::Report& Harness) {
  std::string Seen;
  if (MarkedRuntime(Harness)) {
    Seen += "; U-Boot loaded the image as boot-service code and the harness marked its loaded-image record runtime";
  }
  const e2e::DatabaseFlashRecord& Database = Harness.DatabaseAndFlash;
  if (Database.Hash) {
    Seen += "; the hash service (the harness's SHA-256) answered " + std::to_string(Database.Hash->first) + " calls over " +
            std::to_string(Database.Hash->second) + " bytes while the driver started";
  }
  if (Harness.Tsc) {
    const e2e::TscRecord& T = *Harness.Tsc;
    const std::string Against = T.Source == "measured"
                                    ? std::to_string(T.DriftPpm) + " ppm from the harness's reference of " +
                                          std::to_string(T.Reference) + " Hz (tolerance " +
                                          std::to_string(T.TolerancePpm) + " ppm)"
                                    : std::string(T.Rate == T.Reference ? "the " : "not the ") +
                                          (T.Source == "hob" ? "HOB's" : "table entry's") + " rate of " +
                                          std::to_string(T.Reference) + " Hz";
    Seen += T.Published ? "; the driver published a counter rate of " + std::to_string(T.Rate) + " Hz, " + Against +
                              " (QEMU's 8254)" +
                              (T.Paused ? ": not judged: the host paused the emulator during the driver's window" : "")
                        : "; the driver published no counter rate";
  }
  return Seen;
}

// What the steps asked of the services the scenario names, as the harness's models counted it.
std::string AskedOfServices(const e2e::Report& Harness) {
  std::string Asked;
  auto Count = [&](const char* Record, const char* Moment, const char* Field) {
    for (const e2e::ServiceFact& F : Harness.Facts) {
      if (F.Record == Record && F.Field("moment") == Moment) return F.Field(Field);
    }
    return std::string();
  };
  auto Of = [](const std::string& N, const char* One, const char* Many) { return N + " " + (N == "1" ? One : Many); };
  if (const std::string In = Count("smm-base", "started", "in-smm-calls"); !In.empty()) {
    Asked += "; SMM base answered " + Of(In, "InSmm call", "InSmm calls") + " and refused " +
             Of(Count("smm-base", "started", "smst-calls"), "GetSmstLocation call", "GetSmstLocation calls") +
             " (no SMM system table outside SMM)";
  }
  if (const std::string Held = Count("pointer-conversion", "started", "held"); !Held.empty()) {
    Asked += "; " + Of(Held, "module pointer was", "module pointers were") + " registered for runtime conversion (" +
             Count("pointer-conversion", "end", "held") + " still registered at the end)";
  }
  if (const std::string Changes = Count("dxe-services", "started", "attribute-calls"); !Changes.empty()) {
    Asked += "; the DXE services answered " +
             Of(Count("dxe-services", "started", "descriptor-calls"), "descriptor lookup", "descriptor lookups") + " and " +
             Of(Changes, "attribute change", "attribute changes") + " (" +
             Count("dxe-services", "started", "attribute-failures") + " refused)";
  }
  return Asked;
}

// The database: the scenario's values, or the harness's own before the driver starts.
void DescribeDatabase(const Scenario& S, const e2e::Report& Harness, PlatformReport& P) {
  const e2e::DatabaseFlashRecord& Database = Harness.DatabaseAndFlash;
  FlashPartReading& Part = P.Diagnostics.Part;
  if (Database.Kind == "scenario" || Database.Kind == "none") {
    const bool Scenario = Database.Kind == "scenario";
    P.Config = ConfigValueTexts(S.Platform, Scenario && S.Platform.Flash.has_value());
    if (!Scenario) P.Config.clear();
    DescribePartList(S.Platform, Scenario, Part);
  } else {
    P.Config.push_back("s3-script " + Hex(ScriptOutsideRecordToken) + " uint64 = 0x0 (the outside record's address, "
                       "set by the driver)");
    P.Config.push_back("s3-script " + Hex(ScriptSmramRecordToken) + " uint64 = 0x0");
    P.Config.push_back("flash-part 0x100 bytes = an SPI part, identifier 0xEF4018");
    Part.List = "1 part listed (0x100) by the harness's configuration database";
    Part.RememberedBefore = "none";
  }
  if (S.Platform.Flash && Database.Kind == "scenario") {
    P.NotObserved.push_back(
        {"platform.flash", "the harness placed the map and its " + std::to_string(S.Platform.Flash->Regions.size()) +
                               " regions and published its address, but the driver reads it through its own lookups, "
                               "which the harness cannot call; what they made of the version table shows in the HII "
                               "strings 21 to 23, and the hash calls under platform.present"});
  }
}

// The post codes: CMOS index 0x73, the marker HOB, the display's setting the harness read back
// after the start-up, and what the platform services hook and the mode sets showed
// (e2e/harness/ScreenReport.cpp).
void DescribePostCodes(const Scenario& S, const e2e::Report& Harness, PlatformReport& P) {
  PostCodeReading& Codes = P.Diagnostics.PostCodes;
  // CMOS index 0x73 as the driver left it. The harness writes its sentinel there before the driver
  // starts; a byte still the sentinel is one the driver did not write, and says nothing of what
  // the byte would be without the harness (the simulator's CMOS starts at 0).
  if (Harness.PostCode && Harness.PostCode->After != Harness.PostCode->Before) {
    Codes.Cmos73 = static_cast<uint8_t>(Harness.PostCode->After);
  } else {
    P.Diagnostics.NotObserved.push_back(
        {"platform.diagnostics.postCodes.cmos73",
         Harness.PostCode ? "the driver wrote no post code to CMOS index 0x73: it still holds the harness's own sentinel " +
                                Hex(Harness.PostCode->Before, 2)
                          : std::string("the harness's post-code record is missing")});
  }
  if (P.HobList && S.Platform.Hobs) {
    for (const GuidDataSpec& Hob : *S.Platform.Hobs) Codes.MarkerHob = Codes.MarkerHob || Hob.Guid == DebugCodeHobGuid;
  }
  const e2e::ScreenRecords& Screen = Harness.Screen;
  if (Screen.Seen || !Codes.MarkerHob) {
    // Without the marker HOB (the harness published the scenario's HOBs, or none) the display is
    // never consulted, and the setting is not read.
    Codes.DebugCode = DebugCodeSettingText(S.Platform, Codes.MarkerHob, Screen.DebugCode);
  } else {
    Codes.DebugCode = "not observed in real firmware: the harness did not read the display's setting";
    P.Diagnostics.NotObserved.push_back({"platform.diagnostics.postCodes.debugCode", "the harness did not read H19DebugCode back"});
  }
  for (const e2e::HookCallLine& Call : Screen.HookCalls) Codes.Screen.push_back(HookCallText(Call.Shown));
  for (const e2e::ModeSetLine& Set : Screen.TextModeSets) Codes.Screen.push_back(ModeSetText(S.Platform, false, Set.Mode));
  for (const e2e::ModeSetLine& Set : Screen.GraphicsModeSets) Codes.Screen.push_back(ModeSetText(S.Platform, true, Set.Mode));
}

// The harness's text console as the start-up left it, and its graphics mode.
void DescribeConsole(const e2e::Report& Harness, PlatformReport& P) {
  const e2e::ScreenRecords& Screen = Harness.Screen;
  if (!Screen.Text) return;
  ConsoleReading C;
  C.Name = "text console (ConOut)";
  C.Mode = static_cast<int>((*Screen.Text)[0]);
  C.Columns = static_cast<int>((*Screen.Text)[1]);
  C.Rows = static_cast<int>((*Screen.Text)[2]);
  for (int Row = 0; Row < C.Rows; Row++) {
    auto It = Screen.TextRows.find(static_cast<uint64_t>(Row));
    C.Lines.push_back(It == Screen.TextRows.end() ? std::string() : It->second);
  }
  if (Screen.Graphics) {
    C.Graphics = "mode " + std::to_string((*Screen.Graphics)[0]) + ": " + std::to_string((*Screen.Graphics)[1]) + "x" +
                 std::to_string((*Screen.Graphics)[2]);
  }
  P.Diagnostics.Console = std::move(C);
}

// Nothing answers at 00:1F.5 on q35 (its configuration space reads all ones): no controller,
// as `pcon run` says of a platform without one. The driver located the SPI flash protocol (the
// harness's model of the scenario's part) when its start-up calls show the look-up answered.
void DescribeController(const e2e::Report& Harness, PlatformReport& P) {
  SpiControllerReading& C = P.Diagnostics.Controller;
  C.Fitted = false;
  C.Function.clear();
  bool SpiLocated = false;
  for (const e2e::TraceLine& Call : Harness.Trace) {
    SpiLocated = SpiLocated || (Call.Service == "LocateProtocol" && Call.What == "spi-flash" && Call.Status == 0);
  }
  C.SpiFlashProtocol = SpiLocated;
  if (!SpiLocated && (!Harness.Split || Harness.Split->Dropped != 0)) {
    P.Diagnostics.NotObserved.push_back({"platform.diagnostics.spiController.spiFlashProtocol",
                                         "the harness's record of the driver's start-up calls is incomplete"});
  }
}

// The part fitted, and the part remembered for the next boot as the harness's database recorded
// the driver's set (without a database there is nowhere to write it).
void DescribeFlashPart(const Scenario& S, const e2e::Report& Harness, PlatformReport& P) {
  const e2e::DatabaseFlashRecord& Database = Harness.DatabaseAndFlash;
  FlashPartReading& Part = P.Diagnostics.Part;
  Part.Fitted = FittedPartText(S.Platform);
  Part.Remembered = "not observed in real firmware";
  if (Database.Kind == "none") Part.Remembered = "nothing written";
  if (Database.Kind == "scenario") {
    Part.Remembered = "nothing written";
    const std::string Space = HexText(reinterpret_cast<const uint8_t*>(&FlashPartTokenSpaceGuid), sizeof(EFI_GUID));
    for (const std::string& Call : Database.SetCalls) {
      std::istringstream Fields(Call);
      std::string CallSpace, Token, Width, Value, Status;
      Fields >> CallSpace >> Token >> Width >> Value >> Status;
      std::transform(CallSpace.begin(), CallSpace.end(), CallSpace.begin(), [](unsigned char C) { return std::toupper(C); });
      if (CallSpace != Space || std::stoull(Token, nullptr, 16) != LastFlashPartToken || Width != "32") continue;
      Part.Remembered = RememberedPartText(std::stoull(Value, nullptr, 16), std::stoull(Status, nullptr, 16));
    }
  }
  Part.Identified = "not observed in real firmware";
  P.Diagnostics.NotObserved.push_back({"platform.diagnostics.flashPart.identified",
                                       "the part identified is the driver's own memory (its active device record), which "
                                       "the harness cannot find"});
}

// What the part answered, in order: the walk's candidates are the driver's and stay unseen.
std::string SpiReadsText(const e2e::ScreenRecords& Screen) {
  std::vector<std::string> Reads;
  for (const e2e::SpiReadLine& Read : Screen.SpiReads) {
    Reads.push_back(Read.Sfdp ? "ReadSfdp " + std::to_string(Read.Length) + " bytes at " + Hex(Read.Address) + " (" +
                                    StatusName(Read.Status) + ")"
                              : "ReadId mode " + std::to_string(Read.Mode) + " (" + StatusName(Read.Status) + ")");
  }
  return Reads.empty() ? std::string("nothing") : Join(Reads, ", ");
}

// What the harness cannot see of the start-up chain, the controller, the walk, the port and the
// exit-boot flags, with what it did see of each.
void DescribeStartUpGaps(const e2e::Report& Harness, PlatformReport& P) {
  P.NotObserved.push_back(
      {"chain.initialisers",
       "the start-up chain runs inside the driver's entry point, which the harness sees as one call (its status is "
       "the entry status); its records are under final.platform" +
           SeenInChain(Harness) + AskedOfServices(Harness)});
  std::vector<Unobserved>& Diagnostics = P.Diagnostics.NotObserved;
  Diagnostics.push_back(
      {"platform.diagnostics.spiController.outcome",
       "the harness does not read back what the driver did with the controller; with nothing at 00:1F.5 on q35 (its "
       "configuration space reads all ones) it must leave it alone"});
  Diagnostics.push_back({"platform.diagnostics.flashPart.walk",
                         "the harness sees only the walk's post code (CMOS index 0x73) and what the fitted part was asked (" +
                             SpiReadsText(Harness.Screen) + "), not its candidates"});
  Diagnostics.push_back({"platform.diagnostics.postCodes.port80", "port 0x80 cannot be read back"});
  P.NotObserved.push_back(
      {"final.platform.variableExitBootSeen",
       "the variable layer's exit-boot flag is the driver's own memory, which the harness cannot find (shown as no)"});
  P.NotObserved.push_back({"final.platform.exitBootSeen",
                           "the driver's exit-boot flags are its own memory, which the harness cannot find (shown as no); "
                           "the exit-boot-services action says what ExitBootServices did"});
}

// What the harness found of the services the start-up chain looks for, in the words `pcon run`
// uses; the ones the harness brings itself say so. Then the diagnostics, as far as it saw them.
void DescribeServices(const Scenario& S, const e2e::Report& Harness, PlatformReport& P) {
  DescribeServicePresence(S, Harness, P);
  DescribeTableEntries(S, Harness, P);
  P.Image = MarkedRuntime(Harness) ? "runtime" : "boot-service";
  P.Timer = "8254";
  DescribeDatabase(S, Harness, P);
  DescribePostCodes(S, Harness, P);
  DescribeConsole(Harness, P);
  DescribeController(Harness, P);
  DescribeFlashPart(S, Harness, P);
  DescribeStartUpGaps(Harness, P);
}

void DescribePublications(const Scenario& S, const e2e::Report& Harness, PlatformState& St, std::vector<Unobserved>& Gaps);

// The records and lock boxes as the harness read them after the ready-to-lock point.
void DescribeState(const Scenario& S, const e2e::Report& Harness, PlatformState& St, std::vector<Unobserved>& Gaps) {
  const e2e::ScriptRecordLine* Last = nullptr;
  for (const e2e::ScriptRecordLine& Line : Harness.Script) Last = &Line;
  if (Last != nullptr && Last->Present && Last->Data.size() == sizeof(ScriptControlRecord)) {
    ScriptControlRecord R;
    std::memcpy(&R, Last->Data.data(), sizeof R);
    ScriptRecordReading Out;
    Out.Record = "outside";
    Out.Origin = Last->Origin == "other" ? "another module's" : "created by the driver";
    Out.Table = Last->Table == "script-table" ? "the script table"
                : R.TableBase == 0 && Last->Table != "other" ? "none"
                                                             : "another address";
    if (Last->TableTotal) Out.HeaderLength = static_cast<uint32_t>(*Last->TableTotal);
    if (Last->AfterScript.size() == 3) Out.AfterScript = HexText(Last->AfterScript);
    Out.TableLength = R.TableLength;
    Out.TablePages = R.TablePages;
    Out.SmramCopy = R.SmramCopy == 1;
    Out.BootTimeSealed = R.BootTimeSealed == 1;
    Out.BootTimeLength = R.BootTimeLength;
    Out.Locked = R.Locked == 1;
    Out.SavedCopy = R.SavedCopy == 1;
    St.ScriptRecords.push_back(Out);
  }
  // No lock-box service: none of its boxes to list.
  if (!S.Platform.Services.LockBox) return DescribePublications(S, Harness, St, Gaps);
  St.LockBoxes.emplace();
  for (const e2e::LockBoxLine& Box : Harness.LockBoxes) {
    if (Last == nullptr || Box.Moment != Last->Moment) continue;
    std::string Contents;
    if (Box.Holds == "zero") {
      Contents = "0 (no table)";
    } else if (Box.Holds == "script-table") {
      Contents = "the script table's address";
    } else if (!Box.Holds.empty()) {
      Contents = "an address";
    } else if (!Box.Used) {
      Contents = "not observed in real firmware";
    } else if (*Box.Used == 0) {
      Contents = "all zero";
    } else {
      // As `pcon run` shows saved bytes: up to the last non-zero one, at most 32 of them.
      Contents = HexText(Box.Head) + (*Box.Used > Box.Head.size() ? "..." : "") + (*Box.Used < Box.Size ? ", then zeros" : "");
    }
    St.LockBoxes->push_back({Box.Name, Box.Size, Box.Attributes, Contents});
  }
  DescribePublications(S, Harness, St, Gaps);
}

// The records published for other modules, and the protocol the driver waits for.
void DescribePublications(const Scenario& S, const e2e::Report& Harness, PlatformState& St, std::vector<Unobserved>& Gaps) {
  // In the order `pcon run` lists them: the shared list anchor, then the start-up record.
  for (const char* Name : {"shared-list", "startup-record"}) {
    for (const e2e::PublishedRecord& P : Harness.Published) {
      if (P.Name != Name) continue;
      PublicationReading Out;
      Out.Protocol = P.Name == "startup-record" ? "start-up record" : "shared list anchor";
      Out.Origin = !P.Present ? "none" : P.Origin == "other" ? "another module's" : "created by the driver";
      Out.Database = "boot services";
      Out.Contents = P.Name == "shared-list" ? (P.Empty == "yes" ? "empty (both links point at the anchor)" : "linked to entries")
                                             : HexText(P.Data);
      St.Publications.push_back(Out);
    }
  }
  // The wait as the driver's start-up calls show it: registered for the protocol, and whether the
  // look-up right after found it (published before the driver: taken at once).
  bool Registered = false, Found = false;
  for (const e2e::TraceLine& Call : Harness.Trace) {
    if (Call.What != "awaited" || Call.Status != 0) continue;
    Registered = Registered || Call.Service == "RegisterProtocolNotify";
    Found = Found || Call.Service == "LocateProtocol";
  }
  const bool Complete = Harness.Split && Harness.Split->Dropped == 0;
  size_t InstalledAt = 0, UnloadedAt = 0;
  for (size_t Index = 0; Index < S.Actions.size(); Index++) {
    const ActionSpec& A = S.Actions[Index];
    if (InstalledAt == 0 && A.Kind == ActionKind::Install && A.Protocol == PlatformProtocol::Awaited) InstalledAt = Index + 1;
    if (UnloadedAt == 0 && A.Kind == ActionKind::Unload) UnloadedAt = Index + 1;
  }
  if (Found) {
    St.Awaited = "taken";
  } else if (!Complete) {
    St.Awaited = "not observed in real firmware";
    Gaps.push_back({"final.platform.awaited", "the harness's record of the driver's start-up calls is incomplete"});
  } else if (!Registered) {
    St.Awaited = "not waited for";
  } else if (UnloadedAt != 0) {
    // The finalisers close a wait that is still open, inside the driver.
    St.Awaited = "not observed in real firmware";
    Gaps.push_back({"final.platform.awaited", "the driver waited for it, and the image was unloaded at action " +
                                                  std::to_string(UnloadedAt) +
                                                  ": whether its finalisers closed the wait is the driver's own memory"});
  } else if (InstalledAt == 0) {
    St.Awaited = "waited for";  // and nobody installs it
  } else {
    // The driver's notification takes it inside the firmware, where the harness does not look.
    St.Awaited = "not observed in real firmware";
    Gaps.push_back({"final.platform.awaited",
                              "the driver waited for it and the harness installed it at action " + std::to_string(InstalledAt) +
                                  " (at TPL_NOTIFY, so the notification runs when the TPL drops, as a PI firmware runs it); "
                                  "whether the notification took it is the driver's own memory"});
  }
}

// The driver's two bindings as the harness found them: on which handle, their version, the
// protocols there and the names they answered in the language `pcon run` lists.
BindingReport DescribeBinding(const e2e::Report& Harness, const e2e::BindingRecord& B) {
  BindingReport Binding;
  Binding.Handle = B.Role == "in" ? "image" : "new";
  Binding.Binding = B.Role == "in" ? "text-input" : "text-output";
  Binding.Version = B.Version;
  Binding.ImageHandle = B.Handle == "image";
  // The protocols the harness found there: the loaded image on the image handle (the driver
  // reads its own through it), the binding itself, and the name protocols it asked.
  if (Binding.ImageHandle) Binding.Protocols.push_back("LoadedImage");
  Binding.Protocols.push_back("DriverBinding");
  for (const auto& [Code, Name] : {std::pair<std::string, std::string>{"cn", "ComponentName"}, {"cn2", "ComponentName2"}}) {
    const bool Found = std::any_of(Harness.Names.begin(), Harness.Names.end(), [&, Code = Code](const e2e::NameRecord& N) {
      return N.Role == B.Role && N.Protocol == Code && N.Status.has_value();
    });
    if (Found) Binding.Protocols.push_back(Name);
  }
  for (const e2e::NameRecord& N : Harness.Names) {
    if (N.Role != B.Role) continue;
    const bool Iso = N.Protocol == "cn";
    // The language each record serves, as `pcon run` lists it.
    if (N.Language != (Iso ? "eng" : "en")) continue;
    Binding.Names.push_back({Iso ? "ComponentName" : "ComponentName2", N.Language,
                             N.Status && *N.Status == 0 ? std::optional<std::string>(N.Text) : std::nullopt});
  }
  return Binding;
}

// What the scenario says of each device, output and controller, by name.
struct PlatformNames {
  std::map<std::string, std::pair<std::string, std::string>> KindOf;  // name -> kind, parent
  std::map<std::string, std::vector<std::string>> ProtocolsOf;
  std::map<std::string, std::string> PathOf;
  std::map<std::string, std::string> HeldBy;
  std::set<std::string> AbsentAtStart;
};

void NameOutputs(PlatformNames& N, const std::vector<OutputSpec>& List, const std::string& Parent) {
  for (const OutputSpec& O : List) {
    N.KindOf[O.Name] = {"output", Parent};
    N.PathOf[O.Name] = O.Path.Text;
    if (O.GraphicsOutput) N.ProtocolsOf[O.Name].push_back("graphics-output");
    if (O.TextDisplay) N.ProtocolsOf[O.Name].push_back("text-output");
  }
}

PlatformNames NamesOf(const Scenario& S) {
  PlatformNames N;
  for (const DeviceSpec& D : S.Devices) {
    if (!D.Present) {
      N.AbsentAtStart.insert(D.Name);
      for (const OutputSpec& O : D.Outputs) N.AbsentAtStart.insert(O.Name);
      for (const ControllerSpec& C : D.Controllers) {
        N.AbsentAtStart.insert(C.Name);
        for (const OutputSpec& O : C.Outputs) N.AbsentAtStart.insert(O.Name);
      }
    }
    N.KindOf[D.Name] = {DeviceKindName(D.Kind), ""};
    N.HeldBy[D.Name] = D.HeldBy;
    if (D.Path) N.PathOf[D.Name] = D.Path->Text;
    std::vector<std::string>& P = N.ProtocolsOf[D.Name];
    if (D.Kind == DeviceKind::GraphicsAdapter) {
      P.push_back("pci-io");
    } else {
      if (D.TextIn) P.push_back("text-input");
      if (D.TextOut) P.push_back("text-output");
    }
    NameOutputs(N, D.Outputs, D.Name);
    for (const ControllerSpec& C : D.Controllers) {
      N.KindOf[C.Name] = {"controller", D.Name};
      N.PathOf[C.Name] = C.Path.Text;
      N.ProtocolsOf[C.Name] = {"display-bus"};
      NameOutputs(N, C.Outputs, C.Name);
    }
  }
  return N;
}

// The platform, in the plan's order (the run's creation order).
void DescribeHandles(const BootPlan& Plan, PlatformNames& N, std::vector<HandleReport>& Handles) {
  for (const std::string& Name : Plan.Devices) {
    HandleReport H;
    H.Device = Name;
    H.Kind = N.KindOf[Name].first;
    H.Parent = N.KindOf[Name].second;
    // U-Boot's handles are addresses the harness does not report; a device absent until a plug
    // has none at the start.
    H.Handle = N.AbsentAtStart.count(Name) ? "" : "-";
    if (N.PathOf.count(Name)) H.Path = N.PathOf[Name];
    H.Protocols = N.ProtocolsOf[Name];
    H.HeldBy = N.HeldBy[Name];
    Handles.push_back(H);
  }
}

// One action of the scenario between the snapshot before it and the one after it.
struct ActionWindow {
  size_t Index = 0;  // 0-based
  const ActionSpec* Spec = nullptr;
  const e2e::SnapshotRecord* Before = nullptr;
  const e2e::SnapshotRecord* After = nullptr;
  std::vector<const e2e::StepRecord*> Steps;  // by their plan step numbers
  std::vector<std::string> Touched;           // the devices of those steps
  std::string Where() const { return "actions[" + std::to_string(Index) + "]"; }
};

// What the action changed in the platform-service layers is the driver's memory and records
// between two reads the harness does not make: said instead, with what the harness did.
void NoteActionPlatform(const e2e::Report& Harness, const ActionWindow& W, std::vector<Unobserved>& Gaps) {
  const ActionSpec& A = *W.Spec;
  if (A.Kind == ActionKind::Install) {
    Gaps.push_back(
        {W.Where() + ".platform",
         "the harness installed the protocol at TPL_NOTIFY (the notifications it wakes run when the TPL drops, as a PI "
         "firmware runs them; U-Boot would run a TPL_CALLBACK one inside its walk of the notify list, where one that "
         "closes its own event hangs the machine) and reads the records and lock boxes only at the end (final.platform)"});
  }
  if (A.Kind == ActionKind::ExitBootServices) {
    std::string Why = "the exit-boot flags the driver's notifications set are its own memory";
    if (Harness.ExitBoot) {
      const e2e::ExitBootLine& E = *Harness.ExitBoot;
      Why += "; ExitBootServices returned " + StatusName(E.Status) + " (the memory map read " + std::to_string(E.Attempts) +
             (E.Attempts == 1 ? " time" : " times") + ") and the exit-boot notifications called " +
             std::to_string(E.MemoryCalls) + " memory services through the boot services table";
    }
    Why += "; the tags and variables after it are not read back (boot services have ended): those read before it are shown";
    Gaps.push_back({W.Where() + ".platform", Why});
  }
}

// The status as `pcon run` gives it: one firmware call on one handle gives the action its status
// (a plug's connect); an unplug has the first failure of taking its handles off. `pcon run` gives
// exit-boot-services no status: its status is under the action's notes.
std::string ActionStatus(const ActionWindow& W) {
  const ActionKind Kind = W.Spec->Kind;
  if (Kind == ActionKind::Unplug) {
    for (const e2e::StepRecord* Step : W.Steps) {
      if (Step->Status >> 63) return StatusName(Step->Status);
    }
    return StatusName(0);
  }
  if (Kind == ActionKind::Plug) {
    std::vector<const e2e::StepRecord*> Connects;
    for (const e2e::StepRecord* Step : W.Steps) {
      if (Step->Action == "connect") Connects.push_back(Step);
    }
    return Connects.size() == 1 ? StatusName(Connects[0]->Status) : std::string();
  }
  if (W.Steps.size() == 1 && Kind != ActionKind::ExitBootServices) return StatusName(W.Steps[0]->Status);
  return std::string();
}

// The tags the action gave and took, device by device in the plan's order.
void DescribeTagChanges(const BootPlan& Plan, const ActionWindow& W, ActionReport& Action) {
  for (const std::string& Name : Plan.Devices) {
    const std::vector<std::string> Was = TagList(TagsOf(W.Before, Name));
    const std::vector<std::string> Is = TagList(TagsOf(W.After, Name));
    for (const std::string& Tag : Is) {
      if (std::find(Was.begin(), Was.end(), Tag) == Was.end()) Action.Tags.push_back({Name, "-", Tag, true});
    }
    for (const std::string& Tag : Was) {
      if (std::find(Is.begin(), Is.end(), Tag) == Is.end()) Action.Tags.push_back({Name, "-", Tag, false});
    }
  }
}

// Who holds the console protocols of each device the action's steps touched, after it.
void DescribeHolders(PlatformNames& N, const ActionWindow& W, ActionReport& Action, std::vector<Unobserved>& Gaps) {
  std::vector<std::string> Seen;
  for (const std::string& Name : W.Touched) {
    if (std::find(Seen.begin(), Seen.end(), Name) != Seen.end()) continue;
    Seen.push_back(Name);
    // A device taken off the platform has no protocols left to hold.
    if (W.After != nullptr && W.After->Devices.count(Name) == 0) continue;
    for (const auto& [Protocol, Shown] : {std::pair<std::string, std::string>{"textin", "text-input"},
                                          std::pair<std::string, std::string>{"textout", "text-output"}}) {
      const std::vector<std::string>& Has = N.ProtocolsOf[Name];
      if (std::find(Has.begin(), Has.end(), Shown) == Has.end()) continue;
      const std::string Holder = HolderIn(W.After, Name, Protocol, N.HeldBy[Name]);
      const std::string Was = HolderIn(W.Before, Name, Protocol, N.HeldBy[Name]);
      const bool Ours = Was == "text-input binding" || Was == "text-output binding";
      // Released: nobody holds it, and this driver closed it during the action. The harness sees
      // only before and after: a binding that held it before and not after closed it; one that
      // opened and closed it within the action (a Supported test, a Start that let go) leaves
      // nothing to see.
      if (Holder.empty() && !Ours) {
        Gaps.push_back({W.Where() + ".holders[" + std::to_string(Action.Holders.size()) + "].released",
                        "nobody held it before or after the action; whether one of the driver's bindings opened and "
                        "closed it meanwhile is seen only in the binding calls"});
      }
      Action.Holders.push_back({Name, "-", Shown, Holder, Holder.empty() && Ours});
    }
  }
}

// The console variables the action changed, and the one it set even when unchanged.
void DescribeVariableChanges(const ActionWindow& W, ActionReport& Action) {
  for (const char* Name : kTrackedVariables) {
    const auto Was = ValueIn(W.Before, Name);
    const auto Is = ValueIn(W.After, Name);
    const bool Target = W.Spec->Kind == ActionKind::SetVariable && W.Spec->Variable.Name == Name;
    if (Was != Is || Target) Action.Variables.push_back({Name, Was, Is, 0});
  }
}

ActionReport DescribeAction(const Scenario& S, const BootPlan& Plan, const e2e::Report& Harness, PlatformNames& N,
                            size_t Index, std::vector<Unobserved>& Gaps) {
  const ActionSpec& A = S.Actions[Index];
  ActionReport Action;
  Action.Index = Index + 1;
  Action.Action = ActionKindName(A.Kind);
  Action.Target = A.Kind == ActionKind::SetVariable ? A.Variable.Name
                  : A.Kind == ActionKind::Install   ? PlatformProtocolName(A.Protocol)
                                                    : A.Device;
  ActionWindow W;
  W.Index = Index;
  W.Spec = &A;
  W.Before = SnapshotOf(Harness, Index == 0 ? "start" : "action-" + std::to_string(Index));
  W.After = SnapshotOf(Harness, "action-" + std::to_string(Index + 1));
  NoteActionPlatform(Harness, W, Gaps);
  // Nothing can be read back once boot services are gone: the variables and tags are those the
  // harness read before, which the exit-boot notifications (they only set state) keep.
  if (A.Kind == ActionKind::ExitBootServices) W.After = W.Before;
  if (Index < Plan.ActionSteps.size()) {
    const auto [First, End] = Plan.ActionSteps[Index];
    for (const e2e::StepRecord& Step : Harness.Steps) {
      if (Step.Index < First || Step.Index >= End) continue;
      W.Steps.push_back(&Step);
      if (A.Kind != ActionKind::SetVariable) W.Touched.push_back(Step.Device);
    }
  }
  Action.Status = ActionStatus(W);
  DescribeTagChanges(Plan, W, Action);
  DescribeHolders(N, W, Action, Gaps);
  DescribeVariableChanges(W, Action);
  return Action;
}

// A variable as the harness read it, shown as `pcon run` shows it: a device path as text, other
// data as its hex.
VariableState HarnessVariable(const std::string& Name, const std::string& Guid, uint32_t Attributes,
                              const std::vector<uint8_t>& Data) {
  VariableState V;
  V.Name = Name;
  V.Guid = Guid;
  V.Attributes = Attributes;
  V.Data = Data;
  const std::string Value = VariableText(V.Data);
  V.IsDevicePath = Value.rfind("hex ", 0) != 0;
  V.Value = V.IsDevicePath ? Value : Value.substr(4, Value.find(' ', 4) - 4);
  return V;
}

// The final state: the last snapshot's console variables and tags, and the debug-code display's
// setting as the harness read it back after the start-up (no action of the harness's writes it).
void DescribeFinalState(const BootPlan& Plan, const e2e::Report& Harness, const e2e::SnapshotRecord& Last, Report& R) {
  for (const char* Name : kTrackedVariables) {
    auto It = Last.Variables.find(Name);
    if (It == Last.Variables.end() || It->second.Status != 0) continue;
    R.Variables.push_back(HarnessVariable(Name, "8BE4DF61-93CA-11D2-AA0D-00E098032B8C", It->second.Attributes, It->second.Data));
  }
  const e2e::ScreenRecords& Screen = Harness.Screen;
  if (Screen.DebugCode && Screen.DebugCodeAttributes) {
    R.Variables.push_back(
        HarnessVariable("H19DebugCode", sim::GuidText(DebugCodeVariableGuid), *Screen.DebugCodeAttributes, *Screen.DebugCode));
  }
  for (const std::string& Name : Plan.Devices) {
    std::vector<std::string> Tags = TagList(TagsOf(&Last, Name));
    if (!Tags.empty()) R.Tags.push_back({Name, "-", Tags});
  }
}

}  // namespace

Report ReportFromHarness(const Scenario& S, const BootPlan& Plan, const e2e::Report& Harness,
                         const std::vector<ScenarioError>& LeftOut) {
  Report R;
  R.Firmware = "U-Boot (QEMU)";
  R.Scenario = S.Name;
  R.Description = S.Description;
  for (const ScenarioError& W : S.Warnings) R.Warnings.push_back({W.Where, W.Message});
  R.Driver.EntryStatus = Harness.EntryStatus ? StatusName(*Harness.EntryStatus) : "(not run)";
  DescribeServices(S, Harness, R.Platform);
  DescribeState(S, Harness, R.PlatformEnd, R.Platform.NotObserved);
  for (const e2e::BindingRecord& B : Harness.Bindings) R.Driver.Bindings.push_back(DescribeBinding(Harness, B));
  PlatformNames Names = NamesOf(S);
  DescribeHandles(Plan, Names, R.Handles);
  for (size_t Index = 0; Index < S.Actions.size(); Index++) {
    R.Actions.push_back(DescribeAction(S, Plan, Harness, Names, Index, R.Platform.NotObserved));
  }
  const e2e::SnapshotRecord* Last = Harness.Snapshots.empty() ? nullptr : &Harness.Snapshots.back();
  if (Last != nullptr) DescribeFinalState(Plan, Harness, *Last, R);
  R.Consoles = ConsolesFromHarness(S, Last, R.Tags);
  R.Hii = HiiFromHarness(Harness.Hii, R.Platform.NotObserved);
  ActionGapsFromHarness(S, Harness, R);
  for (const ScenarioError& Error : LeftOut) R.Platform.NotObserved.push_back({Error.Where, "left out (--partial): " + Error.Message});
  return R;
}

}  // namespace pctool
