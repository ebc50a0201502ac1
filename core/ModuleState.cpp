#include "console/DriverModel.h"
#include "core/Module.h"
#include "flash/Config.h"
#include "flash/FlashPart.h"
#include "platform/Environment.h"
#include "platform/Lookup.h"

VOID CoreModuleStateReset();

// Every part of the driver that keeps module-wide state adds its reset here.
VOID ModuleStateReset() {
  CoreModuleStateReset();
  DriverModelStateReset();
  LookupStateReset();
  EnvironmentStateReset();
  ConfigStateReset();
  FlashPartStateReset();
}
