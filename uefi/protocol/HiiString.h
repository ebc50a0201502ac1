// EFI_HII_STRING_PROTOCOL, written from the UEFI 2.10 specification. Font information is never
// passed by the driver (always none), so its record stays opaque.
#pragma once

#include "uefi/Hii.h"

// The type is left incomplete, so only pointers to it can appear, and any use of sizeof or of a
// member fails to compile.
struct EFI_FONT_INFO;

struct EFI_HII_STRING_PROTOCOL {
  static constexpr EFI_GUID Guid = {
      0x0FD96974, 0x23AA, 0x4CDC, {0xB9, 0xCB, 0x98, 0xD1, 0x77, 0x50, 0x32, 0x2A}};

  // NewString adds the text to the package list and writes the identifier it assigned into
  // *StringId.
  EFI_STATUS(EFIAPI* NewString)(const EFI_HII_STRING_PROTOCOL* This, EFI_HII_HANDLE PackageList,
                                EFI_STRING_ID* StringId, const CHAR8* Language,
                                const CHAR16* LanguageName, const CHAR16* String,
                                const EFI_FONT_INFO* StringFontInfo);
  // StringSize counts bytes. When the buffer is too small, the call reports EFI_BUFFER_TOO_SMALL
  // and sets *StringSize to the size needed, so callers can size the buffer and call again.
  EFI_STATUS(EFIAPI* GetString)(const EFI_HII_STRING_PROTOCOL* This, const CHAR8* Language,
                                EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId,
                                CHAR16* String, UINTN* StringSize,
                                EFI_FONT_INFO** StringFontInfo);
  // SetString replaces the text of an existing identifier for one language only.
  EFI_STATUS(EFIAPI* SetString)(const EFI_HII_STRING_PROTOCOL* This, EFI_HII_HANDLE PackageList,
                                EFI_STRING_ID StringId, const CHAR8* Language,
                                const CHAR16* String, const EFI_FONT_INFO* StringFontInfo);
  // Languages is a ';'-separated 8-bit list; LanguagesSize counts bytes, the 0 included.
  EFI_STATUS(EFIAPI* GetLanguages)(const EFI_HII_STRING_PROTOCOL* This,
                                   EFI_HII_HANDLE PackageList, CHAR8* Languages,
                                   UINTN* LanguagesSize);
  // This member is opaque but still holds its 8-byte slot, which keeps the struct at 40 bytes.
  VOID* GetSecondaryLanguages;
};
static_assert(sizeof(EFI_HII_STRING_PROTOCOL) == 40);
static_assert(offsetof(EFI_HII_STRING_PROTOCOL, GetString) == 8 &&
              offsetof(EFI_HII_STRING_PROTOCOL, SetString) == 16 &&
              offsetof(EFI_HII_STRING_PROTOCOL, GetLanguages) == 24 &&
              offsetof(EFI_HII_STRING_PROTOCOL, GetSecondaryLanguages) == 32);
