// A parser of HII package lists and string packages, for the simulator's HII database and for
// tests and tools that read packages. Outside bytes: every read is checked against the length
// the package claims and the bytes available; a malformed package is refused with a reason.
// String blocks understood: UCS2, SKIP1, SKIP2 and END; any other block type is refused.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "uefi/Hii.h"

namespace sim {

struct StringBlock {
  uint8_t Type;          // EFI_HII_SIBT_*
  EFI_STRING_ID FirstId;  // the ID the block starts at
  uint16_t Count;        // IDs the block covers (1 for a text, 0 for END)
};

struct StringPackage {
  std::string Language;  // RFC 4646 tag from the header
  EFI_STRING_ID LanguageName = 0;
  std::map<EFI_STRING_ID, std::u16string> Texts;  // IDs that have text in this language
  std::vector<StringBlock> Blocks;                // in package order, END last
  EFI_STRING_ID EndId = 0;                        // the ID at which END sits
};

struct Package {
  uint8_t Type;
  std::vector<uint8_t> Bytes;  // the whole package, header included
};

struct PackageList {
  EFI_GUID Guid{};
  std::vector<Package> Packages;       // every package before the end package
  std::vector<StringPackage> Strings;  // the string packages among them, in order
};

// Parses one string package from Size bytes at Data (the package's own length must fit in them).
// Returns false and a reason in Error when the package is malformed or uses another block type.
bool ParseStringPackage(const uint8_t* Data, size_t Size, StringPackage& Out, std::string& Error);

// Parses a package list (EFI_HII_PACKAGE_LIST_HEADER, packages, end package) within Size bytes.
bool ParsePackageList(const uint8_t* Data, size_t Size, PackageList& Out, std::string& Error);

// Parses a package block as the driver keeps them: a 32-bit total length, then packages.
bool ParsePackageBlock(const uint8_t* Data, size_t Size, std::vector<Package>& Out,
                       std::string& Error);

// Encodes a string package: header, one UCS2 block per text, SKIP2 for each run of IDs without
// text (below EndId), END at EndId.
std::vector<uint8_t> EncodeStringPackage(const StringPackage& Package);

}  // namespace sim
