// The PE section reader behind `pcon boot --gdb`'s check that the debug variant describes the
// image to boot: small images made here, whole and damaged.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tool/boot/PeSections.h"

namespace {

// One section as MakeImage lays it out. VirtualSize may be larger than Raw, which leaves the rest
// zero-filled, or smaller. Characteristics keeps its default unless a case sets other flags.
struct Section {
  std::string Name;  // longer than 8: through the string table
  uint32_t VirtualAddress;
  uint32_t VirtualSize;
  // The length of Raw becomes the section's raw size. The bytes are placed back to back after the
  // section table, in vector order.
  std::vector<uint8_t> Raw;
  uint32_t Characteristics = 0x60000020;
};

// Writes Value little-endian in Size bytes at At. It first grows B with zeros, so a field can land
// past the current end: Put(B, 0x46, 3, 2) stores 03 00.
void Put(std::vector<uint8_t>& B, size_t At, uint64_t Value, size_t Size) {
  if (B.size() < At + Size) B.resize(At + Size);
  for (size_t I = 0; I < Size; I++) B[At + I] = static_cast<uint8_t>(Value >> (8 * I));
}

// An x86-64 PE32+ image: headers at 0x40, the section table, the raw data, then the (empty)
// symbol table's string table with the long names.
std::vector<uint8_t> MakeImage(const std::vector<Section>& Sections, uint64_t Base = 0x140000000, uint32_t Entry = 0x1000) {
  // The DOS header fills 0x40 bytes, and e_lfanew at 0x3C points just past it. That puts the
  // signature at 0x40, the COFF header at 0x44 and the optional header at 0x58.
  std::vector<uint8_t> B(0x40);
  Put(B, 0, 0x5A4D, 2);
  Put(B, 0x3C, 0x40, 4);
  Put(B, 0x40, 0x00004550, 4);
  Put(B, 0x44, 0x8664, 2);
  Put(B, 0x46, Sections.size(), 2);
  // 240 is the size of the optional header, so the section table starts right after it, at 0x148.
  Put(B, 0x54, 240, 2);
  Put(B, 0x58, 0x20B, 2);
  // The entry point (optional header offset 16) and image base (offset 24) are compared by
  // LoadedContentsDiffer in the last test.
  Put(B, 0x58 + 16, Entry, 4);
  Put(B, 0x58 + 24, Base, 8);
  const size_t Table = 0x58 + 240;
  // Raw data starts right after the table. With three sections that is 0x148 + 120 = 0x1C0.
  size_t Data = Table + Sections.size() * 40;
  // The string table's first four bytes stay zero, so the first long name lands at offset 4 and is
  // written as "/4".
  std::string Strings(4, '\0');
  for (size_t I = 0; I < Sections.size(); I++) {
    const Section& S = Sections[I];
    const size_t At = Table + I * 40;
    // Growing the buffer zero-fills the 40-byte entry. Names shorter than 8 bytes are therefore
    // zero-padded, and fields not written here read as zero.
    B.resize(At + 40);
    std::string Name = S.Name;
    if (Name.size() > 8) {
      Name = "/" + std::to_string(Strings.size());
      Strings += S.Name + '\0';
    }
    std::memcpy(B.data() + At, Name.data(), Name.size());
    Put(B, At + 8, S.VirtualSize, 4);
    Put(B, At + 12, S.VirtualAddress, 4);
    Put(B, At + 16, S.Raw.size(), 4);
    // Sections are laid out in table order. For kSections, .text starts at 0x1C0, .data at 0x1C6
    // and .debug_info at 0x1CA.
    Put(B, At + 20, Data, 4);
    Put(B, At + 36, S.Characteristics, 4);
    Data += S.Raw.size();
  }
  for (const Section& S : Sections) B.insert(B.end(), S.Raw.begin(), S.Raw.end());
  // The symbol count at 0x50 stays zero, so the string table begins exactly at this offset (0x1CC
  // for kSections).
  Put(B, 0x4C, B.size(), 4);  // the symbol table (no symbols) and its string table
  B.insert(B.end(), Strings.begin(), Strings.end());
  return B;
}

// Shared fixture. The third name is longer than 8, so it goes through the string table, and its
// flags differ from the default.
const std::vector<Section> kSections = {
    {".text", 0x1000, 6, {0xC3, 0x90, 0x90, 0x90, 0x90, 0x90}},
    {".data", 0x2000, 8, {1, 2, 3, 4}},  // zero-filled past its raw bytes
    {".debug_info", 0x3000, 2, {9, 9}, 0x42000040},
};

TEST(PeSections, ReadsSectionsAndLongNames) {
  std::string Why;
  // On failure, Why gets the reason, which the assertion then prints.
  const auto Image = pctool::ReadPeImage(MakeImage(kSections), &Why);
  ASSERT_TRUE(Image) << Why;
  EXPECT_EQ(Image->ImageBase, 0x140000000u);
  EXPECT_EQ(Image->EntryPoint, 0x1000u);
  ASSERT_EQ(Image->Sections.size(), 3u);
  EXPECT_EQ(Image->Sections[2].Name, ".debug_info");
  EXPECT_TRUE(Image->Sections[2].Discardable());
  EXPECT_FALSE(Image->Sections[0].Discardable());
}

TEST(PeSections, RefusesDamagedImagesWithoutReadingPastThem) {
  const std::vector<uint8_t> Good = MakeImage(kSections);
  struct Case {
    const char* Label;
    std::vector<uint8_t> Bytes;
    const char* Why;
  };
  // Each cut lands inside a field. 0x3E splits e_lfanew at 0x3C, 0x42 splits the signature at
  // 0x40, and 0x50 falls in the COFF header. 0x148 + 30 is inside the first table entry, and 0x1C3
  // is inside .text's six bytes at 0x1C0.
  std::vector<Case> Cases = {
      {"empty", {}, "not a PE image (no MZ header)"},
      {"cut before e_lfanew", std::vector<uint8_t>(Good.begin(), Good.begin() + 0x3E), "not a PE image (no MZ header)"},
      {"cut in the signature", std::vector<uint8_t>(Good.begin(), Good.begin() + 0x42), "not a PE image (no PE signature"},
      {"cut in the COFF header", std::vector<uint8_t>(Good.begin(), Good.begin() + 0x50), "the PE headers run past"},
      {"cut in the section table", std::vector<uint8_t>(Good.begin(), Good.begin() + 0x58 + 240 + 30), "the section table runs past"},
      {"cut in the raw data", std::vector<uint8_t>(Good.begin(), Good.begin() + 0x58 + 240 + 120 + 3), "section .text's contents run past"},
  };
  // Each patch works on a copy of Good, so every case damages exactly one field.
  auto Patched = [&](size_t At, uint64_t Value, size_t Size) {
    std::vector<uint8_t> B = Good;
    Put(B, At, Value, Size);
    return B;
  };
  Cases.push_back({"an i386 image", Patched(0x44, 0x14C, 2), "not a PE32+ image for x86-64"});
  Cases.push_back({"a PE32 optional header", Patched(0x58, 0x10B, 2), "not a PE32+ image for x86-64"});
  Cases.push_back({"an optional header too short", Patched(0x54, 16, 2), "the optional header is too short"});
  Cases.push_back({"too many sections", Patched(0x46, 97, 2), "the image says it has 97 sections"});
  // 0x58 + 240 + 8 is .text's VirtualSize, and 0x4000001 is one byte over 64 MiB.
  Cases.push_back({"a section over 64 MiB", Patched(0x58 + 240 + 8, 0x4000001, 4), "section .text says it holds"});
  // Pointing the symbol table two bytes before the end leaves offset 4 of the string table outside
  // the image.
  Cases.push_back({"a long name past the end", Patched(0x4C, Good.size() - 2, 4), "section name /4 runs past"});
  Cases.push_back({"no string table", Patched(0x4C, 0, 4), "section name /4 but the image has no string table"});
  // 0x148 + 80 is the third entry's name. Replacing the byte after '/' with 'x' turns "/4" into
  // "/x".
  Cases.push_back({"a name that is no offset", Patched(0x58 + 240 + 80 + 1, 'x', 1), "section name /x is neither"});
  for (const Case& C : Cases) {
    std::string Why;
    EXPECT_FALSE(pctool::ReadPeImage(C.Bytes, &Why)) << C.Label;
    // rfind(prefix, 0) returns 0 only when Why starts with the prefix, so each expected string is
    // the start of a longer message.
    EXPECT_EQ(Why.rfind(C.Why, 0), 0u) << C.Label << ": " << Why;
  }
}

TEST(PeSections, SymbolFileMatchesOnlyTheSameLoadedBytes) {
  const std::vector<uint8_t> Booted = MakeImage(kSections);
  // Builds a symbol file from a copy of kSections after one change. The base and entry point stay
  // as booted.
  auto With = [](auto Change) {
    std::vector<Section> S = kSections;
    Change(S);
    return MakeImage(S);
  };
  struct Case {
    const char* Label;
    std::vector<uint8_t> Symbols;
    const char* Differs;  // nullptr: it describes the booted image
  } Cases[] = {
      {"the same", Booted, nullptr},
      {"longer read-only data and other debug sections",
       With([](std::vector<Section>& S) {
         // The symbol file's .text grows to 8 virtual and 7 raw bytes, and .debug_info changes
         // too. The test still expects no difference.
         S[0].VirtualSize = 8;
         S[0].Raw.push_back(0xAA);
         S[2].Raw = {1, 2, 3};
         S[2].VirtualSize = 3;
       }),
       nullptr},
      {"zeros written out where the booted image zero-fills",
       With([](std::vector<Section>& S) { S[1].Raw = {1, 2, 3, 4, 0, 0, 0, 0}; }), nullptr},
      {"a byte of code", With([](std::vector<Section>& S) { S[0].Raw[3] = 0xCC; }), "section .text differs at 0x1003"},
      {"a byte in the zero fill", With([](std::vector<Section>& S) { S[1].Raw = {1, 2, 3, 4, 0, 5}; }),
       "section .data differs at 0x2005"},
      {"moved", With([](std::vector<Section>& S) { S[1].VirtualAddress = 0x2100; }), "section .data at 0x2000 against 0x2100"},
      {"shorter", With([](std::vector<Section>& S) { S[0].VirtualSize = 5; }), "section .text is shorter in the symbol file"},
      {"missing", With([](std::vector<Section>& S) { S[1].Name = ".bss"; }), "section .data is missing from the symbol file"},
      {"another base", MakeImage(kSections, 0x10000000), "image base 0x140000000 against 0x10000000"},
      {"another entry point", MakeImage(kSections, 0x140000000, 0x1001), "entry point 0x1000 against 0x1001"},
      {"not an image", {1, 2, 3}, "the symbol file: not a PE image"},
  };
  // Offsets in the messages are virtual addresses. .text's byte 3 gives 0x1003, and byte 5 of
  // .data, inside the booted image's zero fill, gives 0x2005.
  for (const Case& C : Cases) {
    // The booted image goes first and the symbol file second; messages give the booted value
    // before "against".
    const auto Differs = pctool::LoadedContentsDiffer(Booted, C.Symbols);
    ASSERT_EQ(Differs.has_value(), C.Differs != nullptr) << C.Label << ": " << Differs.value_or("");
    if (Differs) EXPECT_EQ(Differs->rfind(C.Differs, 0), 0u) << C.Label << ": " << *Differs;
  }
  // Sections sharing a name pair by address (a fuzzer's find: the last of the name was taken).
  std::vector<Section> Twice = kSections;
  // Adds a second section named .text, at 0x4000.
  Twice.push_back({".text", 0x4000, 2, {0xCC, 0xCC}});
  EXPECT_FALSE(pctool::LoadedContentsDiffer(MakeImage(Twice), MakeImage(Twice)));
  std::vector<Section> Moved = Twice;
  Moved[3].VirtualAddress = 0x5000;
  // After the move, the booted .text at 0x4000 has no partner at the same address. The expected
  // message names the other .text, the one at 0x1000.
  EXPECT_EQ(pctool::LoadedContentsDiffer(MakeImage(Twice), MakeImage(Moved)).value_or(""),
            "section .text at 0x4000 against 0x1000");
}

}  // namespace
