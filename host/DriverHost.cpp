/*
 * Starts the driver inside a simulated firmware from reset module state, either through its
 * platform entry point or through a wrapper that passes ImageEntry an observer and an unload
 * setting. The wrapper reads those two values from file-scope variables, which hold them only
 * while StartImage runs.
 */
#include "host/DriverHost.h"

#include "console/DriverModel.h"
#include "startup/Entry.h"
#include "core/Module.h"

namespace host {

namespace {

const LibraryStepObserver* EntryObserver = nullptr;
BOOLEAN EntryUnloadHandler = UnloadHandlerEnabled;

EFI_STATUS EFIAPI ObservedEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  const EntryConfiguration Configuration = {MinimumSystemTableRevision, EntryUnloadHandler,
                                            InstallDriverModel, EntryObserver};
  return ImageEntry(ImageHandle, SystemTable, Configuration);
}

}  // namespace

LoadedDriver LoadAndStartDriver(sim::Firmware& Firmware) {
  ModuleStateReset();
  LoadedDriver Driver;
  Driver.ImageHandle = Firmware.LoadImage(PlatformConsoleEntryPoint);
  Driver.EntryStatus = Firmware.StartImage(Driver.ImageHandle);
  return Driver;
}

LoadedDriver LoadAndStartDriver(sim::Firmware& Firmware, const LibraryStepObserver& Observer,
                                BOOLEAN UnloadHandler) {
  ModuleStateReset();
  LoadedDriver Driver;
  Driver.ImageHandle = Firmware.LoadImage(ObservedEntryPoint);
  // These are set after LoadImage and before StartImage, since the entry point reads them only
  // when started; they are cleared afterwards so that a later load gets the defaults.
  EntryObserver = &Observer;
  EntryUnloadHandler = UnloadHandler;
  Driver.EntryStatus = Firmware.StartImage(Driver.ImageHandle);
  EntryObserver = nullptr;
  EntryUnloadHandler = UnloadHandlerEnabled;
  return Driver;
}

}  // namespace host
