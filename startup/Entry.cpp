#include "startup/Entry.h"

#include "console/DriverModel.h"
#include "core/Module.h"
#include "flash/FlashPart.h"
#include "flash/SpiController.h"
#include "hii/BootMessageStrings.h"
#include "hii/HiiStrings.h"
#include "hii/VersionInfo.h"
#include "platform/Environment.h"
#include "platform/Lookup.h"
#include "platform/Publications.h"
#include "platform/S3Script.h"
#include "platform/TscRate.h"
#include "platform/VariableAccess.h"
#include "uefi/protocol/LoadedImage.h"

namespace {

EFI_STATUS StoreSystemTable(EFI_HANDLE, EFI_SYSTEM_TABLE* SystemTable) {
  ModuleSystemTable = SystemTable;
  ModuleBootServices = SystemTable->BootServices;
  return EFI_SUCCESS;
}

EFI_STATUS StoreRuntimeServices(EFI_HANDLE, EFI_SYSTEM_TABLE* SystemTable) {
  ModuleRuntimeServices = SystemTable->RuntimeServices;
  return EFI_SUCCESS;
}

// The last step of the chain. Its actions run in a fixed order and each may end it early.
EFI_STATUS FinalInitialiser(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE*) {
  const EFI_STATUS Status = StartupRecordPublish();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  DriverHiiHandle = HiiPackagesAdd(&StringPackageListGuid, ImageHandle, BootMessageStrings,
                                   static_cast<const UINT8*>(nullptr));
  if (DriverHiiHandle == nullptr) {
    return EFI_ABORTED;
  }
  VersionStringsFill(DriverHiiHandle);
  AwaitedProtocolWatch();
  return EFI_SUCCESS;
}

}  // namespace

// Fixed order. The module pointers come first: every later step reaches the firmware through
// them.
const LibraryChainStep LibraryInitialisers[] = {
    {"ModulePointers", StoreSystemTable},
    {"RuntimeServicesPointer", StoreRuntimeServices},
    {"HobList", HobListInitialise},
    {"TscFrequency", TscRateInitialise},
    {"HiiProtocols", HiiProtocolsLocate},
    {"DxeServices", DxeServicesInitialise},
    {"RuntimeImage", RuntimeImageInitialise},
    {"SmmExitBoot", SmmExitBootInitialise},
    {"FlashDevicePointer", FlashPointerInitialise},
    {"S3BootScript", S3ScriptInitialise},
    {"VariableAccess", VariableAccessInitialise},
    {"SpiController", SpiControllerInit},
    {"FlashPart", FlashPartInitialise},
    {"SharedList", SharedListPublish},
    {"FinalInitialiser", FinalInitialiser},
};
const UINTN LibraryInitialiserCount = sizeof LibraryInitialisers / sizeof LibraryInitialisers[0];

// The reverse of the initialisers that register something. The pointer-service clean-up comes
// last, so the other layers' withdrawals still find the service.
const LibraryChainStep LibraryFinalisers[] = {
    {"AwaitedProtocol", AwaitedProtocolFinalise},
    {"SpiController", SpiControllerFini},
    {"VariableAccess", VariableAccessFinalise},
    {"S3BootScript", S3ScriptFinalise},
    {"FlashDevicePointer", FlashPointerFinalise},
    {"ExitBootEvent", ExitBootFinalise},
    {"RuntimeImage", RuntimeImageFinalise},
};
const UINTN LibraryFinaliserCount = sizeof LibraryFinalisers / sizeof LibraryFinalisers[0];

namespace {

VOID RunChain(const LibraryChainStep* Steps, UINTN Count, EFI_HANDLE ImageHandle,
              EFI_SYSTEM_TABLE* SystemTable, const LibraryStepObserver* Observer) {
  // No step's status stops a chain: a layer that fails leaves its own state absent.
  for (UINTN Index = 0; Index < Count; Index++) {
    if (Observer != nullptr) {
      Observer->Observe(Observer->Context, &Steps[Index], nullptr);
    }
    const EFI_STATUS Status = Steps[Index].Run(ImageHandle, SystemTable);
    if (Observer != nullptr) {
      Observer->Observe(Observer->Context, &Steps[Index], &Status);
    }
  }
}

}  // namespace

EFI_STATUS RunLibraryInitialisers(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable,
                                  const LibraryStepObserver* Observer) {
  RunChain(LibraryInitialisers, LibraryInitialiserCount, ImageHandle, SystemTable, Observer);
  return EFI_SUCCESS;
}

EFI_STATUS RunLibraryFinalisers(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable,
                                const LibraryStepObserver* Observer) {
  RunChain(LibraryFinalisers, LibraryFinaliserCount, ImageHandle, SystemTable, Observer);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ImageUnload(EFI_HANDLE ImageHandle) {
  RunLibraryFinalisers(ImageHandle, ModuleSystemTable);
  return EFI_SUCCESS;
}

EFI_STATUS ImageEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable,
                      const EntryConfiguration& Configuration) {
  if (Configuration.MinimumSystemTableRevision != 0 &&
      SystemTable->Hdr.Revision < Configuration.MinimumSystemTableRevision) {
    return EFI_INCOMPATIBLE_VERSION;
  }

  RunLibraryInitialisers(ImageHandle, SystemTable, Configuration.Observer);

  if (Configuration.UnloadHandlerEnabled) {
    // The firmware installs the loaded-image protocol on every image handle; should it be
    // missing anyway, the image simply stays resident.
    EFI_LOADED_IMAGE_PROTOCOL* LoadedImage = nullptr;
    EFI_STATUS Status = ModuleBootServices->HandleProtocol(
        ImageHandle, &EFI_LOADED_IMAGE_PROTOCOL::Guid, reinterpret_cast<VOID**>(&LoadedImage));
    if (!EFI_ERROR(Status) && LoadedImage != nullptr) {
      LoadedImage->Unload = ImageUnload;
    }
  }

  EFI_STATUS Status = Configuration.Publish(ImageHandle, SystemTable);
  if (EFI_ERROR(Status)) {
    RunLibraryFinalisers(ImageHandle, SystemTable, Configuration.Observer);
  }
  return Status;
}

namespace {
// The image built for the real-firmware unload test (PC_UNLOAD_IMAGE) installs its unload
// function; the shipped image keeps the configured switch.
#ifdef PC_UNLOAD_IMAGE
constexpr BOOLEAN BuiltUnloadHandler = TRUE;
#else
constexpr BOOLEAN BuiltUnloadHandler = UnloadHandlerEnabled;
#endif
}  // namespace

extern "C" EFI_STATUS EFIAPI PlatformConsoleEntryPoint(EFI_HANDLE ImageHandle,
                                                       EFI_SYSTEM_TABLE* SystemTable) {
  static constexpr EntryConfiguration Built = {MinimumSystemTableRevision, BuiltUnloadHandler,
                                               InstallDriverModel, nullptr};
  return ImageEntry(ImageHandle, SystemTable, Built);
}
