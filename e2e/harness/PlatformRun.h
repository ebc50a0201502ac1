// Builds a platform (e2e/harness/PlatformPlan.h: the built-in one of e2e/harness/Platform.h or a plan file) through a firmware's boot services, runs its action
// script against the loaded driver and writes the machine-readable report. Freestanding: the
// same code runs inside U-Boot (in the harness application) and on the host against the
// simulator, so both firmwares see exactly the same calls.
//
// Report: one record per line, each starting with "PCE2E " and made of key=value fields; a field
// named text, when present, is last and runs to the end of the line. Records, in order:
//   begin platform=<name>
//   load status=<hex16>                      (LoadImage of the driver; an error record
//                                             what=load follows when it failed)
//   entry status=<hex16>                     (the driver's entry point, through StartImage)
//   trace index=<n> service=<name> what=<protocol, variable, size or -> status=<hex16> ticks=<n>
//   trace-split entry-ticks=<n> service-ticks=<n> window-ticks=<n> calls=<n> dropped=<n>
//                                            (the driver's calls through the tables while it
//                                             started, and the split of its entry point's time;
//                                             e2e/harness/ServiceTrace.h)
//   service name=<name> present=<yes|no>     (services the start-up chain looks for)
//   table-entry guid=<16 bytes hex> size=<n> present=<yes|no> same=<yes|no>
//                                            (each of the plan's configuration-table entries)
//   tsc published=<yes|no> within=<yes|no> tolerance-ppm=<n> drift-ppm=<n> rate=<Hz> reference=<Hz>
//       reference-stalls=<n> source=<measured|hob|table>
//                                            (the published counter rate against the harness's
//                                             median of five 40 ms spans read from the counter)
//   smm-base moment=<started|end> in-smm-calls=<n> smst-calls=<n>
//   dxe-services moment=<m> descriptors=<n> descriptor-calls=<n> attribute-calls=<n> attribute-failures=<n>
//   memory-space moment=<m> index=<n> base=<hex16> length=<hex16> type=<n> capabilities=<hex16> attributes=<hex16>
//   pointer-conversion moment=<m> register-calls=<n> unregister-calls=<n> held=<n>
//   platform-id moment=<m> value=<n> calls=<n>
//   lockbox-handler moment=<m> silent=<yes|no> requests=<n>
//   image moment=started code-type=<n>     (the firmware services a plan's firmware-services
//                                             record names, after start-up and before the end
//                                             record: what the driver asked of them)
//   published name=startup-record present=<yes|no> data=<hex bytes or -> origin=<driver|other|->
//   published name=shared-list present=<yes|no> empty=<yes|no> origin=<driver|other|->
//                                            (the records the driver publishes for other modules)
//   awaited status=<hex16>                   (the harness installs the protocol the driver awaits)
//   script moment=<started|locked|end> present=<yes|no> below-4gib=<yes|no> data=<hex bytes or ->
//        origin=<driver|other|-> table=<none|script-table|other> [table-total=<n> after-script=<hex>]
//                                            (the writer's table base is zero in data)
//   lockbox moment=<started|locked|end> name=<box> size=<n> attrs=<hex16>
//        holds=<zero|script-table|address> (the table base's box) or used=<n> head=<hex>
//                                            (end: a plan that installs ready-to-lock at its steps)
//   ready-to-lock status=<hex16>             (the harness installs the DXE ready-to-lock protocol)
//                                            (the shared S3 script record before and after the
//                                             lock point, and the lock boxes saved by then)
//   postcode cmos-before=<hex2> cmos-after=<hex2>   (CMOS index 0x73 before and after the start-up)
//   spi-read index=<n> kind=<id|sfdp> mode=<n> | address=<hex8> length=<n> status=<hex16>
//   screen-hook index=<n> shown=<yes|no> console=<model|conout|other|none>
//   text-mode-set index=<n> mode=<n> status=<hex16>
//   graphics-mode-set index=<n> mode=<n> status=<hex16>
//   text-screen mode=<n> columns=<n> rows=<n>
//   text-row index=<row> text=<the row, trailing blanks removed>
//   graphics-screen mode=<n> width=<n> height=<n>
//   debug-code present=<yes|no> data=<hex bytes or ->
//                                            (the SPI part's reads, the platform services hook's
//                                             calls, the harness's screen as the start-up left
//                                             it and H19DebugCode; e2e/harness/ScreenReport.cpp)
//   binding role=<in|out> handle=<image|new> version=<hex8>
//   name role=<in|out> protocol=<cn|cn2> lang=<code> status=<hex16|absent> languages=<list> text=<name>
//   select name=<ConIn|ConOut|ErrOut> status=<hex16>
//   plan-refused text=<problem>              (the plan file on the disk did not pass DecodePlan;
//                                             nothing else is played)
//   step index=<n> action=<connect|disconnect|set-variable|plug|unplug|install|exit-boot-services|unload>
//        device=<name, variable, protocol or -> status=<hex16>
//   exit-boot status=<hex16> attempts=<n> memory-calls=<n>
//                                            (ExitBootServices at its step, and the memory
//                                             services called through the table meanwhile;
//                                             the records after it go to the serial port)
//   snapshot label=<label>                   (the built-in platform's names; a plan file's
//                                             start and action-<n>)
//   var name=<variable> status=<hex16> attrs=<hex8> size=<n> data=<hex bytes or ->
//   device name=<name> tags=<in,out,err or ->
//   open device=<name> protocol=<textin|textout|devicepath|gop|pciio|bus> agent=<role>
//        controller=<role> attrs=<hex8> count=<n>       (OpenProtocolInformation, in its order)
//   hii-register seen=<yes|no> status=<hex16> guid=<package-list|other> expanded=<n>
//   hii-list status=<hex16> found=<yes|no>
//   hii-languages status=<hex16> text=<list>
//   hii-string lang=<tag> id=<n> status=<hex16> utf16=<hex, four digits a character, or ->
//   hii-probe action=<get|set> lang=<tag> id=<n> status=<hex16> utf16=<text read or written>
//   error what=<what> status=<hex16>         (the harness could not build or read the platform)
//   mismatch snapshot=<label> what=<what> text=<detail>   (the driver's outcome is not the expected one)
//   end verdict=<pass|fail> errors=<n> mismatches=<n>
// Handles are named by role: in-binding, out-binding, harness, gfx-driver, a device name, none,
// or other.
#pragma once

#include "e2e/harness/PlatformPlan.h"
#include "uefi/SystemTable.h"

namespace e2e {

inline constexpr const CHAR8* ReportPrefix = "PCE2E ";

// Where report text goes: the harness prints it on the console, the host collects it.
struct ReportSink {
  VOID (*Write)(VOID* Context, const CHAR8* Text, UINTN Length);
  VOID* Context;
};

struct RunContext {
  EFI_SYSTEM_TABLE* SystemTable;
  EFI_HANDLE HarnessImage;  // agent of the harness's own opens
  EFI_HANDLE DriverImage;   // PlatformConsole.efi; none when it could not be loaded
  EFI_STATUS LoadStatus;
  EFI_STATUS EntryStatus;
  EFI_STATUS ServicesStatus = EFI_SUCCESS;  // InstallHarnessServices
};

// Installs the services the harness offers the driver before it starts: a configuration
// database holding the S3 script record addresses, an SMM communication protocol with a
// lock-box handler, and the platform services the plan describes (its HOB list and
// configuration-table entries). Status is the first failure, or EFI_SUCCESS.
VOID InstallHarnessServices(EFI_SYSTEM_TABLE* SystemTable, const Plan& Platform, EFI_STATUS* Status);

// Writes the platform's initial variables (ConIn, ConOut, ErrOut and whatever else it names), as
// a platform's boot manager leaves them, and leaves each SetVariable status in Statuses at the
// variable's number.
VOID SetSelectionVariables(EFI_SYSTEM_TABLE* SystemTable, const Plan& Platform,
                           EFI_STATUS Statuses[MaxPlanVariables]);

// Everything after the driver has been started: reports load and entry, the bindings and the
// driver names, builds the devices, runs the script with its snapshots, compares each snapshot
// with the expected outcome and ends the report. Returns true for a passing run.
bool RunPlatform(const RunContext& Context, const Plan& Platform,
                 const EFI_STATUS SelectionStatuses[MaxPlanVariables], const ReportSink& Sink);

// The report of a run that plays nothing because the plan file was refused: begin, the problem
// and a failing end. Returns false.
bool ReportRefusedPlan(const CHAR8* Problem, const ReportSink& Sink);

}  // namespace e2e
