// Module pointers: the firmware tables every part of the driver reaches the firmware through.
// Set once by the first two initialisers, never changed afterwards.
#pragma once

#include "uefi/SystemTable.h"

extern EFI_SYSTEM_TABLE* ModuleSystemTable;
extern EFI_BOOT_SERVICES* ModuleBootServices;
extern EFI_RUNTIME_SERVICES* ModuleRuntimeServices;

// Puts every module-wide variable of the driver back to its load-time value. The firmware loads
// the image fresh each boot; the host build calls this before each simulated load instead.
VOID ModuleStateReset();
