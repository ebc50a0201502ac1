/*
 * Length and prefix-comparison helpers for NUL-terminated strings; the bounded forms accept null
 * and stop at a maximum, while the plain forms need a terminated, non-null string.
 */
#include "base/Primitives.h"

UINTN AsciiLength(const CHAR8* String) {
  UINTN Length = 0;
  while (String[Length] != 0) {
    Length++;
  }
  return Length;
}

UINTN AsciiSize(const CHAR8* String) { return AsciiLength(String) + 1; }

INTN AsciiCompareN(const CHAR8* First, const CHAR8* Second, UINTN Count) {
  if (Count == 0) {
    return 0;
  }
  // Stopping at Count 1 leaves the last allowed character for the final compare: with Count 3,
  // "abc" against "abd" steps twice and returns 'c' minus 'd', -1.
  while (*First != 0 && *Second != 0 && *First == *Second && Count > 1) {
    First++;
    Second++;
    Count--;
  }
  // Characters are compared as signed 8-bit values, so a byte above 0x7F sorts before plain ASCII.
  return static_cast<INTN>(static_cast<INT8>(*First)) - static_cast<INTN>(static_cast<INT8>(*Second));
}

namespace {

template <typename Char>
UINTN LengthBounded(const Char* String, UINTN Maximum) {
  if (String == nullptr) {
    return 0;
  }
  UINTN Length = 0;
  while (Length < Maximum && String[Length] != 0) {
    Length++;
  }
  return Length;
}

}  // namespace

UINTN AsciiLengthBounded(const CHAR8* String, UINTN Maximum) { return LengthBounded(String, Maximum); }

UINTN WideLengthBounded(const CHAR16* String, UINTN Maximum) { return LengthBounded(String, Maximum); }
