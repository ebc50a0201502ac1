// The initialiser chain with each allocation failing in turn (pool, events and handles count
// alike): no crash, no leak, and every step's state either set up as in an undisturbed start or
// absent.
#include <algorithm>

#include "core/Entry.h"
#include "core/Module.h"
#include "platform/Environment.h"
#include "platform/Lookup.h"
#include "platform/TscRate.h"
#include "sim/DxeServicesTable.h"
#include "sim/HobList.h"
#include "sim/Pit8254.h"
#include "sim/PointerConversion.h"
#include "support/Platform.h"

namespace {

// A platform with every service the chain's steps so far look for, but the pointer-conversion
// service, which arrives after start-up.
struct ChainRig {
  sim::Firmware Firmware;
  sim::Pit8254 Timer{Firmware};
  sim::HobList Hobs;
  sim::DxeServicesTable Dxe;
  ChainRig() {
    Hobs.AddGuidHob({0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}}, {1, 2, 3, 4});
    Hobs.Install(Firmware);
    Dxe.AddMemorySpace(0xFF000000, 0x1000000, EfiGcdMemoryTypeMemoryMappedIo, EFI_MEMORY_RUNTIME, 0);
    Dxe.Install(Firmware);
    Firmware.SetImageCodeType(EfiRuntimeServicesCode);
  }
};

size_t DriverEvents(const sim::Firmware& F) {
  auto Events = F.OpenEvents();
  return std::count_if(Events.begin(), Events.end(), [](const sim::EventInfo& E) {
    return E.Function == PointerServiceNotify || E.Function == ExitBootServicesNotify;
  });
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
    EXPECT_EQ(DriverEvents(Rig.Firmware), 2u);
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
    EXPECT_EQ(Rig.Firmware.LiveAllocationCount(), Published != nullptr ? 1u : 0u) << "leak";
    EXPECT_EQ(Rig.Firmware.BadFreeCount(), 0u);

    EXPECT_EQ(ModuleHobList, Rig.Hobs.Start());
    EXPECT_NE(ModuleDxeServices, nullptr);
    EXPECT_TRUE(IsRuntimeImage);
    if (EFI_ERROR(EntryStatus)) {
      // A failed publication runs the finalisers: nothing of the chain stays registered.
      EXPECT_EQ(DriverEvents(Rig.Firmware), 0u);
      continue;
    }
    EXPECT_EQ(DriverEvents(Rig.Firmware),
              (PointerServiceEvent != nullptr ? 1u : 0u) + (ExitBootServicesEvent != nullptr ? 1u : 0u));

    // What was set up works: the service arriving later is taken, the exit-boot member fires.
    const bool Waiting = PointerServiceEvent != nullptr;
    const bool Member = ExitBootServicesEvent != nullptr;
    sim::PointerConversionService Service;
    Service.Install(Rig.Firmware);
    EXPECT_EQ(ModulePointerConversion != nullptr, Waiting);
    EXPECT_EQ(Service.Registered().count(&ModulePointerConversion), Waiting ? 1u : 0u);
    Rig.Firmware.ExitBootServices();
    EXPECT_EQ(ExitBootServicesSeen, Member);
  }
}

}  // namespace
