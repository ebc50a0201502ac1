// The harness's HOB list: the plan's GUID-extension HOBs in order, closed by the end-of-list HOB,
// in pool memory published as the HOB-list configuration-table entry, as a PI firmware's DXE core
// publishes the list its earlier phases left. Freestanding.
#pragma once

#include "e2e/harness/PlatformPlan.h"
#include "uefi/SystemTable.h"

namespace e2e {

// Nothing when the plan has no HOB list.
EFI_STATUS HobListInstall(EFI_BOOT_SERVICES* Services, const Plan& Platform);

}  // namespace e2e
