// The flash device map: header checks, the entry walk, digest verification, identifier lookups
// with the platform pass and the common pass, refusal after exit boot services, and maps whose
// geometry no walk can keep within.
#include <cstring>
#include <optional>
#include <vector>

#include "flash/FlashMap.h"
#include "platform/Environment.h"
#include "sim/FlashDeviceMap.h"
#include "sim/HashService.h"
#include "sim/PlatformIdService.h"
#include "sim/Smm.h"
#include "support/Module.h"

namespace {

// A region type that no other region in these tests shares, so counting instances of it counts
// only the regions built with it.
constexpr EFI_GUID TypeA = {0xAAAAAAAA, 0x0001, 0x0002, {1, 1, 1, 1, 1, 1, 1, 1}};
// A second type; placed between regions of the first type, it checks that instances are counted
// per type and not by position in the map.
constexpr EFI_GUID TypeB = {0xBBBBBBBB, 0x0001, 0x0002, {2, 2, 2, 2, 2, 2, 2, 2}};

// Copies the characters without the terminating zero, so "first" becomes a 5-byte region and
// "third!" a 6-byte one; the sizes expected in the tables come from this.
std::vector<uint8_t> Text(const char* S) { return std::vector<uint8_t>(S, S + strlen(S)); }

// With the default attributes of 0, the entry does not carry the verification waiver, so its
// region is hashed and compared when looked up.
sim::FlashRegion Region(const EFI_GUID& Type, const char* Contents, uint32_t Attributes = 0) {
  sim::FlashRegion R;
  R.Type = Type;
  R.Contents = Text(Contents);
  R.Attributes = Attributes;
  return R;
}

// Builds an entry of the identifier-keyed type; platform 0 is what the lookups treat as the common
// entry, and the tables pass flags with the top bit set for entries they expect never to be
// returned.
sim::FlashRegion IdRegion(uint16_t Platform, uint16_t RegionId, const char* Contents,
                          uint16_t Flags = 0) {
  sim::FlashRegion R = Region(IdKeyedRegionTypeGuid, Contents);
  R.Identity = sim::FlashDeviceMap::IdKeyedIdentity(Platform, RegionId, Flags);
  return R;
}

// One platform with a configuration database, and the driver's module state fresh.
struct FlashPlatform {
  // Each platform owns its own firmware, so allocation and bad-free counts start at zero for every
  // case built on a fresh instance.
  sim::Firmware Firmware;
  sim::ConfigDatabase Config;
  sim::HashService Hash;
  // Empty until Place is called; the map's bytes must outlive every lookup, which read them in
  // place.
  std::optional<sim::FlashDeviceMap> Map;

  // The module globals are pointed at this firmware after the reset, so a lookup made after an
  // earlier platform was destroyed never reaches that platform's tables. The configuration
  // database is installed here because Place publishes into it.
  FlashPlatform() {
    ModuleStateReset();
    ModuleSystemTable = Firmware.SystemTable();
    ModuleBootServices = Firmware.BootServices();
    ModuleRuntimeServices = Firmware.RuntimeServices();
    Config.Install(Firmware);
  }
  // Calling it again replaces the previous map. Publish stores the map's address in the
  // configuration database, so without Place a lookup finds no address and answers EFI_NOT_FOUND.
  // The returned reference is valid until the next Place.
  sim::FlashDeviceMap& Place(std::vector<sim::FlashRegion> Regions, sim::FlashMapLayout Layout = {}) {
    Map.emplace(std::move(Regions), std::move(Layout));
    Map->Publish(Config);
    return *Map;
  }
  // Without this, verification has no hash protocol and FlashMapFindEntry answers EFI_NOT_READY,
  // even for waived entries.
  void WithHash() { Hash.Install(Firmware); }
};

// The regions of type A sit at indices 0, 2 and 4, so instances 1 to 3 map to those indices and
// instance 4 runs out. The identifier entry at index 3 is not counted.
TEST(FlashMap, FindsRegionsByTypeAndInstance) {
  FlashPlatform P;
  P.WithHash();
  auto& M = P.Place({Region(TypeA, "first"), Region(TypeB, "other"), Region(TypeA, "second"),
                     IdRegion(0, 7, "id"), Region(TypeA, "third!")});
  struct Case {
    UINT8 Instance;
    EFI_STATUS Status;
    size_t Index;  // of the region found
    UINT64 Size;
  } Cases[] = {{1, EFI_SUCCESS, 0, 5},
               {2, EFI_SUCCESS, 2, 6},
               {3, EFI_SUCCESS, 4, 6},
               {4, EFI_NOT_FOUND, 0, 0}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(static_cast<int>(C.Instance));
    // Starting from non-zero values means a success that never wrote its outputs would fail the
    // comparisons; after a failure the outputs are not checked.
    UINTN Address = 1;
    UINT64 Size = 1;
    EXPECT_EQ(FlashRegionLocate(&TypeA, C.Instance, &Address, &Size), C.Status);
    const UINTN Expected = C.Status == EFI_SUCCESS ? M.RegionAddress(C.Index) : 0;
    if (C.Status == EFI_SUCCESS) {
      EXPECT_EQ(Address, Expected);
      EXPECT_EQ(Size, C.Size);
    }
    // The address and size helpers report a missing instance as 0, which is why the table's size
    // for instance 4 is 0.
    EXPECT_EQ(FlashRegionAddress(&TypeA, C.Instance), Expected);
    EXPECT_EQ(FlashRegionSize(&TypeA, C.Instance), C.Size);
  }
  FlashMapEntryInfo Entry;
  // The only entry of the identifier-keyed type is the one at index 3, built with region
  // identifier 7.
  ASSERT_EQ(FlashMapFindEntry(&IdKeyedRegionTypeGuid, 1, &Entry), EFI_SUCCESS);
  EXPECT_EQ(Entry.Identity[2], 7) << "the identity comes back as it lies in the map";
  UINT8 Count = 0;
  // All five entries are counted, whatever their types.
  EXPECT_EQ(FlashMapEntryCount(&Count), EFI_SUCCESS);
  EXPECT_EQ(Count, 5);
  EXPECT_EQ(FlashMapBase(), M.FlashBase());
  EXPECT_EQ(P.Firmware.LiveAllocationCount(), 0u) << "every digest buffer is freed";
}

// Each case compares three entry points, and they differ in what they report. FlashMapFindEntry
// passes the reason through, while the two locate functions answer EFI_NOT_FOUND for most
// failures. The exception is a lost digest buffer, which only hurts the first call.
TEST(FlashMap, FailureTable) {
  using Arrange = void (*)(FlashPlatform&);
  struct Case {
    const char* Label;
    Arrange Setup;
    EFI_STATUS Find, Locate, ById;
    // Every case uses instance 1 unless it states another.
    UINT8 Instance = 1;
  };
  // Every case asks for TypeA and for region 7 (both present in a sound map).
  static const std::vector<sim::FlashRegion> Sound = {Region(TypeA, "a"), IdRegion(0, 7, "b")};
  // Starts from the default layout and applies a single change, so each geometry case differs from
  // a sound map in one field only.
  static auto Layout = [](void (*Change)(sim::FlashMapLayout&)) {
    sim::FlashMapLayout L;
    Change(L);
    return L;
  };
  // Stores a fixed 32-byte value in place of the digest that would match the region, so verifying
  // the region fails.
  static auto BadDigest = [](sim::FlashRegion R) {
    R.Digest = std::vector<uint8_t>(32, 0x5A);
    return R;
  };
  const Case Cases[] = {
      {"sound map", [](FlashPlatform& P) { P.WithHash(); P.Place(Sound); }, EFI_SUCCESS,
       EFI_SUCCESS, EFI_SUCCESS},
      {"exit boot services seen",
       [](FlashPlatform& P) {
         P.WithHash();
         P.Place(Sound);
         // Sets the flag the exit-boot handling would set, without running ExitBootServices; the
         // real exit is exercised in AfterExitBootServicesEverythingIsRefused.
         ExitBootServicesSeen = TRUE;
       },
       EFI_UNSUPPORTED, EFI_UNSUPPORTED, EFI_UNSUPPORTED},
      {"no map address", [](FlashPlatform& P) { P.WithHash(); }, EFI_NOT_FOUND, EFI_NOT_FOUND,
       EFI_NOT_FOUND},
      {"map address 0",
       [](FlashPlatform& P) {
         P.WithHash();
         // The token is present but holds 0, which is treated like having no map at all.
         P.Config.Put64(FlashMapTokenSpaceGuid, FlashDeviceMapAddressToken, 0);
       },
       EFI_NOT_FOUND, EFI_NOT_FOUND, EFI_NOT_FOUND},
      {"wrong signature",
       [](FlashPlatform& P) {
         P.WithHash();
         P.Place(Sound, Layout([](sim::FlashMapLayout& L) { L.BadSignature = true; }));
       },
       EFI_NOT_FOUND, EFI_NOT_FOUND, EFI_NOT_FOUND},
      {"header sum 1",
       [](FlashPlatform& P) {
         P.WithHash();
         P.Place(Sound, Layout([](sim::FlashMapLayout& L) { L.BadChecksum = true; }));
       },
       EFI_SECURITY_VIOLATION, EFI_NOT_FOUND, EFI_NOT_FOUND},
      {"no hash protocol", [](FlashPlatform& P) { P.Place(Sound); }, EFI_NOT_READY, EFI_NOT_FOUND,
       EFI_NOT_FOUND},
      {"instance 0", [](FlashPlatform& P) { P.WithHash(); P.Place(Sound); },
       EFI_INVALID_PARAMETER, EFI_NOT_FOUND, EFI_NOT_FOUND, 0},
      {"fewer matches than the instance", [](FlashPlatform& P) { P.WithHash(); P.Place(Sound); },
       EFI_NOT_FOUND, EFI_NOT_FOUND, EFI_NOT_FOUND, 2},
      {"digest different",
       [](FlashPlatform& P) {
         P.WithHash();
         P.Place({BadDigest(Region(TypeA, "a")), BadDigest(IdRegion(0, 7, "b"))});
       },
       EFI_SECURITY_VIOLATION, EFI_NOT_FOUND, EFI_NOT_FOUND},
      {"regions changed after the map was made",
       [](FlashPlatform& P) {
         P.WithHash();
         auto& M = P.Place(Sound);
         // Changes the flash after the digests were recorded, so the stored digests no longer
         // match what is hashed.
         M.Flash()[0] ^= 1;
         M.Flash()[8] ^= 1;
       },
       EFI_SECURITY_VIOLATION, EFI_NOT_FOUND, EFI_NOT_FOUND},
      {"hash algorithm 1",
       [](FlashPlatform& P) {
         P.WithHash();
         // With algorithm 1 no digest is read, so an entry without the waiver cannot be verified.
         P.Place(Sound, Layout([](sim::FlashMapLayout& L) { L.HashAlgorithm = 1; }));
       },
       EFI_SECURITY_VIOLATION, EFI_NOT_FOUND, EFI_NOT_FOUND},
      {"no pool for the digest",
       [](FlashPlatform& P) {
         P.WithHash();
         P.Place(Sound);
         // Only that one allocation fails. The later locate calls get their buffers and succeed,
         // which is why their expected statuses are EFI_SUCCESS.
         P.Firmware.FailAllocation(1);  // the first lookup's digest buffer
       },
       EFI_SECURITY_VIOLATION, EFI_SUCCESS, EFI_SUCCESS},
      {"hash service failing",
       [](FlashPlatform& P) {
         P.WithHash();
         // A hash service error reaches FlashMapFindEntry as EFI_SECURITY_VIOLATION, not as the
         // device error itself.
         P.Hash.FailHash(EFI_DEVICE_ERROR);
         P.Place(Sound);
       },
       EFI_SECURITY_VIOLATION, EFI_NOT_FOUND, EFI_NOT_FOUND},
      // Geometry no walk can keep within makes the map invalid.
      {"entry size 0",
       [](FlashPlatform& P) {
         P.WithHash();
         P.Place(Sound, Layout([](sim::FlashMapLayout& L) {
                   // An entry size of 0 would never advance the walk. The end is set to 28 + 2 ×
                   // 84 = 196, so the area is not empty and only the size makes the map invalid.
                   L.EntrySize = 0;
                   L.EntriesEnd = 28 + 2 * 84;
                 }));
       },
       EFI_NOT_FOUND, EFI_NOT_FOUND, EFI_NOT_FOUND},
      {"entry size 83: the digest would run into the next entry",
       [](FlashPlatform& P) {
         P.WithHash();
         // An entry with a SHA-256 digest takes 52 bytes of fields plus 32 of digest, 84 in all,
         // so 83 is one byte short.
         P.Place(Sound, Layout([](sim::FlashMapLayout& L) { L.EntrySize = 83; }));
       },
       EFI_NOT_FOUND, EFI_NOT_FOUND, EFI_NOT_FOUND},
      {"entries end before they start",
       [](FlashPlatform& P) {
         P.WithHash();
         // The entry area starts at byte 28 by default, so an end of 27 gives a negative length.
         P.Place(Sound, Layout([](sim::FlashMapLayout& L) { L.EntriesEnd = 27; }));
       },
       EFI_NOT_FOUND, EFI_NOT_FOUND, EFI_NOT_FOUND},
  };
  // Each case gets a fresh platform, so a failed allocation or a set flag does not carry into the
  // next case.
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    FlashPlatform P;
    C.Setup(P);
    FlashMapEntryInfo Entry;
    // Left uninitialised because only the statuses are compared.
    UINTN Address;
    UINT64 Size;
    EXPECT_EQ(FlashMapFindEntry(&TypeA, C.Instance, &Entry), C.Find);
    EXPECT_EQ(FlashRegionLocate(&TypeA, C.Instance, &Address, &Size), C.Locate);
    EXPECT_EQ(FlashRegionLocateById(7, C.Instance, &Address, &Size), C.ById);
    // All digest buffers are freed, whichever of the three calls failed and wherever it failed.
    EXPECT_EQ(P.Firmware.LiveAllocationCount(), 0u);
  }
}

// The count comes from the header's geometry, not from how many regions were placed. Two regions
// are placed, yet a layout describing three entries reports 3.
TEST(FlashMap, HeaderChecksAndCount) {
  struct Case {
    const char* Label;
    sim::FlashMapLayout Layout;
    EFI_STATUS Status;
    UINT8 Count;
  };
  // The defaults of 28, 84 and algorithm 0 (SHA-256) are what the other tests' arithmetic assumes.
  auto With = [](uint32_t Start, uint32_t End, uint32_t Size, uint8_t Algorithm = 0) {
    sim::FlashMapLayout L;
    L.EntriesStart = Start;
    L.EntriesEnd = End;
    L.EntrySize = Size;
    L.HashAlgorithm = Algorithm;
    return L;
  };
  sim::FlashMapLayout BadSum;
  BadSum.BadChecksum = true;
  const Case Cases[] = {
      {"three whole entries", With(28, 28 + 3 * 84, 84), EFI_SUCCESS, 3},
      {"a trailing part of an entry does not count", With(28, 28 + 3 * 84 + 50, 84), EFI_SUCCESS, 3},
      {"wider entries", With(32, 32 + 2 * 100, 100), EFI_SUCCESS, 2},
      {"no digest read: 52-byte entries", With(28, 28 + 4 * 52, 52, 1), EFI_SUCCESS, 4},
      {"an empty entry area", With(28, 28, 84), EFI_SUCCESS, 0},
      {"header sum 1", BadSum, EFI_SECURITY_VIOLATION, 0},
      {"entry size 0", With(28, 28 + 84, 0), EFI_NOT_FOUND, 0},
      {"52-byte entries with SHA-256 digests", With(28, 28 + 2 * 52, 52, 0), EFI_NOT_FOUND, 0},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    FlashPlatform P;
    P.WithHash();
    P.Place({Region(TypeA, "a"), Region(TypeA, "b")}, C.Layout);
    UINT8 Count = 0;
    EXPECT_EQ(FlashMapEntryCount(&Count), C.Status);
    // The count is compared only on success, since a failing call need not write it.
    if (C.Status == EFI_SUCCESS) EXPECT_EQ(Count, C.Count);
    // The header check covers the signature and the checksum but not the entry geometry. That is
    // why only the bad checksum case makes FlashMapHeaderValid false.
    EXPECT_EQ(FlashMapHeaderValid(P.Map->Address()), C.Status != EFI_SECURITY_VIOLATION);
  }
}

// The second entry starts at 28 + 84 = 112, and only 60 of its 84 bytes lie before the end at 172.
// It is not walked, while the whole first entry still is.
TEST(FlashMap, AnEntryRunningPastTheEntryAreaIsNotWalked) {
  FlashPlatform P;
  P.WithHash();
  sim::FlashMapLayout L;
  L.EntriesEnd = 28 + 84 + 60;  // the second entry crosses the end
  P.Place({Region(TypeB, "x"), Region(TypeA, "a")}, L);
  FlashMapEntryInfo Entry;
  EXPECT_EQ(FlashMapFindEntry(&TypeA, 1, &Entry), EFI_NOT_FOUND);
  EXPECT_EQ(FlashMapFindEntry(&TypeB, 1, &Entry), EFI_SUCCESS);
}

TEST(FlashMap, VerificationWaiverAndEmptyRegions) {
  FlashPlatform P;
  sim::FlashMapLayout L;
  // Algorithm 1 means no digest is read, so an entry can succeed only through the waiver.
  L.HashAlgorithm = 1;  // no entry without the waiver can be verified
  // The extra 0x40 bit shows that the attributes come back exactly as stored, not masked to the
  // waiver bit.
  auto Waived = Region(TypeA, "kept", FlashRegionSkipVerify | 0x40);
  auto Checked = Region(TypeB, "lost");
  P.Place({Waived, Checked}, L);
  FlashMapEntryInfo Entry;
  EXPECT_EQ(FlashMapFindEntry(&TypeA, 1, &Entry), EFI_NOT_READY)
      << "the hash protocol is needed even for a waived entry";
  P.WithHash();
  EXPECT_EQ(FlashMapFindEntry(&TypeA, 1, &Entry), EFI_SUCCESS);
  EXPECT_EQ(Entry.Attributes, FlashRegionSkipVerify | 0x40);
  // A zero call count shows that the waived entry was returned without hashing its region.
  EXPECT_EQ(P.Hash.HashCalls(), 0u);
  // The unwaived entry under algorithm 1 fails verification instead of being skipped.
  EXPECT_EQ(FlashMapFindEntry(&TypeB, 1, &Entry), EFI_SECURITY_VIOLATION);

  // An empty region is verified against the digest of the empty message.
  FlashPlatform Q;
  Q.WithHash();
  Q.Place({Region(TypeA, "")});
  EXPECT_EQ(FlashMapFindEntry(&TypeA, 1, &Entry), EFI_SUCCESS);
  EXPECT_EQ(Entry.Size, 0u);
  // A zero-length region is still hashed once, with no bytes, instead of being accepted unchecked.
  EXPECT_EQ(Q.Hash.HashCalls(), 1u);
  EXPECT_EQ(Q.Hash.BytesHashed(), 0u);
}

// The lookup runs a pass for the platform's own identifier and then a common pass for platform 0;
// each pass counts instances from 1 again.
TEST(FlashMap, IdentifierLookupPrefersThePlatformsOwnEntries) {
  struct Case {
    const char* Label;
    // With no platform-identifier service there is only the platform-0 pass.
    std::optional<uint16_t> Platform;  // none: no platform-identifier service
    std::vector<sim::FlashRegion> Regions;
    UINT8 Instance;
    int Expected;  // index of the region found, or -1
  };
  // An all-zero digest stands for one that does not match the region's contents.
  auto Bad = [](sim::FlashRegion R) {
    R.Digest = std::vector<uint8_t>(32, 0);
    return R;
  };
  // The waiver keeps the entry from being hashed, so it is refused only for its size. A start plus
  // ~0 - 4 overflows past the top of the address space.
  auto Wraps = [](sim::FlashRegion R) {
    R.Attributes |= FlashRegionSkipVerify;
    R.Size = ~0ull - 4;
    return R;
  };
  const Case Cases[] = {
      {"platform 5 over the common entry", 5, {IdRegion(0, 7, "common"), IdRegion(5, 7, "own")}, 1, 1},
      {"only the common entry", 5, {IdRegion(0, 7, "common")}, 1, 0},
      {"another platform's entry is not taken", 5, {IdRegion(6, 7, "six")}, 1, -1},
      {"disabled entries are never returned", 5,
       {IdRegion(5, 7, "off", 0x8000), IdRegion(0, 7, "off too", 0x8001)}, 1, -1},
      {"no service: one pass with platform 0", std::nullopt,
       {IdRegion(5, 7, "own"), IdRegion(0, 7, "common")}, 1, 1},
      {"second instance among the platform's own", 5,
       {IdRegion(5, 7, "a"), IdRegion(0, 7, "c"), IdRegion(5, 7, "b")}, 2, 2},
      {"the count starts again in the common pass", 5,
       {IdRegion(5, 7, "a"), IdRegion(0, 7, "c"), IdRegion(0, 7, "d")}, 2, 2},
      {"other region identifiers and types do not count", 5,
       {IdRegion(5, 8, "x"), Region(TypeA, "y"), IdRegion(5, 7, "z")}, 1, 2},
      // Both passes walk the entries from the first, so an entry that fails verification ends
      // each of them where it lies.
      {"a failed verification ends every pass that meets it", 5,
       {Bad(IdRegion(5, 7, "bad")), IdRegion(5, 7, "good"), IdRegion(0, 7, "common")}, 1, -1},
      {"one behind the answer is never met", 5,
       {IdRegion(0, 7, "common"), IdRegion(5, 7, "own"), Bad(IdRegion(5, 7, "bad"))}, 1, 1},
      {"one behind the platform's entries ends only the first pass", 5,
       {IdRegion(0, 7, "common"), Bad(IdRegion(6, 7, "bad"))}, 1, 0},
      // An entry refused for where its region lies is passed over, in either pass.
      {"a waived entry whose region wraps hides none behind it", 5,
       {Wraps(IdRegion(5, 7, "wraps")), IdRegion(5, 7, "own")}, 1, 1},
      {"nor in the common pass", 5,
       {Wraps(IdRegion(0, 7, "wraps")), IdRegion(6, 7, "six"), IdRegion(0, 7, "common")}, 1, 2},
      {"and is not counted as an instance", 5,
       {IdRegion(5, 7, "a"), Wraps(IdRegion(5, 7, "wraps")), IdRegion(5, 7, "b")}, 2, 2},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    FlashPlatform P;
    P.WithHash();
    // Installed before the map is placed; the platform case is given by the service's number, 5 in
    // every case that has one.
    std::optional<sim::PlatformIdService> Id;
    if (C.Platform) {
      Id.emplace(*C.Platform);
      Id->Install(P.Firmware);
    }
    auto& M = P.Place(C.Regions);
    // An expected index of -1 maps to 0, the address the lookup answers when nothing is found.
    const UINTN Expected = C.Expected < 0 ? 0 : M.RegionAddress(C.Expected);
    EXPECT_EQ(FlashRegionById(7, C.Instance), Expected);
  }
}

// An identifier lookup reads the map's address and checks its header once for itself; each
// entry it asks for and the base of the one it answers read them again, as every lookup does.
TEST(FlashMap, IdentifierLookupOpensTheMapOnce) {
  FlashPlatform P;
  P.WithHash();
  auto& Map = P.Place({IdRegion(0, 8, "other"), IdRegion(0, 9, "another"), IdRegion(0, 7, "store")});
  // Only the reads made during the lookup itself are counted, not those made while building the
  // platform.
  const size_t Before = P.Config.GetCalls().size();
  EXPECT_EQ(FlashRegionById(7, 1), Map.RegionAddress(2));
  size_t AddressReads = 0;
  for (size_t Index = Before; Index < P.Config.GetCalls().size(); Index++) {
    const auto& Call = P.Config.GetCalls()[Index];
    // The comparison adds 1 for each read of the map address token and 0 for every other token.
    AddressReads += Call.Token == FlashDeviceMapAddressToken;
  }
  // The target is at index 2, so the walk asks for all three entries: 1 + 3 + 1 = 5 reads of the
  // address.
  EXPECT_EQ(AddressReads, 1u + 3u + 1u) << "the lookup's own, three entries', the base";
}

TEST(FlashMap, AfterExitBootServicesEverythingIsRefused) {
  FlashPlatform P;
  P.WithHash();
  auto& M = P.Place({Region(TypeA, "a"), IdRegion(0, 7, "b")});
  EnvironmentStateReset();
  // With a null image handle, this runs before the exit, so the refusals below follow a real
  // ExitBootServices rather than a flag set by hand.
  SmmExitBootInitialise(nullptr, P.Firmware.SystemTable());
  // Both kinds of lookup work before the exit, which shows that the map itself is sound.
  EXPECT_EQ(FlashRegionAddress(&TypeA, 1), M.RegionAddress(0));
  EXPECT_EQ(FlashRegionById(7, 1), M.RegionAddress(1));
  P.Firmware.ExitBootServices();
  EXPECT_EQ(FlashRegionAddress(&TypeA, 1), 0u);
  EXPECT_EQ(FlashRegionSize(&TypeA, 1), 0u);
  EXPECT_EQ(FlashRegionById(7, 1), 0u);
  UINT8 Count;
  EXPECT_EQ(FlashMapEntryCount(&Count), EFI_UNSUPPORTED);
}

TEST(FlashMap, HashCheckArguments) {
  FlashPlatform P;
  P.WithHash();
  // Fetches the interface installed by WithHash, the first handle carrying the hash protocol, so
  // it can be passed to the check directly.
  auto* Hash = static_cast<EFI_HASH_PROTOCOL*>(
      P.Firmware.Interface(P.Firmware.HandlesWith(EFI_HASH_PROTOCOL::Guid).at(0),
                           EFI_HASH_PROTOCOL::Guid));
  const uint8_t Message[] = {'a', 'b', 'c'};
  std::vector<uint8_t> Digest = sim::HashService::Sha256(Message, 3);
  const UINTN Address = reinterpret_cast<UINTN>(Message);
  struct Case {
    const char* Label;
    const EFI_HASH_PROTOCOL* Hash;
    UINT8 Algorithm;
    const UINT8* Expected;
    UINTN Address;
    EFI_STATUS Status;
  } Cases[] = {
      {"matches", Hash, 0, Digest.data(), Address, EFI_SUCCESS},
      {"no hash service", nullptr, 0, Digest.data(), Address, EFI_INVALID_PARAMETER},
      {"no expected digest", Hash, 0, nullptr, Address, EFI_INVALID_PARAMETER},
      {"region at address 0", Hash, 0, Digest.data(), 0, EFI_INVALID_PARAMETER},
      {"algorithm 1", Hash, 1, Digest.data(), Address, EFI_UNSUPPORTED},
      {"differs", Hash, 0, Digest.data(), Address + 1, EFI_SECURITY_VIOLATION},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    // The length is 3 for the matching address and 2 otherwise. The "differs" case therefore
    // hashes "bc" against the digest of "abc", while the invalid-argument cases are refused before
    // hashing.
    EXPECT_EQ(FlashRegionHashCheck(C.Hash, C.Algorithm, C.Expected, C.Address, 2 + (C.Address == Address)),
              C.Status);
  }
  // An error from GetHashSize is passed through unchanged, not turned into a security violation.
  P.Hash.FailGetHashSize(EFI_DEVICE_ERROR);
  EXPECT_EQ(FlashRegionHashCheck(Hash, 0, Digest.data(), Address, 3), EFI_DEVICE_ERROR);
  // Passing EFI_SUCCESS restores the size query, so the next failure comes from the hash call
  // alone.
  P.Hash.FailGetHashSize(EFI_SUCCESS);
  P.Hash.FailHash(EFI_ABORTED);
  // Unlike FlashMapFindEntry, the check returns the hash service's own error.
  EXPECT_EQ(FlashRegionHashCheck(Hash, 0, Digest.data(), Address, 3), EFI_ABORTED);
  EXPECT_EQ(P.Firmware.LiveAllocationCount(), 0u);
  EXPECT_EQ(P.Firmware.BadFreeCount(), 0u);
}

TEST(FlashMap, InsideSmmProtocolsComeFromTheSmmDatabase) {
  FlashPlatform P;
  // The environment starts inside SMM, so once initialised the module looks up protocols through
  // the SMM table.
  sim::SmmEnvironment Smm(true);
  Smm.Install(P.Firmware);
  sim::HashService SmmHash;
  P.Place({Region(TypeA, "a")});
  SmmExitBootInitialise(nullptr, P.Firmware.SystemTable());
  ASSERT_NE(ModuleSmst, nullptr);
  P.WithHash();  // outside SMM only: not what an SMM module may use
  // Only the outside-SMM hash is installed at this point. The single SMM locate attempt finds
  // nothing, so the lookup answers 0.
  EXPECT_EQ(FlashRegionAddress(&TypeA, 1), 0u);
  EXPECT_EQ(Smm.SmmLocateCount(EFI_HASH_PROTOCOL::Guid), 1u);
  SmmHash.Install(P.Firmware);
  // The hash interface is registered in the SMM database from the most recent handle carrying the
  // protocol, which is SmmHash's. After that the same lookup succeeds.
  Smm.InstallSmmProtocol(EFI_HASH_PROTOCOL::Guid,
                         P.Firmware.Interface(P.Firmware.HandlesWith(EFI_HASH_PROTOCOL::Guid).back(),
                                              EFI_HASH_PROTOCOL::Guid));
  EXPECT_EQ(FlashRegionAddress(&TypeA, 1), P.Map->RegionAddress(0));
}

}  // namespace

// The digest size comes from the hash service: for SHA-256 only 32 is accepted. A size of 0
// would compare nothing (every digest passing), one above 32 would read past the entry's field.
TEST(FlashMap, DigestSizeOtherThan32FailsVerification) {
  FlashPlatform P;
  P.WithHash();
  auto Wrong = Region(TypeA, "region");
  // Replaces the correct digest, so only a comparison of all 32 bytes against the region tells the
  // two entries apart.
  Wrong.Digest = std::vector<uint8_t>(32, 0x5A);
  P.Place({Wrong, Region(TypeB, "right")});
  struct Case {
    const char* Label;
    UINTN Size;
    EFI_STATUS WrongDigest, RightDigest;
  } Cases[] = {
      {"32", 32, EFI_SECURITY_VIOLATION, EFI_SUCCESS},
      {"0 compares nothing", 0, EFI_SECURITY_VIOLATION, EFI_SECURITY_VIOLATION},
      {"20", 20, EFI_SECURITY_VIOLATION, EFI_SECURITY_VIOLATION},
      {"64 reads past the field", 64, EFI_SECURITY_VIOLATION, EFI_SECURITY_VIOLATION},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    // Changes the size the hash service reports; the same platform and map are reused across
    // cases.
    P.Hash.AnswerHashSize(C.Size);
    FlashMapEntryInfo Entry;
    // Under every reported size the bad digest is refused; sizes other than 32 also refuse the
    // correct one.
    EXPECT_EQ(FlashMapFindEntry(&TypeA, 1, &Entry), C.WrongDigest);
    EXPECT_EQ(FlashMapFindEntry(&TypeB, 1, &Entry), C.RightDigest);
  }
  // Digest buffers are freed even when the reported size makes verification fail.
  EXPECT_EQ(P.Firmware.LiveAllocationCount(), 0u);
}

// A final entry whose fields lie inside the entry area is walked even when its padding runs past
// the area's end; one whose fields do not is not.
TEST(FlashMap, FinalEntryWhosePaddingRunsPastTheEndIsWalked) {
  struct Case {
    const char* Label;
    uint8_t Algorithm;
    uint32_t EntrySize;
    uint32_t LastEntryBytes;  // of the second entry inside the area
    EFI_STATUS Status;
  } Cases[] = {
      {"SHA-256, fields whole, padding cut", FlashMapHashSha256, 100, 84, EFI_SUCCESS},
      {"SHA-256, digest cut", FlashMapHashSha256, 100, 83, EFI_NOT_FOUND},
      {"no digest read, fields whole", 1, 100, 52, EFI_SECURITY_VIOLATION},
      {"no digest read, attributes cut", 1, 100, 51, EFI_NOT_FOUND},
  };
  // The area ends at 28 + 100 + LastEntryBytes. For the first case that is 212, so the second
  // entry has its 84 bytes of fields and digest but not its 16 bytes of padding.
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    FlashPlatform P;
    P.WithHash();
    // The third case's expected status shows the entry was walked, then failed verification
    // because it had no waiver and no digest.
    sim::FlashMapLayout L;
    L.HashAlgorithm = C.Algorithm;
    L.EntrySize = C.EntrySize;
    L.EntriesEnd = 28 + C.EntrySize + C.LastEntryBytes;
    P.Place({Region(TypeB, "x"), Region(TypeA, "a")}, L);
    FlashMapEntryInfo Entry;
    EXPECT_EQ(FlashMapFindEntry(&TypeA, 1, &Entry), C.Status);
  }
}

// A region whose address or end wraps around, or that is 4 GiB or larger, is never hashed.
TEST(FlashMap, RegionBeyondTheAddressSpaceIsNotHashed) {
  struct Case {
    const char* Label;
    uint64_t Size;
    bool AtEndOfSpace;  // the entry's Offset puts the region at the top of the address space
  } Cases[] = {
      {"end wraps", ~0ull - 4, false},
      {"4 GiB", 1ull << 32, false},
      {"start wraps", 1, true},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    FlashPlatform P;
    P.WithHash();
    auto Huge = Region(TypeA, "a");
    Huge.Size = C.Size;
    auto& Map = P.Place({Huge});
    // Offset is ~0 - FlashBase + 2, so FlashBase + Offset is ~0 + 2, which wraps to 1. The value
    // is written at byte 32 of the first entry, which starts at byte 28.
    if (C.AtEndOfSpace) {
      // Offset such that FlashBase + Offset wraps past zero.
      const uint64_t Offset = ~0ull - Map.FlashBase() + 2;
      std::memcpy(&Map.Bytes()[28 + 32], &Offset, 8);
    }
    FlashMapEntryInfo Entry;
    EXPECT_EQ(FlashMapFindEntry(&TypeA, 1, &Entry), EFI_SECURITY_VIOLATION);
    // A zero call count shows that each of these regions is refused before any hashing.
    EXPECT_EQ(P.Hash.HashCalls(), 0u);
  }
}

// The entry count the identifier lookup walks by is not cut to eight bits: with 256 entries or
// more the lookup still finds its region.
TEST(FlashMap, IdentifierLookupWithManyEntries) {
  // Together with the identifier region these make 256, 257 and 301 entries. Cut to eight bits,
  // 256 would become 0, leaving nothing to walk.
  for (size_t Others : {255u, 256u, 300u}) {
    SCOPED_TRACE(Others);
    FlashPlatform P;
    P.WithHash();
    std::vector<sim::FlashRegion> Regions;
    Regions.push_back(IdRegion(0, 7, "store"));
    for (size_t Index = 0; Index < Others; Index++) {
      // The filler entries are empty and carry the waiver, so the walk over them hashes nothing.
      Regions.push_back(Region(TypeB, "", FlashRegionSkipVerify));
    }
    auto& Map = P.Place(Regions);
    EXPECT_EQ(FlashRegionById(7, 1), Map.RegionAddress(0));
  }
}
