// A reference for the counter rate the driver publishes: the time-stamp counter against channel 2
// of the 8254, read as counts rather than waited on. Each latch of the count lies between two
// counter reads; the clocks and ticks of a span are summed from read to read, leaving out every
// step in which the host stopped the emulator (a stall of a whole period of the 16-bit count would
// hide how often it went round). Five spans of 40 ms of undisturbed steps; their median is the
// reference. Freestanding; runs in the harness under U-Boot and against the simulator's timer
// alike.
#pragma once

#include "uefi/Base.h"

namespace e2e {

inline constexpr UINT32 TscReferenceMeasurements = 5;
inline constexpr UINT32 TscReferenceSpanClocks = 47727;  // 40 ms of the 1.193182 MHz input

// Ticks per second, or 0 when channel 2 does not count. Stalls, when given, receives the number
// of steps left out because the emulator stood still in them.
UINT64 TscReferenceRate(UINT32* Stalls = nullptr);

}  // namespace e2e
