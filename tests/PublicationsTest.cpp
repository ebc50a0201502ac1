// Start-up publications: the shared list anchor and the start-up record, found or created (inside
// SMM the anchor goes to the SMM database), installation refused, and the awaited protocol.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "startup/Entry.h"
#include "hii/HiiStrings.h"
#include "platform/Publications.h"
#include "sim/HiiDatabase.h"
#include "sim/HiiString.h"
#include "sim/Smm.h"
#include "support/Module.h"

namespace {

struct PublicationsTest : ModuleFixture {
  size_t AwaitEvents() const {
    auto Events = Firmware.OpenEvents();
    // An event is counted only if all three match: the notify function, TPL_CALLBACK, and a
    // protocol list made of the awaited GUID alone. This lets a test tell whether the wait that
    // AwaitedProtocolWatch registers is still open.
    return std::count_if(Events.begin(), Events.end(), [](const sim::EventInfo& E) {
      return E.Function == AwaitedProtocolNotify && E.NotifyTpl == TPL_CALLBACK &&
             E.NotifyProtocols == std::vector<EFI_GUID>{AwaitedProtocolGuid};
    });
  }
};

// With no earlier module, both publications create fresh objects. The anchor is an empty circular
// list, with both links pointing to itself. The record is 24 bytes. Each object sits on its own
// new handle, and every allocation comes from boot-services data pool.
TEST_F(PublicationsTest, CreatedRecordsReadAsTabled) {
  EXPECT_EQ(SharedListPublish(nullptr, Firmware.SystemTable()), EFI_SUCCESS);
  EXPECT_EQ(StartupRecordPublish(), EFI_SUCCESS);

  ASSERT_EQ(Firmware.HandlesWith(SharedListProtocolGuid).size(), 1u);
  auto* Anchor = static_cast<LIST_ENTRY*>(Firmware.Interface(
      Firmware.HandlesWith(SharedListProtocolGuid)[0], SharedListProtocolGuid));
  EXPECT_EQ(Anchor, SharedListAnchor);
  EXPECT_EQ(Anchor->ForwardLink, Anchor);
  EXPECT_EQ(Anchor->BackLink, Anchor);

  ASSERT_EQ(Firmware.HandlesWith(StartupRecordProtocolGuid).size(), 1u);
  auto* Record = static_cast<const uint8_t*>(Firmware.Interface(
      Firmware.HandlesWith(StartupRecordProtocolGuid)[0], StartupRecordProtocolGuid));
  EXPECT_EQ(static_cast<const void*>(Record), ModuleStartupRecord);
  std::vector<uint8_t> Expected(24, 0);
  // The expected record is 24 zero bytes except bytes 2 and 3, which are 1.
  Expected[2] = Expected[3] = 1;
  EXPECT_EQ(std::vector<uint8_t>(Record, Record + 24), Expected);
  EXPECT_NE(Firmware.HandlesWith(SharedListProtocolGuid)[0],
            Firmware.HandlesWith(StartupRecordProtocolGuid)[0])
      << "each on a new handle";
  // This covers every allocation still live after both publications, not just the anchor and the
  // record.
  for (const auto& [Buffer, Allocation] : Firmware.LiveAllocations()) {
    EXPECT_EQ(Allocation.Type, EfiBootServicesData);
  }
}

// An earlier module has already installed both protocols. Publishing adopts its pointers, installs
// nothing further, allocates nothing and leaves the found anchor's links as they were.
TEST_F(PublicationsTest, RecordsOfAnEarlierModuleAreTaken) {
  LIST_ENTRY Theirs{};
  StartupRecord TheirRecord{};
  EFI_HANDLE Handle = nullptr;
  // Handle starts null, so the first install makes a handle and the second install reuses it.
  Firmware.InstallProtocol(&Handle, SharedListProtocolGuid, &Theirs);
  Firmware.InstallProtocol(&Handle, StartupRecordProtocolGuid, &TheirRecord);
  // The live count is taken after the foreign installs, so any later allocation by the
  // publications would show up as a difference.
  const size_t Live = Firmware.LiveAllocationCount();
  EXPECT_EQ(SharedListPublish(nullptr, Firmware.SystemTable()), EFI_SUCCESS);
  EXPECT_EQ(StartupRecordPublish(), EFI_SUCCESS);
  EXPECT_EQ(SharedListAnchor, &Theirs);
  EXPECT_EQ(ModuleStartupRecord, &TheirRecord);
  EXPECT_EQ(Firmware.HandlesWith(SharedListProtocolGuid).size(), 1u);
  EXPECT_EQ(Firmware.HandlesWith(StartupRecordProtocolGuid).size(), 1u);
  EXPECT_EQ(Firmware.LiveAllocationCount(), Live);
  EXPECT_EQ(Theirs.ForwardLink, nullptr) << "an anchor found is not touched";
}

// Each failure point is run against each publication on a fresh firmware and a reset module state.
// The call must return EFI_OUT_OF_RESOURCES and leave no allocation, no bad free, no handle with
// the GUID, and both module pointers null.
TEST_F(PublicationsTest, NothingIsLeftWhenAPublicationFails) {
  // Allocation 1 is the record, 2 the new handle the firmware makes for it.
  struct Case {
    const char* Label;
    uint64_t FailAt;
    EFI_STATUS Status;
  } Cases[] = {{"no pool", 1, EFI_OUT_OF_RESOURCES}, {"installation refused", 2, EFI_OUT_OF_RESOURCES}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    for (bool Anchor : {true, false}) {
      SCOPED_TRACE(Anchor ? "anchor" : "start-up record");
      sim::Firmware Fw;
      ModuleStateReset();
      ModuleBootServices = Fw.BootServices();
      // Failure injection is set only around the publish call. Passing 0 at the next step switches
      // it off, so the checks that follow run on a working firmware.
      Fw.FailAllocation(C.FailAt);
      const EFI_STATUS Status =
          Anchor ? SharedListPublish(nullptr, Fw.SystemTable()) : StartupRecordPublish();
      Fw.FailAllocation(0);
      EXPECT_EQ(Status, C.Status);
      EXPECT_EQ(Fw.LiveAllocationCount(), 0u);
      EXPECT_EQ(Fw.BadFreeCount(), 0u);
      EXPECT_TRUE(Fw.HandlesWith(Anchor ? SharedListProtocolGuid : StartupRecordProtocolGuid).empty());
      EXPECT_EQ(SharedListAnchor, nullptr);
      EXPECT_EQ(ModuleStartupRecord, nullptr);
    }
  }
}

// Inside SMM the anchor is installed in the SMM database and not as a boot-services handle. Its
// memory still comes from the boot-services pool, as the last check shows.
TEST_F(PublicationsTest, InsideSmmTheAnchorIsInTheSmmDatabase) {
  sim::SmmEnvironment Smm(true);
  Smm.Install(Firmware);
  EXPECT_EQ(SharedListPublish(nullptr, Firmware.SystemTable()), EFI_SUCCESS);
  ASSERT_NE(SharedListAnchor, nullptr);
  EXPECT_EQ(Smm.SmmInterface(SharedListProtocolGuid), SharedListAnchor);
  EXPECT_TRUE(Firmware.HandlesWith(SharedListProtocolGuid).empty());
  EXPECT_EQ(SharedListAnchor->ForwardLink, SharedListAnchor);
  EXPECT_EQ(Firmware.LiveAllocations().count(SharedListAnchor), 1u) << "boot-services pool";

  // A second module inside SMM takes it.
  LIST_ENTRY* First = SharedListAnchor;
  // Clearing only the global pointer makes the next call behave like a second module. That call
  // must find the first anchor, and the SMM database must still hold a single installation.
  SharedListAnchor = nullptr;
  EXPECT_EQ(SharedListPublish(nullptr, Firmware.SystemTable()), EFI_SUCCESS);
  EXPECT_EQ(SharedListAnchor, First);
  EXPECT_EQ(Smm.Installations().size(), 1u);

  // The start-up record always goes through the boot services.
  EXPECT_EQ(StartupRecordPublish(), EFI_SUCCESS);
  // The start-up record lands on a boot-services handle even while the SMM environment is
  // installed.
  EXPECT_EQ(Firmware.HandlesWith(StartupRecordProtocolGuid).size(), 1u);
}

// When locating the SMM table fails, its status is returned unchanged, and nothing is allocated or
// installed beforehand.
TEST_F(PublicationsTest, InsideSmmWithoutTheTableNothingIsPublished) {
  sim::SmmEnvironment Smm(true);
  Smm.Install(Firmware);
  Smm.FailGetSmstLocation(EFI_NOT_READY);
  EXPECT_EQ(SharedListPublish(nullptr, Firmware.SystemTable()), EFI_NOT_READY);
  EXPECT_EQ(SharedListAnchor, nullptr);
  EXPECT_TRUE(Smm.Installations().empty());
  EXPECT_EQ(Firmware.LiveAllocationCount(), 0u);
}

// Both orders must end the same way: the interface is recorded, the event is closed and cleared,
// and no event is left open for the finaliser.
TEST_F(PublicationsTest, AwaitedProtocol) {
  int Interface = 0;
  struct Case {
    const char* Label;
    bool InstalledFirst;
  } Cases[] = {{"installed before the wait", true}, {"installed after start-up", false}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    sim::Firmware Fw;
    ModuleStateReset();
    ModuleBootServices = Fw.BootServices();
    EFI_HANDLE Handle = nullptr;
    // When the protocol is already installed, the signal at event creation finds it, so the wait
    // is over as soon as AwaitedProtocolWatch returns.
    if (C.InstalledFirst) Fw.InstallProtocol(&Handle, AwaitedProtocolGuid, &Interface);
    AwaitedProtocolWatch();
    if (!C.InstalledFirst) {
      // When the protocol is not there yet, the event stays open until InstallProtocol triggers
      // the notify. The notify then records the interface and closes the event.
      EXPECT_NE(AwaitedProtocolEvent, nullptr) << "the signal at creation found nothing";
      EXPECT_EQ(AwaitedProtocolInterface, nullptr);
      EXPECT_EQ(Fw.OpenEventCount(), 1u);
      Fw.InstallProtocol(&Handle, AwaitedProtocolGuid, &Interface);
    }
    EXPECT_EQ(AwaitedProtocolInterface, &Interface);
    EXPECT_EQ(AwaitedProtocolEvent, nullptr);
    EXPECT_EQ(Fw.OpenEventCount(), 0u);
    // The finaliser then closes nothing.
    EXPECT_EQ(AwaitedProtocolFinalise(nullptr, Fw.SystemTable()), EFI_SUCCESS);
    EXPECT_EQ(Fw.OpenEventCount(), 0u);
  }
}

// A firmware that will not register the wait still gets the one signal at creation, so a
// protocol installed before it is not missed; the event is then closed once, by whoever holds it.
TEST_F(PublicationsTest, AwaitedProtocolWhenTheWaitCannotBeRegistered) {
  int Interface = 0;
  for (bool InstalledFirst : {true, false}) {
    SCOPED_TRACE(InstalledFirst ? "installed before the wait" : "not installed");
    sim::Firmware Fw;
    ModuleStateReset();
    ModuleBootServices = Fw.BootServices();
    EFI_HANDLE Handle = nullptr;
    if (InstalledFirst) Fw.InstallProtocol(&Handle, AwaitedProtocolGuid, &Interface);
    Fw.FailAllocation(2);  // the event, then its registration
    AwaitedProtocolWatch();
    Fw.FailAllocation(0);
    // Only the signal at creation runs, so the interface is found only when it was installed
    // first.
    EXPECT_EQ(AwaitedProtocolInterface, InstalledFirst ? &Interface : nullptr);
    EXPECT_EQ(AwaitedProtocolEvent, nullptr);
    EXPECT_EQ(Fw.OpenEventCount(), 0u);
    EXPECT_EQ(Fw.BadFreeCount(), 0u) << "closed once";
    // After the event is closed at watch time, the finaliser has nothing left to close and must
    // not free it a second time.
    EXPECT_EQ(AwaitedProtocolFinalise(nullptr, Fw.SystemTable()), EFI_SUCCESS);
    EXPECT_EQ(Fw.BadFreeCount(), 0u);
  }
}

// With the protocol never installed, the wait stays open. The finaliser must close it exactly once
// and clear the global.
TEST_F(PublicationsTest, FinaliserClosesAWaitStillOpen) {
  AwaitedProtocolWatch();
  EXPECT_EQ(AwaitEvents(), 1u);
  EXPECT_EQ(AwaitedProtocolFinalise(nullptr, Firmware.SystemTable()), EFI_SUCCESS);
  EXPECT_EQ(AwaitEvents(), 0u);
  EXPECT_EQ(AwaitedProtocolEvent, nullptr);
  EXPECT_EQ(Firmware.BadFreeCount(), 0u);
}

// FinalInitialiser is looked up by name and must be the last chain step. When its first allocation
// fails, the status is passed through and the awaited wait is never registered. With the HII
// services simulated and located, it succeeds, the record exists, and one wait is open.
TEST_F(PublicationsTest, FinalInitialiserStopsWhenTheStartupRecordFails) {
  const LibraryChainStep* Final = nullptr;
  for (UINTN I = 0; I < LibraryInitialiserCount; I++) {
    if (std::string(LibraryInitialisers[I].Name) == "FinalInitialiser") Final = &LibraryInitialisers[I];
  }
  ASSERT_NE(Final, nullptr);
  ASSERT_EQ(Final, &LibraryInitialisers[LibraryInitialiserCount - 1]) << "the last step";
  EFI_HANDLE Image = Firmware.LoadImage(nullptr);

  Firmware.FailAllocation(1);
  EXPECT_EQ(Final->Run(Image, Firmware.SystemTable()), EFI_OUT_OF_RESOURCES);
  Firmware.FailAllocation(0);
  EXPECT_EQ(AwaitEvents(), 0u) << "later actions skipped";
  EXPECT_EQ(AwaitedProtocolEvent, nullptr);
  // The finaliser still succeeds even though the failed run left nothing to close.
  EXPECT_EQ(AwaitedProtocolFinalise(Image, Firmware.SystemTable()), EFI_SUCCESS);

  // With the record published and the strings registered, the wait comes last.
  ModuleStateReset();
  // ModuleBootServices is set again after each ModuleStateReset in these tests.
  ModuleBootServices = Firmware.BootServices();
  sim::HiiDatabase Database(Firmware);
  sim::HiiString Strings(Firmware, Database);
  // The HII protocols installed by the simulated database and string service are located before
  // the step runs.
  HiiProtocolsLocate(Image, Firmware.SystemTable());
  EXPECT_EQ(Final->Run(Image, Firmware.SystemTable()), EFI_SUCCESS);
  EXPECT_NE(ModuleStartupRecord, nullptr);
  EXPECT_EQ(AwaitEvents(), 1u);
}

}  // namespace
