// The scenario's devices on the simulated platform: created from their descriptions, named,
// found again by name or handle, and taken off the way a bus driver would.
#include "tool/run/RunSession.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "console/DriverModel.h"
#include "tool/devicepath/DevicePathText.h"

namespace pctool::runner {

// Records a handle under its device name, the firmware's handle name, its parent and the parent's
// bus protocol. The bus protocol is PCI I/O under a graphics adapter and the display bus
// otherwise, and Remove later closes the child's open of it.
void Run::Register(sim::Device& Model, const std::string& Name, sim::Device* Parent,
              const std::string& HeldBy) {
  EFI_HANDLE Handle = Model.Handle();
  Live L{Name, F_.HandleName(Handle), nullptr, {}, HeldBy};
  if (Parent != nullptr) {
    L.Parent = Parent->Handle();
    L.ParentBus = Parent->Kind() == sim::DeviceKind::GraphicsAdapter ? EFI_PCI_IO_PROTOCOL::Guid
                                                                      : sim::DisplayBusProtocolGuid;
  }
  // A later registration under the same name takes over the name in ByName_.
  Known_[Handle] = L;
  ByName_[Name] = Handle;
  if (Model.Screen() != nullptr) {
    // Keeps one screen entry per name, replacing any earlier one.
    std::erase_if(Screens_, [&](const auto& Entry) { return Entry.first == Name; });
    Screens_.push_back({Name, {Handle, Model.Screen()}});
  }
  // The simulator may hand out the address of a removed handle again.
  std::erase(Order_, Handle);
  // Order_ keeps creation order, and a reused address moves to the end.
  Order_.push_back(Handle);
}

void Run::Create(size_t Index) {
  const DeviceSpec& D = S_.Devices[Index];
  static const std::map<DeviceKind, sim::DeviceKind> Kinds = {
      {DeviceKind::Keyboard, sim::DeviceKind::Keyboard},
      {DeviceKind::SerialTerminal, sim::DeviceKind::SerialTerminal},
      {DeviceKind::TextDisplay, sim::DeviceKind::TextDisplay},
      {DeviceKind::GraphicsAdapter, sim::DeviceKind::GraphicsAdapter}};
  // Without a described path the device gets an empty path, and WithDevicePath records that it had
  // none.
  sim::DeviceSpec Spec = sim::Platform::DefaultSpec(Kinds.at(D.Kind), D.Path ? ToSim(D.Path->Bytes) : sim::DevicePath());
  Spec.WithDevicePath = D.Path.has_value();
  // A graphics adapter gets no text-input or text-output settings.
  if (D.Kind != DeviceKind::GraphicsAdapter) {
    Spec.TextIn = D.TextIn;
    Spec.TextOut = D.TextOut;
  }
  sim::Device& Model = Platform_->Add(Spec);
  Register(Model, D.Name, nullptr, D.HeldBy);
  // A device held by another driver has each of its text protocols opened by the foreign driver.
  if (!D.HeldBy.empty()) {
    if (D.TextIn) Platform_->HoldByForeignDriver(Model, EFI_SIMPLE_TEXT_INPUT_PROTOCOL::Guid);
    if (D.TextOut) Platform_->HoldByForeignDriver(Model, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::Guid);
  }
  auto AddOutputs = [&](sim::Device& Parent, const DevicePathSpec& ParentPath, const std::vector<OutputSpec>& List) {
    for (const OutputSpec& O : List) {
      sim::Device& Output = Parent.AddOutput(Below(ParentPath, O.Path), O.GraphicsOutput);
      if (O.TextDisplay) Output.AttachTextDisplay();
      Register(Output, O.Name, &Parent, "");
    }
  };
  if (D.Kind == DeviceKind::GraphicsAdapter) {
    // Dereferences the adapter's path, so an adapter must be described with one.
    AddOutputs(Model, *D.Path, D.Outputs);
    for (const ControllerSpec& C : D.Controllers) {
      // The controller's number comes from its path, and its outputs sit below that path.
      sim::Device& Ctrl = Model.AddController(ControllerNumber(C.Path));
      Register(Ctrl, C.Name, &Model, "");
      AddOutputs(Ctrl, C.Path, C.Outputs);
    }
  }
}

// A device's handles in creation order: the device, then what belongs to it.
std::vector<EFI_HANDLE> Run::HandlesOf(const std::string& Name) {
  // Keeps the live, known handles whose parent chain reaches the named device, in Order_. For an
  // adapter A, a controller C under it and an output O under C, O's chain runs O, C, A and so O is
  // included. An unknown name gives an empty list.
  std::vector<EFI_HANDLE> Out;
  auto It = ByName_.find(Name);
  if (It == ByName_.end()) return Out;
  EFI_HANDLE Root = It->second;
  for (EFI_HANDLE H : Order_) {
    if (!F_.IsHandle(H) || !Known_.count(H)) continue;
    for (EFI_HANDLE Up = H; Up != nullptr; Up = Known_[Up].Parent) {
      if (Up == Root) {
        Out.push_back(H);
        break;
      }
    }
  }
  return Out;
}

// Every registered handle the firmware still has, in creation order.
std::vector<EFI_HANDLE> Run::LiveHandles() {
  std::vector<EFI_HANDLE> Out;
  for (EFI_HANDLE H : Order_) {
    if (F_.IsHandle(H)) Out.push_back(H);
  }
  return Out;
}

// Takes a device off the platform the way its bus driver would: its children first, each
// releasing its parent, then each protocol, the console protocols before the device path so
// that the drivers' Stop still finds the path.
EFI_STATUS Run::Remove(const std::string& Name) {
  EFI_STATUS Result = EFI_SUCCESS;
  // Keeps the first error and goes on, so one failure does not stop the rest of the removal.
  auto Note = [&](EFI_STATUS Status) {
    if (EFI_ERROR(Status) && !EFI_ERROR(Result)) Result = Status;
  };
  std::vector<EFI_HANDLE> Handles = HandlesOf(Name);
  // Backwards, so outputs and controllers go before their parent.
  for (auto It = Handles.rbegin(); It != Handles.rend(); ++It) {
    EFI_HANDLE H = *It;
    const Live& L = Known_[H];
    for (const EFI_GUID& Guid : F_.Protocols(H)) {
      for (const sim::OpenRecord& Open : F_.OpenRecords(H, Guid)) {
        // The foreign driver's opens are closed before anything is uninstalled.
        if (Open.Agent == Platform_->ForeignDriverHandle()) Note(F_.CloseProtocol(H, Guid, Open.Agent, Open.Controller));
      }
    }
    // Releases the graphics driver's open of the parent's bus protocol on behalf of this child.
    if (L.Parent != nullptr) Note(F_.CloseProtocol(L.Parent, L.ParentBus, Platform_->GraphicsDriverHandle(), H));
    std::vector<EFI_GUID> Protocols = F_.Protocols(H);
    // Moves the device path to the end while keeping the other protocols in their order.
    std::stable_partition(Protocols.begin(), Protocols.end(),
                          [](const EFI_GUID& G) { return G != EFI_DEVICE_PATH_PROTOCOL::Guid; });
    // A driver's Stop may take its own tags off the handle on the way.
    for (const EFI_GUID& Guid : Protocols) {
      // Checks the handle and protocol again, because an earlier uninstall or a driver's Stop may
      // already have taken them away.
      if (F_.IsHandle(H) && F_.HasProtocol(H, Guid)) Note(F_.UninstallProtocol(H, Guid, F_.Interface(H, Guid)));
    }
  }
  return Result;
}

// An unknown handle gives "?" here, but "" from NameOfDevice.
std::string Run::DeviceOf(EFI_HANDLE H) {
  auto It = Known_.find(H);
  return It == Known_.end() ? "?" : It->second.Device;
}

// An unregistered handle falls back to the firmware's handle name.
std::string Run::NameOf(EFI_HANDLE H) {
  auto It = Known_.find(H);
  return It == Known_.end() ? F_.HandleName(H) : It->second.Name;
}

std::string Run::NameOfDevice(EFI_HANDLE H) {
  auto It = Known_.find(H);
  return It == Known_.end() ? "" : It->second.Device;
}

// Another agent by what it is: the platform's graphics driver, or a driver a device names.
std::string Run::AgentName(EFI_HANDLE Agent) {
  // Platform_ may be null, and then every agent is a plain driver.
  if (Platform_ && Agent == Platform_->GraphicsDriverHandle()) return "graphics driver " + F_.HandleName(Agent);
  if (Platform_ && Agent == Platform_->ForeignDriverHandle()) return "other driver " + F_.HandleName(Agent);
  return "driver " + F_.HandleName(Agent);
}

std::string Run::BindingOf(EFI_HANDLE Agent) {
  if (Agent == TextInBinding.DriverBindingHandle) return "text-input";
  if (Agent == TextOutBinding.DriverBindingHandle) return "text-output";
  return AgentName(Agent);
}

// For a known controller, the foreign driver shows as the holder its device description names.
std::string Run::HolderOf(EFI_HANDLE Controller, EFI_HANDLE Agent) {
  if (Agent == TextInBinding.DriverBindingHandle) return "text-input binding";
  if (Agent == TextOutBinding.DriverBindingHandle) return "text-output binding";
  if (Agent == Platform_->ForeignDriverHandle() && Known_.count(Controller)) return Known_[Controller].HeldBy;
  return AgentName(Agent);
}

std::optional<std::vector<uint8_t>> Run::PathOf(EFI_HANDLE H) {
  if (F_.IsHandle(H)) {
    if (auto* Path = static_cast<const uint8_t*>(F_.Interface(H, EFI_DEVICE_PATH_PROTOCOL::Guid))) {
      std::vector<uint8_t> Bytes;
      // Firmware-held paths are well formed: walk to the end-of-path node.
      for (size_t At = 0;;) {
        // Each node carries its type, subtype and a two-byte little-endian length. A 6-byte node
        // followed by the 4-byte end node gives 10 bytes, the end node included.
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

// Gives one entry for each described device, output and controller, in description order.
// Protocols come from the description unless a handle is registered under the name; then that
// handle's protocols, without the device path, replace them.
std::vector<HandleReport> Run::PlatformSection() {
  std::vector<HandleReport> Out;
  auto Entry = [&](const std::string& Name, std::string Kind, std::string Parent,
                   const std::optional<DevicePathSpec>& Path, std::vector<std::string> Protocols,
                   std::string HeldBy) {
    HandleReport H{Name, std::move(Kind), std::move(Parent), "", std::nullopt, std::move(Protocols), std::move(HeldBy)};
    // The path as text decoded from its bytes, or the described text when they do not decode.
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
      Entry(C.Name, "controller", D.Name, C.Path, {"display-bus"}, "");
      Outputs(C.Outputs, C.Name);
    }
  }
  return Out;
}

}  // namespace pctool::runner
