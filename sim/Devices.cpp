/*
 * Implements the device models and the Platform that builds and owns them. Platform::Create stores
 * each Device, lets Install put the protocols its DeviceSpec selects on a new handle, and for a
 * child opens the parent's bus protocol BY_CHILD_CONTROLLER under the graphics driver handle
 * before listing it among the parent's children. DefaultSpec maps a kind to its protocol set, and
 * AddOutput and AddController derive a child spec from the parent's path. The keyboard's static
 * callbacks find their model through a Record that puts the protocol first and the owner pointer
 * after it.
 */
#include "sim/Devices.h"

#include <algorithm>
#include <stdexcept>

namespace sim {

// ---- Keyboard ----

KeyboardModel::KeyboardModel() : Record_{{Reset, ReadKeyStroke, nullptr}, this} {}

// Valid only because Protocol is Record's first member and This is the pointer Protocol() handed
// out; any other pointer gives an invalid Owner.
KeyboardModel& KeyboardModel::From(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* This) {
  return *reinterpret_cast<Record*>(This)->Owner;
}

// Braces follow EFI_INPUT_KEY's field order, ScanCode then UnicodeChar, so Press(u'a') queues scan
// code 0 with character 'a'.
void KeyboardModel::Press(char16_t Char, uint16_t ScanCode) { Keys_.push_back({ScanCode, Char}); }

void KeyboardModel::Type(const std::u16string& Text) {
  for (char16_t C : Text) Press(C);
}

// Drops every pending key whatever the extended-verification flag says.
EFI_STATUS EFIAPI KeyboardModel::Reset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* This, BOOLEAN) {
  From(This).Keys_.clear();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI KeyboardModel::ReadKeyStroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* This,
                                               EFI_INPUT_KEY* Key) {
  // A null Key is rejected before the queue is touched, so no key is lost.
  if (Key == nullptr) return EFI_INVALID_PARAMETER;
  auto& Self = From(This);
  // With nothing queued, Key is left unchanged.
  if (Self.Keys_.empty()) return EFI_NOT_READY;
  *Key = Self.Keys_.front();
  Self.Keys_.pop_front();
  return EFI_SUCCESS;
}

// ---- Pointer ----

PointerModel::PointerModel() : Protocol_{Reset, GetState, nullptr, &Mode_} {
  Mode_.ResolutionX = Mode_.ResolutionY = 8;  // counts per millimetre
  Mode_.LeftButton = Mode_.RightButton = 1;
}

EFI_STATUS EFIAPI PointerModel::Reset(EFI_SIMPLE_POINTER_PROTOCOL*, BOOLEAN) { return EFI_SUCCESS; }

// No movement is ever reported: the only distinction made is a null State.
EFI_STATUS EFIAPI PointerModel::GetState(EFI_SIMPLE_POINTER_PROTOCOL*, EFI_SIMPLE_POINTER_STATE* State) {
  return State == nullptr ? EFI_INVALID_PARAMETER : EFI_NOT_READY;
}

// ---- Graphics output ----

GraphicsModel::GraphicsModel(uint32_t Width, uint32_t Height)
    : GraphicsModes({{Width, Height}}), FrameBuffer_(static_cast<size_t>(Width) * Height) {
  // The buffer holds Width*Height 32-bit pixels; the size is widened to size_t before multiplying.
  // GraphicsModes keeps this raw pointer, so FrameBuffer_ must never be resized.
  AttachFrameBuffer(FrameBuffer_.data());
}

// ---- Devices ----

Device::Device(Platform& Owner, DeviceSpec Spec, Device* Parent)
    : Owner_(Owner), Spec_(std::move(Spec)), Parent_(Parent) {}

// Handle_ starts null, so the first successful install creates the handle and later ones add to
// it; the device path goes first.
void Device::Install() {
  Firmware& F = Owner_.Firmware();
  auto Put = [&](const EFI_GUID& Guid, void* Interface) {
    if (EFI_ERROR(F.InstallProtocol(&Handle_, Guid, Interface))) {
      throw std::runtime_error("sim: cannot install a device protocol");
    }
  };
  if (Spec_.WithDevicePath) {
    // PathBuffer_ is the interface itself, so it must stay unchanged while the protocol is
    // installed.
    PathBuffer_ = Spec_.Path.Bytes();
    Put(EFI_DEVICE_PATH_PROTOCOL::Guid, PathBuffer_.data());
  }
  if (Spec_.PciIo) Put(EFI_PCI_IO_PROTOCOL::Guid, &PciIo_);
  // The display bus interface is the Device object itself.
  if (Spec_.DisplayBus) Put(DisplayBusProtocolGuid, this);
  if (Spec_.Graphics) {
    Graphics_ = std::make_unique<GraphicsModel>();
    Put(EFI_GRAPHICS_OUTPUT_PROTOCOL::Guid, Graphics_->Protocol());
  }
  if (Spec_.TextIn) {
    Keyboard_ = std::make_unique<KeyboardModel>();
    Put(EFI_SIMPLE_TEXT_INPUT_PROTOCOL::Guid, Keyboard_->Protocol());
  }
  if (Spec_.Pointer) {
    Pointer_ = std::make_unique<PointerModel>();
    Put(EFI_SIMPLE_POINTER_PROTOCOL::Guid, Pointer_->Protocol());
  }
  if (Spec_.TextOut) {
    Screen_ = std::make_unique<ScreenModel>();
    Put(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::Guid, Screen_->Protocol());
  }
}

EFI_STATUS Device::OpenOnParent() {
  if (Parent_ == nullptr) return EFI_SUCCESS;
  // A PCI I/O parent is an adapter; any other parent is an intermediate controller and is opened
  // through the display bus protocol.
  const EFI_GUID& Bus = Parent_->Spec_.PciIo ? EFI_PCI_IO_PROTOCOL::Guid : DisplayBusProtocolGuid;
  void* Interface = nullptr;
  return Owner_.Firmware().OpenProtocol(Parent_->Handle_, Bus, &Interface,
                                        Owner_.GraphicsDriverHandle(), Handle_,
                                        EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
}

Device& Device::AddOutput(const DevicePath& Node, bool WithGraphics) {
  if (!Spec_.PciIo && !Spec_.DisplayBus) throw std::logic_error("sim: outputs need an adapter or controller");
  // The child's path extends this one, e.g. PciRoot(0)/Pci(2,0) with AcpiAdr(0x80010100) becomes
  // PciRoot(0)/Pci(2,0)/AcpiAdr(0x80010100).
  DeviceSpec Spec = Platform::DefaultSpec(DeviceKind::GraphicsOutput, Spec_.Path / Node);
  Spec.Graphics = WithGraphics;
  return Owner_.Create(Spec, this);
}

Device& Device::AddController(uint32_t Number) {
  if (!Spec_.PciIo && !Spec_.DisplayBus) throw std::logic_error("sim: controllers need an adapter or controller");
  return Owner_.Create(Platform::DefaultSpec(DeviceKind::Controller, Spec_.Path / Ctrl(Number)), this);
}

Device& Device::AttachTextDisplay() {
  // A repeated call returns early, so the screen is installed at most once.
  if (Screen_ != nullptr) return *this;
  Spec_.TextOut = true;
  Screen_ = std::make_unique<ScreenModel>();
  if (EFI_ERROR(Owner_.Firmware().InstallProtocol(&Handle_, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::Guid,
                                                  Screen_->Protocol()))) {
    throw std::runtime_error("sim: cannot install a text display");
  }
  return *this;
}

// ---- Platform ----

Platform::Platform(sim::Firmware& Firmware) : Firmware_(Firmware) {
  // Each driver handle is created by installing SimulatedDriverGuid with a different interface
  // pointer.
  Firmware_.InstallProtocol(&GraphicsDriver_, SimulatedDriverGuid, &DriverTag_);
  Firmware_.InstallProtocol(&ForeignDriver_, SimulatedDriverGuid, &Devices_);
}

DeviceSpec Platform::DefaultSpec(DeviceKind Kind, const DevicePath& Path) {
  DeviceSpec Spec;
  Spec.Kind = Kind;
  Spec.Path = Path;
  switch (Kind) {
    case DeviceKind::Keyboard:
      Spec.TextIn = true;
      break;
    case DeviceKind::SerialTerminal:
      Spec.TextIn = true;
      Spec.TextOut = true;
      break;
    case DeviceKind::TextDisplay:
      Spec.TextOut = true;
      break;
    case DeviceKind::GraphicsAdapter:
      Spec.PciIo = true;
      break;
    case DeviceKind::Controller:
      Spec.DisplayBus = true;
      break;
    case DeviceKind::GraphicsOutput:
      Spec.Graphics = true;
      break;
    case DeviceKind::Pointer:
      Spec.Pointer = true;
      break;
  }
  return Spec;
}

Device& Platform::Create(const DeviceSpec& Spec, Device* Parent) {
  // The device is stored before Install, so it stays in Devices_ even if installing throws.
  Devices_.push_back(std::unique_ptr<Device>(new Device(*this, Spec, Parent)));
  Device& Created = *Devices_.back();
  Created.Install();
  // The parent is opened only after Install because the child's handle must exist to be named as
  // the child controller.
  if (Parent != nullptr) {
    if (EFI_ERROR(Created.OpenOnParent())) throw std::runtime_error("sim: cannot open the parent bus");
    Parent->Children_.push_back(&Created);
  }
  return Created;
}

Device& Platform::Add(const DeviceSpec& Spec) {
  // Child kinds need a parent device to open, which Add cannot supply.
  if (Spec.Kind == DeviceKind::GraphicsOutput || Spec.Kind == DeviceKind::Controller) {
    throw std::logic_error("sim: outputs and controllers are added through their parent");
  }
  return Create(Spec, nullptr);
}

Device& Platform::AddKeyboard(const DevicePath& Path) {
  return Add(DefaultSpec(DeviceKind::Keyboard, Path));
}

Device& Platform::AddSerialTerminal(const DevicePath& Path) {
  return Add(DefaultSpec(DeviceKind::SerialTerminal, Path));
}

Device& Platform::AddTextDisplay(const DevicePath& Path) {
  return Add(DefaultSpec(DeviceKind::TextDisplay, Path));
}

Device& Platform::AddGraphicsAdapter(const DevicePath& Path, const std::vector<DevicePath>& Outputs) {
  Device& Adapter = Add(DefaultSpec(DeviceKind::GraphicsAdapter, Path));
  // The adapter is new, so Child(i) corresponds to Outputs[i].
  for (const DevicePath& Node : Outputs) Adapter.AddOutput(Node);
  return Adapter;
}

EFI_STATUS Platform::HoldByForeignDriver(Device& Target, const EFI_GUID& Protocol) {
  void* Interface = nullptr;
  // The target's handle is both the handle opened and the controller; the firmware's status is
  // returned unchanged.
  return Firmware_.OpenProtocol(Target.Handle(), Protocol, &Interface, ForeignDriver_,
                                Target.Handle(), EFI_OPEN_PROTOCOL_BY_DRIVER);
}

}  // namespace sim
