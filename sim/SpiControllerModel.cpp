/*
 * Models the SPI controller as two 4 KiB MMIO pages: a read-only configuration page holding the
 * vendor and device identifiers and the BAR, and, when the BAR is usable, a logged register block
 * backed by Registers_. Reads of FDOD are answered from Descriptor_ using the selector last stored
 * in FDOC; every other offset behaves as plain memory.
 */
#include "sim/SpiControllerModel.h"

#include <cstring>

namespace sim {

namespace {
constexpr uint32_t Fdoc = 0xB4;
constexpr uint32_t Fdod = 0xB8;

// A shift by 64 is undefined in C++, so width 64 gets all ones directly; width 32 gives
// 0xFFFFFFFF.
uint64_t WidthMask(int Width) { return Width >= 64 ? ~0ULL : (1ULL << Width) - 1; }
}  // namespace

SpiControllerModel::SpiControllerModel(Firmware& Fw, uint32_t Bar, uint16_t VendorId) {
  std::memcpy(&Config_[0], &VendorId, 2);
  const uint16_t DeviceId = 0xA324;
  std::memcpy(&Config_[2], &DeviceId, 2);
  std::memcpy(&Config_[0x10], &Bar, 4);
  Fw.MapMmio(ConfigPage, ConfigPage + 0xFFF,
             MmioDevice{[this](uint64_t Address, int Width) {
                          uint64_t Value = 0;
                          // Reads copy Width/8 bytes at the page offset; writes to the
                          // configuration page are dropped.
                          std::memcpy(&Value, &Config_[Address - ConfigPage], Width / 8);
                          return Value;
                        },
                        [](uint64_t, int, uint64_t) {}});
  const uint64_t Base = Bar & 0xFFFFF000u;
  // A BAR of zero or all ones, after masking the low 12 bits, maps no register block.
  if (Base != 0 && Base != 0xFFFFF000u) {
    Fw.MapMmio(Base, Base + 0xFFF,
               MmioDevice{[this, Base](uint64_t Address, int Width) {
                            const uint32_t Offset = static_cast<uint32_t>(Address - Base);
                            const uint64_t Value = Load(Offset, Width);
                            Log_.push_back({Offset, Width, false, Value});
                            return Value;
                          },
                          [this, Base](uint64_t Address, int Width, uint64_t Value) {
                            const uint32_t Offset = static_cast<uint32_t>(Address - Base);
                            Log_.push_back({Offset, Width, true, Value});
                            Store(Offset, Width, Value);
                          }});
  }
}

void SpiControllerModel::SetDescriptorDword(unsigned Section, unsigned Index, uint32_t Value) {
  Descriptor_[{Section, Index}] = Value;
}

void SpiControllerModel::SetComponents(unsigned Count, unsigned Density1, unsigned Density2) {
  // Example: Count 2 stores 1 << 8 = 0x100 in section 0 dword 1; densities 5 and 6 store 0x65 in
  // section 1 dword 0.
  SetDescriptorDword(0, 1, ((Count - 1) & 0x3) << 8);
  SetDescriptorDword(1, 0, (Density1 & 0xF) | (Density2 & 0xF) << 4);
}

uint32_t SpiControllerModel::Register(uint32_t Offset) const {
  // Goes through Load directly, so it does not appear in the access log.
  return static_cast<uint32_t>(Load(Offset, 32));
}

uint64_t SpiControllerModel::Load(uint32_t Offset, int Width) const {
  if (Offset == Fdod) {
    // The dword FDOC selects, read through the observability window.
    uint32_t Control = 0;
    std::memcpy(&Control, &Registers_[Fdoc], 4);
    // Example: FDOC 0x1004 selects section 1, dword 1.
    const auto Found = Descriptor_.find({(Control >> 12) & 0x7, (Control >> 2) & 0x3FF});
    const uint32_t Dword = Found == Descriptor_.end() ? 0xFFFFFFFFu : Found->second;
    return Dword & WidthMask(Width);
  }
  uint64_t Value = 0;
  // Accesses past the end of the block read as zero.
  if (Offset + Width / 8 <= Registers_.size()) std::memcpy(&Value, &Registers_[Offset], Width / 8);
  return Value;
}

void SpiControllerModel::Store(uint32_t Offset, int Width, uint64_t Value) {
  // FDOD cannot be written, and stores past the end of the block are ignored.
  if (Offset == Fdod || Offset + Width / 8 > Registers_.size()) return;
  std::memcpy(&Registers_[Offset], &Value, Width / 8);
}

}  // namespace sim
