// Simulated console hardware on top of sim::Firmware: keyboards, serial terminals, text displays,
// pointers, PCI graphics adapters with graphics-output children and intermediate controllers, each a
// controller handle with the protocols a real driver stack would have installed.
//
//   sim::Platform P(Firmware);
//   Device& Kbd = P.AddKeyboard(PciRoot(0) / Pci(0x14, 0) / Usb(1, 0));
//   Device& Com = P.AddSerialTerminal(PciRoot(0) / Pci(0x1F, 0) / AcpiPnp(0x0501) / Uart() / VenVt100());
//   Device& Gpu = P.AddGraphicsAdapter(PciRoot(0) / Pci(2, 0), {AcpiAdr(0x80010100), AcpiAdr(0x80010200)});
//   Device& Display = Gpu.Child(0).AttachTextDisplay();   // text output on the first output
//   Firmware.ConnectController(Kbd.Handle());
//
// The general entry is Platform::Add(DeviceSpec): a device kind, a device path (or none) and the
// protocols the handle carries. Adapters and intermediate controllers take children through
// Device::AddOutput and Device::AddController:
//
// - A graphics adapter carries its device path and EFI_PCI_IO_PROTOCOL. Its children (outputs
//   and intermediate controllers) open that PCI I/O protocol BY_CHILD_CONTROLLER with the
//   simulated graphics driver's handle (Platform::GraphicsDriverHandle) as agent, as the adapter's
//   graphics driver would after starting.
// - An intermediate controller's path is its parent's path plus a Ctrl node. It carries its
//   device path and a simulator bus protocol (DisplayBusProtocolGuid) that its own children open
//   BY_CHILD_CONTROLLER.
// - A graphics output's path is its parent's path plus the given node (normally an AcpiAdr node).
//   It carries EFI_GRAPHICS_OUTPUT_PROTOCOL unless its DeviceSpec says otherwise; AttachTextDisplay
//   adds EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL (a text console drawn on that output).
//
// Device models keep honest state: a keyboard has a key queue read by ReadKeyStroke, a text
// output has a screen buffer with cursor, attribute, wrapping and scrolling, a graphics output
// has one mode and a frame buffer. HoldByForeignDriver opens a protocol BY_DRIVER under another
// driver's handle so that the console drivers find the device taken. Children exist from
// construction on; the simulated graphics driver is not a driver binding and takes no part in
// connect or disconnect. Devices live as long as the Platform; handles stay in the firmware.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "sim/DevicePathBuilder.h"
#include "sim/Firmware.h"
#include "sim/GraphicsModes.h"
#include "sim/TextConsole.h"
#include "uefi/protocol/DevicePath.h"
#include "uefi/protocol/GraphicsOutput.h"
#include "uefi/protocol/PciIo.h"
#include "uefi/protocol/SimplePointer.h"
#include "uefi/protocol/SimpleTextIn.h"
#include "uefi/protocol/SimpleTextOut.h"

namespace sim {

// The bus protocol of simulated intermediate controllers; its interface is the Device.
inline constexpr EFI_GUID DisplayBusProtocolGuid = {
    0x5C3D6A10, 0x8E2B, 0x4F51, {0x9B, 0x7E, 0x21, 0x44, 0x6A, 0x0D, 0x13, 0x9C}};
// Marks the handles of the simulated graphics driver and the foreign driver.
inline constexpr EFI_GUID SimulatedDriverGuid = {
    0x5C3D6A11, 0x8E2B, 0x4F51, {0x9B, 0x7E, 0x21, 0x44, 0x6A, 0x0D, 0x13, 0x9C}};

// A key queue behind EFI_SIMPLE_TEXT_INPUT_PROTOCOL. WaitForKey is not modelled (null).
class KeyboardModel {
 public:
  KeyboardModel();
  KeyboardModel(const KeyboardModel&) = delete;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* Protocol() { return &Record_.Protocol; }
  void Press(char16_t Char, uint16_t ScanCode = 0);
  void Type(const std::u16string& Text);
  size_t Pending() const { return Keys_.size(); }

 private:
  struct Record {
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL Protocol;  // first: This points here
    KeyboardModel* Owner;
  };
  static KeyboardModel& From(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* This);
  static EFI_STATUS EFIAPI Reset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* This, BOOLEAN);
  static EFI_STATUS EFIAPI ReadKeyStroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* This, EFI_INPUT_KEY* Key);

  Record Record_;
  std::deque<EFI_INPUT_KEY> Keys_;
};

// A pointer behind EFI_SIMPLE_POINTER_PROTOCOL that never moves: GetState answers EFI_NOT_READY.
// WaitForInput is not modelled (null).
class PointerModel {
 public:
  PointerModel();
  PointerModel(const PointerModel&) = delete;
  EFI_SIMPLE_POINTER_PROTOCOL* Protocol() { return &Protocol_; }

 private:
  static EFI_STATUS EFIAPI Reset(EFI_SIMPLE_POINTER_PROTOCOL* This, BOOLEAN);
  static EFI_STATUS EFIAPI GetState(EFI_SIMPLE_POINTER_PROTOCOL* This, EFI_SIMPLE_POINTER_STATE* State);

  EFI_SIMPLE_POINTER_MODE Mode_{};
  EFI_SIMPLE_POINTER_PROTOCOL Protocol_;
};

// A character screen behind EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL: a text console with the one mode
// Columns x Rows.
class ScreenModel : public TextConsole {
 public:
  explicit ScreenModel(int Columns = 80, int Rows = 25) : TextConsole({{Columns, Rows}}) {}
};

// A graphics output with one 32-bit mode and a frame buffer.
class GraphicsModel : public GraphicsModes {
 public:
  explicit GraphicsModel(uint32_t Width = 640, uint32_t Height = 480);

 private:
  std::vector<uint32_t> FrameBuffer_;
};

enum class DeviceKind {
  Keyboard,          // text input
  SerialTerminal,    // text input and text output on one handle
  TextDisplay,       // text output
  GraphicsAdapter,   // PCI I/O; parent of outputs and intermediate controllers
  Controller,        // intermediate controller below an adapter
  GraphicsOutput,    // graphics output child
  Pointer,           // simple pointer (a mouse)
};

struct DeviceSpec {
  DeviceKind Kind = DeviceKind::Keyboard;
  DevicePath Path;
  bool WithDevicePath = true;  // false: the handle has no EFI_DEVICE_PATH_PROTOCOL
  // Protocols beyond the device path; Platform::DefaultSpec fills them in by kind.
  bool TextIn = false;
  bool TextOut = false;
  bool Graphics = false;
  bool PciIo = false;
  bool DisplayBus = false;
  bool Pointer = false;
};

class Platform;

class Device {
 public:
  Device(const Device&) = delete;
  EFI_HANDLE Handle() const { return Handle_; }
  DeviceKind Kind() const { return Spec_.Kind; }
  const DevicePath& Path() const { return Spec_.Path; }
  std::vector<uint8_t> PathBytes() const { return Spec_.Path.Bytes(); }
  Device* Parent() const { return Parent_; }
  size_t ChildCount() const { return Children_.size(); }
  Device& Child(size_t Index) const { return *Children_.at(Index); }

  KeyboardModel* Keyboard() const { return Keyboard_.get(); }
  ScreenModel* Screen() const { return Screen_.get(); }
  GraphicsModel* Graphics() const { return Graphics_.get(); }

  // Children of an adapter or intermediate controller. The child's path is this device's path
  // followed by Node (an output) or by Ctrl(Number) (a controller).
  Device& AddOutput(const DevicePath& Node, bool WithGraphics = true);
  Device& AddController(uint32_t Number);
  // Installs a text output (a screen) on this device's handle; returns this device.
  Device& AttachTextDisplay();

 private:
  friend class Platform;
  Device(Platform& Owner, DeviceSpec Spec, Device* Parent);
  void Install();
  EFI_STATUS OpenOnParent();

  Platform& Owner_;
  DeviceSpec Spec_;
  Device* Parent_;
  EFI_HANDLE Handle_ = nullptr;
  std::vector<uint8_t> PathBuffer_;
  std::unique_ptr<KeyboardModel> Keyboard_;
  std::unique_ptr<ScreenModel> Screen_;
  std::unique_ptr<GraphicsModel> Graphics_;
  std::unique_ptr<PointerModel> Pointer_;
  EFI_PCI_IO_PROTOCOL PciIo_{};
  std::vector<Device*> Children_;
};

class Platform {
 public:
  explicit Platform(Firmware& Firmware);
  Platform(const Platform&) = delete;

  sim::Firmware& Firmware() { return Firmware_; }

  // The protocol set a kind normally carries.
  static DeviceSpec DefaultSpec(DeviceKind Kind, const DevicePath& Path);
  // Creates the handle and installs the DeviceSpec's protocols (device path first). Outputs and
  // controllers are made through their parent's AddOutput / AddController.
  Device& Add(const DeviceSpec& Spec);

  Device& AddKeyboard(const DevicePath& Path);
  Device& AddSerialTerminal(const DevicePath& Path);
  Device& AddTextDisplay(const DevicePath& Path);
  // An adapter at Path with one graphics output per node in Outputs (in this order).
  Device& AddGraphicsAdapter(const DevicePath& Path, const std::vector<DevicePath>& Outputs = {});

  // Opens Protocol on the device BY_DRIVER under a foreign driver's handle.
  EFI_STATUS HoldByForeignDriver(Device& Target, const EFI_GUID& Protocol);

  EFI_HANDLE GraphicsDriverHandle() const { return GraphicsDriver_; }
  EFI_HANDLE ForeignDriverHandle() const { return ForeignDriver_; }
  const std::vector<std::unique_ptr<Device>>& Devices() const { return Devices_; }

 private:
  friend class Device;
  Device& Create(const DeviceSpec& Spec, Device* Parent);

  sim::Firmware& Firmware_;
  EFI_HANDLE GraphicsDriver_ = nullptr;
  EFI_HANDLE ForeignDriver_ = nullptr;
  int DriverTag_ = 0;
  std::vector<std::unique_ptr<Device>> Devices_;
};

}  // namespace sim
