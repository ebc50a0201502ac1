/*
 * Serves EFI_HII_STRING_PROTOCOL over the package lists a HiiDatabase keeps. Each callback
 * recovers its HiiString from This, finds the list by HII handle through the database, then finds
 * the language's string package with PackageFor. It reads or edits that package in place, so
 * changes also show through the database. Every call is reported to Firmware::NoteProtocolCall,
 * and Sets_ keeps each SetString and each successful NewString for tests to inspect.
 */
#include "sim/HiiString.h"

#include <algorithm>

namespace sim {
namespace {

// Matches the language tag exactly and returns the first package with it, or null; "en" does not
// match "en-US".
StringPackage* PackageFor(HiiDatabase::Registered& List, const std::string& Language) {
  for (StringPackage& Package : List.List.Strings) {
    if (Package.Language == Language) return &Package;
  }
  return nullptr;
}

}  // namespace

HiiString::HiiString(Firmware& Owner, HiiDatabase& Database) : Database_(Database) {
  Record_.Protocol.NewString = NewString;
  Record_.Protocol.GetString = GetString;
  Record_.Protocol.SetString = SetString;
  Record_.Protocol.GetLanguages = GetLanguages;
  Record_.Owner = this;
  Owner.InstallProtocol(&Handle_, EFI_HII_STRING_PROTOCOL::Guid, &Record_.Protocol);
}

HiiString& HiiString::From(const EFI_HII_STRING_PROTOCOL* This) {
  return *reinterpret_cast<const Record*>(This)->Owner;
}

EFI_STATUS EFIAPI HiiString::GetLanguages(const EFI_HII_STRING_PROTOCOL* This,
                                          EFI_HII_HANDLE PackageList, CHAR8* Languages,
                                          UINTN* LanguagesSize) {
  const EFI_STATUS Answer = [&]() -> EFI_STATUS {
  // PackageList and LanguagesSize are required, and a null Languages buffer is allowed only with a
  // size of 0.
  if (PackageList == nullptr || LanguagesSize == nullptr) return EFI_INVALID_PARAMETER;
  if (Languages == nullptr && *LanguagesSize != 0) return EFI_INVALID_PARAMETER;
  HiiDatabase::Registered* List = From(This).Database_.Find(PackageList);
  if (List == nullptr) return EFI_NOT_FOUND;
  std::string Joined;
  for (const StringPackage& Package : List->List.Strings) {
    // Tags are joined with ';': packages for en-US and fr-FR give "en-US;fr-FR", which is 11
    // bytes, or 12 with the terminator.
    if (!Joined.empty()) Joined += ';';
    Joined += Package.Language;
  }
  const bool Terminated = !From(This).LanguagesWithoutTerminator_;
  const UINTN Needed = Joined.size() + (Terminated ? 1 : 0);
  // A short buffer, such as size 0 with a null Languages, gets the needed size back and has
  // nothing written.
  if (*LanguagesSize < Needed) {
    *LanguagesSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::copy(Joined.begin(), Joined.end(), Languages);
  if (Terminated) Languages[Joined.size()] = 0;
  *LanguagesSize = Needed;
  return EFI_SUCCESS;
  }();
  Firmware::NoteProtocolCall(EFI_HII_STRING_PROTOCOL::Guid, "GetLanguages", Answer);
  return Answer;
}

EFI_STATUS EFIAPI HiiString::GetString(const EFI_HII_STRING_PROTOCOL* This, const CHAR8* Language,
                                       EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId,
                                       CHAR16* String, UINTN* StringSize,
                                       EFI_FONT_INFO** StringFontInfo) {
  const EFI_STATUS Answer = [&]() -> EFI_STATUS {
  // String ID 0 is never valid.
  if (Language == nullptr || PackageList == nullptr || StringSize == nullptr || StringId == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (String == nullptr && *StringSize != 0) return EFI_INVALID_PARAMETER;
  HiiDatabase::Registered* List = From(This).Database_.Find(PackageList);
  if (List == nullptr) return EFI_NOT_FOUND;
  StringPackage* Package = PackageFor(*List, Language);
  // An unknown language gives EFI_INVALID_LANGUAGE here, but EFI_NOT_FOUND in SetString.
  if (Package == nullptr) return EFI_INVALID_LANGUAGE;
  auto Text = Package->Texts.find(StringId);
  if (Text == Package->Texts.end()) return EFI_NOT_FOUND;
  // Counts UCS-2 units plus the terminator: "Hello" needs 12 bytes.
  const UINTN Needed = (Text->second.size() + 1) * sizeof(CHAR16);
  if (*StringSize < Needed) {
    *StringSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::copy(Text->second.begin(), Text->second.end(), String);
  String[Text->second.size()] = 0;
  *StringSize = Needed;
  // Any font-info pointer is set to null; this model keeps no fonts.
  if (StringFontInfo != nullptr) *StringFontInfo = nullptr;
  return EFI_SUCCESS;
  }();
  Firmware::NoteProtocolCall(EFI_HII_STRING_PROTOCOL::Guid, "GetString", Answer, {}, StringId, std::nullopt, false,
                             Language != nullptr ? Language : "");
  return Answer;
}

EFI_STATUS EFIAPI HiiString::SetString(const EFI_HII_STRING_PROTOCOL* This, EFI_HII_HANDLE PackageList,
                                       EFI_STRING_ID StringId, const CHAR8* Language,
                                       const CHAR16* String, const EFI_FONT_INFO*) {
  const EFI_STATUS Answer = [&]() -> EFI_STATUS {
  HiiString& Self = From(This);
  // Records every outcome, refusals included, and stores a null Language or String as empty.
  auto Record = [&](EFI_STATUS Status) {
    Self.Sets_.push_back({PackageList, StringId, Language ? Language : "",
                          String ? std::u16string(String) : std::u16string(), false, Status});
    return Status;
  };
  if (Language == nullptr || String == nullptr || PackageList == nullptr) {
    return Record(EFI_INVALID_PARAMETER);
  }
  HiiDatabase::Registered* List = Self.Database_.Find(PackageList);
  if (List == nullptr) return Record(EFI_NOT_FOUND);
  StringPackage* Package = PackageFor(*List, Language);
  if (Package == nullptr) return Record(EFI_NOT_FOUND);
  auto Text = Package->Texts.find(StringId);
  // SetString only replaces texts the package already has; it never adds an ID.
  if (Text == Package->Texts.end()) return Record(EFI_NOT_FOUND);
  Text->second = String;
  return Record(EFI_SUCCESS);
  }();
  Firmware::NoteProtocolCall(EFI_HII_STRING_PROTOCOL::Guid, "SetString", Answer, {}, StringId, std::nullopt, false,
                             Language != nullptr ? Language : "");
  return Answer;
}

EFI_STATUS EFIAPI HiiString::NewString(const EFI_HII_STRING_PROTOCOL* This, EFI_HII_HANDLE PackageList,
                                       EFI_STRING_ID* StringId, const CHAR8* Language,
                                       const CHAR16*, const CHAR16* String, const EFI_FONT_INFO*) {
  const EFI_STATUS Answer = [&]() -> EFI_STATUS {
  HiiString& Self = From(This);
  if (StringId == nullptr || Language == nullptr || String == nullptr || PackageList == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  HiiDatabase::Registered* List = Self.Database_.Find(PackageList);
  if (List == nullptr) return EFI_NOT_FOUND;
  // The highest ID in use is one below the largest END across all languages, and packages with END
  // 0 are ignored. ENDs of 5 and 8 give Highest 7 and a new ID of 8; with no packages the new ID
  // is 1.
  uint32_t Highest = 0;
  for (const StringPackage& Package : List->List.Strings) {
    if (Package.EndId > 0) Highest = std::max<uint32_t>(Highest, Package.EndId - 1);
  }
  if (Highest >= 0xFFFF) return EFI_OUT_OF_RESOURCES;
  const auto Id = static_cast<EFI_STRING_ID>(Highest + 1);
  StringPackage* Package = PackageFor(*List, Language);
  if (Package == nullptr) {
    List->List.Strings.push_back(StringPackage{});
    Package = &List->List.Strings.back();
    Package->Language = Language;
    Package->LanguageName = 1;
  }
  Package->Texts[Id] = String;
  // Every language's END moves to the new ID plus one, so all packages share one END and the next
  // NewString continues from there. The new ID has text only in the language named, so the other
  // languages answer EFI_NOT_FOUND for it.
  for (StringPackage& Other : List->List.Strings) Other.EndId = static_cast<EFI_STRING_ID>(Id + 1);
  *StringId = Id;
  // Only a successful NewString is recorded; its refusals leave Sets_ unchanged.
  Self.Sets_.push_back({PackageList, Id, Language, String, true, EFI_SUCCESS});
  return EFI_SUCCESS;
  }();
  Firmware::NoteProtocolCall(EFI_HII_STRING_PROTOCOL::Guid, "NewString", Answer, {}, std::nullopt, std::nullopt, false,
                             Language != nullptr ? Language : "");
  return Answer;
}

}  // namespace sim
