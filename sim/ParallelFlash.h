// A parallel flash part mapped at [Base, Base + Size): reads give its contents until a JEDEC
// software-ID command puts it in identifier mode, where its identifier address answers the 16-bit
// identifier; 0xF0 or 0xFF returns it to read mode. An unlocking part needs 0xAA at CommandA,
// 0x55 at CommandB and 0x90 at CommandA; a direct part takes 0x90 at the identifier address.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/Firmware.h"

namespace sim {

class ParallelFlash {
 public:
  enum class Sequence { Unlock, Direct };
  struct Layout {
    uint64_t Base = 0xFFF00000;
    uint64_t Size = 0x100000;
    Sequence Kind = Sequence::Unlock;
    uint16_t Id = 0x00BF;
    uint64_t IdAddress = 0xFFF00000;
    uint64_t CommandA = 0xFFF05555;
    uint64_t CommandB = 0xFFF02AAA;
  };
  ParallelFlash(Firmware& Fw, const Layout& Parts);
  ParallelFlash(const ParallelFlash&) = delete;

  bool InIdMode() const { return IdMode_; }
  struct Write {
    uint64_t Address;
    uint8_t Value;
    uint64_t FencesBefore;  // the firmware's fence count when the store arrived
  };
  const std::vector<Write>& Writes() const { return Writes_; }
  size_t IdReads() const { return IdReads_; }

 private:
  uint64_t Read(uint64_t Address, int Width);
  void Store(uint64_t Address, uint8_t Value);

  Firmware& Fw_;
  Layout Layout_;
  int UnlockStep_ = 0;
  bool IdMode_ = false;
  size_t IdReads_ = 0;
  std::vector<Write> Writes_;
};

}  // namespace sim
