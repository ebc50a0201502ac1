// Runs the driver's entry point in a simulated firmware, the way the firmware's dispatcher starts
// the image: from load-time module state, once per load.
#pragma once

#include "startup/Entry.h"
#include "sim/Firmware.h"

namespace host {

struct LoadedDriver {
  EFI_HANDLE ImageHandle = nullptr;
  EFI_STATUS EntryStatus = EFI_NOT_STARTED;
};

// Resets the driver's module state, creates its image handle and calls its entry point.
LoadedDriver LoadAndStartDriver(sim::Firmware& Firmware);

// The same, telling Observer about every step of the chains, with the built configuration or
// with the unload function switched as given.
LoadedDriver LoadAndStartDriver(sim::Firmware& Firmware, const LibraryStepObserver& Observer,
                                BOOLEAN UnloadHandler = UnloadHandlerEnabled);

}  // namespace host
