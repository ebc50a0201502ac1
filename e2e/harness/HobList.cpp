#include "e2e/harness/HobList.h"

#include "e2e/harness/RunShared.h"
#include "uefi/Hob.h"

namespace e2e {
namespace {

// A GUID HOB's whole length: header, name and data padded to eight bytes.
UINTN GuidHobLength(UINTN DataSize) { return sizeof(EFI_HOB_GUID_TYPE) + ((DataSize + 7) & ~static_cast<UINTN>(7)); }

VOID PutHeader(UINT8* At, UINT16 Type, UINTN Length) {
  auto* Header = reinterpret_cast<EFI_HOB_GENERIC_HEADER*>(At);
  Header->HobType = Type;
  Header->HobLength = static_cast<UINT16>(Length);
  Header->Reserved = 0;
}

}  // namespace

EFI_STATUS HobListInstall(EFI_BOOT_SERVICES* Services, const Plan& Platform) {
  if (!Platform.HobList) return EFI_SUCCESS;
  // The plan holds at most MaxPlanHobs HOBs of MaxPlanGuidData bytes each: every length fits the
  // 16-bit HOB length and the whole list a few pages.
  UINTN Size = sizeof(EFI_HOB_GENERIC_HEADER);
  for (UINTN Index = 0; Index < Platform.HobCount; Index++) Size += GuidHobLength(Platform.Hobs[Index].DataSize);
  VOID* List = nullptr;
  EFI_STATUS Status = Services->AllocatePool(EfiBootServicesData, Size, &List);
  if (EFI_ERROR(Status)) return Status;
  auto* At = static_cast<UINT8*>(List);
  for (UINTN Index = 0; Index < Size; Index++) At[Index] = 0;
  for (UINTN Index = 0; Index < Platform.HobCount; Index++) {
    const PlanGuidData& Hob = Platform.Hobs[Index];
    const UINTN Length = GuidHobLength(Hob.DataSize);
    PutHeader(At, EFI_HOB_TYPE_GUID_EXTENSION, Length);
    CopyBytes(At + offsetof(EFI_HOB_GUID_TYPE, Name), reinterpret_cast<const UINT8*>(&Hob.Guid), sizeof(EFI_GUID));
    if (Hob.DataSize != 0) CopyBytes(At + sizeof(EFI_HOB_GUID_TYPE), Hob.Data, Hob.DataSize);
    At += Length;
  }
  PutHeader(At, EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER));
  // The list stays for the life of the boot, as the firmware's own would.
  return Services->InstallConfigurationTable(const_cast<EFI_GUID*>(&HobListGuid), List);
}

}  // namespace e2e
