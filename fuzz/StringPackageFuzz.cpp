// Fuzzes the simulator's HII with arbitrary package lists: the parser, NewPackageList and, for
// a list it accepts, the string protocol's reads and writes in each language.
//
// Input: the package list's bytes, whole, in an exactly sized heap copy (AddressSanitizer
// reports any read past them), parsed both as a package list and as a bare string package.
//
// Checks: no read outside the input; every parsed string package re-encodes and parses back to
// the same texts; a list the parser accepts is registered, and GetString answers every ID of the
// first package of each language with its text, which SetString then accepts.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "sim/HiiDatabase.h"
#include "sim/HiiString.h"
#include "sim/StringPackage.h"

namespace {

[[noreturn]] void Fail(const char* What) {
  std::fprintf(stderr, "StringPackageFuzz: %s\n", What);
  std::abort();
}

void CheckRoundTrip(const sim::StringPackage& Package) {
  const std::vector<uint8_t> Encoded = sim::EncodeStringPackage(Package);
  sim::StringPackage Again;
  std::string Error;
  if (!sim::ParseStringPackage(Encoded.data(), Encoded.size(), Again, Error)) Fail("re-encoded package refused");
  if (Again.Texts != Package.Texts || Again.Language != Package.Language) Fail("re-encoded package differs");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  auto Bytes = std::make_unique<uint8_t[]>(Size == 0 ? 1 : Size);
  if (Size != 0) std::memcpy(Bytes.get(), Data, Size);

  sim::StringPackage Single;
  std::string Error;
  if (sim::ParseStringPackage(Bytes.get(), Size, Single, Error)) CheckRoundTrip(Single);

  sim::PackageList List;
  if (!sim::ParsePackageList(Bytes.get(), Size, List, Error)) return 0;
  for (const sim::StringPackage& Package : List.Strings) CheckRoundTrip(Package);

  sim::Firmware Firmware;
  sim::HiiDatabase Database(Firmware);
  sim::HiiString Strings(Firmware, Database);
  EFI_HII_HANDLE Handle = nullptr;
  if (Database.Register(Bytes.get(), Size, nullptr, &Handle) != EFI_SUCCESS) Fail("a parsed list was refused");
  EFI_HII_STRING_PROTOCOL* Protocol = Strings.Protocol();
  std::vector<std::string> Seen;
  for (const sim::StringPackage& Package : List.Strings) {
    // The first package of a language answers for it.
    if (std::find(Seen.begin(), Seen.end(), Package.Language) != Seen.end()) continue;
    Seen.push_back(Package.Language);
    for (const auto& [Id, Text] : Package.Texts) {
      std::u16string Buffer(Text.size() + 1, u'\xFFFF');
      UINTN BufferSize = Buffer.size() * sizeof(CHAR16);
      if (Protocol->GetString(Protocol, Package.Language.c_str(), Handle, Id, Buffer.data(), &BufferSize,
                              nullptr) != EFI_SUCCESS) {
        Fail("GetString refused an ID with text");
      }
      if (Buffer.substr(0, Text.size()) != Text) Fail("GetString text");
      if (BufferSize != (Text.size() + 1) * sizeof(CHAR16)) Fail("GetString size");
      if (Protocol->SetString(Protocol, Handle, Id, Package.Language.c_str(), u"x", nullptr) != EFI_SUCCESS) {
        Fail("SetString refused an ID with text");
      }
    }
  }
  return 0;
}
