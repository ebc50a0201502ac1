// The simulator's HII: the string-package parser (well-formed and malformed packages), the
// database's NewPackageList and the string protocol's four services.
#include <cstring>

#include "sim/HiiDatabase.h"
#include "sim/HiiString.h"
#include "sim/StringPackage.h"
#include "support/Platform.h"

namespace {

// Builds the header of a string package for Language whose body will be BodySize bytes, by
// encoding an empty package and patching its length.
std::vector<uint8_t> Header(const std::string& Language, size_t BodySize) {
  sim::StringPackage P;
  P.Language = Language;
  std::vector<uint8_t> Out = sim::EncodeStringPackage(P);  // header and END
  Out.pop_back();                                          // the body replaces END
  const size_t Length = Out.size() + BodySize;
  // The package length is 24 bits, little-endian over bytes 0 to 2, and counts the header itself.
  // Byte 3, the type, stays as encoded.
  Out[0] = static_cast<uint8_t>(Length);
  Out[1] = static_cast<uint8_t>(Length >> 8);
  Out[2] = static_cast<uint8_t>(Length >> 16);
  return Out;
}

// Header and body together give a whole package whose length field matches its size.
std::vector<uint8_t> Package(const std::string& Language, std::vector<uint8_t> Body) {
  auto Out = Header(Language, Body.size());
  Out.insert(Out.end(), Body.begin(), Body.end());
  return Out;
}

// Lays out a package list: a 16-byte GUID, a 4-byte total length, the packages as given, then the
// 4-byte end package (length 4, type 0xDF).
std::vector<uint8_t> List(const EFI_GUID& Guid, std::vector<std::vector<uint8_t>> Packages) {
  std::vector<uint8_t> Out(20);
  std::memcpy(Out.data(), &Guid, 16);
  for (auto& P : Packages) Out.insert(Out.end(), P.begin(), P.end());
  Out.insert(Out.end(), {0x04, 0x00, 0x00, 0xDF});
  const uint32_t Length = static_cast<uint32_t>(Out.size());
  // The length is written last, once it can count the header, every package and the end package.
  // An empty Packages gives 24.
  std::memcpy(Out.data() + 16, &Length, 4);
  return Out;
}

constexpr EFI_GUID ListGuid = {0xA1B2C3D4, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};

TEST(StringPackageParser, ReadsTextsAndSkips) {
  // "A" at 1, SKIP1 of 2, "BC" at 4, SKIP2 of 3, "D" at 8, END at 9.
  auto Bytes = Package("fr-FR", {0x14, 'A', 0, 0, 0, 0x22, 2, 0x14, 'B', 0, 'C', 0, 0, 0, 0x21, 3, 0,
                                 0x14, 'D', 0, 0, 0, 0x00});
  sim::StringPackage P;
  std::string Error;
  ASSERT_TRUE(sim::ParseStringPackage(Bytes.data(), Bytes.size(), P, Error)) << Error;
  EXPECT_EQ(P.Language, "fr-FR");
  // END follows D at 8, so the ID it stands at is 9.
  EXPECT_EQ(P.EndId, 9);
  ASSERT_EQ(P.Texts.size(), 3u);
  EXPECT_TRUE(P.Texts[1] == u"A");
  EXPECT_TRUE(P.Texts[4] == u"BC");
  EXPECT_TRUE(P.Texts[8] == u"D");
  // There are six blocks: text A, SKIP1, text BC, SKIP2, text D and END. The SKIP2 at index 3
  // starts at 5, the ID after BC.
  ASSERT_EQ(P.Blocks.size(), 6u);
  EXPECT_EQ(P.Blocks[1].Type, EFI_HII_SIBT_SKIP1);
  EXPECT_EQ(P.Blocks[3].Type, EFI_HII_SIBT_SKIP2);
  EXPECT_EQ(P.Blocks[3].FirstId, 5);
  EXPECT_EQ(P.Blocks[3].Count, 3);
}

TEST(StringPackageParser, RefusesMalformedPackages) {
  auto Good = Package("en-US", {0x14, 'A', 0, 0, 0, 0x00});
  // Returns Good with Bytes written over it from Offset, so each such case differs from a package
  // that parses only in the bytes it names.
  auto With = [&](size_t Offset, std::vector<uint8_t> Bytes) {
    auto Copy = Good;
    std::copy(Bytes.begin(), Bytes.end(), Copy.begin() + Offset);
    return Copy;
  };
  // Header offsets used below: 0 to 2 length, 3 type, 4 header size, 8 string information offset,
  // and 46 the language, where 'X' overwrites the 0 after en-US. 0x21 is SKIP2 with a two-byte
  // count, so {0x21, 3} lacks a byte. Two SKIP2 of 65535 and 2 carry the IDs past 65535.
  struct Case {
    const char* Label;
    std::vector<uint8_t> Bytes;
    const char* Reason;  // part of the error text
  } Cases[] = {
      {"shorter than a header", {0x04, 0, 0}, "shorter"},
      {"not a string package", With(3, {0x05}), "not a string package"},
      {"length beyond the data", With(0, {0xFF}), "beyond the data"},
      {"header size beyond the package", With(4, {0xFF}), "header size"},
      {"string information before the header", With(8, {10}), "string information offset"},
      {"language not terminated", With(46, {'e', 'n', '-', 'U', 'S', 'X'}), "not terminated"},
      {"text runs past the package", Package("en-US", {0x14, 'A', 0, 'B'}), "runs past"},
      {"skip count cut off", Package("en-US", {0x21, 3}), "runs past"},
      {"no END block", Package("en-US", {0x14, 'A', 0, 0, 0}), "without an END"},
      {"font-carrying text block", Package("en-US", {0x15, 0, 'A', 0, 0, 0, 0x00}), "unsupported string block type 0x15"},
      {"duplicate block", Package("en-US", {0x20, 1, 0, 0x00}), "unsupported string block type 0x20"},
      {"IDs past 65535", Package("en-US", {0x21, 0xFF, 0xFF, 0x21, 2, 0, 0x00}), "65535"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    // An exact-size copy: a read past the bytes is a sanitizer failure.
    std::vector<uint8_t> Exact(C.Bytes);
    sim::StringPackage P;
    std::string Error;
    EXPECT_FALSE(sim::ParseStringPackage(Exact.data(), Exact.size(), P, Error));
    // The Reason need only appear somewhere in the error text.
    EXPECT_NE(Error.find(C.Reason), std::string::npos) << Error;
  }
}

TEST(StringPackageParser, RefusesMalformedLists) {
  auto Strings = Package("en-US", {0x14, 'A', 0, 0, 0, 0x00});
  auto Good = List(ListGuid, {Strings});
  // Each case breaks one rule of the list: the end package dropped, a package length field of 0 or
  // 0xFF, the list length raised to 0xFF, an end package ahead of the strings, or a string package
  // whose text runs past its end.
  struct Case {
    const char* Label;
    std::vector<uint8_t> Bytes;
  } Cases[] = {
      {"no end package", std::vector<uint8_t>(Good.begin(), Good.end() - 4)},
      {"package length 0", List(ListGuid, {{0, 0, 0, 0x04}})},
      {"package longer than the list", List(ListGuid, {{0xFF, 0, 0, 0x04}})},
      {"list length beyond the data", [&] {
         auto B = Good;
         B[16] = 0xFF;
         return B;
       }()},
      {"end package not last", [&] {
         auto B = List(ListGuid, {{0x04, 0, 0, 0xDF}, Strings});
         return B;
       }()},
      {"malformed string package inside", List(ListGuid, {Package("en-US", {0x14, 'A'})})},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    sim::PackageList L;
    std::string Error;
    EXPECT_FALSE(sim::ParsePackageList(C.Bytes.data(), C.Bytes.size(), L, Error));
    EXPECT_FALSE(Error.empty());
  }
  // Good itself parses, so each failure above comes from its one change.
  sim::PackageList L;
  std::string Error;
  EXPECT_TRUE(sim::ParsePackageList(Good.data(), Good.size(), L, Error)) << Error;
}

// Fixture: a simulated firmware with the HII database and string protocols, and one package list
// registered in SetUp whose handle the tests use.
struct SimHii : ::testing::Test {
  sim::Firmware Firmware;
  // Members initialise in declaration order, so Firmware exists before Db, and Db before Strings,
  // which are built on them.
  sim::HiiDatabase Db{Firmware};
  sim::HiiString Strings{Firmware, Db};
  EFI_HII_HANDLE Handle = nullptr;
  // Finds the database protocol through the firmware's boot services, as a driver would, rather
  // than through Db.
  EFI_HII_DATABASE_PROTOCOL* Database() {
    void* Interface = nullptr;
    EXPECT_EQ(Firmware.BootServices()->LocateProtocol(&EFI_HII_DATABASE_PROTOCOL::Guid, nullptr, &Interface),
              EFI_SUCCESS);
    return static_cast<EFI_HII_DATABASE_PROTOCOL*>(Interface);
  }
  EFI_HII_STRING_PROTOCOL* String() {
    void* Interface = nullptr;
    EXPECT_EQ(Firmware.BootServices()->LocateProtocol(&EFI_HII_STRING_PROTOCOL::Guid, nullptr, &Interface),
              EFI_SUCCESS);
    return static_cast<EFI_HII_STRING_PROTOCOL*>(Interface);
  }
  void SetUp() override {
    // en-US has 1 and 2; fr-FR has 1 and skips 2.
    auto Bytes = List(ListGuid, {Package("en-US", {0x14, 'O', 0, 'n', 0, 'e', 0, 0, 0, 0x14, 'T', 0, 0, 0, 0x00}),
                                 Package("fr-FR", {0x14, 'U', 0, 'n', 0, 0, 0, 0x21, 1, 0, 0x00})});
    // No driver handle is passed. On failure the database's last error is printed.
    ASSERT_EQ(Database()->NewPackageList(Database(), reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(Bytes.data()),
                                         nullptr, &Handle),
              EFI_SUCCESS)
        << Db.LastError();
  }
  // Reads one string into a 32-character buffer. The size is given in bytes, and the text is empty
  // on any error status.
  std::pair<EFI_STATUS, std::u16string> Get(const char* Language, EFI_STRING_ID Id) {
    CHAR16 Text[32];
    UINTN Size = sizeof Text;
    EFI_STATUS Status = String()->GetString(String(), Language, Handle, Id, Text, &Size, nullptr);
    return {Status, EFI_ERROR(Status) ? u"" : std::u16string(Text)};
  }
};

TEST_F(SimHii, NewPackageListRefusesDuplicatesAndMalformedLists) {
  // Same has the GUID of the list registered in SetUp and no packages, so only the duplicate GUID
  // can make it fail.
  auto Same = List(ListGuid, {});
  EFI_HII_HANDLE Other = nullptr;
  EXPECT_EQ(Database()->NewPackageList(Database(), reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(Same.data()),
                                       nullptr, &Other),
            EFI_INVALID_PARAMETER);
  EXPECT_NE(Db.LastError().find("already registered"), std::string::npos);
  // A new GUID, so that the block type 0x30 and not the duplicate is what NewPackageList refuses.
  EFI_GUID Fresh = ListGuid;
  Fresh.Data1++;
  auto Bad = List(Fresh, {Package("en-US", {0x30, 0x00})});
  EXPECT_EQ(Database()->NewPackageList(Database(), reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(Bad.data()),
                                       nullptr, &Other),
            EFI_INVALID_PARAMETER);
  EXPECT_NE(Db.LastError().find("unsupported string block type 0x30"), std::string::npos);
  EXPECT_EQ(Database()->NewPackageList(Database(), nullptr, nullptr, &Other), EFI_INVALID_PARAMETER);
  // None of the refused lists was added; only the one from SetUp remains.
  EXPECT_EQ(Db.Lists().size(), 1u);
}

TEST_F(SimHii, GetLanguagesSizeProtocol) {
  CHAR8 Text[32];
  // A size of 0 asks for the needed size: "en-US;fr-FR" is 11 bytes plus its 0, so 12.
  UINTN Size = 0;
  EXPECT_EQ(String()->GetLanguages(String(), Handle, Text, &Size), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 12u);
  // The size reported by the first call is enough for the second.
  EXPECT_EQ(String()->GetLanguages(String(), Handle, Text, &Size), EFI_SUCCESS);
  EXPECT_STREQ(Text, "en-US;fr-FR");
  // 8 is not a handle of any registered list.
  EXPECT_EQ(String()->GetLanguages(String(), reinterpret_cast<EFI_HII_HANDLE>(8), Text, &Size), EFI_NOT_FOUND);
}

TEST_F(SimHii, GetStringAndSetString) {
  EXPECT_TRUE(Get("en-US", 1) == std::make_pair(EFI_SUCCESS, std::u16string(u"One")));
  EXPECT_TRUE(Get("fr-FR", 1) == std::make_pair(EFI_SUCCESS, std::u16string(u"Un")));
  EXPECT_EQ(Get("fr-FR", 2).first, EFI_NOT_FOUND) << "skipped in fr-FR";
  EXPECT_EQ(Get("en-US", 3).first, EFI_NOT_FOUND) << "at END";
  // GetString answers EFI_INVALID_LANGUAGE for a language absent from the list, while SetString
  // answers EFI_NOT_FOUND for it below.
  EXPECT_EQ(Get("de-DE", 1).first, EFI_INVALID_LANGUAGE);

  CHAR16 Small[2];
  UINTN Size = sizeof Small;
  // Small holds 4 bytes. "One" with its 0 needs 4 CHAR16, so 8 bytes are reported.
  EXPECT_EQ(String()->GetString(String(), "en-US", Handle, 1, Small, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 8u);

  EXPECT_EQ(String()->SetString(String(), Handle, 2, "en-US", u"Zwei", nullptr), EFI_SUCCESS);
  EXPECT_TRUE(Get("en-US", 2).second == u"Zwei");
  // ID 2 is skipped in fr-FR. SetString does not fill it, and the read after confirms it stays
  // absent.
  EXPECT_EQ(String()->SetString(String(), Handle, 2, "fr-FR", u"Deux", nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(Get("fr-FR", 2).first, EFI_NOT_FOUND);
  EXPECT_EQ(String()->SetString(String(), Handle, 1, "de-DE", u"Eins", nullptr), EFI_NOT_FOUND);
  // Sets records every SetString call, the refused ones too. The fr-FR call is the second.
  ASSERT_EQ(Strings.Sets().size(), 3u);
  EXPECT_EQ(Strings.Sets()[1].Status, EFI_NOT_FOUND);
}

TEST_F(SimHii, NewStringTakesTheNextIdOfTheList) {
  EFI_STRING_ID Id = 0;
  // Both languages end at 3 (en-US has 1 and 2, fr-FR has 1 and a skip of 1), so the list's next
  // ID is 3.
  EXPECT_EQ(String()->NewString(String(), Handle, &Id, "fr-FR", nullptr, u"Trois", nullptr), EFI_SUCCESS);
  EXPECT_EQ(Id, 3);
  EXPECT_TRUE(Get("fr-FR", 3).second == u"Trois");
  // The new string exists only in fr-FR. en-US still ends at 3, so ID 3 is not there to set.
  EXPECT_EQ(String()->SetString(String(), Handle, 3, "en-US", u"Three", nullptr), EFI_NOT_FOUND)
      << "new in fr-FR only";
}

}  // namespace
