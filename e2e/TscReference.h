// A reference for the counter rate the driver publishes: the time-stamp counter measured against
// channel 2 of the 8254 over windows ten times longer than the driver's, so the latency of
// noticing the terminal count weighs little, and the median of twenty-one of them (210 ms in
// all), so windows in which the host preempted the emulator do not count. Freestanding; runs in
// the harness under U-Boot and against the simulator's timer alike.
#pragma once

#include "uefi/Base.h"

namespace e2e {

// Windows of 11,932 input clocks (10 ms) each.
inline constexpr UINT32 TscReferenceWindows = 21;
inline constexpr UINT16 TscReferenceWindowClocks = 11932;

// Ticks per second, or 0 when channel 2 never reached its terminal count.
UINT64 TscReferenceRate();

}  // namespace e2e
