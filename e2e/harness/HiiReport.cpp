#include "e2e/harness/HiiShim.h"
#include "e2e/harness/RunParts.h"
#include "e2e/harness/RunShared.h"
#include "uefi/protocol/HiiDatabase.h"
#include "uefi/protocol/HiiString.h"

namespace e2e {
namespace {

// ---- The driver's HII strings ----

// The package list the driver registers: where the run finds it and what it reads back.
constexpr EFI_GUID StringPackageListGuid = {
    0x3B4D9B23, 0x95AC, 0x44F6, {0x9F, 0xCD, 0x0E, 0x95, 0x94, 0x58, 0x6C, 0x72}};
constexpr const CHAR8* DriverLanguages = "en-US;fr-FR;zh-TW;es-ES;zh-CN";

// Strings read back: string 1 (the language's own name) in every language, texts with glyph
// markers and with the no-break space, a text fr-FR carries in English, and strings 21 to 23,
// which a version table would rewrite (none here, so they hold the packaged texts).
struct StringRead {
  const CHAR8* Language;
  EFI_STRING_ID Id;
};
constexpr StringRead StringReads[] = {
    {"en-US", 1}, {"fr-FR", 1}, {"zh-TW", 1}, {"es-ES", 1}, {"zh-CN", 1},  {"fr-FR", 6},
    {"zh-TW", 8}, {"zh-CN", 9}, {"fr-FR", 20}, {"en-US", 21}, {"en-US", 22}, {"en-US", 23},
    {"en-US", 41}, {"zh-CN", 34},
};

// Whether a ';'-separated list names each of the driver's languages exactly once, in any order:
// firmwares differ in the order (U-Boot reports the last registered package first).
bool SameLanguageSet(const CHAR8* List) {
  constexpr UINTN TagLength = 5;
  UINTN Seen[5] = {};
  UINTN Count = 0;
  for (const CHAR8* At = List; *At != 0;) {
    UINTN Length = 0;
    while (At[Length] != 0 && At[Length] != ';') Length++;
    bool Known = false;
    for (UINTN Tag = 0; Tag < 5 && Length == TagLength; Tag++) {
      const CHAR8* Want = DriverLanguages + Tag * (TagLength + 1);
      UINTN Index = 0;
      while (Index < TagLength && At[Index] == Want[Index]) Index++;
      if (Index == TagLength) {
        Seen[Tag]++;
        Known = true;
      }
    }
    if (!Known) return false;
    Count++;
    At += Length;
    if (*At == ';') At++;
  }
  for (UINTN Tag = 0; Tag < 5; Tag++) {
    if (Seen[Tag] != 1) return false;
  }
  return Count == 5;
}

EFI_STATUS ReadString(EFI_HII_STRING_PROTOCOL* Strings, EFI_HII_HANDLE Handle, const CHAR8* Language,
                      EFI_STRING_ID Id, CHAR16* Text, UINTN Characters) {
  UINTN Size = Characters * sizeof(CHAR16);
  Text[0] = 0;
  const EFI_STATUS Status = Strings->GetString(Strings, Language, Handle, Id, Text, &Size, nullptr);
  if (EFI_ERROR(Status)) Text[0] = 0;
  return Status;
}

}  // namespace

VOID ReportHii(const ReportSink& Sink) {
  const HiiRegistration& Registration = HiiShimResult();
  Line(Sink, "hii-register")
      .Field("seen", Registration.Seen ? "yes" : "no")
      .Status("status", Registration.Status)
      .Field("guid", SameGuid(Registration.Guid, StringPackageListGuid) ? "package-list" : "other")
      .Decimal("expanded", Registration.Expanded);
  if (!Registration.Seen || EFI_ERROR(Registration.Status) || Registration.Handle == nullptr) {
    ReportMismatch(Sink, "start", "hii-register", "the driver registers its package list");
    return;
  }

  VOID* Interface = nullptr;
  EFI_STATUS Status = Bs->LocateProtocol(&EFI_HII_DATABASE_PROTOCOL::Guid, nullptr, &Interface);
  if (EFI_ERROR(Status)) {
    ReportError(Sink, "hii-database", Status);
    return;
  }
  auto* Database = static_cast<EFI_HII_DATABASE_PROTOCOL*>(Interface);
  EFI_HII_HANDLE Lists[16];
  UINTN ListsSize = sizeof Lists;
  Status = Database->ListPackageLists(Database, EFI_HII_PACKAGE_STRINGS, nullptr, &ListsSize, Lists);
  bool Found = false;
  const UINTN ListCount = EFI_ERROR(Status) ? 0 : ListsSize / sizeof(EFI_HII_HANDLE);
  for (UINTN Index = 0; Index < ListCount; Index++) Found = Found || Lists[Index] == Registration.Handle;
  Line(Sink, "hii-list").Status("status", Status).Field("found", Found ? "yes" : "no");
  if (!Found) ReportMismatch(Sink, "start", "hii-list", "the registered list holds string packages");

  Status = Bs->LocateProtocol(&EFI_HII_STRING_PROTOCOL::Guid, nullptr, &Interface);
  if (EFI_ERROR(Status)) {
    ReportError(Sink, "hii-string", Status);
    return;
  }
  auto* Strings = static_cast<EFI_HII_STRING_PROTOCOL*>(Interface);
  CHAR8 Languages[64];
  UINTN LanguagesSize = sizeof Languages;
  Status = Strings->GetLanguages(Strings, Registration.Handle, Languages, &LanguagesSize);
  if (EFI_ERROR(Status)) Languages[0] = 0;
  Line(Sink, "hii-languages").Status("status", Status).Field("text", EFI_ERROR(Status) ? "-" : Languages);
  if (EFI_ERROR(Status) || !SameLanguageSet(Languages)) {
    ReportMismatch(Sink, "start", "hii-languages", DriverLanguages);
  }

  CHAR16 Text[256];
  for (const StringRead& Read : StringReads) {
    Status = ReadString(Strings, Registration.Handle, Read.Language, Read.Id, Text, 256);
    Line(Sink, "hii-string")
        .Field("lang", Read.Language)
        .Decimal("id", Read.Id)
        .Status("status", Status)
        .Utf16("utf16", Text);
    if (EFI_ERROR(Status)) ReportMismatch(Sink, "start", "hii-string", Read.Language);
  }

  // Where firmwares may differ: an ID the fr-FR package skips (21) and one past every package's
  // END (42). Reads first, then an attempt to set each, then the read again.
  const EFI_STRING_ID Probes[] = {21, 42};
  for (EFI_STRING_ID Id : Probes) {
    Status = ReadString(Strings, Registration.Handle, "fr-FR", Id, Text, 256);
    Line(Sink, "hii-probe").Field("action", "get").Field("lang", "fr-FR").Decimal("id", Id)
        .Status("status", Status).Utf16("utf16", Text);
    Status = Strings->SetString(Strings, Registration.Handle, Id, "fr-FR", u"probe", nullptr);
    Line(Sink, "hii-probe").Field("action", "set").Field("lang", "fr-FR").Decimal("id", Id)
        .Status("status", Status).Utf16("utf16", u"probe");
    Status = ReadString(Strings, Registration.Handle, "fr-FR", Id, Text, 256);
    Line(Sink, "hii-probe").Field("action", "get").Field("lang", "fr-FR").Decimal("id", Id)
        .Status("status", Status).Utf16("utf16", Text);
  }
}

}  // namespace e2e
