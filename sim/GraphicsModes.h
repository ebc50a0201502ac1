// A graphics output with several modes (width x height, 32 bits a pixel), behind
// EFI_GRAPHICS_OUTPUT_PROTOCOL. QueryMode hands back pool memory the caller frees; modes listed
// in Refused answer QueryMode with EFI_DEVICE_ERROR.
#pragma once

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "sim/Firmware.h"
#include "uefi/protocol/GraphicsOutput.h"

namespace sim {

class GraphicsModes {
 public:
  explicit GraphicsModes(std::vector<std::pair<uint32_t, uint32_t>> Modes,
                         uint32_t Current = 0);
  GraphicsModes(const GraphicsModes&) = delete;
  EFI_GRAPHICS_OUTPUT_PROTOCOL* Protocol() { return &Record_.Protocol; }
  EFI_HANDLE Install(Firmware& Fw);
  void RefuseQuery(uint32_t Mode) { Refused_.insert(Mode); }

  uint32_t Current() const { return ModeRecord_.Mode; }
  std::pair<uint32_t, uint32_t> Resolution() const { return Modes_[ModeRecord_.Mode]; }
  const std::vector<uint32_t>& SetModeCalls() const { return SetModeCalls_; }

 protected:
  // Points the mode record at memory of the mode's size.
  void AttachFrameBuffer(void* Base) {
    ModeRecord_.FrameBufferBase = reinterpret_cast<EFI_PHYSICAL_ADDRESS>(Base);
  }

 private:
  struct Record {
    EFI_GRAPHICS_OUTPUT_PROTOCOL Protocol;  // first: This points here
    GraphicsModes* Owner;
  };
  static GraphicsModes& From(EFI_GRAPHICS_OUTPUT_PROTOCOL* This);
  static EFI_STATUS EFIAPI QueryMode(EFI_GRAPHICS_OUTPUT_PROTOCOL* This, UINT32 Mode,
                                     UINTN* SizeOfInfo, EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** Info);
  static EFI_STATUS EFIAPI SetMode(EFI_GRAPHICS_OUTPUT_PROTOCOL* This, UINT32 Mode);
  void Select(uint32_t Mode);

  Record Record_;
  std::vector<std::pair<uint32_t, uint32_t>> Modes_;
  std::set<uint32_t> Refused_;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION Info_{};
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE ModeRecord_{};
  std::vector<uint32_t> SetModeCalls_;
};

}  // namespace sim
