/*
 * Resets the module-wide state of the core and of each listed driver part in one call, starting
 * with the core's.
 */
#include "console/DriverModel.h"
#include "core/Module.h"
#include "flash/Config.h"
#include "flash/FlashPart.h"
#include "flash/SpiController.h"
#include "hii/HiiStrings.h"
#include "platform/Environment.h"
#include "platform/Lookup.h"
#include "platform/Publications.h"
#include "platform/S3Script.h"
#include "platform/VariableAccess.h"

// Declared here rather than through one of the headers included above.
VOID CoreModuleStateReset();

// Every part of the driver that keeps module-wide state adds its reset here.
VOID ModuleStateReset() {
  CoreModuleStateReset();
  DriverModelStateReset();
  LookupStateReset();
  EnvironmentStateReset();
  ConfigStateReset();
  SpiControllerStateReset();
  FlashPartStateReset();
  HiiStateReset();
  S3ScriptStateReset();
  VariableAccessStateReset();
  PublicationsStateReset();
}
