// The formatted print engine: a format string and a list of 64-bit argument slots become text in
// a caller's bounded buffer. 8-bit or UCS-2 on either side, and a counting mode. It allocates
// nothing and keeps no state, so it runs before pool services exist and is reentrant.
//
// Conversions: %d %u %x %X %p (numbers), %c, %a (8-bit string), %s %S (UCS-2 string),
// %g (EFI_GUID*), %t (EFI_TIME*), %r (EFI_STATUS). Flags '-', '+', ' ', ',', '0', width and
// precision as digits or '*', 'l'/'L' for 64-bit integers. Every argument takes one 64-bit slot.
#pragma once

#include "uefi/Base.h"

// Mode flags a caller may pass; every other bit is ignored.
inline constexpr UINTN OutputWide = 0x40;   // output characters are UCS-2, low byte first
inline constexpr UINTN FormatWide = 0x100;  // the format string is UCS-2
inline constexpr UINTN CountOnly = 0x2000;  // store nothing; return the count the format produces

// Largest buffer (in characters) and longest format accepted for each width; 0 disables the test.
inline constexpr UINTN MaxAsciiStringLength = 1000000;
inline constexpr UINTN MaxWideStringLength = 1000000;

// Formats into Buffer, whose size is counted in characters of the output width. Returns the
// number of characters stored before the terminator, or with CountOnly the number the format
// produces. A refused call (no room, no buffer, no format, a size or format over the limit)
// returns 0 and stores nothing. Arguments is taken by value: the engine reads its own copy, so
// the caller's list is not advanced.
UINTN FormatEngine(VOID* Buffer, UINTN BufferSize, UINTN Flags, const VOID* Format,
                   EFI_VA_LIST Arguments);

// Variable-argument entry of FormatEngine.
UINTN EFIAPI FormatWithFlags(VOID* Buffer, UINTN BufferSize, UINTN Flags, const VOID* Format, ...);

// 8-bit format into 8-bit output: FormatEngine with flags 0.
UINTN EFIAPI AsciiFormat(CHAR8* Buffer, UINTN BufferSize, const CHAR8* Format, ...);
