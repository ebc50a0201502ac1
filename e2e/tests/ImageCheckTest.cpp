// The driver image's headers checked before a boot: the built image passes, and each way a file
// can keep a firmware from loading it is named in one line.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "e2e/host/ImageCheck.h"
#include "e2e/host/Runner.h"

namespace {

// Reads the whole driver file named by the default boot options as raw bytes; a file that cannot
// be opened gives an empty vector, which the size assertion in the test then rejects.
std::vector<uint8_t> BuiltImage() {
  std::ifstream In(e2e::DefaultBootOptions().DriverFile, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

// Assembles a little-endian value; the top byte is cast before the 24-bit shift so the result
// stays unsigned.
uint32_t Read32(const std::vector<uint8_t>& B, size_t At) {
  return B[At] | (B[At + 1] << 8) | (B[At + 2] << 16) | (static_cast<uint32_t>(B[At + 3]) << 24);
}
void Write16(std::vector<uint8_t>& B, size_t At, uint16_t V) {
  B[At] = static_cast<uint8_t>(V);
  B[At + 1] = static_cast<uint8_t>(V >> 8);
}

TEST(ImageCheck, NamesWhatKeepsAFirmwareFromLoadingTheImage) {
  const std::vector<uint8_t> Good = BuiltImage();
  ASSERT_GT(Good.size(), 4096u);
  EXPECT_EQ(e2e::DriverImageProblem(Good), "");
  // Offset 0x3C of the MZ header holds the PE signature's offset; the COFF header follows the
  // 4-byte signature and the optional header follows the 20-byte COFF header, so a signature at
  // 0x80 puts Coff at 0x84 and Optional at 0x98.
  const size_t Pe = Read32(Good, 0x3C), Coff = Pe + 4, Optional = Coff + 20;
  struct Case {
    const char* Label;
    std::function<void(std::vector<uint8_t>&)> Damage;
    const char* Says;
  };
  // In PE32+, Optional + 68 is the subsystem and Optional + 112 starts the data directories, whose
  // sixth entry (+40, 8 bytes) is base relocation; bit 0 of Coff + 18 marks relocations stripped.
  const Case Cases[] = {
      {"empty file", [](std::vector<uint8_t>& B) { B.clear(); }, "not a PE32+ image: no MZ header at the start of the file (0 bytes)"},
      {"text", [](std::vector<uint8_t>& B) { B.assign({'n', 'o', 't', ' ', 'a', ' ', 'P', 'E'}); }, "not a PE32+ image: no MZ header"},
      {"PE header past the end", [](std::vector<uint8_t>& B) { B.resize(0x40); }, "lies past the end of the file (64 bytes)"},
      {"no PE signature", [&](std::vector<uint8_t>& B) { B[Pe] = 'X'; }, "not a PE32+ image: no PE signature at 0x"},
      {"i386", [&](std::vector<uint8_t>& B) { Write16(B, Coff, 0x14C); }, "wrong machine 0x14C (i386): the driver must be built for x86-64"},
      {"PE32", [&](std::vector<uint8_t>& B) { Write16(B, Optional, 0x10B); }, "optional-header magic 0x10B (PE32), not 0x20B"},
      {"subsystem 10", [&](std::vector<uint8_t>& B) { Write16(B, Optional + 68, 10); },
       "subsystem 10 (EFI application), not 11 (EFI boot-service driver)"},
      {"the first 4,000 bytes", [](std::vector<uint8_t>& B) { B.resize(4000); }, "past the end of the file (4000 bytes): the file is cut short"},
      {"relocations stripped", [&](std::vector<uint8_t>& B) { B[Coff + 18] |= 1; }, "no relocations (marked stripped)"},
      {"no relocation directory", [&](std::vector<uint8_t>& B) { std::fill_n(B.begin() + Optional + 112 + 40, 8, 0); },
       "no relocations (no base-relocation directory)"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    // Each case damages its own copy, so one case's damage never reaches the next.
    std::vector<uint8_t> Bad = Good;
    C.Damage(Bad);
    const std::string Said = e2e::DriverImageProblem(Bad);
    EXPECT_NE(Said.find(C.Says), std::string::npos) << Said;
    // Each problem must be reported on a single line.
    EXPECT_EQ(Said.find('\n'), std::string::npos);
  }
  EXPECT_NE(e2e::DriverImageFileProblem("/nonexistent/PlatformConsole.efi").find("cannot read"), std::string::npos);
}

}  // namespace
