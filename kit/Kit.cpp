// pckit: the integrator's kit, written by the build next to the image.
//
//   pckit interface MD JSON DEPEX     the interface document, its JSON form and the dependency
//                                     expression, from kit/ModuleInterface.h
//   pckit package EFI DEPEX FFS FV    the firmware file holding the image and the expression,
//                                     and a firmware volume holding that file
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "kit/FirmwareFileWriter.h"
#include "kit/InterfaceDoc.h"
#include "kit/ModuleInterface.h"
#include "kit/Package.h"

namespace {

// Each artefact is written under a temporary name and renamed into place once all are written:
// a failed run leaves the previous ones as they were, never a new one beside an old one.
int WriteArtefacts(const std::vector<std::pair<std::string, kit::Bytes>>& Files) {
  std::string Error;
  if (kit::WriteAll(Files, &Error)) return 0;
  std::cerr << "pckit: " << Error << "\n";
  return 1;
}

kit::Bytes BytesOf(const std::string& Text) { return kit::Bytes(Text.begin(), Text.end()); }

int Interface(char** Paths) {
  return WriteArtefacts({{Paths[0], BytesOf(kit::InterfaceMarkdown())},
                         {Paths[1], BytesOf(kit::InterfaceJson())},
                         {Paths[2], kit::DepexBuild(kit::DependencyProtocols())}});
}

int Package(char** Paths) {
  // Any path can be named (a device that never ends included): no more is read than a section
  // can hold.
  std::string Error;
  const std::optional<kit::Bytes> Image = kit::ReadBounded(Paths[0], kit::SectionBodyLimit, &Error);
  if (!Image) {
    std::cerr << "pckit: " << Error << "\n";
    return 1;
  }
  const std::optional<kit::Bytes> Depex = kit::ReadBounded(Paths[1], kit::SectionBodyLimit, &Error);
  if (!Depex) {
    std::cerr << "pckit: " << Error << "\n";
    return 1;
  }
  if (!kit::IsPe32Plus(*Image)) {
    std::cerr << "pckit: " << Paths[0] << " is not an x64 PE32+ image\n";
    return 1;
  }
  if (!kit::DepexText(*Depex)) {
    std::cerr << "pckit: " << Paths[1] << " is not a well-formed dependency expression\n";
    return 1;
  }
  const std::optional<kit::Package> Built = kit::PackageBuild(*Image, *Depex, &Error);
  if (!Built) {
    std::cerr << "pckit: " << Error << "\n";
    return 1;
  }
  if (WriteArtefacts({{Paths[2], Built->File}, {Paths[3], Built->Volume}}) != 0) return 1;
  std::printf("pckit: %s %zu bytes, %s %zu bytes\n", Paths[2], Built->File.size(), Paths[3],
              Built->Volume.size());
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
