// What other modules published before the driver starts: the shared list anchor (empty), the
// start-up record with the plan's 24 bytes and the protocol the driver waits for, each on a new
// handle, so the driver finds them instead of creating its own. Freestanding.
#pragma once

#include "e2e/harness/PlatformPlan.h"
#include "uefi/SystemTable.h"

namespace e2e {

VOID EarlyPublicationsReset();
EFI_STATUS EarlyPublicationsInstall(EFI_BOOT_SERVICES* Services, const Plan& Platform);
// The records installed, or none.
const VOID* EarlySharedList();
const VOID* EarlyStartupRecord();
bool EarlyAwaited();

}  // namespace e2e
