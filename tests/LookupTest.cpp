// Configuration-table and HOB lookups, and the two initialisers that fill their caches.
#include <cstring>
#include <vector>

#include "platform/Lookup.h"
#include "sim/HobList.h"
#include "support/Module.h"

namespace {

constexpr EFI_GUID GuidA = {0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};
constexpr EFI_GUID GuidB = {0x55555555, 0x6666, 0x7777, {8, 8, 8, 8, 8, 8, 8, 8}};

struct LookupTest : ModuleFixture {
  // A system table whose configuration table is Entries, for layouts the firmware's own
  // installation service never produces (two entries with one GUID).
  EFI_SYSTEM_TABLE Copy{};
  void UseEntries(std::vector<EFI_CONFIGURATION_TABLE>& Entries) {
    Copy = *Firmware.SystemTable();
    Copy.NumberOfTableEntries = Entries.size();
    Copy.ConfigurationTable = Entries.empty() ? nullptr : Entries.data();
    ModuleSystemTable = &Copy;
  }
};

TEST_F(LookupTest, ConfigTableLookupFindsTheFirstEntryOrNone) {
  int First = 1, Second = 2, Other = 3;
  struct Case {
    const char* Label;
    std::vector<EFI_CONFIGURATION_TABLE> Entries;
    EFI_STATUS Status;
    void* Table;
  } Cases[] = {
      {"no entries", {}, EFI_NOT_FOUND, nullptr},
      {"only other GUIDs", {{GuidB, &Other}}, EFI_NOT_FOUND, nullptr},
      {"after another GUID", {{GuidB, &Other}, {GuidA, &First}}, EFI_SUCCESS, &First},
      {"two with the GUID: the lower index wins",
       {{GuidA, &First}, {GuidB, &Other}, {GuidA, &Second}},
       EFI_SUCCESS,
       &First},
  };
  for (auto& C : Cases) {
    SCOPED_TRACE(C.Label);
    UseEntries(C.Entries);
    VOID* Table = &Other;
    EXPECT_EQ(ConfigTableLookup(&GuidA, &Table), C.Status);
    EXPECT_EQ(Table, C.Table);
  }
}

TEST_F(LookupTest, HobListIsLookedForAgainUntilFoundThenKept) {
  EXPECT_EQ(HobListGet(), nullptr);
  EXPECT_EQ(GuidHobFirst(&GuidA), nullptr);

  sim::HobList Hobs;
  Hobs.AddGuidHob(GuidA, {1, 2, 3});
  Hobs.Install(Firmware);
  EXPECT_EQ(HobListGet(), Hobs.Start());

  // Once found it is kept, even if the table entry goes away.
  Firmware.InstallConfigurationTable(HobListGuid, nullptr);
  EXPECT_EQ(HobListGet(), Hobs.Start());
}

TEST_F(LookupTest, GuidHobWalk) {
  sim::HobList Hobs;
  Hobs.AddHob(0x0003, std::vector<uint8_t>(40, 0xAA))  // a HOB of another type
      .AddGuidHob(GuidB, {9})                          // another name
      .AddGuidHob(GuidA, {1})
      .AddGuidHob(GuidA, {2});
  Hobs.Install(Firmware);

  EFI_HOB_GUID_TYPE* First = GuidHobFirst(&GuidA);
  ASSERT_NE(First, nullptr);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(First + 1)[0], 1);
  // A matching start is its own answer; the next one is found from after it.
  EXPECT_EQ(GuidHobNext(&GuidA, First), First);
  auto* AfterFirst = reinterpret_cast<uint8_t*>(First) + First->Header.HobLength;
  EFI_HOB_GUID_TYPE* Second = GuidHobNext(&GuidA, AfterFirst);
  ASSERT_NE(Second, nullptr);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(Second + 1)[0], 2);
  auto* AfterSecond = reinterpret_cast<uint8_t*>(Second) + Second->Header.HobLength;
  EXPECT_EQ(GuidHobNext(&GuidA, AfterSecond), nullptr);
  const EFI_GUID Missing = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
  EXPECT_EQ(GuidHobFirst(&Missing), nullptr);
}

TEST_F(LookupTest, ListsThatEndAtOnce) {
  struct Case {
    const char* Label;
    std::vector<uint8_t> Raw;
  } Cases[] = {
      {"the first HOB is the end of the list", {}},
      // A length shorter than the header would never move on; the walk ends there.
      {"a HOB of length 0", {0x04, 0x00, 0x00, 0x00, 0, 0, 0, 0}},
      {"a HOB of length 4", {0x03, 0x00, 0x04, 0x00, 0, 0, 0, 0}},
  };
  for (auto& C : Cases) {
    SCOPED_TRACE(C.Label);
    LookupStateReset();
    sim::HobList Hobs;
    Hobs.AddRaw(C.Raw);
    Hobs.Install(Firmware);
    EXPECT_EQ(GuidHobFirst(&GuidA), nullptr);
  }
}

TEST_F(LookupTest, Initialisers) {
  EXPECT_EQ(HobListInitialise(nullptr, Firmware.SystemTable()), EFI_SUCCESS);
  EXPECT_EQ(ModuleHobList, nullptr);
  EXPECT_EQ(DxeServicesInitialise(nullptr, Firmware.SystemTable()), EFI_NOT_FOUND);
  EXPECT_EQ(ModuleDxeServices, nullptr);

  sim::HobList Hobs;
  Hobs.Install(Firmware);
  EFI_DXE_SERVICES Dxe{};
  Firmware.InstallConfigurationTable(DxeServicesTableGuid, &Dxe);
  EXPECT_EQ(HobListInitialise(nullptr, Firmware.SystemTable()), EFI_SUCCESS);
  EXPECT_EQ(ModuleHobList, Hobs.Start());
  EXPECT_EQ(DxeServicesInitialise(nullptr, Firmware.SystemTable()), EFI_SUCCESS);
  EXPECT_EQ(ModuleDxeServices, &Dxe);
}

}  // namespace

namespace {

// Its last eight bytes read as a HOB header: type 3, length 16.
constexpr EFI_GUID HeaderShapedGuid = {0x11223344, 0x5566, 0x7788, {0x03, 0x00, 0x10, 0x00, 0, 0, 0, 0}};

}  // namespace

// A GUID-extension HOB shorter than 24 bytes has no name to read: it is passed over, and the
// bytes after it are never taken for its name.
TEST_F(LookupTest, ShortGuidHobIsPassedOver) {
  std::vector<uint8_t> Front(8);
  std::memcpy(Front.data(), &HeaderShapedGuid, 8);
  sim::HobList Hobs;
  Hobs.AddHob(EFI_HOB_TYPE_GUID_EXTENSION, Front)  // 16 bytes: header and half a name
      .AddHob(0x0003, std::vector<uint8_t>(8, 0))   // its header is the name's second half
      .AddGuidHob(GuidB, {5});
  Hobs.Install(Firmware);
  EXPECT_EQ(GuidHobFirst(&HeaderShapedGuid), nullptr);
  EXPECT_NE(GuidHobFirst(&GuidB), nullptr) << "the walk goes on past the short HOB";
}

// A PI list starts with the hand-off HOB, which says where the list ends: the walk stops there
// even when no end-of-list HOB comes first.
TEST_F(LookupTest, HandoffHobBoundsTheWalk) {
  {
    SCOPED_TRACE("a well-formed list");
    LookupStateReset();
    sim::HobList Hobs;
    Hobs.AddHandoff().AddGuidHob(GuidB, {1}).AddGuidHob(GuidA, {2});
    Hobs.Install(Firmware);
    EXPECT_NE(GuidHobFirst(&GuidA), nullptr);
    EXPECT_NE(GuidHobFirst(&GuidB), nullptr);
  }
  {
    SCOPED_TRACE("bytes past the stated end");
    LookupStateReset();
    sim::HobList Hobs;
    Hobs.AddHandoff().AddGuidHob(GuidB, {1}).EndHere().AddGuidHob(GuidA, {2});
    Hobs.Install(Firmware);
    EXPECT_EQ(GuidHobFirst(&GuidA), nullptr);
    EXPECT_NE(GuidHobFirst(&GuidB), nullptr);
  }
  {
    SCOPED_TRACE("a HOB that runs past the stated end");
    LookupStateReset();
    sim::HobList Hobs;
    Hobs.AddHandoff().AddGuidHob(GuidB, {1}).EndHere().AddRaw({0x04, 0x00, 0x20, 0x00, 0, 0, 0, 0});
    std::vector<uint8_t> Name(16);
    std::memcpy(Name.data(), &GuidA, 16);
    Hobs.AddRaw(Name).AddRaw(std::vector<uint8_t>(8, 0));
    Hobs.Install(Firmware);
    EXPECT_EQ(GuidHobFirst(&GuidA), nullptr);
  }
}

// An end the hand-off HOB states that cannot be the list's is not used as a bound: the walk
// goes on to the end-of-list HOB as it does without a hand-off HOB, and finds every GUID HOB.
TEST_F(LookupTest, ImplausibleStatedEndIsNotABound) {
  struct Case {
    const char* Label;
    uint64_t (*End)(uint64_t ListStart);
  } Cases[] = {
      {"zero", [](uint64_t) -> uint64_t { return 0; }},
      {"just below the list's start", [](uint64_t Start) -> uint64_t { return Start - 8; }},
      {"the last eight bytes of the address space", [](uint64_t) -> uint64_t { return ~0ull - 7; }},
      {"the top byte", [](uint64_t) -> uint64_t { return ~0ull; }},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    LookupStateReset();
    sim::HobList Hobs;
    Hobs.AddHandoff().AddGuidHob(GuidB, {1}).AddGuidHob(GuidA, {2});
    Hobs.Install(Firmware);
    auto* Handoff = static_cast<EFI_HOB_HANDOFF_INFO_TABLE*>(const_cast<void*>(Hobs.Start()));
    Handoff->EfiEndOfHobList = C.End(reinterpret_cast<uint64_t>(Hobs.Start()));
    EXPECT_NE(GuidHobFirst(&GuidA), nullptr);
    EXPECT_NE(GuidHobFirst(&GuidB), nullptr);
  }
}
