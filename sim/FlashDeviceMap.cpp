/*
 * Packs each region's contents into Flash_ at eight-byte aligned offsets, then builds Map_: a
 * header recording Flash_'s address, one entry per region at EntriesStart plus Index times
 * EntrySize, an optional trailer, and a checksum over the header. Address() and FlashBase() are
 * the vectors' data pointers, so neither buffer may change size after construction. Publish stores
 * Address() in the configuration database.
 */
#include "sim/FlashDeviceMap.h"

#include <cstring>

#include "sim/HashService.h"

namespace sim {

// Fills a zeroed FlashRegionIdentity and returns its in-memory bytes as the 16-byte Identity an
// entry carries.
std::array<uint8_t, 16> FlashDeviceMap::IdKeyedIdentity(uint16_t PlatformId, uint16_t RegionId,
                                                        uint16_t Flags) {
  FlashRegionIdentity Identity{};
  Identity.PlatformId = PlatformId;
  Identity.RegionId = RegionId;
  Identity.Flags = Flags;
  std::array<uint8_t, 16> Bytes{};
  std::memcpy(Bytes.data(), &Identity, sizeof Identity);
  return Bytes;
}

FlashDeviceMap::FlashDeviceMap(std::vector<FlashRegion> Regions, FlashMapLayout Layout) {
  // Regions lie one after another in one flash buffer, eight-byte aligned; the buffer is never
  // empty so even an empty region has an address.
  for (const FlashRegion& Region : Regions) {
    Offsets_.push_back(Flash_.size());
    Flash_.insert(Flash_.end(), Region.Contents.begin(), Region.Contents.end());
    // Rounds up to a multiple of eight: after a 13-byte region the buffer pads to 16, so the next
    // region starts at offset 16.
    Flash_.resize((Flash_.size() + 7) & ~size_t{7});
  }
  Flash_.resize(Flash_.size() + 8, 0xFF);

  const uint32_t EntrySize = Layout.EntrySize.value_or(sizeof(FlashMapEntry));
  const uint32_t Start = Layout.EntriesStart.value_or(sizeof(FlashMapHeader));
  const uint32_t End =
      Layout.EntriesEnd.value_or(Start + EntrySize * static_cast<uint32_t>(Regions.size()));

  FlashMapHeader Header{};
  std::memcpy(Header.Signature, Layout.BadSignature ? "HFDX" : "HFDM", 4);
  Header.EntriesEnd = End;
  Header.EntriesStart = Start;
  Header.EntrySize = EntrySize;
  Header.HashAlgorithm = Layout.HashAlgorithm;
  // Taken only after Flash_ has reached its final size, because any later growth could move its
  // data.
  Header.FlashBase = FlashBase();

  // Room for the header, every entry at its stride, and the trailer.
  size_t Needed = sizeof Header;
  // A Start inside the header reserves no room for entries here; the loop below grows Map_ for any
  // entry that lands past it.
  if (Start >= sizeof Header) {
    Needed = std::max<size_t>(Needed, Start + size_t{EntrySize} * Regions.size());
  }
  Needed = std::max<size_t>(Needed, End);
  Map_.assign(Needed, 0);
  std::memcpy(Map_.data(), &Header, sizeof Header);
  for (size_t Index = 0; Index < Regions.size(); Index++) {
    const FlashRegion& Region = Regions[Index];
    FlashMapEntry Entry{};
    Entry.RegionType = Region.Type;
    std::memcpy(Entry.Identity, Region.Identity.data(), sizeof Entry.Identity);
    Entry.Offset = Offsets_[Index];
    Entry.Size = Region.Size.value_or(Region.Contents.size());
    Entry.Attributes = Region.Attributes;
    std::vector<uint8_t> Digest =
        Region.Digest.value_or(HashService::Sha256(Region.Contents.data(), Region.Contents.size()));
    // A given digest shorter than the field leaves the rest zero, and a longer one is cut to the
    // field's size.
    std::memcpy(Entry.Digest, Digest.data(), std::min(Digest.size(), sizeof Entry.Digest));
    const size_t At = Start + Index * size_t{EntrySize};
    if (At < sizeof Header) continue;  // an overlapping layout keeps the header intact
    // Grows Map_ to hold a whole entry even when a smaller forced EntrySize copies fewer bytes.
    if (Map_.size() < At + sizeof Entry) Map_.resize(At + sizeof Entry, 0);
    std::memcpy(Map_.data() + At, &Entry, std::min<size_t>(sizeof Entry, EntrySize));
  }
  Map_.insert(Map_.end(), Layout.Trailer.begin(), Layout.Trailer.end());
  // Set before the forced fault, so BadChecksum leaves the header sum off by exactly one.
  FixChecksum();
  if (Layout.BadChecksum) Map_[17]++;
}

void FlashDeviceMap::FixChecksum() {
  // Zeroed first so that the old checksum takes no part in the sum.
  Map_[17] = 0;
  uint8_t Sum = 0;
  for (size_t Index = 0; Index < sizeof(FlashMapHeader); Index++) Sum += Map_[Index];
  // Makes all header bytes sum to zero modulo 256. A sum of 0x3A gives 0xC6, and a sum of 0 gives
  // 0x100, which truncates to 0.
  Map_[17] = static_cast<uint8_t>(0x100 - Sum);
}

void FlashDeviceMap::Publish(ConfigDatabase& Config) const {
  Config.Put64(FlashMapTokenSpaceGuid, FlashDeviceMapAddressToken, Address());
}

}  // namespace sim
