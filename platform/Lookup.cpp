#include "platform/Lookup.h"

#include "base/Primitives.h"
#include "core/Module.h"

VOID* ModuleHobList = nullptr;
EFI_DXE_SERVICES* ModuleDxeServices = nullptr;

VOID LookupStateReset() {
  ModuleHobList = nullptr;
  ModuleDxeServices = nullptr;
}

EFI_STATUS ConfigTableLookup(const EFI_GUID* Guid, VOID** Table) {
  *Table = nullptr;
  const EFI_CONFIGURATION_TABLE* Entries = ModuleSystemTable->ConfigurationTable;
  for (UINTN Index = 0; Index < ModuleSystemTable->NumberOfTableEntries; Index++) {
    if (GuidEqual(&Entries[Index].VendorGuid, Guid)) {
      *Table = Entries[Index].VendorTable;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

VOID* HobListGet() {
  if (ModuleHobList == nullptr) {
    ConfigTableLookup(&HobListGuid, &ModuleHobList);
  }
  return ModuleHobList;
}

EFI_HOB_GUID_TYPE* GuidHobNext(const EFI_GUID* Name, const VOID* Start) {
  const UINT8* Hob = static_cast<const UINT8*>(Start);
  for (;;) {
    const auto* Header = reinterpret_cast<const EFI_HOB_GENERIC_HEADER*>(Hob);
    if (Header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) {
      return nullptr;
    }
    if (Header->HobType == EFI_HOB_TYPE_GUID_EXTENSION) {
      const auto* GuidHob = reinterpret_cast<const EFI_HOB_GUID_TYPE*>(Hob);
      if (GuidEqual(&GuidHob->Name, Name)) {
        return const_cast<EFI_HOB_GUID_TYPE*>(GuidHob);
      }
    }
    // A length shorter than the header would never move on: the list ends there.
    if (Header->HobLength < sizeof(EFI_HOB_GENERIC_HEADER)) {
      return nullptr;
    }
    Hob += Header->HobLength;
  }
}

EFI_HOB_GUID_TYPE* GuidHobFirst(const EFI_GUID* Name) {
  const VOID* List = HobListGet();
  return List == nullptr ? nullptr : GuidHobNext(Name, List);
}

EFI_STATUS HobListInitialise(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  HobListGet();
  return EFI_SUCCESS;
}

EFI_STATUS DxeServicesInitialise(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  return ConfigTableLookup(&DxeServicesTableGuid, reinterpret_cast<VOID**>(&ModuleDxeServices));
}
