// The plan's configuration-table entries (a published counter rate among them), each pointing at
// a pool copy of its data, installed before the driver starts as earlier firmware modules would
// have. Freestanding.
#pragma once

#include "e2e/harness/PlatformPlan.h"
#include "uefi/SystemTable.h"

namespace e2e {

EFI_STATUS ConfigTableEntriesInstall(EFI_BOOT_SERVICES* Services, const Plan& Platform);

}  // namespace e2e
