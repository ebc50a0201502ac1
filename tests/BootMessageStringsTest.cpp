// The driver's string package array as the host build holds it: the packages, their header
// fields, the identification records and the name table that follow it.
#include <cstring>

#include "hii/BootMessageStrings.h"
#include "support/BootMessageCheck.h"

namespace {

// The array opens with its total length, read in host byte order; offsets below count from the
// array's start.
uint32_t BlockLength() {
  uint32_t Length;
  std::memcpy(&Length, BootMessageStrings, sizeof Length);
  return Length;
}

TEST(BootMessageStrings, EveryTextSkipAndEndAsDefined) {
  ExpectBootMessagePackages(BootMessageStrings, BlockLength());
}

TEST(BootMessageStrings, PackageHeadersAndLengths) {
  // Packages begin right after the four-byte length and follow each other with no gap.
  const uint8_t* At = BootMessageStrings + 4;
  const uint8_t* End = BootMessageStrings + BlockLength();
  const char* Tags[] = {"en-US", "fr-FR", "zh-TW", "es-ES", "zh-CN"};
  for (const char* Tag : Tags) {
    SCOPED_TRACE(Tag);
    ASSERT_LT(At, End);
    // The package header holds a 24-bit little-endian length in bytes 0 to 2 and the package type
    // in byte 3.
    const uint32_t Length = At[0] | (At[1] << 8) | (At[2] << 16);
    EXPECT_EQ(At[3], EFI_HII_PACKAGE_STRINGS);
    uint32_t HdrSize, InfoOffset;
    std::memcpy(&HdrSize, At + 4, 4);
    std::memcpy(&InfoOffset, At + 8, 4);
    EXPECT_EQ(HdrSize, 52u);
    EXPECT_EQ(InfoOffset, 52u);
    // Bytes 12 to 43 are the 32-byte language window, all zero; bytes 44 and 45 then hold string
    // id 1 as the language name.
    for (int Byte = 12; Byte < 44; Byte++) EXPECT_EQ(At[Byte], 0) << "language window byte " << Byte;
    EXPECT_EQ(At[44], 1);
    EXPECT_EQ(At[45], 0);
    // Six bytes cover the five-character tag and its terminating zero.
    EXPECT_EQ(std::memcmp(At + 46, Tag, 6), 0);
    // Length covers the whole package, so its last byte must be the end block.
    EXPECT_EQ(At[Length - 1], EFI_HII_SIBT_END);
    At += Length;
  }
  EXPECT_EQ(At, End) << "nothing but the five packages";
  // About 7.7 KiB of texts in five languages.
  EXPECT_GT(BlockLength(), 7000u);
  EXPECT_LT(BlockLength(), 8192u);
}

TEST(BootMessageStrings, IdentificationRecordsAndNameTable) {
  const uint8_t* Record = BootMessageStrings + BlockLength();
  // The identification record follows the array directly: a six-byte marker, a version byte, a
  // four-byte length, then two zero-terminated names.
  ASSERT_EQ(std::memcmp(Record, "$HUNI!", 6), 0);
  EXPECT_EQ(Record[6], 1);
  uint32_t Length;
  std::memcpy(&Length, Record + 7, 4);
  EXPECT_EQ(Length, BlockLength()) << "the length of the array, which starts that far before";
  EXPECT_STREQ(reinterpret_cast<const char*>(Record + 11), "BootMessageLib");
  EXPECT_STREQ(reinterpret_cast<const char*>(Record + 26), "BootMessageStrings");

  // 11 header bytes, 15 for "BootMessageLib" with its zero and 19 for "BootMessageStrings" with
  // its zero: the record ends 45 bytes in.
  const uint8_t* AfterRecord = Record + 11 + 15 + 19;
  const auto* Table = reinterpret_cast<const uint8_t*>(BootMessageStringsToIds);
  ASSERT_GE(Table, AfterRecord);
  // At most seven zero bytes of padding bring the name table to an 8-byte boundary.
  EXPECT_LT(Table - AfterRecord, 8);
  for (const uint8_t* Pad = AfterRecord; Pad < Table; Pad++) EXPECT_EQ(*Pad, 0);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(Table) % 8, 0u);

  struct {
    const char* Name;
    EFI_STRING_ID Id;
  } Want[] = {{"STR_BOOT_PROMPT_ESC", 40}, {"STR_BOOT_PROMPT_ESC_SELECT", 41}, {"", 0}};
  for (size_t Index = 0; Index < BootMessageStringsToIdsCount; Index++) {
    SCOPED_TRACE(Index);
    StringNameEntry Entry;
    // Entries are 10 bytes apart; the last, an empty name with id 0, closes the table.
    std::memcpy(&Entry, Table + Index * 10, sizeof Entry);
    EXPECT_STREQ(Entry.Name, Want[Index].Name);
    EXPECT_EQ(Entry.Id, Want[Index].Id);
  }

  // Three 10-byte entries make 30 bytes, both where the second record starts and the length it
  // records.
  const uint8_t* Second = Table + 30;
  ASSERT_EQ(std::memcmp(Second, "$HSID!", 6), 0);
  EXPECT_EQ(Second[6], 1);
  std::memcpy(&Length, Second + 7, 4);
  EXPECT_EQ(Length, 30u);
  EXPECT_STREQ(reinterpret_cast<const char*>(Second + 11), "BootMessageLib");
  EXPECT_STREQ(reinterpret_cast<const char*>(Second + 26), "BootMessageStringsToIds");
}

}  // namespace
