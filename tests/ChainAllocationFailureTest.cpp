// The initialiser chain with each allocation failing in turn (pool, events and handles count
// alike): no crash, no leak, and every step's state either set up as in an undisturbed start or
// absent.
#include <algorithm>

#include <cstring>

#include "startup/Entry.h"
#include "core/Module.h"
#include "diag/PostCode.h"
#include "flash/FlashPart.h"
#include "flash/SpiController.h"
#include "platform/Environment.h"
#include "platform/Lookup.h"
#include "platform/Publications.h"
#include "platform/S3Script.h"
#include "platform/TscRate.h"
#include "platform/VariableAccess.h"
#include "sim/ConfigDatabase.h"
#include "sim/DxeServicesTable.h"
#include "sim/GraphicsModes.h"
#include "sim/HiiDatabase.h"
#include "sim/HiiString.h"
#include "sim/HobList.h"
#include "sim/LockBoxService.h"
#include "sim/LockPoints.h"
#include "sim/Pit8254.h"
#include "sim/PlatformServicesModel.h"
#include "sim/PointerConversion.h"
#include "sim/Sfdp.h"
#include "sim/Smm.h"
#include "sim/SpiControllerModel.h"
#include "sim/SpiFlashPart.h"
#include "sim/TextConsole.h"
#include "support/FlashParts.h"
#include "support/Platform.h"

namespace {

// A platform with every service the chain's steps so far look for, but the pointer-conversion
// service, the lock point and the awaited protocol, which arrive after start-up. The listed flash
// part is not the fitted one, so the walk ends with the generic part; post codes show on a
// console with graphics modes.
struct ChainRig {
  sim::Firmware Firmware;
  sim::Pit8254 Timer{Firmware};
  sim::HobList Hobs;
  sim::DxeServicesTable Dxe;
  sim::ConfigDatabase Config;
  sim::LockBoxService LockBoxes;
  sim::HiiDatabase Hii{Firmware};
  sim::HiiString Strings{Firmware, Hii};
  sim::SpiControllerModel Controller{Firmware};
  sim::SpiFlashPart Part{0xEF4018, sim::SfdpImage({})};
  sim::TextConsole Console;
  sim::GraphicsModes Graphics{{{800, 600}, {1024, 768}}};
  sim::PlatformServicesModel Services;
  ChainRig() {
    Config.Put64(ScriptTokenSpaceGuid, ScriptOutsideRecordToken, 0);
    Config.Put64(ScriptTokenSpaceGuid, ScriptSmramRecordToken, 0);
    LockBoxes.Install(Firmware);
    Hobs.AddGuidHob({0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}}, {1, 2, 3, 4});
    Hobs.AddGuidHob(DebugCodeHobGuid, {});
    Hobs.Install(Firmware);
    ListFlashParts(Config, Controller);
    Config.Install(Firmware);
    Part.Install(Firmware);
    Console.Install(Firmware);
    Graphics.Install(Firmware);
    Services.Install(Firmware);
    Dxe.AddMemorySpace(0xFF000000, 0x1000000, EfiGcdMemoryTypeMemoryMappedIo, EFI_MEMORY_RUNTIME, 0);
    Dxe.Install(Firmware);
    Firmware.SetImageCodeType(EfiRuntimeServicesCode);
  }
};

size_t DriverEvents(const sim::Firmware& F) {
  auto Events = F.OpenEvents();
  return std::count_if(Events.begin(), Events.end(), [](const sim::EventInfo& E) {
    return E.Function == PointerServiceNotify || E.Function == ExitBootServicesNotify ||
           E.Function == ScriptReadyToLockNotify || E.Function == VariableExitBootNotify ||
           E.Function == AwaitedProtocolNotify;
  });
}

uint64_t OutsideRecordToken(const ChainRig& Rig) {
  return Rig.Config.Find(ScriptTokenSpaceGuid, ScriptOutsideRecordToken)->Number;
}

TEST(ChainAllocationFailure, EveryStepIsSetUpOrAbsent) {
  uint64_t Total = 0;
  uint64_t Rate = 0;
  {
    ChainRig Rig;
    ModuleStateReset();
    EFI_HANDLE Image = Rig.Firmware.LoadImage(PlatformConsoleEntryPoint);
    const uint64_t Before = Rig.Firmware.AllocationCount();
    EXPECT_EQ(Rig.Firmware.StartImage(Image), EFI_SUCCESS);
    Total = Rig.Firmware.AllocationCount() - Before;
    Rate = *static_cast<uint64_t*>(Rig.Firmware.ConfigurationTable(TscFrequencyGuid));
    ASSERT_GT(Total, 3u);
    EXPECT_EQ(DriverEvents(Rig.Firmware), 5u);
    EXPECT_NE(CurrentScriptRecord, nullptr);
    EXPECT_NE(SharedListAnchor, nullptr);
    EXPECT_NE(ModuleStartupRecord, nullptr);
  }
  for (uint64_t K = 1; K <= Total; K++) {
    SCOPED_TRACE("allocation " + std::to_string(K) + " of " + std::to_string(Total) + " fails");
    ChainRig Rig;
    ModuleStateReset();
    EFI_HANDLE Image = Rig.Firmware.LoadImage(PlatformConsoleEntryPoint);
    Rig.Firmware.FailAllocation(K);
    const EFI_STATUS EntryStatus = Rig.Firmware.StartImage(Image);
    Rig.Firmware.FailAllocation(0);

    // The counter rate: published with the undisturbed value, or not at all.
    auto* Published = static_cast<uint64_t*>(Rig.Firmware.ConfigurationTable(TscFrequencyGuid));
    if (Published != nullptr) EXPECT_EQ(*Published, Rate);
    // The script record: published, waited on and this module's, or nothing of it at all.
    const bool Record = CurrentScriptRecord != nullptr;
    EXPECT_EQ(OutsideRecordToken(Rig), reinterpret_cast<uint64_t>(CurrentScriptRecord));
    EXPECT_EQ(Rig.Firmware.LivePageAllocationCount(), Record ? 1u : 0u) << "leak";
    // The two published records: installed, or neither installed nor allocated.
    const auto Anchors = Rig.Firmware.HandlesWith(SharedListProtocolGuid);
    const auto Startups = Rig.Firmware.HandlesWith(StartupRecordProtocolGuid);
    EXPECT_EQ(Anchors.size(), SharedListAnchor != nullptr ? 1u : 0u);
    EXPECT_EQ(Startups.size(), ModuleStartupRecord != nullptr ? 1u : 0u);
    EXPECT_EQ(Rig.Firmware.LiveAllocationCount(),
              (Published != nullptr ? 1u : 0u) + Anchors.size() + Startups.size())
        << "leak";
    EXPECT_EQ(Rig.Firmware.BadFreeCount(), 0u);

    EXPECT_EQ(ModuleHobList, Rig.Hobs.Start());
    EXPECT_NE(ModuleDxeServices, nullptr);
    EXPECT_TRUE(IsRuntimeImage);

    // The SPI layer and the flash part allocate nothing of their own; the post codes of the
    // two SPI candidates ask for consoles and modes, and a refused request is asked again.
    EXPECT_EQ(Rig.Config.Find(FlashLayoutTokenSpaceGuid, BiosRegionMappedBaseToken)->Number,
              0xFF300000u);
    EXPECT_EQ(ModuleSpiFlash, Rig.Part.Protocol());
    ASSERT_NE(ActiveFlashDevice, nullptr);
    EXPECT_EQ(ActiveFlashDevice->DeviceId, SfdpDeviceId);
    EXPECT_EQ(ActiveFlashDevice->SizeCode, 5);
    EXPECT_EQ(Rig.Config.Find(FlashPartTokenSpaceGuid, LastFlashPartToken)->Number, SfdpPartToken);
    auto Setting = Rig.Firmware.FindVariable(DebugCodeVariableName, DebugCodeVariableGuid);
    ASSERT_TRUE(Setting.has_value());
    EXPECT_EQ(Setting->Data, std::vector<uint8_t>{0x11});
    EXPECT_EQ(Rig.Console.Columns() > 0, true);
    EXPECT_NE(Rig.Console.Text().find("Debug code = 41"), std::string::npos);
    if (EFI_ERROR(EntryStatus)) {
      // A failed publication runs the finalisers: nothing of the chain stays registered.
      EXPECT_EQ(DriverEvents(Rig.Firmware), 0u);
      continue;
    }
    EXPECT_EQ(DriverEvents(Rig.Firmware),
              (PointerServiceEvent != nullptr ? 1u : 0u) + (ExitBootServicesEvent != nullptr ? 1u : 0u) +
                  (ScriptReadyToLockEvent != nullptr ? 1u : 0u) +
                  (VariableExitBootEvent != nullptr ? 1u : 0u) +
                  (AwaitedProtocolEvent != nullptr ? 1u : 0u));
    EXPECT_EQ(ScriptReadyToLockEvent != nullptr, Record);
    // The wait for the awaited protocol comes only after the start-up record.
    if (ModuleStartupRecord == nullptr) EXPECT_EQ(AwaitedProtocolEvent, nullptr);

    // What was set up works: the service arriving later is taken, the exit-boot member fires.
    const bool Waiting = PointerServiceEvent != nullptr;
    const bool Member = ExitBootServicesEvent != nullptr;
    const bool VariableMember = VariableExitBootEvent != nullptr;
    const bool Awaiting = AwaitedProtocolEvent != nullptr;
    sim::LockPoints Signals;
    Signals.DxeReadyToLock(Rig.Firmware);
    if (Record) {
      EXPECT_EQ(CurrentScriptRecord->Locked, 1);
      EXPECT_NE(Rig.LockBoxes.Find(ScriptTableBaseLockBoxGuid), nullptr);
    } else {
      EXPECT_TRUE(Rig.LockBoxes.Requests().empty());
    }
    int Awaited = 0;
    EFI_HANDLE AwaitedHandle = nullptr;
    Rig.Firmware.InstallProtocol(&AwaitedHandle, AwaitedProtocolGuid, &Awaited);
    EXPECT_EQ(AwaitedProtocolInterface, Awaiting ? &Awaited : nullptr);
    sim::PointerConversionService Service;
    Service.Install(Rig.Firmware);
    EXPECT_EQ(ModulePointerConversion != nullptr, Waiting);
    EXPECT_EQ(Service.Registered().count(&ModulePointerConversion), Waiting ? 1u : 0u);
    Rig.Firmware.ExitBootServices();
    EXPECT_EQ(ExitBootServicesSeen, Member);
    EXPECT_EQ(VariableExitBootSeen, VariableMember);
  }
}

// The initialisers of the SMM side with each allocation failing in turn: the SMRAM script record
// and the anchor in the SMM database are there whole or not at all.
TEST(ChainAllocationFailure, InsideSmmEveryRecordIsWholeOrAbsent) {
  auto Start = [](sim::Firmware& Fw) {
    S3ScriptInitialise(nullptr, Fw.SystemTable());
    VariableAccessInitialise(nullptr, Fw.SystemTable());
    SharedListPublish(nullptr, Fw.SystemTable());
  };
  uint64_t Total = 0;
  for (uint64_t K = 0; K <= Total + 1; K++) {
    SCOPED_TRACE("allocation " + std::to_string(K) + " fails");
    sim::Firmware Fw;
    ModuleStateReset();
    ModuleSystemTable = Fw.SystemTable();
    ModuleBootServices = Fw.BootServices();
    ModuleRuntimeServices = Fw.RuntimeServices();
    sim::ConfigDatabase Config;
    Config.Put64(ScriptTokenSpaceGuid, ScriptOutsideRecordToken, 0);
    Config.Put64(ScriptTokenSpaceGuid, ScriptSmramRecordToken, 0);
    Config.Install(Fw);
    sim::SmmEnvironment Smm(true);
    Smm.Install(Fw);
    const uint64_t Before = Fw.AllocationCount();
    Fw.FailAllocation(K);
    Start(Fw);
    Fw.FailAllocation(0);
    if (K == 0) {
      Total = Fw.AllocationCount() - Before;
      ASSERT_GE(Total, 2u);
    }
    const uint64_t Token = Config.Find(ScriptTokenSpaceGuid, ScriptSmramRecordToken)->Number;
    EXPECT_EQ(Token, reinterpret_cast<uint64_t>(SmmScriptRecord));
    EXPECT_EQ(Smm.Pool().LiveCount(), SmmScriptRecord != nullptr ? 1u : 0u) << "leak";
    EXPECT_EQ(Smm.Notifications().Registrations().size(), SmmScriptRecord != nullptr ? 4u : 1u)
        << "three for the script record, one for the variable service";
    EXPECT_EQ(Smm.Installations().size(), SharedListAnchor != nullptr ? 1u : 0u);
    EXPECT_EQ(Fw.LiveAllocationCount(), SharedListAnchor != nullptr ? 1u : 0u) << "leak";
    EXPECT_EQ(Fw.BadFreeCount() + Smm.Pool().BadFreeCount(), 0u);

    S3ScriptFinalise(nullptr, Fw.SystemTable());
    VariableAccessFinalise(nullptr, Fw.SystemTable());
    EXPECT_EQ(Smm.Pool().LiveCount(), 0u);
    EXPECT_EQ(Smm.Notifications().Registrations().size(), 1u);
  }
}

}  // namespace
