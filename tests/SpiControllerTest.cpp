// The SPI controller set-up: the descriptor arithmetic, the descriptor read through FDOC/FDOD,
// the BIOS region address published, the flash area made runtime, the SPI flash protocol, the
// pointer registrations, and a controller that is absent never being programmed.
#include <optional>

#include "flash/Config.h"
#include "flash/SpiController.h"
#include "platform/Environment.h"
#include "platform/Lookup.h"
#include "sim/ConfigDatabase.h"
#include "sim/DxeServicesTable.h"
#include "sim/PointerConversion.h"
#include "sim/Smm.h"
#include "sim/SpiControllerModel.h"
#include "sim/SpiFlashPart.h"
#include "support/Module.h"
#include "uefi/protocol/PointerConversion.h"

namespace {

// Each case subtracts the total size of the flash components from 4 GiB and adds the BIOS base
// taken from FREG1. In the first row, codes 5 and 4 give 16 MiB and 8 MiB, so 0x100000000 -
// 0x1800000 = 0xFE800000. FREG1 0x300 shifted left by 12 adds 0x300000, giving 0xFEB00000. A
// code-13 component has size 0, so the fourth row lands above 4 GiB at 0x100000000 + 0x10000.
TEST(SpiDescriptor, ComponentSizesAndBiosMappedBase) {
  struct Case {
    const char* Label;
    // Only bits 8 and 9 count here: 0x100 adds a second component, and the last row's 0xFFFFFCFF
    // clears both bits and leaves one.
    UINT32 MapDword1;
    UINT32 ComponentDword0;
    UINT32 Freg1;
    // This is 64-bit, so a sum past 4 GiB, as in the fourth row, is kept whole.
    UINT64 Mapped;
  } Cases[] = {
      {"two components 16 + 8 MiB, BIOS at 3 MiB", 0x100, 0x45, 0x300, 0xFEB00000},
      {"one component: the second counts 0", 0x000, 0x45, 0x300, 0xFF300000},
      {"density 15: absent component", 0x100, 0xF5, 0x000, 0xFF000000},
      {"density 13 on its own: size 0", 0x000, 0x0D, 0x010, 0x100010000},
      {"FREG1 limit bits are ignored", 0x000, 0x05, 0x0FFF0300, 0xFF300000},
      {"other map bits are ignored", 0xFFFFFCFF, 0x05, 0x0, 0xFF000000},
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(SpiBiosMappedBase(C.MapDword1, C.ComponentDword0, C.Freg1), C.Mapped) << C.Label;
  }
  // Each code doubles the size, starting from 512 KiB at code 0. Code 5 is 0x80000 << 5 = 16 MiB
  // and code 12 is 2 GiB, while codes 13 to 15 yield 0.
  EXPECT_EQ(SpiComponentSize(0), 0x80000u);
  EXPECT_EQ(SpiComponentSize(5), 0x1000000u);
  EXPECT_EQ(SpiComponentSize(12), 0x80000000u);
  for (UINT32 Code : {13u, 14u, 15u}) EXPECT_EQ(SpiComponentSize(Code), 0u) << Code;
}

// The fixture adds a configuration database to the module fixture, and WithDxe adds DXE services
// only for the tests that call it.
struct SpiControllerTest : ModuleFixture {
  sim::ConfigDatabase Config;
  sim::DxeServicesTable Dxe;
  void SetUp() override {
    ModuleFixture::SetUp();
    // The token already exists with the value 0 before the module runs, so the driver's set has an
    // entry to change, and a skipped probe leaves 0.
    Config.Put32(FlashLayoutTokenSpaceGuid, BiosRegionMappedBaseToken, 0);
    Config.Install(Firmware);
  }
  // Describes the 16 MiB below 4 GiB as memory-mapped I/O that can take EFI_MEMORY_RUNTIME, with
  // the given current attributes. It then points the module's DXE services pointer at the
  // installed table, so the driver's attribute calls reach this model.
  void WithDxe(UINT64 Attributes) {
    Dxe.AddMemorySpace(0xFF000000, 0x1000000, EfiGcdMemoryTypeMemoryMappedIo,
                       EFI_MEMORY_RUNTIME | 0x1 | 0x8, Attributes);
    Dxe.Install(Firmware);
    ModuleDxeServices = static_cast<EFI_DXE_SERVICES*>(
        Firmware.ConfigurationTable(DxeServicesTableGuid));
  }
  // Keeps only the values set on the mapped-base token, in call order, so a test can require
  // exactly one write.
  std::vector<UINT64> MappedBaseWrites() const {
    std::vector<UINT64> Values;
    for (const auto& Call : Config.SetCalls()) {
      if (Call.Space == FlashLayoutTokenSpaceGuid && Call.Token == BiosRegionMappedBaseToken) {
        Values.push_back(Call.Value);
      }
    }
    return Values;
  }
};

TEST_F(SpiControllerTest, DescriptorReadThroughTheObservabilityWindow) {
  // The controller model is given the same component and FREG1 values as the first and fifth
  // descriptor cases, so the published base must be 0xFEB00000.
  sim::SpiControllerModel Controller(Firmware, 0xFED1F000);
  Controller.SetComponents(2, 5, 4);
  Controller.SetFreg1(0x0FFF0300);
  // FDOC as earlier firmware left it: the bits outside the section and index fields are kept.
  const uint32_t Preset = 0x80000002;
  // This write happens before Start is taken from the log, so the set-up access is not among the
  // compared ones.
  MappedRegWrite32(0xFED1F000 + SpiFdoc, Preset | 0x7FFC);
  const size_t Start = Controller.Log().size();
  EXPECT_EQ(SpiControllerInit(nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(SpiBar, 0xFED1F000u);
  EXPECT_EQ(ModuleFlashAreaBase, 0xFF300000u);
  // 0xFF300000 + 0xD00000 = 0x100000000, so the flash area runs from the BIOS base up to 4 GiB.
  EXPECT_EQ(ModuleFlashAreaSize, 0xD00000u);
  EXPECT_EQ(MappedBaseWrites(), (std::vector<UINT64>{0xFEB00000}));
  EXPECT_EQ(Config.Find(FlashLayoutTokenSpaceGuid, BiosRegionMappedBaseToken)->Number, 0xFEB00000u);

  // Each descriptor word is read the same way. FDOC is read, then written back with its preset
  // bits kept and the 0x7FFC field replaced (first 0x4, then 0x1000), and then FDOD is read. The
  // first FDOD read is 16 bits wide and the second is 32.
  struct Expected {
    uint32_t Offset;
    int Width;
    bool IsWrite;
    uint64_t Value;
  } Sequence[] = {
      {SpiFdoc, 32, false, Preset | 0x7FFC},  {SpiFdoc, 32, true, Preset | 0x4},
      {SpiFdod, 16, false, 0x100},            {SpiFdoc, 32, false, Preset | 0x4},
      {SpiFdoc, 32, true, Preset | 0x1000},   {SpiFdod, 32, false, 0x45},
      {SpiFreg1, 32, false, 0x0FFF0300},
  };
  const auto& Log = Controller.Log();
  // This stops the test on a wrong count, since the loop below indexes the log by the expected
  // length.
  ASSERT_EQ(Log.size() - Start, std::size(Sequence));
  for (size_t Index = 0; Index < std::size(Sequence); Index++) {
    SCOPED_TRACE("access " + std::to_string(Index));
    EXPECT_EQ(Log[Start + Index].Offset, Sequence[Index].Offset);
    EXPECT_EQ(Log[Start + Index].Width, Sequence[Index].Width);
    EXPECT_EQ(Log[Start + Index].IsWrite, Sequence[Index].IsWrite);
    EXPECT_EQ(Log[Start + Index].Value, Sequence[Index].Value);
  }
}

// Each case builds its own firmware and resets the module's globals, so a SpiBar or protocol
// pointer left by the fixture or by an earlier case cannot hide a skipped probe.
TEST_F(SpiControllerTest, AbsentControllerIsNeverProgrammed) {
  struct Case {
    const char* Label;
    bool Fitted;
    uint16_t VendorId;
    uint32_t Bar;
  } Cases[] = {
      {"no function: the window reads all ones", false, 0, 0},
      {"vendor identifier 0xFFFF", true, 0xFFFF, 0xFED1F000},
      {"base register 0", true, 0x8086, 0x0},
      {"base register all ones", true, 0x8086, 0xFFFFFFFF},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    sim::Firmware Fw;
    ModuleStateReset();
    ModuleSystemTable = Fw.SystemTable();
    ModuleBootServices = Fw.BootServices();
    ModuleRuntimeServices = Fw.RuntimeServices();
    sim::ConfigDatabase Database;
    Database.Put32(FlashLayoutTokenSpaceGuid, BiosRegionMappedBaseToken, 0);
    Database.Install(Fw);
    std::optional<sim::SpiControllerModel> Controller;
    if (C.Fitted) Controller.emplace(Fw, C.Bar, C.VendorId);
    sim::SpiFlashPart Part(0xEF4018, {});
    Part.Install(Fw);

    EXPECT_EQ(SpiControllerInit(nullptr, nullptr), EFI_SUCCESS);
    EXPECT_EQ(SpiBar, 0u);
    // No set call means the mapped base is never published when the controller is missing, and the
    // preset 0 stays.
    EXPECT_TRUE(Database.SetCalls().empty());
    if (Controller) EXPECT_TRUE(Controller->Log().empty());
    // The rest of the set-up still happens.
    EXPECT_EQ(ModuleSpiFlash, Part.Protocol());
    // The flash area base is the same as when the controller is present, so it does not come from
    // the descriptor.
    EXPECT_EQ(ModuleFlashAreaBase, 0xFF300000u);
  }
}

// The range checked lies inside the one WithDxe describes. The last attribute call keeps the
// existing 0x1 and adds EFI_MEMORY_RUNTIME.
TEST_F(SpiControllerTest, FlashAreaKeepsItsAttributesAndBecomesRuntime) {
  WithDxe(0x1);
  SpiControllerInit(nullptr, nullptr);
  const auto& Calls = Dxe.AttributeCalls();
  ASSERT_FALSE(Calls.empty());
  EXPECT_EQ(Calls.back().Base, 0xFF300000u);
  EXPECT_EQ(Calls.back().Length, 0xD00000u);
  EXPECT_EQ(Calls.back().Attributes, EFI_MEMORY_RUNTIME | 0x1);
  EXPECT_EQ(Calls.back().Status, EFI_SUCCESS);
}

TEST_F(SpiControllerTest, WithoutDxeServicesOrInSmm) {
  // No DXE services table: nothing to ask, the protocol is still located.
  sim::SpiFlashPart Part(0xEF4018, {});
  Part.Install(Firmware);
  // With no DXE services table, Init still succeeds, so the attribute step is skipped rather than
  // failing the call.
  ModuleDxeServices = nullptr;
  EXPECT_EQ(SpiControllerInit(nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(ModuleSpiFlash, Part.Protocol());

  // Inside SMM nothing is changed and the protocol stays none.
  WithDxe(0x1);
  sim::SmmEnvironment Smm(true);
  Smm.Install(Firmware);
  // The count is taken after WithDxe, so only attribute calls made by the SMM Init could change
  // it.
  const size_t Before = Dxe.AttributeCalls().size();
  EXPECT_EQ(SpiControllerInit(nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(FlashRuntimeSetup(), EFI_NOT_READY);
  EXPECT_EQ(Dxe.AttributeCalls().size(), Before);
  // The first Init above set this pointer, so ending null shows that the SMM pass leaves no
  // located protocol behind.
  EXPECT_EQ(ModuleSpiFlash, nullptr);
}

TEST_F(SpiControllerTest, ThreePointersRegisteredAndWithdrawn) {
  sim::PointerConversionService Conversion;
  Conversion.Install(Firmware);
  // Marks the image as runtime and hands the module the conversion protocol found on the service's
  // handle, the conditions under which Init registers its pointers here.
  IsRuntimeImage = TRUE;
  ModulePointerConversion = static_cast<PointerConversionProtocol*>(Firmware.Interface(
      Firmware.HandlesWith(PointerConversionProtocol::Guid).at(0), PointerConversionProtocol::Guid));
  SpiControllerInit(nullptr, nullptr);
  // Init makes three registrations in a fixed order: the flash area base, the SPI base register
  // value and the flash protocol pointer.
  ASSERT_EQ(Conversion.Calls().size(), 3u);
  EXPECT_EQ(Conversion.Calls()[0].Address, &ModuleFlashAreaBase);
  EXPECT_EQ(Conversion.Calls()[1].Address, &SpiBar);
  EXPECT_EQ(Conversion.Calls()[2].Address, &ModuleSpiFlash);
  EXPECT_EQ(SpiControllerFini(nullptr, nullptr), EFI_SUCCESS);
  ASSERT_EQ(Conversion.Calls().size(), 6u);
  // Calls 3 to 5 come from Fini and are all unregistrations. Only the last address is checked, and
  // an empty Registered() shows that all three were withdrawn.
  for (size_t Index = 3; Index < 6; Index++) EXPECT_FALSE(Conversion.Calls()[Index].Register);
  EXPECT_EQ(Conversion.Calls()[5].Address, &ModuleSpiFlash);
  EXPECT_TRUE(Conversion.Registered().empty());
}

}  // namespace
