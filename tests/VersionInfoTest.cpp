// Version items decoded from a version table held in a buffer: the BCD stamps and their validity,
// the fixed texts, the tagged entries, the release-date scan, the two-call size protocol, sign
// extension, and reads that never leave the region.
#include <cstring>
#include <memory>

#include "hii/VersionInfo.h"
#include "support/Platform.h"

namespace {

// A version table of Size bytes (filled with 0xFF, as erased flash reads) with bytes placed at
// offsets.
struct Table {
  // Default 512 bytes of 0xFF. At, Text and Entries each return *this so a table can be built in
  // one chained expression.
  std::vector<uint8_t> Bytes;
  explicit Table(size_t Size = 512) : Bytes(Size, 0xFF) {}
  Table& At(size_t Offset, std::vector<uint8_t> Data) {
    std::copy(Data.begin(), Data.end(), Bytes.begin() + Offset);
    return *this;
  }
  Table& Text(size_t Offset, const std::string& Data) {
    // Copies the text together with its terminating 0, that is, Data.size() + 1 bytes.
    std::memcpy(Bytes.data() + Offset, Data.c_str(), Data.size() + 1);
    return *this;
  }
  // Marker, text and 0 byte, as consecutive tagged entries from Offset.
  Table& Entries(size_t Offset, std::vector<std::pair<std::string, std::string>> List) {
    // Each marker is written without a 0 and each text with one, and the next marker follows
    // straight on. For example, $VEREX and 1.0 at 347 fill 347..352 and 353..355, with the 0 at
    // 356, so the next marker starts at 357.
    for (const auto& [Marker, Text] : List) {
      std::memcpy(Bytes.data() + Offset, Marker.data(), Marker.size());
      Offset += Marker.size();
      std::memcpy(Bytes.data() + Offset, Text.c_str(), Text.size() + 1);
      Offset += Text.size() + 1;
    }
    return *this;
  }
};

// Text is empty whenever Status is an error.
struct Decoded {
  EFI_STATUS Status;
  std::u16string Text;
};

// Decodes from an exact-size heap copy, so AddressSanitizer sees any read past the region.
Decoded Decode(const Table& T, INT32 Kind) {
  auto Copy = std::make_unique<uint8_t[]>(T.Bytes.size());
  // A zero-size table, as in Table(0), has nothing to copy, but it is still passed with length 0.
  if (!T.Bytes.empty()) std::memcpy(Copy.get(), T.Bytes.data(), T.Bytes.size());
  CHAR16 Buffer[64];
  // Size is a count of CHAR16 units that includes the terminating 0. On success it is expected to
  // come back as the text's length plus one.
  UINTN Size = 64;
  const EFI_STATUS Status = VersionInfoDecode(Copy.get(), T.Bytes.size(), Kind, &Size, Buffer);
  if (EFI_ERROR(Status)) return {Status, u""};
  EXPECT_EQ(Size, std::u16string(Buffer).size() + 1);
  return {Status, Buffer};
}

// Places three BCD date bytes (year, month, day) at offset 6 and three time bytes (hour, minute,
// second) at offset 10. For example, 23 05 17 becomes 05/17/2023.
Table Stamp(std::vector<uint8_t> Date, std::vector<uint8_t> Time) {
  return Table().At(6, Date).At(10, Time);
}

TEST(VersionInfo, Items) {
  const EFI_STATUS NotFound = EFI_NOT_FOUND;
  // Kind 0 is the date and kind 1 the time; they are validated together, so a bad hour fails kind
  // 0 and month 0 fails kind 1. Kinds 2 to 4 are texts at 14, 39 and 65. Kinds 5 to 7 are the
  // tagged entries from 347, where $VEREX must begin exactly at 347. Kind 8 is the first $RDATE at
  // or after 347.
  struct Case {
    const char* Label;
    Table T;
    INT32 Kind;
    EFI_STATUS Status;
    std::u16string Text;
  } Cases[] = {
      {"build date", Stamp({0x23, 0x05, 0x17}, {0x09, 0x30, 0x00}), 0, EFI_SUCCESS, u"05/17/2023"},
      {"build time", Stamp({0x23, 0x05, 0x17}, {0x09, 0x30, 0x00}), 1, EFI_SUCCESS, u"09:30:00"},
      {"hour 24 spoils the date", Stamp({0x23, 0x05, 0x17}, {0x24, 0x00, 0x00}), 0, NotFound, u""},
      {"hour 24", Stamp({0x23, 0x05, 0x17}, {0x24, 0x00, 0x00}), 1, NotFound, u""},
      {"minute 60", Stamp({0x23, 0x05, 0x17}, {0x00, 0x60, 0x00}), 1, NotFound, u""},
      {"second 60", Stamp({0x23, 0x05, 0x17}, {0x00, 0x00, 0x60}), 1, NotFound, u""},
      {"29 February 2023", Stamp({0x23, 0x02, 0x29}, {0, 0, 0}), 0, NotFound, u""},
      {"29 February 2024", Stamp({0x24, 0x02, 0x29}, {0, 0, 0}), 0, EFI_SUCCESS, u"02/29/2024"},
      {"29 February 2100", Stamp({0xA0, 0x02, 0x29}, {0, 0, 0}), 0, NotFound, u""},
      {"28 February 2100", Stamp({0xA0, 0x02, 0x28}, {0, 0, 0}), 0, EFI_SUCCESS, u"02/28/2100"},
      {"31 April", Stamp({0x23, 0x04, 0x31}, {0, 0, 0}), 0, NotFound, u""},
      {"day 0", Stamp({0x23, 0x05, 0x00}, {0, 0, 0}), 0, NotFound, u""},
      {"month 13", Stamp({0x23, 0x13, 0x01}, {0, 0, 0}), 0, NotFound, u""},
      {"month 0", Stamp({0x23, 0x00, 0x01}, {0, 0, 0}), 1, NotFound, u""},
      {"nibbles above 9 are taken as they come", Stamp({0x1A, 0x01, 0x0A}, {0, 0, 0}), 0, EFI_SUCCESS,
       u"01/10/2020"},
      {"text at 14", Table().Text(14, "F.20"), 2, EFI_SUCCESS, u"F.20"},
      {"text at 39", Table().Text(39, "8600"), 3, EFI_SUCCESS, u"8600"},
      {"text at 65", Table().Text(65, "06.01.02"), 4, EFI_SUCCESS, u"06.01.02"},
      {"empty text", Table().Text(14, ""), 2, EFI_SUCCESS, u""},
      {"a high byte widens with its sign", Table().Text(14, "r\xE9v"), 2, EFI_SUCCESS,
       std::u16string(u"r") + char16_t(0xFFE9) + u"v"},
      {"$VEREX then $CCBVEX: kind 5", Table().Entries(347, {{"$VEREX", "1.0"}, {"$CCBVEX", "2.0"}}), 5,
       EFI_SUCCESS, u"1.0"},
      {"$VEREX then $CCBVEX: kind 6", Table().Entries(347, {{"$VEREX", "1.0"}, {"$CCBVEX", "2.0"}}), 6,
       NotFound, u""},
      {"$VEREX then $CCBVEX: kind 7", Table().Entries(347, {{"$VEREX", "1.0"}, {"$CCBVEX", "2.0"}}), 7,
       EFI_SUCCESS, u"2.0"},
      {"$PRODEX first: kind 5", Table().Entries(347, {{"$PRODEX", "7"}}), 5, NotFound, u""},
      {"$PRODEX first: kind 6", Table().Entries(347, {{"$PRODEX", "7"}}), 6, EFI_SUCCESS, u"7"},
      {"all three: kind 7",
       Table().Entries(347, {{"$VEREX", "1"}, {"$PRODEX", "22"}, {"$CCBVEX", "333"}}), 7, EFI_SUCCESS,
       u"333"},
      {"$VEREX must begin at 347", Table().Entries(348, {{"$VEREX", "1.0"}}), 5, NotFound, u""},
      {"release date", Table().At(400, {'$', 'R', 'D', 'A', 'T', 'E', 0x23, 0x05, 0x17}), 8,
       EFI_SUCCESS, u"05/17/2023"},
      {"release date right at 347", Table().At(347, {'$', 'R', 'D', 'A', 'T', 'E', 0x24, 0x12, 0x31}),
       8, EFI_SUCCESS, u"12/31/2024"},
      {"release date before 347 is not seen",
       Table().At(300, {'$', 'R', 'D', 'A', 'T', 'E', 0x23, 0x05, 0x17}), 8, NotFound, u""},
      {"first release date wins",
       Table()
           .At(350, {'$', 'R', 'D', 'A', 'T', 'E', 0x23, 0x05, 0x17})
           .At(380, {'$', 'R', 'D', 'A', 'T', 'E', 0x22, 0x01, 0x01}),
       8, EFI_SUCCESS, u"05/17/2023"},
      {"no release date", Table(), 8, NotFound, u""},
      {"invalid release date", Table().At(400, {'$', 'R', 'D', 'A', 'T', 'E', 0x23, 0x02, 0x30}), 8,
       NotFound, u""},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(testing::Message() << C.Label << " (kind " << C.Kind << ")");
    const Decoded R = Decode(C.T, C.Kind);
    EXPECT_EQ(R.Status, C.Status);
    EXPECT_TRUE(R.Text == C.Text) << Narrow(R.Text.c_str());
  }
}

// Each region is cut to end exactly where an item ends or one byte short of that. For example,
// "F.20" at 14 fits in 19 bytes with its 0 but not in 18. $RDATE at 349 plus three date bytes ends
// at 358, so 358 bytes succeed and 355 fail.
TEST(VersionInfo, ReadsStayInsideTheRegion) {
  struct Case {
    const char* Label;
    Table T;
    INT32 Kind;
    EFI_STATUS Status;
  } Cases[] = {
      {"text reaches the end without its 0", Table(18).At(14, {'F', '.', '2', '0'}), 2, EFI_NOT_FOUND},
      {"text ends on the last byte", Table(19).Text(14, "F.20"), 2, EFI_SUCCESS},
      {"text offset past the end", Table(39), 3, EFI_NOT_FOUND},
      {"region too short for the time", Table(12).At(6, {0x23, 0x05, 0x17}), 0, EFI_NOT_FOUND},
      {"region holds just the stamp", Table(13).At(6, {0x23, 0x05, 0x17}).At(10, {1, 2, 3}), 0,
       EFI_SUCCESS},
      {"region ends inside a marker", Table(350).At(347, {'$', 'V', 'E'}), 5, EFI_NOT_FOUND},
      {"entry text runs to the end", Table(356).At(347, {'$', 'V', 'E', 'R', 'E', 'X', '1', '.', '0'}), 5,
       EFI_NOT_FOUND},
      {"skipped entry runs to the end", Table(356).At(347, {'$', 'V', 'E', 'R', 'E', 'X', '1', '.', '0'}), 7,
       EFI_NOT_FOUND},
      {"release-date marker without its date", Table(355).At(349, {'$', 'R', 'D', 'A', 'T', 'E'}), 8,
       EFI_NOT_FOUND},
      {"release date on the last bytes", Table(358).At(349, {'$', 'R', 'D', 'A', 'T', 'E', 0x23, 0x05, 0x17}),
       8, EFI_SUCCESS},
      {"region shorter than 347", Table(100), 8, EFI_NOT_FOUND},
      {"empty region", Table(0), 7, EFI_NOT_FOUND},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    EXPECT_EQ(Decode(C.T, C.Kind).Status, C.Status);
  }
}

// VersionInfoDecode is called directly on the table here, without the exact-size copy, so the
// buffer contents can be checked.
TEST(VersionInfo, SizeProtocol) {
  Table T = Table().Text(14, "abcde");
  CHAR16 Buffer[8];
  std::fill(std::begin(Buffer), std::end(Buffer), u'#');
  UINTN Size = 5;
  // "abcde" needs 6 units with its 0. A size of 5 gets EFI_BUFFER_TOO_SMALL, Size is set to the 6
  // needed, and nothing is written.
  EXPECT_EQ(VersionInfoDecode(T.Bytes.data(), T.Bytes.size(), 2, &Size, Buffer), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 6u);
  EXPECT_EQ(Buffer[0], u'#') << "buffer untouched";
  Size = 6;
  EXPECT_EQ(VersionInfoDecode(T.Bytes.data(), T.Bytes.size(), 2, &Size, Buffer), EFI_SUCCESS);
  EXPECT_EQ(Size, 6u);
  EXPECT_TRUE(std::u16string(Buffer, 6) == std::u16string(u"abcde\0", 6));
  EXPECT_EQ(Buffer[6], u'#') << "nothing written past the text";
  // A failed item leaves the caller's size as it was.
  Size = 3;
  // Kind 5 finds no $VEREX in this table, which holds only 0xFF from 347 on.
  EXPECT_EQ(VersionInfoDecode(T.Bytes.data(), T.Bytes.size(), 5, &Size, Buffer), EFI_NOT_FOUND);
  EXPECT_EQ(Size, 3u);
}

TEST(VersionInfo, InvalidArguments) {
  Table T = Table().Text(14, "x");
  CHAR16 Buffer[8];
  UINTN Size = 8;
  // The valid kinds are 0 to 8, and every kind outside them is refused by both entry points, as is
  // a null Size or Buffer.
  for (INT32 Kind : {-1, 9, 0x7FFFFFFF}) {
    SCOPED_TRACE(Kind);
    EXPECT_EQ(VersionInfoDecode(T.Bytes.data(), T.Bytes.size(), Kind, &Size, Buffer), EFI_INVALID_PARAMETER);
    EXPECT_EQ(VersionInfoGet(Kind, &Size, Buffer), EFI_INVALID_PARAMETER);
  }
  EXPECT_EQ(VersionInfoDecode(T.Bytes.data(), T.Bytes.size(), 2, nullptr, Buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(VersionInfoDecode(T.Bytes.data(), T.Bytes.size(), 2, &Size, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(VersionInfoGet(2, nullptr, Buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(VersionInfoGet(2, &Size, nullptr), EFI_INVALID_PARAMETER);
}

TEST(VersionInfo, BcdDateDecodeAndValidity) {
  EFI_TIME Time{};
  const UINT8 Bytes[3] = {0x99, 0x12, 0x31};
  // BCD 99 12 31 decodes to 2099-12-31.
  EXPECT_EQ(BcdDateDecode(Bytes, &Time), EFI_SUCCESS);
  EXPECT_EQ(Time.Year, 2099);
  EXPECT_EQ(Time.Month, 12);
  EXPECT_EQ(Time.Day, 31);
  EXPECT_EQ(BcdDateDecode(nullptr, &Time), EFI_INVALID_PARAMETER);
  EXPECT_EQ(BcdDateDecode(Bytes, nullptr), EFI_INVALID_PARAMETER);

  struct Case {
    UINT16 Year;
    UINT8 Month, Day;
    bool Valid;
  } Cases[] = {{1900, 1, 1, true},  {1899, 1, 1, false}, {9999, 12, 31, true}, {10000, 1, 1, false},
               {2000, 2, 29, true}, {1900, 2, 29, false}, {2023, 6, 31, false}, {2023, 0, 1, false}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(testing::Message() << C.Year << "-" << int(C.Month) << "-" << int(C.Day));
    EFI_TIME T{};
    T.Year = C.Year;
    T.Month = C.Month;
    T.Day = C.Day;
    EXPECT_EQ(TimeStampValid(&T) != 0, C.Valid);
  }
}

TEST(VersionInfo, NoRegionNoItem) {
  // The driver's flash map gives no version region in a bare simulator.
  sim::Firmware Firmware;
  host::LoadAndStartDriver(Firmware);
  CHAR16 Buffer[32];
  UINTN Size = 32;
  // Every valid kind, 0 to 8, is expected to report EFI_NOT_FOUND rather than
  // EFI_INVALID_PARAMETER.
  for (INT32 Kind = 0; Kind <= 8; Kind++) {
    SCOPED_TRACE(Kind);
    EXPECT_EQ(VersionInfoGet(Kind, &Size, Buffer), EFI_NOT_FOUND);
  }
}

}  // namespace
