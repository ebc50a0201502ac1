/*
 * Reads items from a version table in memory-mapped flash and turns them into UCS-2 text for
 * callers and for the driver's HII strings. VersionInfoGet finds the region and hands it to
 * VersionInfoDecode, which checks every read against the region's size. The build date and time
 * come from packed-BCD bytes at fixed offsets, three texts come from fixed offsets, three tagged
 * texts come from a chain of marker entries, and the release date comes from the first "$RDATE"
 * marker found. Dates and times must pass TimeStampValid before they are formatted.
 * VersionStringsFill copies the three fixed-offset texts into the package list's strings.
 */
#include "hii/VersionInfo.h"

#include "base/Primitives.h"
#include "base/Print.h"
#include "flash/FlashMap.h"
#include "hii/HiiStrings.h"

namespace {

constexpr UINTN TextOffsets[] = {14, 39, 65};  // kinds 2, 3 and 4

constexpr CHAR8 VerexMarker[] = "$VEREX";
constexpr CHAR8 ProdexMarker[] = "$PRODEX";
constexpr CHAR8 CcbvexMarker[] = "$CCBVEX";
constexpr CHAR8 ReleaseDateMarker[] = "$RDATE";
constexpr UINTN MarkerLength(const CHAR8* Marker) {
  UINTN Length = 0;
  while (Marker[Length] != 0) Length++;
  return Length;
}

// February has 29 here; DayOfMonthValid then rejects the 29th outside leap years.
constexpr UINT8 DaysPerMonth[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

constexpr UINTN WorkSize = 32;
constexpr UINTN FillSize = 32;

// Two decimal digits packed in one byte: 0x24 gives 2*10+4 = 24.
UINT8 BcdValue(UINT8 Byte) { return static_cast<UINT8>((Byte >> 4) * 10 + (Byte & 0x0F)); }

// The table as bytes that may be read: Size bytes at Bytes.
struct TableView {
  const UINT8* Bytes;
  UINT64 Size;

  // The 0-terminated text at Offset, or none when it does not end inside the table.
  const CHAR8* TextAt(UINT64 Offset) const {
    if (Offset >= Size) {
      return nullptr;
    }
    const UINTN Length = AsciiLengthBounded(reinterpret_cast<const CHAR8*>(Bytes + Offset),
                                            static_cast<UINTN>(Size - Offset));
    // A Length equal to the bytes left means no 0 before the end, so the text is refused.
    return Offset + Length < Size ? reinterpret_cast<const CHAR8*>(Bytes + Offset) : nullptr;
  }

  BOOLEAN MarkerAt(UINT64 Offset, const CHAR8* Marker) const {
    const UINTN Length = MarkerLength(Marker);
    // Offset is checked against Size first, so Size - Offset cannot wrap.
    return Offset <= Size && Length <= Size - Offset &&
           AsciiCompareN(reinterpret_cast<const CHAR8*>(Bytes + Offset), Marker, Length) == 0;
  }

  // Steps Offset past a whole entry that starts with Marker; leaves it when there is none. False
  // when the entry's text runs to the table's end.
  BOOLEAN SkipEntry(UINT64* Offset, const CHAR8* Marker) const {
    if (!MarkerAt(*Offset, Marker)) {
      // An absent entry is skipped over zero bytes, so the next marker is looked for at the same
      // offset.
      return TRUE;
    }
    // The entry's marker and text form one 0-terminated string, so its size steps past both and
    // the terminator.
    const CHAR8* Text = TextAt(*Offset);
    if (Text == nullptr) {
      return FALSE;
    }
    *Offset += AsciiSize(Text);
    return TRUE;
  }

  // The text of the entry with Marker at Offset, or none.
  const CHAR8* EntryText(UINT64 Offset, const CHAR8* Marker) const {
    return MarkerAt(Offset, Marker) ? TextAt(Offset + MarkerLength(Marker)) : nullptr;
  }
};

const CHAR8* TaggedText(const TableView& Table, INT32 Kind) {
  // The tagged entries lie one after another from VersionTaggedOffset in the order VEREX, PRODEX,
  // CCBVEX; each earlier one that is present is stepped over to reach the next.
  UINT64 At = VersionTaggedOffset;
  if (Kind == VersionTaggedVerex) {
    return Table.EntryText(At, VerexMarker);
  }
  if (!Table.SkipEntry(&At, VerexMarker)) {
    return nullptr;
  }
  if (Kind == VersionTaggedProdex) {
    return Table.EntryText(At, ProdexMarker);
  }
  if (!Table.SkipEntry(&At, ProdexMarker)) {
    return nullptr;
  }
  return Table.EntryText(At, CcbvexMarker);
}

// Formats the date or time of Time into Work; false when the stamp is not valid.
BOOLEAN FormatStamp(const EFI_TIME& Time, BOOLEAN AsTime, CHAR8* Work) {
  if (!TimeStampValid(&Time)) {
    return FALSE;
  }
  if (AsTime) {
    AsciiFormat(Work, WorkSize, "%02d:%02d:%02d", static_cast<UINTN>(Time.Hour),
                static_cast<UINTN>(Time.Minute), static_cast<UINTN>(Time.Second));
  } else {
    AsciiFormat(Work, WorkSize, "%02d/%02d/%04d", static_cast<UINTN>(Time.Month),
                static_cast<UINTN>(Time.Day), static_cast<UINTN>(Time.Year));
  }
  return TRUE;
}

}  // namespace

EFI_STATUS BcdDateDecode(const UINT8* Bytes, EFI_TIME* Time) {
  if (Bytes == nullptr || Time == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Time->Year = static_cast<UINT16>(2000 + BcdValue(Bytes[0]));
  Time->Month = BcdValue(Bytes[1]);
  Time->Day = BcdValue(Bytes[2]);
  return EFI_SUCCESS;
}

BOOLEAN DayOfMonthValid(const EFI_TIME* Time) {
  if (Time->Month < 1 || Time->Month > 12) {
    return FALSE;  // no table entry to compare with
  }
  if (Time->Day < 1 || Time->Day > DaysPerMonth[Time->Month - 1]) {
    return FALSE;
  }
  if (Time->Month == 2 && Time->Day > 28) {
    const UINT16 Year = Time->Year;
    // Gregorian leap rule: 2024 and 2000 pass, while 2100 fails because it is divisible by 100 but
    // not by 400.
    return (Year % 4 == 0 && (Year % 100 != 0 || Year % 400 == 0)) ? TRUE : FALSE;
  }
  return TRUE;
}

BOOLEAN TimeStampValid(const EFI_TIME* Time) {
  // The subtraction wraps for years below 1900, so this one test keeps the year in 1900 to 9999; a
  // zeroed stamp's year 0 becomes 63636 and fails.
  if (static_cast<UINT16>(Time->Year - 1900) > 8099) {
    return FALSE;
  }
  if (Time->Month < 1 || Time->Month > 12) {
    return FALSE;
  }
  if (!DayOfMonthValid(Time)) {
    return FALSE;
  }
  return Time->Hour <= 23 && Time->Minute <= 59 && Time->Second <= 59 ? TRUE : FALSE;
}

EFI_STATUS VersionInfoDecode(const UINT8* Table, UINT64 TableSize, INT32 Kind, UINTN* Size,
                             CHAR16* Buffer) {
  if (Buffer == nullptr || Size == nullptr || Kind < VersionBuildDate || Kind > VersionReleaseDate) {
    return EFI_INVALID_PARAMETER;
  }
  // A null table is seen as empty, so every kind then ends in EFI_NOT_FOUND.
  const TableView View = {Table, Table == nullptr ? 0 : TableSize};
  CHAR8 Work[WorkSize];
  const CHAR8* Text = nullptr;

  if (Kind == VersionBuildDate || Kind == VersionBuildTime) {
    EFI_TIME Time;
    MemZero(&Time, sizeof Time);
    // The time's three bytes end last, at VersionTimeOffset + 2, so this one check also covers the
    // date at VersionDateOffset; a shorter table leaves Time zeroed, which FormatStamp rejects.
    if (View.Size >= VersionTimeOffset + 3) {
      BcdDateDecode(Table + VersionDateOffset, &Time);
      Time.Hour = BcdValue(Table[VersionTimeOffset]);
      Time.Minute = BcdValue(Table[VersionTimeOffset + 1]);
      Time.Second = BcdValue(Table[VersionTimeOffset + 2]);
    }
    if (FormatStamp(Time, Kind == VersionBuildTime, Work)) {
      Text = Work;
    }
  } else if (Kind <= VersionText65) {
    // Kinds 2 to 4 index TextOffsets from 0, so kind 3 reads the text at offset 39.
    Text = View.TextAt(TextOffsets[Kind - VersionText14]);
  } else if (Kind <= VersionTaggedCcbvex) {
    Text = TaggedText(View, Kind);
  } else {
    EFI_TIME Time;
    MemZero(&Time, sizeof Time);
    const UINTN MarkerSize = MarkerLength(ReleaseDateMarker);
    // Only the first "$RDATE" at or after VersionTaggedOffset counts; a match with fewer than
    // three bytes after it leaves Time zeroed, so the item is not found.
    for (UINT64 At = VersionTaggedOffset; At <= View.Size && MarkerSize <= View.Size - At; At++) {
      if (MemCompare(Table + At, ReleaseDateMarker, MarkerSize) == 0) {
        // The date's three bytes must lie inside the region too.
        if (3 <= View.Size - At - MarkerSize) {
          BcdDateDecode(Table + At + MarkerSize, &Time);
        }
        break;
      }
    }
    if (FormatStamp(Time, FALSE, Work)) {
      Text = Work;
    }
  }

  if (Text == nullptr) {
    return EFI_NOT_FOUND;
  }
  // Counted with the terminator, like Size: a 10-character date needs 11.
  const UINTN Needed = AsciiSize(Text);
  const UINTN Given = *Size;
  *Size = Needed;
  if (Needed > Given) {
    // *Size already holds the needed count here, so a caller can retry with a buffer that large.
    return EFI_BUFFER_TOO_SMALL;
  }
  for (UINTN Index = 0; Index < Needed; Index++) {
    // Bytes above 0x7F widen with their sign, as the table's consumers have always read them.
    Buffer[Index] = static_cast<CHAR16>(static_cast<INT16>(static_cast<INT8>(Text[Index])));
  }
  return EFI_SUCCESS;
}

EFI_STATUS VersionInfoGet(INT32 Kind, UINTN* Size, CHAR16* Buffer) {
  if (Buffer == nullptr || Size == nullptr || Kind < VersionBuildDate || Kind > VersionReleaseDate) {
    return EFI_INVALID_PARAMETER;
  }
  // Instance 1 of the region type; an address of 0 means the map has no such region.
  const UINTN Address = FlashRegionAddress(&VersionTableRegionGuid, 1);
  if (Address == 0) {
    return EFI_NOT_FOUND;
  }
  const UINT64 RegionSize = FlashRegionSize(&VersionTableRegionGuid, 1);
  // The region is memory-mapped flash, read in place.
  return VersionInfoDecode(reinterpret_cast<const UINT8*>(Address), RegionSize, Kind, Size, Buffer);
}

VOID VersionStringsFill(EFI_HII_HANDLE Handle) {
  static constexpr struct {
    INT32 Kind;
    EFI_STRING_ID StringId;
  } Items[] = {{VersionText14, 21}, {VersionText39, 22}, {VersionText65, 23}};
  for (const auto& Item : Items) {
    // Room for 31 characters and the 0; a longer item gives EFI_BUFFER_TOO_SMALL, and its string
    // stays as packaged.
    CHAR16 Text[FillSize];
    UINTN Size = FillSize;
    if (!EFI_ERROR(VersionInfoGet(Item.Kind, &Size, Text))) {
      // With no language list, the text goes into every language of the package list except the
      // x-UEFI keyword ones.
      HiiStringSet(Handle, Item.StringId, Text, nullptr);
    }
  }
}
