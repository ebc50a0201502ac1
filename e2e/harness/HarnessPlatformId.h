// The harness's platform-identifier service: answers the plan's identifier and counts the
// questions. Freestanding.
#pragma once

#include "uefi/SystemTable.h"

namespace e2e {

VOID PlatformIdReset();
EFI_STATUS PlatformIdInstall(EFI_BOOT_SERVICES* Services, UINT16 Identifier);
UINTN PlatformIdCalls();

}  // namespace e2e
