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

// Whether a measured rate off the reference is the host's doing, not the driver's: the host paused
// the emulator inside the driver's measurement of 1193 counts of the 8254 (1 ms), so the
// time-stamp counter ran on while the count stood still, and the rate came out high by any amount.
// The evidence: the rate is above the reference (a pause only lengthens the counter's span), and
// the span the driver counted at its own rate (Rate x 1193 / 1193182 ticks) lies within the window
// the harness timed on the same counter around the measurement (WindowTicks, from the firmware
// call before it to the publication). A driver that computes its rate wrongly over an honest
// millisecond claims a span longer than the window, and stays a failure; one that waits too long
// fails in the simulator, whose time never pauses.
bool TscPausedInWindow(UINT64 Rate, UINT64 Reference, UINT64 WindowTicks);

}  // namespace e2e
