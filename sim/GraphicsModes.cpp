/*
 * Serves a list of width-by-height modes through EFI_GRAPHICS_OUTPUT_PROTOCOL. Record_ puts the
 * protocol table first and the owning object after it, so the static callbacks can get back to the
 * object from This. Select keeps ModeRecord_ and Info_ describing the current mode, and SetMode
 * logs every request before changing it.
 */
#include "sim/GraphicsModes.h"

namespace sim {

GraphicsModes::GraphicsModes(std::vector<std::pair<uint32_t, uint32_t>> Modes, uint32_t Current)
    : Record_{{QueryMode, SetMode, nullptr, &ModeRecord_}, this}, Modes_(std::move(Modes)) {
  ModeRecord_.MaxMode = static_cast<UINT32>(Modes_.size());
  ModeRecord_.Info = &Info_;
  ModeRecord_.SizeOfInfo = sizeof Info_;
  // Current must index Modes_; Select does not check it.
  Select(Current);
}

EFI_HANDLE GraphicsModes::Install(Firmware& Fw) {
  EFI_HANDLE Handle = nullptr;
  Fw.InstallProtocol(&Handle, EFI_GRAPHICS_OUTPUT_PROTOCOL::Guid, Protocol());
  return Handle;
}

GraphicsModes& GraphicsModes::From(EFI_GRAPHICS_OUTPUT_PROTOCOL* This) {
  return *reinterpret_cast<Record*>(This)->Owner;
}

void GraphicsModes::Select(uint32_t Mode) {
  ModeRecord_.Mode = Mode;
  Info_ = {};
  Info_.HorizontalResolution = Modes_[Mode].first;
  Info_.VerticalResolution = Modes_[Mode].second;
  Info_.PixelFormat = PixelBlueGreenRedReserved8BitPerColor;
  Info_.PixelsPerScanLine = Modes_[Mode].first;
  // Four bytes a pixel with no row padding: 1024 by 768 gives 3,145,728 bytes.
  ModeRecord_.FrameBufferSize = static_cast<UINTN>(Modes_[Mode].first) * Modes_[Mode].second * 4;
}

EFI_STATUS EFIAPI GraphicsModes::QueryMode(EFI_GRAPHICS_OUTPUT_PROTOCOL* This, UINT32 Mode,
                                           UINTN* SizeOfInfo,
                                           EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** Info) {
  auto& Self = From(This);
  if (SizeOfInfo == nullptr || Info == nullptr || Mode >= Self.Modes_.size()) {
    return EFI_INVALID_PARAMETER;
  }
  // Tested after the range check, so an out-of-range mode gives EFI_INVALID_PARAMETER even if it
  // is refused.
  if (Self.Refused_.count(Mode) != 0) return EFI_DEVICE_ERROR;
  VOID* Copy = nullptr;
  // Each query gets its own pool copy from the current firmware's boot services, and the caller
  // frees it.
  EFI_STATUS Status = Firmware::Current().BootServices()->AllocatePool(
      EfiBootServicesData, sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION), &Copy);
  if (EFI_ERROR(Status)) return Status;
  auto* Record = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION*>(Copy);
  *Record = {};
  Record->HorizontalResolution = Self.Modes_[Mode].first;
  Record->VerticalResolution = Self.Modes_[Mode].second;
  Record->PixelFormat = PixelBlueGreenRedReserved8BitPerColor;
  Record->PixelsPerScanLine = Self.Modes_[Mode].first;
  *Info = Record;
  *SizeOfInfo = sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GraphicsModes::SetMode(EFI_GRAPHICS_OUTPUT_PROTOCOL* This, UINT32 Mode) {
  auto& Self = From(This);
  // Logged before validation, so rejected modes also appear in SetModeCalls.
  Self.SetModeCalls_.push_back(Mode);
  // An unknown mode leaves the current mode untouched.
  if (Mode >= Self.Modes_.size()) return EFI_UNSUPPORTED;
  Self.Select(Mode);
  return EFI_SUCCESS;
}

}  // namespace sim
