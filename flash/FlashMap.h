// The flash device map: the platform's table of flash regions (type, identity, place, size and a
// SHA-256 digest of the contents), placed in memory by an earlier phase at the address held by a
// configuration value. Read in place on every request, verified every time, and refused once boot
// services have been exited.
#pragma once

#include "uefi/protocol/Hash.h"

inline constexpr EFI_GUID FlashMapTokenSpaceGuid = {
    0xC51F1883, 0xDF00, 0x4F6A, {0x08, 0xA0, 0x36, 0x9F, 0x60, 0x98, 0xFD, 0xAF}};
inline constexpr UINTN FlashDeviceMapAddressToken = 0x30000017;

// Region type of the entries looked up by 16-bit region identifier.
inline constexpr EFI_GUID IdKeyedRegionTypeGuid = {
    0x773C5374, 0x81D1, 0x4D43, {0xB2, 0x93, 0xF3, 0xD7, 0x4F, 0x18, 0x1D, 0x6B}};

inline constexpr UINT8 FlashMapSignature[4] = {'H', 'F', 'D', 'M'};
inline constexpr UINT8 FlashMapHashSha256 = 0;
inline constexpr UINT32 FlashRegionSkipVerify = 0x1;    // Attributes bit 0
inline constexpr UINT16 FlashRegionIdDisabled = 0x8000;  // Identity Flags bit 15
inline constexpr UINTN FlashMapSha256DigestSize = 32;
// The largest region hashed: a flash spans less than 4 GiB.
inline constexpr UINT64 FlashRegionMaxHashBytes = 0xFFFFFFFF;

#pragma pack(push, 1)
struct FlashMapHeader {
  UINT8 Signature[4];
  UINT32 EntriesEnd;    // offset from the map's start
  UINT32 EntriesStart;  // offset from the map's start
  UINT32 EntrySize;
  UINT8 HashAlgorithm;
  UINT8 Reserved[3];
  UINT64 FlashBase;  // every entry's Offset is relative to it
};
struct FlashMapEntry {
  EFI_GUID RegionType;
  UINT8 Identity[16];
  UINT64 Offset;
  UINT64 Size;
  UINT32 Attributes;
  UINT8 Digest[FlashMapSha256DigestSize];  // read only for SHA-256 maps
};
// The Identity of an identifier-keyed entry.
struct FlashRegionIdentity {
  UINT16 PlatformId;  // 0: common to all platforms
  UINT16 RegionId;
  UINT16 Flags;
  UINT8 Reserved[10];
};
#pragma pack(pop)
static_assert(sizeof(FlashMapHeader) == 28);
static_assert(offsetof(FlashMapHeader, EntriesEnd) == 4 &&
              offsetof(FlashMapHeader, EntriesStart) == 8 &&
              offsetof(FlashMapHeader, EntrySize) == 12 &&
              offsetof(FlashMapHeader, HashAlgorithm) == 16 &&
              offsetof(FlashMapHeader, FlashBase) == 20);
static_assert(sizeof(FlashMapEntry) == 84);
static_assert(offsetof(FlashMapEntry, Identity) == 16 && offsetof(FlashMapEntry, Offset) == 32 &&
              offsetof(FlashMapEntry, Size) == 40 && offsetof(FlashMapEntry, Attributes) == 48 &&
              offsetof(FlashMapEntry, Digest) == 52);
static_assert(sizeof(FlashRegionIdentity) == 16);
static_assert(offsetof(FlashRegionIdentity, RegionId) == 2 &&
              offsetof(FlashRegionIdentity, Flags) == 4 &&
              offsetof(FlashRegionIdentity, Reserved) == 6);

// What a found entry delivers.
struct FlashMapEntryInfo {
  UINT8 Identity[16];
  UINT64 Offset;
  UINT64 Size;
  UINT32 Attributes;
};

// For other layers: the Instance-th region (from 1) of a type, or with a region identifier for
// the current platform. 0 when there is none or the map refuses it.
UINTN FlashRegionAddress(const EFI_GUID* RegionType, UINT8 Instance);
UINT64 FlashRegionSize(const EFI_GUID* RegionType, UINT8 Instance);
UINTN FlashRegionById(UINT16 RegionId, UINT8 Instance);

EFI_STATUS FlashRegionLocate(const EFI_GUID* RegionType, UINT8 Instance, UINTN* Address,
                             UINT64* Size);
EFI_STATUS FlashRegionLocateById(UINT16 RegionId, UINT8 Instance, UINTN* Address, UINT64* Size);
EFI_STATUS FlashMapFindEntry(const EFI_GUID* RegionType, UINT8 Instance, FlashMapEntryInfo* Entry);
EFI_STATUS FlashMapEntryCount(UINT8* Count);
UINT64 FlashMapBase();
BOOLEAN FlashMapHeaderValid(UINTN MapAddress);
EFI_STATUS FlashRegionHashCheck(const EFI_HASH_PROTOCOL* Hash, UINT8 HashAlgorithm,
                                const UINT8* ExpectedDigest, UINTN RegionAddress,
                                UINT64 RegionSize);

// Through the SMM system table inside SMM, the boot services otherwise. The interface is none
// on failure.
EFI_STATUS ModuleLocateProtocol(const EFI_GUID* Protocol, VOID** Interface);
