// Variable-access set-up: the variable region and the store start from the flash map, the three
// pointer registrations and their withdrawal, the exit-boot member, and the SMM variable service
// present or awaited.
#include <algorithm>
#include <optional>
#include <vector>

#include "flash/FlashMap.h"
#include "platform/Environment.h"
#include "platform/VariableAccess.h"
#include "sim/ConfigDatabase.h"
#include "sim/FlashDeviceMap.h"
#include "sim/HashService.h"
#include "sim/PointerConversion.h"
#include "sim/Smm.h"
#include "support/Module.h"

namespace {

// A region of the variable-region type whose 0x100 bytes give the VariableRegionLength of 0x100
// that RegionsAndStoreStart expects whenever this region is present.
sim::FlashRegion VariableRegion() {
  sim::FlashRegion R;
  R.Type = VariableRegionTypeGuid;
  R.Contents = std::vector<uint8_t>(0x100, 0xFF);
  return R;
}

// A region with identifier 0xFFFF that starts with a firmware-volume header of HeaderLength.
sim::FlashRegion StoreRegion(uint16_t HeaderLength, size_t Size = 0x80) {
  sim::FlashRegion R;
  R.Type = IdKeyedRegionTypeGuid;
  R.Identity = sim::FlashDeviceMap::IdKeyedIdentity(0, VariableStoreRegionId);
  R.Contents = std::vector<uint8_t>(Size, 0);
  // The header length is stored little-endian at offsets 0x30 and 0x31, so a region needs at least
  // 0x32 bytes to hold it; a 0x31-byte region gets no length and is expected to yield no store
  // start. For example, HeaderLength 0x48 writes 0x48 then 0x00.
  if (Size >= 0x32) {
    R.Contents[0x30] = static_cast<uint8_t>(HeaderLength);
    R.Contents[0x31] = static_cast<uint8_t>(HeaderLength >> 8);
  }
  return R;
}

// SetUp installs the configuration database and the hash service before each test. Map is optional
// so that Place can replace it with a new map for each case.
struct VariableAccessTest : ModuleFixture {
  sim::ConfigDatabase Config;
  sim::HashService Hash;
  std::optional<sim::FlashDeviceMap> Map;

  void SetUp() override {
    ModuleFixture::SetUp();
    Config.Install(Firmware);
    Hash.Install(Firmware);
  }
  // Replaces any earlier map and publishes it to the configuration database. It must run before
  // VariableAccessInitialise for the regions to be found.
  void Place(std::vector<sim::FlashRegion> Regions) {
    Map.emplace(std::move(Regions));
    Map->Publish(Config);
  }
  // The environment as a runtime or boot-service image with the pointer-conversion service.
  void Environment(sim::PointerConversionService& Service, EFI_MEMORY_TYPE CodeType) {
    Service.Install(Firmware);
    Firmware.SetImageCodeType(CodeType);
    // RuntimeImageInitialise and SmmExitBootInitialise run for this image before
    // VariableAccessInitialise. The tests below expect pointer registration with a runtime code
    // type and none with a boot-service code type.
    EFI_HANDLE Image = Firmware.LoadImage(NoEntry);
    RuntimeImageInitialise(Image, Firmware.SystemTable());
    SmmExitBootInitialise(Image, Firmware.SystemTable());
  }
  // Counts open events that run VariableExitBootNotify at TPL_CALLBACK in the exit-boot group.
  // Initialise is expected to leave exactly one and Finalise none.
  size_t ExitBootMembers() const {
    auto Events = Firmware.OpenEvents();
    return std::count_if(Events.begin(), Events.end(), [](const sim::EventInfo& E) {
      return E.Function == VariableExitBootNotify && E.NotifyTpl == TPL_CALLBACK &&
             E.Group == EfiEventExitBootServicesGuid;
    });
  }
};

TEST_F(VariableAccessTest, RegionsAndStoreStart) {
  struct Case {
    const char* Label;
    std::vector<sim::FlashRegion> Regions;
    bool HasVariableRegion;
    // In the "no variable region" case, the store region is the only region, so its index is 0.
    // Its header length of 0x1234 goes past the 0x80-byte region and is still expected to be added
    // to the region's address.
    int StoreIndex;  // region holding the store, -1: none
    uint64_t Offset;
  } Cases[] = {
      {"both regions", {VariableRegion(), StoreRegion(0x48)}, true, 1, 0x48},
      {"no region with identifier 0xFFFF", {VariableRegion()}, true, -1, 0},
      {"store region too short for the header's length", {VariableRegion(), StoreRegion(0, 0x31)},
       true, -1, 0},
      {"no variable region", {StoreRegion(0x1234)}, false, 0, 0x1234},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    // All cases share one fixture, so the module state is reset and the finaliser runs at the end
    // of each case; otherwise the exit-boot event and the globals from one case would carry into
    // the next.
    VariableAccessStateReset();
    Place(C.Regions);
    EXPECT_EQ(VariableAccessInitialise(nullptr, Firmware.SystemTable()), EFI_SUCCESS);
    EXPECT_EQ(VariableRegionBase, C.HasVariableRegion ? Map->RegionAddress(0) : 0u);
    EXPECT_EQ(VariableRegionLength, C.HasVariableRegion ? 0x100u : 0u);
    EXPECT_EQ(VariableStoreStart,
              C.StoreIndex < 0 ? 0u : Map->RegionAddress(C.StoreIndex) + C.Offset);
    VariableAccessFinalise(nullptr, Firmware.SystemTable());
  }
}

TEST_F(VariableAccessTest, NoFlashMapLeavesEverythingAbsent) {
  EXPECT_EQ(VariableAccessInitialise(nullptr, Firmware.SystemTable()), EFI_SUCCESS);
  EXPECT_EQ(VariableRegionBase, 0u);
  EXPECT_EQ(VariableRegionLength, 0u);
  EXPECT_EQ(VariableStoreStart, 0u);
  // Even without a flash map, the runtime-services pointer is taken and the exit-boot member is
  // created.
  EXPECT_EQ(VariableRuntimeServices, Firmware.RuntimeServices());
  EXPECT_EQ(ExitBootMembers(), 1u);
}

TEST_F(VariableAccessTest, RuntimeImageRegistersThreePointersInOrderAndWithdrawsThem) {
  Place({VariableRegion(), StoreRegion(0x48)});
  sim::PointerConversionService Service;
  Environment(Service, EfiRuntimeServicesCode);
  // Calls made by Environment are skipped, so only those made by VariableAccessInitialise are
  // checked.
  const size_t Before = Service.Calls().size();
  VariableAccessInitialise(nullptr, Firmware.SystemTable());
  EXPECT_EQ(VariableRuntimeServices, Firmware.RuntimeServices());
  std::vector<void*> Registered;
  for (size_t I = Before; I < Service.Calls().size(); I++) {
    EXPECT_TRUE(Service.Calls()[I].Register);
    Registered.push_back(Service.Calls()[I].Address);
  }
  // The three addresses are registered in this order, and the finaliser is expected to withdraw
  // them in the same order.
  const std::vector<void*> Expected{&VariableRuntimeServices, &VariableRegionBase,
                                    &VariableStoreStart};
  EXPECT_EQ(Registered, Expected);
  EXPECT_EQ(ExitBootMembers(), 1u);

  const size_t AfterStart = Service.Calls().size();
  EXPECT_EQ(VariableAccessFinalise(nullptr, Firmware.SystemTable()), EFI_SUCCESS);
  std::vector<void*> Withdrawn;
  for (size_t I = AfterStart; I < Service.Calls().size(); I++) {
    EXPECT_FALSE(Service.Calls()[I].Register);
    Withdrawn.push_back(Service.Calls()[I].Address);
  }
  EXPECT_EQ(Withdrawn, Expected);
  EXPECT_EQ(ExitBootMembers(), 0u);
  EXPECT_EQ(VariableExitBootEvent, nullptr);
}

TEST_F(VariableAccessTest, BootServiceImageRegistersNothingButSeesExitBoot) {
  Place({VariableRegion(), StoreRegion(0x48)});
  sim::PointerConversionService Service;
  Environment(Service, EfiBootServicesCode);
  VariableAccessInitialise(nullptr, Firmware.SystemTable());
  EXPECT_TRUE(Service.Registered().empty());
  const uint64_t Start = VariableStoreStart;
  EXPECT_FALSE(VariableExitBootSeen);
  // After exit-boot, the flag is set; FlashRegionById is expected to return 0 for the store's
  // identifier, while VariableStoreStart keeps its start-up value.
  Firmware.ExitBootServices();
  EXPECT_TRUE(VariableExitBootSeen);
  // Inside ExitBootServices the member only sets the flag; its event stays for the finaliser.
  EXPECT_EQ(ExitBootMembers(), 1u);
  EXPECT_NE(VariableExitBootEvent, nullptr);
  // The map is refused from now on; the values gathered at start-up stay.
  EXPECT_EQ(FlashRegionById(VariableStoreRegionId, 1), 0u);
  EXPECT_EQ(VariableStoreStart, Start);
  EXPECT_NE(Start, 0u);
  EXPECT_EQ(VariableAccessFinalise(nullptr, Firmware.SystemTable()), EFI_SUCCESS);
  EXPECT_EQ(ExitBootMembers(), 0u);
  EXPECT_EQ(VariableExitBootEvent, nullptr);
}

TEST_F(VariableAccessTest, InsideSmmTheVariableServiceIsTakenOrAwaited) {
  int ServiceInterface = 0;
  struct Case {
    const char* Label;
    bool Present;
    EFI_STATUS SmstFailure;
  } Cases[] = {
      {"service present", true, EFI_SUCCESS},
      {"service arrives later", false, EFI_SUCCESS},
      {"no SMM system table", false, EFI_NOT_READY},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    // Each case uses a new firmware and reset module state. ModuleSystemTable is not set, so only
    // the SMM path is taken.
    sim::Firmware Fw;
    ModuleStateReset();
    ModuleBootServices = Fw.BootServices();
    ModuleRuntimeServices = Fw.RuntimeServices();
    sim::SmmEnvironment Smm(true);
    Smm.Install(Fw);
    Smm.FailGetSmstLocation(C.SmstFailure);
    if (C.Present) Smm.InstallSmmProtocol(SmmVariableServiceGuid, &ServiceInterface);
    EXPECT_EQ(VariableAccessInitialise(nullptr, Fw.SystemTable()), EFI_SUCCESS);
    EXPECT_EQ(VariableRuntimeServices, nullptr) << "outside-SMM steps only";
    EXPECT_EQ(Fw.OpenEventCount(), 0u);
    // When the SMM system table cannot be located, VariableSmst stays null and no wait for the
    // service is registered.
    if (C.SmstFailure != EFI_SUCCESS) {
      EXPECT_EQ(VariableSmst, nullptr);
      EXPECT_TRUE(Smm.Notifications().Registrations().empty());
      continue;
    }
    EXPECT_EQ(VariableSmst, Smm.Table());
    EXPECT_EQ(SmmVariableService, C.Present ? &ServiceInterface : nullptr);
    // A present service is taken at once with no registration. An absent one gets a single
    // registration, and when the protocol is installed later, that registration fires once with
    // EFI_SUCCESS.
    EXPECT_EQ(Smm.Notifications().Registrations().size(), C.Present ? 0u : 1u);
    if (!C.Present) {
      Smm.InstallSmmProtocol(SmmVariableServiceGuid, &ServiceInterface);
      EXPECT_EQ(SmmVariableService, &ServiceInterface);
      ASSERT_EQ(Smm.Notifications().Calls().size(), 1u);
      EXPECT_EQ(Smm.Notifications().Calls()[0].Status, EFI_SUCCESS);
    }
    // Nothing was registered outside SMM, so the finaliser withdraws nothing.
    EXPECT_EQ(VariableAccessFinalise(nullptr, Fw.SystemTable()), EFI_SUCCESS);
    EXPECT_EQ(Smm.Notifications().Registrations().size(), C.Present ? 0u : 1u)
        << "the wait for the service is never withdrawn";
  }
}

}  // namespace
