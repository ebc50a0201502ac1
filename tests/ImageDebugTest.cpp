// The debug variant of the image (build/PlatformConsole.debug.efi): DWARF that gdb reads, and
// loaded contents that are the shipped image's, so that it is the shipped image's symbol file.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tool/boot/PeSections.h"

namespace {

std::vector<uint8_t> ReadAll(const char* File) {
  std::ifstream In(File, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

std::string Output(const std::string& Command) {
  std::unique_ptr<FILE, int (*)(FILE*)> Pipe(popen(Command.c_str(), "r"), pclose);
  std::string Text;
  if (Pipe == nullptr) return Text;
  char Chunk[4096];
  size_t Got;
  while ((Got = fread(Chunk, 1, sizeof Chunk, Pipe.get())) > 0) Text.append(Chunk, Got);
  return Text;
}

TEST(ImageDebug, CarriesDwarfAndTheShippedImagesLoadedBytes) {
  const std::vector<uint8_t> Shipped = ReadAll(PC_IMAGE_FILE), Debug = ReadAll(PC_DEBUG_IMAGE_FILE);
  std::string Why;
  const auto Image = pctool::ReadPeImage(Debug, &Why);
  ASSERT_TRUE(Image) << Why;
  for (const char* Name : {".debug_info", ".debug_line", ".debug_abbrev", ".debug_str"}) {
    bool Found = false;
    for (const pctool::PeSection& S : Image->Sections) Found |= S.Name == Name && S.Discardable() && S.RawSize > 0;
    EXPECT_TRUE(Found) << Name;
  }
  const auto Differs = pctool::LoadedContentsDiffer(Shipped, Debug);
  EXPECT_FALSE(Differs) << *Differs;
  EXPECT_GT(Debug.size(), Shipped.size());
}

// The check fails on another build of the image (the unload variant's entry point is compiled
// differently) and on one changed byte of code.
TEST(ImageDebug, DoesNotDescribeAnotherBuildOfTheImage) {
  const std::vector<uint8_t> Debug = ReadAll(PC_DEBUG_IMAGE_FILE);
  const auto Unload = pctool::LoadedContentsDiffer(ReadAll(PC_UNLOAD_IMAGE_FILE), Debug);
  ASSERT_TRUE(Unload);
  EXPECT_EQ(Unload->rfind("entry point 0x", 0), 0u) << *Unload;

  std::vector<uint8_t> Patched = ReadAll(PC_IMAGE_FILE);
  const auto Image = pctool::ReadPeImage(Patched);
  ASSERT_TRUE(Image);
  ASSERT_EQ(Image->Sections[0].Name, ".text");
  Patched[Image->Sections[0].RawOffset + 0x10] ^= 0xFF;
  const auto Patch = pctool::LoadedContentsDiffer(Patched, Debug);
  ASSERT_TRUE(Patch);
  char Expected[64];
  std::snprintf(Expected, sizeof Expected, "section .text differs at 0x%X", Image->Sections[0].VirtualAddress + 0x10);
  EXPECT_EQ(*Patch, Expected);
}

// Debian's gdb finds a binding's Start by its C++ name and its source line.
TEST(ImageDebug, GdbFindsADriverFunctionAndItsSourceLine) {
  const std::string Text = Output(std::string(PC_GDB) + " -nx -batch -ex 'file " + PC_DEBUG_IMAGE_FILE +
                                  "' -ex 'info line TextInStart' -ex 'info scope TextOutStart' 2>&1");
  EXPECT_NE(Text.find("of \"console/TextIn.cpp\" starts at address"), std::string::npos) << Text;
  EXPECT_NE(Text.find("Symbol Controller is"), std::string::npos) << Text;
}

}  // namespace
