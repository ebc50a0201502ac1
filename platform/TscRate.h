// The time-stamp counter's rate, settled once per boot for the whole firmware: reused when an
// earlier module published it, taken from the HOB an earlier phase left, or measured against
// channel 2 of the 8254 timer, then published as a configuration-table entry.
#pragma once

#include "uefi/SystemTable.h"

inline constexpr EFI_GUID TscFrequencyGuid = {
    0xDBA6A7E3, 0xBB57, 0x4BE7, {0x8A, 0xF8, 0xD5, 0x78, 0xDB, 0x7E, 0x56, 0x87}};

// 8254 and system control port.
inline constexpr UINT16 SystemControlPort = 0x61;
inline constexpr UINT16 TimerControlPort = 0x43;
inline constexpr UINT16 TimerChannel2Port = 0x42;
inline constexpr UINT8 Channel2OutputBit = 0x20;  // port 0x61, read

// Polls of port 0x61 after which a channel 2 that never reaches its terminal count is given up
// on. One port read takes about a microsecond on real hardware, so this allows ~20 times the
// one-millisecond window before the boot goes on without a rate.
inline constexpr UINT32 TscMeasureMaxPolls = 20000;

// Ticks per second, or 0 when channel 2 did not reach its terminal count in time or its output
// was high from the start (no timer answers). Leaves the timer, port 0x61 and the interrupt flag
// as it found them.
UINT64 TscMeasure();

// Initialiser.
EFI_STATUS TscRateInitialise(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
