#include "flash/FlashMap.h"

#include "base/Primitives.h"
#include "core/Module.h"
#include "flash/Config.h"
#include "platform/Environment.h"
#include "uefi/protocol/PlatformId.h"

namespace {

// The entry fields read for a map's hash algorithm; a smaller EntrySize would make every walk
// read into the next entry or past the entry area.
UINT32 EntryBytesRead(UINT8 HashAlgorithm) {
  return offsetof(FlashMapEntry, Digest) +
         (HashAlgorithm == FlashMapHashSha256 ? FlashMapSha256DigestSize : 0);
}

// Entries whose fields lie inside the entry area; bytes after the fields (the padding of a larger
// EntrySize) may run past it.
UINT32 WalkableEntries(const FlashMapHeader& Header) {
  const UINT32 Area = Header.EntriesEnd - Header.EntriesStart;
  const UINT32 Read = EntryBytesRead(Header.HashAlgorithm);
  return Area < Read ? 0 : (Area - Read) / Header.EntrySize + 1;
}

struct MapView {
  const UINT8* Base;
  FlashMapHeader Header;
};

// The map at the configured address. EFI_NOT_FOUND without a map, with a wrong signature or
// with an entry area no walk can keep within; EFI_SECURITY_VIOLATION when the checksum fails.
EFI_STATUS MapOpen(MapView* Map) {
  const UINTN Address = ConfigGet64(&FlashMapTokenSpaceGuid, FlashDeviceMapAddressToken);
  if (Address == 0 || MemCompare(reinterpret_cast<const VOID*>(Address), FlashMapSignature,
                                 sizeof FlashMapSignature) != 0) {
    return EFI_NOT_FOUND;
  }
  if (!FlashMapHeaderValid(Address)) {
    return EFI_SECURITY_VIOLATION;
  }
  Map->Base = reinterpret_cast<const UINT8*>(Address);
  MemCopy(&Map->Header, Map->Base, sizeof Map->Header);
  const FlashMapHeader& Header = Map->Header;
  if (Header.EntrySize < EntryBytesRead(Header.HashAlgorithm) ||
      Header.EntriesStart > Header.EntriesEnd) {
    return EFI_NOT_FOUND;
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS ModuleLocateProtocol(const EFI_GUID* Protocol, VOID** Interface) {
  *Interface = nullptr;
  EFI_STATUS Status = ModuleSmst != nullptr
                          ? ModuleSmst->SmmLocateProtocol(Protocol, nullptr, Interface)
                          : ModuleBootServices->LocateProtocol(Protocol, nullptr, Interface);
  if (EFI_ERROR(Status) || *Interface == nullptr) {
    *Interface = nullptr;
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  return EFI_SUCCESS;
}

BOOLEAN FlashMapHeaderValid(UINTN MapAddress) {
  const UINT8* Bytes = reinterpret_cast<const UINT8*>(MapAddress);
  UINT8 Sum = 0;
  for (UINTN Index = 0; Index < sizeof(FlashMapHeader); Index++) {
    Sum = static_cast<UINT8>(Sum + Bytes[Index]);
  }
  return Sum == 0;
}

EFI_STATUS FlashMapEntryCount(UINT8* Count) {
  if (ExitBootServicesSeen) {
    return EFI_UNSUPPORTED;
  }
  MapView Map;
  EFI_STATUS Status = MapOpen(&Map);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Kept in eight bits: instances are eight-bit numbers.
  *Count = static_cast<UINT8>((Map.Header.EntriesEnd - Map.Header.EntriesStart) /
                              Map.Header.EntrySize);
  return EFI_SUCCESS;
}

EFI_STATUS FlashRegionHashCheck(const EFI_HASH_PROTOCOL* Hash, UINT8 HashAlgorithm,
                                const UINT8* ExpectedDigest, UINTN RegionAddress,
                                UINT64 RegionSize) {
  if (Hash == nullptr || ExpectedDigest == nullptr || RegionAddress == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (HashAlgorithm != FlashMapHashSha256) {
    return EFI_UNSUPPORTED;
  }
  UINTN HashSize = 0;
  EFI_STATUS Status = Hash->GetHashSize(Hash, &EfiHashAlgorithmSha256Guid, &HashSize);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The entry holds a 32-byte digest: a service that speaks of another size (0 would compare
  // nothing) cannot verify it.
  if (HashSize != FlashMapSha256DigestSize) {
    return EFI_SECURITY_VIOLATION;
  }
  UINT8* Digest = static_cast<UINT8*>(PoolAlloc(HashSize));
  if (Digest == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_HASH_OUTPUT Output;
  Output.Sha256Hash = Digest;
  Status = Hash->Hash(Hash, &EfiHashAlgorithmSha256Guid, FALSE,
                      reinterpret_cast<const UINT8*>(RegionAddress), RegionSize, &Output);
  if (!EFI_ERROR(Status)) {
    Status = MemCompare(Digest, ExpectedDigest, HashSize) == 0 ? EFI_SUCCESS
                                                               : EFI_SECURITY_VIOLATION;
  }
  PoolFree(Digest);
  return Status;
}

namespace {

// FlashMapFindEntry, telling the caller apart when the entry was refused for where its region
// lies (it wraps the address space) rather than for its digest.
EFI_STATUS EntryFind(const EFI_GUID* RegionType, UINT8 Instance, FlashMapEntryInfo* Entry,
                     BOOLEAN* Misplaced) {
  *Misplaced = FALSE;
  if (ExitBootServicesSeen) {
    return EFI_UNSUPPORTED;
  }
  MapView Map;
  EFI_STATUS Status = MapOpen(&Map);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  VOID* Hash = nullptr;
  if (EFI_ERROR(ModuleLocateProtocol(&EFI_HASH_PROTOCOL::Guid, &Hash))) {
    return EFI_NOT_READY;
  }
  if (Instance == 0) {
    return EFI_INVALID_PARAMETER;
  }

  // Only entries whose fields lie inside the entry area are walked.
  const FlashMapHeader& Header = Map.Header;
  const UINT8* Found = nullptr;
  UINT32 Matches = 0;
  const UINT32 Entries = WalkableEntries(Header);
  for (UINT32 Index = 0; Index < Entries; Index++) {
    const UINT8* At = Map.Base + Header.EntriesStart + static_cast<UINT64>(Index) * Header.EntrySize;
    if (MemCompare(At, RegionType, sizeof(EFI_GUID)) == 0 && ++Matches == Instance) {
      Found = At;
      break;
    }
  }
  if (Found == nullptr) {
    return EFI_NOT_FOUND;
  }

  FlashMapEntryInfo Info;
  MemCopy(Info.Identity, Found + offsetof(FlashMapEntry, Identity), sizeof Info.Identity);
  Info.Offset = UnalignedLoad64(Found + offsetof(FlashMapEntry, Offset));
  Info.Size = UnalignedLoad64(Found + offsetof(FlashMapEntry, Size));
  Info.Attributes = UnalignedLoad32(Found + offsetof(FlashMapEntry, Attributes));
  // A region must lie within the address space, and one to hash within the 4 GiB a flash spans.
  const UINT64 Start = Header.FlashBase + Info.Offset;
  if (Start < Header.FlashBase || Start + Info.Size < Start) {
    *Misplaced = TRUE;
    return EFI_SECURITY_VIOLATION;
  }
  if ((Info.Attributes & FlashRegionSkipVerify) == 0 &&
      (Info.Size > FlashRegionMaxHashBytes ||
      EFI_ERROR(FlashRegionHashCheck(static_cast<const EFI_HASH_PROTOCOL*>(Hash),
                                     Header.HashAlgorithm, Found + offsetof(FlashMapEntry, Digest),
                                     Start, Info.Size)))) {
    return EFI_SECURITY_VIOLATION;
  }
  *Entry = Info;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS FlashMapFindEntry(const EFI_GUID* RegionType, UINT8 Instance,
                             FlashMapEntryInfo* Entry) {
  BOOLEAN Misplaced;
  return EntryFind(RegionType, Instance, Entry, &Misplaced);
}

UINT64 FlashMapBase() {
  MapView Map;
  return EFI_ERROR(MapOpen(&Map)) ? 0 : Map.Header.FlashBase;
}

EFI_STATUS FlashRegionLocate(const EFI_GUID* RegionType, UINT8 Instance, UINTN* Address,
                             UINT64* Size) {
  if (ExitBootServicesSeen) {
    return EFI_UNSUPPORTED;
  }
  FlashMapEntryInfo Entry;
  if (EFI_ERROR(FlashMapFindEntry(RegionType, Instance, &Entry))) {
    return EFI_NOT_FOUND;
  }
  *Address = FlashMapBase() + Entry.Offset;
  *Size = Entry.Size;
  return EFI_SUCCESS;
}

EFI_STATUS FlashRegionLocateById(UINT16 RegionId, UINT8 Instance, UINTN* Address,
                                 UINT64* Size) {
  if (ExitBootServicesSeen) {
    return EFI_UNSUPPORTED;
  }
  // The count in eight bits would be 0 for a map of 256 entries: the pass goes by the entries
  // the walk can see, up to the largest instance an eight-bit number names.
  MapView Map;
  if (EFI_ERROR(MapOpen(&Map))) {
    return EFI_NOT_FOUND;
  }
  const UINT32 Walkable = WalkableEntries(Map.Header);
  const UINT32 Count = Walkable < 255 ? Walkable : 255;
  UINT16 Platform = 0;
  VOID* PlatformId = nullptr;
  if (!EFI_ERROR(ModuleLocateProtocol(&PlatformIdProtocol::Guid, &PlatformId))) {
    Platform = static_cast<PlatformIdProtocol*>(PlatformId)->CurrentPlatformId();
  }

  // The current platform's own entries first, then the ones common to every platform.
  for (;;) {
    UINT32 Matches = 0;
    for (UINT32 Candidate = 1; Candidate <= Count; Candidate++) {
      // An entry refused for where its region lies is passed over, so it hides none behind
      // it; any other refusal (a digest that does not match) ends the pass.
      FlashMapEntryInfo Entry;
      BOOLEAN Misplaced;
      if (EFI_ERROR(EntryFind(&IdKeyedRegionTypeGuid, static_cast<UINT8>(Candidate), &Entry,
                              &Misplaced))) {
        if (Misplaced) {
          continue;
        }
        break;
      }
      FlashRegionIdentity Identity;
      MemCopy(&Identity, Entry.Identity, sizeof Identity);
      if ((Identity.Flags & FlashRegionIdDisabled) == 0 && Identity.PlatformId == Platform &&
          Identity.RegionId == RegionId && ++Matches == Instance) {
        *Address = FlashMapBase() + Entry.Offset;
        *Size = Entry.Size;
        return EFI_SUCCESS;
      }
    }
    if (Platform == 0) {
      return EFI_NOT_FOUND;
    }
    Platform = 0;
  }
}

UINTN FlashRegionAddress(const EFI_GUID* RegionType, UINT8 Instance) {
  UINTN Address = 0;
  UINT64 Size = 0;
  return EFI_ERROR(FlashRegionLocate(RegionType, Instance, &Address, &Size)) ? 0 : Address;
}

UINT64 FlashRegionSize(const EFI_GUID* RegionType, UINT8 Instance) {
  UINTN Address = 0;
  UINT64 Size = 0;
  return EFI_ERROR(FlashRegionLocate(RegionType, Instance, &Address, &Size)) ? 0 : Size;
}

UINTN FlashRegionById(UINT16 RegionId, UINT8 Instance) {
  UINTN Address = 0;
  UINT64 Size = 0;
  return EFI_ERROR(FlashRegionLocateById(RegionId, Instance, &Address, &Size)) ? 0 : Address;
}
