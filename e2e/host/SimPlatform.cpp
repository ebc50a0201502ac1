#include "e2e/host/SimPlatform.h"

#include <memory>

#include "e2e/harness/HiiShim.h"
#include "e2e/harness/PlatformRun.h"
#include "e2e/harness/ServiceTrace.h"
#include "base/Hw.h"
#include "host/DriverHost.h"
#include "sim/Cmos.h"
#include "sim/Firmware.h"
#include "sim/HiiDatabase.h"
#include "sim/HiiString.h"
#include "sim/Pit8254.h"

namespace e2e {
namespace {

VOID AppendText(VOID* Context, const CHAR8* Text, UINTN Length) {
  static_cast<std::string*>(Context)->append(Text, Length);
}

// The harness's own image: in the simulator it only serves as the agent of the harness's opens.
EFI_STATUS EFIAPI HarnessImageEntry(EFI_HANDLE, EFI_SYSTEM_TABLE*) { return EFI_SUCCESS; }

}  // namespace

SimulatorRun RunInSimulator(const std::vector<uint8_t>* PlanFile) {
  SimulatorRun Run;
  const ReportSink Sink = {AppendText, &Run.Text};
  auto Platform = std::make_unique<Plan>();
  if (PlanFile != nullptr) {
    if (const CHAR8* Problem = DecodePlan(PlanFile->data(), PlanFile->size(), Platform.get())) {
      Run.Passed = ReportRefusedPlan(Problem, Sink);
      Run.Parsed = ParseReport(Run.Text);
      return Run;
    }
  } else {
    BuiltInPlan(Platform.get());
  }
  sim::Firmware Firmware;
  sim::Pit8254 Timer(Firmware);  // a PC's timer, as QEMU's q35 has
  sim::Cmos Cmos(Firmware);       // and its CMOS RAM
  // U-Boot has an HII database and string protocol; so does this firmware.
  sim::HiiDatabase HiiDatabase(Firmware);
  sim::HiiString HiiString(Firmware, HiiDatabase);
  // The order of the real run: the harness starts, writes the selection variables, then loads
  // and starts the driver.
  EFI_HANDLE Harness = Firmware.LoadImage(HarnessImageEntry);
  EFI_STATUS Selection[MaxPlanVariables];
  SetSelectionVariables(Firmware.SystemTable(), *Platform, Selection);
  // The simulator reads SKIP2 blocks: the wrapper only records the registration.
  HiiShimInstall(Firmware.SystemTable(), FALSE);
  EFI_STATUS Services;
  InstallHarnessServices(Firmware.SystemTable(), *Platform, &Services);
  // The loader marks the image runtime code itself; U-Boot's record is marked after LoadImage.
  if (PlanHasService(*Platform, PlanServiceRuntimeImage)) Firmware.SetImageCodeType(EfiRuntimeServicesCode);
  // The image the plan needs: the shipped configuration, or the unload function switched on.
  const LibraryStepObserver Unwatched = {[](VOID*, const LibraryChainStep*, const EFI_STATUS*) {}, nullptr};
  // Everything runs in this process: every call through the tables while the driver starts is its.
  TraceArm(Firmware.SystemTable(), 0, ~static_cast<UINTN>(0));
  const UINT64 Started = TscRead();
  host::LoadedDriver Driver =
      (Platform->ImageFlags & PlanImageUnloadHandler) != 0
          ? host::LoadAndStartDriver(Firmware, Unwatched, TRUE)
          : host::LoadAndStartDriver(Firmware);
  TraceDisarm(Firmware.SystemTable(), Started, TscRead());
  HiiShimRemove();

  const RunContext Context = {Firmware.SystemTable(), Harness, Driver.ImageHandle, EFI_SUCCESS,
                              Driver.EntryStatus, Services};
  Run.Passed = RunPlatform(Context, *Platform, Selection, Sink);
  Run.Parsed = ParseReport(Run.Text);
  return Run;
}

}  // namespace e2e
