// Configuration values from the platform's configuration database (EFI_PCD_PROTOCOL), named by
// token-space GUID and token number, and fenced access to memory-mapped registers and to PCI
// Express configuration space through the fixed memory-mapped window.
#pragma once

#include "uefi/protocol/Pcd.h"

// Physical address of the PCI Express memory-mapped configuration window.
inline constexpr UINT64 PciExpressBase = 0xE0000000;

// Located by the first configuration operation that finds the database; never cleared.
extern EFI_PCD_PROTOCOL* ModulePcdProtocol;

// Without a configuration database the getters answer 0 (none for ConfigGetPtr),
// ConfigNextToken answers 0, ConfigSet32 stores nothing and returns its value, and ConfigSet64
// returns EFI_NOT_FOUND; the next operation looks for the database again.
UINT32 ConfigGet32(const EFI_GUID* TokenSpace, UINTN TokenNumber);
UINT64 ConfigGet64(const EFI_GUID* TokenSpace, UINTN TokenNumber);
VOID* ConfigGetPtr(const EFI_GUID* TokenSpace, UINTN TokenNumber);
UINTN ConfigGetSize(const EFI_GUID* TokenSpace, UINTN TokenNumber);
// The token after TokenNumber in the space (0 before the first); 0 when none is left.
UINTN ConfigNextToken(const EFI_GUID* TokenSpace, UINTN TokenNumber);
// Returns Value, whatever the database did with it.
UINT32 ConfigSet32(const EFI_GUID* TokenSpace, UINTN TokenNumber, UINT32 Value);
EFI_STATUS ConfigSet64(const EFI_GUID* TokenSpace, UINTN TokenNumber, UINT64 Value);

// One access of the width named, with AccessFence immediately before and after.
UINT16 MappedRegRead16(UINT64 Address);
UINT32 MappedRegRead32(UINT64 Address);
UINT32 MappedRegWrite32(UINT64 Address, UINT32 Value);
// Read, then write (value AND AndMask) OR OrMask; returns the value written. Not atomic.
UINT32 MappedRegAndOr32(UINT64 Address, UINT32 AndMask, UINT32 OrMask);

// A configuration address is bus << 20 | device << 15 | function << 12 | register.
UINT32 PcieConfigRead32(UINT32 ConfigAddress);
// Address of a function's 4 KiB configuration page; the arguments are not masked.
UINT64 PcieFunctionBase(UINT32 Bus, UINT32 Device, UINT32 Function);

VOID ConfigStateReset();
