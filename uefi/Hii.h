// HII package formats the driver produces and the simulator parses: package headers, the string
// package header, string block types and the package list header. Written from the UEFI 2.10
// specification (section 33.3). All fields are little-endian and packed.
#pragma once

#include "uefi/Base.h"

typedef VOID* EFI_HII_HANDLE;
typedef UINT16 EFI_STRING_ID;

// EFI_HII_PACKAGE_HEADER: a 24-bit length (header included) and an 8-bit type.
struct EFI_HII_PACKAGE_HEADER {
  UINT8 Length[3];
  UINT8 Type;
};
static_assert(sizeof(EFI_HII_PACKAGE_HEADER) == 4 && offsetof(EFI_HII_PACKAGE_HEADER, Type) == 3);

inline constexpr UINT8 EFI_HII_PACKAGE_STRINGS = 0x04;
inline constexpr UINT8 EFI_HII_PACKAGE_END = 0xDF;

struct EFI_HII_PACKAGE_LIST_HEADER {
  EFI_GUID PackageListGuid;
  UINT32 PackageLength;  // the whole list, this header and the end package included
};
static_assert(sizeof(EFI_HII_PACKAGE_LIST_HEADER) == 20 &&
              offsetof(EFI_HII_PACKAGE_LIST_HEADER, PackageLength) == 16);

// EFI_HII_STRING_PACKAGE_HDR with the 6-byte language field this driver's packages carry
// ("xx-YY" and its 0); the field is variable in general and ends the header.
struct EFI_HII_STRING_PACKAGE_HDR {
  EFI_HII_PACKAGE_HEADER Header;
  UINT32 HdrSize;
  UINT32 StringInfoOffset;
  CHAR16 LanguageWindow[16];
  EFI_STRING_ID LanguageName;
  CHAR8 Language[6];
};
static_assert(sizeof(EFI_HII_STRING_PACKAGE_HDR) == 52);
static_assert(offsetof(EFI_HII_STRING_PACKAGE_HDR, HdrSize) == 4 &&
              offsetof(EFI_HII_STRING_PACKAGE_HDR, StringInfoOffset) == 8 &&
              offsetof(EFI_HII_STRING_PACKAGE_HDR, LanguageWindow) == 12 &&
              offsetof(EFI_HII_STRING_PACKAGE_HDR, LanguageName) == 44 &&
              offsetof(EFI_HII_STRING_PACKAGE_HDR, Language) == 46);
// Where the language tag starts in any string package header.
inline constexpr UINTN StringPackageLanguageOffset = 46;

// String block types (the first byte of each block).
inline constexpr UINT8 EFI_HII_SIBT_END = 0x00;
inline constexpr UINT8 EFI_HII_SIBT_STRING_SCSU = 0x10;
inline constexpr UINT8 EFI_HII_SIBT_STRING_SCSU_FONT = 0x11;
inline constexpr UINT8 EFI_HII_SIBT_STRINGS_SCSU = 0x12;
inline constexpr UINT8 EFI_HII_SIBT_STRINGS_SCSU_FONT = 0x13;
inline constexpr UINT8 EFI_HII_SIBT_STRING_UCS2 = 0x14;
inline constexpr UINT8 EFI_HII_SIBT_STRING_UCS2_FONT = 0x15;
inline constexpr UINT8 EFI_HII_SIBT_STRINGS_UCS2 = 0x16;
inline constexpr UINT8 EFI_HII_SIBT_STRINGS_UCS2_FONT = 0x17;
inline constexpr UINT8 EFI_HII_SIBT_DUPLICATE = 0x20;
inline constexpr UINT8 EFI_HII_SIBT_SKIP2 = 0x21;
inline constexpr UINT8 EFI_HII_SIBT_SKIP1 = 0x22;
inline constexpr UINT8 EFI_HII_SIBT_EXT1 = 0x30;
inline constexpr UINT8 EFI_HII_SIBT_EXT2 = 0x31;
inline constexpr UINT8 EFI_HII_SIBT_EXT4 = 0x32;
inline constexpr UINT8 EFI_HII_SIBT_FONT = 0x40;

// The glyph-width markers inside string texts.
inline constexpr CHAR16 WideGlyphMarker = 0xFFF1;
inline constexpr CHAR16 NarrowGlyphMarker = 0xFFF0;
