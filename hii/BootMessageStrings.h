// The driver's string package array and the records that name it for firmware tools.
#pragma once

#include "uefi/Hii.h"

// PackageListGuid of the list registered at start-up.
inline constexpr EFI_GUID StringPackageListGuid = {
    0x3B4D9B23, 0x95AC, 0x44F6, {0x9F, 0xCD, 0x0E, 0x95, 0x94, 0x58, 0x6C, 0x72}};

// One package block: a 32-bit total length (its own four bytes included), then the string
// packages en-US, fr-FR, zh-TW, es-ES and zh-CN. String IDs 1 to 41.
extern const UINT8* const BootMessageStrings;
inline constexpr EFI_STRING_ID BootMessageStringCount = 41;

// An entry of the string-name table: the image address of a 0-terminated name and its ID.
struct __attribute__((packed)) StringNameEntry {
  const CHAR8* Name;
  EFI_STRING_ID Id;
};
static_assert(sizeof(StringNameEntry) == 10 && offsetof(StringNameEntry, Id) == 8);

// The name table, closed by an entry with an empty name and ID 0.
extern const StringNameEntry* const BootMessageStringsToIds;
inline constexpr UINTN BootMessageStringsToIdsCount = 3;

// Identification records ("$HUNI!" after the package array, "$HSID!" after the name table):
// signature, version 1, the byte length of the data that ends where the record begins, then
// the library name and the data name, each with its 0.
inline constexpr UINTN IdentificationSignatureSize = 6;
inline constexpr UINTN IdentificationLengthOffset = 7;
inline constexpr UINTN IdentificationNamesOffset = 11;
