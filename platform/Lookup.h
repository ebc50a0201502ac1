// Lookups in what earlier boot phases hand over: configuration-table entries by GUID, and
// GUID-extension HOBs by name. Also keeps the DXE services table for the flash layer.
#pragma once

#include "uefi/DxeServices.h"
#include "uefi/Hob.h"
#include "uefi/SystemTable.h"

extern VOID* ModuleHobList;                  // start of the HOB list; none until found
extern EFI_DXE_SERVICES* ModuleDxeServices;  // none when the firmware has no DXE services table

// The first entry carrying Guid: EFI_SUCCESS with its pointer in *Table, or EFI_NOT_FOUND with
// *Table set to none.
EFI_STATUS ConfigTableLookup(const EFI_GUID* Guid, VOID** Table);

// The start of the HOB list, or none while the firmware publishes none (a later call looks again).
VOID* HobListGet();
// The first GUID-extension HOB named Name at or after Start (its header, not its data), or none.
// The HOB list comes from the firmware and is taken as well formed, except that a HOB shorter
// than its header ends the walk instead of repeating forever.
EFI_HOB_GUID_TYPE* GuidHobNext(const EFI_GUID* Name, const VOID* Start);
EFI_HOB_GUID_TYPE* GuidHobFirst(const EFI_GUID* Name);

// Initialisers.
EFI_STATUS HobListInitialise(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
EFI_STATUS DxeServicesInitialise(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

VOID LookupStateReset();
