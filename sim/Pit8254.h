// Channel 2 of the 8254 interval timer and the system control port 0x61, on the firmware's
// virtual clock. Channel 2 counts its 1.193182 MHz input from the moment its count is written
// while its gate (port 0x61 bit 0) is high: in mode 0 down through the terminal count, where its
// output (port 0x61 bit 5) rises; in mode 2 from the count to 1 over and over. The count reads
// back low byte then high byte, latched by a counter-latch command or live. Ports 0x42, 0x43 and
// 0x61 are mapped; each read of port 0x61 or 0x42 takes one microsecond, as an ISA read does.
#pragma once

#include <cstdint>

#include "sim/Firmware.h"

namespace sim {

class Pit8254 {
 public:
  static constexpr uint64_t InputHz = 1'193'182;

  // The state the firmware usually leaves channel 2 in: square wave (control word 0xB6), count
  // 0x0500, gate and speaker off.
  explicit Pit8254(Firmware& Fw);

  // A timer whose channel 2 never reaches its terminal count.
  void SetNeverCounts(bool NeverCounts) { NeverCounts_ = NeverCounts; }
  // A descheduled emulator: at every Latches-th counter-latch command of channel 2, time (the
  // counter's and the timer's alike) jumps by Nanoseconds before the count is latched. 0 stops it.
  void StallEvery(uint64_t Latches, uint64_t Nanoseconds) {
    StallEvery_ = Latches;
    StallNanoseconds_ = Nanoseconds;
    LatchesSeen_ = 0;
  }
  // Programs channel 2 as a control word and count written by earlier firmware would.
  void Program(uint8_t ControlWord, uint16_t Count);
  void SetSystemControl(uint8_t Value) { SystemControl_ = Value & 0x0F; }

  // Channel 2's control word as a read-back status would give it (bits 0-5) with bit 7 set.
  uint8_t Channel2ControlWord() const { return 0x80 | (Access_ << 4) | (Mode_ << 1) | Bcd_; }
  uint16_t Channel2Count() const { return Count_; }
  uint8_t SystemControl() const { return SystemControl_; }

 private:
  uint8_t ReadPort(uint16_t Port);
  void WritePort(uint16_t Port, uint8_t Value);
  bool Output() const;
  uint64_t ClocksSinceArmed() const;
  uint16_t CurrentCount() const;
  void Restart();

  Firmware& Fw_;
  bool NeverCounts_ = false;
  uint64_t StallEvery_ = 0, StallNanoseconds_ = 0, LatchesSeen_ = 0;
  uint8_t SystemControl_ = 0;  // bits 0-3 as written
  uint8_t Access_ = 3, Mode_ = 3, Bcd_ = 0;
  uint16_t Count_ = 0x0500;
  bool LowBytePending_ = false;  // the low byte is written, the high byte is awaited
  bool Armed_ = false;           // a full count was written since the last control word
  uint64_t ArmedAt_ = 0;         // virtual nanoseconds
  int LatchedStatus_ = -1;
  int LatchedCount_ = -1;
  bool ReadHighNext_ = false;
};

}  // namespace sim
