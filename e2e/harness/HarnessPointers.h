// The harness's pointer-conversion service: notes the addresses of the module pointers registered
// with it, as the firmware's service would before rewriting them for runtime addressing (no
// address map changes while the harness runs). Freestanding.
#pragma once

#include "uefi/SystemTable.h"

namespace e2e {

VOID PointerConversionReset();
EFI_STATUS PointerConversionInstall(EFI_BOOT_SERVICES* Services);
// Calls since the reset, and the addresses registered now.
UINTN PointerRegisterCalls();
UINTN PointerUnregisterCalls();
UINTN PointersHeld();

}  // namespace e2e
