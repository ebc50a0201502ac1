/*
 * Installs a single static SMM Base2 protocol instance that reports running outside SMRAM and
 * offers no SMM table. It counts calls to each service until SmmBaseReset; the accessors read
 * those counts.
 */
#include "e2e/harness/SmmBaseOutside.h"

#include "e2e/harness/RunShared.h"
#include "uefi/protocol/SmmBase2.h"

namespace e2e {
namespace {

UINTN SmmBaseInSmmCount = 0;
UINTN SmmBaseSmstCount = 0;

EFI_STATUS EFIAPI SmmBaseInSmm(const EFI_SMM_BASE2_PROTOCOL* This, BOOLEAN* InSmram) {
  // The call is counted before validation, so calls with null arguments count too.
  SmmBaseInSmmCount++;
  if (This == nullptr || InSmram == nullptr) return EFI_INVALID_PARAMETER;
  *InSmram = FALSE;
  return EFI_SUCCESS;
}

// Outside SMRAM there is no SMM system table to hand out.
EFI_STATUS EFIAPI SmmBaseGetSmst(const EFI_SMM_BASE2_PROTOCOL* This, EFI_SMM_SYSTEM_TABLE2** Smst) {
  SmmBaseSmstCount++;
  if (This == nullptr || Smst == nullptr) return EFI_INVALID_PARAMETER;
  return EFI_UNSUPPORTED;
}

EFI_SMM_BASE2_PROTOCOL HarnessSmmBase = {SmmBaseInSmm, SmmBaseGetSmst};

}  // namespace

VOID SmmBaseReset() {
  SmmBaseInSmmCount = 0;
  SmmBaseSmstCount = 0;
}

EFI_STATUS SmmBaseInstall(EFI_BOOT_SERVICES* Services) {
  return InstallOnNewHandle(Services, EFI_SMM_BASE2_PROTOCOL::Guid, &HarnessSmmBase);
}

UINTN SmmBaseInSmmCalls() { return SmmBaseInSmmCount; }
UINTN SmmBaseSmstCalls() { return SmmBaseSmstCount; }

}  // namespace e2e
