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

namespace {

// Where the list ends, when its first HOB is the hand-off HOB a PI list starts with: its
// end-of-list HOB (header) is the last thing read. All ones without one, or when the end it
// states cannot be the list's (below its start, or so high that the header after it wraps).
UINTN HobListLimit() {
  constexpr UINTN Unbounded = ~static_cast<UINTN>(0);
  const auto* First = static_cast<const EFI_HOB_HANDOFF_INFO_TABLE*>(HobListGet());
  if (First == nullptr || First->Header.HobType != EFI_HOB_TYPE_HANDOFF ||
      First->Header.HobLength < sizeof(EFI_HOB_HANDOFF_INFO_TABLE)) {
    return Unbounded;
  }
  const UINTN End = static_cast<UINTN>(First->EfiEndOfHobList);
  if (End < reinterpret_cast<UINTN>(First) || End > Unbounded - sizeof(EFI_HOB_GENERIC_HEADER)) {
    return Unbounded;
  }
  return End + sizeof(EFI_HOB_GENERIC_HEADER);
}

}  // namespace

EFI_HOB_GUID_TYPE* GuidHobNext(const EFI_GUID* Name, const VOID* Start) {
  const UINTN Limit = HobListLimit();
  const UINT8* Hob = static_cast<const UINT8*>(Start);
  for (;;) {
    const auto* Header = reinterpret_cast<const EFI_HOB_GENERIC_HEADER*>(Hob);
    // A list that runs past the end its hand-off HOB states is not read there.
    const UINTN At = reinterpret_cast<UINTN>(Hob);
    if (At > Limit - sizeof(EFI_HOB_GENERIC_HEADER) || Header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST ||
        Header->HobLength > Limit - At) {
      return nullptr;
    }
    // A GUID HOB too short for its name is passed over.
    if (Header->HobType == EFI_HOB_TYPE_GUID_EXTENSION &&
        Header->HobLength >= sizeof(EFI_HOB_GUID_TYPE)) {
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
