// The firmware's own services a plan names (records 30 to 39), played around the driver's start:
// installed before it (SMM base outside SMM, the DXE services table, pointer conversion, the
// platform identifier, the lock-box handler, the script record and the records other modules
// published), the script writer's table right after it, and the report of what the driver made
// of them. Each service lives in its own file; this one calls them in order. Freestanding.
#pragma once

#include "e2e/harness/PlatformRun.h"

namespace e2e {

// Everything back to its state before any run.
VOID FirmwareServicesReset();
// Before the driver starts, after the configuration database: the first failure, or EFI_SUCCESS.
EFI_STATUS FirmwareServicesInstall(EFI_BOOT_SERVICES* Services, const Plan& Platform);
// Between LoadImage and StartImage: a plan that loads the image as runtime code has its
// loaded-image record say so (the only thing the driver reads of it). U-Boot loaded the image as
// boot-service code; the simulator's loader is told before it loads.
EFI_STATUS MarkRuntimeImage(EFI_BOOT_SERVICES* Services, EFI_HANDLE DriverImage, const Plan& Platform);
// Right after the driver's start-up, before anything is reported: what other modules do then.
EFI_STATUS FirmwareServicesAfterStartup(EFI_BOOT_SERVICES* Services, const Plan& Platform);
// The records of what the plan's services saw (see PlatformRun.h), at a moment: "started" after
// the start-up, "end" before the end record; the image's record while DriverImage is given.
VOID ReportFirmwareServices(const ReportSink& Sink, const CHAR8* Moment, EFI_HANDLE DriverImage);

}  // namespace e2e
