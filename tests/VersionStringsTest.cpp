// The version strings at start-up: a version table in a flash region of the platform's flash
// device map, read through the driver's flash-map lookup, written over strings 21 to 23 of the
// registered package list; and the table builder the tests and scenarios use.
#include "hii/BootMessageStrings.h"
#include "hii/HiiStrings.h"
#include "hii/VersionInfo.h"
#include "sim/ConfigDatabase.h"
#include "sim/FlashDeviceMap.h"
#include "sim/HashService.h"
#include "sim/HiiDatabase.h"
#include "sim/HiiString.h"
#include "sim/VersionTable.h"
#include "support/Platform.h"

namespace {

sim::VersionTableFields Fields() {
  sim::VersionTableFields F;
  F.BuildDate = {{2023, 5, 17}};
  F.BuildTime = {{9, 30, 0}};
  F.Item2 = "F.20";
  F.Item3 = "8600";
  F.Item4 = "06.01.02";
  F.Verex = "1.0";
  F.Ccbvex = "2.0";
  F.ReleaseDate = {{2024, 2, 29}};
  return F;
}

// A platform with HII and a flash device map holding the version table as its only region.
struct VersionPlatform {
  sim::Firmware Firmware;
  sim::HiiDatabase Database{Firmware};
  sim::HiiString Strings{Firmware, Database};
  sim::ConfigDatabase Config;
  sim::HashService Hash;
  std::unique_ptr<sim::FlashDeviceMap> Map;
  host::LoadedDriver Driver;

  // FailAt: the allocation (from the driver's start) that fails; 0 for none.
  explicit VersionPlatform(const sim::VersionTableFields& F, uint64_t FailAt = 0) {
    std::string Error;
    auto Table = sim::BuildVersionTable(F, Error);
    EXPECT_TRUE(Table.has_value()) << Error;
    Config.Install(Firmware);
    Hash.Install(Firmware);
    sim::FlashRegion Region;
    Region.Type = VersionTableRegionGuid;
    Region.Contents = Table.value_or(std::vector<uint8_t>{});
    Map = std::make_unique<sim::FlashDeviceMap>(std::vector<sim::FlashRegion>{Region});
    Map->Publish(Config);
    Firmware.FailAllocation(FailAt);
    Driver = host::LoadAndStartDriver(Firmware);
    Firmware.FailAllocation(0);
  }

  std::u16string Text(const std::string& Language, EFI_STRING_ID Id) {
    for (const auto& Package : Database.Find(DriverHiiHandle)->List.Strings) {
      if (Package.Language != Language) continue;
      auto Found = Package.Texts.find(Id);
      return Found == Package.Texts.end() ? u"(none)" : Found->second;
    }
    return u"(no language)";
  }
};

TEST(VersionStrings, TableBuilderPlacesEveryField) {
  std::string Error;
  auto Table = sim::BuildVersionTable(Fields(), Error);
  ASSERT_TRUE(Table) << Error;
  EXPECT_EQ(Table->size(), 512u);
  const std::pair<INT32, std::u16string> Want[] = {
      {0, u"05/17/2023"}, {1, u"09:30:00"}, {2, u"F.20"}, {3, u"8600"}, {4, u"06.01.02"},
      {5, u"1.0"},        {7, u"2.0"},      {8, u"02/29/2024"}};
  for (const auto& [Kind, Text] : Want) {
    SCOPED_TRACE(Kind);
    CHAR16 Buffer[32];
    UINTN Size = 32;
    ASSERT_EQ(VersionInfoDecode(Table->data(), Table->size(), Kind, &Size, Buffer), EFI_SUCCESS);
    EXPECT_TRUE(std::u16string(Buffer) == Text) << Narrow(Buffer);
  }
  CHAR16 Buffer[32];
  UINTN Size = 32;
  EXPECT_EQ(VersionInfoDecode(Table->data(), Table->size(), 6, &Size, Buffer), EFI_NOT_FOUND) << "no $PRODEX";

  auto TooSmall = Fields();
  TooSmall.Size = 350;
  EXPECT_FALSE(sim::BuildVersionTable(TooSmall, Error));
  EXPECT_NE(Error.find("does not fit"), std::string::npos) << Error;
  auto BadYear = Fields();
  BadYear.ReleaseDate = {{1999, 1, 1}};
  EXPECT_FALSE(sim::BuildVersionTable(BadYear, Error));
}

TEST(VersionStrings, ItemsComeFromTheFlashRegion) {
  VersionPlatform P(Fields());
  CHAR16 Buffer[32];
  UINTN Size = 32;
  EXPECT_EQ(VersionInfoGet(0, &Size, Buffer), EFI_SUCCESS);
  EXPECT_TRUE(std::u16string(Buffer) == u"05/17/2023");
  Size = 32;
  EXPECT_EQ(VersionInfoGet(8, &Size, Buffer), EFI_SUCCESS);
  EXPECT_TRUE(std::u16string(Buffer) == u"02/29/2024");
  // After exit-boot-services the flash map refuses every region.
  P.Firmware.ExitBootServices();
  Size = 32;
  EXPECT_EQ(VersionInfoGet(0, &Size, Buffer), EFI_NOT_FOUND);
}

TEST(VersionStrings, StringsTwentyOneToTwentyThreeAreRewrittenInTheLanguagesThatHaveThem) {
  VersionPlatform P(Fields());
  ASSERT_EQ(P.Driver.EntryStatus, EFI_SUCCESS);
  ASSERT_NE(DriverHiiHandle, nullptr);
  EXPECT_TRUE(P.Text("en-US", 21) == u"F.20");
  EXPECT_TRUE(P.Text("en-US", 22) == u"8600");
  EXPECT_TRUE(P.Text("en-US", 23) == u"06.01.02");
  EXPECT_TRUE(P.Text("fr-FR", 21) == u"(none)") << "fr-FR skips the version strings";
  // Each string: set in en-US, refused in fr-FR (which skips the ID), and the walk stops there.
  std::vector<std::string> Calls;
  for (const auto& Set : P.Strings.Sets()) {
    Calls.push_back(std::to_string(Set.Id) + " " + Set.Language + (EFI_ERROR(Set.Status) ? " refused" : ""));
  }
  EXPECT_EQ(Calls, (std::vector<std::string>{"21 en-US", "21 fr-FR refused", "22 en-US", "22 fr-FR refused",
                                             "23 en-US", "23 fr-FR refused"}));
}

TEST(VersionStrings, AnItemThatCannotBeReadKeepsItsPackagedText) {
  auto F = Fields();
  // Item 3 runs to 40 characters: more than the 32 the start-up reads. Item 4 at 65 is its tail.
  F.Item3 = std::string(40, 'x');
  F.Item4.reset();
  VersionPlatform P(F);
  EXPECT_TRUE(P.Text("en-US", 21) == u"F.20");
  EXPECT_TRUE(P.Text("en-US", 22) == u"8532");
  EXPECT_TRUE(P.Text("en-US", 23) == u"xxxxxxxxxxxxxx");
}

TEST(VersionStrings, EachAllocationFailingInTurn) {
  uint64_t Total = 0;
  {
    VersionPlatform P(Fields());
    Total = P.Firmware.AllocationCount();
  }
  ASSERT_GT(Total, 5u);
  for (uint64_t K = 1; K <= Total; K++) {
    SCOPED_TRACE("allocation " + std::to_string(K) + " fails");
    VersionPlatform P(Fields(), K);
    EXPECT_EQ(P.Driver.EntryStatus, EFI_SUCCESS);
    // What stays is at most what start-up publishes for other modules (the counter rate, the
    // shared list anchor, the start-up record): the package list and every language list and
    // digest buffer are freed on every path.
    EXPECT_LE(P.Firmware.LiveAllocationCount(), 3u);
    for (const auto& [Address, Allocation] : P.Firmware.LiveAllocations()) {
      EXPECT_TRUE(Allocation.Size == 8 || Allocation.Size == 16 || Allocation.Size == 24)
          << Allocation.Size << " bytes left";
    }
    EXPECT_EQ(P.Firmware.BadFreeCount(), 0u);
    if (DriverHiiHandle == nullptr) {
      EXPECT_TRUE(P.Database.Lists().empty());
      continue;
    }
    // Each version string is either the table's or the packaged one.
    const std::pair<EFI_STRING_ID, std::pair<std::u16string, std::u16string>> Strings[] = {
        {21, {u"F.20", u"F.19"}}, {22, {u"8600", u"8532"}}, {23, {u"06.01.02", u"05.23.04"}}};
    for (const auto& [Id, Texts] : Strings) {
      const std::u16string Got = P.Text("en-US", Id);
      EXPECT_TRUE(Got == Texts.first || Got == Texts.second) << Id << " " << Narrow(Got.c_str());
    }
  }
}

TEST(VersionStrings, NoVersionRegionKeepsThePlaceholders) {
  sim::Firmware Firmware;
  sim::HiiDatabase Database(Firmware);
  sim::HiiString Strings(Firmware, Database);
  sim::ConfigDatabase Config;
  Config.Install(Firmware);
  sim::HashService Hash;
  Hash.Install(Firmware);
  sim::FlashRegion Other;
  Other.Type = {0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  Other.Contents.assign(512, 0);
  sim::FlashDeviceMap Map({Other});
  Map.Publish(Config);
  host::LoadAndStartDriver(Firmware);
  EXPECT_TRUE(Strings.Sets().empty());
}

}  // namespace
