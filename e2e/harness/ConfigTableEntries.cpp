#include "e2e/harness/ConfigTableEntries.h"

#include "e2e/harness/RunShared.h"

namespace e2e {

EFI_STATUS ConfigTableEntriesInstall(EFI_BOOT_SERVICES* Services, const Plan& Platform) {
  for (UINTN Index = 0; Index < Platform.TableEntryCount; Index++) {
    const PlanGuidData& Entry = Platform.TableEntries[Index];
    // At least eight bytes, zero beyond the data: a reader of a 64-bit value never reads past it.
    const UINTN Size = Entry.DataSize < 8 ? 8 : Entry.DataSize;
    VOID* Copy = nullptr;
    EFI_STATUS Status = Services->AllocatePool(EfiBootServicesData, Size, &Copy);
    if (EFI_ERROR(Status)) return Status;
    for (UINTN Byte = 0; Byte < Size; Byte++) static_cast<UINT8*>(Copy)[Byte] = 0;
    if (Entry.DataSize != 0) CopyBytes(static_cast<UINT8*>(Copy), Entry.Data, Entry.DataSize);
    Status = Services->InstallConfigurationTable(const_cast<EFI_GUID*>(&Entry.Guid), Copy);
    if (EFI_ERROR(Status)) return Status;
  }
  return EFI_SUCCESS;
}

}  // namespace e2e
