// EFI_LOADED_IMAGE_PROTOCOL.
#pragma once

#include "uefi/SystemTable.h"

// Revision is followed by 4 padding bytes, so ParentHandle lands at 8. LoadOptionsSize at 48 is
// also padded, which puts LoadOptions at 56.
struct EFI_LOADED_IMAGE_PROTOCOL {
  static constexpr EFI_GUID Guid = {
      0x5B1B31A1, 0x9562, 0x11D2, {0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
  // A Revision field equal to this value marks the layout declared here.
  static constexpr UINT32 REVISION = 0x1000;

  UINT32 Revision;
  EFI_HANDLE ParentHandle;
  EFI_SYSTEM_TABLE* SystemTable;
  EFI_HANDLE DeviceHandle;
  EFI_DEVICE_PATH_PROTOCOL* FilePath;
  VOID* Reserved;
  // LoadOptionsSize counts the bytes at LoadOptions.
  UINT32 LoadOptionsSize;
  VOID* LoadOptions;
  VOID* ImageBase;
  UINT64 ImageSize;
  // EFI_MEMORY_TYPE takes 4 bytes, so ImageDataType sits at 84 and Unload at 88.
  EFI_MEMORY_TYPE ImageCodeType;
  EFI_MEMORY_TYPE ImageDataType;
  EFI_IMAGE_UNLOAD Unload;
};
static_assert(sizeof(EFI_LOADED_IMAGE_PROTOCOL) == 96);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ParentHandle) == 8 &&
              offsetof(EFI_LOADED_IMAGE_PROTOCOL, SystemTable) == 16 &&
              offsetof(EFI_LOADED_IMAGE_PROTOCOL, DeviceHandle) == 24 &&
              offsetof(EFI_LOADED_IMAGE_PROTOCOL, FilePath) == 32 &&
              offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptionsSize) == 48 &&
              offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageBase) == 64 &&
              offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageSize) == 72 &&
              offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageCodeType) == 80 &&
              offsetof(EFI_LOADED_IMAGE_PROTOCOL, Unload) == 88);
