// The SPI controller at PCI 00:1f.5: its configuration page in the PCI Express window (vendor
// identifier, register-block base at 0x10) and its register block, where FDOC selects a dword of
// the flash descriptor (bits 14..12 section, 11..2 dword index) and FDOD answers it, as the
// hardware does. FREG1 holds the BIOS region.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "sim/Firmware.h"

namespace sim {

class SpiControllerModel {
 public:
  static constexpr uint64_t ConfigPage = 0xE00FD000;  // bus 0, device 31, function 5

  // Maps the configuration page and, when Bar is a usable base, the register block behind it.
  SpiControllerModel(Firmware& Fw, uint32_t Bar = 0xFED1F000, uint16_t VendorId = 0x8086);
  SpiControllerModel(const SpiControllerModel&) = delete;

  // Descriptor dwords by section and index; an unset dword reads as all ones (erased flash).
  void SetDescriptorDword(unsigned Section, unsigned Index, uint32_t Value);
  // The descriptor map's component count (1 or 2) and the two density codes.
  void SetComponents(unsigned Count, unsigned Density1, unsigned Density2);
  void SetFreg1(uint32_t Value) { Store(0x58, 32, Value); }

  uint32_t Register(uint32_t Offset) const;
  struct Access {
    uint32_t Offset;
    int Width;
    bool IsWrite;
    uint64_t Value;
  };
  // Register-block accesses in order (the configuration page is not logged).
  const std::vector<Access>& Log() const { return Log_; }

 private:
  uint64_t Load(uint32_t Offset, int Width) const;
  void Store(uint32_t Offset, int Width, uint64_t Value);

  std::array<uint8_t, 4096> Config_{};
  std::array<uint8_t, 4096> Registers_{};
  std::map<std::pair<unsigned, unsigned>, uint32_t> Descriptor_;
  std::vector<Access> Log_;
};

}  // namespace sim
