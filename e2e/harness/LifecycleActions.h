// The platform's lock points and the end of the driver's life, played at their step: the
// ready-to-lock and awaited protocols installed, boot services ended with a real
// ExitBootServices call, and the driver image unloaded with UnloadImage. Freestanding, compiled
// into the harness and into the host library like every part of the run.
#pragma once

#include "e2e/harness/PlatformRun.h"

namespace e2e {

// Installs Guid with Interface on a new handle at TPL_NOTIFY, so the notifications it wakes run
// when the TPL drops, as a PI firmware runs them. U-Boot runs a TPL_CALLBACK protocol
// notification inside its walk of the notify list, and one that closes its own event there (as
// several of the driver's do once they have their protocol, which UEFI allows) leaves that walk
// on a freed entry: the machine hangs.
EFI_STATUS InstallAtNotify(const EFI_GUID& Guid, VOID* Interface);

// An install step: the protocol of PlanProtocol Which.
EFI_STATUS PlayInstall(INT32 Which);
const CHAR8* PlanProtocolName(INT32 Which);

// What ExitBootServices did: its status (after at most three reads of the memory map, as an OS
// loader retries a map that changed) and the memory services (pool, pages, event creation and
// closing) called through the boot services table while it ran, which the exit-boot
// notifications must not call. Afterwards State.BootServicesEnded is set: the run calls no boot
// service again and the harness writes its report to the serial port directly.
struct ExitBootOutcome {
  EFI_STATUS Status;
  UINT32 Attempts;
  UINT32 MemoryCalls;
};
ExitBootOutcome PlayExitBootServices(const RunContext& Context);

// UnloadImage of the driver: its unload function runs the finalisers (an image built with the
// unload handler switched on), or the firmware answers EFI_UNSUPPORTED (the shipped image).
EFI_STATUS PlayUnload(const RunContext& Context);

}  // namespace e2e
