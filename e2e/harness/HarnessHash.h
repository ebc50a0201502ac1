// The harness's EFI_HASH_PROTOCOL: SHA-256 computed by the harness's own code (e2e/harness/Sha256.h),
// answering as the simulator's hash service does; other algorithms and extended hashing are
// refused with EFI_UNSUPPORTED. Installed when the plan asks for it. Freestanding.
#pragma once

#include "e2e/harness/PlatformPlan.h"
#include "uefi/SystemTable.h"

namespace e2e {

VOID HarnessHashReset();
EFI_STATUS HarnessHashInstall(EFI_BOOT_SERVICES* Services, const Plan& Platform);
// Hash calls the driver made, and the bytes they covered.
UINT64 HarnessHashCalls();
UINT64 HarnessHashBytes();

}  // namespace e2e
