// EFI_TIME as the runtime services' GetTime returns it, written from the UEFI 2.10 specification.
#pragma once

#include "uefi/Base.h"

struct EFI_TIME {
  UINT16 Year;
  UINT8 Month;
  UINT8 Day;
  UINT8 Hour;
  UINT8 Minute;
  UINT8 Second;
  // Pad1 brings Nanosecond to offset 8, its natural four-byte alignment, so the compiler adds no
  // hidden padding and the 16-byte layout holds.
  UINT8 Pad1;
  UINT32 Nanosecond;
  // TimeZone is signed, in minutes from UTC.
  INT16 TimeZone;
  UINT8 Daylight;
  UINT8 Pad2;
};
static_assert(sizeof(EFI_TIME) == 16);
static_assert(offsetof(EFI_TIME, Year) == 0 && offsetof(EFI_TIME, Month) == 2 &&
              offsetof(EFI_TIME, Day) == 3 && offsetof(EFI_TIME, Hour) == 4 &&
              offsetof(EFI_TIME, Minute) == 5 && offsetof(EFI_TIME, Second) == 6 &&
              offsetof(EFI_TIME, Pad1) == 7 && offsetof(EFI_TIME, Nanosecond) == 8 &&
              offsetof(EFI_TIME, TimeZone) == 12 && offsetof(EFI_TIME, Daylight) == 14 &&
              offsetof(EFI_TIME, Pad2) == 15);
