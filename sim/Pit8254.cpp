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

bool Pit8254::Output() const {
  if (Mode_ != 0) {
    return true;  // the square-wave and other modes are not modelled beyond this
  }
  if (!Armed_ || NeverCounts_ || (SystemControl_ & 0x01) == 0) {
    return false;
  }
  const uint64_t Elapsed = Fw_.NowNanoseconds() - ArmedAt_;
  const uint64_t Clocks = Elapsed * InputHz / 1'000'000'000u;
  return Clocks >= (Count_ == 0 ? 0x10000u : Count_);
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
    case 0x42:
      if (LatchedStatus_ >= 0) {
        const uint8_t Status = static_cast<uint8_t>(LatchedStatus_);
        LatchedStatus_ = -1;
        return Status;
      }
      return static_cast<uint8_t>(Count_);  // count reads are not modelled further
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
          LatchedStatus_ = ((Output() ? 1 : 0) << 7) | (Channel2ControlWord() & 0x3F);
        }
        return;
      }
      if ((Value & 0xC0) != 0x80 || (Value & 0x30) == 0) {
        return;  // another channel, or a counter latch: not modelled
      }
      Access_ = (Value >> 4) & 0x3;
      Mode_ = (Value >> 1) & 0x7;
      if (Mode_ > 5) Mode_ -= 4;  // modes 6 and 7 are modes 2 and 3
      Bcd_ = Value & 0x1;
      Armed_ = false;
      LowBytePending_ = false;
      return;
    case 0x42:
      if (Access_ == 3) {
        if (!LowBytePending_) {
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
        Count_ = static_cast<uint16_t>(Value << 8);
      }
      Restart();
      return;
    default:
      return;
  }
}

}  // namespace sim
