// EFI_DRIVER_BINDING_PROTOCOL.
#pragma once

#include "uefi/SystemTable.h"

// ConnectController calls Start only after Supported succeeds for a controller.
// DisconnectController calls Stop with the children to release.
struct EFI_DRIVER_BINDING_PROTOCOL {
  static constexpr EFI_GUID Guid = {
      0x18A031AB, 0xB443, 0x4D1A, {0xA5, 0xC0, 0x0C, 0x09, 0x26, 0x1E, 0x9F, 0x71}};

  EFI_STATUS(EFIAPI* Supported)(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE ControllerHandle,
                                EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath);
  EFI_STATUS(EFIAPI* Start)(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE ControllerHandle,
                            EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath);
  EFI_STATUS(EFIAPI* Stop)(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE ControllerHandle,
                           UINTN NumberOfChildren, EFI_HANDLE* ChildHandleBuffer);
  // Among drivers that support the same controller, the one with the higher Version is tried
  // first.
  UINT32 Version;
  EFI_HANDLE ImageHandle;
  EFI_HANDLE DriverBindingHandle;
};
// The UINT32 Version is padded to 8 bytes, so ImageHandle sits at 32 and the record ends at 48.
static_assert(sizeof(EFI_DRIVER_BINDING_PROTOCOL) == 48);
static_assert(offsetof(EFI_DRIVER_BINDING_PROTOCOL, Start) == 8 &&
              offsetof(EFI_DRIVER_BINDING_PROTOCOL, Stop) == 16 &&
              offsetof(EFI_DRIVER_BINDING_PROTOCOL, Version) == 24 &&
              offsetof(EFI_DRIVER_BINDING_PROTOCOL, ImageHandle) == 32 &&
              offsetof(EFI_DRIVER_BINDING_PROTOCOL, DriverBindingHandle) == 40);
