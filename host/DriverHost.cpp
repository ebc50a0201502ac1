#include "host/DriverHost.h"

#include "core/Entry.h"
#include "core/Module.h"

namespace host {

LoadedDriver LoadAndStartDriver(sim::Firmware& Firmware) {
  ModuleStateReset();
  LoadedDriver Driver;
  Driver.ImageHandle = Firmware.LoadImage(PlatformConsoleEntryPoint);
  Driver.EntryStatus = Firmware.StartImage(Driver.ImageHandle);
  return Driver;
}

}  // namespace host
