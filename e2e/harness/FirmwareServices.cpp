/*
 * Sequences the harness's firmware services around the driver's start. Reset clears every service
 * module, and Install puts the planned ones in before StartImage, stopping at the first failure.
 * MarkRuntimeImage changes the loaded image between LoadImage and StartImage, and AfterStartup
 * hands over to the script writer. ReportFirmwareServices prints, at a named moment, the counters
 * each planned service gathered.
 */
#include "e2e/harness/FirmwareServices.h"

#include "e2e/harness/EarlyPublications.h"
#include "e2e/harness/HarnessDxeServices.h"
#include "e2e/harness/HarnessPlatformId.h"
#include "e2e/harness/HarnessPointers.h"
#include "e2e/harness/LockBoxHandler.h"
#include "e2e/harness/RunShared.h"
#include "e2e/harness/ScriptWriter.h"
#include "e2e/harness/SmmBaseOutside.h"
#include "uefi/protocol/LoadedImage.h"

namespace e2e {

VOID FirmwareServicesReset() {
  SmmBaseReset();
  DxeServicesReset();
  PointerConversionReset();
  PlatformIdReset();
  ScriptWriterReset();
  EarlyPublicationsReset();
}

// Status carries the first failure: each later step runs only while it is still a success, so a
// failed service leaves all the ones after it uninstalled.
EFI_STATUS FirmwareServicesInstall(EFI_BOOT_SERVICES* Services, const Plan& Platform) {
  EFI_STATUS Status = EFI_SUCCESS;
  if (PlanHasService(Platform, PlanServiceSmmBase)) Status = SmmBaseInstall(Services);
  if (!EFI_ERROR(Status) && PlanHasService(Platform, PlanServiceDxeServices)) {
    Status = DxeServicesInstall(Services, Platform);
  }
  if (!EFI_ERROR(Status) && PlanHasService(Platform, PlanServicePlatformId)) {
    Status = PlatformIdInstall(Services, Platform.Firmware.PlatformId);
  }
  // These two steps have no service check here; a plan without publications makes
  // EarlyPublicationsInstall return success at once.
  if (!EFI_ERROR(Status)) Status = ScriptWriterBeforeStart(Services, Platform);
  if (!EFI_ERROR(Status)) Status = EarlyPublicationsInstall(Services, Platform);
  // Last, as the simulator's platform installs it: with the service there from the start the
  // driver registers its pointers at once and waits for nothing.
  if (!EFI_ERROR(Status) && PlanHasService(Platform, PlanServicePointerConversion)) {
    Status = PointerConversionInstall(Services);
  }
  return Status;
}

EFI_STATUS MarkRuntimeImage(EFI_BOOT_SERVICES* Services, EFI_HANDLE DriverImage, const Plan& Platform) {
  // A plan without the runtime-image service leaves the image record as the loader made it and
  // reports success.
  if (!PlanHasService(Platform, PlanServiceRuntimeImage)) return EFI_SUCCESS;
  VOID* Loaded = nullptr;
  const EFI_STATUS Status = Services->HandleProtocol(DriverImage, &EFI_LOADED_IMAGE_PROTOCOL::Guid, &Loaded);
  if (EFI_ERROR(Status)) return Status;
  // Only the recorded code type changes; the image stays where it was loaded.
  static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(Loaded)->ImageCodeType = EfiRuntimeServicesCode;
  return EFI_SUCCESS;
}

EFI_STATUS FirmwareServicesAfterStartup(EFI_BOOT_SERVICES* Services, const Plan& Platform) {
  return ScriptWriterAfterStartup(Services, Platform);
}

VOID ReportFirmwareServices(const ReportSink& Sink, const CHAR8* Moment, EFI_HANDLE DriverImage) {
  // Nothing is reported without a played plan or when the plan names no firmware services, so
  // every later line can read P freely.
  if (Played == nullptr || !Played->Firmware.Services) return;
  const Plan& P = *Played;
  if (PlanHasService(P, PlanServiceSmmBase)) {
    Line(Sink, "smm-base").Field("moment", Moment).Decimal("in-smm-calls", SmmBaseInSmmCalls()).Decimal(
        "smst-calls", SmmBaseSmstCalls());
  }
  if (PlanHasService(P, PlanServiceDxeServices)) {
    Line(Sink, "dxe-services")
        .Field("moment", Moment)
        .Decimal("descriptors", DxeMemorySpaceCount())
        .Decimal("descriptor-calls", DxeDescriptorCalls())
        .Decimal("attribute-calls", DxeAttributeCalls())
        .Decimal("attribute-failures", DxeAttributeFailures());
    // One memory-space line per descriptor the DXE services table holds at this moment, indexed
    // from zero.
    for (UINTN Index = 0; Index < DxeMemorySpaceCount(); Index++) {
      const EFI_GCD_MEMORY_SPACE_DESCRIPTOR& D = DxeMemorySpaceAt(Index);
      Line(Sink, "memory-space")
          .Field("moment", Moment)
          .Decimal("index", Index)
          .Hex("base", D.BaseAddress, 16)
          .Hex("length", D.Length, 16)
          .Decimal("type", D.GcdMemoryType)
          .Hex("capabilities", D.Capabilities, 16)
          .Hex("attributes", D.Attributes, 16);
    }
  }
  if (PlanHasService(P, PlanServicePointerConversion)) {
    Line(Sink, "pointer-conversion")
        .Field("moment", Moment)
        .Decimal("register-calls", PointerRegisterCalls())
        .Decimal("unregister-calls", PointerUnregisterCalls())
        .Decimal("held", PointersHeld());
  }
  if (PlanHasService(P, PlanServicePlatformId)) {
    Line(Sink, "platform-id").Field("moment", Moment).Decimal("value", P.Firmware.PlatformId).Decimal(
        "calls", PlatformIdCalls());
  }
  if (PlanHasService(P, PlanServiceLockBox)) {
    Line(Sink, "lockbox-handler")
        .Field("moment", Moment)
        .Field("silent", PlanHasService(P, PlanServiceLockBoxSilent) ? "yes" : "no")
        .Decimal("requests", LockBoxRequests());
  }
  // The image as the driver saw it loaded (the loaded-image record's code type).
  if (DriverImage != nullptr && !State.BootServicesEnded) {
    VOID* Loaded = nullptr;
    // The image line needs HandleProtocol, a boot service, which is why the test above skips it
    // once boot services have ended; a failed lookup just omits the line.
    if (!EFI_ERROR(Bs->HandleProtocol(DriverImage, &EFI_LOADED_IMAGE_PROTOCOL::Guid, &Loaded))) {
      Line(Sink, "image").Field("moment", Moment).Decimal(
          "code-type", static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(Loaded)->ImageCodeType);
    }
  }
}

}  // namespace e2e
