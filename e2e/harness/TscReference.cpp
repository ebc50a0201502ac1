#include "e2e/harness/TscReference.h"

#include "base/Hw.h"

namespace e2e {

namespace {

constexpr UINT64 TimerInputHz = 1193182;
constexpr UINT32 TriesPerSample = 16;
// Count reads while waiting for the span (one read takes a few microseconds); past this the
// timer is taken as not counting.
constexpr UINT32 MaxWaitReads = 1000000;
// Reads before a span starts, to learn how long an undisturbed read takes.
constexpr UINT32 WarmUpReads = 64;
// A reading (or a step between two) is undisturbed when it took at most this many times the
// quickest: a few milliseconds, far below the counter's period of 54.9 ms, yet above the
// emulator's own hiccups.
constexpr UINT64 DisturbedFactor = 1024;
// Stalled steps one span can hold; a span with more is tried again.
constexpr UINT32 MaxStallsPerSpan = 256;
constexpr UINT32 MaxSpans = 3 * TscReferenceMeasurements;

// One latch of channel 2's count between two counter reads.
struct Reading {
  UINT16 Count;
  UINT64 Before, After;
  UINT64 Middle() const { return Before + (After - Before) / 2; }
};

Reading Read() {
  Reading R;
  R.Before = TscRead();
  IoWrite8(0x43, 0x80);  // latch channel 2's count
  R.After = TscRead();
  const UINT8 Low = IoRead8(0x42);
  const UINT8 High = IoRead8(0x42);
  R.Count = static_cast<UINT16>(Low | (High << 8));
  return R;
}

// The narrowest of several readings: where a span starts and ends.
Reading NarrowRead() {
  Reading Best = Read();
  for (UINT32 Try = 1; Try < TriesPerSample; Try++) {
    const Reading R = Read();
    if (R.After - R.Before < Best.After - Best.Before) Best = R;
  }
  return Best;
}

// Input clocks from an earlier count to a later one of the down-counter (mode 2 over 65,536).
UINT32 ClocksBetween(UINT16 Earlier, UINT16 Later) {
  return static_cast<UINT16>(Earlier - Later);
}

struct Stall {
  UINT64 Ticks;
  UINT32 Clocks;  // modulo the period
};

enum SpanResult { SpanMeasured, SpanTooManyStalls, SpanNotCounting };

// One measurement: ticks and input clocks summed from reading to reading over at least
// TscReferenceSpanClocks clocks of undisturbed steps. A reading the host interrupted (its two
// counter reads far apart) is skipped, so every step runs between two narrow readings and the
// steps join end to end: the rounding of each reading cancels along the span. A step in which the
// host stopped the emulator may have let the 16-bit count go round unseen; how often is the whole
// number of periods that brings its clocks nearest its ticks at the rate of the undisturbed
// steps, which is exact while that rate is within a few percent and the stall under a minute.
SpanResult MeasureSpan(UINT64* Rate, UINT32* Stalls) {
  UINT64 Quickest = ~0ULL;
  Reading Previous = Read();
  for (UINT32 Warm = 0; Warm < WarmUpReads; Warm++) {
    const Reading Next = Read();
    if (Next.After - Previous.Before < Quickest) Quickest = Next.After - Previous.Before;
    Previous = Next;
  }
  const UINT64 Disturbed = DisturbedFactor * Quickest;
  Stall Stalled[MaxStallsPerSpan];
  UINT32 StallCount = 0;
  UINT64 Ticks = 0;  // undisturbed steps only
  UINT32 Clocks = 0;
  Reading Anchor = NarrowRead();
  // Joins a reading on; false when the span holds no more stalled steps.
  auto Join = [&](const Reading& Next) {
    const UINT64 StepTicks = Next.Middle() - Anchor.Middle();
    const UINT32 StepClocks = ClocksBetween(Anchor.Count, Next.Count);
    Anchor = Next;
    if (StepTicks <= Disturbed) {
      Ticks += StepTicks;
      Clocks += StepClocks;
      return true;
    }
    if (StallCount == MaxStallsPerSpan) return false;
    Stalled[StallCount++] = {StepTicks, StepClocks};
    return true;
  };
  for (UINT32 Count = 0; Count < MaxWaitReads && Clocks < TscReferenceSpanClocks; Count++) {
    const Reading Next = Read();
    if (Next.After - Next.Before > Disturbed) continue;  // the host stopped it mid-reading
    if (!Join(Next)) return SpanTooManyStalls;
  }
  if (Clocks < TscReferenceSpanClocks) return SpanNotCounting;
  // The span ends on a narrow reading.
  if (!Join(NarrowRead())) return SpanTooManyStalls;
  // Each stalled step's whole periods, at the rate of the undisturbed ones. Clocks are kept in 64
  // bits: stalls may add many periods.
  UINT64 AllClocks = Clocks;
  UINT64 AllTicks = Ticks;
  for (UINT32 Index = 0; Index < StallCount; Index++) {
    const UINT64 Expected = Stalled[Index].Ticks / Ticks * Clocks + Stalled[Index].Ticks % Ticks * Clocks / Ticks;
    const UINT64 Periods = Expected > Stalled[Index].Clocks ? (Expected - Stalled[Index].Clocks + 32768) / 65536 : 0;
    AllClocks += Stalled[Index].Clocks + Periods * 65536;
    AllTicks += Stalled[Index].Ticks;
  }
  *Stalls += StallCount;
  // Ticks stay below 2^64 / 1.2 million (about 2 hours at 10 GHz).
  *Rate = AllTicks * TimerInputHz / AllClocks;
  return SpanMeasured;
}

}  // namespace

UINT64 TscReferenceRate(UINT32* Stalls) {
  const BOOLEAN InterruptsWereOn = (FlagsRead() & FlagsInterruptEnable) != 0;
  if (InterruptsWereOn) InterruptsOff();
  const UINT8 SystemControl = IoRead8(0x61);
  IoWrite8(0x61, static_cast<UINT8>((SystemControl & 0xFD) | 0x01));
  IoWrite8(0x43, 0xB4);  // channel 2, low then high byte, mode 2 (rate generator)
  IoWrite8(0x42, 0x00);  // count 0: a period of 65,536 clocks, 54.9 ms
  IoWrite8(0x42, 0x00);

  UINT64 Rates[TscReferenceMeasurements] = {};
  UINT32 Taken = 0;
  UINT32 StallCount = 0;
  for (UINT32 Span = 0; Span < MaxSpans && Taken < TscReferenceMeasurements; Span++) {
    const SpanResult Result = MeasureSpan(&Rates[Taken], &StallCount);
    if (Result == SpanNotCounting) break;
    if (Result == SpanMeasured) Taken++;
  }

  IoWrite8(0x43, 0xB6);  // leave channel 2 as firmware usually keeps it
  IoWrite8(0x42, 0x00);
  IoWrite8(0x42, 0x05);
  IoWrite8(0x61, SystemControl);
  if (InterruptsWereOn) InterruptsOn();
  if (Stalls != nullptr) *Stalls = StallCount;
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

bool TscPausedInWindow(UINT64 Rate, UINT64 Reference, UINT64 WindowTicks) {
  if (Reference == 0 || WindowTicks == 0 || Rate <= Reference) return false;
  const UINT64 MaxRate = ~0ULL / 1193;
  if (Rate > MaxRate) return false;  // no counter runs that fast: a driver's wrong number
  const UINT64 Span = Rate * 1193 / 1193182;
  return Span <= WindowTicks;
}

}  // namespace e2e
