// ExitBootServices with the driver loaded: the firmware calls the exit-boot-services group's
// notifications after the caller has read the memory map, so none may use a memory service.
// The simulator enforces that rule (sim/ExitBootRule.h); these tests show it catches a
// notification that breaks it, and that the driver's two members only set their flags.
#include <gtest/gtest.h>

#include <algorithm>

#include "startup/Entry.h"
#include "host/DriverHost.h"
#include "platform/Environment.h"
#include "platform/VariableAccess.h"
#include "sim/ExitBootRule.h"
#include "sim/Firmware.h"

namespace {

// Control notifications of the kinds the rule is about.
bool FlagSet = false;
VOID EFIAPI SetsAFlag(EFI_EVENT, VOID*) { FlagSet = true; }
VOID EFIAPI ClosesItsEvent(EFI_EVENT Event, VOID*) {
  sim::Firmware::Current().BootServices()->CloseEvent(Event);
}
VOID EFIAPI AllocatesAndFrees(EFI_EVENT, VOID*) {
  EFI_BOOT_SERVICES* Bs = sim::Firmware::Current().BootServices();
  VOID* Buffer = nullptr;
  if (!EFI_ERROR(Bs->AllocatePool(EfiBootServicesData, 16, &Buffer))) Bs->FreePool(Buffer);
}

TEST(ExitBootRule, MemoryServicesFromExitBootNotificationsAreViolations) {
  struct Case {
    const char* Label;
    EFI_EVENT_NOTIFY Notify;
    std::vector<std::string> Expected;
  } Cases[] = {
      {"only sets a flag", SetsAFlag, {}},
      {"closes its own event", ClosesItsEvent, {"CloseEvent"}},
      {"allocates and frees pool", AllocatesAndFrees,
       {"an allocation (pool, pages, event, handle)", "FreePool"}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    sim::Firmware Firmware;
    EFI_EVENT Event = nullptr;
    ASSERT_EQ(Firmware.BootServices()->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, C.Notify,
                                                     nullptr, &EfiEventExitBootServicesGuid,
                                                     &Event),
              EFI_SUCCESS);
    // The same services outside an exit-boot notification are not violations.
    VOID* Buffer = nullptr;
    ASSERT_EQ(Firmware.BootServices()->AllocatePool(EfiBootServicesData, 8, &Buffer), EFI_SUCCESS);
    Firmware.BootServices()->FreePool(Buffer);
    EXPECT_TRUE(sim::ExitBootRuleOf(Firmware).Violations().empty());

    Firmware.ExitBootServices();
    std::vector<std::string> Seen;
    for (const sim::ExitBootViolation& V : sim::ExitBootRuleOf(Firmware).Take()) {
      EXPECT_EQ(V.Notify, C.Notify);
      Seen.push_back(V.Service);
    }
    EXPECT_EQ(Seen, C.Expected);
  }
  EXPECT_TRUE(FlagSet);
}

// A member of another group that frees memory is none of the rule's business.
TEST(ExitBootRule, OtherGroupsMayUseMemoryServices) {
  sim::Firmware Firmware;
  const EFI_GUID Group = {0x1234, 0x5678, 0x9abc, {1, 2, 3, 4, 5, 6, 7, 8}};
  EFI_EVENT Event = nullptr;
  ASSERT_EQ(Firmware.BootServices()->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK,
                                                   ClosesItsEvent, nullptr, &Group, &Event),
            EFI_SUCCESS);
  Firmware.SignalEventGroup(Group);
  EXPECT_EQ(Firmware.OpenEventCount(), 0u);
  EXPECT_TRUE(sim::ExitBootRuleOf(Firmware).Violations().empty());
}

size_t ExitBootMembers(const sim::Firmware& Firmware) {
  auto Events = Firmware.OpenEvents();
  return std::count_if(Events.begin(), Events.end(), [](const sim::EventInfo& E) {
    return E.Group && *E.Group == EfiEventExitBootServicesGuid;
  });
}

// The whole driver started as the firmware starts it: at ExitBootServices its members set
// their flags and call no memory service; the events stay open until a finaliser closes them.
TEST(ExitBootRule, DriverMembersOnlySetTheirFlags) {
  sim::Firmware Firmware;
  const host::LoadedDriver Driver = host::LoadAndStartDriver(Firmware);
  ASSERT_EQ(Driver.EntryStatus, EFI_SUCCESS);
  ASSERT_EQ(ExitBootMembers(Firmware), 2u);
  const size_t LiveBefore = Firmware.LiveAllocationCount();
  const uint64_t AllocationsBefore = Firmware.AllocationCount();

  Firmware.ExitBootServices();
  EXPECT_EQ(sim::ExitBootRuleOf(Firmware).Describe(), "");
  EXPECT_TRUE(sim::ExitBootRuleOf(Firmware).Take().empty());
  EXPECT_TRUE(ExitBootServicesSeen);
  EXPECT_TRUE(VariableExitBootSeen);
  EXPECT_EQ(Firmware.LiveAllocationCount(), LiveBefore);
  EXPECT_EQ(Firmware.AllocationCount(), AllocationsBefore);
  EXPECT_EQ(ExitBootMembers(Firmware), 2u);
  EXPECT_NE(ExitBootServicesEvent, nullptr);
  EXPECT_NE(VariableExitBootEvent, nullptr);

  // A build that unloads still closes both events, once each.
  RunLibraryFinalisers(Driver.ImageHandle, Firmware.SystemTable());
  EXPECT_EQ(ExitBootMembers(Firmware), 0u);
  EXPECT_EQ(ExitBootServicesEvent, nullptr);
  EXPECT_EQ(VariableExitBootEvent, nullptr);
  EXPECT_EQ(Firmware.BadFreeCount(), 0u);
}

}  // namespace
