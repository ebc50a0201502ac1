/*
 * Defines the module pointers, which stay null until the initialisers set them;
 * CoreModuleStateReset clears them again.
 */
#include "core/Module.h"

EFI_SYSTEM_TABLE* ModuleSystemTable = nullptr;
EFI_BOOT_SERVICES* ModuleBootServices = nullptr;
EFI_RUNTIME_SERVICES* ModuleRuntimeServices = nullptr;

VOID CoreModuleStateReset() {
  ModuleSystemTable = nullptr;
  ModuleBootServices = nullptr;
  ModuleRuntimeServices = nullptr;
}
