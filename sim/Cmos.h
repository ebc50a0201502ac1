// CMOS RAM behind the index port 0x70 and the data port 0x71 (128 bytes; bit 7 of the index is
// the NMI mask and does not select a byte).
#pragma once

#include <array>
#include <cstdint>

#include "sim/Firmware.h"

namespace sim {

class Cmos {
 public:
  explicit Cmos(Firmware& Fw);
  Cmos(const Cmos&) = delete;
  uint8_t Byte(uint8_t Index) const { return Bytes_[Index & 0x7F]; }
  void SetByte(uint8_t Index, uint8_t Value) { Bytes_[Index & 0x7F] = Value; }

 private:
  std::array<uint8_t, 128> Bytes_{};
  uint8_t Index_ = 0;
};

}  // namespace sim
