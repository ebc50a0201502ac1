// Memory, pool, GUID, string and arithmetic primitives every other part of the driver uses.
// They keep no state. Pool memory is always EfiBootServicesData.
#pragma once

#include "uefi/Base.h"

VOID* PoolAlloc(UINTN Size);
VOID* PoolAllocZero(UINTN Size);
VOID* PoolAllocCopy(UINTN Size, const VOID* Source);
EFI_STATUS PoolFree(VOID* Buffer);

// Overlap-safe: copies backward only when the source lies below the destination and overlaps it.
VOID* MemCopy(VOID* Destination, const VOID* Source, UINTN Length);
VOID* MemZero(VOID* Buffer, UINTN Length);
VOID* MemFill(VOID* Buffer, UINTN Length, UINT8 Value);
// 0 when equal, else first minus second at the first difference, both as unsigned bytes.
INT64 MemCompare(const VOID* First, const VOID* Second, UINTN Length);

BOOLEAN GuidEqual(const EFI_GUID* First, const EFI_GUID* Second);
EFI_GUID* GuidCopy(EFI_GUID* Destination, const EFI_GUID* Source);

// Loads and stores at any alignment (device-path nodes and flash structures are packed).
inline UINT16 UnalignedLoad16(const VOID* Address) {
  UINT16 Value;
  __builtin_memcpy(&Value, Address, sizeof Value);
  return Value;
}
inline UINT32 UnalignedLoad32(const VOID* Address) {
  UINT32 Value;
  __builtin_memcpy(&Value, Address, sizeof Value);
  return Value;
}
// The 32-bit value at Address with its high byte cleared (reads all four bytes).
inline UINT32 UnalignedLoad24(const VOID* Address) { return UnalignedLoad32(Address) & 0x00FFFFFF; }
inline UINT64 UnalignedLoad64(const VOID* Address) {
  UINT64 Value;
  __builtin_memcpy(&Value, Address, sizeof Value);
  return Value;
}
inline UINT64 UnalignedStore64(VOID* Address, UINT64 Value) {
  __builtin_memcpy(Address, &Value, sizeof Value);
  return Value;
}

// A list anchor: next, then previous. Empty when both point at the anchor.
struct LIST_ENTRY {
  LIST_ENTRY* ForwardLink;
  LIST_ENTRY* BackLink;
};
static_assert(sizeof(LIST_ENTRY) == 16 && offsetof(LIST_ENTRY, BackLink) == 8);
LIST_ENTRY* ListHeadInit(LIST_ENTRY* Anchor);

UINT64 Mul64x32(UINT64 Value, UINT32 Factor);
UINT64 DivRem64x32(UINT64 Dividend, UINT32 Divisor, UINT32* Remainder);

UINTN AsciiLength(const CHAR8* String);
UINTN AsciiSize(const CHAR8* String);
// Compares at most Count characters; the result is the difference of the characters where the
// comparison stopped, each taken as a signed byte.
INTN AsciiCompareN(const CHAR8* First, const CHAR8* Second, UINTN Count);
// Never looks beyond the first Maximum characters.
UINTN AsciiLengthBounded(const CHAR8* String, UINTN Maximum);
UINTN WideLengthBounded(const CHAR16* String, UINTN Maximum);
