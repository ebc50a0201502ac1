/*
 * Maps the flash range as a register window whose callbacks go to Read and Store. Every store is
 * logged with the firmware's fence count and drives a small state machine that enters or leaves
 * identifier mode; reads answer the identifier only in that mode at the identifier address and
 * erased contents otherwise.
 */
#include "sim/ParallelFlash.h"

namespace sim {

ParallelFlash::ParallelFlash(Firmware& Fw, const Layout& Parts) : Fw_(Fw), Layout_(Parts) {
  Fw.MapMmio(Parts.Base, Parts.Base + Parts.Size - 1,
             MmioDevice{[this](uint64_t Address, int Width) { return Read(Address, Width); },
                        [this](uint64_t Address, int, uint64_t Value) {
                          Store(Address, static_cast<uint8_t>(Value));
                        }});
}

uint64_t ParallelFlash::Read(uint64_t Address, int Width) {
  if (IdMode_ && Address == Layout_.IdAddress) {
    IdReads_++;
    // An 8-bit read gives the identifier's low byte, wider reads the whole 16 bits.
    return Width == 8 ? (Layout_.Id & 0xFF) : Layout_.Id;
  }
  // Erased contents.
  return Width >= 64 ? ~0ULL : (1ULL << Width) - 1;
}

void ParallelFlash::Store(uint64_t Address, uint8_t Value) {
  Writes_.push_back({Address, Value, Fw_.FenceCount()});
  if (Value == 0xF0 || Value == 0xFF) {
    IdMode_ = false;
    UnlockStep_ = 0;
    return;
  }
  if (Layout_.Kind == Sequence::Direct) {
    if (Value == 0x90 && Address == Layout_.IdAddress) IdMode_ = true;
    return;
  }
  if (UnlockStep_ == 0 && Value == 0xAA && Address == Layout_.CommandA) {
    UnlockStep_ = 1;
  } else if (UnlockStep_ == 1 && Value == 0x55 && Address == Layout_.CommandB) {
    UnlockStep_ = 2;
  } else if (UnlockStep_ == 2 && Value == 0x90 && Address == Layout_.CommandA) {
    UnlockStep_ = 0;
    IdMode_ = true;
  } else {
    // Any other store restarts the sequence from its first step.
    UnlockStep_ = 0;
  }
}

}  // namespace sim
