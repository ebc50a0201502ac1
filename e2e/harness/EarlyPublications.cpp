/*
 * Installs the records the plan says other modules published before the driver, each on its own
 * new handle, and remembers which went in so the report can find them. The storage is file-level
 * and lasts the whole run; Reset clears only the installed flags, not the contents.
 */
#include "e2e/harness/EarlyPublications.h"

#include "e2e/harness/RunShared.h"
#include "platform/Publications.h"

namespace e2e {
namespace {

LIST_ENTRY EarlyAnchor;
StartupRecord EarlyRecord;
UINT8 EarlyAwaitedInterface;
bool EarlyAnchorInstalled = false;
bool EarlyRecordInstalled = false;
bool EarlyAwaitedInstalled = false;

}  // namespace

VOID EarlyPublicationsReset() {
  EarlyAnchorInstalled = false;
  EarlyRecordInstalled = false;
  EarlyAwaitedInstalled = false;
}

EFI_STATUS EarlyPublicationsInstall(EFI_BOOT_SERVICES* Services, const Plan& Platform) {
  const PlanFirmware& F = Platform.Firmware;
  if (!F.Publications) return EFI_SUCCESS;
  EFI_STATUS Status = EFI_SUCCESS;
  if ((F.PublicationFlags & PlanPublishedSharedList) != 0) {
    // Both links pointing at the anchor itself make the list empty.
    EarlyAnchor.ForwardLink = EarlyAnchor.BackLink = &EarlyAnchor;
    Status = InstallOnNewHandle(Services, SharedListProtocolGuid, &EarlyAnchor);
    // A failure returns at once; records already installed stay installed and flagged.
    if (EFI_ERROR(Status)) return Status;
    EarlyAnchorInstalled = true;
  }
  if ((F.PublicationFlags & PlanPublishedStartupRecord) != 0) {
    CopyBytes(reinterpret_cast<UINT8*>(&EarlyRecord), F.StartupRecord, sizeof(EarlyRecord));
    Status = InstallOnNewHandle(Services, StartupRecordProtocolGuid, &EarlyRecord);
    if (EFI_ERROR(Status)) return Status;
    EarlyRecordInstalled = true;
  }
  if ((F.PublicationFlags & PlanPublishedAwaited) != 0) {
    // Only the address of this byte matters: it is the interface pointer the driver finds.
    Status = InstallOnNewHandle(Services, AwaitedProtocolGuid, &EarlyAwaitedInterface);
    if (EFI_ERROR(Status)) return Status;
    EarlyAwaitedInstalled = true;
  }
  return EFI_SUCCESS;
}

const VOID* EarlySharedList() { return EarlyAnchorInstalled ? &EarlyAnchor : nullptr; }
const VOID* EarlyStartupRecord() { return EarlyRecordInstalled ? &EarlyRecord : nullptr; }
bool EarlyAwaited() { return EarlyAwaitedInstalled; }

}  // namespace e2e
