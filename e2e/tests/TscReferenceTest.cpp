// The harness's counter-rate reference against the simulator's 8254, with the emulator stopped
// by the host now and then, between the counter read and the latch (the hardest place): a stall of
// any length, a whole period of the count or several included, is counted with the periods it hid
// and the reference stays exact, however often the stalls come.
#include <gtest/gtest.h>

#include "e2e/harness/TscReference.h"
#include "sim/Firmware.h"
#include "sim/Pit8254.h"

namespace {

constexpr uint64_t Millisecond = 1'000'000;

struct StallCase {
  const char* Label;
  uint64_t Every;        // counter latches between stalls; 0 for none
  uint64_t Nanoseconds;  // each stall
  bool Stalls;           // counted as stalls (a few milliseconds and more), not as hiccups
};

// One span of 40 ms takes about 20,000 latches here (each read of port 0x42 takes 1 us).
const StallCase StallCases[] = {
    {"no stall", 0, 0, false},
    {"10 ms stalls in two spans of three", 30000, 10 * Millisecond, true},
    {"70 ms stalls (over one period) in two spans of three", 30000, 70 * Millisecond, true},
    {"150 ms stalls (over two periods) in two spans of three", 30000, 150 * Millisecond, true},
    {"stalls of just over one period landing late in most spans", 24000, 56 * Millisecond, true},
    {"70 ms stalls every 10 ms of running", 5000, 70 * Millisecond, true},
    {"a 3 s stall in every span", 20000, 3000 * Millisecond, true},
    {"1 ms hiccups every 1 ms of running", 500, 1 * Millisecond, false},
};

TEST(TscReference, StallsOfTheEmulator) {
  for (const StallCase& C : StallCases) {
    SCOPED_TRACE(C.Label);
    sim::Firmware Firmware;
    Firmware.SetTscHz(2'096'024'000);
    sim::Pit8254 Timer(Firmware);
    Timer.StallEvery(C.Every, C.Nanoseconds);
    UINT32 Stalls = 0;
    const UINT64 Rate = e2e::TscReferenceRate(&Stalls);
    EXPECT_NEAR(static_cast<double>(Rate), 2'096'024'000.0, 2'096'024'000.0 * 20e-6) << "stalls " << Stalls;
    EXPECT_EQ(Stalls > 0, C.Stalls) << "stalls " << Stalls;
  }
}

TEST(TscReference, ATimerThatNeverCountsGivesNone) {
  sim::Firmware Firmware;
  sim::Pit8254 Timer(Firmware);
  Timer.SetNeverCounts(true);
  EXPECT_EQ(e2e::TscReferenceRate(), 0u);
}

// When a measured rate off the reference is the host's pause and not the driver's fault. Reference
// 2.59 GHz: an honest 1 ms span is 2,590,000 ticks in a window of a little more.
TEST(TscReference, APauseInsideTheWindowExplainsOnlyAHighRateThatFitsTheWindow) {
  struct Case {
    const char* Label;
    UINT64 Rate, WindowTicks;
    bool Paused;
  };
  const UINT64 Reference = 2'590'000'000;
  const Case Cases[] = {
      {"paused: 14.97 GHz counted inside a 15.1 ms window", 14'970'000'000, 39'109'000, true},
      {"paused a little: 1.1 times, window long enough", 2'849'000'000, 2'900'000, true},
      {"a span exactly the window", 5'180'000'000, 5'180'000'000 * 1193 / 1193182, true},
      {"high rate, honest 1 ms window: the driver's number is wrong", 14'970'000'000, 2'820'000, false},
      {"a span one tick past the window", 5'180'000'000, 5'180'000'000 * 1193 / 1193182 - 1, false},
      {"low rate: a pause never shortens the span", 1'200'000'000, 15'000'000, false},
      {"the reference itself", Reference, 2'820'000, false},
      {"no window recorded", 14'970'000'000, 0, false},
      {"a rate no counter has", ~0ULL / 2, ~0ULL, false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    EXPECT_EQ(e2e::TscPausedInWindow(C.Rate, Reference, C.WindowTicks), C.Paused);
  }
  EXPECT_FALSE(e2e::TscPausedInWindow(14'970'000'000, 0, 15'000'000));  // no reference
}

}  // namespace
