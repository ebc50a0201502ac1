// The end of boot services as an OS loader reaches it through the table, and the unloading of an
// image: GetMemoryMap (a map key that ExitBootServices checks), ExitBootServices (the
// exit-boot-services group signalled, its rule enforced) and UnloadImage (the image's own unload
// function, or EFI_UNSUPPORTED when it has none; once it succeeded, the firmware closes every
// protocol the image still holds open as agent, as a firmware does when it frees the image).
#include "sim/FirmwareImpl.h"

#include "uefi/protocol/LoadedImage.h"

namespace sim {

namespace {
// The simulator keeps no memory map; the key only has to match between the two calls.
constexpr UINTN SimulatedMapKey = 0x5EED;
constexpr UINTN SimulatedDescriptorSize = 48;
}  // namespace

EFI_STATUS EFIAPI Firmware::Impl::GetMemoryMap(UINTN* MapSize, VOID*, UINTN* MapKey, UINTN* DescriptorSize,
                                               UINT32* DescriptorVersion) {
  if (MapSize == nullptr || MapKey == nullptr || DescriptorSize == nullptr || DescriptorVersion == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *MapSize = 0;
  *MapKey = SimulatedMapKey;
  *DescriptorSize = SimulatedDescriptorSize;
  *DescriptorVersion = 1;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Firmware::Impl::ExitBootServices(EFI_HANDLE, UINTN MapKey) {
  if (MapKey != SimulatedMapKey) return EFI_INVALID_PARAMETER;
  F().ExitBootServices();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Firmware::Impl::UnloadImage(EFI_HANDLE Image) {
  auto* Loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(F().Interface(Image, EFI_LOADED_IMAGE_PROTOCOL::Guid));
  if (Loaded == nullptr) return EFI_INVALID_PARAMETER;
  if (Loaded->Unload == nullptr) return EFI_UNSUPPORTED;
  const EFI_STATUS Status = Loaded->Unload(Image);
  if (EFI_ERROR(Status)) return Status;
  for (EFI_HANDLE Handle : F().Handles()) {
    for (const EFI_GUID& Protocol : F().Protocols(Handle)) {
      for (const OpenRecord& Open : F().OpenRecords(Handle, Protocol)) {
        if (Open.Agent == Image) F().CloseProtocol(Handle, Protocol, Open.Agent, Open.Controller);
      }
    }
  }
  return EFI_SUCCESS;
}

}  // namespace sim
