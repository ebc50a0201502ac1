// The simulator's EFI_HII_STRING_PROTOCOL over the packages a sim::HiiDatabase keeps:
// GetLanguages, GetString, SetString and NewString. A language's texts are those of its string
// package; an ID the package skips, or one at or past its END, has no text in that language:
// GetString and SetString answer EFI_NOT_FOUND for it. NewString gives the next ID after the
// highest of the list, in the language named (a language without a package gets one).
// Sizes are those UEFI gives: GetLanguages counts bytes, GetString bytes of UCS-2 text, the
// terminator included in both (GetLanguages can be told to leave its terminator out).
#pragma once

#include <string>
#include <vector>

#include "sim/Firmware.h"
#include "sim/HiiDatabase.h"
#include "uefi/protocol/HiiString.h"

namespace sim {

class HiiString {
 public:
  struct SetRecord {
    EFI_HII_HANDLE Handle;
    EFI_STRING_ID Id;
    std::string Language;
    std::u16string Text;
    bool IsNew;  // NewString rather than SetString
    EFI_STATUS Status;
  };

  HiiString(Firmware& Owner, HiiDatabase& Database);
  HiiString(const HiiString&) = delete;
  HiiString& operator=(const HiiString&) = delete;

  EFI_HII_STRING_PROTOCOL* Protocol() { return &Record_.Protocol; }
  EFI_HANDLE Handle() const { return Handle_; }
  // Every SetString and NewString call, in order.
  const std::vector<SetRecord>& Sets() const { return Sets_; }
  // As some firmware does: GetLanguages reports and fills the list without its closing 0 byte.
  void LanguagesWithoutTerminator(bool Without) { LanguagesWithoutTerminator_ = Without; }

 private:
  struct Record {
    EFI_HII_STRING_PROTOCOL Protocol;  // first: This points here
    HiiString* Owner;
  };
  static HiiString& From(const EFI_HII_STRING_PROTOCOL* This);
  static EFI_STATUS EFIAPI NewString(const EFI_HII_STRING_PROTOCOL* This, EFI_HII_HANDLE PackageList,
                                     EFI_STRING_ID* StringId, const CHAR8* Language,
                                     const CHAR16* LanguageName, const CHAR16* String,
                                     const EFI_FONT_INFO* StringFontInfo);
  static EFI_STATUS EFIAPI GetString(const EFI_HII_STRING_PROTOCOL* This, const CHAR8* Language,
                                     EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId,
                                     CHAR16* String, UINTN* StringSize,
                                     EFI_FONT_INFO** StringFontInfo);
  static EFI_STATUS EFIAPI SetString(const EFI_HII_STRING_PROTOCOL* This, EFI_HII_HANDLE PackageList,
                                     EFI_STRING_ID StringId, const CHAR8* Language,
                                     const CHAR16* String, const EFI_FONT_INFO* StringFontInfo);
  static EFI_STATUS EFIAPI GetLanguages(const EFI_HII_STRING_PROTOCOL* This,
                                        EFI_HII_HANDLE PackageList, CHAR8* Languages,
                                        UINTN* LanguagesSize);

  Record Record_{};
  EFI_HANDLE Handle_ = nullptr;
  HiiDatabase& Database_;
  std::vector<SetRecord> Sets_;
  bool LanguagesWithoutTerminator_ = false;
};

}  // namespace sim
