// The firmware-service calls the driver makes while it starts: the boot and runtime services
// table entries are wrapped so each call is recorded (service, what it names, status, time in
// counter ticks) and forwarded. Freestanding: the harness wraps U-Boot's tables around StartImage,
// the host library wraps the simulator's the same way, so the two traces line up call by call.
#pragma once

#include "e2e/harness/PlatformRun.h"

namespace e2e {

// Wraps the tables. Only calls returning into [CallerBase, CallerEnd) are recorded: the driver's
// image under U-Boot (the harness's own calls through the tables, such as its HII wrapper's, are
// not the driver's); the whole address space in the simulator, where only the driver runs.
VOID TraceArm(EFI_SYSTEM_TABLE* SystemTable, UINTN CallerBase, UINTN CallerEnd);

// Puts the tables back; StartTicks and EndTicks bound the driver's entry point.
VOID TraceDisarm(EFI_SYSTEM_TABLE* SystemTable, UINT64 StartTicks, UINT64 EndTicks);

// One record per call, then the split of the entry point's time:
//   trace index=<n> service=<name> what=<protocol, variable, size or -> status=<hex16> ticks=<n>
//   trace-split entry-ticks=<n> service-ticks=<n> window-ticks=<n> calls=<n> dropped=<n> hii-ticks=<n>
//               hii-calls=<n> harness-ticks=<n>
// service-ticks counts each outermost call once (a notification a service runs, such as the one
// SignalEvent runs, is in that service's time, with the calls it makes). window-ticks is the gap
// before the counter rate's publication (InstallConfigurationTable of the
// counter-rate table): the 8254 measurement with interrupts masked, plus the little code around it.
// hii-ticks and hii-calls are the firmware's HII services the driver called through the protocols
// (outside any traced service), as the HII wrapper timed them (HiiShim.h); harness-ticks the
// harness's own time inside the entry point: the trace's wrappers around the outermost calls and
// the HII wrapper's own work. The rest of the entry point is the driver's own code.
VOID ReportTrace(const ReportSink& Sink);

// Whether a recorded call of the driver's is in progress (a call made now is inside its time).
bool TraceInsideService();

// The counter ticks from the end of the driver's call before it published its counter rate to that
// publication: the window its measurement ran in. 0 when the calls do not show it.
UINT64 TraceCounterWindowTicks();

}  // namespace e2e
