// Checks on the built firmware image itself: the properties a firmware loader relies on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "support/BootMessageCheck.h"

namespace {

// Output of a shell command; empty when it could not run.
std::string RunCommand(const std::string& Command) {
  std::unique_ptr<FILE, int (*)(FILE*)> Pipe(popen(Command.c_str(), "r"), pclose);
  std::string Output;
  if (Pipe == nullptr) return Output;
  char Chunk[4096];
  size_t Got;
  while ((Got = fread(Chunk, 1, sizeof Chunk, Pipe.get())) > 0) Output.append(Chunk, Got);
  return Output;
}

std::vector<uint8_t> ReadFile(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

std::vector<uint8_t> ReadImage() { return ReadFile(PC_IMAGE_FILE); }

template <typename T>
T Read(const std::vector<uint8_t>& Image, size_t Offset) {
  T Value{};
  if (Offset + sizeof(T) <= Image.size()) std::memcpy(&Value, Image.data() + Offset, sizeof(T));
  return Value;
}

struct PeLayout {
  size_t Pe = 0;        // "PE\0\0"
  size_t Optional = 0;  // optional header
  uint16_t Sections = 0;
  uint16_t OptionalSize = 0;
};

PeLayout Parse(const std::vector<uint8_t>& Image) {
  PeLayout L;
  L.Pe = Read<uint32_t>(Image, 0x3C);
  L.Sections = Read<uint16_t>(Image, L.Pe + 6);
  L.OptionalSize = Read<uint16_t>(Image, L.Pe + 20);
  L.Optional = L.Pe + 24;
  return L;
}

struct Section {
  std::string Name;
  uint32_t VirtualAddress, VirtualSize, RawOffset, RawSize, Characteristics;
};

constexpr uint32_t SectionExecute = 0x20000000;
constexpr uint32_t SectionWrite = 0x80000000;

std::vector<Section> Sections(const std::vector<uint8_t>& Image, const PeLayout& L) {
  std::vector<Section> Out;
  const size_t Table = L.Optional + L.OptionalSize;
  for (int Index = 0; Index < L.Sections; Index++) {
    const size_t At = Table + Index * 40;
    char Name[9] = {};
    if (At + 8 <= Image.size()) std::memcpy(Name, Image.data() + At, 8);
    Out.push_back({Name, Read<uint32_t>(Image, At + 12), Read<uint32_t>(Image, At + 8),
                   Read<uint32_t>(Image, At + 20), Read<uint32_t>(Image, At + 16),
                   Read<uint32_t>(Image, At + 36)});
  }
  return Out;
}

// File offset to image address (RVA) and back; SIZE_MAX when outside every section's file data.
uint64_t OffsetToRva(const std::vector<Section>& S, size_t Offset) {
  for (const Section& Sec : S) {
    if (Offset >= Sec.RawOffset && Offset < Sec.RawOffset + Sec.RawSize) {
      return Sec.VirtualAddress + (Offset - Sec.RawOffset);
    }
  }
  return SIZE_MAX;
}
size_t RvaToOffset(const std::vector<Section>& S, uint64_t Rva) {
  for (const Section& Sec : S) {
    if (Rva >= Sec.VirtualAddress && Rva < Sec.VirtualAddress + std::min(Sec.RawSize, Sec.VirtualSize)) {
      return Sec.RawOffset + (Rva - Sec.VirtualAddress);
    }
  }
  return SIZE_MAX;
}

uint32_t DirectoryRva(const std::vector<uint8_t>& Image, const PeLayout& L, int Index) {
  return Read<uint32_t>(Image, L.Optional + 112 + Index * 8);
}
uint32_t DirectorySize(const std::vector<uint8_t>& Image, const PeLayout& L, int Index) {
  return Read<uint32_t>(Image, L.Optional + 112 + Index * 8 + 4);
}

struct Relocation {
  uint32_t Rva;
  uint16_t Type;
};

// Every base relocation of the image, padding entries (type 0) left out; an empty list with
// Malformed set when a block does not fit the directory.
std::vector<Relocation> Relocations(const std::vector<uint8_t>& Image, const PeLayout& L,
                                    bool* Malformed) {
  *Malformed = false;
  std::vector<Relocation> Out;
  const auto S = Sections(Image, L);
  const uint32_t Size = DirectorySize(Image, L, 5);
  const size_t Start = RvaToOffset(S, DirectoryRva(Image, L, 5));
  if (Size == 0) return Out;
  if (Start == SIZE_MAX || Start + Size > Image.size()) {
    *Malformed = true;
    return Out;
  }
  for (size_t Block = Start; Block + 8 <= Start + Size;) {
    const uint32_t Page = Read<uint32_t>(Image, Block);
    const uint32_t BlockSize = Read<uint32_t>(Image, Block + 4);
    if (BlockSize < 8 || Block + BlockSize > Start + Size) {
      *Malformed = true;
      return {};
    }
    for (size_t Entry = Block + 8; Entry + 2 <= Block + BlockSize; Entry += 2) {
      const uint16_t Value = Read<uint16_t>(Image, Entry);
      if ((Value >> 12) != 0) Out.push_back({Page + (Value & 0xFFFu), static_cast<uint16_t>(Value >> 12)});
    }
    Block += BlockSize;
  }
  return Out;
}

// ---- Every driver image the build makes ----

struct Variant {
  std::string Label;
  std::string File;
};
void PrintTo(const Variant& V, std::ostream* Out) { *Out << V.Label << " (" << V.File << ")"; }

// PC_IMAGE_VARIANTS is LABEL=FILE|LABEL=FILE..., one entry for each driver image the build links
// or signs; PC_EXTRA_IMAGE_VARIANTS in the environment, in the same form, adds images built
// elsewhere (the signing test's scratch tree).
std::vector<Variant> ImageVariants() {
  std::vector<Variant> Out;
  std::string All = PC_IMAGE_VARIANTS;
  if (const char* Extra = std::getenv("PC_EXTRA_IMAGE_VARIANTS")) All += std::string("|") + Extra;
  size_t Start = 0;
  while (Start < All.size()) {
    size_t End = All.find('|', Start);
    if (End == std::string::npos) End = All.size();
    const std::string Entry = All.substr(Start, End - Start);
    const size_t Equals = Entry.find('=');
    if (Equals != std::string::npos && Equals > 0) Out.push_back({Entry.substr(0, Equals), Entry.substr(Equals + 1)});
    Start = End + 1;
  }
  return Out;
}

TEST(ImageVariants, IncludeTheShippedImageAndTheUnloadVariant) {
  std::vector<std::string> Files;
  for (const Variant& V : ImageVariants()) Files.push_back(V.File);
  EXPECT_NE(std::find(Files.begin(), Files.end(), std::string(PC_IMAGE_FILE)), Files.end());
  EXPECT_GE(Files.size(), 3u) << "the image, its footprint link and the unload variant";
}

struct ImageVariant : ::testing::TestWithParam<Variant> {
  void SetUp() override {
    Image = ReadFile(GetParam().File);
    ASSERT_GT(Image.size(), 512u) << GetParam().File << " is missing or short: build image-variants";
    L = Parse(Image);
    ASSERT_EQ(Read<uint32_t>(Image, L.Pe), 0x00004550u) << "no PE signature";
  }
  std::vector<uint8_t> Image;
  PeLayout L;
};

TEST_P(ImageVariant, IsAnX64BootServiceDriver) {
  EXPECT_EQ(Image[0], 'M');
  EXPECT_EQ(Image[1], 'Z');
  EXPECT_EQ(Read<uint16_t>(Image, L.Pe + 4), 0x8664);             // x86-64
  EXPECT_EQ(Read<uint16_t>(Image, L.Optional), 0x20B);            // PE32+
  EXPECT_EQ(Read<uint16_t>(Image, L.Optional + 68), 11);          // EFI boot-service driver
  EXPECT_NE(Read<uint32_t>(Image, L.Optional + 16), 0u);          // an entry point
  const uint16_t Characteristics = Read<uint16_t>(Image, L.Pe + 22);
  EXPECT_EQ(Characteristics & 0x0001, 0) << "relocations stripped";
  EXPECT_NE(Characteristics & 0x0002, 0) << "not marked executable";
}

// What a reviewer of a firmware module's header looks for: data never executable (NX_COMPAT,
// honoured by firmware that maps memory with attributes), relocatable anywhere (DYNAMIC_BASE),
// sections on page boundaries so each gets its own attributes, none both writable and executable.
TEST_P(ImageVariant, SectionsArePageAlignedAndNeverWritableAndExecutable) {
  const uint16_t DllCharacteristics = Read<uint16_t>(Image, L.Optional + 70);
  EXPECT_NE(DllCharacteristics & 0x0100, 0) << "NX_COMPAT";
  EXPECT_NE(DllCharacteristics & 0x0040, 0) << "DYNAMIC_BASE";
  EXPECT_EQ(Read<uint32_t>(Image, L.Optional + 32), 0x1000u) << "section alignment";
  const auto S = Sections(Image, L);
  ASSERT_FALSE(S.empty());
  bool Code = false;
  for (const Section& Sec : S) {
    SCOPED_TRACE(Sec.Name);
    EXPECT_EQ(Sec.VirtualAddress % 0x1000, 0u);
    EXPECT_FALSE((Sec.Characteristics & SectionWrite) && (Sec.Characteristics & SectionExecute))
        << "writable and executable";
    Code = Code || (Sec.Characteristics & SectionExecute) != 0;
  }
  EXPECT_TRUE(Code) << "no executable section";
}

TEST_P(ImageVariant, IsRelocatableWithNoImportsAndNoThreadStorage) {
  const uint32_t Directories = Read<uint32_t>(Image, L.Optional + 108);
  ASSERT_GE(Directories, 13u);
  EXPECT_EQ(DirectorySize(Image, L, 1), 0u) << "import directory";
  EXPECT_GT(DirectorySize(Image, L, 5), 0u) << "base relocation directory";
  EXPECT_EQ(DirectorySize(Image, L, 9), 0u) << "thread storage directory";
  EXPECT_EQ(DirectorySize(Image, L, 12), 0u) << "import address table";
}

// Relocations are 64-bit addresses in data only: a loader never has to make code writable to fix
// it up, and code stays position-independent.
TEST_P(ImageVariant, RelocationsAreAddressesOutsideTheCode) {
  bool Malformed = false;
  const auto Fixups = Relocations(Image, L, &Malformed);
  ASSERT_FALSE(Malformed) << "a relocation block runs past its directory";
  ASSERT_FALSE(Fixups.empty()) << "no relocations";
  const auto S = Sections(Image, L);
  for (const Relocation& R : Fixups) {
    EXPECT_EQ(R.Type, 10) << "not a 64-bit address at RVA " << R.Rva;
    const Section* In = nullptr;
    for (const Section& Sec : S) {
      if (R.Rva >= Sec.VirtualAddress && R.Rva + 8 <= Sec.VirtualAddress + Sec.VirtualSize) In = &Sec;
    }
    ASSERT_NE(In, nullptr) << "relocation outside every section, RVA " << R.Rva;
    EXPECT_EQ(In->Characteristics & SectionExecute, 0u)
        << "relocation in code section " << In->Name << " at RVA " << R.Rva;
  }
}

// The same bytes from every build: the header carries the configured timestamp (SOURCE_DATE_EPOCH
// when the tree was configured, else 0), never the link time.
TEST_P(ImageVariant, CarriesTheFixedTimestamp) {
  EXPECT_EQ(Read<uint32_t>(Image, L.Pe + 8), static_cast<uint32_t>(PC_IMAGE_TIMESTAMP));
}

TEST_P(ImageVariant, HasNoInitialiserSections) {
  // Global constructors or thread-local data would need a C runtime the firmware does not run.
  const auto S = Sections(Image, L);
  ASSERT_FALSE(S.empty());
  for (const Section& Sec : S) {
    EXPECT_EQ(Sec.Name.find(".CRT"), std::string::npos) << Sec.Name;
    EXPECT_EQ(Sec.Name.find(".tls"), std::string::npos) << Sec.Name;
    EXPECT_EQ(Sec.Name.find(".ctors"), std::string::npos) << Sec.Name;
    EXPECT_EQ(Sec.Name.find(".init_array"), std::string::npos) << Sec.Name;
  }
}

TEST_P(ImageVariant, CodeUsesGeneralRegistersOnly) {
  // The firmware we boot under faults on SSE instructions in a payload.
  std::string Command = std::string(PC_OBJDUMP) + " -d --no-show-raw-insn " + GetParam().File;
  const std::string Listing = RunCommand(Command);
  ASSERT_NE(Listing.find("Disassembly of section .text"), std::string::npos)
      << "disassembly did not run: " << Command;
  ASSERT_NE(Listing.find("retq"), std::string::npos) << "no code disassembled";
  // Data in the code section (jump tables) would decode as noise; the image is built without it
  // so the scan sees nothing but instructions.
  EXPECT_EQ(Listing.find("<unknown>"), std::string::npos);
  for (const char* Register : {"%xmm", "%ymm", "%zmm", "%mm", "%st"}) {
    EXPECT_EQ(Listing.find(Register), std::string::npos) << Register;
  }
}

INSTANTIATE_TEST_SUITE_P(Built, ImageVariant, ::testing::ValuesIn(ImageVariants()),
                         [](const ::testing::TestParamInfo<Variant>& Info) { return Info.param.Label; });

// The whole image, with every part of the driver, stays within what a platform's firmware
// volume sets aside for it.
TEST(Image, FitsItsBudget) {
  auto Image = ReadImage();
  ASSERT_FALSE(Image.empty()) << PC_IMAGE_FILE;
  EXPECT_LE(Image.size(), 32u * 1024u);
}

// The size report names every driver source, whatever folder it is in, and adds them up.
TEST(Image, SizeReportListsEverySource) {
  namespace fs = std::filesystem;
  const fs::path Root = PC_SOURCE_DIR;
  const std::string Map = fs::path(PC_FOOTPRINT_FILE).replace_extension(".map").string();
  const std::string Report = RunCommand("python3 " + (Root / "scripts/size-report.py").string() + " " + Map);
  ASSERT_NE(Report.find("all sources"), std::string::npos) << Report;
  size_t Sources = 0;
  for (const char* Folder : {"startup", "core", "console", "devicepath", "base", "hii", "flash",
                             "platform", "diag", "firmware"}) {
    if (!fs::is_directory(Root / Folder)) continue;
    for (const auto& Entry : fs::directory_iterator(Root / Folder)) {
      if (Entry.path().extension() != ".cpp") continue;
      const std::string Name = std::string(Folder) + "/" + Entry.path().filename().string();
      EXPECT_NE(Report.find("\n" + Name + " "), std::string::npos) << Name << " missing:\n" << Report;
      Sources++;
    }
  }
  EXPECT_GT(Sources, 10u);
}

size_t Find(const std::vector<uint8_t>& Image, const char* Text) {
  const size_t Length = std::strlen(Text);
  for (size_t At = 0; At + Length <= Image.size(); At++) {
    if (std::memcmp(Image.data() + At, Text, Length) == 0) return At;
  }
  return SIZE_MAX;
}

TEST(Image, CarriesTheStringPackageArrayBeforeItsRecord) {
  auto Image = ReadImage();
  const size_t Record = Find(Image, "$HUNI!");
  ASSERT_NE(Record, SIZE_MAX);
  EXPECT_EQ(Image[Record + 6], 1);
  const uint32_t Length = Read<uint32_t>(Image, Record + 7);
  ASSERT_LE(Length, Record);
  const size_t Array = Record - Length;
  EXPECT_EQ(Read<uint32_t>(Image, Array), Length) << "the record's length is the array's own";
  EXPECT_STREQ(reinterpret_cast<const char*>(Image.data() + Record + 11), "BootMessageLib");
  EXPECT_STREQ(reinterpret_cast<const char*>(Image.data() + Record + 26), "BootMessageStrings");
  ExpectBootMessagePackages(Image.data() + Array, Length);
}

TEST(Image, NameTableHoldsRelocatedAddressesOfTheStringNames) {
  auto Image = ReadImage();
  PeLayout L = Parse(Image);
  const auto S = Sections(Image, L);
  const uint64_t ImageBase = Read<uint64_t>(Image, L.Optional + 24);

  const size_t First = Find(Image, "$HUNI!");
  const size_t Second = Find(Image, "$HSID!");
  ASSERT_NE(First, SIZE_MAX);
  ASSERT_NE(Second, SIZE_MAX);
  EXPECT_EQ(Image[Second + 6], 1);
  EXPECT_EQ(Read<uint32_t>(Image, Second + 7), 30u);
  EXPECT_STREQ(reinterpret_cast<const char*>(Image.data() + Second + 26), "BootMessageStringsToIds");
  const size_t Table = Second - 30;
  const uint64_t TableRva = OffsetToRva(S, Table);
  ASSERT_NE(TableRva, SIZE_MAX);
  EXPECT_EQ((ImageBase + TableRva) % 8, 0u) << "the table starts on an 8-byte boundary";
  // Between the first record and the table: zero bytes, fewer than eight.
  const size_t FirstEnd = First + 11 + 15 + 19;
  ASSERT_LE(FirstEnd, Table);
  EXPECT_LT(Table - FirstEnd, 8u);
  for (size_t At = FirstEnd; At < Table; At++) EXPECT_EQ(Image[At], 0);

  // Every DIR64 base relocation of the image.
  const uint32_t RelocRva = Read<uint32_t>(Image, L.Optional + 112 + 5 * 8);
  const uint32_t RelocSize = Read<uint32_t>(Image, L.Optional + 112 + 5 * 8 + 4);
  const size_t Reloc = RvaToOffset(S, RelocRva);
  ASSERT_NE(Reloc, SIZE_MAX);
  std::vector<uint64_t> Dir64;
  for (size_t Block = Reloc; Block + 8 <= Reloc + RelocSize;) {
    const uint32_t Page = Read<uint32_t>(Image, Block);
    const uint32_t BlockSize = Read<uint32_t>(Image, Block + 4);
    ASSERT_GE(BlockSize, 8u);
    for (size_t Entry = Block + 8; Entry + 2 <= Block + BlockSize; Entry += 2) {
      const uint16_t Value = Read<uint16_t>(Image, Entry);
      if ((Value >> 12) == 10) Dir64.push_back(Page + (Value & 0xFFF));
    }
    Block += BlockSize;
  }

  struct {
    const char* Name;
    uint16_t Id;
  } Want[] = {{"STR_BOOT_PROMPT_ESC", 40}, {"STR_BOOT_PROMPT_ESC_SELECT", 41}, {"", 0}};
  for (size_t Index = 0; Index < 3; Index++) {
    SCOPED_TRACE(Want[Index].Name);
    const size_t Entry = Table + Index * 10;
    const uint64_t Address = Read<uint64_t>(Image, Entry);
    EXPECT_EQ(Read<uint16_t>(Image, Entry + 8), Want[Index].Id);
    ASSERT_GT(Address, ImageBase) << "an image address, not an offset";
    const size_t Name = RvaToOffset(S, Address - ImageBase);
    ASSERT_NE(Name, SIZE_MAX);
    EXPECT_STREQ(reinterpret_cast<const char*>(Image.data() + Name), Want[Index].Name);
    EXPECT_NE(std::find(Dir64.begin(), Dir64.end(), TableRva + Index * 10), Dir64.end())
        << "no base relocation: the address would be wrong wherever the image is loaded";
  }
}

}  // namespace
