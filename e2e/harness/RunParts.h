// The parts of a run that read back and report what the driver did: each in its own file.
// Freestanding.
#pragma once

#include "e2e/harness/PlatformRun.h"

namespace e2e {

// DriverIdentity.cpp: the driver's two bindings (the text-input one on the image handle) and its
// name through both component-name protocols on each.
bool BindingsOfDriver(const RunContext& Context, const ReportSink& Sink);
VOID ReportNames(const ReportSink& Sink);

// StartUpReport.cpp: which of the services the start-up chain looks for this firmware has, and
// the counter rate the driver published, checked against the harness's own measurement.
VOID ReportStartUpServices(const ReportSink& Sink, EFI_SYSTEM_TABLE* SystemTable);

// PublicationsReport.cpp: the records the driver publishes, the awaited protocol installed, the
// script record and lock boxes before and after the ready-to-lock point.
VOID ReportPublications(const ReportSink& Sink);
VOID ReportScriptAtEnd(const ReportSink& Sink);

// PostCodeReport.cpp: PostCodeArm writes a sentinel into CMOS index 0x73 before the driver starts;
// ReportPostCode reads back what the driver left there.
VOID PostCodeArm();
VOID ReportPostCode(const ReportSink& Sink);

// ScreenReport.cpp: the SPI part's reads, the platform services hook's calls, the modes set and
// the screen as the driver's start-up left them, and the debug-code display's setting; only for
// a plan that plays the screen, the hook or the part, or leaves the display's marker HOB.
bool PlanPlaysScreen(const Plan& P);
bool PlanLeavesDebugMarker(const Plan& P);
VOID ReportScreen(const ReportSink& Sink, EFI_SYSTEM_TABLE* SystemTable);

// DatabaseFlashReport.cpp: which configuration database the driver found and the values it set
// there while it started, and the hash calls it made.
VOID ReportDatabaseAndFlash(const ReportSink& Sink);

// HiiReport.cpp: the driver's package list as the firmware's HII database holds it.
VOID ReportHii(const ReportSink& Sink);

// Snapshot.cpp: the console variables, tags and console-protocol openers after a snapshot's
// steps, checked against the expected outcome where the plan has one.
VOID TakeSnapshot(const ReportSink& Sink, INT32 Snapshot);

}  // namespace e2e
