// `pcon import-vars`: a real machine's console variables as a scenario's "variables" section,
// read from files as efivarfs names them (NAME-GUID: four bytes of attributes, then the data) or
// from the text `efivar --print` writes. Variables other than the console ones are listed and
// skipped; a malformed file is refused in one line that names it.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "uefi/Base.h"

namespace pctool {

// A console variable is at most this long (a real store holds far less); an efivar dump at most
// the scenario limit.
inline constexpr size_t kMaxImportedVariableBytes = 1u << 20;
inline constexpr size_t kMaxEfivarDumpBytes = 16u << 20;
inline constexpr size_t kMaxImportDirectoryEntries = 10000;

struct ImportedVariable {
  std::string Name;
  EFI_GUID Guid{};
  uint32_t Attributes = 0;
  std::vector<uint8_t> Data;
};

// "NAME-GUID" as efivarfs names a variable's file; nothing when the name is not of that form.
struct EfivarfsName {
  std::string Name;
  EFI_GUID Guid{};
};
std::optional<EfivarfsName> ParseEfivarfsName(std::string_view FileName);

// An efivarfs file's contents: the attributes (little endian), then the data. Nothing, with Why,
// when it is too short, has no attribute set or no data, or is longer than a variable may be.
std::optional<ImportedVariable> ParseEfivarfsFile(const EfivarfsName& Name, std::span<const uint8_t> Bytes,
                                                  std::string& Why);

// The variables of an `efivar --print` dump (one or more of its blocks: GUID, Name, Attributes,
// Value with its hex lines). Nothing, with Why naming the line, when any line is not what efivar
// writes there.
std::optional<std::vector<ImportedVariable>> ParseEfivarDump(std::string_view Text, std::string& Why);

// One of ConIn, ConOut, ErrOut, ConInDev, ConOutDev, ErrOutDev under the global-variable GUID.
bool IsImportedConsoleVariable(const std::string& Name, const EFI_GUID& Guid);

// The "variables" section for the console variables (others are left out), in a fixed order:
// device-path text where the data is a device path (an object with the attributes where they are
// not the scenario's default for the name), otherwise the bytes in hex. Notes says which were
// kept as hex and why.
nlohmann::ordered_json VariablesSection(const std::vector<ImportedVariable>& Variables,
                                        std::vector<std::string>* Notes = nullptr);

std::string GuidText(const EFI_GUID& Guid);

}  // namespace pctool
