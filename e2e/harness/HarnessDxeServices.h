// The harness's DXE services table, published as its configuration-table entry: the plan's
// memory-space map, read through GetMemorySpaceDescriptor and changed through
// SetMemorySpaceAttributes as PI defines them (the range must be known memory space whose
// capabilities allow the attributes; setting them splits descriptors at the range's ends). The
// other members are not served. Freestanding.
#pragma once

#include "e2e/harness/PlatformPlan.h"
#include "uefi/DxeServices.h"
#include "uefi/SystemTable.h"

namespace e2e {

VOID DxeServicesReset();
EFI_STATUS DxeServicesInstall(EFI_BOOT_SERVICES* Services, const Plan& Platform);

// The map as it stands, sorted by address.
UINTN DxeMemorySpaceCount();
const EFI_GCD_MEMORY_SPACE_DESCRIPTOR& DxeMemorySpaceAt(UINTN Index);
// Calls since the reset, and the SetMemorySpaceAttributes calls that failed.
UINTN DxeDescriptorCalls();
UINTN DxeAttributeCalls();
UINTN DxeAttributeFailures();

}  // namespace e2e
