// The plan's flash device map and the flash its regions lie in, placed in memory as an earlier
// boot phase leaves them: the map's FlashBase points at where the flash landed (its header
// checksum kept as the plan made it, right or wrong), and the map's address is published as the
// configuration database's flash-map value. Freestanding.
#pragma once

#include "e2e/harness/PlatformPlan.h"
#include "uefi/SystemTable.h"

namespace e2e {

// Places the map (nothing for a plan without one); call after the database is installed.
EFI_STATUS FlashMapPlace(EFI_BOOT_SERVICES* Services, const Plan& Platform);

}  // namespace e2e
