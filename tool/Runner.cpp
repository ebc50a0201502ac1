/*
 * Runs one scenario against a simulated UEFI firmware and gathers what happened into a Report.
 * Run::Go drives it in a fixed order. It stores the scenario's variables, then loads and starts
 * the console driver through a chain watcher. Next it builds the devices marked present on a
 * simulated platform and performs each action in turn. Last it reads back handles, variables,
 * screens and pool counts. Each action's report comes from the slice of the firmware's call log
 * appended while it ran. Known_, ByName_ and Order_ map the handles Run created to scenario names,
 * in creation order, so later actions and the views can name them.
 */
#include "tool/Runner.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>

#include "console/ConsoleTags.h"
#include "console/DriverModel.h"
#include "startup/Entry.h"
#include "core/Module.h"
#include "hii/BootMessageStrings.h"
#include "hii/VersionInfo.h"
#include "host/DriverHost.h"
#include "sim/ConfigDatabase.h"
#include "sim/Devices.h"
#include "sim/Firmware.h"
#include "sim/HiiDatabase.h"
#include "sim/HiiString.h"
#include "sim/TextConsole.h"
#include "tool/DevicePathText.h"
#include "tool/Explain.h"
#include "tool/PlatformServices.h"
#include "tool/Text.h"
#include "uefi/protocol/ComponentName.h"

namespace pctool {

// Clears the error bit and uses the rest as an index into the matching table. For example, an
// error status with code 14 gives Errors[14], "EFI_NOT_FOUND", and a non-error status with code 2
// gives "EFI_WARN_DELETE_FAILURE".
std::string StatusName(EFI_STATUS Status) {
  static const char* const Errors[] = {
      "EFI_SUCCESS", "EFI_LOAD_ERROR", "EFI_INVALID_PARAMETER", "EFI_UNSUPPORTED",
      "EFI_BAD_BUFFER_SIZE", "EFI_BUFFER_TOO_SMALL", "EFI_NOT_READY", "EFI_DEVICE_ERROR",
      "EFI_WRITE_PROTECTED", "EFI_OUT_OF_RESOURCES", "EFI_VOLUME_CORRUPTED", "EFI_VOLUME_FULL",
      "EFI_NO_MEDIA", "EFI_MEDIA_CHANGED", "EFI_NOT_FOUND", "EFI_ACCESS_DENIED",
      "EFI_NO_RESPONSE", "EFI_NO_MAPPING", "EFI_TIMEOUT", "EFI_NOT_STARTED",
      "EFI_ALREADY_STARTED", "EFI_ABORTED", "EFI_ICMP_ERROR", "EFI_TFTP_ERROR",
      "EFI_PROTOCOL_ERROR", "EFI_INCOMPATIBLE_VERSION", "EFI_SECURITY_VIOLATION", "EFI_CRC_ERROR",
      "EFI_END_OF_MEDIA"};
  static const char* const Warnings[] = {"EFI_SUCCESS", "EFI_WARN_UNKNOWN_GLYPH", "EFI_WARN_DELETE_FAILURE",
                                         "EFI_WARN_WRITE_FAILURE", "EFI_WARN_BUFFER_TOO_SMALL",
                                         "EFI_WARN_STALE_DATA"};
  // Code keeps every bit except the error bit, so it is only an index once the EFI_ERROR test has
  // chosen the table.
  uint64_t Code = Status & ~EFI_ERROR_BIT;
  if (EFI_ERROR(Status)) {
    // Index 0 of Errors is the success name, so an error status with code 0 is skipped here and
    // printed as hex.
    if (Code > 0 && Code < std::size(Errors)) return Errors[Code];
    // These three errors have codes beyond the table, so they are matched against the whole
    // status.
    if (Status == EFI_END_OF_FILE) return "EFI_END_OF_FILE";
    if (Status == EFI_INVALID_LANGUAGE) return "EFI_INVALID_LANGUAGE";
    if (Status == EFI_COMPROMISED_DATA) return "EFI_COMPROMISED_DATA";
  } else if (Code < std::size(Warnings)) {
    return Warnings[Code];
  }
  // Anything not named above prints as the full status in hex. For example, a non-error code 6 is
  // past the end of Warnings and comes out as "0x6".
  char Buffer[32];
  std::snprintf(Buffer, sizeof Buffer, "0x%llX", static_cast<unsigned long long>(Status));
  return Buffer;
}

// Shows a variable's data as device-path text when it parses; otherwise as hex followed by the
// parser's reason.
std::string VariableText(const std::vector<uint8_t>& Data) {
  std::string Why;
  if (auto Text = DevicePathToText(Data, &Why)) return *Text;
  return "hex " + HexText(Data) + " (not a device path: " + Why + ")";
}

namespace {

std::string Narrow(const char16_t* Text) {
  std::string Result;
  for (; Text != nullptr && *Text != 0; Text++) Result += *Text < 0x80 ? static_cast<char>(*Text) : '?';
  return Result;
}
std::string Narrow(const std::u16string& Text) { return Narrow(Text.c_str()); }
// Each char becomes one UTF-16 unit, so only ASCII text converts back unchanged through Narrow.
std::u16string Wide(const std::string& Text) { return {Text.begin(), Text.end()}; }

// Declared ahead because ProtocolName falls back to it before the definition below.
std::optional<std::string> TagName(const EFI_GUID& Guid);

// Short names for the protocols the reports mention. Next come the console tag names, and last the
// GUID's text form, so every GUID gets some label.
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
  if (Guid == EFI_DEVICE_PATH_PROTOCOL::Guid) return "device-path";
  if (auto Tag = TagName(Guid)) return *Tag;
  return sim::GuidText(Guid);
}

// Only the three console device tag GUIDs have names. Every other GUID gives nullopt, which
// callers use to tell tags apart from other protocols.
std::optional<std::string> TagName(const EFI_GUID& Guid) {
  if (Guid == ConsoleInDeviceGuid) return "ConsoleIn";
  if (Guid == ConsoleOutDeviceGuid) return "ConsoleOut";
  if (Guid == StandardErrorDeviceGuid) return "StandardError";
  return std::nullopt;
}

// Every language code listed by a component-name record: three-letter runs, or ';'-separated.
std::vector<std::string> Languages(const EFI_COMPONENT_NAME_PROTOCOL* Record, bool Iso639) {
  std::vector<std::string> Codes;
  // A record with no language string yields an empty list, so no driver names are queried for it.
  std::string All = Record->SupportedLanguages ? Record->SupportedLanguages : "";
  if (Iso639) {
    // ISO 639-2 codes are packed three letters each with no separator: "engfra" gives eng and fra.
    // A trailing run of one or two letters is dropped.
    for (size_t At = 0; At + 3 <= All.size(); At += 3) Codes.push_back(All.substr(At, 3));
  } else {
    size_t Start = 0;
    // Runs through the string once more after the last separator. Empty pieces are skipped, so
    // "en;;fr" gives en and fr, and an empty string gives nothing.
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
  // Parent's bytes end in a 4-byte end node. Starting Child's bytes at that offset keeps only the
  // nodes Child adds, plus Child's own end node. For example, a 20-byte parent makes the tail
  // start at offset 16. Child must begin with Parent's nodes.
  std::vector<uint8_t> Tail(Child.Bytes.begin() + static_cast<ptrdiff_t>(Parent.Bytes.size() - 4), Child.Bytes.end());
  return ToSim(Tail);
}

uint32_t ControllerNumber(const DevicePathSpec& Path) {
  // The last 8 bytes are taken as a 4-byte node header plus a 4-byte controller number, then the
  // 4-byte end node. The number is read little-endian.
  const uint8_t* Data = Path.Bytes.data() + Path.Bytes.size() - 8;  // Ctrl node data, then the end node
  return uint32_t{Data[0]} | uint32_t{Data[1]} << 8 | uint32_t{Data[2]} << 16 | uint32_t{Data[3]} << 24;
}

// Holds one scenario run: the simulated firmware, the driver loaded into it, the platform devices
// and the bookkeeping that maps live handles back to scenario names.
class Run {
 public:
  // Indexes every path the scenario declares by name: devices, their outputs, controllers and
  // controllers' outputs. StartReason can then still explain a handle after its path protocol is
  // gone. A repeated name keeps the last path.
  explicit Run(const Scenario& S) : S_(S) {
    for (const DeviceSpec& D : S_.Devices) {
      if (D.Path) PathByName_[D.Name] = D.Path->Bytes;
      for (const OutputSpec& O : D.Outputs) PathByName_[O.Name] = O.Path.Bytes;
      for (const ControllerSpec& C : D.Controllers) {
        PathByName_[C.Name] = C.Path.Bytes;
        for (const OutputSpec& O : C.Outputs) PathByName_[O.Name] = O.Path.Bytes;
      }
    }
  }

  // Builds the whole report. Variables must exist before the driver starts and bindings before
  // devices appear, and the handle section is taken before any action runs.
  Report Go() {
    Report R;
    R.Scenario = S_.Name;
    R.Description = S_.Description;
    for (const ScenarioError& W : S_.Warnings) R.Warnings.push_back({W.Where, W.Message});
    // Stored before the driver loads, so its entry point and first Start calls read the scenario's
    // console variables.
    for (const VariableSpec& V : S_.Variables) F_.PutVariable(Wide(V.Name), V.Guid, V.Attributes, V.Data);

    // Register addresses here come from the scenario: never let one reach the tool's own memory.
    F_.SetUnmappedMmioOpenBus(true);
    // The services are built first because the chain watcher is constructed from them.
    Services_ = std::make_unique<PlatformServices>(F_, S_.Platform);
    Chain_ = std::make_unique<ChainWatcher>(F_, *Services_);
    // The scenario chooses whether the driver gets an unload handler, passed on as the firmware
    // boolean.
    Driver_ = host::LoadAndStartDriver(F_, Chain_->Observer(), S_.Platform.Services.UnloadHandler ? TRUE : FALSE);
    R.Driver = DriverSection(Driver_);
    R.Hii = HiiSection();
    // A non-empty finaliser list right after start-up means the chain already ran while the driver
    // was being published. An Unload action later replaces this note.
    if (!Chain_->Report().Finalisers.empty()) FinalisersRan_ = "at start-up: publishing the driver failed";
    // Baseline for the pool counts taken at the end, so leaks from the actions can be told apart
    // from start-up allocations.
    R.Pool.AfterStartup = F_.LiveAllocationCount();
    R.Platform = Services_->Describe();
    // Describe reads the platform before AfterStartup is told start-up is over.
    Services_->AfterStartup();

    // Only devices marked present are created now; the others appear through a Plug action.
    Platform_ = std::make_unique<sim::Platform>(F_);
    for (size_t I = 0; I < S_.Devices.size(); I++) {
      if (S_.Devices[I].Present) Create(I);
    }
    R.Handles = PlatformSection();
    // Kept so Identity can give each known handle its declared kind.
    Handles_ = R.Handles;

    // Actions are numbered from 1 in their reports.
    for (size_t I = 0; I < S_.Actions.size(); I++) R.Actions.push_back(Perform(S_.Actions[I], I + 1));
    R.Chain = Chain_->Report();
    // The run's own note on when the finalisers ran replaces the chain report's field.
    R.Chain.FinalisersRan = FinalisersRan_;
    R.PlatformEnd = Services_->State();

    // Every variable left at the end, with device-path text when the data parses and a flag saying
    // whether it did.
    for (const sim::Variable& V : F_.Variables()) {
      std::string Why;
      auto Text = DevicePathToText(V.Data, &Why);
      R.Variables.push_back({Narrow(V.Name), sim::GuidText(V.VendorGuid), V.Attributes,
                             Text ? *Text : HexText(V.Data), Text.has_value(), V.Data});
    }
    // Lists, in creation order, the created handles that still exist and carry at least one
    // console tag. Every handle in Order_ was put into Known_ by Register.
    for (EFI_HANDLE Handle : Order_) {
      if (!F_.IsHandle(Handle)) continue;
      TagState Tags{Known_[Handle].Device, Known_[Handle].Name, {}};
      for (const EFI_GUID& Guid : F_.Protocols(Handle)) {
        if (auto Tag = TagName(Guid)) Tags.Tags.push_back(*Tag);
      }
      if (!Tags.Tags.empty()) R.Tags.push_back(std::move(Tags));
    }
    R.Views = Views();
    R.Pool.AtEnd = F_.LiveAllocationCount();
    R.Pool.BytesAtEnd = F_.LiveAllocationBytes();
    R.Pool.BadFrees = F_.BadFreeCount();
    return R;
  }

 private:
  // Finds the driver's string package list; without one there is no HII section. Rows cover ids 1
  // up to the largest EndId minus one, one column per package. For example, packages with EndId 5
  // and 3 give rows 1 to 4, and the second package has no text for rows 3 and 4. A row is marked
  // rewritten when any successful string set hit that list and id.
  std::optional<HiiListReport> HiiSection() {
    const sim::HiiDatabase::Registered* List = HiiDatabase_.FindByGuid(StringPackageListGuid);
    if (List == nullptr) return std::nullopt;
    HiiListReport Hii;
    Hii.Guid = sim::GuidText(List->List.Guid);
    EFI_STRING_ID End = 1;
    for (const sim::StringPackage& Package : List->List.Strings) {
      Hii.Languages.push_back(Package.Language);
      End = std::max(End, Package.EndId);
    }
    for (EFI_STRING_ID Id = 1; Id < End; Id++) {
      HiiStringRow Row;
      Row.Id = Id;
      for (const sim::StringPackage& Package : List->List.Strings) {
        auto Text = Package.Texts.find(Id);
        Row.Texts.push_back(Text == Package.Texts.end() ? std::nullopt
                                                        : std::optional(ReadableHiiText(Text->second)));
      }
      for (const auto& Set : HiiString_.Sets()) {
        if (Set.Handle == List->Handle && Set.Id == Id && !EFI_ERROR(Set.Status)) Row.Rewritten = true;
      }
      Hii.Strings.push_back(std::move(Row));
    }
    return Hii;
  }

  // What Run knows of a handle it created.
  struct Live {
    std::string Device;  // scenario name
    std::string Name;    // handle name in the simulator
    // The handle of the device this one was created under, or null for a top-level device.
    // HandlesOf climbs these links.
    EFI_HANDLE Parent = nullptr;
    // The protocol on Parent that the graphics driver opened for this child, which Remove closes
    // again.
    EFI_GUID ParentBus{};
    // The name of the other driver holding the device's console protocols; empty when none.
    std::string HeldBy;
  };

  // What a handle is, for the views: a scenario device, one of this driver's bindings, or
  // another driver.
  std::pair<std::string, std::string> Identity(EFI_HANDLE H) {
    // A known handle takes its kind from the handle section by scenario name, or "device" before
    // that section exists.
    if (auto It = Known_.find(H); It != Known_.end()) {
      for (const HandleReport& Spec : Handles_) {
        if (Spec.Device == It->second.Device) return {Spec.Device, Spec.Kind};
      }
      return {It->second.Device, "device"};
    }
    // The text-input binding's handle is labelled as the driver image, the text-output one as a
    // plain driver.
    if (H == TextInBinding.DriverBindingHandle) return {"text-input binding", "driver image"};
    if (H == TextOutBinding.DriverBindingHandle) return {"text-output binding", "driver"};
    if (Platform_ && H == Platform_->GraphicsDriverHandle()) return {"graphics driver", "driver"};
    // The single foreign-driver handle is named after the devices' HeldBy names. Each one not yet
    // found in the text is appended, comma separated.
    if (Platform_ && H == Platform_->ForeignDriverHandle()) {
      std::string Names;
      for (const DeviceSpec& D : S_.Devices) {
        if (!D.HeldBy.empty() && Names.find(D.HeldBy) == std::string::npos) Names += (Names.empty() ? "" : ", ") + D.HeldBy;
      }
      return {Names.empty() ? "other driver" : Names, "driver"};
    }
    return {"", "handle"};
  }

  // A handle as the views name it: "h7 keyboard", "h2 text-output binding".
  std::string Labelled(EFI_HANDLE H) {
    std::string Name = Identity(H).first;
    return F_.HandleName(H) + (Name.empty() ? "" : " " + Name);
  }

  // Builds the firmware views: every handle with its path, protocols and openers, then the driver
  // bindings and what each manages, then the text screens.
  FirmwareViews Views() {
    FirmwareViews V;
    std::map<EFI_HANDLE, std::vector<EFI_HANDLE>> Managed;
    // Records each agent's controllers once, in the order first seen.
    auto Manage = [&](EFI_HANDLE Agent, EFI_HANDLE Controller) {
      auto& List = Managed[Agent];
      if (std::find(List.begin(), List.end(), Controller) == List.end()) List.push_back(Controller);
    };
    for (EFI_HANDLE H : F_.Handles()) {
      HandleView View;
      View.Handle = F_.HandleName(H);
      std::tie(View.Name, View.Kind) = Identity(H);
      // A path that will not convert to text is shown as hex.
      if (auto Path = PathOf(H)) View.Path = DevicePathToText(*Path).value_or(HexText(*Path));
      for (const EFI_GUID& Guid : F_.Protocols(H)) {
        ProtocolView P{ProtocolName(Guid), sim::GuidText(Guid), {}};
        for (const sim::OpenRecord& Open : F_.OpenRecords(H, Guid)) {
          P.Openers.push_back({Labelled(Open.Agent), Open.Controller ? Labelled(Open.Controller) : "", Open.Attributes, Open.OpenCount});
          // An open by child controller makes that child a child of this handle, listed once by
          // simulator name.
          if (Open.Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER && Open.Controller) {
            std::string Child = F_.HandleName(Open.Controller);
            if (std::find(View.Children.begin(), View.Children.end(), Child) == View.Children.end()) View.Children.push_back(Child);
          }
          // Opening by driver or by child controller both count as the agent managing this handle.
          if (Open.Attributes & (EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER)) Manage(Open.Agent, H);
        }
        View.Protocols.push_back(std::move(P));
      }
      V.Handles.push_back(std::move(View));
    }
    for (EFI_HANDLE H : F_.HandlesWith(EFI_DRIVER_BINDING_PROTOCOL::Guid)) {
      auto* Binding = static_cast<EFI_DRIVER_BINDING_PROTOCOL*>(F_.Interface(H, EFI_DRIVER_BINDING_PROTOCOL::Guid));
      // Managed is keyed by the opening agent, which is the binding's DriverBindingHandle and not
      // necessarily the handle the binding is installed on.
      BindingView B{F_.HandleName(H), Identity(H).first, true, Binding->Version, {}};
      if (B.Name.empty()) B.Name = "driver binding";
      for (EFI_HANDLE C : Managed[Binding->DriverBindingHandle]) B.Manages.push_back(F_.HandleName(C));
      // Erased so that only agents without a binding of their own remain for the loop below.
      Managed.erase(Binding->DriverBindingHandle);
      V.Bindings.push_back(std::move(B));
    }
    // Agents that hold controllers without a binding of their own (the simulator's device models).
    for (const auto& [Agent, Controllers] : Managed) {
      // Marked as having no binding, with version 0.
      BindingView B{F_.HandleName(Agent), Identity(Agent).first, false, 0, {}};
      for (EFI_HANDLE C : Controllers) B.Manages.push_back(F_.HandleName(C));
      V.Bindings.push_back(std::move(B));
    }
    // Copies the screen's size, cursor and attribute, and the text of each row.
    auto Screen = [](const std::string& Name, const std::string& Handle, const sim::TextConsole& M) {
      ScreenView S{Name, Handle, M.Columns(), M.Rows(), {}, M.Mode().CursorColumn, M.Mode().CursorRow, M.Mode().Attribute};
      for (int Row = 0; Row < M.Rows(); Row++) S.Lines.push_back(M.Line(Row));
      return S;
    };
    V.Screens.push_back(Screen("system console", "", F_.Console()));
    // The flash services may have no console of their own; then only the system console and device
    // screens are shown.
    if (const sim::TextConsole* T = Services_->Flash().Console()) {
      V.Screens.push_back(Screen("text console (ConOut)", F_.HandleName(F_.SystemTable()->ConsoleOutHandle), *T));
    }
    for (const auto& [Name, Model] : Screens_) {
      // Screens whose handle has since been removed are left out.
      if (F_.IsHandle(Model.first)) V.Screens.push_back(Screen(Name, F_.HandleName(Model.first), *Model.second));
    }
    return V;
  }

  // Describes each handle carrying a driver binding. Its kind comes from comparing the interface
  // with the text-input binding; any other binding is reported as text-output. It also lists the
  // handle's protocols and the driver name in every language each component-name record offers.
  DriverReport DriverSection(const host::LoadedDriver& Driver) {
    DriverReport Out;
    Out.EntryStatus = StatusName(Driver.EntryStatus);
    for (EFI_HANDLE Handle : F_.HandlesWith(EFI_DRIVER_BINDING_PROTOCOL::Guid)) {
      auto* Binding = static_cast<EFI_DRIVER_BINDING_PROTOCOL*>(F_.Interface(Handle, EFI_DRIVER_BINDING_PROTOCOL::Guid));
      BindingReport B;
      B.Handle = F_.HandleName(Handle);
      B.Binding = Binding == &TextInBinding ? "text-input" : "text-output";
      B.Version = Binding->Version;
      B.ImageHandle = Handle == Driver.ImageHandle;
      for (const EFI_GUID& Guid : F_.Protocols(Handle)) B.Protocols.push_back(ProtocolName(Guid));
      // The first record uses three-letter ISO 639 codes, the second ';'-separated RFC 4646 codes.
      for (const auto& [Guid, Iso639] : {std::pair{EFI_COMPONENT_NAME_PROTOCOL::Guid, true},
                                         std::pair{EFI_COMPONENT_NAME2_PROTOCOL::Guid, false}}) {
        // Both component-name protocols share one layout in UEFI, so one type serves for both. A
        // handle without the record is skipped.
        auto* Record = static_cast<EFI_COMPONENT_NAME_PROTOCOL*>(F_.Interface(Handle, Guid));
        if (Record == nullptr) continue;
        for (const std::string& Code : Languages(Record, Iso639)) {
          const CHAR16* Name = nullptr;
          // A failing GetDriverName leaves no name for that language but still adds the row.
          EFI_STATUS Status = Record->GetDriverName(Record, Code.c_str(), &Name);
          B.Names.push_back({ProtocolName(Guid), Code,
                             EFI_ERROR(Status) ? std::nullopt : std::optional<std::string>(Narrow(Name))});
        }
      }
      Out.Bindings.push_back(std::move(B));
    }
    return Out;
  }

  // One row per declared device, output and controller in scenario order. The declared protocols
  // are listed, and once a name has been created they are replaced by the live handle's protocols
  // without the device path.
  std::vector<HandleReport> PlatformSection() {
    std::vector<HandleReport> Out;
    auto Entry = [&](const std::string& Name, std::string Kind, std::string Parent,
                     const std::optional<DevicePathSpec>& Path, std::vector<std::string> Protocols,
                     std::string HeldBy) {
      HandleReport H{Name, std::move(Kind), std::move(Parent), "", std::nullopt, std::move(Protocols), std::move(HeldBy)};
      // Falls back to the scenario's own path text when the bytes do not convert.
      if (Path) H.Path = DevicePathToText(Path->Bytes).value_or(Path->Text);
      if (auto It = ByName_.find(Name); It != ByName_.end()) {
        H.Handle = Known_[It->second].Name;
        H.Protocols.clear();
        for (const EFI_GUID& Guid : F_.Protocols(It->second)) {
          if (Guid != EFI_DEVICE_PATH_PROTOCOL::Guid) H.Protocols.push_back(ProtocolName(Guid));
        }
      }
      Out.push_back(std::move(H));
    };
    for (const DeviceSpec& D : S_.Devices) {
      std::vector<std::string> Protocols;
      // An adapter is shown with PCI I/O because the platform creates it as a PCI device.
      if (D.Kind == DeviceKind::GraphicsAdapter) Protocols.push_back("pci-io");
      if (D.TextIn) Protocols.push_back("text-input");
      if (D.TextOut) Protocols.push_back("text-output");
      Entry(D.Name, DeviceKindName(D.Kind), "", D.Path, Protocols, D.HeldBy);
      auto Outputs = [&](const std::vector<OutputSpec>& List, const std::string& Parent) {
        for (const OutputSpec& O : List) {
          std::vector<std::string> P;
          if (O.GraphicsOutput) P.push_back("graphics-output");
          if (O.TextDisplay) P.push_back("text-output");
          Entry(O.Name, "output", Parent, O.Path, P, "");
        }
      };
      Outputs(D.Outputs, D.Name);
      for (const ControllerSpec& C : D.Controllers) {
        // Controllers carry the display bus their outputs are opened through.
        Entry(C.Name, "controller", D.Name, C.Path, {"display-bus"}, "");
        Outputs(C.Outputs, C.Name);
      }
    }
    return Out;
  }

  // Records a created model under its scenario name. Known_ is keyed by handle and ByName_ by
  // name, so plugging a name again points the name at the new handle.
  void Register(sim::Device& Model, const std::string& Name, sim::Device* Parent,
                const std::string& HeldBy) {
    EFI_HANDLE Handle = Model.Handle();
    Live L{Name, F_.HandleName(Handle), nullptr, {}, HeldBy};
    if (Parent != nullptr) {
      L.Parent = Parent->Handle();
      // Outputs directly on an adapter were opened through PCI I/O; outputs of a controller were
      // opened through the display bus.
      L.ParentBus = Parent->Kind() == sim::DeviceKind::GraphicsAdapter ? EFI_PCI_IO_PROTOCOL::Guid
                                                                        : sim::DisplayBusProtocolGuid;
    }
    Known_[Handle] = L;
    ByName_[Name] = Handle;
    if (Model.Screen() != nullptr) {
      // Keeps one screen per name, the latest, so a replugged device does not leave its old screen
      // behind.
      std::erase_if(Screens_, [&](const auto& Entry) { return Entry.first == Name; });
      Screens_.push_back({Name, {Handle, Model.Screen()}});
    }
    // The simulator may hand out the address of a removed handle again.
    std::erase(Order_, Handle);
    // Removing first keeps Order_ free of duplicates and in creation order.
    Order_.push_back(Handle);
  }

  // Creates one scenario device on the platform with its outputs and controllers and registers
  // each handle.
  void Create(size_t Index) {
    const DeviceSpec& D = S_.Devices[Index];
    static const std::map<DeviceKind, sim::DeviceKind> Kinds = {
        {DeviceKind::Keyboard, sim::DeviceKind::Keyboard},
        {DeviceKind::SerialTerminal, sim::DeviceKind::SerialTerminal},
        {DeviceKind::TextDisplay, sim::DeviceKind::TextDisplay},
        {DeviceKind::GraphicsAdapter, sim::DeviceKind::GraphicsAdapter}};
    // Starts from the platform's defaults for the kind, with the declared path or an empty one.
    sim::DeviceSpec Spec = sim::Platform::DefaultSpec(Kinds.at(D.Kind), D.Path ? ToSim(D.Path->Bytes) : sim::DevicePath());
    // Only devices that declare a path get a device path protocol.
    Spec.WithDevicePath = D.Path.has_value();
    // An adapter keeps its default text flags; only other kinds take the scenario's.
    if (D.Kind != DeviceKind::GraphicsAdapter) {
      Spec.TextIn = D.TextIn;
      Spec.TextOut = D.TextOut;
    }
    sim::Device& Model = Platform_->Add(Spec);
    Register(Model, D.Name, nullptr, D.HeldBy);
    // A held device has each console protocol it offers opened by the foreign driver, so the
    // driver under test is refused with access denied.
    if (!D.HeldBy.empty()) {
      if (D.TextIn) Platform_->HoldByForeignDriver(Model, EFI_SIMPLE_TEXT_INPUT_PROTOCOL::Guid);
      if (D.TextOut) Platform_->HoldByForeignDriver(Model, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::Guid);
    }
    auto AddOutputs = [&](sim::Device& Parent, const DevicePathSpec& ParentPath, const std::vector<OutputSpec>& List) {
      for (const OutputSpec& O : List) {
        // Each output's path is the part of its declared path below its parent.
        sim::Device& Output = Parent.AddOutput(Below(ParentPath, O.Path), O.GraphicsOutput);
        if (O.TextDisplay) Output.AttachTextDisplay();
        Register(Output, O.Name, &Parent, "");
      }
    };
    // Only graphics adapters have outputs and display controllers.
    if (D.Kind == DeviceKind::GraphicsAdapter) {
      AddOutputs(Model, *D.Path, D.Outputs);
      for (const ControllerSpec& C : D.Controllers) {
        // The controller number is taken from the last node of the controller's declared path.
        sim::Device& Ctrl = Model.AddController(ControllerNumber(C.Path));
        Register(Ctrl, C.Name, &Model, "");
        AddOutputs(Ctrl, C.Path, C.Outputs);
      }
    }
  }

  // A device's handles in creation order: the device, then what belongs to it.
  std::vector<EFI_HANDLE> HandlesOf(const std::string& Name) {
    // An unknown name gives no handles.
    std::vector<EFI_HANDLE> Out;
    auto It = ByName_.find(Name);
    if (It == ByName_.end()) return Out;
    EFI_HANDLE Root = It->second;
    for (EFI_HANDLE H : Order_) {
      // Removed handles and handles Run did not create are skipped.
      if (!F_.IsHandle(H) || !Known_.count(H)) continue;
      // Climbs the parent links until the root or a top-level handle. Order_ is walked in creation
      // order, so the device itself comes before its outputs.
      for (EFI_HANDLE Up = H; Up != nullptr; Up = Known_[Up].Parent) {
        if (Up == Root) {
          Out.push_back(H);
          break;
        }
      }
    }
    return Out;
  }

  // Every created handle that still exists, in creation order.
  std::vector<EFI_HANDLE> LiveHandles() {
    std::vector<EFI_HANDLE> Out;
    for (EFI_HANDLE H : Order_) {
      if (F_.IsHandle(H)) Out.push_back(H);
    }
    return Out;
  }

  // Takes a device off the platform the way its bus driver would: its children first, each
  // releasing its parent, then each protocol, the console protocols before the device path so
  // that the drivers' Stop still finds the path.
  EFI_STATUS Remove(const std::string& Name) {
    EFI_STATUS Result = EFI_SUCCESS;
    // Keeps the first error; later failures do not replace it and the removal goes on.
    auto Note = [&](EFI_STATUS Status) {
      if (EFI_ERROR(Status) && !EFI_ERROR(Result)) Result = Status;
    };
    std::vector<EFI_HANDLE> Handles = HandlesOf(Name);
    // Walks newest first, so outputs go before their controller and controllers before the
    // adapter.
    for (auto It = Handles.rbegin(); It != Handles.rend(); ++It) {
      EFI_HANDLE H = *It;
      const Live& L = Known_[H];
      for (const EFI_GUID& Guid : F_.Protocols(H)) {
        for (const sim::OpenRecord& Open : F_.OpenRecords(H, Guid)) {
          // The foreign driver's opens are closed first, since it would otherwise keep the
          // protocols in use.
          if (Open.Agent == Platform_->ForeignDriverHandle()) Note(F_.CloseProtocol(H, Guid, Open.Agent, Open.Controller));
        }
      }
      // Closes the open the graphics driver made on the parent's bus protocol for this child.
      if (L.Parent != nullptr) Note(F_.CloseProtocol(L.Parent, L.ParentBus, Platform_->GraphicsDriverHandle(), H));
      std::vector<EFI_GUID> Protocols = F_.Protocols(H);
      // Moves the device path to the end and keeps the other protocols in their order.
      std::stable_partition(Protocols.begin(), Protocols.end(),
                            [](const EFI_GUID& G) { return G != EFI_DEVICE_PATH_PROTOCOL::Guid; });
      // A driver's Stop may take its own tags off the handle on the way.
      for (const EFI_GUID& Guid : Protocols) {
        // Both are checked again each time, because a Stop or the last uninstall may already have
        // removed the protocol or the handle.
        if (F_.IsHandle(H) && F_.HasProtocol(H, Guid)) Note(F_.UninstallProtocol(H, Guid, F_.Interface(H, Guid)));
      }
    }
    return Result;
  }

  // Every variable's data keyed by name and vendor GUID text, so actions can compare before and
  // after.
  std::map<std::pair<std::u16string, std::string>, std::vector<uint8_t>> Snapshot() {
    std::map<std::pair<std::u16string, std::string>, std::vector<uint8_t>> Out;
    for (const sim::Variable& V : F_.Variables()) Out[{V.Name, sim::GuidText(V.VendorGuid)}] = V.Data;
    return Out;
  }

  // Scenario name of a created handle, or "?" for any other.
  std::string DeviceOf(EFI_HANDLE H) {
    auto It = Known_.find(H);
    return It == Known_.end() ? "?" : It->second.Device;
  }
  // Falls back to the simulator's own handle name for handles Run did not create.
  std::string NameOf(EFI_HANDLE H) {
    auto It = Known_.find(H);
    return It == Known_.end() ? F_.HandleName(H) : It->second.Name;
  }
  // Another agent by what it is: the platform's graphics driver, or a driver a device names.
  std::string AgentName(EFI_HANDLE Agent) {
    if (Platform_ && Agent == Platform_->GraphicsDriverHandle()) return "graphics driver " + F_.HandleName(Agent);
    if (Platform_ && Agent == Platform_->ForeignDriverHandle()) return "other driver " + F_.HandleName(Agent);
    return "driver " + F_.HandleName(Agent);
  }
  // Gives the label dispatch rows use; Perform compares rows by this text.
  std::string BindingOf(EFI_HANDLE Agent) {
    if (Agent == TextInBinding.DriverBindingHandle) return "text-input";
    if (Agent == TextOutBinding.DriverBindingHandle) return "text-output";
    return AgentName(Agent);
  }
  std::string HolderOf(EFI_HANDLE Controller, EFI_HANDLE Agent) {
    if (Agent == TextInBinding.DriverBindingHandle) return "text-input binding";
    if (Agent == TextOutBinding.DriverBindingHandle) return "text-output binding";
    // For a created device, the foreign driver is named by what the scenario calls the holder.
    if (Agent == Platform_->ForeignDriverHandle() && Known_.count(Controller)) return Known_[Controller].HeldBy;
    return AgentName(Agent);
  }

  // Copies the handle's device path bytes node by node, using each node's little-endian length
  // from bytes 2 and 3. The copy ends after the end-of-entire-path node (type 0x7F, subtype 0xFF)
  // and includes it. For example, a 12-byte node then the end node gives 16 bytes.
  std::optional<std::vector<uint8_t>> PathOf(EFI_HANDLE H) {
    if (F_.IsHandle(H)) {
      if (auto* Path = static_cast<const uint8_t*>(F_.Interface(H, EFI_DEVICE_PATH_PROTOCOL::Guid))) {
        std::vector<uint8_t> Bytes;
        // Firmware-held paths are well formed: walk to the end-of-path node.
        for (size_t At = 0;;) {
          size_t Length = static_cast<size_t>(Path[At + 2] | Path[At + 3] << 8);
          Bytes.insert(Bytes.end(), Path + At, Path + At + Length);
          if (Path[At] == 0x7F && Path[At + 1] == 0xFF) break;
          At += Length;
        }
        return Bytes;
      }
    }
    return std::nullopt;
  }

  // The refusal of Supported, from its status and the handle as it is.
  std::string Refusal(EFI_HANDLE H, const std::string& Binding, const std::string& Status) {
    const EFI_GUID& Protocol = Binding == "text-input" ? EFI_SIMPLE_TEXT_INPUT_PROTOCOL::Guid : EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::Guid;
    std::string Name = Binding == "text-input" ? "simple text input" : "simple text output";
    if (Status == "EFI_UNSUPPORTED") {
      // The device path is checked first, so a device missing both the path and the console
      // protocol is reported as having no path.
      if (F_.IsHandle(H) && !F_.HasProtocol(H, EFI_DEVICE_PATH_PROTOCOL::Guid)) {
        return "no device path: the driver lists consoles by device path, so it takes none without one";
      }
      if (F_.IsHandle(H) && !F_.HasProtocol(H, Protocol)) return "not a console for this binding: no " + Name + " protocol";
      return "unsupported";
    }
    if (Status == "EFI_ACCESS_DENIED") {
      std::string Holders;
      // Lists every agent that holds the console protocol by driver, named as HolderOf names them.
      if (F_.IsHandle(H) && F_.HasProtocol(H, Protocol)) {
        for (const sim::OpenRecord& Open : F_.OpenRecords(H, Protocol)) {
          if (Open.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) Holders += (Holders.empty() ? "" : ", ") + HolderOf(H, Open.Agent);
        }
      }
      return "the " + Name + " protocol is held by " + (Holders.empty() ? "another driver" : Holders) +
             " (opened BY_DRIVER), which this driver does not take over";
    }
    if (Status == "EFI_ALREADY_STARTED") return "this binding already manages the device";
    return "Supported returned " + Status;
  }

  // Why a successful Start decided what it did: the driver's two questions, answered with its
  // own predicates on the path and on the console variables as they were when the action began.
  ReasonReport StartReason(EFI_HANDLE H, const std::string& Binding,
                           const std::map<std::pair<std::u16string, std::string>, std::vector<uint8_t>>& Before) {
    ReasonReport Why;
    auto Path = PathOf(H);
    // When the handle has lost its path, the path declared under its device name is used. Handles
    // Run did not create have no name and get none.
    if (!Path) Path = PathByName_.count(NameOfDevice(H)) ? std::optional(PathByName_[NameOfDevice(H)]) : std::nullopt;
    if (!Path) {
      Why.Summary = "the device path is gone; nothing to explain";
      return Why;
    }
    auto Variable = [&](const char* Name) -> std::optional<std::vector<uint8_t>> {
      // The console variables are looked up under the UEFI global variable GUID.
      auto It = Before.find({Wide(Name), "8BE4DF61-93CA-11D2-AA0D-00E098032B8C"});
      if (It == Before.end()) return std::nullopt;
      return It->second;
    };
    auto Removable = RemovableNode(*Path);
    Why.Removable = Removable.has_value();
    Why.RemovableNode = Removable.value_or("");
    std::string Kind = Removable ? "removable (" + *Removable + ")" : "fixed (no USB, USB class, USB WWID or PC Card node)";
    auto Add = [&](const Listing& L) {
      // The match type is empty when the variable does not list the device, since instance 0 means
      // no match.
      Why.Listings.push_back({L.Variable, L.Present, L.Instances, L.Instance, L.InstancePath,
                              L.Instance == 0 ? "" : L.Exact ? "exact" : "graphics sibling"});
    };
    // Input is decided by ConIn alone; output by both ConOut and ErrOut.
    if (Binding == "text-input") {
      Listing In = FindListing("ConIn", Variable("ConIn"), *Path);
      Add(In);
      bool Listed = In.Instance != 0;
      std::string Outcome;
      if (Removable) {
        Outcome = Listed ? "a console at once (ConsoleIn), and recorded in ConInDev because ConIn lists it"
                         : "a console at once (ConsoleIn), as every hot-plugged input is; not recorded in ConInDev";
      } else {
        Outcome = Listed ? "recorded in ConInDev and made a console (ConsoleIn)"
                         : "recorded in ConInDev as a candidate only and released: not a console";
      }
      Why.Summary = Kind + "; " + DescribeListing(In) + ": " + Outcome;
      return Why;
    }
    Listing Out = FindListing("ConOut", Variable("ConOut"), *Path);
    Listing Err = FindListing("ErrOut", Variable("ErrOut"), *Path);
    Add(Out);
    Add(Err);
    std::string Outcome;
    if (Removable) {
      std::vector<std::string> Recorded;
      if (Out.Instance) Recorded.push_back("ConOutDev");
      if (Err.Instance) Recorded.push_back("ErrOutDev");
      // Names whichever of the two device variables list the output: none, one, or "ConOutDev and
      // ErrOutDev".
      Outcome = "a console output at once (ConsoleOut), never standard error; " +
                (Recorded.empty() ? std::string("recorded in neither ConOutDev nor ErrOutDev")
                                  : "recorded in " + (Recorded.size() == 2 ? Recorded[0] + " and " + Recorded[1] : Recorded[0]));
    } else {
      // A fixed output may be recorded as every graphics output of its adapter; an empty name
      // means it is recorded by its own path.
      Why.ExpandedTo = ExpansionAdapter(*Path);
      Outcome = Why.ExpandedTo.empty() ? "recorded in ConOutDev and ErrOutDev"
                                       : "recorded in ConOutDev and ErrOutDev as every graphics output of " + Why.ExpandedTo;
      if (Out.Instance && Err.Instance) Outcome += ", and made a console output (ConsoleOut) and standard error (StandardError)";
      else if (Out.Instance) Outcome += ", and made a console output (ConsoleOut)";
      else if (Err.Instance) Outcome += ", and made standard error (StandardError)";
      else Outcome += " as a candidate only, and released: not a console";
    }
    Why.Summary = Kind + "; " + DescribeListing(Out) + "; " + DescribeListing(Err) + ": " + Outcome;
    return Why;
  }

  // The adapter whose graphics outputs the driver records in place of a text display's own path:
  // the path leads to a graphics output and to PCI I/O, as the driver's LocateDevicePath finds.
  std::string ExpansionAdapter(const std::vector<uint8_t>& Path) {
    // LocateDevicePath advances the remaining pointer, so it works on a private copy.
    std::vector<uint8_t> Copy = Path;
    auto* Remaining = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(Copy.data());
    EFI_HANDLE Gop = nullptr, Pci = nullptr;
    EFI_GUID GopGuid = EFI_GRAPHICS_OUTPUT_PROTOCOL::Guid, PciGuid = EFI_PCI_IO_PROTOCOL::Guid;
    if (EFI_ERROR(F_.BootServices()->LocateDevicePath(&GopGuid, &Remaining, &Gop))) return "";
    // Rewound so the PCI I/O search starts from the whole path again, not from where the graphics
    // output search stopped.
    Remaining = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(Copy.data());
    if (EFI_ERROR(F_.BootServices()->LocateDevicePath(&PciGuid, &Remaining, &Pci))) return "";
    // Empty when either protocol is not found on the way down the path.
    return DeviceOf(Pci) + " (" + NameOf(Pci) + ")";
  }

  std::string NameOfDevice(EFI_HANDLE H) {
    auto It = Known_.find(H);
    // Unlike DeviceOf, an unknown handle gives an empty name, which matches no declared path.
    return It == Known_.end() ? "" : It->second.Device;
  }

  DispatchReport Row(const sim::CallRecord& Call) {
    DispatchReport D;
    D.Device = DeviceOf(Call.Handle);
    D.Handle = NameOf(Call.Handle);
    D.Binding = BindingOf(Call.Agent);
    return D;
  }

  // Performs one action and reports it. Everything the firmware logs from Mark onward belongs to
  // this action. The variable snapshot, platform state and lock box count taken here are compared
  // with their values at the end.
  ActionReport Perform(const ActionSpec& A, size_t Index) {
    ActionReport R;
    R.Index = Index;
    R.Action = ActionKindName(A.Kind);
    R.Target = A.Kind == ActionKind::SetVariable ? A.Variable.Name
               : A.Kind == ActionKind::Install   ? PlatformProtocolName(A.Protocol)
                                                 : A.Device;
    auto Before = Snapshot();
    size_t Mark = F_.Calls().size();
    const PlatformState PlatformBefore = Services_->State();
    const size_t LockBoxMark = Services_->LockBoxRequestCount();

    // One firmware call on one handle gives the action its status; several leave it to the rows.
    auto Connect = [&](const std::vector<EFI_HANDLE>& Handles) {
      for (EFI_HANDLE H : Handles) {
        EFI_STATUS Status = F_.ConnectController(H, false);
        // The status is reported only when a single handle was connected.
        if (Handles.size() == 1) R.Status = StatusName(Status);
      }
    };
    try {
      switch (A.Kind) {
        case ActionKind::Connect:
          // No device named means every live created handle.
          Connect(A.Device.empty() ? LiveHandles() : HandlesOf(A.Device));
          break;
        case ActionKind::Disconnect: {
          std::vector<EFI_HANDLE> Handles = A.Device.empty() ? LiveHandles() : HandlesOf(A.Device);
          // Disconnected newest first, so children go before their parents.
          for (auto It = Handles.rbegin(); It != Handles.rend(); ++It) {
            EFI_STATUS Status = F_.DisconnectController(*It);
            if (Handles.size() == 1) R.Status = StatusName(Status);
          }
          break;
        }
        case ActionKind::Plug:
          for (size_t I = 0; I < S_.Devices.size(); I++) {
            // Every device declared with this name is created; its handles are then connected.
            if (S_.Devices[I].Name == A.Device) Create(I);
          }
          Connect(HandlesOf(A.Device));
          break;
        case ActionKind::Unplug:
          R.Status = StatusName(Remove(A.Device));
          break;
        case ActionKind::SetVariable: {
          std::u16string Name = Wide(A.Variable.Name);
          const VariableSpec& V = A.Variable;
          // A delete passes zero attributes, size and data, which is how SetVariable removes a
          // variable in UEFI.
          EFI_STATUS Status = F_.RuntimeServices()->SetVariable(
              Name.c_str(), const_cast<EFI_GUID*>(&V.Guid), V.Delete ? 0 : V.Attributes,
              V.Delete ? 0 : V.Data.size(), V.Delete ? nullptr : const_cast<uint8_t*>(V.Data.data()));
          R.Status = StatusName(Status);
          break;
        }
        case ActionKind::Install:
          // The status is left empty when Install reports none.
          if (auto Status = Services_->Install(A.Protocol)) R.Status = StatusName(*Status);
          break;
        case ActionKind::ExitBootServices:
          F_.ExitBootServices();
          break;
        case ActionKind::Unload: {
          // The finaliser count before unloading shows whether this unload ran the chain.
          const size_t Ran = Chain_->Report().Finalisers.size();
          R.Status = StatusName(Unload());
          if (Chain_->Report().Finalisers.size() > Ran) {
            FinalisersRan_ = "at action " + std::to_string(Index) + " (unload)";
            R.Platform.push_back("the finaliser chain ran (" + std::to_string(Chain_->Report().Finalisers.size() - Ran) +
                                 " steps, in the start-up chain section)");
          }
          break;
        }
      }
    } catch (const std::exception& Problem) {
      // A thrown failure becomes the status text, and the rest of the report is still built from
      // what was logged.
      R.Status = std::string("failed: ") + Problem.what();
    }

    // Written keeps names in order of first write; Writes counts writes per name across vendor
    // GUIDs.
    std::vector<std::u16string> Written;
    std::map<std::u16string, size_t> Writes;
    const auto& Calls = F_.Calls();
    // The firmware logs a binding call when it returns, so what a Start or Stop did lies between
    // the previous dispatch record and its own.
    size_t WindowStart = Mark;
    // Collects what happened in the window before a Start or Stop record: tags installed and
    // removed, and the names of variables written, once each. For a successful Start, KeepsOpen is
    // true unless the same binding closed a console protocol on the same handle in that window.
    auto Effects = [&](DispatchReport& D, size_t End, const sim::CallRecord& Call) {
      bool Closed = false;
      for (size_t J = WindowStart; J < End; J++) {
        const sim::CallRecord& E = Calls[J];
        auto Tag = TagName(E.Guid);
        if (E.Kind == sim::CallKind::InstallProtocol && Tag) D.TagsInstalled.push_back(*Tag);
        if (E.Kind == sim::CallKind::UninstallProtocol && Tag) D.TagsRemoved.push_back(*Tag);
        if (E.Kind == sim::CallKind::SetVariable) {
          std::string Name = Narrow(E.Name);
          if (std::find(D.VariablesWritten.begin(), D.VariablesWritten.end(), Name) == D.VariablesWritten.end())
            D.VariablesWritten.push_back(Name);
        }
        if (E.Kind == sim::CallKind::CloseProtocol && E.Agent == Call.Agent && E.Handle == Call.Handle &&
            (E.Guid == EFI_SIMPLE_TEXT_INPUT_PROTOCOL::Guid || E.Guid == EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::Guid))
          Closed = true;
      }
      if (Call.Kind == sim::CallKind::Start && !EFI_ERROR(Call.Status)) D.KeepsOpen = !Closed;
    };
    std::vector<EFI_HANDLE> RowHandles;  // the controller of each dispatch row
    for (size_t I = Mark; I < Calls.size(); I++) {
      const sim::CallRecord& C = Calls[I];
      if (C.Kind == sim::CallKind::Supported || C.Kind == sim::CallKind::Start || C.Kind == sim::CallKind::Stop) {
        RowHandles.resize(R.Dispatch.size(), nullptr);
      }
      switch (C.Kind) {
        case sim::CallKind::Supported:
          RowHandles.push_back(C.Handle);
          R.Dispatch.push_back(Row(C));
          R.Dispatch.back().Supported = StatusName(C.Status);
          // A Supported record ends a window, so a following Start's effects start after it.
          WindowStart = I + 1;
          break;
        case sim::CallKind::Start: {
          DispatchReport* Entry = nullptr;
          // A Start attaches to the newest row with the same handle and binding that has a
          // Supported result and no Start or Stop yet. For example, after Supported for text-input
          // then for text-output on h7, a text-output Start on h7 fills the second row. Without
          // such a row it gets a row of its own.
          for (auto It = R.Dispatch.rbegin(); It != R.Dispatch.rend() && Entry == nullptr; ++It) {
            if (It->Handle == NameOf(C.Handle) && It->Binding == BindingOf(C.Agent) && It->Supported && !It->Start && !It->Stop)
              Entry = &*It;
          }
          if (Entry == nullptr) {
            RowHandles.push_back(C.Handle);
            R.Dispatch.push_back(Row(C));
            Entry = &R.Dispatch.back();
          }
          Entry->Start = StatusName(C.Status);
          Effects(*Entry, I, C);
          WindowStart = I + 1;
          break;
        }
        case sim::CallKind::Stop:
          RowHandles.push_back(C.Handle);
          R.Dispatch.push_back(Row(C));
          R.Dispatch.back().Stop = StatusName(C.Status);
          Effects(R.Dispatch.back(), I, C);
          WindowStart = I + 1;
          break;
        case sim::CallKind::InstallProtocol:
        case sim::CallKind::UninstallProtocol:
          // Every tag change in the action is listed, whether or not it falls inside a dispatch
          // window.
          if (auto Tag = TagName(C.Guid)) {
            R.Tags.push_back({DeviceOf(C.Handle), NameOf(C.Handle), *Tag, C.Kind == sim::CallKind::InstallProtocol});
          }
          break;
        case sim::CallKind::SetVariable:
          // Counts every write of the name; the first one also fixes its place in Written.
          if (Writes[C.Name]++ == 0) Written.push_back(C.Name);
          break;
        default:
          break;
      }
    }

    // Pads RowHandles again so every row has an entry before rows are explained.
    RowHandles.resize(R.Dispatch.size(), nullptr);
    for (size_t I = 0; I < R.Dispatch.size(); I++) {
      DispatchReport& D = R.Dispatch[I];
      // Only this driver's two bindings are explained. Stop rows and rows without a Supported or
      // Start result get no reason.
      if (D.Binding != "text-input" && D.Binding != "text-output") continue;
      if (D.Supported && *D.Supported != "EFI_SUCCESS") {
        ReasonReport Why;
        Why.Refusal = Refusal(RowHandles[I], D.Binding, *D.Supported);
        Why.Summary = "refused: " + Why.Refusal;
        D.Why = std::move(Why);
      } else if (D.Start && *D.Start == "EFI_SUCCESS") {
        D.Why = StartReason(RowHandles[I], D.Binding, Before);
      } else if (D.Start) {
        ReasonReport Why;
        Why.Summary = "Start failed with " + *D.Start + ": the device is left as it was";
        D.Why = std::move(Why);
      }
    }

    // Console protocols of the controllers the firmware dispatched, as they are left.
    std::vector<EFI_HANDLE> Dispatched;
    // Every handle the firmware dispatched during the action, once each, in the order first
    // dispatched.
    for (size_t I = Mark; I < Calls.size(); I++) {
      const sim::CallRecord& C = Calls[I];
      bool Dispatch = C.Kind == sim::CallKind::Supported || C.Kind == sim::CallKind::Start || C.Kind == sim::CallKind::Stop;
      if (Dispatch && std::find(Dispatched.begin(), Dispatched.end(), C.Handle) == Dispatched.end()) Dispatched.push_back(C.Handle);
    }
    for (EFI_HANDLE H : Dispatched) {
      // Handles removed during the action are skipped.
      if (!F_.IsHandle(H)) continue;
      for (const EFI_GUID& Guid : {EFI_SIMPLE_TEXT_INPUT_PROTOCOL::Guid, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::Guid}) {
        if (!F_.HasProtocol(H, Guid)) continue;
        std::string Holder;
        for (const sim::OpenRecord& Open : F_.OpenRecords(H, Guid)) {
          if (Open.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) Holder += (Holder.empty() ? "" : ", ") + HolderOf(H, Open.Agent);
        }
        // "Released" only where this driver had the protocol open and closed it.
        bool Released = false;
        // Only searched when no one holds the protocol: a successful close by either of this
        // driver's bindings during the action marks it released.
        for (size_t I = Mark; Holder.empty() && I < Calls.size(); I++) {
          const sim::CallRecord& C = Calls[I];
          if (C.Kind == sim::CallKind::CloseProtocol && C.Handle == H && C.Guid == Guid && EFI_ERROR(C.Status) == false &&
              (C.Agent == TextInBinding.DriverBindingHandle || C.Agent == TextOutBinding.DriverBindingHandle))
            Released = true;
        }
        R.Holders.push_back({DeviceOf(H), NameOf(H), ProtocolName(Guid), Holder, Released});
      }
    }

    // Compared with the snapshot taken before the action to find changed variables.
    auto After = Snapshot();
    auto Value = [](const auto& Map, const std::pair<std::u16string, std::string>& Key) -> std::optional<std::string> {
      auto It = Map.find(Key);
      if (It == Map.end()) return std::nullopt;
      return VariableText(It->second);
    };
    // Keys from both snapshots, so variables created and deleted are both found.
    std::set<std::pair<std::u16string, std::string>> Keys;
    for (const auto& [Key, Data] : Before) Keys.insert(Key);
    for (const auto& [Key, Data] : After) Keys.insert(Key);
    // Written variables in the order of their first write, then any other change.
    std::vector<std::pair<std::u16string, std::string>> Listed;
    std::vector<std::u16string> WrittenAbsent;  // deleted while absent: written, never present
    // A written name lists every key with that name under any vendor GUID, changed or not. A name
    // in neither snapshot is kept apart, for example a delete of a variable that never existed.
    for (const std::u16string& Name : Written) {
      bool Present = false;
      for (const auto& Key : Keys) {
        if (Key.first == Name) {
          Listed.push_back(Key);
          Present = true;
        }
      }
      if (!Present) WrittenAbsent.push_back(Name);
    }
    for (const auto& Key : Keys) {
      // Changed when the variable appeared, disappeared, or its data differs.
      bool Changed = Before.count(Key) != After.count(Key) || (Before.count(Key) && Before.at(Key) != After.at(Key));
      if (Changed && std::find(Listed.begin(), Listed.end(), Key) == Listed.end()) Listed.push_back(Key);
    }
    for (const auto& Key : Listed) {
      // The write count is by name, so writes under another vendor GUID with the same name are
      // counted too.
      R.Variables.push_back({Narrow(Key.first), Value(Before, Key), Value(After, Key), Writes[Key.first]});
    }
    for (const std::u16string& Name : WrittenAbsent) R.Variables.push_back({Narrow(Name), std::nullopt, std::nullopt, Writes[Name]});
    // Appends a line for each platform state difference caused by the action.
    for (std::string& Line : PlatformStateChanges(PlatformBefore, Services_->State())) R.Platform.push_back(std::move(Line));
    // Only the lock box requests made since this action began.
    R.LockBoxRequests = Services_->LockBoxRequests(LockBoxMark);
    return R;
  }

  // UnloadImage as the firmware performs it: the image's unload function, when it has one. The
  // driver's is ImageUnload, which runs the finaliser chain; it is run here with the watcher
  // attached, as ImageUnload would run it.
  EFI_STATUS Unload() {
    auto* Loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(F_.Interface(Driver_.ImageHandle, EFI_LOADED_IMAGE_PROTOCOL::Guid));
    // An image with no loaded-image record or no unload function cannot be unloaded.
    if (Loaded == nullptr || Loaded->Unload == nullptr) return EFI_UNSUPPORTED;
    // Any other unload function is called as the firmware would call it.
    if (Loaded->Unload != ImageUnload) return Loaded->Unload(Driver_.ImageHandle);
    // The driver's ImageUnload is replaced by running its finalisers directly with the watcher
    // attached, so each step appears in the chain report.
    return RunLibraryFinalisers(Driver_.ImageHandle, ModuleSystemTable, &Chain_->Observer());
  }

  // A reference: the scenario must outlive the run, as it does in RunScenario.
  const Scenario& S_;
  // Declared before the HII database and string protocol because their initialisers take it, and
  // members are built in declaration order.
  sim::Firmware F_;
  // Platform firmware has an HII database and string protocol.
  sim::HiiDatabase HiiDatabase_{F_};
  sim::HiiString HiiString_{F_, HiiDatabase_};
  // Built in Go, not in the constructor, after the scenario's variables are stored.
  std::unique_ptr<PlatformServices> Services_;
  std::unique_ptr<ChainWatcher> Chain_;
  // Where the finaliser chain ran, if it did; empty otherwise.
  std::string FinalisersRan_;
  host::LoadedDriver Driver_;
  // Null until Go creates it after the driver has started, which is why the naming helpers test it
  // first. Members are destroyed in reverse order, so the platform goes before the firmware it was
  // built on.
  std::unique_ptr<sim::Platform> Platform_;
  // Every handle Run created, including removed ones, so later reports can still name them.
  std::map<EFI_HANDLE, Live> Known_;
  // The latest handle created under each scenario name.
  std::map<std::string, EFI_HANDLE> ByName_;
  // Created handles in creation order, each once; removed ones stay until their address is given
  // out again.
  std::vector<EFI_HANDLE> Order_;
  // Declared paths by scenario name, filled by the constructor.
  std::map<std::string, std::vector<uint8_t>> PathByName_;
  // The handle section taken after start-up, used by Identity for kinds.
  std::vector<HandleReport> Handles_;
  // The text screens of the platform's devices, by scenario name (the latest handle of each).
  std::vector<std::pair<std::string, std::pair<EFI_HANDLE, sim::ScreenModel*>>> Screens_;
};

}  // namespace

// The Run lives only for this call, and the scenario is held by reference throughout.
Report RunScenario(const Scenario& Scenario) { return Run(Scenario).Go(); }

}  // namespace pctool
