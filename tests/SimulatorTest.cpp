// The simulator's firmware rules that every driver test relies on: OpenProtocol attributes,
// ConnectController/DisconnectController dispatch, protocol removal, events and TPL, the
// variable store and the pool.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sim/Devices.h"
#include "sim/DxeServicesTable.h"
#include "sim/Smm.h"
#include "sim/TextConsole.h"
#include "support/Platform.h"
#include "uefi/protocol/DevicePath.h"
#include "uefi/protocol/DriverBinding.h"

namespace {

// ProtocolA and ProtocolB differ only in the last byte of their data, so every lookup in these
// tests also checks that the simulator compares the whole GUID.
const EFI_GUID ProtocolA = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
const EFI_GUID ProtocolB = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 9}};

// Each test gets a fresh sim::Firmware from this fixture, so handles, open records, variables,
// events and pool counters never carry over from one test to the next.
struct SimTest : ::testing::Test {
  sim::Firmware Firmware;
  // Bs can be taken from Firmware here only because Firmware is declared first; members are built
  // in declaration order, so swapping these two lines would read an object not yet constructed.
  EFI_BOOT_SERVICES* Bs = Firmware.BootServices();
  // InterfaceA only supplies a distinct address; tests compare returned interface pointers with
  // &InterfaceA and never read its value.
  int InterfaceA = 0;

  // A null handle asks InstallProtocol to create a new handle. EXPECT_EQ is used because gtest's
  // fatal ASSERT macros cannot be used in a function that returns a value, so a failed install
  // yields a null handle and the test goes on.
  EFI_HANDLE NewHandle(const EFI_GUID& Protocol, void* Interface) {
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(Firmware.InstallProtocol(&Handle, Protocol, Interface), EFI_SUCCESS);
    return Handle;
  }
};

// ---- OpenProtocol ----

TEST_F(SimTest, ByDriverIsExclusiveBetweenDrivers) {
  EFI_HANDLE Controller = NewHandle(ProtocolA, &InterfaceA);
  // Agent handles only need to be valid handles, so each carries ProtocolB with a null interface
  // as a tag.
  EFI_HANDLE DriverOne = NewHandle(ProtocolB, nullptr);
  EFI_HANDLE DriverTwo = NewHandle(ProtocolB, nullptr);
  void* Interface = nullptr;

  // The first BY_DRIVER open by DriverOne makes DriverOne the exclusive owner of ProtocolA on this
  // controller.
  EXPECT_EQ(Bs->OpenProtocol(Controller, &ProtocolA, &Interface, DriverOne, Controller,
                             EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_SUCCESS);
  EXPECT_EQ(Interface, &InterfaceA);
  // The same driver again: already started, interface still returned.
  Interface = nullptr;
  EXPECT_EQ(Bs->OpenProtocol(Controller, &ProtocolA, &Interface, DriverOne, Controller,
                             EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_ALREADY_STARTED);
  EXPECT_EQ(Interface, &InterfaceA);
  // Another driver: refused, and the interface place is cleared.
  Interface = &InterfaceA;
  // Setting Interface to a non-null value first lets the check below show that the refusal writes
  // null rather than leaving the old value.
  EXPECT_EQ(Bs->OpenProtocol(Controller, &ProtocolA, &Interface, DriverTwo, Controller,
                             EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_ACCESS_DENIED);
  EXPECT_EQ(Interface, nullptr);
  // Passive opens still work.
  EXPECT_EQ(Bs->OpenProtocol(Controller, &ProtocolA, &Interface, DriverTwo, Controller,
                             EFI_OPEN_PROTOCOL_GET_PROTOCOL),
            EFI_SUCCESS);
  // TEST_PROTOCOL is the one attribute for which a null interface place is accepted (see the
  // parameter rules test).
  EXPECT_EQ(Bs->OpenProtocol(Controller, &ProtocolA, nullptr, DriverTwo, Controller,
                             EFI_OPEN_PROTOCOL_TEST_PROTOCOL),
            EFI_SUCCESS);

  // Records come back in the order the opens were made: DriverOne's BY_DRIVER open first, then
  // DriverTwo's GET_PROTOCOL open.
  auto Records = Firmware.OpenRecords(Controller, ProtocolA);
  ASSERT_EQ(Records.size(), 2u);  // the test open leaves no record
  EXPECT_EQ(Records[0].Agent, DriverOne);
  EXPECT_EQ(Records[0].Attributes, EFI_OPEN_PROTOCOL_BY_DRIVER);
  EXPECT_EQ(Records[1].Attributes, EFI_OPEN_PROTOCOL_GET_PROTOCOL);

  // Closing removes every open of that agent and controller.
  EXPECT_EQ(Bs->CloseProtocol(Controller, &ProtocolA, DriverOne, Controller), EFI_SUCCESS);
  // Nothing is left for DriverOne on this controller, so a second close answers EFI_NOT_FOUND.
  EXPECT_EQ(Bs->CloseProtocol(Controller, &ProtocolA, DriverOne, Controller), EFI_NOT_FOUND);
  // DriverTwo's GET_PROTOCOL record is still present, yet BY_DRIVER now succeeds: the passive open
  // does not block it, only DriverOne's released BY_DRIVER open did.
  EXPECT_EQ(Bs->OpenProtocol(Controller, &ProtocolA, &Interface, DriverTwo, Controller,
                             EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_SUCCESS);
}

TEST_F(SimTest, OpenProtocolParameterRules) {
  EFI_HANDLE Controller = NewHandle(ProtocolA, &InterfaceA);
  EFI_HANDLE Agent = NewHandle(ProtocolB, nullptr);
  void* Interface = nullptr;
  // One row per call, holding OpenProtocol's six arguments in order plus a label and the status
  // expected.
  struct Case {
    const char* Label;
    EFI_HANDLE Handle;
    const EFI_GUID* Protocol;
    void** Place;
    EFI_HANDLE Agent;
    EFI_HANDLE Controller;
    UINT32 Attributes;
    EFI_STATUS Expected;
  } Cases[] = {
      {"missing protocol", Controller, nullptr, &Interface, Agent, Controller,
       EFI_OPEN_PROTOCOL_GET_PROTOCOL, EFI_INVALID_PARAMETER},
      {"missing place", Controller, &ProtocolA, nullptr, Agent, Controller,
       EFI_OPEN_PROTOCOL_GET_PROTOCOL, EFI_INVALID_PARAMETER},
      {"test needs no place", Controller, &ProtocolA, nullptr, nullptr, nullptr,
       EFI_OPEN_PROTOCOL_TEST_PROTOCOL, EFI_SUCCESS},
      {"not a handle", reinterpret_cast<EFI_HANDLE>(&Interface), &ProtocolA, &Interface, Agent,
       Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL, EFI_INVALID_PARAMETER},
      {"protocol absent", Controller, &ProtocolB, &Interface, Agent, Controller,
       EFI_OPEN_PROTOCOL_GET_PROTOCOL, EFI_UNSUPPORTED},
      {"by driver without agent", Controller, &ProtocolA, &Interface, nullptr, Controller,
       EFI_OPEN_PROTOCOL_BY_DRIVER, EFI_INVALID_PARAMETER},
      {"by driver without controller", Controller, &ProtocolA, &Interface, Agent, nullptr,
       EFI_OPEN_PROTOCOL_BY_DRIVER, EFI_INVALID_PARAMETER},
      {"child open of itself", Controller, &ProtocolA, &Interface, Agent, Controller,
       EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER, EFI_INVALID_PARAMETER},
      {"unknown attribute", Controller, &ProtocolA, &Interface, Agent, Controller, 0x40,
       EFI_INVALID_PARAMETER},
  };
  // Rows share one controller and agent; SCOPED_TRACE puts the row's label into any failure
  // message.
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Label);
    EXPECT_EQ(Bs->OpenProtocol(C.Handle, C.Protocol, C.Place, C.Agent, C.Controller, C.Attributes),
              C.Expected);
  }
  // No row may leave an open record: the refused rows fail before recording anything, and the
  // TEST_PROTOCOL row succeeds without a record, so the list is still empty.
  EXPECT_TRUE(Firmware.OpenRecords(Controller, ProtocolA).empty());
}

// Opens with the same agent, controller and attribute merge into one record whose OpenCount counts
// them, here 3 after three GET_PROTOCOL calls.
TEST_F(SimTest, RepeatedPassiveOpenCountsAndExclusiveTakesOver) {
  EFI_HANDLE Controller = NewHandle(ProtocolA, &InterfaceA);
  EFI_HANDLE Agent = NewHandle(ProtocolB, nullptr);
  void* Interface = nullptr;
  for (int Index = 0; Index < 3; Index++) {
    ASSERT_EQ(Bs->OpenProtocol(Controller, &ProtocolA, &Interface, Agent, Controller,
                               EFI_OPEN_PROTOCOL_GET_PROTOCOL),
              EFI_SUCCESS);
  }
  auto Records = Firmware.OpenRecords(Controller, ProtocolA);
  ASSERT_EQ(Records.size(), 1u);
  EXPECT_EQ(Records[0].OpenCount, 3u);

  EFI_HANDLE Owner = NewHandle(ProtocolB, nullptr);
  // EXCLUSIVE is accepted with a null controller handle, and it succeeds even though Agent already
  // holds passive opens.
  EXPECT_EQ(Bs->OpenProtocol(Controller, &ProtocolA, &Interface, Owner, nullptr,
                             EFI_OPEN_PROTOCOL_EXCLUSIVE),
            EFI_SUCCESS);
  // With an EXCLUSIVE open in place, another agent is refused both a BY_DRIVER open and an
  // EXCLUSIVE one.
  EXPECT_EQ(Bs->OpenProtocol(Controller, &ProtocolA, &Interface, Agent, Controller,
                             EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_ACCESS_DENIED);
  EXPECT_EQ(Bs->OpenProtocol(Controller, &ProtocolA, &Interface, Agent, nullptr,
                             EFI_OPEN_PROTOCOL_EXCLUSIVE),
            EFI_ACCESS_DENIED);
}

// Both services hand back an array the caller releases with FreePool; LiveAllocationCount shows
// that each array is one pool buffer.
TEST_F(SimTest, OpenInformationAndProtocolsPerHandleArePoolBuffers) {
  EFI_HANDLE Controller = NewHandle(ProtocolA, &InterfaceA);
  // A second protocol on the controller gives ProtocolsPerHandle two GUIDs to report, expected in
  // installation order, A then B.
  ASSERT_EQ(Firmware.InstallProtocol(&Controller, ProtocolB, nullptr), EFI_SUCCESS);
  EFI_HANDLE Agent = NewHandle(ProtocolB, nullptr);
  EFI_HANDLE Child = NewHandle(ProtocolB, nullptr);
  void* Interface;
  // With BY_CHILD_CONTROLLER the Child handle passed as controller is what the information entry
  // reports as ControllerHandle.
  ASSERT_EQ(Bs->OpenProtocol(Controller, &ProtocolA, &Interface, Agent, Child,
                             EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER),
            EFI_SUCCESS);

  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* Entries = nullptr;
  UINTN Count = 0;
  ASSERT_EQ(Bs->OpenProtocolInformation(Controller, &ProtocolA, &Entries, &Count), EFI_SUCCESS);
  ASSERT_EQ(Count, 1u);
  EXPECT_EQ(Entries[0].AgentHandle, Agent);
  EXPECT_EQ(Entries[0].ControllerHandle, Child);
  EXPECT_EQ(Entries[0].Attributes, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  EXPECT_EQ(Entries[0].OpenCount, 1u);
  // The entries array is the only pool buffer live at this point, hence exactly 1.
  EXPECT_EQ(Firmware.LiveAllocationCount(), 1u);
  EXPECT_EQ(Bs->FreePool(Entries), EFI_SUCCESS);

  EFI_GUID** Guids = nullptr;
  ASSERT_EQ(Bs->ProtocolsPerHandle(Controller, &Guids, &Count), EFI_SUCCESS);
  ASSERT_EQ(Count, 2u);
  EXPECT_EQ(*Guids[0], ProtocolA);
  EXPECT_EQ(*Guids[1], ProtocolB);
  EXPECT_EQ(Bs->FreePool(Guids), EFI_SUCCESS);
  // The count falls back to 0 after both frees, which shows ProtocolsPerHandle also used a single
  // buffer.
  EXPECT_EQ(Firmware.LiveAllocationCount(), 0u);

  // Agent carries only ProtocolB, so asking it about ProtocolA fails with EFI_NOT_FOUND instead of
  // returning an empty array.
  EXPECT_EQ(Bs->OpenProtocolInformation(Agent, &ProtocolA, &Entries, &Count), EFI_NOT_FOUND);
  // FailAllocation(1) makes the next pool allocation fail, so ProtocolsPerHandle cannot build its
  // array and reports EFI_OUT_OF_RESOURCES.
  Firmware.FailAllocation(1);
  EXPECT_EQ(Bs->ProtocolsPerHandle(Controller, &Guids, &Count), EFI_OUT_OF_RESOURCES);
}

// ---- Installation and removal ----

TEST_F(SimTest, InstallMultipleIsAllOrNothing) {
  // The handle already carries ProtocolB, so the call fails on its second pair; ProtocolA, listed
  // first, must not stay installed either.
  EFI_HANDLE Handle = NewHandle(ProtocolB, nullptr);
  int Other = 0;
  // ProtocolB is already there: nothing of the call stays.
  EXPECT_EQ(Bs->InstallMultipleProtocolInterfaces(&Handle, &ProtocolA, &InterfaceA, &ProtocolB,
                                                  &Other, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_FALSE(Firmware.HasProtocol(Handle, ProtocolA));
  // ProtocolB keeps its original null interface rather than &Other.
  EXPECT_EQ(Firmware.Interface(Handle, ProtocolB), nullptr);

  // On a new handle a failure leaves no handle behind.
  EFI_HANDLE Fresh = nullptr;
  // The handle count taken before the call shows afterwards that the failed install created no
  // handle.
  size_t Before = Firmware.Handles().size();
  // Naming ProtocolA twice in one call is what fails here; the first pair alone would succeed.
  EXPECT_EQ(Bs->InstallMultipleProtocolInterfaces(&Fresh, &ProtocolA, &InterfaceA, &ProtocolA,
                                                  &Other, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Fresh, nullptr);
  EXPECT_EQ(Firmware.Handles().size(), Before);

  // A tag: a GUID with no interface.
  EXPECT_EQ(Bs->InstallMultipleProtocolInterfaces(&Fresh, &ProtocolA, nullptr, nullptr),
            EFI_SUCCESS);
  EXPECT_TRUE(Firmware.HasProtocol(Fresh, ProtocolA));
  // Uninstalling must match both the GUID and the interface pointer; the tag was installed with
  // null, so &InterfaceA does not match.
  EXPECT_EQ(Bs->UninstallMultipleProtocolInterfaces(Fresh, &ProtocolA, &InterfaceA, nullptr),
            EFI_INVALID_PARAMETER);  // wrong interface
  EXPECT_EQ(Bs->UninstallMultipleProtocolInterfaces(Fresh, &ProtocolA, nullptr, nullptr),
            EFI_SUCCESS);
  EXPECT_FALSE(Firmware.IsHandle(Fresh));  // the last protocol took the handle with it
}

// The second install uses a different buffer with equal bytes, so the refusal shows device paths
// are compared by content, not by address.
TEST_F(SimTest, DuplicateDevicePathIsRefused) {
  const uint8_t Path[] = {0x01, 0x01, 0x06, 0x00, 0x00, 0x02, 0x7F, 0xFF, 0x04, 0x00};
  EFI_HANDLE First = nullptr;
  ASSERT_EQ(Bs->InstallMultipleProtocolInterfaces(&First, &EFI_DEVICE_PATH_PROTOCOL::Guid,
                                                  const_cast<uint8_t*>(Path), nullptr),
            EFI_SUCCESS);
  std::vector<uint8_t> Copy(Path, Path + sizeof Path);
  EFI_HANDLE Second = nullptr;
  EXPECT_EQ(Bs->InstallMultipleProtocolInterfaces(&Second, &EFI_DEVICE_PATH_PROTOCOL::Guid,
                                                  Copy.data(), nullptr),
            EFI_ALREADY_STARTED);
}

// A minimal driver whose Start keeps the protocol open BY_DRIVER and whose Stop can refuse.
struct TestDriver {
  // Binding must stay the first member: the firmware passes &Binding back as This, and Of recovers
  // the TestDriver by a plain cast, which the static_assert after the struct guards.
  EFI_DRIVER_BINDING_PROTOCOL Binding{};
  // The protocol this driver claims on a controller; it is read at each callback, so it can be
  // changed any time before connecting.
  const EFI_GUID* Protocol = &ProtocolA;
  // When set, Stop fails with EFI_DEVICE_ERROR without closing anything, so the driver keeps the
  // controller.
  bool RefuseStop = false;
  // Points at a log owned by the caller, set by Install; the log must outlive every callback, and
  // any callback before Install would write through a null pointer.
  std::vector<std::string>* Trace = nullptr;
  std::string Name;

  static TestDriver* Of(EFI_DRIVER_BINDING_PROTOCOL* This) {
    return reinterpret_cast<TestDriver*>(This);
  }
  // Supported checks for a claim with a real BY_DRIVER open, so it fails with whatever
  // OpenProtocol answers, for instance EFI_ACCESS_DENIED when another driver holds the protocol or
  // EFI_UNSUPPORTED when the controller lacks it; a successful open is closed at once so Start can
  // take it.
  static EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                     EFI_DEVICE_PATH_PROTOCOL*) {
    TestDriver* D = Of(This);
    D->Trace->push_back(D->Name + ".Supported");
    void* Interface;
    // Static callbacks reach the firmware through Firmware::Current(), since the binding carries
    // no pointer to it.
    EFI_BOOT_SERVICES* Bs = sim::Firmware::Current().BootServices();
    EFI_STATUS Status = Bs->OpenProtocol(Controller, D->Protocol, &Interface,
                                         This->DriverBindingHandle, Controller,
                                         EFI_OPEN_PROTOCOL_BY_DRIVER);
    if (EFI_ERROR(Status)) return Status;
    Bs->CloseProtocol(Controller, D->Protocol, This->DriverBindingHandle, Controller);
    return EFI_SUCCESS;
  }
  // The open made by Start is left in place; it is the record that marks this driver as managing
  // the controller, and Stop closes it.
  static EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                 EFI_DEVICE_PATH_PROTOCOL*) {
    TestDriver* D = Of(This);
    D->Trace->push_back(D->Name + ".Start");
    void* Interface;
    return sim::Firmware::Current().BootServices()->OpenProtocol(
        Controller, D->Protocol, &Interface, This->DriverBindingHandle, Controller,
        EFI_OPEN_PROTOCOL_BY_DRIVER);
  }
  // Stop ignores the child count and list because Start creates no children.
  static EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, UINTN,
                                EFI_HANDLE*) {
    TestDriver* D = Of(This);
    D->Trace->push_back(D->Name + ".Stop");
    if (D->RefuseStop) return EFI_DEVICE_ERROR;
    return sim::Firmware::Current().BootServices()->CloseProtocol(
        Controller, D->Protocol, This->DriverBindingHandle, Controller);
  }

  // Name and Trace are set before the binding is installed, so every callback finds both in place.
  void Install(sim::Firmware& Firmware, std::string DriverName, UINT32 Version,
               std::vector<std::string>& Log) {
    Name = std::move(DriverName);
    Trace = &Log;
    // Aggregate order is Supported, Start, Stop, Version, ImageHandle, DriverBindingHandle; the
    // null DriverBindingHandle makes the install below create a new handle.
    Binding = {Supported, Start, Stop, Version, nullptr, nullptr};
    ASSERT_EQ(Firmware.InstallProtocol(&Binding.DriverBindingHandle,
                                       EFI_DRIVER_BINDING_PROTOCOL::Guid, &Binding),
              EFI_SUCCESS);
    // The image handle can only be copied after the install, once the new handle exists.
    Binding.ImageHandle = Binding.DriverBindingHandle;
  }
};
static_assert(offsetof(TestDriver, Binding) == 0);

// Versions are 0x20 for high, 0x10 for low and 0x05 for other; other claims ProtocolB, which the
// controller lacks, so it can never start.
TEST_F(SimTest, ConnectOffersHigherVersionsFirstAndStopsOnDisconnect) {
  std::vector<std::string> Trace;
  TestDriver Low, High, OtherProtocol;
  Low.Install(Firmware, "low", 0x10, Trace);
  High.Install(Firmware, "high", 0x20, Trace);
  OtherProtocol.Protocol = &ProtocolB;
  OtherProtocol.Install(Firmware, "other", 0x05, Trace);
  EFI_HANDLE Controller = NewHandle(ProtocolA, &InterfaceA);

  // Trace order: high is asked first for its higher version and starts; low's Supported is then
  // refused by high's BY_DRIVER open, and other's by the missing protocol.
  EXPECT_EQ(Firmware.ConnectController(Controller), EFI_SUCCESS);
  // The higher version wins the protocol; once it started, the others are asked again and refused.
  EXPECT_EQ(Trace, (std::vector<std::string>{"high.Supported", "high.Start", "low.Supported",
                                             "other.Supported"}));
  // Only high's Start open remains, since each Supported call closed its own open.
  auto Records = Firmware.OpenRecords(Controller, ProtocolA);
  ASSERT_EQ(Records.size(), 1u);
  EXPECT_EQ(Records[0].Agent, High.Binding.DriverBindingHandle);

  Trace.clear();
  EXPECT_EQ(Firmware.ConnectController(Controller), EFI_NOT_FOUND);  // nobody new started

  Trace.clear();
  // Disconnecting calls Stop only for the driver holding the BY_DRIVER open; low and other are not
  // asked.
  EXPECT_EQ(Firmware.DisconnectController(Controller), EFI_SUCCESS);
  EXPECT_EQ(Trace, std::vector<std::string>{"high.Stop"});
  EXPECT_TRUE(Firmware.OpenRecords(Controller, ProtocolA).empty());
  // A disconnect with nobody managing the controller succeeds and calls nobody.
  Trace.clear();
  EXPECT_EQ(Firmware.DisconnectController(Controller), EFI_SUCCESS);
  EXPECT_TRUE(Trace.empty());
}

// The controller also gets ProtocolB so that it stays a handle after ProtocolA is removed.
TEST_F(SimTest, UninstallStopsTheDriverOrIsRefused) {
  std::vector<std::string> Trace;
  TestDriver Driver;
  Driver.Install(Firmware, "drv", 1, Trace);
  EFI_HANDLE Controller = NewHandle(ProtocolA, &InterfaceA);
  ASSERT_EQ(Firmware.InstallProtocol(&Controller, ProtocolB, nullptr), EFI_SUCCESS);
  ASSERT_EQ(Firmware.ConnectController(Controller), EFI_SUCCESS);

  // A driver that will not let go keeps the protocol in place and is given the controller back.
  Driver.RefuseStop = true;
  Trace.clear();
  // Removing a protocol a driver holds BY_DRIVER first asks that driver to stop; its refusal makes
  // the uninstall fail with EFI_ACCESS_DENIED.
  EXPECT_EQ(Bs->UninstallProtocolInterface(Controller, &ProtocolA, &InterfaceA), EFI_ACCESS_DENIED);
  EXPECT_TRUE(Firmware.HasProtocol(Controller, ProtocolA));
  // Only the first entry is pinned; whatever calls hand the controller back come after it.
  EXPECT_EQ(Trace.front(), "drv.Stop");

  Driver.RefuseStop = false;
  Trace.clear();
  EXPECT_EQ(Bs->UninstallProtocolInterface(Controller, &ProtocolA, &InterfaceA), EFI_SUCCESS);
  // A single Stop here also shows that after the refused attempt the driver was managing the
  // controller again.
  EXPECT_EQ(Trace, std::vector<std::string>{"drv.Stop"});
  EXPECT_FALSE(Firmware.HasProtocol(Controller, ProtocolA));
  EXPECT_TRUE(Firmware.IsHandle(Controller));  // ProtocolB keeps the handle alive
}

// Among handles carrying the requested protocol, LocateDevicePath must pick the one whose path
// matches the longest leading part of Output; both Root and Adapter match a leading part, Adapter
// a longer one.
TEST_F(SimTest, LocateDevicePathFindsTheLongestPrefixAndAdvances) {
  // PciRoot-like node (6 bytes), Pci node (6 bytes), _ADR node (8 bytes), end.
  const uint8_t Root[] = {0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0,
                          0x7F, 0xFF, 0x04, 0x00};
  const uint8_t Adapter[] = {0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0,
                             0x01, 0x01, 0x06, 0x00, 0x00, 0x02, 0x7F, 0xFF, 0x04, 0x00};
  const uint8_t Output[] = {0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0,
                            0x01, 0x01, 0x06, 0x00, 0x00, 0x02, 0x02, 0x03, 0x08, 0x00,
                            0x00, 0x01, 0x01, 0x80, 0x7F, 0xFF, 0x04, 0x00};
  EFI_HANDLE RootHandle = NewHandle(EFI_DEVICE_PATH_PROTOCOL::Guid, const_cast<uint8_t*>(Root));
  // ProtocolA on both handles makes both candidates for the first search.
  ASSERT_EQ(Firmware.InstallProtocol(&RootHandle, ProtocolA, nullptr), EFI_SUCCESS);
  EFI_HANDLE AdapterHandle =
      NewHandle(EFI_DEVICE_PATH_PROTOCOL::Guid, const_cast<uint8_t*>(Adapter));
  ASSERT_EQ(Firmware.InstallProtocol(&AdapterHandle, ProtocolA, nullptr), EFI_SUCCESS);

  // Cursor is in and out: on success it is moved past the nodes the chosen handle's path matched.
  auto* Cursor = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(const_cast<uint8_t*>(Output));
  EFI_HANDLE Found = nullptr;
  ASSERT_EQ(Bs->LocateDevicePath(&ProtocolA, &Cursor, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, AdapterHandle);
  // Cursor ends right after the part of Output that Adapter's path matched, at the first node
  // Adapter's path does not have.
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(Cursor), Output + 18);

  Cursor = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(const_cast<uint8_t*>(Output));
  // No handle has both a device path and ProtocolB, so the search fails and Cursor is left
  // unchanged.
  EXPECT_EQ(Bs->LocateDevicePath(&ProtocolB, &Cursor, &Found), EFI_NOT_FOUND);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(Cursor), Output);
}

// ---- Events ----

struct NotifyLog {
  // Each entry is the context Id of one notification and the TPL it ran at.
  std::vector<std::pair<int, EFI_TPL>> Calls;
};
// Notify functions get only their Context, so they log through this global; each test sets it
// before any event can fire and resets it to nullptr at the end.
NotifyLog* ActiveLog = nullptr;
struct NotifyContext {
  int Id;
};

// Reading CurrentTpl while the notification runs is how the tests check the TPL each notification
// is dispatched at.
VOID EFIAPI RecordNotify(EFI_EVENT, VOID* Context) {
  ActiveLog->Calls.emplace_back(static_cast<NotifyContext*>(Context)->Id,
                                sim::Firmware::Current().CurrentTpl());
}

TEST_F(SimTest, NotificationsRunByTplWhenItDrops) {
  NotifyLog Log;
  ActiveLog = &Log;
  NotifyContext Callback{1}, Notify{2};
  EFI_EVENT A, B;
  ASSERT_EQ(Bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordNotify, &Callback, &A),
            EFI_SUCCESS);
  ASSERT_EQ(Bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, RecordNotify, &Notify, &B), EFI_SUCCESS);

  // Signalled at a low TPL: runs at once, at its own TPL.
  EXPECT_EQ(Bs->SignalEvent(A), EFI_SUCCESS);
  // After A ran at TPL_CALLBACK the firmware drops back to TPL_APPLICATION, checked just below.
  ASSERT_EQ(Log.Calls.size(), 1u);
  EXPECT_EQ(Log.Calls[0], std::make_pair(1, TPL_CALLBACK));
  EXPECT_EQ(Firmware.CurrentTpl(), TPL_APPLICATION);

  // Signalled at a high TPL: held back, then run highest first when the TPL is restored.
  Log.Calls.clear();
  // RaiseTPL returns the previous level, which RestoreTPL needs; at TPL_HIGH_LEVEL no TPL_CALLBACK
  // or TPL_NOTIFY notification may run.
  EFI_TPL Old = Bs->RaiseTPL(TPL_HIGH_LEVEL);
  Bs->SignalEvent(A);
  Bs->SignalEvent(B);
  Bs->SignalEvent(A);  // a pending notification is queued once
  EXPECT_TRUE(Log.Calls.empty());
  Bs->RestoreTPL(Old);
  // B at TPL_NOTIFY runs before A at TPL_CALLBACK, and A runs once despite being signalled twice.
  EXPECT_EQ(Log.Calls, (std::vector<std::pair<int, EFI_TPL>>{{2, TPL_NOTIFY}, {1, TPL_CALLBACK}}));

  EXPECT_EQ(Bs->CloseEvent(A), EFI_SUCCESS);
  // Once closed, A is no longer a valid event for SignalEvent.
  EXPECT_EQ(Bs->SignalEvent(A), EFI_INVALID_PARAMETER);
  // TPL_HIGH_LEVEL is refused as a notify TPL, and the next call shows a signal event must have a
  // notify function.
  EXPECT_EQ(Bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_HIGH_LEVEL, RecordNotify, &Notify, &A),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, nullptr, &Notify, &A),
            EFI_INVALID_PARAMETER);
  ActiveLog = nullptr;
}

TEST_F(SimTest, EventGroupsAndExitBootServices) {
  NotifyLog Log;
  ActiveLog = &Log;
  NotifyContext First{1}, Second{2}, Legacy{3};
  EFI_EVENT A, B, C;
  ASSERT_EQ(Bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordNotify, &First,
                              &EfiEventExitBootServicesGuid, &A),
            EFI_SUCCESS);
  ASSERT_EQ(Bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, RecordNotify, &Second,
                              &EfiEventExitBootServicesGuid, &B),
            EFI_SUCCESS);
  // C joins through its event type rather than a group GUID; the checks below show it is signalled
  // together with the group members.
  ASSERT_EQ(Bs->CreateEvent(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_CALLBACK, RecordNotify, &Legacy, &C),
            EFI_SUCCESS);
  // BootOnly has only boot-service access, so it must be gone once boot services end, checked at
  // the end of the test.
  Firmware.PutVariable(u"BootOnly", EfiGlobalVariableGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, {1});

  // Expected order: B first for its higher TPL, then A and C, both at TPL_CALLBACK, in the order
  // they were created.
  Firmware.ExitBootServices();
  ASSERT_EQ(Log.Calls.size(), 3u);
  EXPECT_EQ(Log.Calls[0].first, 2);  // TPL_NOTIFY member first
  EXPECT_EQ(Log.Calls[1].first, 1);
  EXPECT_EQ(Log.Calls[2].first, 3);

  // Signalling one member of a group signals the whole group.
  Log.Calls.clear();
  // All three notifications run again, including C, the one created by type rather than by group
  // GUID.
  Bs->SignalEvent(A);
  EXPECT_EQ(Log.Calls.size(), 3u);

  UINTN Size = 0;
  // A null buffer with Size 0 would get EFI_BUFFER_TOO_SMALL if the variable still existed, so
  // EFI_NOT_FOUND shows it was removed.
  EXPECT_EQ(Firmware.RuntimeServices()->GetVariable(u"BootOnly", &EfiGlobalVariableGuid, nullptr,
                                                    &Size, nullptr),
            EFI_NOT_FOUND);
  ActiveLog = nullptr;
}

TEST_F(SimTest, ProtocolNotifyHandsOutEachNewHandleOnce) {
  NotifyLog Log;
  ActiveLog = &Log;
  NotifyContext Id{7};
  EFI_EVENT Event;
  ASSERT_EQ(Bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordNotify, &Id, &Event), EFI_SUCCESS);
  void* Registration = nullptr;
  // The registration ties LocateProtocol to this notify and its queue of handles not yet handed
  // out.
  ASSERT_EQ(Bs->RegisterProtocolNotify(&ProtocolA, Event, &Registration), EFI_SUCCESS);

  void* Found = nullptr;
  // Nothing has been installed since registering, so there is nothing new to hand out.
  EXPECT_EQ(Bs->LocateProtocol(&ProtocolA, Registration, &Found), EFI_NOT_FOUND);
  // Installing ProtocolA signals the registered event once.
  NewHandle(ProtocolA, &InterfaceA);
  EXPECT_EQ(Log.Calls.size(), 1u);
  EXPECT_EQ(Bs->LocateProtocol(&ProtocolA, Registration, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, &InterfaceA);
  // The same handle is never handed out twice through a registration, and Found is set to null on
  // the miss.
  EXPECT_EQ(Bs->LocateProtocol(&ProtocolA, Registration, &Found), EFI_NOT_FOUND);
  EXPECT_EQ(Found, nullptr);
  // Without a registration the first holder is found at any time.
  EXPECT_EQ(Bs->LocateProtocol(&ProtocolA, nullptr, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, &InterfaceA);
  ActiveLog = nullptr;
}

// ---- Variables ----

TEST_F(SimTest, VariableStoreSizeProtocol) {
  EFI_RUNTIME_SERVICES* Rt = Firmware.RuntimeServices();
  const uint8_t Data[] = {1, 2, 3, 4, 5};
  const UINT32 Attributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  ASSERT_EQ(Rt->SetVariable(u"ConOutDev", &EfiGlobalVariableGuid, Attributes, sizeof Data, Data),
            EFI_SUCCESS);

  // Size 0 with a null buffer is the size query: the call answers EFI_BUFFER_TOO_SMALL and writes
  // the size needed, 5 bytes.
  UINTN Size = 0;
  UINT32 Seen = 0;
  EXPECT_EQ(Rt->GetVariable(u"ConOutDev", &EfiGlobalVariableGuid, &Seen, &Size, nullptr),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, sizeof Data);
  uint8_t Out[8] = {};
  // Size goes in as the capacity, 8, and comes back as the data length, 5.
  Size = sizeof Out;
  EXPECT_EQ(Rt->GetVariable(u"ConOutDev", &EfiGlobalVariableGuid, &Seen, &Size, Out), EFI_SUCCESS);
  EXPECT_EQ(Size, sizeof Data);
  EXPECT_EQ(Seen, Attributes);
  EXPECT_EQ(std::memcmp(Out, Data, sizeof Data), 0);

  // Different attributes on an existing variable are refused; a zero size deletes.
  EXPECT_EQ(Rt->SetVariable(u"ConOutDev", &EfiGlobalVariableGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS,
                            sizeof Data, Data),
            EFI_INVALID_PARAMETER);
  // A zero size with the variable's own attributes deletes it.
  EXPECT_EQ(Rt->SetVariable(u"ConOutDev", &EfiGlobalVariableGuid, Attributes, 0, nullptr),
            EFI_SUCCESS);
  EXPECT_FALSE(Firmware.FindVariable(u"ConOutDev", EfiGlobalVariableGuid).has_value());
  // Deleting a variable that no longer exists answers EFI_NOT_FOUND.
  EXPECT_EQ(Rt->SetVariable(u"ConOutDev", &EfiGlobalVariableGuid, Attributes, 0, nullptr),
            EFI_NOT_FOUND);
  EXPECT_EQ(Rt->GetVariable(u"ConOutDev", &EfiGlobalVariableGuid, nullptr, &Size, Out),
            EFI_NOT_FOUND);
  // Runtime access without boot-service access is refused.
  EXPECT_EQ(Rt->SetVariable(u"X", &EfiGlobalVariableGuid, EFI_VARIABLE_RUNTIME_ACCESS, 1, Data),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Rt->SetVariable(u"", &EfiGlobalVariableGuid, Attributes, 1, Data),
            EFI_INVALID_PARAMETER);
}

TEST_F(SimTest, GetNextVariableNameWalksTheStore) {
  EFI_RUNTIME_SERVICES* Rt = Firmware.RuntimeServices();
  // The walk below must return these two as ConIn then ConOutDev.
  Firmware.PutVariable(u"ConIn", EfiGlobalVariableGuid, 7, {1});
  Firmware.PutVariable(u"ConOutDev", EfiGlobalVariableGuid, 6, {1});
  // Name starts as an empty string, which starts the walk at the first variable; each later call
  // continues after the name left in the buffer.
  CHAR16 Name[16] = {0};
  EFI_GUID Guid{};
  std::vector<std::string> Names;
  for (;;) {
    // Size is reset on each pass because every call overwrites it.
    UINTN Size = sizeof Name;
    EFI_STATUS Status = Rt->GetNextVariableName(&Size, Name, &Guid);
    if (Status == EFI_NOT_FOUND) break;
    ASSERT_EQ(Status, EFI_SUCCESS);
    Names.push_back(Narrow(Name));
  }
  EXPECT_EQ(Names, (std::vector<std::string>{"ConIn", "ConOutDev"}));

  // Small starts empty, so the walk restarts at ConIn, which needs 6 CHAR16 including the
  // terminator, 12 bytes; Small holds 6 bytes, so the call fails and reports 12.
  CHAR16 Small[3] = {0};
  UINTN Size = sizeof Small;
  EXPECT_EQ(Rt->GetNextVariableName(&Size, Small, &Guid), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 12u);
  // The 4 bytes given contain no terminator, so no name can be read from the buffer and the call
  // is refused.
  CHAR16 Unterminated[2] = {u'C', u'o'};
  Size = sizeof Unterminated;
  EXPECT_EQ(Rt->GetNextVariableName(&Size, Unterminated, &Guid), EFI_INVALID_PARAMETER);
}

// ---- System table ----

TEST_F(SimTest, SystemTableConsoleIsAScreen) {
  EFI_SYSTEM_TABLE* St = Firmware.SystemTable();
  ASSERT_NE(St->ConOut, nullptr);
  // StdErr is the same protocol instance as ConOut, so both write to one screen.
  EXPECT_EQ(St->StdErr, St->ConOut);
  EXPECT_EQ(St->BootServices, Bs);
  EXPECT_EQ(St->RuntimeServices, Firmware.RuntimeServices());
  EXPECT_EQ(St->Hdr.Signature, EFI_SYSTEM_TABLE::SIGNATURE);
  // \r\n ends row 0 and starts row 1 at column 0.
  EXPECT_EQ(St->ConOut->OutputString(St->ConOut, u"Boot\r\nready"), EFI_SUCCESS);
  EXPECT_EQ(Firmware.Console().Line(0), u"Boot");
  EXPECT_EQ(Firmware.Console().Line(1), u"ready");
  UINTN Columns = 0, Rows = 0;
  // Mode 0 of the system console is 80 columns by 25 rows.
  EXPECT_EQ(St->ConOut->QueryMode(St->ConOut, 0, &Columns, &Rows), EFI_SUCCESS);
  EXPECT_EQ(Columns, 80u);
  EXPECT_EQ(Rows, 25u);
}

// The screen model behind every simulated text output: line feed keeps the column, carriage
// return and wrapping go to column 0, the bottom row scrolls, a mode switch clears and is logged.
TEST_F(SimTest, TextConsoleCursorWrapScrollAndModes) {
  // Two modes: mode 0 is 4 columns by 2 rows, mode 1 is 6 by 3; the screen starts in mode 0.
  sim::TextConsole Screen({{4, 2}, {6, 3}});
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Out = Screen.Protocol();
  EXPECT_EQ(Out->Mode->MaxMode, 2);

  // \n moves down without returning, so c lands at column 2 of row 1 and the cursor ends at column
  // 3.
  EXPECT_EQ(Out->OutputString(Out, u"ab\nc"), EFI_SUCCESS);
  EXPECT_EQ(Screen.Line(0), u"ab");
  EXPECT_EQ(Screen.Line(1), u"  c");
  EXPECT_EQ(Out->Mode->CursorColumn, 3);
  // d fills the last cell of the bottom row; the wrap would go to row 2, which does not exist, so
  // the rows scroll up one: "  cd" becomes row 0 and the cursor sits at the start of the empty row
  // 1.
  EXPECT_EQ(Out->OutputString(Out, u"d"), EFI_SUCCESS);
  EXPECT_EQ(Screen.Text(), "  cd\n\n") << "the last row filled, so the cursor wrapped and scrolled";
  EXPECT_EQ(Out->Mode->CursorRow, 1);
  EXPECT_EQ(Out->Mode->CursorColumn, 0);

  // x and y go to columns 0 and 1, two backspaces bring the cursor back to column 0, and Z
  // overwrites x.
  EXPECT_EQ(Out->OutputString(Out, u"xy\b\bZ"), EFI_SUCCESS);
  EXPECT_EQ(Screen.Line(1), u"Zy");
  EXPECT_EQ(Out->OutputString(Out, nullptr), EFI_INVALID_PARAMETER);

  // In the 4 by 2 mode columns 0 to 3 and rows 0 and 1 are valid; column 4 and row 2 are out of
  // range.
  EXPECT_EQ(Out->SetCursorPosition(Out, 3, 1), EFI_SUCCESS);
  EXPECT_EQ(Out->SetCursorPosition(Out, 4, 0), EFI_UNSUPPORTED);
  EXPECT_EQ(Out->SetCursorPosition(Out, 0, 2), EFI_UNSUPPORTED);

  EXPECT_EQ(Out->SetAttribute(Out, 0x1F), EFI_SUCCESS);
  // The refused attribute leaves 0x1F in place; Reset then sets 0x07.
  EXPECT_EQ(Out->SetAttribute(Out, 0x80), EFI_UNSUPPORTED);
  EXPECT_EQ(Out->Mode->Attribute, 0x1F);
  EXPECT_EQ(Out->Reset(Out, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Out->Mode->Attribute, 0x07);

  UINTN Columns = 0, Rows = 0;
  EXPECT_EQ(Out->QueryMode(Out, 1, &Columns, &Rows), EFI_SUCCESS);
  EXPECT_EQ(Columns, 6u);
  EXPECT_EQ(Rows, 3u);
  // Mode 2 does not exist, since MaxMode is 2.
  EXPECT_EQ(Out->QueryMode(Out, 2, &Columns, &Rows), EFI_UNSUPPORTED);
  // Writing q first makes the clearing done by SetMode visible.
  EXPECT_EQ(Out->OutputString(Out, u"q"), EFI_SUCCESS);
  EXPECT_EQ(Out->SetMode(Out, 1), EFI_SUCCESS);
  // The failed SetMode(5) keeps mode 1 but is still recorded in SetModeCalls.
  EXPECT_EQ(Out->SetMode(Out, 5), EFI_UNSUPPORTED);
  EXPECT_EQ(Screen.Columns(), 6);
  EXPECT_EQ(Screen.Rows(), 3);
  EXPECT_EQ(Screen.Text(), "\n\n\n") << "setting a mode clears the screen";
  EXPECT_EQ(Screen.SetModeCalls(), (std::vector<UINTN>{1, 5}));
}

// ---- Pool ----

TEST_F(SimTest, TheKthAllocationFailsOnce) {
  void* Buffers[4] = {};
  // The third allocation after this call fails and later ones succeed again, so only Buffers[2]
  // gets no buffer.
  Firmware.FailAllocation(3);
  EXPECT_EQ(Bs->AllocatePool(EfiBootServicesData, 8, &Buffers[0]), EFI_SUCCESS);
  EXPECT_EQ(Bs->AllocatePool(EfiBootServicesData, 8, &Buffers[1]), EFI_SUCCESS);
  EXPECT_EQ(Bs->AllocatePool(EfiBootServicesData, 8, &Buffers[2]), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Bs->AllocatePool(EfiBootServicesData, 8, &Buffers[3]), EFI_SUCCESS);
  // Three live buffers of 8 bytes each give 24 bytes.
  EXPECT_EQ(Firmware.LiveAllocationCount(), 3u);
  EXPECT_EQ(Firmware.LiveAllocationBytes(), 24u);
  for (void* Buffer : {Buffers[0], Buffers[1], Buffers[3]}) EXPECT_EQ(Bs->FreePool(Buffer), EFI_SUCCESS);
  EXPECT_EQ(Firmware.BadFreeCount(), 0u);
  // &Buffers is a stack array, not a pool buffer: it is refused and counted as a bad free.
  EXPECT_EQ(Bs->FreePool(&Buffers), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Firmware.BadFreeCount(), 1u);

  // With AllocateMaxAddress, Below goes in as the highest address the whole range may reach and
  // comes back as its base.
  EFI_PHYSICAL_ADDRESS Below = 0xFFFFFFFF;
  ASSERT_EQ(Bs->AllocatePages(AllocateMaxAddress, EfiACPIMemoryNVS, 2, &Below), EFI_SUCCESS);
  EXPECT_LE(Below + 2 * EFI_PAGE_SIZE - 1, 0xFFFFFFFFull);
  EXPECT_EQ(Firmware.LivePageAllocationCount(), 1u);
  // Freeing with a page count other than the one allocated answers EFI_NOT_FOUND and keeps the
  // allocation.
  EXPECT_EQ(Bs->FreePages(Below, 1), EFI_NOT_FOUND);
  EXPECT_EQ(Bs->FreePages(Below, 2), EFI_SUCCESS);

  // No page lies below a limit under the first page: refused, nothing kept.
  EFI_PHYSICAL_ADDRESS Tiny = 0xFFF;
  EXPECT_NE(Bs->AllocatePages(AllocateMaxAddress, EfiReservedMemoryType, 1, &Tiny), EFI_SUCCESS);
  // The refused request must leave no page allocation behind.
  EXPECT_EQ(Firmware.LivePageAllocationCount(), 0u);
}

// ---- SMM ----

std::vector<std::string>* NotifyLog = nullptr;
// NotifyFirst and NotifySecond log through the NotifyLog pointer declared just above, which from
// there on hides the struct of the same name; each reads its interface as an int, so only int
// interfaces may be installed while they are registered.
EFI_STATUS EFIAPI NotifyFirst(const EFI_GUID*, VOID* Interface, EFI_HANDLE) {
  NotifyLog->push_back("first " + std::to_string(*static_cast<int*>(Interface)));
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI NotifySecond(const EFI_GUID*, VOID* Interface, EFI_HANDLE) {
  NotifyLog->push_back("second " + std::to_string(*static_cast<int*>(Interface)));
  return EFI_SUCCESS;
}

TEST_F(SimTest, SmmTableServices) {
  std::vector<std::string> Log;
  NotifyLog = &Log;
  sim::SmmEnvironment Smm(true);
  Smm.Install(Firmware);
  EFI_SMM_SYSTEM_TABLE2* Smst = Smm.Table();

  // Pool: accounted, counted with the firmware's allocations, bad frees seen.
  VOID* Buffer = nullptr;
  // SMM pool allocations count toward the same failure counter: the second one after this call is
  // refused.
  Firmware.FailAllocation(2);
  EXPECT_EQ(Smst->SmmAllocatePool(EfiRuntimeServicesData, 24, &Buffer), EFI_SUCCESS);
  VOID* Refused = nullptr;
  EXPECT_EQ(Smst->SmmAllocatePool(EfiRuntimeServicesData, 24, &Refused), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Smm.Pool().LiveCount(), 1u);
  // The SMM pool's Live map is keyed by buffer address and keeps the memory type asked for.
  EXPECT_EQ(Smm.Pool().Live().at(Buffer).Type, EfiRuntimeServicesData);
  EXPECT_EQ(Firmware.LiveAllocationCount(), 0u) << "not the boot-services pool";
  EXPECT_EQ(Smst->SmmFreePool(Buffer), EFI_SUCCESS);
  // A second free of the same buffer is refused and counted by the SMM pool's own bad-free
  // counter.
  EXPECT_EQ(Smst->SmmFreePool(Buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Smm.Pool().BadFreeCount(), 1u);

  // Notifications: in registration order, for later installations only, until withdrawn.
  int One = 1, Two = 2;
  // Installed before any registration, so no notification fires for it.
  Smm.InstallSmmProtocol(ProtocolA, &One);
  VOID* First = nullptr;
  VOID* Second = nullptr;
  // Each registration writes a token into First or Second, used later to withdraw it.
  EXPECT_EQ(Smst->SmmRegisterProtocolNotify(&ProtocolA, NotifyFirst, &First), EFI_SUCCESS);
  EXPECT_EQ(Smst->SmmRegisterProtocolNotify(&ProtocolA, NotifySecond, &Second), EFI_SUCCESS);
  EXPECT_TRUE(Log.empty());
  EFI_HANDLE Handle = nullptr;
  EXPECT_EQ(Smst->SmmInstallProtocolInterface(&Handle, &ProtocolA, EFI_NATIVE_INTERFACE, &Two),
            EFI_SUCCESS);
  EXPECT_NE(Handle, nullptr);
  EXPECT_EQ(Log, (std::vector<std::string>{"first 2", "second 2"}));
  EXPECT_EQ(Smst->SmmRegisterProtocolNotify(&ProtocolB, nullptr, &First), EFI_NOT_FOUND)
      << "a withdrawal names the registration's own protocol";
  // A null function with the token withdraws First's registration; withdrawing it again finds
  // nothing.
  EXPECT_EQ(Smst->SmmRegisterProtocolNotify(&ProtocolA, nullptr, &First), EFI_SUCCESS);
  EXPECT_EQ(Smst->SmmRegisterProtocolNotify(&ProtocolA, nullptr, &First), EFI_NOT_FOUND);
  // Only NotifySecond is still registered, so one entry, "second 1", is added, three in all.
  Smm.InstallSmmProtocol(ProtocolA, &One);
  EXPECT_EQ(Log.back(), "second 1");
  EXPECT_EQ(Log.size(), 3u);
  EXPECT_EQ(Smst->SmmInstallProtocolInterface(&Handle, &ProtocolA, EFI_NATIVE_INTERFACE, &One),
            EFI_INVALID_PARAMETER)
      << "already on that handle";

  // The SMM database answers the first installation; the boot-services one knows nothing of it.
  VOID* Found = nullptr;
  // SmmLocateProtocol answers with the earliest installation, &One from before the registrations.
  EXPECT_EQ(Smst->SmmLocateProtocol(&ProtocolA, nullptr, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, &One);
  // Boot services see nothing of the SMM installs, and no boot-services handle in this test
  // carries ProtocolA.
  EXPECT_NE(Bs->LocateProtocol(&ProtocolA, nullptr, &Found), EFI_SUCCESS);
  NotifyLog = nullptr;
}

// Notify function for the events in the logging test; it does nothing, so signalling adds no
// records of its own.
VOID EFIAPI IgnoreSignal(EFI_EVENT, VOID*) {}

// Every service of the tables logs one record when it returns, with what it was asked and
// answered; what the firmware does inside a service is not logged again.
TEST_F(SimTest, EveryTableServiceLogsOneRecord) {
  sim::SmmEnvironment Smm(true);
  Smm.Install(Firmware);
  EFI_SMM_SYSTEM_TABLE2* Smst = Smm.Table();
  sim::DxeServicesTable Dxe;
  constexpr UINT64 Uncached = 0x1, WriteProtected = 0x1000;
  // The space runs from 0xFF000000 for 0x1000000 bytes, up to 0xFFFFFFFF, so 0xFF800000 used below
  // lies inside it.
  Dxe.AddMemorySpace(0xFF000000, 0x1000000, EfiGcdMemoryTypeMemoryMappedIo, Uncached | WriteProtected, Uncached);
  Dxe.Install(Firmware);
  // After Install the DXE services table is found among the configuration tables by its GUID.
  const auto* Ds = static_cast<const EFI_DXE_SERVICES*>(Firmware.ConfigurationTable(DxeServicesTableGuid));
  EFI_RUNTIME_SERVICES* Rt = Firmware.RuntimeServices();
  EFI_HANDLE Handle = NewHandle(ProtocolA, &InterfaceA);
  // Three data bytes, which the GetVariable row reports as the size answered.
  Firmware.PutVariable(u"Boot", ProtocolA, 7, {1, 2, 3});
  VOID* Pool = nullptr;
  VOID* Found = nullptr;
  EFI_EVENT Event = nullptr;
  // Pages goes in as the highest address allowed for the AllocatePages row.
  EFI_PHYSICAL_ADDRESS Pages = 0xFFFFFFFF;
  UINTN Count = 0, Size = 0;
  EFI_HANDLE* Handles = nullptr;
  EFI_GUID** Guids = nullptr;
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* Opens = nullptr;
  using GetMap = EFI_STATUS(EFIAPI*)(UINTN*, VOID*, UINTN*, UINTN*, UINT32*);
  using Kind = sim::CallKind;
  // Call makes one service call, Expected and Status are the record kind and status it must log,
  // and Check, when present, checks further fields of that record.
  struct Row {
    const char* Label;
    std::function<EFI_STATUS()> Call;
    Kind Expected;
    EFI_STATUS Status;
    std::function<void(const sim::CallRecord&)> Check;
  } Rows[] = {
      {"pool", [&] { return Bs->AllocatePool(EfiBootServicesData, 40, &Pool); }, Kind::AllocatePool, EFI_SUCCESS,
       [](const sim::CallRecord& C) { EXPECT_EQ(C.Size, 40u); EXPECT_EQ(C.Value, uint64_t{EfiBootServicesData}); }},
      {"pool freed", [&] { return Bs->FreePool(Pool); }, Kind::FreePool, EFI_SUCCESS,
       [](const sim::CallRecord& C) { EXPECT_EQ(C.Size, 40u) << "the size of the buffer freed"; }},
      {"pages", [&] { return Bs->AllocatePages(AllocateMaxAddress, EfiReservedMemoryType, 2, &Pages); }, Kind::AllocatePages,
       EFI_SUCCESS, [](const sim::CallRecord& C) { EXPECT_EQ(C.Size, 2u); EXPECT_EQ(C.Attributes, uint32_t{AllocateMaxAddress}); }},
      {"pages freed", [&] { return Bs->FreePages(Pages, 2); }, Kind::FreePages, EFI_SUCCESS, nullptr},
      {"event", [&] { return Bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, IgnoreSignal, nullptr, &Event); },
       Kind::CreateEvent, EFI_SUCCESS, [&](const sim::CallRecord& C) { EXPECT_EQ(C.Handle, Event); EXPECT_EQ(C.Value, TPL_CALLBACK); }},
      {"notify", [&] { return Bs->RegisterProtocolNotify(&ProtocolB, Event, &Found); }, Kind::RegisterProtocolNotify,
       EFI_SUCCESS, [&](const sim::CallRecord& C) { EXPECT_EQ(C.Guid, ProtocolB); EXPECT_EQ(C.Handle, Event); }},
      {"signal", [&] { return Bs->SignalEvent(Event); }, Kind::SignalEvent, EFI_SUCCESS, nullptr},
      {"close", [&] { return Bs->CloseEvent(Event); }, Kind::CloseEvent, EFI_SUCCESS, nullptr},
      {"group event", [&] { return Bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, IgnoreSignal, nullptr, &ProtocolB, &Event); },
       Kind::CreateEventEx, EFI_SUCCESS, [](const sim::CallRecord& C) { EXPECT_EQ(C.Guid, ProtocolB); EXPECT_EQ(C.Flags, 1u); }},
      {"handle protocol, without the open it makes", [&] { return Bs->HandleProtocol(Handle, &ProtocolA, &Found); },
       Kind::HandleProtocol, EFI_SUCCESS, nullptr},
      {"locate protocol", [&] { return Bs->LocateProtocol(&ProtocolB, nullptr, &Found); }, Kind::LocateProtocol,
       EFI_NOT_FOUND, [](const sim::CallRecord& C) { EXPECT_EQ(C.Guid, ProtocolB); }},
      {"handle buffer, without its pool", [&] { return Bs->LocateHandleBuffer(ByProtocol, &ProtocolA, nullptr, &Count, &Handles); },
       Kind::LocateHandleBuffer, EFI_SUCCESS, [](const sim::CallRecord& C) { EXPECT_EQ(C.Size, 1u); }},
      {"locate handle", [&] { Size = 0; return Bs->LocateHandle(ByProtocol, &ProtocolA, nullptr, &Size, nullptr); },
       Kind::LocateHandle, EFI_BUFFER_TOO_SMALL, nullptr},
      {"protocols per handle", [&] { return Bs->ProtocolsPerHandle(Handle, &Guids, &Count); }, Kind::ProtocolsPerHandle,
       EFI_SUCCESS, [](const sim::CallRecord& C) { EXPECT_EQ(C.Size, 1u); }},
      {"open information", [&] { return Bs->OpenProtocolInformation(Handle, &ProtocolA, &Opens, &Count); },
       Kind::OpenProtocolInformation, EFI_SUCCESS, nullptr},
      {"configuration table", [&] { return Bs->InstallConfigurationTable(&ProtocolB, &InterfaceA); },
       Kind::InstallConfigurationTable, EFI_SUCCESS, [](const sim::CallRecord& C) { EXPECT_EQ(C.Flags, 0u); }},
      {"stall", [&] { return Bs->Stall(25); }, Kind::Stall, EFI_SUCCESS, [](const sim::CallRecord& C) { EXPECT_EQ(C.Size, 25u); }},
      {"memory map", [&] {
         UINTN Key = 0, Descriptor = 0;
         UINT32 Version = 0;
         Size = 0;
         // GetMemoryMap is called through GetMap, a pointer type whose map parameter is VOID*,
         // with Size 0 and a null map.
         return reinterpret_cast<GetMap>(Bs->GetMemoryMap)(&Size, nullptr, &Key, &Descriptor, &Version);
       }, Kind::GetMemoryMap, EFI_SUCCESS, nullptr},
      {"variable, size asked", [&] { Size = 0; return Rt->GetVariable(u"Boot", &ProtocolA, nullptr, &Size, nullptr); },
       Kind::GetVariable, EFI_BUFFER_TOO_SMALL, [](const sim::CallRecord& C) {
         // In the record Size is what the caller passed, 0, and Value the size answered, 3.
         EXPECT_EQ(C.Name, u"Boot"); EXPECT_EQ(C.Size, 0u); EXPECT_EQ(C.Value, 3u) << "the size answered"; }},
      {"next variable", [&] {
         // A fresh empty name starts the walk at the first variable in the store, Boot.
         CHAR16 Name[16] = {0};
         Size = sizeof Name;
         EFI_GUID Vendor{};
         return Rt->GetNextVariableName(&Size, Name, &Vendor);
       }, Kind::GetNextVariableName, EFI_SUCCESS, [](const sim::CallRecord& C) { EXPECT_EQ(C.Name, u"Boot"); }},
      {"DXE descriptor", [&] {
         EFI_GCD_MEMORY_SPACE_DESCRIPTOR D{};
         // 0xFF800000 lies inside the memory space added at the start of the test.
         return Ds->GetMemorySpaceDescriptor(0xFF800000, &D);
       }, Kind::GetMemorySpaceDescriptor, EFI_SUCCESS, [](const sim::CallRecord& C) { EXPECT_EQ(C.Value, 0xFF800000u); }},
      {"DXE attributes", [&] { return Ds->SetMemorySpaceAttributes(0xFF800000, 0x1000, WriteProtected); },
       Kind::SetMemorySpaceAttributes, EFI_SUCCESS, [&](const sim::CallRecord& C) { EXPECT_EQ(C.Flags, WriteProtected); }},
      {"SMM pool", [&] { return Smst->SmmAllocatePool(EfiRuntimeServicesData, 24, &Pool); }, Kind::SmmAllocatePool, EFI_SUCCESS,
       [](const sim::CallRecord& C) { EXPECT_EQ(C.Size, 24u); }},
      {"SMM free", [&] { return Smst->SmmFreePool(Pool); }, Kind::SmmFreePool, EFI_SUCCESS, nullptr},
      {"SMM locate", [&] { return Smst->SmmLocateProtocol(&ProtocolA, nullptr, &Found); }, Kind::SmmLocateProtocol,
       EFI_NOT_FOUND, [](const sim::CallRecord& C) { EXPECT_EQ(C.Guid, ProtocolA); }},
  };
  // Rows run in order and share state: "pool freed" frees the buffer from "pool", the event rows
  // reuse Event. Each call must add exactly one record, so any logged service one of them made
  // internally would break the ASSERT.
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Label);
    const size_t Before = Firmware.Calls().size();
    EXPECT_EQ(R.Call(), R.Status);
    ASSERT_EQ(Firmware.Calls().size(), Before + 1);
    EXPECT_EQ(Firmware.Calls().back().Kind, R.Expected);
    EXPECT_EQ(Firmware.Calls().back().Status, R.Status);
    if (R.Check) R.Check(Firmware.Calls().back());
  }
  // These arrays come from the LocateHandleBuffer, ProtocolsPerHandle and OpenProtocolInformation
  // rows and belong to the caller.
  Bs->FreePool(Handles);
  Bs->FreePool(Guids);
  Bs->FreePool(Opens);
}

}  // namespace
