// The print engine: conversions and flags in both character widths, counting mode, refusals and
// truncation. Cases run through an 8-slot variadic call so a table can hold their arguments.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/Print.h"
#include "uefi/Time.h"

namespace {

using Slots = std::array<UINT64, 8>;

// Puts an address into a 64-bit slot, the width in which the engine reads every argument here.
UINT64 Ptr(const void* Pointer) { return reinterpret_cast<UINT64>(Pointer); }

// The strings are static so that the case table can hold their addresses.
const CHAR8 AsciiAb[] = "ab";
const CHAR8 AsciiHello[] = "hello";
const CHAR8 AsciiA[] = "a";
const CHAR16 WideHello[] = u"hello";
// %g prints the three fields in upper-case hex, then the eight bytes in order, giving
// "32415DFC-D106-48C7-9EB5-806C114DD107".
const EFI_GUID SampleGuid = {0x32415DFC, 0xD106, 0x48C7,
                             {0x9E, 0xB5, 0x80, 0x6C, 0x11, 0x4D, 0xD1, 0x07}};
// The fields are year, month, day, hour, minute, second and then zeros. %t prints month/day/year,
// two blanks and hour:minute, so the 42 seconds never appear.
const EFI_TIME SampleTime = {2023, 5, 23, 9, 7, 42, 0, 0, 0, 0, 0};

// Passes all eight slots as UINT64 variadic arguments whatever the format asks for; the engine
// reads only as many as its conversions take. Slots a case leaves out are zero from aggregate
// initialisation.
UINTN FormatSlots(VOID* Buffer, UINTN Size, UINTN Flags, const VOID* Format, const Slots& S) {
  return FormatWithFlags(Buffer, Size, Flags, Format, S[0], S[1], S[2], S[3], S[4], S[5], S[6],
                         S[7]);
}

// Goes through unsigned char so bytes 0x80 to 0xFF widen to U+0080 to U+00FF instead of
// sign-extending.
std::u16string Widen(const std::string& Text) {
  std::u16string Wide;
  for (unsigned char C : Text) Wide += static_cast<char16_t>(C);
  return Wide;
}

// Formats with the given widths into a roomy buffer; the text comes back as 16-bit characters
// whatever the output width, so one expectation serves all four combinations.
struct Printed {
  UINTN Returned;
  std::u16string Text;
};

// Both buffers start filled with 0xA5 or 0xA5A5, never 0, so reading the text back stops only at a
// terminator the engine stored. The wide format copy is made even for narrow runs and lives until
// the call returns.
Printed Format(const std::string& Fmt, const Slots& Args, bool WideFormat, bool WideOutput) {
  std::u16string WideFmt = Widen(Fmt);
  const VOID* FormatPointer = WideFormat ? static_cast<const VOID*>(WideFmt.c_str()) : Fmt.c_str();
  UINTN Flags = (WideFormat ? FormatWide : 0) | (WideOutput ? OutputWide : 0);
  Printed R;
  if (WideOutput) {
    std::vector<CHAR16> Buffer(512, 0xA5A5);
    R.Returned = FormatSlots(Buffer.data(), Buffer.size(), Flags, FormatPointer, Args);
    R.Text.assign(Buffer.data());
  } else {
    std::vector<CHAR8> Buffer(512, static_cast<CHAR8>(0xA5));
    R.Returned = FormatSlots(Buffer.data(), Buffer.size(), Flags, FormatPointer, Args);
    R.Text = Widen(Buffer.data());
  }
  return R;
}

// Counting passes no buffer and size 0. The result must equal the stored length from Format.
UINTN Count(const std::string& Fmt, const Slots& Args, bool WideFormat, bool WideOutput) {
  std::u16string WideFmt = Widen(Fmt);
  const VOID* FormatPointer = WideFormat ? static_cast<const VOID*>(WideFmt.c_str()) : Fmt.c_str();
  UINTN Flags = CountOnly | (WideFormat ? FormatWide : 0) | (WideOutput ? OutputWide : 0);
  return FormatSlots(nullptr, 0, Flags, FormatPointer, Args);
}

// ExpectedCount is checked against Expected.size() before a case runs, so a miscounted row fails
// on its own.
struct Case {
  const char* Label;
  const char* Format;
  Slots Args;
  std::string Expected;
  UINTN ExpectedCount;
};

// EfiErrorCode(40) sets the error bit on 40. No status row matches, so %r prints the low 32 bits
// as eight hex digits, "00000028".
const EFI_STATUS ErrorCode40 = EfiErrorCode(40);

// Zero fill counts the sign ("%05d" of -42 gives "-0042"), but a precision turns it off ("%08.3d"
// pads with blanks). %d reads the low 32 bits and sign-extends them, so 0xFFFFFFFF prints -1,
// while %ld uses all 64. %X zero-fills to its width but %x pads with blanks. For %a and %s the
// precision both caps the text and pads it to that width. "\n" and "\n\r" both become "\r\n", and
// an unknown conversion prints its own character without taking an argument.
const Case Cases[] = {
    // Decimal.
    {"d zero", "%d", {0}, "0", 1},
    {"d zero with precision 0", "[%.0d]", {0}, "[]", 2},
    {"d zero with precision 0 keeps width", "[%5.0d]", {0}, "[     ]", 7},
    {"d negative", "%d", {static_cast<UINT64>(-42)}, "-42", 3},
    {"d zero fill counts the sign", "%05d", {static_cast<UINT64>(-42)}, "-0042", 5},
    {"d width and precision", "%5.3d", {7}, "  007", 5},
    {"d negative width and precision", "%5.3d", {static_cast<UINT64>(-7)}, " -007", 5},
    {"d zero flag with precision pads blanks", "%08.3d", {7}, "     007", 8},
    {"d left-justify beats zero fill", "%-06d|", {42}, "42    |", 7},
    {"d sign flag", "%+d", {5}, "+5", 2},
    {"d blank flag", "% d", {5}, " 5", 2},
    {"d sign wins over blank", "% +d", {5}, "+5", 2},
    {"d minus wins over sign", "%+d", {static_cast<UINT64>(-5)}, "-5", 2},
    {"d sign with zero fill", "%+05d", {42}, "+0042", 5},
    {"d reads the low 32 bits only", "%d", {0x100000005ULL}, "5", 1},
    {"d sign-extends the low 32 bits", "%d", {0xFFFFFFFFULL}, "-1", 2},
    {"ld takes the whole slot", "%ld", {0x100000005ULL}, "4294967301", 10},
    {"Ld takes the whole slot", "%Ld", {0x100000005ULL}, "4294967301", 10},
    {"ld most negative", "%ld", {0x8000000000000000ULL}, "-9223372036854775808", 20},
    // Unsigned.
    {"u drops the sign flag", "%+u", {5}, "5", 1},
    {"u keeps the blank flag", "% u", {5}, " 5", 2},
    {"u low 32 bits", "%u", {0x1FFFFFFFFULL}, "4294967295", 10},
    {"lu largest", "%lu", {~0ULL}, "18446744073709551615", 20},
    // Grouping.
    {"comma d", "%,d", {1234567}, "1,234,567", 9},
    {"comma d negative", "%,d", {static_cast<UINT64>(-1234)}, "-1,234", 6},
    {"comma d three digits", "%,d", {123}, "123", 3},
    {"comma lu largest", "%,lu", {~0ULL}, "18,446,744,073,709,551,615", 26},
    {"comma turns zero fill off", "%,08d", {1234}, "   1,234", 8},
    {"comma discards precision", "%,.5d", {12}, "12", 2},
    {"comma zero still one digit", "%,.0d", {0}, "0", 1},
    {"comma ignored in hex", "%,x", {4660}, "1234", 4},
    {"comma ignored in hex keeps zero fill", "%,06X", {4660}, "001234", 6},
    // Hexadecimal.
    {"x zero fill", "%02x", {5}, "05", 2},
    {"x upper-case digits", "%x", {255}, "FF", 2},
    {"X upper-case digits", "%X", {255}, "FF", 2},
    {"X forces zero fill", "%4X", {255}, "00FF", 4},
    {"x pads with blanks", "%4x", {255}, "  FF", 4},
    {"X left-justified has no zeros", "%-4X|", {255}, "FF  |", 5},
    {"X precision stops zero fill", "%6.3X", {255}, "   0FF", 6},
    {"x low 32 bits", "%x", {0x1ABCDEF01ULL}, "ABCDEF01", 8},
    {"lx whole slot", "%lx", {0x1ABCDEF01ULL}, "1ABCDEF01", 9},
    {"x keeps the sign prefix", "%+x", {255}, "+FF", 3},
    {"x keeps the blank prefix", "% x", {255}, " FF", 3},
    {"X prefix inside zero fill", "%+5X", {255}, "+00FF", 5},
    {"p", "%p", {4660}, "1234", 4},
    {"p with width fills zeros", "%8p", {4660}, "00001234", 8},
    {"p drops sign and blank", "%+ p", {4660}, "1234", 4},
    {"p is always 64-bit", "%p", {0x123456789ULL}, "123456789", 9},
    // Width and precision from arguments, consumed left to right.
    {"star width", "%*d", {6, 42}, "    42", 6},
    {"star precision", "%.*d", {4, 42}, "0042", 4},
    {"star width and precision", "%*.*d|%d", {6, 4, 42, 7}, "  0042|7", 8},
    {"star left-justified", "%-*d|", {4, 1}, "1   |", 5},
    {"arguments in order", "%a=%d,%c%x", {Ptr(AsciiAb), 3, 'z', 10}, "ab=3,zA", 7},
    // Characters.
    {"c", "%c", {'A'}, "A", 1},
    {"c low 16 bits", "%c", {0x12340041}, "A", 1},
    {"c zero produces nothing", "[%c]", {0}, "[]", 2},
    {"c width", "%3c", {'x'}, "  x", 3},
    {"c left-justified", "%-3c|", {'x'}, "x  |", 4},
    // Strings.
    {"a", "%a", {Ptr(AsciiHello)}, "hello", 5},
    {"a missing", "%a", {0}, "<null string>", 13},
    {"a precision is a minimum width", "%.5a", {Ptr(AsciiAb)}, "   ab", 5},
    {"a left-justified precision and width", "%-5.2a|", {Ptr(AsciiA)}, " a   |", 6},
    {"a precision caps", "%.2a", {Ptr(AsciiHello)}, "he", 2},
    {"a precision 0", "[%.0a]", {Ptr(AsciiHello)}, "[]", 2},
    {"a width", "%7a", {Ptr(AsciiAb)}, "     ab", 7},
    {"a zero flag gives blanks", "%07a", {Ptr(AsciiAb)}, "     ab", 7},
    {"a star precision", "%.*a", {3, Ptr(AsciiHello)}, "hel", 3},
    {"a width over a capped text", "%5.3a", {Ptr(AsciiHello)}, "  hel", 5},
    {"s", "%s", {Ptr(WideHello)}, "hello", 5},
    {"S", "%S", {Ptr(WideHello)}, "hello", 5},
    {"s precision caps", "%.3s", {Ptr(WideHello)}, "hel", 3},
    {"s missing", "%s", {0}, "<null string>", 13},
    // GUID, time, status.
    {"g", "%g", {Ptr(&SampleGuid)}, "32415DFC-D106-48C7-9EB5-806C114DD107", 36},
    {"g missing", "%g", {0}, "<null guid>", 11},
    {"g width", "%40g", {Ptr(&SampleGuid)}, "    32415DFC-D106-48C7-9EB5-806C114DD107", 40},
    {"g precision", "%.8g", {Ptr(&SampleGuid)}, "32415DFC", 8},
    {"t", "%t", {Ptr(&SampleTime)}, "05/23/2023  09:07", 17},
    {"t missing", "%t", {0}, "<null time>", 11},
    {"r success", "%r", {EFI_SUCCESS}, "Success", 7},
    {"r not found", "%r", {EFI_NOT_FOUND}, "Not Found", 9},
    {"r compromised data", "%r", {EFI_COMPROMISED_DATA}, "Compromised Data", 16},
    {"r unlisted error", "%r", {ErrorCode40}, "00000028", 8},
    {"r width", "%12r", {EFI_SUCCESS}, "     Success", 12},
    {"nested formats keep the outer arguments", "%g %d", {Ptr(&SampleGuid), 9},
     "32415DFC-D106-48C7-9EB5-806C114DD107 9", 38},
    // Line ends.
    {"line feed", "a\nb", {}, "a\r\nb", 4},
    {"line feed carriage return", "a\n\rb", {}, "a\r\nb", 4},
    {"carriage return line feed", "a\r\nb", {}, "a\r\nb", 4},
    {"carriage return alone", "a\rb", {}, "a\rb", 3},
    {"two line feeds", "a\n\n", {}, "a\r\n\r\n", 5},
    {"two carriage returns", "\r\r", {}, "\r\r", 2},
    {"line feed conversion", "%\n\rx", {}, "\r\nx", 3},
    {"line feed conversion with width", "%4\n", {}, "  \r\n", 4},
    {"carriage return conversion", "%\rx", {}, "\rx", 2},
    {"carriage return line feed conversion", "%\r\nx", {}, "\r\nx", 3},
    // Unknown conversions and the end of the format.
    {"doubled percent", "100%%", {}, "100%", 4},
    {"unknown conversion", "%y", {}, "y", 1},
    {"unknown conversion with width", "%5y", {}, "    y", 5},
    {"unknown conversion takes no argument", "%y%d", {7}, "y7", 2},
    {"percent with width", "%3%", {}, "  %", 3},
    {"lone percent at the end", "abc%", {}, "abc", 3},
    {"width at the end", "abc%3", {}, "abc   ", 6},
    {"left width at the end", "%-3", {}, "   ", 3},
    {"plain text", "Hello, world", {}, "Hello, world", 12},
    // Callers' formats.
    {"date", "%02d/%02d/%04d", {5, 23, 2023}, "05/23/2023", 10},
    {"clock", "%02d:%02d:%02d", {9, 7, 0}, "09:07:00", 8},
    {"post code", "TraceHub : POSTCODE=<%02x>\n\r", {0x3A}, "TraceHub : POSTCODE=<3A>\r\n", 26},
};

TEST(Print, ConversionsInEveryWidthCombination) {
  for (const Case& C : Cases) {
    ASSERT_EQ(C.Expected.size(), C.ExpectedCount) << C.Label;
    for (int Combination = 0; Combination < 4; Combination++) {
      // Bit 0 of Combination selects the wide format and bit 1 the wide output, so all four
      // pairings are checked against one expected text. Both the returned stored length and the
      // counting result must equal ExpectedCount.
      bool WideFormat = (Combination & 1) != 0;
      bool WideOutput = (Combination & 2) != 0;
      SCOPED_TRACE(std::string(C.Label) + " | format \"" + C.Format + "\"" +
                   (WideFormat ? " UCS-2" : " 8-bit") + " -> " + (WideOutput ? "UCS-2" : "8-bit"));
      Printed R = Format(C.Format, C.Args, WideFormat, WideOutput);
      EXPECT_EQ(R.Text, Widen(C.Expected));
      EXPECT_EQ(R.Returned, C.ExpectedCount);
      EXPECT_EQ(Count(C.Format, C.Args, WideFormat, WideOutput), C.ExpectedCount);
    }
  }
}

TEST(Print, StatusTextTable) {
  const char* Texts[] = {
      "Success", "Warning Unknown Glyph", "Warning Delete Failure", "Warning Write Failure",
      "Warning Buffer Too Small", "Warning Stale Data", "Load Error", "Invalid Parameter",
      "Unsupported", "Bad Buffer Size", "Buffer Too Small", "Not Ready", "Device Error",
      "Write Protected", "Out of Resources", "Volume Corrupt", "Volume Full", "No Media",
      "Media changed", "Not Found", "Access Denied", "No Response", "No mapping", "Time out",
      "Not started", "Already started", "Aborted", "ICMP Error", "TFTP Error", "Protocol Error",
      "Incompatible Version", "Security Violation", "CRC Error", "End of Media", "Reserved (29)",
      "Reserved (30)", "End of File", "Invalid Language", "Compromised Data"};
  for (UINT64 Row = 0; Row < 39; Row++) {
    // Rows 0 to 5 are status values 0 to 5, and rows 6 to 38 are error codes 1 to 33 from
    // EfiErrorCode(Row - 5), so row 38 is error 33, "Compromised Data". The return value must be
    // the text's length.
    EFI_STATUS Status = Row <= 5 ? Row : EfiErrorCode(Row - 5);
    CHAR8 Buffer[64];
    SCOPED_TRACE("row " + std::to_string(Row));
    EXPECT_EQ(AsciiFormat(Buffer, sizeof Buffer, "%r", Status), std::strlen(Texts[Row]));
    EXPECT_STREQ(Buffer, Texts[Row]);
  }
  struct Unlisted {
    EFI_STATUS Status;
    const char* Text;
  } Others[] = {
      {6, "00000006"},                        // first warning past the table
      {EfiErrorCode(0), "00000000"},          // the high bit alone is not shown
      {EfiErrorCode(34), "00000022"},         // first error past the table
      {0x100000005ULL, "00000005"},           // a warning with high bits is not row 5
      {EfiErrorCode(0x1ABCDEF12ULL), "ABCDEF12"},
  };
  for (const Unlisted& U : Others) {
    CHAR8 Buffer[64];
    SCOPED_TRACE(U.Text);
    // Each unlisted status prints as exactly eight hex digits of its low 32 bits, so
    // EfiErrorCode(0x1ABCDEF12) gives ABCDEF12. 0x100000005 does not match row 5 even though its
    // low bits are 5.
    EXPECT_EQ(AsciiFormat(Buffer, sizeof Buffer, "%r", U.Status), 8u);
    EXPECT_STREQ(Buffer, U.Text);
  }
}

TEST(Print, AsciiFormatReadsPlainVariadicArguments) {
  CHAR8 Buffer[32];
  // AsciiFormat is called with real variadic arguments rather than the eight slots.
  EXPECT_EQ(AsciiFormat(Buffer, sizeof Buffer, "%02d/%02d/%04d", 5, 23, 2023), 10u);
  EXPECT_STREQ(Buffer, "05/23/2023");
  // An int argument leaves the slot's high half unspecified; %d looks only at the low half.
  EXPECT_EQ(AsciiFormat(Buffer, sizeof Buffer, "%d|%ld|%u", -42, INT64_MIN, 7u), 26u);
  EXPECT_STREQ(Buffer, "-42|-9223372036854775808|7");
  CHAR8 PostCode[200];
  EXPECT_EQ(AsciiFormat(PostCode, sizeof PostCode, "TraceHub : POSTCODE=<%02x>\n\r", 0xA0), 26u);
  EXPECT_STREQ(PostCode, "TraceHub : POSTCODE=<A0>\r\n");
}

// FormatEngine takes its list by value: two runs over one list see the same arguments.
UINTN EFIAPI FormatTwice(CHAR8* First, CHAR8* Second, UINTN Size, const CHAR8* Format, ...) {
  EFI_VA_LIST Arguments;
  EFI_VA_START(Arguments, Format);
  // Both runs receive the same Arguments. If the first run consumed the list, the second would
  // read past "xy" and give different text, and the function returns 0 on any length mismatch so
  // the test sees it.
  UINTN A = FormatEngine(First, Size, 0, Format, Arguments);
  UINTN B = FormatEngine(Second, Size, 0, Format, Arguments);
  EFI_VA_END(Arguments);
  return A == B ? A : 0;
}

TEST(Print, FormatEngineLeavesTheCallersListInPlace) {
  CHAR8 First[16];
  CHAR8 Second[16];
  EXPECT_EQ(FormatTwice(First, Second, sizeof First, "%d-%a", 12, "xy"), 5u);
  EXPECT_STREQ(First, "12-xy");
  EXPECT_STREQ(Second, "12-xy");
}

TEST(Print, UcsTwoTextKeepsOrLosesItsHighByte) {
  const CHAR16 Smiley[] = u"\x263A!";
  const CHAR16 WideFormat[] = u"\x0141%c%\x0164%d";  // U+0164 is no conversion, unlike 'd'
  struct Row {
    const char* Label;
    const VOID* Format;
    UINTN FormatFlags;
    Slots Args;
    std::u16string Wide;
    std::string Narrow;
  } Rows[] = {
      {"s", "%s", 0, {Ptr(Smiley)}, u"\x263A!", "\x3A!"},
      {"c", "%c", 0, {0x263A}, u"\x263A", "\x3A"},
      {"wide format", WideFormat, FormatWide, {0x263A, 7}, u"\x0141\x263A\x0164" u"7",
       "\x41\x3A\x64" "7"},
  };
  // Narrow output keeps only the low byte of each UCS-2 character, so U+263A becomes 0x3A. In the
  // wide format, U+0164 after '%' is not taken as 'd', since its full 16-bit value is compared,
  // but it is still narrowed to 0x64. %c takes 0x263A and %d takes the 7.
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Label);
    CHAR16 Wide[16];
    EXPECT_EQ(FormatSlots(Wide, 16, R.FormatFlags | OutputWide, R.Format, R.Args), R.Wide.size());
    EXPECT_EQ(std::u16string(Wide), R.Wide);
    CHAR8 Narrow[16];
    EXPECT_EQ(FormatSlots(Narrow, 16, R.FormatFlags, R.Format, R.Args), R.Narrow.size());
    EXPECT_EQ(std::string(Narrow), R.Narrow);
  }
}

TEST(Print, WideOutputIsLowByteFirstAtAnyAlignment) {
  UINT8 Bytes[12];
  std::memset(Bytes, 0xEE, sizeof Bytes);
  // Bytes + 1 is an odd address, and the size of 4 counts characters. 'A' and then 0x1234 are
  // stored low byte first, followed by a two-byte terminator, so Bytes[7] onward stays 0xEE.
  EXPECT_EQ(FormatSlots(Bytes + 1, 4, OutputWide, "A%c", {0x1234}), 2u);
  const UINT8 Expected[] = {0xEE, 'A', 0, 0x34, 0x12, 0, 0, 0xEE, 0xEE};
  EXPECT_EQ(std::memcmp(Bytes, Expected, sizeof Expected), 0);
}

// GUIDs and times inside packed records: the sanitized build traps a misaligned member load.
TEST(Print, GuidAndTimeAreReadAtAnyAlignment) {
  alignas(8) UINT8 Packed[1 + sizeof(EFI_GUID) + sizeof(EFI_TIME)];
  std::memcpy(Packed + 1, &SampleGuid, sizeof SampleGuid);
  std::memcpy(Packed + 1 + sizeof(EFI_GUID), &SampleTime, sizeof SampleTime);
  CHAR8 Buffer[64];
  // The 54 characters are 36 for the GUID, 1 for '|' and 17 for the time.
  EXPECT_EQ(FormatSlots(Buffer, sizeof Buffer, 0, "%g|%t",
                        {Ptr(Packed + 1), Ptr(Packed + 1 + sizeof(EFI_GUID))}),
            54u);
  EXPECT_STREQ(Buffer, "32415DFC-D106-48C7-9EB5-806C114DD107|05/23/2023  09:07");
}

TEST(Print, OnlyTheModeFlagsCount) {
  CHAR8 Buffer[16];
  // Every bit except the three mode flags is set, and the result matches flags 0: narrow format
  // and narrow output, 10 = 5 + 1 + 3 + 1.
  UINTN StrayBits = ~(OutputWide | FormatWide | CountOnly);
  EXPECT_EQ(FormatSlots(Buffer, sizeof Buffer, StrayBits, "%5d|%-3a|", {42, Ptr(AsciiAb)}), 10u);
  EXPECT_STREQ(Buffer, "   42|ab |");
}

// Truncation: stores stop one character short of the end for the terminator, and nothing after
// the terminator is touched.
TEST(Print, TruncationKeepsTheTerminatorInsideTheBuffer) {
  // The return value counts only the characters stored. "%*d" with width 2^40 into size 4 stores
  // three blanks and returns 3. "%.*a" of "ab" with a huge precision into size 3 stores two
  // blanks, because the precision pads. "a\nb" into size 3 keeps "a\r", the first half of the line
  // end.
  struct Row {
    const char* Label;
    const char* Format;
    Slots Args;
    UINTN Size;
    std::string Expected;
  } Rows[] = {
      {"size 1 stores only the terminator", "abc", {}, 1, ""},
      {"twelve characters into ten", "abcdefghijkl", {}, 10, "abcdefghi"},
      {"number cut", "%d", {123456}, 4, "123"},
      {"huge width", "%*d", {1ULL << 40, 5}, 4, "   "},
      {"huge precision", "%.*d", {1ULL << 40, 5}, 4, "000"},
      {"huge string precision", "%.*a", {1ULL << 50, Ptr(AsciiAb)}, 3, "  "},
      {"line end cut", "a\nb", {}, 3, "a\r"},
      {"guid cut", "%g", {Ptr(&SampleGuid)}, 6, "32415"},
      {"rest of format ignored once full", "ab%d%d", {1, 2}, 3, "ab"},
      {"exact fit", "abc", {}, 4, "abc"},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Label);
    constexpr UINTN Spare = 8;
    // Eight spare bytes past Size, prefilled with 0xA5, catch any store after the terminator. The
    // check loops start at Stored + 1 because index Stored holds the terminator.
    std::vector<UINT8> Narrow(R.Size + Spare, 0xA5);
    UINTN Stored = FormatSlots(Narrow.data(), R.Size, 0, R.Format, R.Args);
    EXPECT_EQ(Stored, R.Expected.size());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(Narrow.data())), R.Expected);
    for (UINTN Index = Stored + 1; Index < Narrow.size(); Index++) {
      ASSERT_EQ(Narrow[Index], 0xA5) << "byte " << Index;
    }

    std::vector<CHAR16> Wide(R.Size + Spare, 0xA5A5);
    Stored = FormatSlots(Wide.data(), R.Size, OutputWide, R.Format, R.Args);
    EXPECT_EQ(Stored, R.Expected.size());
    EXPECT_EQ(std::u16string(Wide.data()), Widen(R.Expected));
    for (UINTN Index = Stored + 1; Index < Wide.size(); Index++) {
      ASSERT_EQ(Wide[Index], 0xA5A5) << "character " << Index;
    }
  }
}

// Plain text is copied in blocks of eight; a '%' or line end at any offset of a block, and any
// buffer size, must still give exactly the characters before it and the conversion after it.
TEST(Print, PlainRunsEndAtEverySpecialCharacter) {
  // With twenty characters, each special lands at every offset from 0 to 20, which covers all
  // eight positions of a block more than twice. Every buffer size from 1 to one past the full
  // length is tried.
  const std::string Plain = "ABCDEFGHIJKLMNOPQRST";
  struct Special {
    const char* InFormat;
    const char* Produces;
  } Specials[] = {{"%%", "%"}, {"\n", "\r\n"}, {"\r", "\r"}, {"%d", "7"}};
  for (const Special& S : Specials) {
    for (size_t At = 0; At <= Plain.size(); At++) {
      std::string Fmt = Plain.substr(0, At) + S.InFormat + Plain.substr(At);
      std::string Expected = Plain.substr(0, At) + S.Produces + Plain.substr(At);
      for (UINTN Size = 1; Size <= Expected.size() + 1; Size++) {
        SCOPED_TRACE("format \"" + Fmt + "\" into " + std::to_string(Size));
        std::vector<CHAR8> Buffer(Size + 8, static_cast<CHAR8>(0xA5));
        UINTN Stored = FormatSlots(Buffer.data(), Size, 0, Fmt.c_str(), {7});
        // Size - 1 characters fit before the terminator, so with Size 1 only the terminator is
        // stored and Stored is 0.
        ASSERT_EQ(std::string(Buffer.data(), Stored), Expected.substr(0, Size - 1));
        ASSERT_EQ(Buffer[Stored], 0);
        ASSERT_EQ(Buffer[Stored + 1], static_cast<CHAR8>(0xA5));
      }
    }
  }
}

TEST(Print, CountOnlyStoresNothingAndIgnoresTheBufferSize) {
  CHAR8 Buffer[8];
  std::memset(Buffer, 0x5A, sizeof Buffer);
  // Counting writes nothing into Buffer and ignores its size of 4: 12 = 6 digits + '-' + 5
  // letters.
  EXPECT_EQ(FormatSlots(Buffer, 4, CountOnly, "%d-%a", {123456, Ptr(AsciiHello)}), 12u);
  EXPECT_EQ(FormatSlots(nullptr, 4, CountOnly, "%d-%a", {123456, Ptr(AsciiHello)}), 12u);
  // A width of 2^40 is counted in full with size 0, so a count is not bounded by any buffer size.
  EXPECT_EQ(FormatSlots(nullptr, 0, CountOnly | OutputWide, "%*d", {1ULL << 40, 1}), 1ULL << 40);
  for (CHAR8 Byte : Buffer) EXPECT_EQ(Byte, 0x5A);
}

TEST(Print, RefusedCallsReturnZeroAndStoreNothing) {
  std::string Long(MaxAsciiStringLength + 1, 'x');
  std::u16string WideLong(MaxWideStringLength + 1, u'x');
  std::vector<CHAR8> Big(MaxAsciiStringLength + 2, 0x5A);
  struct Row {
    const char* Label;
    VOID* Buffer;
    UINTN Size;
    UINTN Flags;
    const VOID* Format;
  } Rows[] = {
      {"size 0", Big.data(), 0, 0, "abc"},
      {"no buffer", nullptr, 10, 0, "abc"},
      {"no format", Big.data(), 10, 0, nullptr},
      {"no format when counting", nullptr, 0, CountOnly, nullptr},
      {"8-bit size over the limit", Big.data(), MaxAsciiStringLength + 1, 0, "abc"},
      {"UCS-2 size over the limit", Big.data(), MaxWideStringLength + 1, OutputWide, "abc"},
      {"size over the limit when counting", nullptr, MaxAsciiStringLength + 1, CountOnly, "abc"},
      {"8-bit format over the limit", Big.data(), 10, 0, Long.c_str()},
      {"UCS-2 format over the limit", Big.data(), 10, FormatWide, WideLong.c_str()},
  };
  // Each row must return 0 and leave the first two bytes of Big at 0x5A. The size limit depends on
  // output width (MaxAsciiStringLength narrow, MaxWideStringLength wide), the format's length is
  // limited too, and the size is checked even when counting.
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Label);
    EXPECT_EQ(FormatSlots(R.Buffer, R.Size, R.Flags, R.Format, {}), 0u);
    EXPECT_EQ(Big[0], 0x5A);
    EXPECT_EQ(Big[1], 0x5A);
  }
}

TEST(Print, LimitsThemselvesAreAccepted) {
  std::vector<CHAR8> Narrow(MaxAsciiStringLength, 0x5A);
  // A size or format length equal to the limit is accepted, so the refusals above begin at one
  // past it.
  EXPECT_EQ(FormatSlots(Narrow.data(), MaxAsciiStringLength, 0, "ok", {}), 2u);
  EXPECT_STREQ(Narrow.data(), "ok");
  std::vector<CHAR16> Wide(MaxWideStringLength, 0x5A5A);
  EXPECT_EQ(FormatSlots(Wide.data(), MaxWideStringLength, OutputWide, "ok", {}), 2u);
  EXPECT_EQ(std::u16string(Wide.data()), u"ok");

  std::string Long(MaxAsciiStringLength, 'x');
  EXPECT_EQ(FormatSlots(nullptr, 0, CountOnly, Long.c_str(), {}), MaxAsciiStringLength);
  std::u16string WideLong(MaxWideStringLength, u'x');
  EXPECT_EQ(FormatSlots(nullptr, 0, CountOnly | FormatWide, WideLong.c_str(), {}),
            MaxWideStringLength);
}

// Formats that end inside a conversion or a line end, or around a multiple of eight characters,
// are copied into exactly sized heap blocks, so the sanitized build catches any read past the
// terminator.
TEST(Print, FormatIsNotReadPastItsTerminator) {
  struct Row {
    const char* Format;
    const char* Expected;
  } Rows[] = {{"x\n", "x\r\n"},
              {"x\r", "x\r"},
              {"%", ""},
              {"%5", "     "},
              {"%\n", "\r\n"},
              {"%\r", "\r"},
              {"%-0", ""},
              {"%.*", ""},
              {"", ""},
              {"1234567", "1234567"},
              {"12345678", "12345678"},
              {"123456789%", "123456789"},
              {"abcdefghijklmno\n", "abcdefghijklmno\r\n"},
              {"abcdefghijklmnop", "abcdefghijklmnop"}};
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Format);
    // Each format is copied into a heap block of exactly strlen + 1 characters (Size * 2 bytes for
    // the wide copy), so a read past the terminator leaves the block. One zero argument is
    // supplied for the formats that take one, such as "%.*".
    size_t Size = std::strlen(R.Format) + 1;
    auto Narrow = std::make_unique<CHAR8[]>(Size);
    std::memcpy(Narrow.get(), R.Format, Size);
    CHAR8 Out[32];
    EXPECT_EQ(FormatSlots(Out, sizeof Out, 0, Narrow.get(), {0}), std::strlen(R.Expected));
    EXPECT_STREQ(Out, R.Expected);

    std::u16string WideFormat = Widen(R.Format);
    auto Wide = std::make_unique<CHAR16[]>(Size);
    std::memcpy(Wide.get(), WideFormat.c_str(), Size * 2);
    EXPECT_EQ(FormatSlots(Out, sizeof Out, FormatWide, Wide.get(), {0}), std::strlen(R.Expected));
    EXPECT_STREQ(Out, R.Expected);
  }
}

}  // namespace
