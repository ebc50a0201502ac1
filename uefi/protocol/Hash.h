// EFI_HASH_PROTOCOL, written from the UEFI 2.10 specification. The driver uses SHA-256 only.
#pragma once

#include "uefi/SystemTable.h"

inline constexpr EFI_GUID EfiHashAlgorithmSha256Guid = {
    0x51AA59DE, 0xFDF2, 0x4EA3, {0xBC, 0x63, 0x87, 0x5F, 0xB7, 0x84, 0x2E, 0xE9}};

// A pointer to the caller's digest buffer, whatever the algorithm.
union EFI_HASH_OUTPUT {
  UINT8* Md5Hash;
  UINT8* Sha1Hash;
  UINT8* Sha224Hash;
  UINT8* Sha256Hash;
  UINT8* Sha384Hash;
  UINT8* Sha512Hash;
};
static_assert(sizeof(EFI_HASH_OUTPUT) == 8);

struct EFI_HASH_PROTOCOL {
  static constexpr EFI_GUID Guid = {
      0xC5184932, 0xDBA5, 0x46DB, {0xA5, 0xBA, 0xCC, 0x0B, 0xDA, 0x9C, 0x14, 0x35}};

  EFI_STATUS(EFIAPI* GetHashSize)(const EFI_HASH_PROTOCOL* This, const EFI_GUID* HashAlgorithm,
                                  UINTN* HashSize);
  EFI_STATUS(EFIAPI* Hash)(const EFI_HASH_PROTOCOL* This, const EFI_GUID* HashAlgorithm,
                           BOOLEAN Extend, const UINT8* Message, UINT64 MessageSize,
                           EFI_HASH_OUTPUT* Hash);
};
static_assert(sizeof(EFI_HASH_PROTOCOL) == 16 && offsetof(EFI_HASH_PROTOCOL, Hash) == 8);
