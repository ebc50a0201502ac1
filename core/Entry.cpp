#include "core/Entry.h"

#include "console/DriverModel.h"
#include "core/Module.h"
#include "hii/BootMessageStrings.h"
#include "hii/HiiStrings.h"
#include "hii/VersionInfo.h"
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
  DriverHiiHandle = HiiPackagesAdd(&StringPackageListGuid, ImageHandle, BootMessageStrings,
                                   static_cast<const UINT8*>(nullptr));
  if (DriverHiiHandle == nullptr) {
    return EFI_ABORTED;
  }
  VersionStringsFill(DriverHiiHandle);
  return EFI_SUCCESS;
}

}  // namespace

// Fixed order. The module pointers come first: every later step reaches the firmware through
// them. The platform-service steps join at their positions as they are built: HOB list, counter
// rate, HII protocols, DXE services, the three environment steps, S3 script, variable access,
// SPI controller, flash part, shared list anchor, then the final initialiser.
const LibraryChainStep LibraryInitialisers[] = {
    {"ModulePointers", StoreSystemTable},
    {"RuntimeServicesPointer", StoreRuntimeServices},
    {"HiiProtocolsLocate", HiiProtocolsLocate},
    {"FinalInitialiser", FinalInitialiser},
};
const UINTN LibraryInitialiserCount = sizeof LibraryInitialisers / sizeof LibraryInitialisers[0];

// The reverse of the initialisers that register something; none of the built steps does yet.
const LibraryChainStep LibraryFinalisers[] = {
    {nullptr, nullptr},
};
const UINTN LibraryFinaliserCount = 0;

EFI_STATUS RunLibraryInitialisers(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  // No step's status stops the chain: a layer that fails leaves its own state absent.
  for (UINTN Index = 0; Index < LibraryInitialiserCount; Index++) {
    LibraryInitialisers[Index].Run(ImageHandle, SystemTable);
  }
  return EFI_SUCCESS;
}

EFI_STATUS RunLibraryFinalisers(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  for (UINTN Index = 0; Index < LibraryFinaliserCount; Index++) {
    LibraryFinalisers[Index].Run(ImageHandle, SystemTable);
  }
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

  RunLibraryInitialisers(ImageHandle, SystemTable);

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
    RunLibraryFinalisers(ImageHandle, SystemTable);
  }
  return Status;
}

extern "C" EFI_STATUS EFIAPI PlatformConsoleEntryPoint(EFI_HANDLE ImageHandle,
                                                       EFI_SYSTEM_TABLE* SystemTable) {
  static constexpr EntryConfiguration Built = {MinimumSystemTableRevision, UnloadHandlerEnabled,
                                               InstallDriverModel};
  return ImageEntry(ImageHandle, SystemTable, Built);
}
