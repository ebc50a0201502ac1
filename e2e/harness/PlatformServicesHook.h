// The harness's platform services protocol: this firmware's large interface, of which the
// harness serves the debug-code console hook at byte offset 1164 and records each call (which
// console it was handed, and whether the display was switched on or ended). Freestanding.
#pragma once

#include "e2e/harness/PlatformPlan.h"
#include "uefi/SystemTable.h"
#include "uefi/protocol/SimpleTextOut.h"

namespace e2e {

inline constexpr UINTN MaxPlatformServicesCalls = 16;

struct PlatformServicesCall {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Console;
  BOOLEAN Shown;
};

EFI_STATUS PlatformServicesHookInstall(EFI_BOOT_SERVICES* Services, const PlanScreen& Screen);
const PlatformServicesCall* PlatformServicesHookCalls(UINTN* Count);
VOID PlatformServicesHookReset();

}  // namespace e2e
