/*
 * Builds and plays one platform run: InstallHarnessServices and SetSelectionVariables run before
 * the driver starts, and RunPlatform does everything after. RunPlatform first points the shared
 * Played, Bs and Rt at this plan and system table and clears State and the device table, because
 * the report and step functions read them. It then reports the driver's start-up, builds the
 * devices, plays each script step and writes the end record. The verdict rests on State.Errors and
 * State.Mismatches, which every stage may raise.
 */
#include "e2e/harness/PlatformRun.h"

#include "e2e/harness/ConfigDatabase.h"
#include "e2e/harness/DeviceLifecycle.h"
#include "e2e/harness/FirmwareServices.h"
#include "e2e/harness/FlashMapPlacement.h"
#include "e2e/harness/HarnessHash.h"
#include "e2e/harness/ConfigTableEntries.h"
#include "e2e/harness/HobList.h"
#include "e2e/harness/HarnessDevices.h"
#include "e2e/harness/LifecycleActions.h"
#include "e2e/harness/LockBoxHandler.h"
#include "e2e/harness/GraphicsOutputModel.h"
#include "e2e/harness/PlatformServicesHook.h"
#include "e2e/harness/SpiFlashModel.h"
#include "e2e/harness/TextConsoleModel.h"
#include "e2e/harness/PlatformPlan.h"
#include "e2e/harness/RunParts.h"
#include "e2e/harness/RunShared.h"
#include "e2e/harness/ServiceTrace.h"
#include "uefi/protocol/LoadedImage.h"

namespace e2e {

// The harness's modules are reset first, then installed in a fixed order. Each install after the
// first runs only while *Status is still a success, so *Status ends as the first failure and every
// later service is skipped. For example, if FlashMapPlace fails, neither the hash service nor the
// HOB list is installed. The lock-box handler is installed only when the plan names that service,
// and a second plan flag turns on its silent mode.
VOID InstallHarnessServices(EFI_SYSTEM_TABLE* SystemTable, const Plan& Platform, EFI_STATUS* Status) {
  PostCodeArm();
  ConfigDatabaseReset();
  HarnessHashReset();
  LockBoxHandlerReset();
  FirmwareServicesReset();
  EFI_BOOT_SERVICES* Services = SystemTable->BootServices;
  *Status = ConfigDatabaseInstall(Services, Platform);
  if (!EFI_ERROR(*Status)) *Status = FlashMapPlace(Services, Platform);
  if (!EFI_ERROR(*Status)) *Status = HarnessHashInstall(Services, Platform);
  if (!EFI_ERROR(*Status) && PlanHasService(Platform, PlanServiceLockBox)) {
    *Status = LockBoxHandlerInstall(Services, PlanHasService(Platform, PlanServiceLockBoxSilent));
  }
  if (!EFI_ERROR(*Status)) *Status = HobListInstall(Services, Platform);
  if (!EFI_ERROR(*Status)) *Status = ConfigTableEntriesInstall(Services, Platform);
  if (!EFI_ERROR(*Status)) *Status = FirmwareServicesInstall(Services, Platform);
  // The screen, the platform services protocol and the SPI part, where the plan has them.
  if (!EFI_ERROR(*Status)) *Status = TextConsoleModelInstall(SystemTable, Platform);
  // The graphics, platform-services and SPI models get only the plan's Screen part, while the text
  // console gets the whole system table.
  if (!EFI_ERROR(*Status)) *Status = GraphicsOutputModelInstall(Services, Platform.Screen);
  if (!EFI_ERROR(*Status)) *Status = PlatformServicesHookInstall(Services, Platform.Screen);
  if (!EFI_ERROR(*Status)) *Status = SpiFlashModelInstall(Services, Platform.Screen);
}

// Only variables marked Initial are written, and each status goes into the slot with the same
// index as its variable. Slots for other variables keep whatever the caller put there; ReportStart
// reads only the Initial ones.
VOID SetSelectionVariables(EFI_SYSTEM_TABLE* SystemTable, const Plan& Platform,
                           EFI_STATUS Statuses[MaxPlanVariables]) {
  for (UINTN Index = 0; Index < Platform.VariableCount; Index++) {
    const PlanVariable& V = Platform.Variables[Index];
    if (!V.Initial) continue;
    Statuses[Index] = SystemTable->RuntimeServices->SetVariable(
        V.Name, &V.Guid, V.Attributes, V.DataSize, const_cast<UINT8*>(V.Data));
  }
}

// The platform field is "-" and the counts are fixed at one error and no mismatches, so this
// report always ends in a fail verdict.
bool ReportRefusedPlan(const CHAR8* Problem, const ReportSink& Sink) {
  Line(Sink, "begin").Field("platform", "-");
  Line(Sink, "plan-refused").Field("text", Problem);
  Line(Sink, "end").Field("verdict", "fail").Decimal("errors", 1).Decimal("mismatches", 0);
  return false;
}

namespace {

// The load, the entry and the image, then what the driver's start-up left: its calls, the
// services and publications, the screen, the database, the selection variables' statuses.
VOID ReportStart(const RunContext& Context, const Plan& Platform, const EFI_STATUS SelectionStatuses[MaxPlanVariables],
                 const ReportSink& Sink) {
  Line(Sink, "begin").Field("platform", Platform.Name);
  Line(Sink, "load").Status("status", Context.LoadStatus);
  // A load that succeeded but gave no image is recorded as EFI_NOT_FOUND, so the error record
  // always carries an error status.
  if (EFI_ERROR(Context.LoadStatus) || Context.DriverImage == nullptr) {
    ReportError(Sink, "load", EFI_ERROR(Context.LoadStatus) ? Context.LoadStatus : EFI_NOT_FOUND);
  }
  Line(Sink, "entry").Status("status", Context.EntryStatus);
  // The test is against EFI_SUCCESS rather than EFI_ERROR, so a warning status from the entry
  // point is also a mismatch.
  if (Context.EntryStatus != EFI_SUCCESS) {
    ReportMismatch(Sink, "start", "entry", "EFI_SUCCESS");
  }
  if (EFI_ERROR(Context.ServicesStatus)) ReportError(Sink, "harness-services", Context.ServicesStatus);
  // The image must be the one the plan needs: with an unload function exactly when it asks for one.
  if (Context.DriverImage != nullptr) {
    VOID* Loaded = nullptr;
    // The image counts as unloadable only if HandleProtocol succeeds, returns a non-null interface
    // and that interface has Unload set. An image without the loaded-image protocol counts as
    // having no unload function.
    const bool Unloadable = !EFI_ERROR(Bs->HandleProtocol(Context.DriverImage, &EFI_LOADED_IMAGE_PROTOCOL::Guid, &Loaded)) &&
                            Loaded != nullptr && static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(Loaded)->Unload != nullptr;
    // The mismatch text states what the plan expected, which is the opposite of what was found.
    if (Unloadable != ((Platform.ImageFlags & PlanImageUnloadHandler) != 0)) {
      ReportMismatch(Sink, "start", "image", Unloadable ? "an image without an unload function" : "an image with an unload function");
    }
  }
  ReportTrace(Sink);
  if (Context.DriverImage != nullptr) {
    // The after-startup work runs only when a driver image exists; any failure there is counted as
    // an error.
    const EFI_STATUS After = FirmwareServicesAfterStartup(Bs, Platform);
    if (EFI_ERROR(After)) ReportError(Sink, "after-startup", After);
  }
  ReportStartUpServices(Sink, Context.SystemTable);
  ReportFirmwareServices(Sink, "started", Context.DriverImage);
  ReportPublications(Sink);
  ReportPostCode(Sink);
  ReportScreen(Sink, Context.SystemTable);
  ReportDatabaseAndFlash(Sink);
  // Selection records follow plan order and cover only Initial variables. A failed SetVariable
  // counts as an error, not a mismatch.
  for (UINTN Index = 0; Index < Platform.VariableCount; Index++) {
    if (!Platform.Variables[Index].Initial) continue;
    Line(Sink, "select").Field("name", Platform.Variables[Index].AsciiName).Status("status", SelectionStatuses[Index]);
    if (EFI_ERROR(SelectionStatuses[Index])) State.Errors++;
  }
}

// The driver's two bindings, their names and its HII strings.
VOID ReportDriver(const RunContext& Context, const ReportSink& Sink) {
  // Bindings are checked only for a loaded image. Names are reported whenever both bindings are
  // recorded in State, and HII again needs the image.
  if (Context.DriverImage != nullptr && !BindingsOfDriver(Context, Sink)) {
    ReportMismatch(Sink, "start", "bindings", "two bindings, text input on the image handle");
  }
  if (State.InBinding != nullptr && State.OutBinding != nullptr) {
    ReportNames(Sink);
  }
  if (Context.DriverImage != nullptr) ReportHii(Sink);
}

// The graphics driver, the other driver (for a plan with held devices) and every device present
// from the start; false, with an error record, at the first the harness could not install.
bool BuildPlatform(const Plan& Platform, const ReportSink& Sink) {
  // The graphics driver handle carries only a marker GUID with a null interface. If this install
  // fails, Built stays false, so neither the other driver nor any device is installed.
  EFI_STATUS Status =
      Bs->InstallProtocolInterface(&State.GraphicsDriver, &GraphicsDriverGuid, EFI_NATIVE_INTERFACE, nullptr);
  if (EFI_ERROR(Status)) ReportError(Sink, "graphics-driver", Status);
  bool Built = !EFI_ERROR(Status);
  bool AnyHeld = false;
  // The held flag is checked on every played device; a single held device is enough for the other
  // driver to be installed.
  for (INT32 Device = 0; Device < PlayedDevices(); Device++) {
    if (Platform.DeviceFlags[Device] & PlanDeviceHeld) AnyHeld = true;
  }
  if (Built && AnyHeld) {
    Status = Bs->InstallProtocolInterface(&State.OtherDriver, &OtherDriverGuid, EFI_NATIVE_INTERFACE, nullptr);
    if (EFI_ERROR(Status)) {
      ReportError(Sink, "other-driver", Status);
      Built = false;
    }
  }
  // The loop stops at the first device that fails, and devices flagged absent are skipped. For
  // example, with devices 0 to 2 and device 1 absent, only 0 and 2 are brought; if 0 fails, 2 is
  // never tried.
  for (INT32 Device = 0; Device < PlayedDevices() && Built; Device++) {
    if (Platform.DeviceFlags[Device] & PlanDeviceAbsent) continue;
    Status = BringDevice(Device);
    if (EFI_ERROR(Status)) {
      ReportError(Sink, DeviceOf(Device).Name, Status);
      Built = false;
    }
  }
  return Built;
}

// ---- The steps: one function per action, each writing its step record ----

VOID StepLine(const ReportSink& Sink, UINTN Step, const CHAR8* Action, const CHAR8* Device, EFI_STATUS Status) {
  // Every step record has the same field order: index, action, device, status.
  Line(Sink, "step").Decimal("index", Step).Field("action", Action).Field("device", Device).Status("status", Status);
}

// A snapshot step writes no step record of its own.
VOID PlaySnapshotStep(const RunContext&, const Plan&, UINTN, const ScriptStep& S, const ReportSink& Sink) {
  // With boot services gone there is nothing the harness may read back.
  if (!State.BootServicesEnded) TakeSnapshot(Sink, S.Device);
}

VOID PlayInstallStep(const RunContext&, const Plan&, UINTN Step, const ScriptStep& S, const ReportSink& Sink) {
  const EFI_STATUS Status = PlayInstall(S.Device);
  StepLine(Sink, Step, "install", PlanProtocolName(S.Device), Status);
}

// The step record and the exit-boot record carry the same status. A failure counts one error, and
// any memory call made inside ExitBootServices is a separate mismatch.
VOID PlayExitBootServicesStep(const RunContext& Context, const Plan&, UINTN Step, const ScriptStep&,
                              const ReportSink& Sink) {
  const ExitBootOutcome Exit = PlayExitBootServices(Context);
  StepLine(Sink, Step, "exit-boot-services", "-", Exit.Status);
  Line(Sink, "exit-boot")
      .Status("status", Exit.Status)
      .Decimal("attempts", Exit.Attempts)
      .Decimal("memory-calls", Exit.MemoryCalls);
  if (Exit.Status != EFI_SUCCESS) State.Errors++;
  if (Exit.MemoryCalls != 0) {
    ReportMismatch(Sink, "exit-boot-services", "memory-calls", "no memory service inside ExitBootServices");
  }
}

VOID PlayUnloadStep(const RunContext& Context, const Plan&, UINTN Step, const ScriptStep&, const ReportSink& Sink) {
  const EFI_STATUS Status = PlayUnload(Context);
  StepLine(Sink, Step, "unload", "-", Status);
}

// For this action S.Device is an index into Platform.Variables, not a device number.
VOID PlaySetVariableStep(const RunContext&, const Plan& Platform, UINTN Step, const ScriptStep& S, const ReportSink& Sink) {
  const PlanVariable& V = Platform.Variables[S.Device];
  const EFI_STATUS Status =
      Rt->SetVariable(V.Name, const_cast<EFI_GUID*>(&V.Guid), V.Attributes, V.DataSize, const_cast<UINT8*>(V.Data));
  StepLine(Sink, Step, "set-variable", V.AsciiName, Status);
}

VOID PlayPlugStep(const RunContext&, const Plan&, UINTN Step, const ScriptStep& S, const ReportSink& Sink) {
  // A device the harness could not bring stays absent; steps naming it report the failure.
  const EFI_STATUS Status = BringDevice(S.Device);
  StepLine(Sink, Step, "plug", DeviceOf(S.Device).Name, Status);
}

VOID PlayUnplugStep(const RunContext&, const Plan&, UINTN Step, const ScriptStep& S, const ReportSink& Sink) {
  const EFI_STATUS Status = TakeOffDevice(S.Device);
  StepLine(Sink, Step, "unplug", DeviceOf(S.Device).Name, Status);
}

// Connect and disconnect (and any action the plan decoder let through that names none of the
// others): a device without a handle is not found.
VOID PlayConnectStep(const RunContext&, const Plan&, UINTN Step, const ScriptStep& S, const ReportSink& Sink) {
  // Every action not matched in PlayStep lands here: only Connect connects and all others
  // disconnect. A device with no handle gets EFI_NOT_FOUND without any boot-service call, and
  // connecting is not recursive.
  const bool Connect = S.What == Action::Connect;
  EFI_STATUS Status = EFI_NOT_FOUND;
  if (State.Devices[S.Device] != nullptr) {
    Status = Connect ? Bs->ConnectController(State.Devices[S.Device], nullptr, nullptr, FALSE)
                     : Bs->DisconnectController(State.Devices[S.Device], nullptr, nullptr);
  }
  StepLine(Sink, Step, Connect ? "connect" : "disconnect", DeviceOf(S.Device).Name, Status);
}

// The switch dispatches on S.What, and each handler writes its own records.
VOID PlayStep(const RunContext& Context, const Plan& Platform, UINTN Step, const ReportSink& Sink) {
  const ScriptStep& S = Platform.Steps[Step];
  switch (S.What) {
    case Action::Snapshot: return PlaySnapshotStep(Context, Platform, Step, S, Sink);
    case Action::Install: return PlayInstallStep(Context, Platform, Step, S, Sink);
    case Action::ExitBootServices: return PlayExitBootServicesStep(Context, Platform, Step, S, Sink);
    case Action::Unload: return PlayUnloadStep(Context, Platform, Step, S, Sink);
    case Action::SetVariable: return PlaySetVariableStep(Context, Platform, Step, S, Sink);
    case Action::Plug: return PlayPlugStep(Context, Platform, Step, S, Sink);
    case Action::Unplug: return PlayUnplugStep(Context, Platform, Step, S, Sink);
    default: return PlayConnectStep(Context, Platform, Step, S, Sink);
  }
}

}  // namespace

bool RunPlatform(const RunContext& Context, const Plan& Platform,
                 const EFI_STATUS SelectionStatuses[MaxPlanVariables], const ReportSink& Sink) {
  // These globals must be set before ReportStart, which calls through Bs. Clearing State keeps
  // counts and handles from an earlier run from carrying over.
  Played = &Platform;
  Bs = Context.SystemTable->BootServices;
  Rt = Context.SystemTable->RuntimeServices;
  Clear(State);
  ClearDevices();
  // The harness handle is stored after the clear so that it survives it.
  State.Harness = Context.HarnessImage;

  ReportStart(Context, Platform, SelectionStatuses, Sink);
  ReportDriver(Context, Sink);
  // When building fails, no step is played, but the end reports and the verdict are still written.
  if (BuildPlatform(Platform, Sink)) {
    for (UINTN Step = 0; Step < Platform.StepCount; Step++) PlayStep(Context, Platform, Step, Sink);
  }

  ReportScriptAtEnd(Sink);
  ReportFirmwareServices(Sink, "end", nullptr);
  // The run passes only with zero errors and zero mismatches, whichever stage raised them.
  const bool Pass = State.Errors == 0 && State.Mismatches == 0;
  Line(Sink, "end")
      .Field("verdict", Pass ? "pass" : "fail")
      .Decimal("errors", State.Errors)
      .Decimal("mismatches", State.Mismatches);
  return Pass;
}

}  // namespace e2e
