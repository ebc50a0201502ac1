// Arbitrary bytes as a flash device map: header, geometry, entries and digests, through the
// count, the walk by type and the identifier lookup with its two passes. The map lies in a heap
// buffer of exactly its size (as long as its entry area claims), so any read past it is caught.
// Region offsets and sizes are addresses in flash, which the platform vouches for: the harness
// folds them into a 4 KiB simulated flash so hashing stays inside it.
//
// Input: [flags][platform id][map bytes]
//   flags bit 0: put the header checksum right    bit 1: no hash service
//   flags bit 2: put every walked entry's digest right
//   flags bits 4-7: when not 0, the k-th pool allocation fails
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/Module.h"
#include "flash/FlashMap.h"
#include "sim/ConfigDatabase.h"
#include "sim/HashService.h"
#include "sim/PlatformIdService.h"

namespace {

constexpr size_t FlashSize = 4096;

struct Platform {
  sim::Firmware Firmware;
  sim::ConfigDatabase Config;
  sim::HashService Hash;
  std::vector<uint8_t> Flash = std::vector<uint8_t>(FlashSize);
  Platform() {
    for (size_t Index = 0; Index < FlashSize; Index++) Flash[Index] = static_cast<uint8_t>(Index * 7);
    Config.Put64(FlashMapTokenSpaceGuid, FlashDeviceMapAddressToken, 0);
    Config.Install(Firmware);
  }
};

void Check(bool Condition, const char* What) {
  if (!Condition) {
    std::fprintf(stderr, "FlashMapFuzz: %s\n", What);
    std::abort();
  }
}

void FixChecksum(std::vector<uint8_t>& Map) {
  Map[17] = 0;
  uint8_t Sum = 0;
  for (size_t Index = 0; Index < sizeof(FlashMapHeader); Index++) Sum += Map[Index];
  Map[17] = static_cast<uint8_t>(0x100 - Sum);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 2) return 0;
  const uint8_t Flags = Data[0];
  const uint16_t PlatformId = Data[1] & 0x7;

  Platform P;
  ModuleStateReset();
  ModuleSystemTable = P.Firmware.SystemTable();
  ModuleBootServices = P.Firmware.BootServices();
  if ((Flags & 0x2) == 0) P.Hash.Install(P.Firmware);
  sim::PlatformIdService Id(PlatformId);
  if (PlatformId != 0) Id.Install(P.Firmware);

  std::vector<uint8_t> Map(Data + 2, Data + Size);
  if (Map.size() < sizeof(FlashMapHeader)) Map.resize(sizeof(FlashMapHeader), 0);
  FlashMapHeader Header;
  std::memcpy(&Header, Map.data(), sizeof Header);
  // The map is as long as its entry area says; a claim beyond the input is cut to it. Entries
  // start after the header, so the flash base the harness sets stays what the driver reads.
  if (Header.EntriesEnd > Map.size()) Header.EntriesEnd = static_cast<uint32_t>(Map.size());
  if (Header.EntriesStart < sizeof Header) Header.EntriesStart = sizeof Header;
  Header.FlashBase = reinterpret_cast<uint64_t>(P.Flash.data());
  std::memcpy(Map.data(), &Header, sizeof Header);
  // Every entry the driver may walk is folded: one whose fields lie inside the entry area, though
  // the padding of a larger EntrySize may run past it.
  constexpr uint64_t FieldsRead = offsetof(FlashMapEntry, Digest);
  if (Header.EntrySize >= FieldsRead) {
    for (uint64_t At = Header.EntriesStart; At + FieldsRead <= Header.EntriesEnd;
         At += Header.EntrySize) {
      FlashMapEntry Entry;
      const size_t Have = std::min<size_t>({sizeof Entry, Header.EntrySize, Header.EntriesEnd - At});
      std::memcpy(&Entry, Map.data() + At, Have);
      Entry.Offset %= FlashSize;
      Entry.Size %= FlashSize - Entry.Offset + 1;
      if ((Flags & 0x4) != 0 && Have == sizeof Entry) {
        auto Digest = sim::HashService::Sha256(P.Flash.data() + Entry.Offset, Entry.Size);
        std::memcpy(Entry.Digest, Digest.data(), sizeof Entry.Digest);
      }
      std::memcpy(Map.data() + At, &Entry, Have);
    }
  }
  if ((Flags & 0x1) != 0) FixChecksum(Map);

  // An exact-size copy: nothing may be read past it.
  auto* Exact = static_cast<uint8_t*>(std::malloc(Map.size()));
  std::memcpy(Exact, Map.data(), Map.size());
  P.Config.Put64(FlashMapTokenSpaceGuid, FlashDeviceMapAddressToken, reinterpret_cast<uint64_t>(Exact));
  if ((Flags >> 4) != 0) P.Firmware.FailAllocation(Flags >> 4);

  const uint64_t FlashStart = reinterpret_cast<uint64_t>(P.Flash.data());
  auto InFlash = [&](UINTN Address, UINT64 RegionSize) {
    return Address >= FlashStart && Address - FlashStart + RegionSize <= FlashSize;
  };

  UINT8 Count = 0;
  FlashMapEntryCount(&Count);
  FlashMapEntryInfo Entry;
  EFI_GUID FirstType{};
  if (Map.size() >= Header.EntriesStart + sizeof(EFI_GUID) && Header.EntriesStart >= sizeof Header) {
    std::memcpy(&FirstType, Map.data() + Header.EntriesStart, sizeof FirstType);
  }
  for (UINT8 Instance = 0; Instance < 3; Instance++) {
    UINTN Address = 0;
    UINT64 RegionSize = 0;
    if (FlashRegionLocate(&FirstType, Instance, &Address, &RegionSize) == EFI_SUCCESS) {
      Check(InFlash(Address, RegionSize), "a located region lies outside the flash");
    }
    FlashMapFindEntry(&IdKeyedRegionTypeGuid, Instance, &Entry);
    for (UINT16 RegionId = 0; RegionId < 3; RegionId++) {
      if (FlashRegionLocateById(RegionId, Instance, &Address, &RegionSize) == EFI_SUCCESS) {
        Check(InFlash(Address, RegionSize), "an identified region lies outside the flash");
      }
    }
  }
  P.Firmware.FailAllocation(0);
  Check(P.Firmware.LiveAllocationCount() == 0, "pool left allocated");
  Check(P.Firmware.BadFreeCount() == 0, "bad free");
  std::free(Exact);
  return 0;
}
