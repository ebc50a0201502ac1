#include "console/DriverModel.h"
#include "core/Module.h"
#include "hii/HiiStrings.h"

VOID CoreModuleStateReset();

// Every part of the driver that keeps module-wide state adds its reset here.
VOID ModuleStateReset() {
  CoreModuleStateReset();
  DriverModelStateReset();
  HiiStateReset();
}
