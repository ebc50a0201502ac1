/*
 * Models channel 2 as fields changed by WritePort and read by ReadPort, both reached through the
 * port maps the constructor registers; Program drives the same WritePort path. Time comes only
 * from the firmware's virtual clock: writing a full count arms the channel and stamps the time,
 * and ClocksSinceArmed turns elapsed nanoseconds into input clocks, from which Output and
 * CurrentCount follow. Reads of ports 0x61 and 0x42 advance the clock by 1000 ns, so a polling
 * loop always sees time move.
 */
#include "sim/Pit8254.h"

namespace sim {

Pit8254::Pit8254(Firmware& Fw) : Fw_(Fw) {
  Fw.MapPorts(0x42, 0x43, PortDevice{[this](uint16_t Port, int) { return ReadPort(Port); },
                                     [this](uint16_t Port, int, uint32_t Value) {
                                       WritePort(Port, static_cast<uint8_t>(Value));
                                     }});
  Fw.MapPorts(0x61, 0x61, PortDevice{[this](uint16_t Port, int) { return ReadPort(Port); },
                                     [this](uint16_t Port, int, uint32_t Value) {
                                       WritePort(Port, static_cast<uint8_t>(Value));
                                     }});
}

void Pit8254::Program(uint8_t ControlWord, uint16_t Count) {
  WritePort(0x43, ControlWord);
  WritePort(0x42, Count & 0xFF);
  WritePort(0x42, Count >> 8);
}

uint64_t Pit8254::ClocksSinceArmed() const {
  if (!Armed_ || NeverCounts_ || (SystemControl_ & 0x01) == 0) {
    return 0;
  }
  const uint64_t Elapsed = Fw_.NowNanoseconds() - ArmedAt_;
  // The 128-bit product keeps long runs from overflowing; 1 ms gives 1,000,000 × 1,193,182 / 10^9
  // = 1193 clocks.
  return static_cast<uint64_t>(static_cast<unsigned __int128>(Elapsed) * InputHz / 1'000'000'000u);
}

bool Pit8254::Output() const {
  if (Mode_ != 0) {
    return true;  // the output of the periodic modes is not modelled
  }
  // A count of 0 stands for 65536.
  const uint64_t Reload = Count_ == 0 ? 0x10000u : Count_;
  return Armed_ && !NeverCounts_ && (SystemControl_ & 0x01) != 0 && ClocksSinceArmed() >= Reload;
}

uint16_t Pit8254::CurrentCount() const {
  const uint64_t Reload = Count_ == 0 ? 0x10000u : Count_;
  const uint64_t Clocks = ClocksSinceArmed();
  if (Mode_ == 2 || Mode_ == 3) {
    // Modes 2 and 3 wrap: reload 1280 after 1300 clocks reads 1280 − 20 = 1260.
    return static_cast<uint16_t>(Reload - Clocks % Reload);
  }
  // Past the terminal count the value wraps through 16 bits: reload 1280 after 1300 clocks reads
  // 0xFFEC.
  return static_cast<uint16_t>(Reload - Clocks);  // mode 0 counts on past the terminal count
}

void Pit8254::Restart() {
  Armed_ = true;
  ArmedAt_ = Fw_.NowNanoseconds();
}

uint8_t Pit8254::ReadPort(uint16_t Port) {
  switch (Port) {
    case 0x61:
      Fw_.Advance(1000);
      return static_cast<uint8_t>(SystemControl_ | (Output() ? 0x20 : 0));
    case 0x42: {
      Fw_.Advance(1000);
      // A latched status is returned once, ahead of any count.
      if (LatchedStatus_ >= 0) {
        const uint8_t Status = static_cast<uint8_t>(LatchedStatus_);
        LatchedStatus_ = -1;
        return Status;
      }
      const uint16_t Count = LatchedCount_ >= 0 ? static_cast<uint16_t>(LatchedCount_) : CurrentCount();
      const bool High = Access_ == 2 || (Access_ == 3 && ReadHighNext_);
      // In low-then-high access the latch is dropped only after the high byte, so both bytes come
      // from the same latched value.
      if (Access_ != 3 || ReadHighNext_) LatchedCount_ = -1;  // a latch holds for one whole read
      if (Access_ == 3) ReadHighNext_ = !ReadHighNext_;
      return static_cast<uint8_t>(High ? Count >> 8 : Count);
    }
    default:
      return 0xFF;  // port 0x43 cannot be read
  }
}

void Pit8254::WritePort(uint16_t Port, uint8_t Value) {
  switch (Port) {
    case 0x61:
      SystemControl_ = Value & 0x0F;
      return;
    case 0x43:
      if ((Value & 0xC0) == 0xC0) {
        // Read-back: bit 4 clear latches the status of the channels selected in bits 1-3.
        if ((Value & 0x08) != 0 && (Value & 0x10) == 0) {
          // Bit 3 selects channel 2; the status carries the output in bit 7 and the control-word
          // bits 0-5.
          LatchedStatus_ = ((Output() ? 1 : 0) << 7) | (Channel2ControlWord() & 0x3F);
        }
        return;
      }
      if ((Value & 0xC0) != 0x80) {
        return;  // another channel: not modelled
      }
      if ((Value & 0x30) == 0) {
        // The stall comes before the latch, so the latched count already reflects the jump; with
        // Latches 3 the third, sixth and later latches stall.
        if (StallEvery_ != 0 && ++LatchesSeen_ % StallEvery_ == 0) Fw_.Advance(StallNanoseconds_);
        // A second latch before the first is read keeps the first value.
        if (LatchedCount_ < 0) LatchedCount_ = CurrentCount();  // counter latch
        ReadHighNext_ = false;
        return;
      }
      // 0xB6 gives access 3 (low then high byte), mode 3 and binary counting.
      Access_ = (Value >> 4) & 0x3;
      Mode_ = (Value >> 1) & 0x7;
      if (Mode_ > 5) Mode_ -= 4;  // modes 6 and 7 are modes 2 and 3
      Bcd_ = Value & 0x1;
      // A new control word stops counting until a full count is written.
      Armed_ = false;
      LowBytePending_ = false;
      LatchedCount_ = -1;
      ReadHighNext_ = false;
      return;
    case 0x42:
      if (Access_ == 3) {
        if (!LowBytePending_) {
          // The low byte alone disarms the channel; counting restarts only after the high byte.
          Count_ = static_cast<uint16_t>((Count_ & 0xFF00) | Value);
          LowBytePending_ = true;
          Armed_ = false;
          return;
        }
        Count_ = static_cast<uint16_t>((Count_ & 0x00FF) | (Value << 8));
        LowBytePending_ = false;
      } else if (Access_ == 1) {
        Count_ = Value;
      } else {
        // Access 2 writes only the high byte, so the low byte becomes zero.
        Count_ = static_cast<uint16_t>(Value << 8);
      }
      // Rewriting the count restarts counting from now, even while already armed.
      Restart();
      return;
    default:
      return;
  }
}

}  // namespace sim
