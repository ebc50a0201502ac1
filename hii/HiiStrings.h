// Registration of string packages with the firmware's HII database and string updates through
// its HII string protocol.
#pragma once

#include "uefi/SystemTable.h"
#include "uefi/protocol/HiiDatabase.h"
#include "uefi/protocol/HiiString.h"

// Looked up once at start-up; absent when the firmware has no such protocol.
extern EFI_HII_STRING_PROTOCOL* ModuleHiiString;
extern EFI_HII_DATABASE_PROTOCOL* ModuleHiiDatabase;
// The handle of the driver's registered package list; none until the registration.
extern EFI_HII_HANDLE DriverHiiHandle;

// Start-up step: looks up the string protocol, then the database protocol. Always EFI_SUCCESS.
EFI_STATUS HiiProtocolsLocate(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

// Wraps package blocks (each a 32-bit total length followed by complete packages), given as
// further arguments ended by a null pointer, into one package list under PackageListGuid and
// registers it for DeviceHandle. Returns the new HII handle, or none.
EFI_HII_HANDLE EFIAPI HiiPackagesAdd(const EFI_GUID* PackageListGuid, EFI_HANDLE DeviceHandle, ...);

// Sets String as string StringId (0: a new string) in each language of Languages (';'-separated),
// or, with no Languages, in each language the package list supports except x-UEFI keyword
// languages. Stops at the first language refused. Returns the string's ID, or 0 on failure.
EFI_STRING_ID HiiStringSet(EFI_HII_HANDLE Handle, EFI_STRING_ID StringId, const CHAR16* String,
                           const CHAR8* Languages);

// A pool copy of the package list's supported languages (';'-separated), or none. The caller
// frees it with PoolFree.
CHAR8* HiiLanguagesGet(EFI_HII_HANDLE Handle);

VOID HiiStateReset();
