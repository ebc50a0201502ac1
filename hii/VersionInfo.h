// Firmware version information read from the version table in flash, and the version strings
// written over the packaged placeholders at start-up.
#pragma once

#include "uefi/Hii.h"
#include "uefi/Time.h"

// Region type of the version table in the flash device map (instance 1).
inline constexpr EFI_GUID VersionTableRegionGuid = {
    0x32415DFC, 0xD106, 0x48C7, {0x9E, 0xB5, 0x80, 0x6C, 0x11, 0x4D, 0xD1, 0x07}};

// Item kinds.
enum : INT32 {
  VersionBuildDate = 0,
  VersionBuildTime = 1,
  VersionText14 = 2,
  VersionText39 = 3,
  VersionText65 = 4,
  VersionTaggedVerex = 5,
  VersionTaggedProdex = 6,
  VersionTaggedCcbvex = 7,
  VersionReleaseDate = 8,
};

// Where the table's fields lie, from the region's start.
inline constexpr UINTN VersionDateOffset = 6;
inline constexpr UINTN VersionTimeOffset = 10;
inline constexpr UINTN VersionTaggedOffset = 347;

// One item of the version table as UCS-2 text. Size is in characters, the terminator included:
// on entry what Buffer holds, on return what the text needs. EFI_INVALID_PARAMETER for a missing
// Buffer or Size or a kind outside 0 to 8; EFI_NOT_FOUND when there is no table or no valid item;
// EFI_BUFFER_TOO_SMALL (Buffer untouched) when the text does not fit.
EFI_STATUS VersionInfoGet(INT32 Kind, UINTN* Size, CHAR16* Buffer);

// VersionInfoGet's decoding over a table of TableSize bytes at Table: no lookups, and no read
// outside the table.
EFI_STATUS VersionInfoDecode(const UINT8* Table, UINT64 TableSize, INT32 Kind, UINTN* Size,
                             CHAR16* Buffer);

// Writes items 2, 3 and 4 over strings 21, 22 and 23 of the package list in all its languages;
// an item that cannot be read leaves its string as packaged.
VOID VersionStringsFill(EFI_HII_HANDLE Handle);

// Packed-BCD year within the century (2000 added), month and day into Time.
EFI_STATUS BcdDateDecode(const UINT8* Bytes, EFI_TIME* Time);
BOOLEAN TimeStampValid(const EFI_TIME* Time);
BOOLEAN DayOfMonthValid(const EFI_TIME* Time);
