#include "base/Print.h"

#include "base/Primitives.h"
#include "uefi/Time.h"

namespace {

constexpr CHAR8 DigitTable[] = "0123456789ABCDEF";

constexpr CHAR8 NullStringText[] = "<null string>";
constexpr CHAR8 NullGuidText[] = "<null guid>";
constexpr CHAR8 NullTimeText[] = "<null time>";
constexpr CHAR8 CrLfText[] = "\r\n";
constexpr CHAR8 CrText[] = "\r";
constexpr CHAR8 EmptyText[] = "";

constexpr CHAR8 GuidFormat[] = "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x";
constexpr CHAR8 TimeFormat[] = "%02d/%02d/%04d  %02d:%02d";
constexpr CHAR8 StatusCodeFormat[] = "%08X";

// Warnings 0 to 5 take rows 0 to 5; errors 1 to 33 take rows 6 to 38.
constexpr const CHAR8* StatusTextTable[] = {
    "Success",                 "Warning Unknown Glyph",  "Warning Delete Failure",
    "Warning Write Failure",   "Warning Buffer Too Small", "Warning Stale Data",
    "Load Error",              "Invalid Parameter",      "Unsupported",
    "Bad Buffer Size",         "Buffer Too Small",       "Not Ready",
    "Device Error",            "Write Protected",        "Out of Resources",
    "Volume Corrupt",          "Volume Full",            "No Media",
    "Media changed",           "Not Found",              "Access Denied",
    "No Response",             "No mapping",             "Time out",
    "Not started",             "Already started",        "Aborted",
    "ICMP Error",              "TFTP Error",             "Protocol Error",
    "Incompatible Version",    "Security Violation",     "CRC Error",
    "End of Media",            "Reserved (29)",          "Reserved (30)",
    "End of File",             "Invalid Language",       "Compromised Data",
};
static_assert(sizeof(StatusTextTable) / sizeof(StatusTextTable[0]) == 39);
constexpr UINT64 LastWarningRow = 5;
constexpr UINT64 FirstErrorRow = 6;
constexpr UINT64 LastErrorCode = 33;

// Holds number digits with separators (at most 20 digits, 6 commas) and the nested GUID, time
// and status texts (at most 36 characters).
constexpr UINTN ValueBufferSize = 38;

// Per-item state, cleared for every plain character and conversion.
enum ItemFlag : UINT32 {
  LeftJustify = 1u << 0,
  SignFlag = 1u << 1,
  BlankFlag = 1u << 2,
  CommaGrouping = 1u << 3,
  LongArgument = 1u << 4,
  ZeroFill = 1u << 5,
  WidthGiven = 1u << 6,
  PrecisionGiven = 1u << 7,
  TextWide = 1u << 8,
  TextNumber = 1u << 9,
};

// The format, read no further than its measured length: every position at or past it reads as
// the terminator, so a lookahead at the end never touches memory beyond the string.
struct FormatCursor {
  const UINT8* Base;
  UINTN Index;
  UINTN Length;
  bool Wide;

  UINT16 Peek() const {
    if (Index >= Length) {
      return 0;
    }
    return Wide ? UnalignedLoad16(Base + Index * 2) : Base[Index];
  }
};

// Where characters go: an 8-bit or UCS-2 buffer, or only a count. One type for all three, with
// the width and the mode as data, so the formatting loop exists once in the image.
struct Sink {
  UINT8* Base;     // the buffer, or a scratch area of 16 bytes when counting
  UINTN Used;      // characters produced so far
  UINTN Capacity;  // characters that may be stored: one short of the buffer (the terminator's
                   // place), or all of them (CountAll) when counting
  UINTN Shift;     // 0 for 8-bit output, 1 for UCS-2
  UINTN Mask;      // all ones; 7 when counting, so stores go round the scratch area

  static constexpr UINTN CountAll = ~static_cast<UINTN>(0);

  bool Counting() const { return Capacity == CountAll; }
  bool Full() const { return Used >= Capacity; }
  UINTN Room() const { return Capacity - Used; }
  // Callers have checked the room. No branch on the mode: the high byte goes first, and on 8-bit
  // output the low byte then takes the same place.
  void Store(UINT16 Character) {
    UINT8* At = Base + ((Used & Mask) << Shift);
    At[Shift] = static_cast<UINT8>(Character >> 8);
    At[0] = static_cast<UINT8>(Character);
    Used++;
  }
  void Put(UINT16 Character) {
    if (!Full()) {
      Store(Character);
    }
  }
  // A width or precision from an argument can ask for more than 2^64 characters in all; the
  // count then stays at the largest value rather than wrap to a small, wrong one.
  void Count(UINT64 Characters) {
    Used = Used + Characters < Used ? ~static_cast<UINTN>(0) : Used + Characters;
  }
  // Eight 8-bit characters, first in the low byte; callers have checked the room.
  void StoreEight(UINT64 Characters) {
    if (Shift == 0) {
      UnalignedStore64(Base + (Used & Mask), Characters);
      Used += 8;
      return;
    }
    for (int Index = 0; Index < 8; Index++, Characters >>= 8) {
      Store(static_cast<UINT8>(Characters));
    }
  }
  // Repeats cost no more than the room left, whatever the count.
  void Fill(UINT64 Repeat, UINT16 Character) {
    if (Counting()) {
      Count(Repeat);
      return;
    }
    // Fields are a few characters wide: an unrolled copy of this loop at every fill would cost
    // more image than it saves time.
#pragma clang loop unroll(disable)
    for (UINTN Stores = Repeat < Room() ? Repeat : Room(); Stores != 0; Stores--) {
      Store(Character);
    }
  }
  // Emits Count characters of a text known to hold at least that many.
  void Text(const VOID* Text, bool TextIsWide, UINTN Characters) {
    if (Counting()) {
      Count(Characters);
      return;
    }
    const UINT8* Source = static_cast<const UINT8*>(Text);
    const UINTN Stores = Characters < Room() ? Characters : Room();
#pragma clang loop unroll(disable)
    for (UINTN Index = 0; Index < Stores; Index++) {
      Store(TextIsWide ? UnalignedLoad16(Source + Index * 2) : Source[Index]);
    }
  }
};

// Characters of Text before its terminator, at most Limit.
UINTN TextLength(const VOID* Text, bool TextIsWide, UINT64 Limit) {
  const UINT8* Source = static_cast<const UINT8*>(Text);
  UINTN Count = 0;
  if (TextIsWide) {
    while (Count < Limit && UnalignedLoad16(Source + Count * 2) != 0) {
      Count++;
    }
  } else {
    while (Count < Limit && Source[Count] != 0) {
      Count++;
    }
  }
  return Count;
}

// Writes the digits of Value (with ',' between groups of three when asked) so that they end at
// End; returns the first character. A zero value with a zero precision has no digits.
CHAR8* NumberText(CHAR8* End, UINT64 Value, UINT32 Base, UINT64 Precision, bool Grouping) {
  CHAR8* First = End;
  if (Value == 0 && Precision == 0) {
    return First;
  }
  UINTN Digits = 0;
  do {
    // Division by a constant: the compiler turns it into a multiplication.
    UINT32 Remainder;
    if (Base == 16) {
      Remainder = static_cast<UINT32>(Value & 15);
      Value >>= 4;
    } else {
      Remainder = static_cast<UINT32>(Value % 10);
      Value /= 10;
    }
    if (Grouping && Digits != 0 && Digits % 3 == 0) {
      *--First = ',';
    }
    *--First = DigitTable[Remainder];
    Digits++;
  } while (Value != 0);
  return First;
}

const CHAR8* StatusText(EFI_STATUS Status, CHAR8* ValueBuffer) {
  if (!EFI_ERROR(Status) && Status <= LastWarningRow) {
    return StatusTextTable[Status];
  }
  UINT64 Code = Status & ~EFI_ERROR_BIT;
  if (EFI_ERROR(Status) && Code >= 1 && Code <= LastErrorCode) {
    return StatusTextTable[Code - 1 + FirstErrorRow];
  }
  FormatWithFlags(ValueBuffer, ValueBufferSize, 0, StatusCodeFormat, static_cast<UINT64>(Status));
  return ValueBuffer;
}

const CHAR8* GuidText(const VOID* Guid, CHAR8* ValueBuffer) {
  const UINT8* Bytes = static_cast<const UINT8*>(Guid);
  FormatWithFlags(ValueBuffer, ValueBufferSize, 0, GuidFormat,
                  static_cast<UINT64>(UnalignedLoad32(Bytes)),
                  static_cast<UINT64>(UnalignedLoad16(Bytes + 4)),
                  static_cast<UINT64>(UnalignedLoad16(Bytes + 6)), static_cast<UINT64>(Bytes[8]),
                  static_cast<UINT64>(Bytes[9]), static_cast<UINT64>(Bytes[10]),
                  static_cast<UINT64>(Bytes[11]), static_cast<UINT64>(Bytes[12]),
                  static_cast<UINT64>(Bytes[13]), static_cast<UINT64>(Bytes[14]),
                  static_cast<UINT64>(Bytes[15]));
  return ValueBuffer;
}

const CHAR8* TimeText(const VOID* Time, CHAR8* ValueBuffer) {
  const UINT8* Bytes = static_cast<const UINT8*>(Time);
  FormatWithFlags(ValueBuffer, ValueBufferSize, 0, TimeFormat,
                  static_cast<UINT64>(Bytes[offsetof(EFI_TIME, Month)]),
                  static_cast<UINT64>(Bytes[offsetof(EFI_TIME, Day)]),
                  static_cast<UINT64>(UnalignedLoad16(Bytes + offsetof(EFI_TIME, Year))),
                  static_cast<UINT64>(Bytes[offsetof(EFI_TIME, Hour)]),
                  static_cast<UINT64>(Bytes[offsetof(EFI_TIME, Minute)]));
  return ValueBuffer;
}

// The index of the first terminator among the first Bound characters, or Bound: the contract of
// AsciiLengthBounded and WideLengthBounded, unrolled, since on the short formats callers use the
// measuring pass otherwise costs a fifth of the whole call.
template <UINTN CharSize>
UINTN BoundedLength(const UINT8* Format, UINTN Bound) {
  auto At = [Format](UINTN Index) -> UINT16 {
    if constexpr (CharSize == 2) {
      return UnalignedLoad16(Format + Index * 2);
    } else {
      return Format[Index];
    }
  };
  UINTN Length = 0;
  for (; Bound - Length >= 8; Length += 8) {
    for (UINTN Step = 0; Step < 8; Step++) {
      if (At(Length + Step) == 0) {
        return Length + Step;
      }
    }
  }
  while (Length < Bound && At(Length) != 0) {
    Length++;
  }
  return Length;
}

UINTN FormatLength(const VOID* Format, bool Wide, UINTN Limit) {
  // One character past the limit tells an over-long format from one exactly at the limit.
  const UINTN Bound = Limit == 0 ? ~static_cast<UINTN>(0) : Limit + 1;
  const UINT8* Characters = static_cast<const UINT8*>(Format);
  return Wide ? BoundedLength<2>(Characters, Bound) : BoundedLength<1>(Characters, Bound);
}

// '%', line feed and carriage return end a run of plain format characters.
constexpr bool IsPlain(UINT16 Character) {
  constexpr UINT64 Specials = (1ULL << '%') | (1ULL << '\n') | (1ULL << '\r');
  return Character > '%' || ((Specials >> Character) & 1) == 0;
}

// Nonzero when any of the eight bytes of Word is '%', a line feed or a carriage return.
constexpr UINT64 HasSpecialByte(UINT64 Word) {
  constexpr UINT64 Ones = 0x0101010101010101ULL;
  constexpr UINT64 Highs = 0x8080808080808080ULL;
  constexpr UINT8 Specials[] = {'%', '\n', '\r'};
  UINT64 Found = 0;
  for (UINT8 Special : Specials) {
    UINT64 Difference = Word ^ (Ones * Special);
    Found |= (Difference - Ones) & ~Difference & Highs;
  }
  return Found;
}

// Copies format characters up to the next '%' or line end, as far as there is room. An 8-bit
// format goes eight characters at a time while all eight lie before its terminator.
void CopyPlainRun(Sink& Out, FormatCursor& Fmt) {
  UINTN Room = Out.Room();
  UINTN Index = Fmt.Index;
  if (Fmt.Wide) {
    for (; Index < Fmt.Length && Room != 0; Index++, Room--) {
      UINT16 Character = UnalignedLoad16(Fmt.Base + Index * 2);
      if (!IsPlain(Character)) {
        break;
      }
      Out.Store(Character);
    }
  } else {
    while (Fmt.Length - Index >= 8 && Room >= 8) {
      UINT64 Word = UnalignedLoad64(Fmt.Base + Index);
      UINT64 Found = HasSpecialByte(Word);
      if (Found != 0) {
        // The lowest flagged byte is the first special one; the run ends there.
        UINTN Plain = static_cast<UINTN>(__builtin_ctzll(Found)) / 8;
        for (UINTN Byte = 0; Byte < Plain; Byte++, Word >>= 8) {
          Out.Store(static_cast<UINT8>(Word));
        }
        Fmt.Index = Index + Plain;
        return;
      }
      Out.StoreEight(Word);
      Index += 8;
      Room -= 8;
    }
    for (; Index < Fmt.Length && Room != 0; Index++, Room--) {
      UINT8 Character = Fmt.Base[Index];
      if (!IsPlain(Character)) {
        break;
      }
      Out.Store(Character);
    }
  }
  Fmt.Index = Index;
}

// Returns the characters produced. The sink and cursor are the loop's own copies: with their
// addresses never taken, the compiler keeps them in registers, which a character store through a
// byte pointer could otherwise alias.
UINTN FormatInto(const Sink& Start, const FormatCursor& Format, EFI_VA_LIST Arguments) {
  Sink Out = Start;
  FormatCursor Fmt = Format;
  CHAR8 ValueBuffer[ValueBufferSize];

  for (;;) {
    if (Out.Full()) {
      return Out.Used;
    }
    UINT16 Character = Fmt.Peek();
    if (Character == 0) {
      return Out.Used;
    }
    Fmt.Index++;
    if (IsPlain(Character)) {
      Out.Store(Character);  // not full, so there is room
      CopyPlainRun(Out, Fmt);
      continue;
    }
    if (Character != '%') {
      // A line end in the format: "\n", "\n\r" and "\r\n" all give CR LF; "\r" alone gives CR.
      UINT16 Next = Fmt.Peek();
      if ((Character == '\n' && Next == '\r') || (Character == '\r' && Next == '\n')) {
        Fmt.Index++;
        Character = '\n';
      }
      Out.Store('\r');
      if (Character == '\n') {
        Out.Put('\n');
      }
      continue;
    }

    UINT32 Item = 0;
    UINT64 Width = 0;
    UINT64 Precision = 1;
    const VOID* Text = nullptr;
    UINTN Count = 0;
    CHAR8 Prefix = 0;
    CHAR16 CharacterText[2] = {0, 0};

    for (bool ReadingFlags = true; ReadingFlags;) {
      Character = Fmt.Peek();
      switch (Character) {
        case '-':
          Item |= LeftJustify;
          break;
        case '+':
          Item |= SignFlag;
          break;
        case ' ':
          Item |= BlankFlag;
          break;
        case ',':
          Item |= CommaGrouping;
          break;
        case 'l':
        case 'L':
          Item |= LongArgument;
          break;
        case '.':
          Item |= PrecisionGiven;
          Precision = 0;
          break;
        case '*': {
          UINT64 Value = EFI_VA_ARG(Arguments, UINT64);
          if ((Item & PrecisionGiven) != 0) {
            Precision = Value;
          } else {
            Width = Value;
            Item |= WidthGiven;
          }
          break;
        }
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9': {
          if (Character == '0' && (Item & PrecisionGiven) == 0) {
            Item |= ZeroFill;
          }
          UINT64 Value = 0;
          for (UINT16 Next = Character; Next >= '0' && Next <= '9'; Next = Fmt.Peek()) {
            Value = Value * 10 + (Next - '0');
            Fmt.Index++;
          }
          if ((Item & PrecisionGiven) != 0) {
            Precision = Value;
          } else {
            Width = Value;
            Item |= WidthGiven;
          }
          continue;  // already past the last digit
        }
        default:
          ReadingFlags = false;  // this character is the conversion
          continue;
      }
      Fmt.Index++;
    }

    // Character ends the flags; the format's terminator is left for the main loop to see.
    if (Character != 0) {
      Fmt.Index++;
    }
    UINT32 Base = 10;
    switch (Character) {
      case 'p':
        Item &= ~(SignFlag | BlankFlag);
        Item |= LongArgument | ZeroFill;
        Base = 16;
        break;
      case 'X':
        Item |= ZeroFill;
        Base = 16;
        break;
      case 'x':
        Base = 16;
        break;
      case 'u':
        Item &= ~SignFlag;
        break;
      case 'd':
        break;
      case 'c':
        CharacterText[0] = static_cast<CHAR16>(EFI_VA_ARG(Arguments, UINT64) & 0xFFFF);
        Text = CharacterText;
        Item |= TextWide;
        break;
      case 'a':
        Text = EFI_VA_ARG(Arguments, const CHAR8*);
        if (Text == nullptr) {
          Text = NullStringText;
        }
        break;
      case 's':
      case 'S':
        Text = EFI_VA_ARG(Arguments, const CHAR16*);
        if (Text == nullptr) {
          Text = NullStringText;
        } else {
          Item |= TextWide;
        }
        break;
      case 'g': {
        const VOID* Guid = EFI_VA_ARG(Arguments, const VOID*);
        Text = Guid == nullptr ? NullGuidText : GuidText(Guid, ValueBuffer);
        break;
      }
      case 't': {
        const VOID* Time = EFI_VA_ARG(Arguments, const VOID*);
        Text = Time == nullptr ? NullTimeText : TimeText(Time, ValueBuffer);
        break;
      }
      case 'r':
        Text = StatusText(EFI_VA_ARG(Arguments, UINT64), ValueBuffer);
        break;
      case '\n':
        Text = CrLfText;
        if (Fmt.Peek() == '\r') {
          Fmt.Index++;
        }
        break;
      case '\r':
        Text = CrText;
        if (Fmt.Peek() == '\n') {
          Fmt.Index++;
          Text = CrLfText;
        }
        break;
      case 0:
        Text = EmptyText;  // only a width shows
        break;
      default:
        CharacterText[0] = Character;
        Text = CharacterText;
        Item |= TextWide;
        break;
    }

    if (Text == nullptr) {
      Item |= TextNumber;
      UINT64 Slot = EFI_VA_ARG(Arguments, UINT64);
      UINT64 Value;
      if ((Item & LongArgument) != 0) {
        Value = Slot;
      } else if (Character == 'd') {
        Value = static_cast<UINT64>(static_cast<INT64>(static_cast<INT32>(Slot)));
      } else {
        Value = static_cast<UINT32>(Slot);
      }
      if ((Item & BlankFlag) != 0) {
        Prefix = ' ';
      }
      if ((Item & SignFlag) != 0) {
        Prefix = '+';
      }
      if (Character == 'd' && static_cast<INT64>(Value) < 0) {
        Prefix = '-';
        Value = 0 - Value;
      }
      const bool Grouping = Base == 10 && (Item & CommaGrouping) != 0;
      if (Grouping) {
        Item &= ~ZeroFill;
        Precision = 1;
      }
      CHAR8* End = ValueBuffer + ValueBufferSize;
      Text = NumberText(End, Value, Base, Precision, Grouping);
      Count = static_cast<UINTN>(End - static_cast<const CHAR8*>(Text));
      if (Prefix != 0) {
        Count++;
        Precision++;
      }
      if ((Item & (ZeroFill | WidthGiven | LeftJustify | PrecisionGiven)) ==
          (ZeroFill | WidthGiven)) {
        Precision = Width;
      }
    } else if ((Item & PrecisionGiven) != 0) {
      // A given precision caps the text and, through the fill below, is also its minimum width.
      Count = TextLength(Text, (Item & TextWide) != 0, Precision);
    } else {
      // Without a precision a text is its own field, so an empty one (a 0 character, a '%' at the
      // end of the format) takes no room beyond its width.
      Count = TextLength(Text, (Item & TextWide) != 0, ~static_cast<UINT64>(0));
      Precision = Count;
    }

    const UINT64 Field = Precision > Count ? Precision : Count;
    const bool Padded = (Item & WidthGiven) != 0 && Width > Field;
    if (Padded && (Item & LeftJustify) == 0) {
      Out.Fill(Width - Field, ' ');
    }
    // A number's sign or blank goes before its zeros; a text is filled with blanks.
    const bool Number = (Item & TextNumber) != 0;
    UINTN TextCount = Count;
    if (Number && Prefix != 0) {
      Out.Put(static_cast<UINT8>(Prefix));
      TextCount--;
    }
    Out.Fill(Field - Count, Number ? '0' : ' ');
    Out.Text(Text, (Item & TextWide) != 0, TextCount);
    if (Padded && (Item & LeftJustify) != 0) {
      Out.Fill(Width - Field, ' ');
    }
  }
  return Out.Used;
}

}  // namespace

UINTN FormatEngine(VOID* Buffer, UINTN BufferSize, UINTN Flags, const VOID* Format,
                   EFI_VA_LIST Arguments) {
  const bool Counting = (Flags & CountOnly) != 0;
  const bool OutIsWide = (Flags & OutputWide) != 0;
  const bool FormatIsWide = (Flags & FormatWide) != 0;

  if (!Counting && BufferSize == 0) {
    return 0;
  }
  if (!Counting && Buffer == nullptr) {
    return 0;
  }
  if (Format == nullptr) {
    return 0;
  }
  const UINTN OutputLimit = OutIsWide ? MaxWideStringLength : MaxAsciiStringLength;
  if (OutputLimit != 0 && BufferSize > OutputLimit) {
    return 0;
  }
  const UINTN FormatLimit = FormatIsWide ? MaxWideStringLength : MaxAsciiStringLength;
  const UINTN Length = FormatLength(Format, FormatIsWide, FormatLimit);
  if (FormatLimit != 0 && Length > FormatLimit) {
    return 0;
  }

  const FormatCursor Fmt{static_cast<const UINT8*>(Format), 0, Length, FormatIsWide};
  UINT8 Scratch[16];
  const UINTN Shift = OutIsWide && !Counting ? 1 : 0;
  const Sink Out = Counting ? Sink{Scratch, 0, Sink::CountAll, 0, 7}
                            : Sink{static_cast<UINT8*>(Buffer), 0, BufferSize - 1, Shift,
                                   ~static_cast<UINTN>(0)};
  const UINTN Used = FormatInto(Out, Fmt, Arguments);
  if (Counting) {
    return Used;
  }
  UINT8* End = static_cast<UINT8*>(Buffer) + (Used << Shift);
  End[0] = 0;
  if (OutIsWide) {
    End[1] = 0;
  }
  return Used;
}

UINTN EFIAPI FormatWithFlags(VOID* Buffer, UINTN BufferSize, UINTN Flags, const VOID* Format,
                             ...) {
  EFI_VA_LIST Arguments;
  EFI_VA_START(Arguments, Format);
  UINTN Result = FormatEngine(Buffer, BufferSize, Flags, Format, Arguments);
  EFI_VA_END(Arguments);
  return Result;
}

UINTN EFIAPI AsciiFormat(CHAR8* Buffer, UINTN BufferSize, const CHAR8* Format, ...) {
  EFI_VA_LIST Arguments;
  EFI_VA_START(Arguments, Format);
  UINTN Result = FormatEngine(Buffer, BufferSize, 0, Format, Arguments);
  EFI_VA_END(Arguments);
  return Result;
}
