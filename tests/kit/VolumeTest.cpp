// The built kit: PlatformConsole.depex, .ffs and .fv as this build wrote them, read back with our
// own records and by UEFIExtract (Debian's uefitool-cli), a parser written by people unconnected
// with this project.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "kit/FirmwareFileWriter.h"
#include "kit/InterfaceDoc.h"
#include "kit/ModuleInterface.h"
#include "platform/VariableAccess.h"

namespace fs = std::filesystem;

// The variable layer reads a volume header's length where the record keeps it.
static_assert(offsetof(EFI_FIRMWARE_VOLUME_HEADER, HeaderLength) ==
              FirmwareVolumeHeaderLengthOffset);

namespace {

using kit::Bytes;

// Reads the whole file as bytes. A missing or unreadable file adds a non-fatal failure naming the
// path and returns an empty vector, so the caller's comparisons still run and fail against it.
Bytes Load(const fs::path& Path) {
  std::ifstream In(Path, std::ios::binary);
  EXPECT_TRUE(In) << Path;
  return Bytes(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

std::string LoadText(const fs::path& Path) {
  const Bytes B = Load(Path);
  return std::string(B.begin(), B.end());
}

// Decodes the little-endian 24-bit size used by FFS file and section headers. For example, the
// bytes 0x10 0x02 0x00 give 0x210, which is 528.
size_t Size24(const uint8_t* F) { return F[0] | F[1] << 8 | F[2] << 16; }

// One section as read back: the type byte at offset 3 of its common header, and the bytes after
// that 4-byte header.
struct Section {
  EFI_SECTION_TYPE Type;
  Bytes Body;
};

// The sections of a file's data, each on a 4-byte boundary; a failure when they do not tile it.
std::vector<Section> SectionsOf(const Bytes& File) {
  std::vector<Section> Out;
  // Sections start right after the 24-byte file header and run to the end of the file.
  size_t At = sizeof(EFI_FFS_FILE_HEADER);
  while (At < File.size()) {
    EXPECT_EQ(At % 4, 0u);
    if (File.size() - At < sizeof(EFI_COMMON_SECTION_HEADER)) {
      ADD_FAILURE() << "a section header cut short at " << At;
      break;
    }
    const size_t Size = Size24(&File[At]);
    // A size below 4 could not even cover its own header, and a size of 0 would never advance At.
    // A size past the remaining bytes would read beyond the file.
    if (Size < 4 || Size > File.size() - At) {
      ADD_FAILURE() << "a section size out of the file at " << At;
      break;
    }
    // The body ends at the section's own size, not the rounded one, so alignment padding is left
    // out.
    Out.push_back({File[At + 3], Bytes(File.begin() + At + 4, File.begin() + At + Size)});
    // Rounds up to the next 4-byte boundary: a 29-byte section moves At on by 32. Padding after
    // the last section takes At to or past the end, which ends the loop.
    At += (Size + 3) / 4 * 4;
  }
  return Out;
}

Bytes Ucs2(const std::u16string& Text) { return kit::UserInterfaceBody(Text); }

// The built expression must equal the one built from the protocol table, and its text form must be
// a PUSH per protocol, then the ANDs, then END.
TEST(KitBuilt, DependencyExpressionIsTheTablesAndReadsBack) {
  const Bytes Depex = Load(PC_DEPEX_FILE);
  EXPECT_EQ(Depex, kit::DepexBuild(kit::DependencyProtocols()));
  const auto Text = kit::DepexText(Depex);
  ASSERT_TRUE(Text);
  std::string Expected;
  for (const EFI_GUID& G : kit::DependencyProtocols()) Expected += "PUSH " + kit::GuidText(G) + "\n";
  // N pushed values need N-1 ANDs to reduce to one. With the three protocols that gives two ANDs.
  for (size_t I = 1; I < kit::DependencyProtocols().size(); I++) Expected += "AND\n";
  EXPECT_EQ(*Text, Expected + "END\n");
  EXPECT_EQ(kit::DependencyProtocols().size(), 3u) << "HII string, HII database, SPI flash";
}

TEST(KitBuilt, FirmwareFileHoldsTheImageWithCorrectHeaderAndSums) {
  const Bytes File = Load(PC_FFS_FILE);
  ASSERT_GE(File.size(), sizeof(EFI_FFS_FILE_HEADER));
  EFI_FFS_FILE_HEADER Header;
  std::memcpy(&Header, File.data(), sizeof Header);
  EXPECT_EQ(kit::GuidText(Header.Name), kit::GuidText(kit::ModuleFileGuid));
  EXPECT_EQ(Header.Type, EFI_FV_FILETYPE_DRIVER);
  EXPECT_EQ(Size24(Header.Size), File.size());
  EXPECT_EQ(Header.State, 0x07);
  EXPECT_EQ(Header.Attributes, FFS_ATTRIB_CHECKSUM);
  // The header sum is taken with State and the file checksum zeroed, since both are filled in
  // after the header sum is computed. The header's bytes must then sum to 0 modulo 256.
  EFI_FFS_FILE_HEADER ForSum = Header;
  ForSum.State = 0;
  ForSum.IntegrityCheck.File = 0;
  EXPECT_EQ(kit::Sum8(reinterpret_cast<const uint8_t*>(&ForSum), sizeof ForSum), 0);
  // The data sum starts after the 24-byte header. Adding the stored file checksum must wrap the
  // 8-bit total to zero.
  EXPECT_EQ(static_cast<UINT8>(kit::Sum8(File.data() + 24, File.size() - 24) +
                               Header.IntegrityCheck.File),
            0);

  const std::vector<Section> Sections = SectionsOf(File);
  ASSERT_EQ(Sections.size(), 4u);
  EXPECT_EQ(Sections[0].Type, EFI_SECTION_DXE_DEPEX);
  EXPECT_EQ(Sections[0].Body, Load(PC_DEPEX_FILE));
  EXPECT_EQ(Sections[1].Type, EFI_SECTION_PE32);
  EXPECT_EQ(Sections[1].Body, Load(PC_IMAGE_FILE)) << "the PE32 body is the image, byte for byte";
  EXPECT_EQ(Sections[2].Type, EFI_SECTION_USER_INTERFACE);
  EXPECT_EQ(Sections[2].Body, Ucs2(u"PlatformConsole"));
  EXPECT_EQ(Sections[3].Type, EFI_SECTION_VERSION);
  EXPECT_EQ(Sections[3].Body, kit::VersionBody(kit::ModuleBuildNumber, kit::ModuleVersionText));
}

TEST(KitBuilt, VolumeHoldsTheFileAfterItsHeader) {
  const Bytes Volume = Load(PC_FV_FILE);
  const Bytes File = Load(PC_FFS_FILE);
  // Guards the slices below, which take the file at offset 72 and everything after it.
  ASSERT_GE(Volume.size(), 72 + File.size());
  EFI_FIRMWARE_VOLUME_HEADER Header;
  std::memcpy(&Header, Volume.data(), sizeof Header);
  EXPECT_EQ(Header.Signature, EFI_FVH_SIGNATURE);
  EXPECT_EQ(Header.FvLength, Volume.size());
  EXPECT_EQ(Header.HeaderLength, 72);
  // The 16-bit sum over the 72-byte header, its checksum field included, must be zero.
  EXPECT_EQ(kit::Sum16(Volume.data(), Header.HeaderLength), 0);
  EXPECT_EQ(Volume.size() % 0x1000, 0u);
  Bytes Stored(Volume.begin() + 72, Volume.begin() + 72 + File.size());
  EXPECT_EQ(Stored[23], 0xF8) << "valid-file state, inverted for erase polarity 1";
  // Byte 23 is State, the header's last byte. It is put back from the standalone file (0x07, whose
  // complement is 0xF8) so the rest can be compared byte for byte.
  Stored[23] = File[23];
  EXPECT_EQ(Stored, File);
  // Everything after the file up to the volume's end is 0xFF fill.
  EXPECT_EQ(Bytes(Volume.begin() + 72 + File.size(), Volume.end()),
            Bytes(Volume.size() - 72 - File.size(), 0xFF));
}

// ---- UEFIExtract ----

struct Extract {
  // -1 stays when popen fails or the tool does not exit normally.
  int Status = -1;
  std::string Output;  // standard output and error
};

// Runs UEFIExtract on Volume (copied into Dir) with Mode, from Dir.
Extract RunUefiExtract(const fs::path& Dir, const Bytes& Volume, const std::string& Mode) {
  fs::create_directories(Dir);
  {
    std::ofstream Out(Dir / "PlatformConsole.fv", std::ios::binary);
    Out.write(reinterpret_cast<const char*>(Volume.data()), static_cast<std::streamsize>(Volume.size()));
  }
  // Running from Dir makes the tool's outputs, the report and the dump tree, land beside the copy.
  // Redirecting 2>&1 lets Complaints see both streams.
  const std::string Command = "cd '" + Dir.string() + "' && '" + PC_UEFIEXTRACT +
                              "' PlatformConsole.fv " + Mode + " 2>&1";
  Extract Result;
  FILE* Pipe = popen(Command.c_str(), "r");
  if (Pipe == nullptr) return Result;
  char Buffer[512];
  while (std::fgets(Buffer, sizeof Buffer, Pipe)) Result.Output += Buffer;
  const int Status = pclose(Pipe);
  Result.Status = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  return Result;
}

// What UEFIExtract said that points at a fault: every line of its output but the one expected
// for a volume that is not a boot volume.
std::vector<std::string> Complaints(const std::string& Output) {
  std::vector<std::string> Out;
  std::istringstream Lines(Output);
  for (std::string Line; std::getline(Lines, Line);) {
    // Empty lines, and the one message expected for a volume without a top file, are not
    // complaints. Any other line is.
    if (Line.empty() || Line.find("not a single Volume Top File is found") != std::string::npos) {
      continue;
    }
    Out.push_back(Line);
  }
  return Out;
}

// The report's rows for the file and what follows it: type, subtype and name columns.
std::vector<std::string> ReportRows(const std::string& Report) {
  std::vector<std::string> Rows;
  std::istringstream Lines(Report);
  for (std::string Line; std::getline(Lines, Line);) {
    std::vector<std::string> Columns;
    std::istringstream Fields(Line);
    // Splits on '|' and trims spaces. A field of spaces only becomes an empty string.
    for (std::string Field; std::getline(Fields, Field, '|');) {
      const size_t First = Field.find_first_not_of(' ');
      const size_t Last = Field.find_last_not_of(' ');
      Columns.push_back(First == std::string::npos ? "" : Field.substr(First, Last - First + 1));
    }
    // Lines with fewer than six columns, such as headings and rules, are dropped. Rows keep
    // columns 0, 1 and 5, plus column 6 when present, joined by " | ".
    if (Columns.size() >= 6) Rows.push_back(Columns[0] + " | " + Columns[1] + " | " + Columns[5] +
                                            (Columns.size() > 6 ? " | " + Columns[6] : ""));
  }
  return Rows;
}

struct UefiExtractCheck : ::testing::Test {
  fs::path Dir;
  void SetUp() override {
    // A fatal failure in SetUp stops the test body from running. TearDown still runs with Dir left
    // empty.
    if (std::string(PC_UEFIEXTRACT).empty()) {
      FAIL() << "UEFIExtract not found: install Debian's uefitool-cli (scripts/setup.sh does) "
                "and configure the build again";
    }
    // The process id and test name keep concurrent runs and different tests out of each other's
    // directories.
    Dir = fs::temp_directory_path() /
          ("pckit-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears whatever an earlier interrupted run left under the same name.
    fs::remove_all(Dir);
  }
  void TearDown() override {
    if (!Dir.empty()) fs::remove_all(Dir);
  }
};

TEST_F(UefiExtractCheck, ReportFindsTheDriverWithItsFourSectionsAndNoFault) {
  const Extract Run = RunUefiExtract(Dir, Load(PC_FV_FILE), "report");
  EXPECT_EQ(Complaints(Run.Output), std::vector<std::string>{}) << Run.Output;
  const std::string Report = LoadText(Dir / "PlatformConsole.fv.report.txt");
  const std::vector<std::string> Rows = ReportRows(Report);
  const std::string FileRow =
      "File | DXE driver | -- " + kit::GuidText(kit::ModuleFileGuid) + " | PlatformConsole";
  const std::vector<std::string> Expected = {
      FileRow,
      "Section | DXE dependency | --- DXE dependency section",
      "Section | PE32 image | --- PE32 image section",
      "Section | UI | --- UI section",
      "Section | Version | --- Version section",
  };
  // Earlier rows, such as the volume's own, are skipped. The driver's row must be followed
  // directly by its four sections in order.
  auto At = std::find(Rows.begin(), Rows.end(), FileRow);
  ASSERT_NE(At, Rows.end()) << Report;
  // Makes sure At + Expected.size() stays inside Rows before the subrange is built.
  ASSERT_GE(static_cast<size_t>(Rows.end() - At), Expected.size()) << Report;
  EXPECT_EQ(std::vector<std::string>(At, At + Expected.size()), Expected) << Report;
}

TEST_F(UefiExtractCheck, ExtractedBodiesAreTheImageAndTheExpressionAndSumsAreValid) {
  const Extract Run = RunUefiExtract(Dir, Load(PC_FV_FILE), "all");
  EXPECT_EQ(Complaints(Run.Output), std::vector<std::string>{}) << Run.Output;
  // In "all" mode the dump names each directory by its index and then its name or GUID.
  const fs::path Volume =
      Dir / "PlatformConsole.fv.dump" / ("0 " + kit::GuidText(EFI_FIRMWARE_FILE_SYSTEM2_GUID));
  const fs::path File = Volume / "0 PlatformConsole";
  ASSERT_TRUE(fs::is_directory(File)) << Run.Output;
  EXPECT_EQ(Load(File / "1 PE32 image section" / "body.bin"), Load(PC_IMAGE_FILE))
      << "the PE32 body UEFIExtract extracts is PlatformConsole.efi, byte for byte";
  EXPECT_EQ(Load(File / "0 DXE dependency section" / "body.bin"), Load(PC_DEPEX_FILE));

  const std::string FileInfo = LoadText(File / "info.txt");
  EXPECT_NE(FileInfo.find("File GUID: " + kit::GuidText(kit::ModuleFileGuid)), std::string::npos);
  EXPECT_NE(FileInfo.find("Subtype: DXE driver"), std::string::npos) << FileInfo;
  EXPECT_NE(FileInfo.find("Header checksum: "), std::string::npos) << FileInfo;
  EXPECT_NE(FileInfo.find("Data checksum: "), std::string::npos) << FileInfo;
  // Any "invalid" anywhere in the file's info fails the test, whichever checksum it refers to.
  EXPECT_EQ(FileInfo.find("invalid"), std::string::npos) << FileInfo;
  const std::string VolumeInfo = LoadText(Volume / "info.txt");
  EXPECT_NE(VolumeInfo.find("Checksum: "), std::string::npos) << VolumeInfo;
  EXPECT_NE(VolumeInfo.find(", valid"), std::string::npos) << VolumeInfo;
  EXPECT_EQ(VolumeInfo.find("invalid"), std::string::npos) << VolumeInfo;

  // UEFIExtract's own reading of the expression.
  std::string Parsed;
  // Only the PUSH lines are built, so only that stretch of the tool's parsed text, right after its
  // heading, is matched.
  for (const EFI_GUID& G : kit::DependencyProtocols()) Parsed += "PUSH " + kit::GuidText(G) + "\n";
  const std::string DepexInfo = LoadText(File / "0 DXE dependency section" / "info.txt");
  EXPECT_NE(DepexInfo.find("Parsed expression:\n" + Parsed), std::string::npos) << DepexInfo;
}

// The checks above can fail: a volume with one flipped byte in the file's data and one in its
// header is reported as faulty.
TEST_F(UefiExtractCheck, ComplainsAboutAVolumeWithBrokenSums) {
  Bytes Broken = Load(PC_FV_FILE);
  ASSERT_GT(Broken.size(), 0x200u);
  // Flipping one bit of the name changes the header's 8-bit sum by 1, so it can no longer be zero.
  Broken[72] ^= 0x01;  // the file's name: covered by the header checksum
  // Replacing a byte b with its complement changes the sum by 255 - 2b. That number is odd, so it
  // is never 0 modulo 256 and the data sum always breaks.
  Broken[0x200] ^= 0xFF;
  const Extract Run = RunUefiExtract(Dir, Broken, "report");
  const std::vector<std::string> Said = Complaints(Run.Output);
  // Exactly two complaints are expected, the header one first and then the data one.
  ASSERT_EQ(Said.size(), 2u) << Run.Output;
  EXPECT_NE(Said[0].find("invalid header checksum"), std::string::npos) << Said[0];
  EXPECT_NE(Said[1].find("invalid data checksum"), std::string::npos) << Said[1];
}

}  // namespace
