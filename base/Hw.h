// The hardware facade: every access the driver makes to ports, memory-mapped registers, the
// interrupt flag, the flags register and the time-stamp counter goes through these functions.
// Two backends implement them: inline assembly in the firmware image (base/HwFirmware.cpp) and
// the simulator's device models on the host (sim/HwHost.cpp). No other source file contains
// assembly or dereferences a fixed physical address.
//
// Contract every backend meets:
// - Port accesses reach the I/O port named, with exactly the width named; a port with no device
//   behind it reads as all ones.
// - Memory-mapped accesses are single accesses of exactly the width named, at the address named,
//   never merged, split, reordered with each other or elided. Callers bracket them with
//   AccessFence where ordering against ordinary memory matters.
// - Flash stores and loads reach the memory-mapped flash part at the address named as single
//   accesses of the width named (a command cycle, then an identifier read); like register
//   accesses they are never merged, reordered with each other or elided.
// - InterruptsOff/InterruptsOn clear and set the interrupt-enable flag (bit 9 of FlagsRead).
// - TscRead returns a counter that never goes backwards.
// - AccessFence is an out-of-line call that the compiler may not move memory accesses across.
#pragma once

#include "uefi/Base.h"

UINT8 IoRead8(UINT16 Port);
UINT16 IoRead16(UINT16 Port);
UINT32 IoRead32(UINT16 Port);
VOID IoWrite8(UINT16 Port, UINT8 Value);
VOID IoWrite16(UINT16 Port, UINT16 Value);
VOID IoWrite32(UINT16 Port, UINT32 Value);

UINT8 MmioRead8(UINTN Address);
UINT16 MmioRead16(UINTN Address);
UINT32 MmioRead32(UINTN Address);
UINT64 MmioRead64(UINTN Address);
VOID MmioWrite8(UINTN Address, UINT8 Value);
VOID MmioWrite16(UINTN Address, UINT16 Value);
VOID MmioWrite32(UINTN Address, UINT32 Value);
VOID MmioWrite64(UINTN Address, UINT64 Value);

VOID FlashStore8(UINTN Address, UINT8 Value);
UINT16 FlashLoad16(UINTN Address);

VOID InterruptsOff();
VOID InterruptsOn();
UINT64 FlagsRead();
UINT64 TscRead();
VOID AccessFence();

inline constexpr UINT64 FlagsInterruptEnable = 1ULL << 9;
