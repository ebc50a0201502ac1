#include "e2e/TscReference.h"

#include "base/Hw.h"

namespace e2e {

namespace {

constexpr UINT64 TimerInputHz = 1193182;
// Polls of one 50 ms window before the timer is given up on (a port read takes about 1 us).
constexpr UINT32 MaxPollsPerWindow = 2000000;

}  // namespace

UINT64 TscReferenceRate() {
  const BOOLEAN InterruptsWereOn = (FlagsRead() & FlagsInterruptEnable) != 0;
  if (InterruptsWereOn) InterruptsOff();
  const UINT8 SystemControl = IoRead8(0x61);
  IoWrite8(0x61, static_cast<UINT8>((SystemControl & 0xFD) | 0x01));

  UINT64 Rates[TscReferenceWindows] = {};
  bool Counted = true;
  for (UINT32 Window = 0; Window < TscReferenceWindows && Counted; Window++) {
    IoWrite8(0x43, 0xB0);  // channel 2, low then high byte, mode 0
    IoWrite8(0x42, static_cast<UINT8>(TscReferenceWindowClocks & 0xFF));
    IoWrite8(0x42, static_cast<UINT8>(TscReferenceWindowClocks >> 8));
    const UINT64 Start = TscRead();
    Counted = false;
    for (UINT32 Poll = 0; Poll < MaxPollsPerWindow; Poll++) {
      if ((IoRead8(0x61) & 0x20) != 0) {
        Counted = true;
        break;
      }
    }
    // 50 ms of a counter below 10 GHz times the input clock stays far below 2^64.
    Rates[Window] = (TscRead() - Start) * TimerInputHz / TscReferenceWindowClocks;
  }
  IoWrite8(0x43, 0xB6);  // leave channel 2 as firmware usually keeps it
  IoWrite8(0x42, 0x00);
  IoWrite8(0x42, 0x05);
  IoWrite8(0x61, SystemControl);
  if (InterruptsWereOn) InterruptsOn();
  if (!Counted) return 0;
  // The median: sort the few rates in place.
  for (UINT32 I = 1; I < TscReferenceWindows; I++) {
    for (UINT32 J = I; J > 0 && Rates[J - 1] > Rates[J]; J--) {
      const UINT64 Swap = Rates[J];
      Rates[J] = Rates[J - 1];
      Rates[J - 1] = Swap;
    }
  }
  return Rates[TscReferenceWindows / 2];
}

}  // namespace e2e
