// EFI_HII_DATABASE_PROTOCOL, written from the UEFI 2.10 specification. The driver calls only
// NewPackageList; the real-firmware harness also lists package lists. The other members keep
// their place as opaque pointers.
#pragma once

#include "uefi/Hii.h"

struct EFI_HII_DATABASE_PROTOCOL {
  static constexpr EFI_GUID Guid = {
      0xEF9FC172, 0xA1B2, 0x4693, {0xB3, 0x27, 0x6D, 0x32, 0xFC, 0x41, 0x60, 0x42}};

  EFI_STATUS(EFIAPI* NewPackageList)(const EFI_HII_DATABASE_PROTOCOL* This,
                                     const EFI_HII_PACKAGE_LIST_HEADER* PackageList,
                                     EFI_HANDLE DriverHandle, EFI_HII_HANDLE* Handle);
  VOID* RemovePackageList;
  VOID* UpdatePackageList;
  // Handles of the lists holding a package of PackageType (0: any); HandleBufferLength counts bytes.
  EFI_STATUS(EFIAPI* ListPackageLists)(const EFI_HII_DATABASE_PROTOCOL* This, UINT8 PackageType,
                                       const EFI_GUID* PackageGuid, UINTN* HandleBufferLength,
                                       EFI_HII_HANDLE* Handle);
  VOID* ExportPackageLists;
  VOID* RegisterPackageNotify;
  VOID* UnregisterPackageNotify;
  VOID* FindKeyboardLayouts;
  VOID* GetKeyboardLayout;
  VOID* SetKeyboardLayout;
  VOID* GetPackageListHandle;
};
static_assert(sizeof(EFI_HII_DATABASE_PROTOCOL) == 88);
static_assert(offsetof(EFI_HII_DATABASE_PROTOCOL, RemovePackageList) == 8 &&
              offsetof(EFI_HII_DATABASE_PROTOCOL, ListPackageLists) == 24 &&
              offsetof(EFI_HII_DATABASE_PROTOCOL, ExportPackageLists) == 32 &&
              offsetof(EFI_HII_DATABASE_PROTOCOL, GetPackageListHandle) == 80);
