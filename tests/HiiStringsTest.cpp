// Registration of package blocks and string updates: HiiPackagesAdd, HiiStringSet and
// HiiLanguagesGet against recording protocols (the language walks), and the start-up steps
// against the simulator's HII database and string protocol.
#include <cstring>
#include <functional>
#include <memory>

#include "base/Primitives.h"
#include "startup/Entry.h"
#include "core/Module.h"
#include "hii/BootMessageStrings.h"
#include "hii/HiiStrings.h"
#include "platform/Publications.h"
#include "sim/HiiDatabase.h"
#include "sim/HiiString.h"
#include "support/Platform.h"

namespace {

// ---- Recording protocols ----

struct Call {
  std::string What;  // "set" or "new"
  EFI_STRING_ID Id;
  std::string Language;
  std::u16string Text;
};

// Recording string protocol: it answers GetLanguages from Languages under the forced statuses, and
// it records each SetString and NewString call in Calls.
struct RecordingString {
  EFI_HII_STRING_PROTOCOL Protocol{};
  std::string Languages;                 // what GetLanguages reports
  EFI_STATUS LanguagesStatus = EFI_SUCCESS;  // forced answer of the second GetLanguages call
  bool ZeroSizeSuccess = false;          // first call answers EFI_SUCCESS with size 0
  EFI_STATUS FirstCallStatus = EFI_BUFFER_TOO_SMALL;
  bool NoTerminator = false;             // the list fills the size reported, without a 0 byte
  std::string Refuse;                    // the language SetString refuses
  // The ID NewString hands back on success.
  EFI_STRING_ID NextId = 77;
  std::vector<Call> Calls;
};
// The recording functions are plain function pointers and ignore their protocol argument, so they
// reach the fixture's state through this pointer, which SetUp sets.
RecordingString* Recorder = nullptr;

// Follows the two-call size protocol. A size of 0 gets the needed size and EFI_BUFFER_TOO_SMALL
// unless a forced answer applies, and a later call copies the list. Needed counts the 0 byte
// unless NoTerminator is set: "en-US;fr-FR" gives 12, or 11 without it.
EFI_STATUS EFIAPI RecordGetLanguages(const EFI_HII_STRING_PROTOCOL*, EFI_HII_HANDLE, CHAR8* Languages,
                                     UINTN* Size) {
  const UINTN Needed = Recorder->Languages.size() + (Recorder->NoTerminator ? 0 : 1);
  if (*Size == 0) {
    // Success with the size left at 0, which HiiLanguagesGet answers with nullptr, as
    // LanguagesGetRefusals checks.
    if (Recorder->ZeroSizeSuccess) return EFI_SUCCESS;
    if (Recorder->FirstCallStatus != EFI_BUFFER_TOO_SMALL) return Recorder->FirstCallStatus;
    *Size = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (EFI_ERROR(Recorder->LanguagesStatus)) return Recorder->LanguagesStatus;
  // Copies Needed bytes, the size the first call reported. With NoTerminator no 0 byte is written.
  std::memcpy(Languages, Recorder->Languages.data(), Needed);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RecordSetString(const EFI_HII_STRING_PROTOCOL*, EFI_HII_HANDLE, EFI_STRING_ID Id,
                                  const CHAR8* Language, const CHAR16* Text, const EFI_FONT_INFO*) {
  // Every call is recorded, the refused one too, so a walk that stops shows its last attempt.
  Recorder->Calls.push_back({"set", Id, Language, Text});
  return Recorder->Refuse == Language ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

EFI_STATUS EFIAPI RecordNewString(const EFI_HII_STRING_PROTOCOL*, EFI_HII_HANDLE, EFI_STRING_ID* Id,
                                  const CHAR8* Language, const CHAR16*, const CHAR16* Text,
                                  const EFI_FONT_INFO*) {
  // The incoming *Id is recorded; the cases expect 0 there.
  Recorder->Calls.push_back({"new", *Id, Language, Text});
  if (Recorder->Refuse == Language) return EFI_OUT_OF_RESOURCES;
  *Id = Recorder->NextId;
  return EFI_SUCCESS;
}

struct HiiStringsTest : ::testing::Test {
  sim::Firmware Firmware;
  RecordingString String;

  // The module's boot services become the simulated firmware's, whose allocations TearDown counts
  // and tests can fail. Its string protocol becomes the recorder's.
  void SetUp() override {
    ModuleStateReset();
    ModuleBootServices = Firmware.BootServices();
    String.Protocol.GetLanguages = RecordGetLanguages;
    String.Protocol.SetString = RecordSetString;
    String.Protocol.NewString = RecordNewString;
    Recorder = &String;
    ModuleHiiString = &String.Protocol;
  }
  // Each test must free every pool allocation it caused.
  void TearDown() override { EXPECT_EQ(Firmware.LiveAllocationCount(), 0u) << "pool left behind"; }
};

// An opaque value. The recorders ignore the handle, and RecordNewPackageList returns it as the new
// HII handle.
EFI_HII_HANDLE const Handle = reinterpret_cast<EFI_HII_HANDLE>(0x1234);

TEST_F(HiiStringsTest, LanguageWalks) {
  // HiiStringSet walks a semicolon-separated list. It uses the firmware's list, minus languages
  // starting with x-UEFI, when the caller gives none, or else the caller's list whole. ID 0 makes
  // a new string in the first language and sets the returned ID in the rest. The first refusal
  // stops the walk and yields 0, as does a list with no usable language.
  struct Case {
    const char* Label;
    const char* FirmwareLanguages;
    const char* CallerLanguages;  // nullptr: ask the firmware
    const char* Refuse;
    EFI_STRING_ID Id;
    EFI_STRING_ID Result;
    std::vector<std::string> Calls;  // "set en-US 21"
  } Cases[] = {
      {"every language accepted", "en-US;fr-FR;zh-TW;es-ES;zh-CN", nullptr, "", 21, 21,
       {"set en-US 21", "set fr-FR 21", "set zh-TW 21", "set es-ES 21", "set zh-CN 21"}},
      {"stops at the first refusal", "en-US;fr-FR;zh-TW", nullptr, "fr-FR", 21, 0,
       {"set en-US 21", "set fr-FR 21"}},
      {"firmware's keyword language skipped", "x-UEFI-ns;en-US", nullptr, "", 22, 22, {"set en-US 22"}},
      {"caller's list used whole", "", "x-UEFI-ns;en-US", "", 22, 22,
       {"set x-UEFI-ns 22", "set en-US 22"}},
      {"new string, then its ID everywhere", "en-US;fr-FR", nullptr, "", 0, 77,
       {"new en-US 0", "set fr-FR 77"}},
      {"new string refused", "en-US;fr-FR", nullptr, "en-US", 0, 0, {"new en-US 0"}},
      {"empty language list", "", nullptr, "", 21, 0, {}},
      {"only keyword languages", "x-UEFI;x-UEFI-abc", nullptr, "", 21, 0, {}},
      {"a short language code", "en;fr-FR", nullptr, "", 23, 23, {"set en 23", "set fr-FR 23"}},
      {"trailing separator", "", "en-US;", "", 21, 21, {"set en-US 21"}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    String.Languages = C.FirmwareLanguages;
    String.Refuse = C.Refuse;
    String.Calls.clear();
    // The result is the ID that was set, or 0 when any step fails.
    EXPECT_EQ(HiiStringSet(Handle, C.Id, u"1.23", C.CallerLanguages), C.Result);
    std::vector<std::string> Calls;
    for (const Call& Made : String.Calls) {
      Calls.push_back(Made.What + " " + Made.Language + " " + std::to_string(Made.Id));
      // Each call carries the caller's text unchanged.
      EXPECT_TRUE(Made.Text == u"1.23");
    }
    EXPECT_EQ(Calls, C.Calls);
  }
}

TEST_F(HiiStringsTest, LanguagesGetRefusals) {
  // Drives GetLanguages through each kind of answer. Only the normal pair of calls, too small then
  // success, yields a list.
  struct Case {
    const char* Label;
    bool ZeroSizeSuccess;
    EFI_STATUS First;
    EFI_STATUS Second;
    bool Answer;
  } Cases[] = {
      {"two calls", false, EFI_BUFFER_TOO_SMALL, EFI_SUCCESS, true},
      {"zero size answered with success", true, EFI_BUFFER_TOO_SMALL, EFI_SUCCESS, false},
      {"first call fails otherwise", false, EFI_NOT_FOUND, EFI_SUCCESS, false},
      {"second call fails", false, EFI_BUFFER_TOO_SMALL, EFI_DEVICE_ERROR, false},
  };
  String.Languages = "en-US;fr-FR";
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    String.ZeroSizeSuccess = C.ZeroSizeSuccess;
    String.FirstCallStatus = C.First;
    String.LanguagesStatus = C.Second;
    // A pool copy of the list, or nullptr; the caller frees it.
    CHAR8* Languages = HiiLanguagesGet(Handle);
    EXPECT_EQ(Languages != nullptr, C.Answer);
    if (Languages != nullptr) {
      EXPECT_STREQ(Languages, "en-US;fr-FR");
      PoolFree(Languages);
    }
    // No languages: HiiStringSet sets nothing.
    String.Calls.clear();
    EXPECT_EQ(HiiStringSet(Handle, 21, u"x", nullptr), C.Answer ? 21 : 0);
    EXPECT_EQ(String.Calls.empty(), !C.Answer);
  }
}

// A language list that fills the size the firmware reported without a 0 byte is read no further
// than that size.
TEST_F(HiiStringsTest, LanguagesWithoutTerminatorAreReadWithinTheirSize) {
  String.Languages = "en-US;fr-FR";
  String.NoTerminator = true;
  CHAR8* Languages = HiiLanguagesGet(Handle);
  ASSERT_NE(Languages, nullptr);
  // The copy is 0-terminated although the recorder wrote the 11 bytes without a 0.
  EXPECT_STREQ(Languages, "en-US;fr-FR");
  PoolFree(Languages);
  EXPECT_EQ(HiiStringSet(Handle, 21, u"x", nullptr), 21);
  // The last language ends at the reported size, so fr-FR is set and nothing past it.
  ASSERT_EQ(String.Calls.size(), 2u);
  EXPECT_EQ(String.Calls[0].Language, "en-US");
  EXPECT_EQ(String.Calls[1].Language, "fr-FR");
}

// Fails each pool allocation of HiiStringSet in turn, for the firmware's list and then for the
// caller's, until a run makes fewer than K allocations.
TEST_F(HiiStringsTest, EveryAllocationFailingInTurnLeavesNothing) {
  String.Languages = "en-US;fr-FR";
  for (const char* Languages : {static_cast<const char*>(nullptr), "en-US;fr-FR"}) {
    // K is the allocation to fail, counted from Before.
    for (uint64_t K = 1;; K++) {
      SCOPED_TRACE(testing::Message() << "allocation " << K << (Languages ? " caller's list" : ""));
      String.Calls.clear();
      const uint64_t Before = Firmware.AllocationCount();
      Firmware.FailAllocation(K);
      const EFI_STRING_ID Result = HiiStringSet(Handle, 21, u"x", Languages);
      // Cleared before the checks, so only the call above meets the failure.
      Firmware.FailAllocation(0);
      EXPECT_EQ(Firmware.LiveAllocationCount(), 0u);
      // Fewer than K allocations means the Kth never happened, so the run went through unfailed
      // and the loop ends.
      if (Firmware.AllocationCount() - Before < K) {  // nothing failed: the run is complete
        EXPECT_EQ(Result, 21);
        break;
      }
      // Any failed allocation gives 0 and no protocol call, so every allocation comes before the
      // first SetString or NewString and is freed on the way out.
      EXPECT_EQ(Result, 0);
      EXPECT_TRUE(String.Calls.empty());
    }
  }
}

TEST_F(HiiStringsTest, NothingWithoutTheStringProtocol) {
  // Without the string protocol nothing is called, even with the caller's own list.
  ModuleHiiString = nullptr;
  String.Languages = "en-US";
  EXPECT_EQ(HiiStringSet(Handle, 21, u"x", nullptr), 0);
  EXPECT_EQ(HiiStringSet(Handle, 21, u"x", "en-US"), 0);
  EXPECT_EQ(HiiLanguagesGet(Handle), nullptr);
  EXPECT_TRUE(String.Calls.empty());
}

// ---- HiiPackagesAdd against a recording database ----

struct RecordingDatabase {
  EFI_HII_DATABASE_PROTOCOL Protocol{};
  // A copy of each list, taken during the call, so it outlives the caller's buffer.
  std::vector<std::vector<uint8_t>> Lists;
  std::vector<EFI_HANDLE> DriverHandles;
  // Forced status of NewPackageList.
  EFI_STATUS Answer = EFI_SUCCESS;
};
RecordingDatabase* Database = nullptr;

EFI_STATUS EFIAPI RecordNewPackageList(const EFI_HII_DATABASE_PROTOCOL*,
                                       const EFI_HII_PACKAGE_LIST_HEADER* List, EFI_HANDLE Driver,
                                       EFI_HII_HANDLE* Out) {
  const auto* Bytes = reinterpret_cast<const uint8_t*>(List);
  // PackageLength covers the whole list, header and end package included, so this copies exactly
  // the list handed over.
  Database->Lists.emplace_back(Bytes, Bytes + List->PackageLength);
  Database->DriverHandles.push_back(Driver);
  // On success the fixture's Handle is reported back; a refusal leaves *Out untouched.
  if (!EFI_ERROR(Database->Answer)) *Out = Handle;
  return Database->Answer;
}

struct HiiPackagesAddTest : HiiStringsTest {
  RecordingDatabase Db;
  // Keeps the string recorder from HiiStringsTest and adds the database recorder as the module's
  // database.
  void SetUp() override {
    HiiStringsTest::SetUp();
    Db.Protocol.NewPackageList = RecordNewPackageList;
    Database = &Db;
    ModuleHiiDatabase = &Db.Protocol;
  }
};

constexpr EFI_GUID StringsListGuid = {0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};
EFI_HANDLE const PackageOwner = reinterpret_cast<EFI_HANDLE>(0x5678);

// Wraps packages in the block form that HiiPackagesAdd takes: a 4-byte little-endian length
// counting itself, then the packages. Block({}) has length 4.
std::vector<uint8_t> Block(std::vector<uint8_t> Packages) {
  const uint32_t Length = static_cast<uint32_t>(Packages.size() + 4);
  std::vector<uint8_t> Out = {static_cast<uint8_t>(Length), static_cast<uint8_t>(Length >> 8), 0, 0};
  Out.insert(Out.end(), Packages.begin(), Packages.end());
  return Out;
}

TEST_F(HiiPackagesAddTest, OneBlockMakesAListEndedByTheEndPackage) {
  const auto* Strings = BootMessageStrings;
  uint32_t Length;
  std::memcpy(&Length, Strings, 4);
  // The block arguments end with a null pointer typed as a block.
  EXPECT_EQ(HiiPackagesAdd(&StringsListGuid, PackageOwner, Strings, static_cast<const UINT8*>(nullptr)), Handle);
  ASSERT_EQ(Db.Lists.size(), 1u);
  const auto& List = Db.Lists[0];
  EXPECT_EQ(std::memcmp(List.data(), &StringsListGuid, 16), 0);
  uint32_t PackageLength;
  std::memcpy(&PackageLength, List.data() + 16, 4);
  // The list is 20 header bytes, the block's Length - 4 package bytes and the 4-byte end package,
  // so Length + 20.
  EXPECT_EQ(PackageLength, Length + 20);
  EXPECT_EQ(List.size(), Length + 20);
  EXPECT_EQ(std::memcmp(List.data() + 20, Strings + 4, Length - 4), 0);
  EXPECT_EQ(std::vector<uint8_t>(List.end() - 4, List.end()), (std::vector<uint8_t>{0x04, 0x00, 0x00, 0xDF}));
  EXPECT_EQ(Db.DriverHandles[0], PackageOwner);
}

TEST_F(HiiPackagesAddTest, BlocksAreJoinedInArgumentOrderAtAnyAlignment) {
  // Each block holds one package: length 8 with type 0x04, and length 6 with type 0x05.
  auto First = Block({0x08, 0, 0, 0x04, 'a', 'b', 'c', 'd'});
  auto Second = Block({0x06, 0, 0, 0x05, 'e', 'f'});
  std::vector<uint8_t> Odd(1 + Second.size());
  std::memcpy(Odd.data() + 1, Second.data(), Second.size());  // length field unaligned
  // Second is passed at an odd address, so HiiPackagesAdd reads its length field unaligned.
  EXPECT_EQ(HiiPackagesAdd(&StringsListGuid, PackageOwner, First.data(), Odd.data() + 1, static_cast<const UINT8*>(nullptr)),
            Handle);
  ASSERT_EQ(Db.Lists.size(), 1u);
  // The two packages in argument order, each without its block length, then the end package.
  const std::vector<uint8_t> Want = {0x08, 0, 0, 0x04, 'a', 'b', 'c', 'd', 0x06, 0, 0, 0x05, 'e', 'f',
                                     0x04, 0x00, 0x00, 0xDF};
  EXPECT_EQ(std::vector<uint8_t>(Db.Lists[0].begin() + 20, Db.Lists[0].end()), Want);
}

TEST_F(HiiPackagesAddTest, NoHandle) {
  // A block of only its length field, with no packages.
  auto Empty = Block({});
  // Each case must give no HII handle. DatabaseCalls is how many lists reached the database:
  // blocks with no packages and a missing database never get there, and a failed first allocation
  // stops before it.
  struct Case {
    const char* Label;
    std::function<EFI_HII_HANDLE()> Call;
    size_t DatabaseCalls;
  } Cases[] = {
      {"no block", [] { return HiiPackagesAdd(&StringsListGuid, PackageOwner, static_cast<const UINT8*>(nullptr)); }, 0},
      {"blocks of length 4",
       [&] { return HiiPackagesAdd(&StringsListGuid, PackageOwner, Empty.data(), Empty.data(), static_cast<const UINT8*>(nullptr)); },
       0},
      {"database refuses",
       [&] {
         Db.Answer = EFI_INVALID_PARAMETER;
         return HiiPackagesAdd(&StringsListGuid, PackageOwner, BootMessageStrings, static_cast<const UINT8*>(nullptr));
       },
       1},
      {"no memory",
       [&] {
         Firmware.FailAllocation(1);
         return HiiPackagesAdd(&StringsListGuid, PackageOwner, BootMessageStrings, static_cast<const UINT8*>(nullptr));
       },
       0},
      {"no database",
       [&] {
         ModuleHiiDatabase = nullptr;
         return HiiPackagesAdd(&StringsListGuid, PackageOwner, BootMessageStrings, static_cast<const UINT8*>(nullptr));
       },
       0},
  };
  // The cases run in order on one fixture. The Db.Answer refusal stays set for the cases after it,
  // which reach no database.
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    Db.Lists.clear();
    EXPECT_EQ(C.Call(), nullptr);
    EXPECT_EQ(Db.Lists.size(), C.DatabaseCalls);
    // Even the refused registration frees the list it built.
    EXPECT_EQ(Firmware.LiveAllocationCount(), 0u);
  }
}

// ---- Start-up against the simulator's HII ----

const LibraryChainStep* Step(const char* Name) {
  // Finds a library initialiser by its name; nullptr when none has that name.
  for (UINTN Index = 0; Index < LibraryInitialiserCount; Index++) {
    if (std::string(LibraryInitialisers[Index].Name) == Name) return &LibraryInitialisers[Index];
  }
  return nullptr;
}

// Returns the text of Id in the Language package of the list registered under H, or a marker when
// the ID or the language is absent. H must belong to a registered list.
std::u16string StringIn(sim::HiiDatabase& Db, EFI_HII_HANDLE H, const std::string& Language, EFI_STRING_ID Id) {
  for (const auto& Package : Db.Find(H)->List.Strings) {
    if (Package.Language != Language) continue;
    auto Found = Package.Texts.find(Id);
    return Found == Package.Texts.end() ? u"(none)" : Found->second;
  }
  return u"(no language)";
}

TEST(HiiStartup, RegistersThePackageListForTheImage) {
  sim::Firmware Firmware;
  sim::HiiDatabase Db(Firmware);
  sim::HiiString Strings(Firmware, Db);
  // Runs the driver's entry point on the simulated firmware, with Db and Strings already
  // installed.
  const host::LoadedDriver Driver = host::LoadAndStartDriver(Firmware);
  EXPECT_EQ(Driver.EntryStatus, EFI_SUCCESS);

  ASSERT_EQ(Db.Lists().size(), 1u) << Db.LastError();
  const auto& Registered = *Db.Lists()[0];
  // The list carries the driver's GUID and image handle, and its HII handle is kept in
  // DriverHiiHandle.
  EXPECT_EQ(Registered.List.Guid, StringPackageListGuid);
  EXPECT_EQ(Registered.DriverHandle, Driver.ImageHandle);
  EXPECT_EQ(Registered.Handle, DriverHiiHandle);
  std::vector<std::string> Languages;
  for (const auto& Package : Registered.List.Strings) Languages.push_back(Package.Language);
  // One string package per language, in this order.
  EXPECT_EQ(Languages, (std::vector<std::string>{"en-US", "fr-FR", "zh-TW", "es-ES", "zh-CN"}));
  ASSERT_EQ(Registered.List.Packages.size(), 5u);
  // No version table on this platform: the placeholders stay.
  EXPECT_TRUE(StringIn(Db, DriverHiiHandle, "en-US", 21) == u"F.19");
  EXPECT_TRUE(StringIn(Db, DriverHiiHandle, "en-US", 22) == u"8532");
  EXPECT_TRUE(StringIn(Db, DriverHiiHandle, "en-US", 23) == u"05.23.04");
  // No SetString call was made, which matches the unchanged placeholders.
  EXPECT_TRUE(Strings.Sets().empty());
  for (const auto& [Address, Allocation] : Firmware.LiveAllocations()) {
    EXPECT_LT(Allocation.Size, 1024u) << "the list is freed once registered";
  }
}

// A firmware whose GetLanguages leaves the closing 0 byte out of the size it reports and the
// list it fills: the driver reads the list no further than that size and rewrites a string in
// every language of it.
TEST(HiiStartup, LanguagesReportedWithoutTheirTerminator) {
  sim::Firmware Firmware;
  sim::HiiDatabase Db(Firmware);
  sim::HiiString Strings(Firmware, Db);
  // The simulated string protocol now reports and fills the list without its 0 byte.
  Strings.LanguagesWithoutTerminator(true);
  const host::LoadedDriver Driver = host::LoadAndStartDriver(Firmware);
  ASSERT_EQ(Driver.EntryStatus, EFI_SUCCESS);
  ASSERT_EQ(Db.Lists().size(), 1u) << Db.LastError();

  CHAR8* Languages = HiiLanguagesGet(DriverHiiHandle);
  ASSERT_NE(Languages, nullptr);
  EXPECT_STREQ(Languages, "en-US;fr-FR;zh-TW;es-ES;zh-CN");
  PoolFree(Languages);
  // With no language list given, the call reads the firmware's list and sets ID 1 in each of the
  // five languages, zh-CN last.
  EXPECT_EQ(HiiStringSet(DriverHiiHandle, 1, u"x", nullptr), 1);
  std::vector<std::string> Set;
  for (const auto& Record : Strings.Sets()) Set.push_back(Record.Language);
  EXPECT_EQ(Set, (std::vector<std::string>{"en-US", "fr-FR", "zh-TW", "es-ES", "zh-CN"}));
  EXPECT_TRUE(StringIn(Db, DriverHiiHandle, "zh-CN", 1) == u"x");
}

TEST(HiiStartup, FinalInitialiserWithoutHii) {
  struct Case {
    const char* Label;
    bool Database, String;
  } Cases[] = {{"no HII at all", false, false}, {"string protocol only", false, true}};
  // Both cases lack the database protocol; they differ only in the string protocol.
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    sim::Firmware Firmware;
    sim::HiiDatabase Db(Firmware);
    std::unique_ptr<sim::HiiString> Strings;
    if (C.String) Strings = std::make_unique<sim::HiiString>(Firmware, Db);
    // Db installs the database protocol when it is built, so it is removed here.
    if (!C.Database) {
      ASSERT_EQ(Firmware.UninstallProtocol(Db.Handle(), EFI_HII_DATABASE_PROTOCOL::Guid, Db.Protocol()),
                EFI_SUCCESS);
    }
    ModuleStateReset();
    EFI_HANDLE Image = Firmware.LoadImage(PlatformConsoleEntryPoint);
    ASSERT_NE(Step("FinalInitialiser"), nullptr);
    // The first initialiser runs before HiiProtocols, which looks up the protocols, and before
    // FinalInitialiser, which needs the database.
    LibraryInitialisers[0].Run(Image, Firmware.SystemTable());
    Step("HiiProtocols")->Run(Image, Firmware.SystemTable());
    EXPECT_EQ(ModuleHiiDatabase, nullptr);
    EXPECT_EQ(ModuleHiiString != nullptr, C.String);
    // Without the database the final step aborts and no HII handle is set.
    EXPECT_EQ(Step("FinalInitialiser")->Run(Image, Firmware.SystemTable()), EFI_ABORTED);
    EXPECT_EQ(DriverHiiHandle, nullptr);
    // Only the start-up record, published before the registration, stays.
    ASSERT_EQ(Firmware.LiveAllocationCount(), 1u);
    EXPECT_EQ(Firmware.LiveAllocations().begin()->first, static_cast<void*>(ModuleStartupRecord));
  }
}

TEST(HiiStartup, RefusedRegistrationAborts) {
  sim::Firmware Firmware;
  sim::HiiDatabase Db(Firmware);
  sim::HiiString Strings(Firmware, Db);
  // A list under the same GUID is already there: the database refuses the second.
  std::vector<uint8_t> Other(24);
  std::memcpy(Other.data(), &StringPackageListGuid, 16);
  // 24 bytes: the GUID, the list length 24 with its low byte at 16, and an end package of length 4
  // whose type is at 23.
  Other[16] = 24;
  Other[20] = 4;
  Other[23] = EFI_HII_PACKAGE_END;
  EFI_HII_HANDLE First = nullptr;
  // Registered directly, with no driver handle.
  ASSERT_EQ(Db.Register(Other.data(), Other.size(), nullptr, &First), EFI_SUCCESS);

  ModuleStateReset();
  EFI_HANDLE Image = Firmware.LoadImage(PlatformConsoleEntryPoint);
  LibraryInitialisers[0].Run(Image, Firmware.SystemTable());
  Step("HiiProtocols")->Run(Image, Firmware.SystemTable());
  // The driver's list under the same GUID is refused, so start-up aborts.
  EXPECT_EQ(Step("FinalInitialiser")->Run(Image, Firmware.SystemTable()), EFI_ABORTED);
  EXPECT_EQ(DriverHiiHandle, nullptr);
  EXPECT_TRUE(Strings.Sets().empty()) << "no version strings without a handle";
}

}  // namespace
