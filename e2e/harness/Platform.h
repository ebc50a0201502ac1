// The platform the end-to-end run builds: its console devices (device paths, protocols, parent
// adapters), the console selection variables, the action script and the outcome the driver must
// produce. One description, included by the harness application that U-Boot boots and by the
// host side that builds the same platform in the simulator, so both sides run the identical
// platform. Freestanding: constant data only, no library headers.
#pragma once

#include "uefi/Base.h"

namespace e2e {

// ---- Device-path node bytes ----
// Nodes are spelled out byte for byte: these paths are exactly what the firmware's protocol
// database holds and what the device variables must contain.
#define E2E_PCI_ROOT 0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0x00, 0x00, 0x00, 0x00
#define E2E_PCI(Device, Function) 0x01, 0x01, 0x06, 0x00, (Function), (Device)
#define E2E_ACPI_PNP(Id, Uid) 0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, (Id)&0xFF, (Id) >> 8, (Uid), 0, 0, 0
#define E2E_USB(Port, Interface) 0x03, 0x05, 0x06, 0x00, (Port), (Interface)
#define E2E_PCCARD(Function) 0x01, 0x02, 0x05, 0x00, (Function)
#define E2E_CTRL(Number) 0x01, 0x05, 0x08, 0x00, (Number), 0, 0, 0
#define E2E_ACPI_ADR(A0, A1, A2, A3) 0x02, 0x03, 0x08, 0x00, (A0), (A1), (A2), (A3)
// UART 115200 baud, 8 data bits, no parity, one stop bit.
#define E2E_UART 0x03, 0x0E, 0x13, 0x00, 0, 0, 0, 0, 0x00, 0xC2, 0x01, 0, 0, 0, 0, 0, 8, 1, 1
// Vendor-defined messaging node with the VT100 terminal GUID.
#define E2E_VT100                                                                          \
  0x03, 0x0A, 0x14, 0x00, 0x65, 0x60, 0xA6, 0xDF, 0x19, 0xB4, 0xD3, 0x11, 0x9A, 0x2D, 0x00, \
      0x90, 0x27, 0x3F, 0xC1, 0x4D
#define E2E_END 0x7F, 0xFF, 0x04, 0x00

inline constexpr UINT16 PnpKeyboard = 0x0303;
inline constexpr UINT16 PnpSerial = 0x0501;

inline constexpr UINT8 Ps2KeyboardPath[] = {E2E_PCI_ROOT, E2E_PCI(0x1F, 0), E2E_ACPI_PNP(PnpKeyboard, 0), E2E_END};
inline constexpr UINT8 Com1Path[] = {E2E_PCI_ROOT, E2E_PCI(0x1F, 0), E2E_ACPI_PNP(PnpSerial, 0), E2E_UART, E2E_VT100, E2E_END};
inline constexpr UINT8 Com2Path[] = {E2E_PCI_ROOT, E2E_PCI(0x1F, 0), E2E_ACPI_PNP(PnpSerial, 1), E2E_UART, E2E_VT100, E2E_END};
inline constexpr UINT8 Com3Path[] = {E2E_PCI_ROOT, E2E_PCI(0x1F, 0), E2E_ACPI_PNP(PnpSerial, 2), E2E_UART, E2E_VT100, E2E_END};
inline constexpr UINT8 UsbKeyboardPath[] = {E2E_PCI_ROOT, E2E_PCI(0x14, 0), E2E_USB(3, 0), E2E_END};
inline constexpr UINT8 HubKeyboardPath[] = {E2E_PCI_ROOT, E2E_PCI(0x14, 0), E2E_USB(1, 0), E2E_USB(2, 0), E2E_END};
inline constexpr UINT8 UsbTermAPath[] = {E2E_PCI_ROOT, E2E_PCI(0x14, 0), E2E_USB(4, 0), E2E_UART, E2E_VT100, E2E_END};
inline constexpr UINT8 UsbTermBPath[] = {E2E_PCI_ROOT, E2E_PCI(0x14, 0), E2E_USB(5, 0), E2E_UART, E2E_VT100, E2E_END};
inline constexpr UINT8 UsbTermCPath[] = {E2E_PCI_ROOT, E2E_PCI(0x14, 0), E2E_USB(6, 0), E2E_UART, E2E_VT100, E2E_END};
inline constexpr UINT8 PcCardTermPath[] = {E2E_PCI_ROOT, E2E_PCI(0x1C, 0), E2E_PCCARD(0), E2E_UART, E2E_VT100, E2E_END};
inline constexpr UINT8 VgaPath[] = {E2E_PCI_ROOT, E2E_PCI(0x02, 0), E2E_END};
inline constexpr UINT8 VgaOut0Path[] = {E2E_PCI_ROOT, E2E_PCI(0x02, 0), E2E_ACPI_ADR(0x00, 0x01, 0x01, 0x80), E2E_END};
inline constexpr UINT8 VgaOut1Path[] = {E2E_PCI_ROOT, E2E_PCI(0x02, 0), E2E_ACPI_ADR(0x00, 0x02, 0x01, 0x80), E2E_END};
inline constexpr UINT8 VgaDarkPath[] = {E2E_PCI_ROOT, E2E_PCI(0x02, 0), E2E_ACPI_ADR(0x00, 0x03, 0x01, 0x80), E2E_END};
inline constexpr UINT8 VgaCtrlPath[] = {E2E_PCI_ROOT, E2E_PCI(0x02, 0), E2E_CTRL(0), E2E_END};
inline constexpr UINT8 VgaCtrlOutPath[] = {E2E_PCI_ROOT, E2E_PCI(0x02, 0), E2E_CTRL(0), E2E_ACPI_ADR(0x00, 0x04, 0x01, 0x80), E2E_END};

// ---- Devices ----

// What a device handle carries besides its device path.
enum : UINT8 {
  CarriesTextIn = 0x01,   // EFI_SIMPLE_TEXT_INPUT_PROTOCOL (a keyboard or terminal input)
  CarriesTextOut = 0x02,  // EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL (a terminal or text display)
  CarriesGop = 0x04,      // EFI_GRAPHICS_OUTPUT_PROTOCOL
  CarriesPciIo = 0x08,    // EFI_PCI_IO_PROTOCOL (a PCI adapter)
  CarriesBus = 0x10,      // the harness's bus protocol, which an intermediate controller offers
};

inline constexpr INT32 NoDevice = -1;

struct DeviceSpec {
  const CHAR8* Name;
  const UINT8* Path;
  UINTN PathSize;
  UINT8 Carries;
  // The device whose PCI I/O or bus protocol this child opens BY_CHILD_CONTROLLER, the way a
  // graphics driver marks the outputs it produced; NoDevice for a device of its own.
  INT32 Parent;
};

enum DeviceIndex : INT32 {
  Ps2Keyboard,
  Com1,
  UsbKeyboard,
  HubKeyboard,
  Com2,
  Com3,
  UsbTermA,
  UsbTermB,
  UsbTermC,
  PcCardTerm,
  Vga,
  VgaOut0,
  VgaOut1,
  VgaDark,
  VgaCtrl,
  VgaCtrlOut,
  DeviceCount
};

#define E2E_DEVICE(Name, Path, Carries, Parent) {Name, Path, sizeof(Path), Carries, Parent}
// In creation order: a parent always precedes its children.
inline constexpr DeviceSpec Devices[DeviceCount] = {
    E2E_DEVICE("ps2-kbd", Ps2KeyboardPath, CarriesTextIn, NoDevice),
    E2E_DEVICE("com1", Com1Path, CarriesTextIn | CarriesTextOut, NoDevice),
    E2E_DEVICE("usb-kbd", UsbKeyboardPath, CarriesTextIn, NoDevice),
    E2E_DEVICE("hub-kbd", HubKeyboardPath, CarriesTextIn, NoDevice),
    E2E_DEVICE("com2", Com2Path, CarriesTextIn | CarriesTextOut, NoDevice),
    E2E_DEVICE("com3", Com3Path, CarriesTextIn | CarriesTextOut, NoDevice),
    E2E_DEVICE("usb-term-a", UsbTermAPath, CarriesTextOut, NoDevice),
    E2E_DEVICE("usb-term-b", UsbTermBPath, CarriesTextOut, NoDevice),
    E2E_DEVICE("usb-term-c", UsbTermCPath, CarriesTextOut, NoDevice),
    E2E_DEVICE("pccard-term", PcCardTermPath, CarriesTextOut, NoDevice),
    E2E_DEVICE("vga", VgaPath, CarriesPciIo, NoDevice),
    // The text display sits on the first output of the adapter.
    E2E_DEVICE("vga-out0", VgaOut0Path, CarriesGop | CarriesTextOut, Vga),
    E2E_DEVICE("vga-out1", VgaOut1Path, CarriesGop, Vga),
    // An output address with no graphics output protocol: never a candidate.
    E2E_DEVICE("vga-dark", VgaDarkPath, 0, Vga),
    E2E_DEVICE("vga-ctrl", VgaCtrlPath, CarriesBus, Vga),
    E2E_DEVICE("vga-ctrl-out", VgaCtrlOutPath, CarriesGop, VgaCtrl),
};
#undef E2E_DEVICE

// ---- Console selection variables ----
// Each lists devices by index, ended by NoDevice. ConOut names the adapter's second output, so
// the display on the first output is selected as its graphics sibling.
inline constexpr INT32 ConInList[] = {Ps2Keyboard, UsbKeyboard, NoDevice};
inline constexpr INT32 ConOutList[] = {Com1, UsbTermA, UsbTermB, VgaOut1, NoDevice};
inline constexpr INT32 ErrOutList[] = {Com1, Com2, UsbTermA, UsbTermC, NoDevice};

// ---- Action script ----

// Plug installs a device that was absent (its path, protocols and, for an output, the graphics
// driver's open of its parent) and Unplug takes it off the way its bus driver would; Install,
// ExitBootServices and Unload are the lock points and the end of boot services a platform reaches.
enum class Action : UINT8 {
  Connect,
  Disconnect,
  Snapshot,
  SetVariable,
  Plug,
  Unplug,
  Install,
  ExitBootServices,
  Unload,
};

struct ScriptStep {
  Action What;
  INT32 Device;  // the snapshot's number for Action::Snapshot, a variable's for SetVariable
};

enum SnapshotIndex : INT32 { AfterConnect, AfterDisconnect, AfterReconnect, SnapshotCount };
inline constexpr const CHAR8* SnapshotLabels[SnapshotCount] = {"connected", "disconnected",
                                                               "reconnected"};

inline constexpr ScriptStep Script[] = {
    {Action::Connect, Ps2Keyboard},
    {Action::Connect, Com1},
    {Action::Connect, UsbKeyboard},
    {Action::Connect, HubKeyboard},
    {Action::Connect, Com2},
    {Action::Connect, Com3},
    {Action::Connect, UsbTermA},
    {Action::Connect, UsbTermB},
    {Action::Connect, UsbTermC},
    {Action::Connect, PcCardTerm},
    {Action::Connect, VgaOut0},
    {Action::Snapshot, AfterConnect},
    {Action::Disconnect, UsbKeyboard},
    {Action::Disconnect, HubKeyboard},
    {Action::Disconnect, Com1},
    {Action::Disconnect, VgaOut0},
    {Action::Disconnect, UsbTermC},
    {Action::Disconnect, Com3},  // released at Start: nobody holds it, nothing stops
    {Action::Snapshot, AfterDisconnect},
    {Action::Connect, Com1},
    {Action::Connect, VgaOut0},
    {Action::Connect, HubKeyboard},
    {Action::Snapshot, AfterReconnect},
};
inline constexpr UINTN ScriptLength = sizeof(Script) / sizeof(Script[0]);

// ---- Expected outcome ----
// Written from the driver's decision tables, independently of any firmware's answer.

enum : UINT8 { TagIn = 0x01, TagOut = 0x02, TagErr = 0x04 };
// Which console protocols the driver holds open BY_DRIVER after a snapshot's steps.
enum : UINT8 { HeldTextIn = 0x01, HeldTextOut = 0x02 };

enum DeviceVariable : INT32 { ConInDev, ConOutDev, ErrOutDev, DeviceVariableCount };
inline constexpr const char16_t* DeviceVariableNames[DeviceVariableCount] = {u"ConInDev", u"ConOutDev",
                                                                         u"ErrOutDev"};
inline constexpr const CHAR8* DeviceVariableAsciiNames[DeviceVariableCount] = {"ConInDev", "ConOutDev",
                                                                           "ErrOutDev"};
inline constexpr UINT32 DeviceVariableAttributes = 6;  // boot-service and runtime access, volatile

struct ExpectedSnapshot {
  INT32 Variables[DeviceVariableCount][12];  // device instances in order, ended by NoDevice
  UINT8 Tags[DeviceCount];
  UINT8 Held[DeviceCount];
};

inline constexpr ExpectedSnapshot Expected[SnapshotCount] = {
    // connected
    {{
         // Fixed keyboards and terminal inputs are recorded whether listed or not; the USB
         // keyboard because ConIn lists it; the unlisted keyboard behind the hub is not.
         {Ps2Keyboard, Com1, UsbKeyboard, Com2, Com3, NoDevice},
         // Fixed terminals are recorded in both; removable ones only where listed; the display
         // contributes every graphics output of its adapter instead of its own path.
         {Com1, Com2, Com3, UsbTermA, UsbTermB, VgaOut0, VgaOut1, VgaCtrlOut, NoDevice},
         {Com1, Com2, Com3, UsbTermA, UsbTermC, VgaOut0, VgaOut1, VgaCtrlOut, NoDevice},
     },
     {
         /* ps2-kbd */ TagIn, /* com1 */ TagOut | TagErr, /* usb-kbd */ TagIn,
         /* hub-kbd */ TagIn, /* com2 */ TagErr, /* com3 */ 0, /* usb-term-a */ TagOut,
         /* usb-term-b */ TagOut, /* usb-term-c */ TagOut, /* pccard-term */ TagOut,
         /* vga */ 0, /* vga-out0 */ TagOut, /* vga-out1 */ 0, /* vga-dark */ 0,
         /* vga-ctrl */ 0, /* vga-ctrl-out */ 0,
     },
     {
         /* ps2-kbd */ HeldTextIn, /* com1 */ HeldTextOut, /* usb-kbd */ HeldTextIn,
         /* hub-kbd */ HeldTextIn, /* com2 */ HeldTextOut, /* com3 */ 0,
         /* usb-term-a */ HeldTextOut, /* usb-term-b */ HeldTextOut, /* usb-term-c */ HeldTextOut,
         /* pccard-term */ HeldTextOut, /* vga */ 0, /* vga-out0 */ HeldTextOut, 0, 0, 0, 0,
     }},
    // disconnected
    {{
         {Ps2Keyboard, Com1, Com2, Com3, NoDevice},
         // Stopping the display removes all its graphics siblings with it.
         {Com2, Com3, UsbTermA, UsbTermB, NoDevice},
         {Com2, Com3, UsbTermA, NoDevice},
     },
     {
         /* ps2-kbd */ TagIn, /* com1 */ 0, /* usb-kbd */ 0, /* hub-kbd */ 0, /* com2 */ TagErr,
         /* com3 */ 0, /* usb-term-a */ TagOut, /* usb-term-b */ TagOut, /* usb-term-c */ 0,
         /* pccard-term */ TagOut, /* vga */ 0, /* vga-out0 */ 0, 0, 0, 0, 0,
     },
     {
         /* ps2-kbd */ HeldTextIn, /* com1 */ 0, /* usb-kbd */ 0, /* hub-kbd */ 0,
         /* com2 */ HeldTextOut, /* com3 */ 0, /* usb-term-a */ HeldTextOut,
         /* usb-term-b */ HeldTextOut, /* usb-term-c */ 0, /* pccard-term */ HeldTextOut,
         /* vga */ 0, /* vga-out0 */ 0, 0, 0, 0, 0,
     }},
    // reconnected
    {{
         // com1's input is already listed: the second append writes nothing new.
         {Ps2Keyboard, Com1, Com2, Com3, NoDevice},
         {Com2, Com3, UsbTermA, UsbTermB, Com1, VgaOut0, VgaOut1, VgaCtrlOut, NoDevice},
         {Com2, Com3, UsbTermA, Com1, VgaOut0, VgaOut1, VgaCtrlOut, NoDevice},
     },
     {
         /* ps2-kbd */ TagIn, /* com1 */ TagOut | TagErr, /* usb-kbd */ 0, /* hub-kbd */ TagIn,
         /* com2 */ TagErr, /* com3 */ 0, /* usb-term-a */ TagOut, /* usb-term-b */ TagOut,
         /* usb-term-c */ 0, /* pccard-term */ TagOut, /* vga */ 0, /* vga-out0 */ TagOut,
         0, 0, 0, 0,
     },
     {
         /* ps2-kbd */ HeldTextIn, /* com1 */ HeldTextOut, /* usb-kbd */ 0,
         /* hub-kbd */ HeldTextIn, /* com2 */ HeldTextOut, /* com3 */ 0,
         /* usb-term-a */ HeldTextOut, /* usb-term-b */ HeldTextOut, /* usb-term-c */ 0,
         /* pccard-term */ HeldTextOut, /* vga */ 0, /* vga-out0 */ HeldTextOut, 0, 0, 0, 0,
     }},
};

// The driver's name through both component-name protocols.
inline constexpr const CHAR8* DriverName = "Platform Console Management Driver";

}  // namespace e2e
