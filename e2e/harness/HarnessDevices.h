// The console devices the harness installs for a plan: minimal, honest text-input, text-output,
// graphics-output and PCI I/O interfaces and the bus protocol of an intermediate controller, and
// the opens a graphics driver makes on the adapter for the outputs it produced. Freestanding.
#pragma once

#include "uefi/Base.h"

namespace e2e {

// Installed on the handle the harness's graphics driver acts as: an agent handle for the opens
// a graphics driver makes on its adapter and outputs.
inline constexpr EFI_GUID GraphicsDriverGuid = {
    0x5C2E3A61, 0x0F4B, 0x4E4C, {0x9B, 0x1D, 0x2A, 0x6E, 0x41, 0x73, 0x80, 0x01}};

// Installed on the handle of the other driver that holds the devices a plan marks held.
inline constexpr EFI_GUID OtherDriverGuid = {
    0x5C2E3A61, 0x0F4B, 0x4E4C, {0x9B, 0x1D, 0x2A, 0x6E, 0x41, 0x73, 0x80, 0x03}};

// What an intermediate controller offers its own children.
struct HarnessBusProtocol {
  static constexpr EFI_GUID Guid = {
      0x5C2E3A61, 0x0F4B, 0x4E4C, {0x9B, 0x1D, 0x2A, 0x6E, 0x41, 0x73, 0x80, 0x02}};
  UINT32 Revision;
  UINT32 Children;
};
static_assert(sizeof(HarnessBusProtocol) == 8);
static_assert(offsetof(HarnessBusProtocol, Children) == 4);

// Forgets the interfaces of the last run.
VOID ClearDevices();

// Installs the played plan's device Index (its path, when it has one, and the protocols it
// carries) on a new handle, kept in State.Devices.
EFI_STATUS InstallDevice(INT32 Index);

// The graphics driver's opens: the parent's protocol BY_DRIVER once, as the driver managing the
// adapter (or intermediate controller), then BY_CHILD_CONTROLLER for each child it produced.
EFI_STATUS OpenParent(INT32 Child, bool* ParentOpened);

// The protocols InstallDevice put on device Index, in the order it installed them; Count of them.
UINTN DeviceProtocols(INT32 Index, const EFI_GUID* (&Guids)[6]);

}  // namespace e2e
