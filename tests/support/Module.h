// A fresh simulated firmware with the driver's module state at its load-time values and the
// module pointers set, as the first two initialisers leave them: for testing one layer's
// operations on their own.
#pragma once

#include "core/Module.h"
#include "support/Platform.h"

struct ModuleFixture : ::testing::Test {
  sim::Firmware Firmware;

  void SetUp() override {
    ModuleStateReset();
    ModuleSystemTable = Firmware.SystemTable();
    ModuleBootServices = Firmware.BootServices();
    ModuleRuntimeServices = Firmware.RuntimeServices();
  }
};

// The entry point of an image that does nothing: what a test loads when it needs a second image.
inline EFI_STATUS EFIAPI NoEntry(EFI_HANDLE, EFI_SYSTEM_TABLE*) { return EFI_SUCCESS; }
