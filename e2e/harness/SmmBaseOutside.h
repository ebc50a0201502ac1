// The harness's EFI_SMM_BASE2_PROTOCOL as a firmware with SMM offers it to an image outside SMM:
// InSmm answers FALSE and GetSmstLocation has no table to hand out (EFI_UNSUPPORTED), so the
// driver takes its outside-SMM branches through the protocol rather than through its absence.
// Freestanding.
#pragma once

#include "uefi/SystemTable.h"

namespace e2e {

VOID SmmBaseReset();
EFI_STATUS SmmBaseInstall(EFI_BOOT_SERVICES* Services);
// Calls of InSmm and of GetSmstLocation since the reset.
UINTN SmmBaseInSmmCalls();
UINTN SmmBaseSmstCalls();

}  // namespace e2e
