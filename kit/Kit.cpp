// pckit: the integrator's kit, written by the build next to the image.
//
//   pckit interface MD JSON DEPEX     the interface document, its JSON form and the dependency
//                                     expression, from kit/ModuleInterface.h
//   pckit package EFI DEPEX FFS FV    the firmware file holding the image and the expression,
//                                     and a firmware volume holding that file
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

#include "kit/FirmwareFileWriter.h"
#include "kit/InterfaceDoc.h"
#include "kit/ModuleInterface.h"

namespace {

constexpr UINT32 VolumeBlockSize = 0x1000;

std::optional<kit::Bytes> ReadFile(const char* Path) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) return std::nullopt;
  return kit::Bytes(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

bool WriteFile(const char* Path, const void* Data, size_t Size) {
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out.write(static_cast<const char*>(Data), static_cast<std::streamsize>(Size));
  Out.close();
  if (!Out) std::cerr << "pckit: cannot write " << Path << "\n";
  return static_cast<bool>(Out);
}

// A PE32+ image: "MZ", the PE signature where the DOS header points, the x64 machine.
bool IsPe32Plus(const kit::Bytes& Image) {
  if (Image.size() < 0x40 || Image[0] != 'M' || Image[1] != 'Z') return false;
  UINT32 Pe;
  std::memcpy(&Pe, &Image[0x3C], sizeof Pe);
  if (Pe > Image.size() || Image.size() - Pe < 4 + 20 + 2) return false;
  if (std::memcmp(&Image[Pe], "PE\0\0", 4) != 0) return false;
  UINT16 Machine, Magic;
  std::memcpy(&Machine, &Image[Pe + 4], sizeof Machine);
  std::memcpy(&Magic, &Image[Pe + 24], sizeof Magic);
  return Machine == 0x8664 && Magic == 0x20B;
}

int Interface(char** Paths) {
  const std::string Markdown = kit::InterfaceMarkdown();
  const std::string Json = kit::InterfaceJson();
  const kit::Bytes Depex = kit::DepexBuild(kit::DependencyProtocols());
  return WriteFile(Paths[0], Markdown.data(), Markdown.size()) &&
                 WriteFile(Paths[1], Json.data(), Json.size()) &&
                 WriteFile(Paths[2], Depex.data(), Depex.size())
             ? 0
             : 1;
}

int Package(char** Paths) {
  const std::optional<kit::Bytes> Image = ReadFile(Paths[0]);
  const std::optional<kit::Bytes> Depex = ReadFile(Paths[1]);
  if (!Image || !IsPe32Plus(*Image)) {
    std::cerr << "pckit: " << Paths[0] << " is not a readable x64 PE32+ image\n";
    return 1;
  }
  if (!Depex || !kit::DepexText(*Depex)) {
    std::cerr << "pckit: " << Paths[1] << " is not a readable dependency expression\n";
    return 1;
  }
  const auto DepexSection = kit::SectionBuild(EFI_SECTION_DXE_DEPEX, *Depex);
  const auto Pe32Section = kit::SectionBuild(EFI_SECTION_PE32, *Image);
  const auto UiSection =
      kit::SectionBuild(EFI_SECTION_USER_INTERFACE, kit::UserInterfaceBody(kit::ModuleName));
  const auto VersionSection = kit::SectionBuild(
      EFI_SECTION_VERSION, kit::VersionBody(kit::ModuleBuildNumber, kit::ModuleVersionText));
  if (!DepexSection || !Pe32Section || !UiSection || !VersionSection) {
    std::cerr << "pckit: a section does not fit its 24-bit size\n";
    return 1;
  }
  // The dispatcher reads the dependency section before it loads the image.
  const auto File = kit::FfsFileBuild(kit::ModuleFileGuid, EFI_FV_FILETYPE_DRIVER,
                                      {*DepexSection, *Pe32Section, *UiSection, *VersionSection});
  if (!File) {
    std::cerr << "pckit: the firmware file does not fit its 24-bit size\n";
    return 1;
  }
  const auto Volume = kit::FvBuild({*File}, VolumeBlockSize);
  if (!Volume) {
    std::cerr << "pckit: cannot lay out the firmware volume\n";
    return 1;
  }
  if (!WriteFile(Paths[2], File->data(), File->size()) ||
      !WriteFile(Paths[3], Volume->data(), Volume->size())) {
    return 1;
  }
  std::printf("pckit: %s %zu bytes, %s %zu bytes\n", Paths[2], File->size(), Paths[3],
              Volume->size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "interface") == 0) return Interface(argv + 2);
  if (argc == 6 && std::strcmp(argv[1], "package") == 0) return Package(argv + 2);
  std::cerr << "usage: pckit interface MD JSON DEPEX\n"
               "       pckit package EFI DEPEX FFS FV\n";
  return 2;
}
