#include "e2e/TscReference.h"

#include "base/Hw.h"

namespace e2e {

namespace {

constexpr UINT64 TimerInputHz = 1193182;
constexpr UINT32 TriesPerSample = 16;
// Count reads while waiting for the span (one read takes a few microseconds); past this the
// timer is taken as not counting.
constexpr UINT32 MaxWaitReads = 1000000;

struct Sample {
  UINT16 Count;
  UINT64 Tsc;    // midway between the counter reads around the latch
  UINT64 Width;  // ticks between them
};

UINT16 LatchedCount() {
  IoWrite8(0x43, 0x80);  // latch channel 2's count
  const UINT8 Low = IoRead8(0x42);
  const UINT8 High = IoRead8(0x42);
  return static_cast<UINT16>(Low | (High << 8));
}

Sample TakeSample() {
  Sample Best = {0, 0, ~0ULL};
  for (UINT32 Try = 0; Try < TriesPerSample; Try++) {
    const UINT64 Before = TscRead();
    IoWrite8(0x43, 0x80);
    const UINT64 After = TscRead();
    const UINT8 Low = IoRead8(0x42);
    const UINT8 High = IoRead8(0x42);
    if (After - Before < Best.Width) {
      Best = {static_cast<UINT16>(Low | (High << 8)), Before + (After - Before) / 2, After - Before};
    }
  }
  return Best;
}

// Input clocks from an earlier count to a later one of the down-counter (mode 2 over 65,536).
UINT32 ClocksBetween(UINT16 Earlier, UINT16 Later) {
  return static_cast<UINT16>(Earlier - Later);
}

}  // namespace

UINT64 TscReferenceRate() {
  const BOOLEAN InterruptsWereOn = (FlagsRead() & FlagsInterruptEnable) != 0;
  if (InterruptsWereOn) InterruptsOff();
  const UINT8 SystemControl = IoRead8(0x61);
  IoWrite8(0x61, static_cast<UINT8>((SystemControl & 0xFD) | 0x01));
  IoWrite8(0x43, 0xB4);  // channel 2, low then high byte, mode 2 (rate generator)
  IoWrite8(0x42, 0x00);  // count 0: a period of 65,536 clocks, 54.9 ms
  IoWrite8(0x42, 0x00);

  UINT64 Rates[TscReferenceMeasurements] = {};
  UINT32 Taken = 0;
  for (UINT32 Attempt = 0; Attempt < 2 * TscReferenceMeasurements && Taken < TscReferenceMeasurements;
       Attempt++) {
    const Sample First = TakeSample();
    bool Reached = false;
    for (UINT32 Read = 0; Read < MaxWaitReads; Read++) {
      if (ClocksBetween(First.Count, LatchedCount()) >= TscReferenceSpanClocks) {
        Reached = true;
        break;
      }
    }
    if (!Reached) break;
    const Sample Second = TakeSample();
    const UINT32 Clocks = ClocksBetween(First.Count, Second.Count);
    // Fewer clocks than waited for means the counter went round while the emulator stood still.
    if (Clocks < TscReferenceSpanClocks) continue;
    // 45 ms of a counter below 10 GHz times the input clock stays far below 2^64.
    Rates[Taken++] = (Second.Tsc - First.Tsc) * TimerInputHz / Clocks;
  }

  IoWrite8(0x43, 0xB6);  // leave channel 2 as firmware usually keeps it
  IoWrite8(0x42, 0x00);
  IoWrite8(0x42, 0x05);
  IoWrite8(0x61, SystemControl);
  if (InterruptsWereOn) InterruptsOn();
  if (Taken == 0) return 0;

  for (UINT32 I = 1; I < Taken; I++) {
    for (UINT32 J = I; J > 0 && Rates[J - 1] > Rates[J]; J--) {
      const UINT64 Swap = Rates[J];
      Rates[J] = Rates[J - 1];
      Rates[J - 1] = Swap;
    }
  }
  return Rates[Taken / 2];
}

}  // namespace e2e
