/*
 * Copies a scenario's flash description field by field into the simulator's region list and map
 * layout, then builds the map from both. The optional header values and the bad-checksum and
 * bad-signature flags pass through unchanged, so a malformed map stays malformed.
 */
#include "tool/platform/FlashMapBytes.h"

#include "sim/FlashDeviceMap.h"

namespace pctool {

std::unique_ptr<sim::FlashDeviceMap> MakeFlashDeviceMap(const FlashSpec& Flash) {
  std::vector<sim::FlashRegion> Regions;
  for (const FlashRegionSpec& R : Flash.Regions) {
    sim::FlashRegion Region;
    Region.Type = R.Type;
    Region.Identity = R.Identity;
    Region.Contents = R.Contents;
    Region.Attributes = R.Attributes;
    Region.Digest = R.Digest;
    Regions.push_back(std::move(Region));
  }
  sim::FlashMapLayout Layout;
  Layout.HashAlgorithm = Flash.HashAlgorithm;
  Layout.EntrySize = Flash.EntrySize;
  Layout.EntriesStart = Flash.EntriesStart;
  Layout.EntriesEnd = Flash.EntriesEnd;
  Layout.BadChecksum = Flash.BadChecksum;
  Layout.BadSignature = Flash.BadSignature;
  return std::make_unique<sim::FlashDeviceMap>(std::move(Regions), Layout);
}

}  // namespace pctool
