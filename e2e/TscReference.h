// A reference for the counter rate the driver publishes: the time-stamp counter against channel 2
// of the 8254, read as counts rather than waited on. A sample latches the count between two
// counter reads, and of several tries the one whose two reads lie closest together is kept, so
// a moment in which the host did not run the emulator never enters a sample. Two samples 40 ms
// apart make one measurement; the median of five is the reference. Freestanding; runs in the
// harness under U-Boot and against the simulator's timer alike.
#pragma once

#include "uefi/Base.h"

namespace e2e {

inline constexpr UINT32 TscReferenceMeasurements = 5;
inline constexpr UINT32 TscReferenceSpanClocks = 47727;  // 40 ms of the 1.193182 MHz input

// Ticks per second, or 0 when channel 2 does not count.
UINT64 TscReferenceRate();

}  // namespace e2e
