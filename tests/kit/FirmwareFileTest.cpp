// The kit's writer: dependency expressions, sections, firmware files and volumes, checked byte by
// byte against the layouts and sums they must have.
#include <gtest/gtest.h>

#include <cstring>

#include "kit/FirmwareFileWriter.h"

namespace {

using kit::Bytes;

constexpr EFI_GUID A = {0x11111111, 0x2222, 0x3333, {0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB}};
constexpr EFI_GUID B = {0xCAFEF00D, 0x0102, 0x0304, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID C = {0xDEADBEEF, 0xFFFF, 0x0000, {8, 7, 6, 5, 4, 3, 2, 1}};

size_t Size24(const uint8_t* Field) { return Field[0] | Field[1] << 8 | Field[2] << 16; }

Bytes GuidBytes(const EFI_GUID& G) {
  const auto* P = reinterpret_cast<const uint8_t*>(&G);
  return Bytes(P, P + sizeof G);
}

TEST(KitDepex, PushesEachGuidThenAndsThemAndEnds) {
  struct Case {
    const char* Label;
    std::vector<EFI_GUID> Guids;
    std::string Text;
  };
  const Case Cases[] = {
      {"none", {}, "TRUE\nEND\n"},
      {"one", {A}, "PUSH 11111111-2222-3333-4455-66778899AABB\nEND\n"},
      {"two", {A, B},
       "PUSH 11111111-2222-3333-4455-66778899AABB\nPUSH CAFEF00D-0102-0304-0102-030405060708\n"
       "AND\nEND\n"},
      {"three", {A, B, C},
       "PUSH 11111111-2222-3333-4455-66778899AABB\nPUSH CAFEF00D-0102-0304-0102-030405060708\n"
       "PUSH DEADBEEF-FFFF-0000-0807-060504030201\nAND\nAND\nEND\n"},
  };
  for (const Case& K : Cases) {
    SCOPED_TRACE(K.Label);
    const Bytes Depex = kit::DepexBuild(K.Guids);
    // Opcode values as the dispatcher reads them: PUSH 0x02 + 16 bytes, AND 0x03, END 0x08.
    Bytes Expected;
    if (K.Guids.empty()) Expected.push_back(0x06);
    for (const EFI_GUID& G : K.Guids) {
      Expected.push_back(0x02);
      const Bytes Raw = GuidBytes(G);
      Expected.insert(Expected.end(), Raw.begin(), Raw.end());
    }
    for (size_t I = 1; I < K.Guids.size(); I++) Expected.push_back(0x03);
    Expected.push_back(0x08);
    EXPECT_EQ(Depex, Expected);
    EXPECT_EQ(kit::DepexText(Depex).value_or("refused"), K.Text);
  }
  EXPECT_EQ(kit::DepexText(kit::DepexBuild({A}), {{A, "ProtocolA"}}).value_or(""),
            "PUSH 11111111-2222-3333-4455-66778899AABB  ProtocolA\nEND\n");
}

TEST(KitDepex, TextRefusesMalformedExpressions) {
  const Bytes Push = kit::DepexBuild({A});  // PUSH A END
  Bytes Truncated(Push.begin(), Push.begin() + 10);
  Bytes TwoLeft = kit::DepexBuild({A, B});
  TwoLeft.erase(TwoLeft.end() - 2);  // drop the AND
  Bytes Trailing = Push;
  Trailing.push_back(0x08);
  Bytes LoneAnd = Push;
  LoneAnd.insert(LoneAnd.end() - 1, 0x03);
  struct Case {
    const char* Label;
    Bytes Depex;
  };
  const Case Cases[] = {
      {"empty", {}},
      {"END alone", {0x08}},
      {"PUSH cut short", Truncated},
      {"no END", Bytes(Push.begin(), Push.end() - 1)},
      {"two values left", TwoLeft},
      {"bytes after END", Trailing},
      {"AND with one operand", LoneAnd},
      {"an opcode this writer never emits (SOR)", {0x09, 0x06, 0x08}},
  };
  for (const Case& K : Cases) {
    EXPECT_FALSE(kit::DepexText(K.Depex).has_value()) << K.Label;
  }
}

TEST(KitSection, HeaderCarriesSizeAndTypeAndBodiesAreUcs2) {
  const auto Section = kit::SectionBuild(EFI_SECTION_USER_INTERFACE, kit::UserInterfaceBody(u"Ab"));
  ASSERT_TRUE(Section);
  EXPECT_EQ(*Section, (Bytes{10, 0, 0, 0x15, 'A', 0, 'b', 0, 0, 0}));
  const auto Version = kit::SectionBuild(EFI_SECTION_VERSION, kit::VersionBody(0x1234, u"1"));
  ASSERT_TRUE(Version);
  EXPECT_EQ(*Version, (Bytes{10, 0, 0, 0x14, 0x34, 0x12, '1', 0, 0, 0}));
  // The largest section the 24-bit field holds, and one byte more.
  EXPECT_TRUE(kit::SectionBuild(EFI_SECTION_PE32, Bytes(0xFFFFFF - 4)));
  EXPECT_FALSE(kit::SectionBuild(EFI_SECTION_PE32, Bytes(0xFFFFFF - 3)));
}

TEST(KitFile, ChecksumsSizeStateAndSectionAlignment) {
  // A 5-byte section forces 3 bytes of padding before the next one.
  const Bytes First = *kit::SectionBuild(EFI_SECTION_DXE_DEPEX, Bytes{0x06});
  const Bytes Second = *kit::SectionBuild(EFI_SECTION_PE32, {1, 2, 3, 4, 5, 6, 7, 8});
  ASSERT_EQ(First.size(), 5u);
  const auto File = kit::FfsFileBuild(A, EFI_FV_FILETYPE_DRIVER, {First, Second});
  ASSERT_TRUE(File);
  ASSERT_EQ(File->size(), 24u + 8 + 12);

  EFI_FFS_FILE_HEADER Header;
  std::memcpy(&Header, File->data(), sizeof Header);
  EXPECT_EQ(std::memcmp(&Header.Name, &A, sizeof A), 0);
  EXPECT_EQ(Header.Type, 0x07);
  EXPECT_EQ(Header.Attributes, FFS_ATTRIB_CHECKSUM);
  EXPECT_EQ(Size24(Header.Size), File->size());
  EXPECT_EQ(Header.State, 0x07);  // construction, header valid, data valid
  // The second section starts on the next 4-byte boundary, the gap zero.
  EXPECT_EQ(Bytes(File->begin() + 24 + 5, File->begin() + 24 + 8), (Bytes{0, 0, 0}));
  EXPECT_EQ(Bytes(File->begin() + 24 + 8, File->end()), Second);

  // The header sums to zero with State and the file checksum taken as zero; the data with the
  // file checksum sums to zero.
  EFI_FFS_FILE_HEADER ForSum = Header;
  ForSum.State = 0;
  ForSum.IntegrityCheck.File = 0;
  EXPECT_EQ(kit::Sum8(reinterpret_cast<const uint8_t*>(&ForSum), sizeof ForSum), 0);
  EXPECT_EQ(static_cast<UINT8>(kit::Sum8(File->data() + 24, File->size() - 24) +
                               Header.IntegrityCheck.File),
            0);

  // A file past the 24-bit size is refused.
  EXPECT_FALSE(kit::FfsFileBuild(A, EFI_FV_FILETYPE_DRIVER, {Bytes(0xFFFFFF - 24 + 1)}));
}

TEST(KitVolume, HeaderBlockMapFilePlacementAndErasedRest) {
  const Bytes Section = *kit::SectionBuild(EFI_SECTION_RAW, Bytes(13, 0x5A));
  const Bytes One = *kit::FfsFileBuild(A, EFI_FV_FILETYPE_DRIVER, {Section});
  const Bytes Two = *kit::FfsFileBuild(B, EFI_FV_FILETYPE_DRIVER, {Section});
  const auto Volume = kit::FvBuild({One, Two}, 0x100);
  ASSERT_TRUE(Volume);
  ASSERT_EQ(Volume->size(), 0x100u);

  EFI_FIRMWARE_VOLUME_HEADER Header;
  std::memcpy(&Header, Volume->data(), sizeof Header);
  EXPECT_EQ(Bytes(Volume->begin(), Volume->begin() + 16), Bytes(16, 0));
  EXPECT_EQ(std::memcmp(&Header.FileSystemGuid, &EFI_FIRMWARE_FILE_SYSTEM2_GUID, 16), 0);
  EXPECT_EQ(Header.FvLength, 0x100u);
  EXPECT_EQ(std::memcmp(&Volume->at(40), "_FVH", 4), 0);
  EXPECT_EQ(Header.HeaderLength, 72);
  EXPECT_EQ(Header.Revision, 2);
  EXPECT_EQ(Header.ExtHeaderOffset, 0);
  EXPECT_NE(Header.Attributes & EFI_FVB2_ERASE_POLARITY, 0u);
  EXPECT_EQ(kit::Sum16(Volume->data(), Header.HeaderLength), 0);
  EFI_FV_BLOCK_MAP_ENTRY Map[2];
  std::memcpy(Map, &Volume->at(56), sizeof Map);
  EXPECT_EQ(Map[0].NumBlocks, 1u);
  EXPECT_EQ(Map[0].Length, 0x100u);
  EXPECT_EQ(Map[1].NumBlocks, 0u);
  EXPECT_EQ(Map[1].Length, 0u);

  // The first file follows the header; the second starts on the next 8-byte boundary, the gap
  // erased. Each is stored as written but for its state, inverted for erase polarity 1.
  const size_t SecondAt = (72 + One.size() + 7) / 8 * 8;
  ASSERT_NE(SecondAt, 72 + One.size()) << "the case needs a gap";
  for (const auto& [At, File] : {std::pair{size_t{72}, One}, std::pair{SecondAt, Two}}) {
    Bytes Stored(Volume->begin() + At, Volume->begin() + At + File.size());
    EXPECT_EQ(Stored[23], static_cast<uint8_t>(~File[23]));
    Stored[23] = File[23];
    EXPECT_EQ(Stored, File);
  }
  EXPECT_EQ(Bytes(Volume->begin() + 72 + One.size(), Volume->begin() + SecondAt),
            Bytes(SecondAt - 72 - One.size(), 0xFF));
  EXPECT_EQ(Bytes(Volume->begin() + SecondAt + Two.size(), Volume->end()),
            Bytes(Volume->size() - SecondAt - Two.size(), 0xFF));

  // More than a block's worth takes as many blocks as hold it.
  const auto Wide = kit::FvBuild({One, Two, One, Two}, 0x40);
  ASSERT_TRUE(Wide);
  std::memcpy(Map, &Wide->at(56), sizeof Map);
  EXPECT_EQ(Wide->size(), Map[0].NumBlocks * 0x40u);
  const size_t Used = 72 + 3 * ((One.size() + 7) / 8 * 8) + One.size();
  EXPECT_GE(Wide->size(), Used);
  EXPECT_LT(Wide->size() - 0x40, Used);
}

TEST(KitVolume, RefusesBadBlockSizesAndFilesWhoseSizeDisagrees) {
  const Bytes File = *kit::FfsFileBuild(A, EFI_FV_FILETYPE_DRIVER, {Bytes{1, 0, 0, 0x19}});
  Bytes Cut(File.begin(), File.end() - 1);
  struct Case {
    const char* Label;
    std::vector<Bytes> Files;
    UINT32 BlockSize;
  };
  const Case Cases[] = {
      {"block size 0", {File}, 0},
      {"block size not a multiple of 8", {File}, 0x1001},
      {"file shorter than its size field", {Cut}, 0x1000},
      {"file shorter than a header", {Bytes(10)}, 0x1000},
  };
  for (const Case& K : Cases) {
    EXPECT_FALSE(kit::FvBuild(K.Files, K.BlockSize).has_value()) << K.Label;
  }
  EXPECT_TRUE(kit::FvBuild({File}, 0x1000).has_value());
}

}  // namespace
