// Images linked into the host program: an image handle with the loaded-image protocol, and its
// start.
#include "sim/FirmwareImpl.h"

#include "uefi/protocol/LoadedImage.h"

namespace sim {

EFI_STATUS EFIAPI Firmware::Impl::LoadImage(
    BOOLEAN, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL*, VOID*, UINTN, EFI_HANDLE*) {
  // The simulator runs images linked into the host program (Firmware::LoadImage).
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI Firmware::Impl::StartImage(
    EFI_HANDLE Image, UINTN* ExitDataSize, CHAR16** ExitData) {
  if (ExitDataSize != nullptr) *ExitDataSize = 0;
  if (ExitData != nullptr) *ExitData = nullptr;
  return F().StartImage(Image);
}

EFI_HANDLE Firmware::LoadImage(EFI_IMAGE_ENTRY_POINT Entry) {
  auto* Loaded = new EFI_LOADED_IMAGE_PROTOCOL{};
  Loaded->Revision = EFI_LOADED_IMAGE_PROTOCOL::REVISION;
  Loaded->SystemTable = &SystemTable_;
  Loaded->ImageCodeType = ImageCodeType_;
  Loaded->ImageDataType = EfiBootServicesData;
  LoadedImages_.emplace_back(Loaded);
  EFI_HANDLE Image = nullptr;
  InstallProtocol(&Image, EFI_LOADED_IMAGE_PROTOCOL::Guid, Loaded);
  ImageEntries_[Image] = Entry;
  return Image;
}

EFI_STATUS Firmware::StartImage(EFI_HANDLE Image) {
  auto It = ImageEntries_.find(Image);
  if (It == ImageEntries_.end()) return EFI_INVALID_PARAMETER;
  return It->second(Image, &SystemTable_);
}

}  // namespace sim
