// A flash device map ("HFDM") and the flash regions it describes, placed in simulated memory the
// way an earlier boot phase leaves them, with the map's address published as the configuration
// value the driver reads. Digests are SHA-256 of each region's contents unless given; the header
// checksum is made right unless a malformed map is asked for.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "flash/FlashMap.h"
#include "sim/ConfigDatabase.h"

namespace sim {

struct FlashRegion {
  EFI_GUID Type{};
  std::array<uint8_t, 16> Identity{};
  std::vector<uint8_t> Contents;
  uint32_t Attributes = 0;
  std::optional<std::vector<uint8_t>> Digest;  // SHA-256 of Contents when absent
  std::optional<uint64_t> Size;                // the entry's Size when not Contents' size
};

// Header values a test can force (absent: the consistent value).
struct FlashMapLayout {
  uint8_t HashAlgorithm = FlashMapHashSha256;
  std::optional<uint32_t> EntrySize;
  std::optional<uint32_t> EntriesStart;
  std::optional<uint32_t> EntriesEnd;
  bool BadChecksum = false;
  bool BadSignature = false;
  std::vector<uint8_t> Trailer;  // bytes placed after the entry area
};

class FlashDeviceMap {
 public:
  explicit FlashDeviceMap(std::vector<FlashRegion> Regions, FlashMapLayout Layout = {});

  // The Identity of an identifier-keyed entry.
  static std::array<uint8_t, 16> IdKeyedIdentity(uint16_t PlatformId, uint16_t RegionId,
                                                 uint16_t Flags = 0);

  uint64_t Address() const { return reinterpret_cast<uint64_t>(Map_.data()); }
  uint64_t FlashBase() const { return reinterpret_cast<uint64_t>(Flash_.data()); }
  uint64_t RegionAddress(size_t Index) const { return FlashBase() + Offsets_.at(Index); }
  // The bytes as placed; a test may change them in place (and must keep their size).
  std::vector<uint8_t>& Bytes() { return Map_; }
  std::vector<uint8_t>& Flash() { return Flash_; }

  // Declares the map's address in the configuration database.
  void Publish(ConfigDatabase& Config) const;

  // Puts the header checksum right after a test changed header bytes.
  void FixChecksum();

 private:
  std::vector<uint8_t> Map_;
  std::vector<uint8_t> Flash_;
  std::vector<uint64_t> Offsets_;
};

}  // namespace sim
