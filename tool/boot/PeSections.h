// The section table of a PE32+ image, read from its bytes, for `pcon boot --gdb`: a symbol file
// describes a booted image only when every section the loader places is the same, byte for byte,
// at the same address in both.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pctool {

struct PeSection {
  std::string Name;  // long names (/N) read from the string table
  uint32_t VirtualAddress = 0;
  uint32_t VirtualSize = 0;
  uint32_t RawOffset = 0;
  uint32_t RawSize = 0;
  uint32_t Characteristics = 0;
  bool Discardable() const { return (Characteristics & 0x02000000u) != 0; }
};

struct PeImage {
  uint64_t ImageBase = 0;
  uint32_t EntryPoint = 0;  // relative to ImageBase
  std::vector<PeSection> Sections;
};

// The image's base, entry point and sections. Nothing is read outside Bytes; a file that is not a
// PE32+ image, or whose tables or section contents lie past its end, gives nothing and says why.
std::optional<PeImage> ReadPeImage(std::span<const uint8_t> Bytes, std::string* Why = nullptr);

// Whether Symbols describes Booted: the same base and entry point, and every section the loader
// places from Booted (all but discardable ones) found in Symbols under its name at the same
// address, its loaded bytes the same (Symbols' section may be longer: a debug directory is added
// at the end of read-only data). Nothing when they match, otherwise the first difference.
std::optional<std::string> LoadedContentsDiffer(std::span<const uint8_t> Booted, std::span<const uint8_t> Symbols);

}  // namespace pctool
