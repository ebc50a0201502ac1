/*
 * Plays one scenario and collects everything it produced into a Report. Run::Go stores the
 * scenario's variables, starts the driver under a chain watcher, creates the present devices and
 * performs the actions, up to an optional limit. It then snapshots variables, console tags, views
 * and pool counts, and that order matters because later sections read earlier ones. The helpers
 * around it convert UTF-16 text, name protocol GUIDs, split component-name language lists and
 * slice device-path bytes. RunScenario builds a Run and calls Go once.
 */
#include "tool/run/Runner.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "console/ConsoleTags.h"
#include "console/DriverModel.h"
#include "hii/BootMessageStrings.h"
#include "host/DriverHost.h"
#include "host/StatusName.h"
#include "sim/Devices.h"
#include "sim/Firmware.h"
#include "tool/devicepath/DevicePathText.h"
#include "tool/scenario/Explain.h"
#include "tool/scenario/ScenarioReader.h"
#include "tool/run/RunSession.h"
#include "tool/text/Text.h"
#include "tool/run/Views.h"

namespace pctool {

std::string StatusName(EFI_STATUS Status) { return host::StatusName(Status); }

// Falls back to hex so a variable that is not a device path still shows its bytes, together with
// the parser's reason.
std::string VariableText(const std::vector<uint8_t>& Data) {
  std::string Why;
  if (auto Text = DevicePathToText(Data, &Why)) return *Text;
  return "hex " + HexText(Data) + " (not a device path: " + Why + ")";
}

namespace runner {

// Each UTF-16 code unit at or above 0x80 becomes '?', and a null pointer yields an empty string;
// Wide widens byte by byte, so only ASCII round-trips between the two.
std::string Narrow(const char16_t* Text) {
  std::string Result;
  for (; Text != nullptr && *Text != 0; Text++) Result += *Text < 0x80 ? static_cast<char>(*Text) : '?';
  return Result;
}
std::string Narrow(const std::u16string& Text) { return Narrow(Text.c_str()); }
std::u16string Wide(const std::string& Text) { return {Text.begin(), Text.end()}; }

std::optional<std::string> TagName(const EFI_GUID& Guid);

// The fixed names are checked first, then console tags, then the known-GUID table, and raw GUID
// text comes last; a GUID matched early never reaches the later lookups.
std::string ProtocolName(const EFI_GUID& Guid) {
  if (Guid == EFI_DRIVER_BINDING_PROTOCOL::Guid) return "DriverBinding";
  if (Guid == EFI_COMPONENT_NAME_PROTOCOL::Guid) return "ComponentName";
  if (Guid == EFI_COMPONENT_NAME2_PROTOCOL::Guid) return "ComponentName2";
  if (Guid == EFI_LOADED_IMAGE_PROTOCOL::Guid) return "LoadedImage";
  if (Guid == EFI_SIMPLE_TEXT_INPUT_PROTOCOL::Guid) return "text-input";
  if (Guid == EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::Guid) return "text-output";
  if (Guid == EFI_GRAPHICS_OUTPUT_PROTOCOL::Guid) return "graphics-output";
  if (Guid == EFI_PCI_IO_PROTOCOL::Guid) return "pci-io";
  if (Guid == sim::DisplayBusProtocolGuid) return "display-bus";
  if (Guid == sim::SimulatedDriverGuid) return "simulated-driver";
  if (Guid == EFI_DEVICE_PATH_PROTOCOL::Guid) return "device-path";
  if (auto Tag = TagName(Guid)) return *Tag;
  if (auto Name = KnownGuidName(Guid)) return *Name;
  return sim::GuidText(Guid);
}

std::optional<std::string> TagName(const EFI_GUID& Guid) {
  if (Guid == ConsoleInDeviceGuid) return "ConsoleIn";
  if (Guid == ConsoleOutDeviceGuid) return "ConsoleOut";
  if (Guid == StandardErrorDeviceGuid) return "StandardError";
  return std::nullopt;
}

// Every language code listed by a component-name record: three-letter runs, or ';'-separated.
std::vector<std::string> Languages(const EFI_COMPONENT_NAME_PROTOCOL* Record, bool Iso639) {
  std::vector<std::string> Codes;
  // A null SupportedLanguages is read as empty, which yields no codes.
  std::string All = Record->SupportedLanguages ? Record->SupportedLanguages : "";
  if (Iso639) {
    // ISO 639 codes are fixed three-letter runs; a shorter remainder is dropped, so "engfr" gives
    // only "eng".
    for (size_t At = 0; At + 3 <= All.size(); At += 3) Codes.push_back(All.substr(At, 3));
  } else {
    size_t Start = 0;
    // Empty segments are skipped, so "en;;fr" gives "en" and "fr", and an empty list gives
    // nothing.
    while (Start <= All.size()) {
      size_t End = All.find(';', Start);
      if (End == std::string::npos) End = All.size();
      if (End > Start) Codes.push_back(All.substr(Start, End - Start));
      Start = End + 1;
    }
  }
  return Codes;
}

sim::DevicePath ToSim(const std::vector<uint8_t>& Bytes) { return sim::DevicePath::Parse(Bytes.data(), Bytes.size()); }

// The nodes Child adds below Parent, as a path of their own.
sim::DevicePath Below(const DevicePathSpec& Parent, const DevicePathSpec& Child) {
  // Child's bytes are assumed to start with Parent's nodes without Parent's 4-byte end node. For a
  // 10-byte parent (6 bytes of nodes plus the end node), the tail starts at child offset 6.
  std::vector<uint8_t> Tail(Child.Bytes.begin() + static_cast<ptrdiff_t>(Parent.Bytes.size() - 4), Child.Bytes.end());
  return ToSim(Tail);
}

uint32_t ControllerNumber(const DevicePathSpec& Path) {
  // The path must end with a Ctrl node followed by the end node. The four bytes are read
  // little-endian, so 02 01 00 00 gives 258.
  const uint8_t* Data = Path.Bytes.data() + Path.Bytes.size() - 8;  // Ctrl node data, then the end node
  return uint32_t{Data[0]} | uint32_t{Data[1]} << 8 | uint32_t{Data[2]} << 16 | uint32_t{Data[3]} << 24;
}

Report Run::Go() {
  Report R;
  R.Scenario = S_.Name;
  R.Description = S_.Description;
  for (const ScenarioError& W : S_.Warnings) R.Warnings.push_back({W.Where, W.Message});
  // Variables are stored before the driver loads, so its start-up already sees them.
  for (const VariableSpec& V : S_.Variables) F_.PutVariable(Wide(V.Name), V.Guid, V.Attributes, V.Data);

  // Register addresses here come from the scenario: never let one reach the tool's own memory.
  F_.SetUnmappedMmioOpenBus(true);
  // Services and the chain watcher must exist before the driver, because the watcher's observer is
  // handed to LoadAndStartDriver.
  Services_ = std::make_unique<PlatformServices>(F_, S_.Platform);
  Chain_ = std::make_unique<ChainWatcher>(F_, *Services_);
  Driver_ = host::LoadAndStartDriver(F_, Chain_->Observer(), S_.Platform.Services.UnloadHandler ? TRUE : FALSE);
  R.Driver = DriverSection(Driver_);
  R.Hii = HiiSection();
  // This text is kept until the end of Go and copied into R.Chain.FinalisersRan.
  if (!Chain_->Report().Finalisers.empty()) FinalisersRan_ = "at start-up: publishing the driver failed";
  R.Pool.AfterStartup = F_.LiveAllocationCount();
  TracePhase("start-up", R);
  {
    // The guard covers only Describe; AfterStartup and everything after it run outside that scope.
    UnloggedLook Quiet(F_);
    R.Platform = Services_->Describe();
  }
  Services_->AfterStartup();

  Platform_ = std::make_unique<sim::Platform>(F_);
  // Devices keep their scenario index, and absent ones are not created.
  for (size_t I = 0; I < S_.Devices.size(); I++) {
    if (S_.Devices[I].Present) Create(I);
  }
  R.Handles = PlatformSection();
  Handles_ = R.Handles;
  TracePhase("platform", R);

  // A limit of 0 performs no action, a limit above the action count plays all, and no limit plays
  // all; for example, 5 actions with a limit of 2 perform 2.
  size_t Count = std::min(S_.Actions.size(), AfterAction_.value_or(S_.Actions.size()));
  for (size_t I = 0; I < Count; I++) {
    R.Actions.push_back(Perform(S_.Actions[I], I + 1));
    TracePhase("Action " + std::to_string(I + 1), R);
  }
  R.BootServicesExited = F_.BootServicesExited();
  R.Chain = Chain_->Report();
  R.Chain.FinalisersRan = FinalisersRan_;
  R.PlatformEnd = Services_->State();

  for (const sim::Variable& V : F_.Variables()) {
    std::string Why;
    auto Text = DevicePathToText(V.Data, &Why);
    R.Variables.push_back({Narrow(V.Name), sim::GuidText(V.VendorGuid), V.Attributes,
                           Text ? *Text : HexText(V.Data), Text.has_value(), V.Data});
  }
  // Handles are visited in Order_; handles that no longer exist are skipped, and a handle is
  // reported only if it carries at least one console tag.
  for (EFI_HANDLE Handle : Order_) {
    if (!F_.IsHandle(Handle)) continue;
    TagState Tags{Known_[Handle].Device, Known_[Handle].Name, {}};
    for (const EFI_GUID& Guid : F_.Protocols(Handle)) {
      if (auto Tag = TagName(Guid)) Tags.Tags.push_back(*Tag);
    }
    if (!Tags.Tags.empty()) R.Tags.push_back(std::move(Tags));
  }
  R.Consoles = ConsoleSection(R.Tags);
  R.Views = Views();
  // HexSection reads the finished report, so it must run after the views and tags are filled in.
  R.Views.Hex = HexSection(R);
  R.Pool.AtEnd = F_.LiveAllocationCount();
  R.Pool.BytesAtEnd = F_.LiveAllocationBytes();
  R.Pool.BadFrees = F_.BadFreeCount();
  return R;
}

// Candidates from the scenario are matched to live handles by device name and given their tags.
// ConIn, ConOut and ErrOut are looked up under the global variable GUID, and a missing one stays
// empty.
std::vector<ConsoleInstanceReport> Run::ConsoleSection(const std::vector<TagState>& Tags) {
  std::vector<ConsoleCandidate> Candidates = ScenarioConsoleCandidates(S_);
  for (ConsoleCandidate& C : Candidates) {
    auto It = ByName_.find(C.Device);
    if (It == ByName_.end() || !F_.IsHandle(It->second)) continue;
    C.Handle = Known_[It->second].Name;
    for (const TagState& T : Tags) {
      if (T.Handle == C.Handle) C.Tags = T.Tags;
    }
  }
  std::vector<std::pair<std::string, std::optional<std::vector<uint8_t>>>> Variables;
  for (const char* Name : {"ConIn", "ConOut", "ErrOut"}) {
    std::optional<std::vector<uint8_t>> Data;
    for (const sim::Variable& V : F_.Variables()) {
      if (V.VendorGuid == scenario::kGlobalVariableGuid && V.Name == Wide(Name)) Data = V.Data;
    }
    Variables.push_back({Name, std::move(Data)});
  }
  return ConsoleInstances(Variables, Candidates);
}

}  // namespace runner

// Each call builds a fresh Run, so no state carries over between scenarios.
Report RunScenario(const Scenario& Scenario, std::optional<size_t> AfterAction, bool Trace) {
  return runner::Run(Scenario, AfterAction, Trace).Go();
}

}  // namespace pctool
