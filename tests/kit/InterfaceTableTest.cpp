// The interface table against what the driver does: a whole boot in the simulator (start-up,
// devices connected, the awaited protocol, the lock point, the end of boot services), with every
// firmware service the driver calls watched. Whatever the driver looks up, installs, reads,
// writes, allocates, waits for, registers or emits must be in kit/ModuleInterface.h as it
// does it, and every row of the table (but those for SMM) must be done in one of three boots:
// with the pointer-conversion service present at start-up, with it arriving later, and with the
// dependency expression's protocols arriving only after start-up.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kit/FirmwareFileWriter.h"
#include "kit/ModuleInterface.h"
#include "host/DriverHost.h"
#include "sim/ConfigDatabase.h"
#include "sim/Devices.h"
#include "sim/DxeServicesTable.h"
#include "sim/FlashDeviceMap.h"
#include "sim/GraphicsModes.h"
#include "sim/HashService.h"
#include "sim/HiiDatabase.h"
#include "sim/HiiString.h"
#include "sim/HobList.h"
#include "sim/LockBoxService.h"
#include "sim/LockPoints.h"
#include "sim/Pit8254.h"
#include "sim/PlatformIdService.h"
#include "sim/PlatformServicesModel.h"
#include "sim/PointerConversion.h"
#include "sim/PostCodePort.h"
#include "sim/Sfdp.h"
#include "sim/SpiControllerModel.h"
#include "sim/SpiFlashPart.h"
#include "sim/TextConsole.h"
#include "support/FlashParts.h"

namespace {

// Every GUID the watch records is kept as this text, so the sets and maps below compare GUIDs by
// value and can be matched against the table's rows by the same function.
std::string Text(const EFI_GUID& G) { return kit::GuidText(G); }

// Keeps the low byte of each UTF-16 unit, so an ASCII variable name such as u"ConIn" becomes
// "ConIn" and compares with the table's names narrowed the same way.
std::string Narrow(const std::u16string& Name) {
  std::string Out;
  for (char16_t C : Name) Out += static_cast<char>(C);
  return Out;
}

// ---- The watch on the firmware's services ----

struct EventMade {
  UINT32 Type;
  EFI_TPL Tpl;
  EFI_EVENT_NOTIFY Function;
  std::string Group;  // CreateEventEx's group; empty for CreateEvent
  // Null when creation failed, so a failed call still leaves a record with its type, TPL and
  // function.
  EFI_EVENT Event;
};

// The log of one boot. Boot and Runtime hold copies of the firmware's service tables taken before
// any entry is replaced; each wrapper records its call and then forwards to the saved entry. The
// sets keep each GUID or pair once, and Located counts calls.
struct Watch {
  EFI_BOOT_SERVICES Boot;  // the firmware's own entries, called on
  EFI_RUNTIME_SERVICES Runtime;
  // Counts every LocateProtocol per GUID, failed lookups included; the dependency test needs a
  // count of exactly one.
  std::map<std::string, size_t> Located;
  std::set<std::string> Installed, Opened, ConfigTables, Handled, SearchedBy;
  std::set<std::pair<std::string, std::string>> Pool;  // memory type, service
  std::vector<EventMade> Events;
  // The protocol registered for each event; a second registration on the same event overwrites the
  // first.
  std::map<EFI_EVENT, std::string> NotifyProtocol;
  std::set<std::tuple<std::string, std::string, UINT32>> Written;  // name, vendor, attributes
  std::set<std::pair<std::string, std::string>> Read;
};
// The wrappers take no context pointer, so they write through this global. WatchOver points it at
// a boot's Watch; each boot runs to the end of boot services in its constructor before the next
// one is watched.
Watch* Current = nullptr;

// Counted before forwarding, so a lookup that fails is still counted.
EFI_STATUS EFIAPI WatchLocateProtocol(const EFI_GUID* P, VOID* R, VOID** I) {
  Current->Located[Text(*P)]++;
  return Current->Boot.LocateProtocol(P, R, I);
}
// Only the memory type, as decimal text, and the service name are kept, not the size, so repeated
// allocations of one type give one entry.
EFI_STATUS EFIAPI WatchAllocatePool(EFI_MEMORY_TYPE T, UINTN S, VOID** B) {
  Current->Pool.insert({std::to_string(T), "AllocatePool"});
  return Current->Boot.AllocatePool(T, S, B);
}
EFI_STATUS EFIAPI WatchAllocatePages(EFI_ALLOCATE_TYPE A, EFI_MEMORY_TYPE T, UINTN N,
                                     EFI_PHYSICAL_ADDRESS* M) {
  Current->Pool.insert({std::to_string(T), "AllocatePages"});
  return Current->Boot.AllocatePages(A, T, N, M);
}
// The original runs first so the new event handle can be recorded; the empty group marks a plain
// CreateEvent, which the notifications test expects for protocol-triggered rows.
EFI_STATUS EFIAPI WatchCreateEvent(UINT32 Type, EFI_TPL Tpl, EFI_EVENT_NOTIFY F, VOID* C,
                                   EFI_EVENT* E) {
  const EFI_STATUS S = Current->Boot.CreateEvent(Type, Tpl, F, C, E);
  Current->Events.push_back({Type, Tpl, F, "", EFI_ERROR(S) ? nullptr : *E});
  return S;
}
// A null group GUID is recorded as an empty group, the same as CreateEvent.
EFI_STATUS EFIAPI WatchCreateEventEx(UINT32 Type, EFI_TPL Tpl, EFI_EVENT_NOTIFY F, const VOID* C,
                                     const EFI_GUID* G, EFI_EVENT* E) {
  const EFI_STATUS S = Current->Boot.CreateEventEx(Type, Tpl, F, C, G, E);
  Current->Events.push_back({Type, Tpl, F, G ? Text(*G) : "", EFI_ERROR(S) ? nullptr : *E});
  return S;
}
// Keyed by event so the notifications test can find which protocol each created event waits on.
EFI_STATUS EFIAPI WatchRegisterProtocolNotify(const EFI_GUID* P, EFI_EVENT E, VOID** R) {
  Current->NotifyProtocol[E] = Text(*P);
  return Current->Boot.RegisterProtocolNotify(P, E, R);
}
EFI_STATUS EFIAPI WatchInstallProtocolInterface(EFI_HANDLE* H, const EFI_GUID* P,
                                                EFI_INTERFACE_TYPE T, VOID* I) {
  Current->Installed.insert(Text(*P));
  return Current->Boot.InstallProtocolInterface(H, P, T, I);
}
// Kept apart from OpenProtocol: every GUID passed to HandleProtocol must be listed as opened on
// the image.
EFI_STATUS EFIAPI WatchHandleProtocol(EFI_HANDLE H, const EFI_GUID* P, VOID** I) {
  Current->Handled.insert(Text(*P));
  return Current->Boot.HandleProtocol(H, P, I);
}
EFI_STATUS EFIAPI WatchOpenProtocol(EFI_HANDLE H, const EFI_GUID* P, VOID** I, EFI_HANDLE A,
                                    EFI_HANDLE C, UINT32 Attributes) {
  Current->Opened.insert(Text(*P));
  return Current->Boot.OpenProtocol(H, P, I, A, C, Attributes);
}
EFI_STATUS EFIAPI WatchLocateDevicePath(const EFI_GUID* P, EFI_DEVICE_PATH_PROTOCOL** D,
                                        EFI_HANDLE* H) {
  Current->SearchedBy.insert(Text(*P));
  return Current->Boot.LocateDevicePath(P, D, H);
}
// A search with no protocol GUID, such as one over all handles, records nothing.
EFI_STATUS EFIAPI WatchLocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE T, const EFI_GUID* P, VOID* K,
                                          UINTN* N, EFI_HANDLE** B) {
  if (P != nullptr) Current->SearchedBy.insert(Text(*P));
  return Current->Boot.LocateHandleBuffer(T, P, K, N, B);
}
EFI_STATUS EFIAPI WatchInstallConfigurationTable(const EFI_GUID* G, VOID* T) {
  Current->ConfigTables.insert(Text(*G));
  return Current->Boot.InstallConfigurationTable(G, T);
}
EFI_STATUS EFIAPI WatchGetVariable(const CHAR16* N, const EFI_GUID* V, UINT32* A, UINTN* S,
                                   VOID* D) {
  Current->Read.insert({Narrow(N), Text(*V)});
  return Current->Runtime.GetVariable(N, V, A, S, D);
}
// The attributes are part of the key, so one variable written with two attribute sets gives two
// entries, each checked against its row.
EFI_STATUS EFIAPI WatchSetVariable(const CHAR16* N, const EFI_GUID* V, UINT32 A, UINTN S,
                                   const VOID* D) {
  Current->Written.insert({Narrow(N), Text(*V), A});
  return Current->Runtime.SetVariable(N, V, A, S, D);
}

// The tables are copied before any entry is replaced; copying afterwards would save the wrappers
// themselves and each call would recurse. Entries not replaced here still go straight to the
// firmware.
void WatchOver(sim::Firmware& F, Watch& W) {
  Current = &W;
  W.Boot = *F.BootServices();
  W.Runtime = *F.RuntimeServices();
  EFI_BOOT_SERVICES& B = *F.BootServices();
  B.LocateProtocol = WatchLocateProtocol;
  B.AllocatePool = WatchAllocatePool;
  B.AllocatePages = WatchAllocatePages;
  B.CreateEvent = WatchCreateEvent;
  B.CreateEventEx = WatchCreateEventEx;
  B.RegisterProtocolNotify = WatchRegisterProtocolNotify;
  B.InstallProtocolInterface = WatchInstallProtocolInterface;
  B.HandleProtocol = WatchHandleProtocol;
  B.OpenProtocol = WatchOpenProtocol;
  B.LocateDevicePath = WatchLocateDevicePath;
  B.LocateHandleBuffer = WatchLocateHandleBuffer;
  B.InstallConfigurationTable = WatchInstallConfigurationTable;
  F.RuntimeServices()->GetVariable = WatchGetVariable;
  F.RuntimeServices()->SetVariable = WatchSetVariable;
}

// ---- A platform with every service the driver looks for ----

struct Boot {
  sim::Firmware Firmware;
  sim::Pit8254 Timer{Firmware};
  sim::PostCodePort PostCodes{Firmware};
  sim::HobList Hobs;
  sim::DxeServicesTable Dxe;
  sim::ConfigDatabase Config;
  sim::LockBoxService LockBoxes;
  sim::HashService Hash;
  // The identifier 0x1234 matches the identity the store region is keyed by below.
  sim::PlatformIdService PlatformId{0x1234};
  sim::PointerConversionService Pointers;
  // Emplaced by InstallDependencies, before the driver loads or after it has started, as the
  // variant says.
  std::optional<sim::HiiDatabase> Hii;
  std::optional<sim::HiiString> Strings;
  sim::SpiControllerModel Controller{Firmware};
  sim::SpiFlashPart Part{0xEF4018, sim::SfdpImage({})};
  sim::TextConsole Console;
  sim::GraphicsModes Graphics{{{800, 600}, {1024, 768}}};
  sim::PlatformServicesModel Services;
  sim::LockPoints Locks;
  // Emplaced only once its three regions are built.
  std::optional<sim::FlashDeviceMap> Map;
  sim::Platform Devices{Firmware};
  Watch Seen;

  // The three boots the table's rows are checked against: the pointer-conversion service present
  // at start-up or installed late, and the dependency expression's protocols installed only after
  // start-up.
  enum Variant { PointerServiceAtStart, PointerServiceLate, DependenciesLate };

  explicit Boot(Variant Kind) {
    // In the two other variants the dependency protocols are there before the driver loads.
    if (Kind != DependenciesLate) InstallDependencies();
    Config.Put64(ScriptTokenSpaceGuid, ScriptOutsideRecordToken, 0);
    Config.Put64(ScriptTokenSpaceGuid, ScriptSmramRecordToken, 0);
    LockBoxes.Install(Firmware);
    Hobs.AddGuidHob(DebugCodeHobGuid, {});
    Hobs.Install(Firmware);
    ListFlashParts(Config, Controller);
    // The variable region, the identifier-keyed store and the version table, in a checked map.
    sim::FlashRegion Variables;
    Variables.Type = VariableRegionTypeGuid;
    Variables.Contents = std::vector<uint8_t>(0x100, 0xFF);
    sim::FlashRegion Store;
    Store.Type = IdKeyedRegionTypeGuid;
    Store.Identity = sim::FlashDeviceMap::IdKeyedIdentity(0x1234, VariableStoreRegionId);
    Store.Contents = std::vector<uint8_t>(0x80, 0);
    // 0x48 is 72, the header length the kit's volume test expects of a volume header.
    Store.Contents[FirmwareVolumeHeaderLengthOffset] = 0x48;
    sim::FlashRegion Version;
    Version.Type = VersionTableRegionGuid;
    Version.Contents = std::vector<uint8_t>(0x200, 0);
    Map.emplace(std::vector<sim::FlashRegion>{Variables, Store, Version});
    // The regions are published into the configuration database before that database is installed.
    Map->Publish(Config);
    Config.Install(Firmware);
    Hash.Install(Firmware);
    PlatformId.Install(Firmware);
    Console.Install(Firmware);
    Graphics.Install(Firmware);
    Services.Install(Firmware);
    Dxe.AddMemorySpace(0xFF000000, 0x1000000, EfiGcdMemoryTypeMemoryMappedIo, EFI_MEMORY_RUNTIME,
                       0);
    Dxe.Install(Firmware);
    Firmware.SetImageCodeType(EfiRuntimeServicesCode);
    // The late variant installs this service only after the devices are connected.
    if (Kind != PointerServiceLate) Pointers.Install(Firmware);

    // A USB keyboard, a serial terminal and a display on a graphics adapter, all selected.
    using namespace sim;
    const DevicePath KeyboardPath = PciRoot(0) / Pci(0x14, 0) / Usb(1, 0);
    const DevicePath SerialPath =
        PciRoot(0) / Pci(0x1F, 0) / AcpiPnp(0x0501) / Uart() / VenVt100();
    Device& Keyboard = Devices.AddKeyboard(KeyboardPath);
    Device& Serial = Devices.AddSerialTerminal(SerialPath);
    Device& Gpu = Devices.AddGraphicsAdapter(PciRoot(0) / Pci(2, 0),
                                             {AcpiAdr(0x80010100), AcpiAdr(0x80010200)});
    Device& Display = Gpu.Child(0).AttachTextDisplay();
    // Each console variable is non-volatile with the console attributes, so all three devices
    // count as selected.
    const UINT32 Selected = EFI_VARIABLE_NON_VOLATILE | ConsoleVariableAttributes;
    Firmware.PutVariable(u"ConIn", EfiGlobalVariableGuid, Selected, KeyboardPath.Bytes());
    Firmware.PutVariable(u"ConOut", EfiGlobalVariableGuid, Selected, Display.PathBytes());
    Firmware.PutVariable(u"ErrOut", EfiGlobalVariableGuid, Selected, SerialPath.Bytes());

    // Watched only from here, after the platform's services are in place, so the records hold what
    // happens from loading the driver on.
    WatchOver(Firmware, Seen);
    host::LoadAndStartDriver(Firmware);
    // Arriving now, after start-up, these must still be asked for only once.
    if (Kind == DependenciesLate) InstallDependencies();
    // Each device is connected, then the serial terminal is disconnected, so the driver's stop
    // path runs too.
    for (Device* D : {&Keyboard, &Serial, &Display}) Firmware.ConnectController(D->Handle());
    Firmware.DisconnectController(Serial.Handle());
    if (Kind == PointerServiceLate) Pointers.Install(Firmware);
    // Static so the installed interface pointer stays valid after the constructor returns.
    static char Awaited = 0;
    EFI_HANDLE AwaitedHandle = nullptr;
    Firmware.InstallProtocol(&AwaitedHandle, AwaitedProtocolGuid, &Awaited);
    // The lock point comes before the end of boot services, as in a real boot.
    Locks.DxeReadyToLock(Firmware);
    Firmware.ExitBootServices();
  }

  // The HII protocols and the SPI flash protocol: what the dependency expression waits for.
  void InstallDependencies() {
    Hii.emplace(Firmware);
    // The string service is built on the HII database, so it is emplaced second.
    Strings.emplace(Firmware, *Hii);
    Part.Install(Firmware);
  }
};

// The uses that involve a LocateProtocol call; a protocol installed unless present is looked up
// first to see whether it is there.
bool Locates(kit::GuidUse Use) {
  using enum kit::GuidUse;
  return Use == LocatedOnce || Use == LocatedUntilFound || Use == LocatedEachUse ||
         Use == LocatedOrAwaited || Use == Awaited || Use == InstalledUnlessPresent;
}

// The first protocol row with this GUID text, or null when none lists it.
const kit::GuidRow* ProtocolRow(const std::string& Guid) {
  for (const kit::GuidRow& Row : kit::Guids) {
    if (Row.Kind == kit::GuidKind::Protocol && Text(Row.Guid) == Guid) return &Row;
  }
  return nullptr;
}

// A protocol, or a tag the bindings look for on a controller.
const kit::GuidRow* HandleGuidRow(const std::string& Guid) {
  // Unlike ProtocolRow this also accepts controller tags, since bindings open and search for those
  // on controllers.
  for (const kit::GuidRow& Row : kit::Guids) {
    if ((Row.Kind == kit::GuidKind::Protocol || Row.Kind == kit::GuidKind::ControllerTag) &&
        Text(Row.Guid) == Guid) {
      return &Row;
    }
  }
  return nullptr;
}

// The three boots are built once for the whole suite and each test reads their logs; nothing here
// runs the driver again.
struct InterfaceTable : ::testing::Test {
  static void SetUpTestSuite() {
    Early = new Boot(Boot::PointerServiceAtStart);
    Late = new Boot(Boot::PointerServiceLate);
    Deps = new Boot(Boot::DependenciesLate);
  }
  static void TearDownTestSuite() {
    delete Deps;
    delete Late;
    delete Early;
    // Cleared after the boots are gone so no wrapper can write into a freed Watch.
    Current = nullptr;
  }
  static Boot* Early;
  static Boot* Late;
  static Boot* Deps;
  static std::vector<Boot*> All() { return {Early, Late, Deps}; }
};
Boot* InterfaceTable::Early = nullptr;
Boot* InterfaceTable::Late = nullptr;
Boot* InterfaceTable::Deps = nullptr;

// What the dependency expression promises the dispatcher: the driver asks for these once, at
// start-up, so one that arrives later is never seen. Installed only after start-up here, each is
// still asked for exactly once, and the boot did install it.
TEST_F(InterfaceTable, DependencyProtocolsArrivingLateAreNeverAskedForAgain) {
  // Counts the protocols listed as located once; the table is expected to hold three.
  size_t Rows = 0;
  for (const kit::GuidRow& Row : kit::Guids) {
    if (Row.Kind != kit::GuidKind::Protocol || Row.Use != kit::GuidUse::LocatedOnce) continue;
    Rows++;
    // HandlesWith proves the late install did happen, so a count of one shows the driver never
    // asked again rather than never saw the protocol arrive.
    EXPECT_FALSE(Deps->Firmware.HandlesWith(Row.Guid).empty()) << Row.Name << " never arrived";
    const auto Found = Deps->Seen.Located.find(Text(Row.Guid));
    ASSERT_NE(Found, Deps->Seen.Located.end()) << Row.Name;
    EXPECT_EQ(Found->second, 1u) << Row.Name << " is asked for again: not a dependency";
  }
  EXPECT_EQ(Rows, 3u);
}

TEST_F(InterfaceTable, ProtocolsLookedUpAreListedAsTheDriverLooksThemUp) {
  // The union over all three boots, so a row done in any one boot counts as done.
  std::set<std::string> Ever;
  for (Boot* B : All()) {
    for (const auto& [Guid, Count] : B->Seen.Located) {
      Ever.insert(Guid);
      const kit::GuidRow* Row = ProtocolRow(Guid);
      ASSERT_NE(Row, nullptr) << "LocateProtocol(" << Guid << ") is not in the table";
      EXPECT_TRUE(Locates(Row->Use)) << Row->Name << " is looked up, but listed otherwise";
      // The dependency expression holds only what is never asked for again.
      if (Row->Use == kit::GuidUse::LocatedOnce) EXPECT_EQ(Count, 1u) << Row->Name;
    }
  }
  // The reverse direction: a row listed as looked up must have been looked up in some boot.
  for (const kit::GuidRow& Row : kit::Guids) {
    if (Row.Kind == kit::GuidKind::Protocol && Locates(Row.Use)) {
      EXPECT_TRUE(Ever.count(Text(Row.Guid))) << Row.Name << " is listed as looked up, never is";
    }
  }
}

TEST_F(InterfaceTable, ProtocolsInstalledOpenedAndSearchedForAreListed) {
  // Collected from both install paths in all boots, then compared as a set with the rows, so an
  // extra install and a row never installed both fail.
  std::set<std::string> Installed;
  for (Boot* B : All()) {
    // InstallMultipleProtocolInterfaces is seen in the firmware's call log.
    for (const sim::CallRecord& Call : B->Firmware.Calls()) {
      if (Call.Kind == sim::CallKind::InstallMultiple) {
        for (const EFI_GUID& G : Call.Guids) Installed.insert(Text(G));
      }
    }
    Installed.insert(B->Seen.Installed.begin(), B->Seen.Installed.end());
    for (const std::set<std::string>* Seen : {&B->Seen.Opened, &B->Seen.Handled,
                                              &B->Seen.SearchedBy}) {
      for (const std::string& Guid : *Seen) {
        EXPECT_NE(HandleGuidRow(Guid), nullptr) << Guid << " is used but not in the table";
      }
    }
    for (const std::string& Guid : B->Seen.Handled) {
      EXPECT_EQ(ProtocolRow(Guid)->Use, kit::GuidUse::OpenedOnImage) << Guid;
    }
  }
  std::set<std::string> Listed;
  for (const kit::GuidRow& Row : kit::Guids) {
    using enum kit::GuidUse;
    // Controller tags marked as put on controllers must be among the GUIDs installed too.
    if ((Row.Kind == kit::GuidKind::Protocol &&
         (Row.Use == Installed || Row.Use == InstalledUnlessPresent)) ||
        (Row.Kind == kit::GuidKind::ControllerTag && Row.Use == TaggedOnController)) {
      Listed.insert(Text(Row.Guid));
    }
  }
  EXPECT_EQ(Installed, Listed);
}

TEST_F(InterfaceTable, ConfigurationTablesPublishedAreListed) {
  for (Boot* B : All()) {
    for (const std::string& Guid : B->Seen.ConfigTables) {
      bool Listed = false;
      for (const kit::GuidRow& Row : kit::Guids) {
        Listed = Listed || (Row.Kind == kit::GuidKind::ConfigurationTable &&
                            Row.Use == kit::GuidUse::ReadOrPublished && Text(Row.Guid) == Guid);
      }
      EXPECT_TRUE(Listed) << "configuration table " << Guid;
    }
    // Each boot publishes exactly one configuration table.
    EXPECT_EQ(B->Seen.ConfigTables.size(), 1u) << "the counter rate is published";
  }
}

// Events are matched to rows by notification function pointer; rows without one are skipped, and
// when two rows share a function the last one wins.
TEST_F(InterfaceTable, NotificationsAreListedWithTheirTplAndTrigger) {
  std::set<std::string> Seen;
  for (Boot* B : All()) {
    for (const EventMade& E : B->Seen.Events) {
      const kit::NotificationRow* Row = nullptr;
      for (const kit::NotificationRow& R : kit::Notifications) {
        if (R.Notify != nullptr && R.Notify == E.Function) Row = &R;
      }
      ASSERT_NE(Row, nullptr) << "an event with a notification function not in the table";
      Seen.insert(Row->Function);
      EXPECT_EQ(E.Tpl, Row->Tpl) << Row->Function;
      EXPECT_EQ(E.Type, EVT_NOTIFY_SIGNAL) << Row->Function;
      // An event-group row must have been created with that group; any other row must have been
      // created plainly and registered for the row's protocol.
      if (Row->On == kit::Trigger::EventGroup) {
        EXPECT_EQ(E.Group, Text(Row->Guid)) << Row->Function;
      } else {
        EXPECT_EQ(E.Group, "") << Row->Function;
        ASSERT_TRUE(B->Seen.NotifyProtocol.count(E.Event)) << Row->Function;
        EXPECT_EQ(B->Seen.NotifyProtocol.at(E.Event), Text(Row->Guid)) << Row->Function;
      }
      // Every one of them closed its own event by the end of boot services.
      if (Row->ClosesOwnEvent) {
        // Any event still open at the end of boot services with the same handle means the function
        // did not close it.
        for (const sim::EventInfo& Open : B->Firmware.OpenEvents()) {
          EXPECT_NE(Open.Event, E.Event) << Row->Function << " left its event open";
        }
      }
    }
  }
  for (const kit::NotificationRow& Row : kit::Notifications) {
    // SMM notifications cannot happen in these boots, so they are not required.
    if (Row.On != kit::Trigger::SmmProtocolNotify) {
      EXPECT_TRUE(Seen.count(Row.Function)) << Row.Function << " is listed, never created";
    }
  }
}

TEST_F(InterfaceTable, VariablesReadAndWrittenAreListedWithTheirAttributes) {
  std::set<std::string> Read, Written;
  for (Boot* B : All()) {
    for (const auto& [Name, Vendor] : B->Seen.Read) {
      const kit::VariableRow* Row = nullptr;
      for (const kit::VariableRow& R : kit::Variables) {
        // A row matches only when name and vendor both agree.
        if (Narrow(R.Name) == Name && Text(R.VendorGuid) == Vendor) Row = &R;
      }
      ASSERT_NE(Row, nullptr) << "reads " << Name << " " << Vendor;
      EXPECT_NE(Row->How, kit::Access::Write) << Name;
      Read.insert(Name);
    }
    for (const auto& [Name, Vendor, Attributes] : B->Seen.Written) {
      const kit::VariableRow* Row = nullptr;
      for (const kit::VariableRow& R : kit::Variables) {
        if (Narrow(R.Name) == Name && Text(R.VendorGuid) == Vendor) Row = &R;
      }
      ASSERT_NE(Row, nullptr) << "writes " << Name << " " << Vendor;
      EXPECT_NE(Row->How, kit::Access::Read) << Name;
      // The attributes written must equal the row's exactly, not merely include them.
      EXPECT_EQ(Attributes, Row->Attributes) << Name;
      Written.insert(Name);
    }
  }
  // Coverage: a readable row must have been read and a writable row written in some boot.
  for (const kit::VariableRow& Row : kit::Variables) {
    if (Row.How != kit::Access::Write) EXPECT_TRUE(Read.count(Narrow(Row.Name))) << Narrow(Row.Name);
    if (Row.How != kit::Access::Read) {
      EXPECT_TRUE(Written.count(Narrow(Row.Name))) << Narrow(Row.Name);
    }
  }
}

TEST_F(InterfaceTable, ConfigurationTokensAreListedWithWidthAndAccess) {
  // A step of a walk over a space names the token it goes on from: the space's walk row.
  auto RowFor = [](const EFI_GUID& Space, UINTN Token, bool Walk) -> const kit::TokenRow* {
    for (const kit::TokenRow& R : kit::Tokens) {
      if (Text(R.SpaceGuid) == Text(Space) && !R.AnyToken && R.Token == Token && !Walk) return &R;
    }
    for (const kit::TokenRow& R : kit::Tokens) {
      if (Text(R.SpaceGuid) == Text(Space) && R.AnyToken) return &R;
    }
    return nullptr;
  };
  std::set<const kit::TokenRow*> Used;
  for (Boot* B : All()) {
    for (const sim::ConfigDatabase::GetCall& Get : B->Config.GetCalls()) {
      const kit::TokenRow* Row =
          RowFor(Get.Space, Get.Token, Get.Member == sim::ConfigDatabase::Read::NextToken);
      ASSERT_NE(Row, nullptr) << "reads " << Text(Get.Space) << " token " << Get.Token;
      EXPECT_NE(Row->How, kit::Access::Write) << Row->Name;
      using Read = sim::ConfigDatabase::Read;
      // A number read needs a fixed-width row, while size and pointer reads need a byte-array row.
      if (Get.Member == Read::Number) EXPECT_NE(Row->Size, kit::Width::Bytes) << Row->Name;
      if (Get.Member == Read::Size || Get.Member == Read::Pointer) {
        EXPECT_EQ(Row->Size, kit::Width::Bytes) << Row->Name;
      }
      if (Get.Member == Read::NextToken) EXPECT_TRUE(Row->AnyToken) << Row->Name;
      Used.insert(Row);
    }
    for (const sim::ConfigDatabase::SetCall& Set : B->Config.SetCalls()) {
      const kit::TokenRow* Row = RowFor(Set.Space, Set.Token, false);
      ASSERT_NE(Row, nullptr) << "writes " << Text(Set.Space) << " token " << Set.Token;
      EXPECT_NE(Row->How, kit::Access::Read) << Row->Name;
      EXPECT_NE(Row->Size, kit::Width::Bytes) << Row->Name;
      // A value written to a 32-bit token must fit in 32 bits.
      if (Row->Size == kit::Width::Bits32) EXPECT_LE(Set.Value, 0xFFFFFFFFu) << Row->Name;
      Used.insert(Row);
    }
  }
  for (const kit::TokenRow& Row : kit::Tokens) {
    // Tokens used only inside SMM cannot be reached here.
    if (!Row.InsideSmmOnly) EXPECT_TRUE(Used.count(&Row)) << Row.Name << " is never used";
  }
}

TEST_F(InterfaceTable, MemoryTypesPostCodesAndRuntimePointersAreListed) {
  std::set<std::pair<std::string, std::string>> Allocated;
  std::set<UINT32> Codes;
  for (Boot* B : All()) {
    Allocated.insert(B->Seen.Pool.begin(), B->Seen.Pool.end());
    // Each port 0x80 byte is widened to the table's code type; the sets must match exactly, so a
    // listed code never emitted also fails.
    for (uint8_t Code : B->PostCodes.Port80Bytes()) Codes.insert(Code);
  }
  std::set<std::pair<std::string, std::string>> ListedMemory;
  for (const kit::MemoryRow& Row : kit::Memory) {
    // The memory rows are compared as a set with what was allocated, SMM-only rows left out.
    if (!Row.InsideSmmOnly) ListedMemory.insert({std::to_string(Row.Type), Row.Service});
  }
  EXPECT_EQ(Allocated, ListedMemory);

  std::set<UINT32> ListedCodes;
  for (const kit::PostCodeRow& Row : kit::PostCodes) ListedCodes.insert(Row.Code);
  EXPECT_EQ(Codes, ListedCodes);

  // With the service there from the start, every module pointer is registered (and none is
  // withdrawn: no finaliser runs in this configuration).
  std::set<const void*> Listed;
  for (const kit::RuntimePointerRow& Row : kit::RuntimePointers) Listed.insert(Row.Address);
  // Only the boot with the service present at start-up is checked, since the rule is stated for
  // that configuration.
  const std::set<void*>& Registered = Early->Pointers.Registered();
  EXPECT_EQ(std::set<const void*>(Registered.begin(), Registered.end()), Listed);
}

}  // namespace
