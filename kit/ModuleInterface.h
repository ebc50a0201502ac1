// What the module needs from a platform and what it provides, for the integrators who put the
// image into their firmware. One table, made of the driver's own declarations (its GUIDs, token
// numbers, attributes, notification functions, module pointers, and the ports, addresses and
// build-time constants of the hardware it touches), from which the packaging tool
// writes docs/interface.md, the JSON form and the dependency expression. tests/kit/ runs the driver
// in the simulator and fails when what it does is missing from here, or here and not done.
//
// Host code: the table names the driver's globals and functions, so it links with the host
// library.
#pragma once

#include "console/ConsoleTags.h"
#include "console/ConsoleVariable.h"
#include "console/DriverModel.h"
#include "console/GraphicsOutput.h"
#include "devicepath/DevicePath.h"
#include "diag/PostCode.h"
#include "flash/Config.h"
#include "flash/FlashMap.h"
#include "flash/FlashPart.h"
#include "flash/SpiController.h"
#include "hii/BootMessageStrings.h"
#include "hii/VersionInfo.h"
#include "platform/Environment.h"
#include "platform/LockBox.h"
#include "platform/Publications.h"
#include "platform/S3Script.h"
#include "platform/TscRate.h"
#include "platform/VariableAccess.h"
#include "startup/Entry.h"
#include "uefi/DxeServices.h"
#include "uefi/Hob.h"
#include "uefi/SystemTable.h"
#include "uefi/protocol/ComponentName.h"
#include "uefi/protocol/DevicePath.h"
#include "uefi/protocol/DriverBinding.h"
#include "uefi/protocol/GraphicsOutput.h"
#include "uefi/protocol/Hash.h"
#include "uefi/protocol/HiiDatabase.h"
#include "uefi/protocol/HiiString.h"
#include "uefi/protocol/LoadedImage.h"
#include "uefi/protocol/Pcd.h"
#include "uefi/protocol/PciIo.h"
#include "uefi/protocol/PlatformId.h"
#include "uefi/protocol/PlatformServices.h"
#include "uefi/protocol/PointerConversion.h"
#include "uefi/protocol/SimpleTextIn.h"
#include "uefi/protocol/SimpleTextOut.h"
#include "uefi/protocol/SmmBase2.h"
#include "uefi/protocol/SmmCommunication.h"
#include "uefi/protocol/SpiFlash.h"

namespace kit {

// The module's name in the firmware file's user-interface section, its own file GUID, and the
// version section's build number and text.
inline constexpr char16_t ModuleName[] = u"PlatformConsole";
inline constexpr EFI_GUID ModuleFileGuid = {
    0xBDA7D57A, 0xAF43, 0x4A00, {0x81, 0x63, 0x37, 0x80, 0x33, 0xA0, 0x2C, 0xE1}};
inline constexpr UINT16 ModuleBuildNumber = ConsoleDriverVersion;
inline constexpr char16_t ModuleVersionText[] = u"1.0";

enum class GuidKind {
  Protocol,           // looked up in, or installed into, the protocol database
  ControllerTag,      // installed with no interface on controller handles
  ConfigurationTable, // an entry of the system table's configuration table
  Hob,                // a GUID extension HOB of the HOB list
  EventGroup,         // an event group joined with CreateEventEx
  SmmProtocol,        // looked up in the SMM protocol database (inside SMM only)
  HiiPackageList,     // the package list registered with the HII database
  FlashRegion,        // a region type of the flash device map
  LockBox,            // a lock box saved through the SMM lock-box handler
  SmmHandler,         // the SMM communication handler requests go to
};

enum class GuidUse {
  // Looked up once in the start-up chain; a platform that installs it later is never seen.
  // These, and only these, make up the dependency expression.
  LocatedOnce,
  LocatedUntilFound,   // looked up at each use until found, then kept
  LocatedEachUse,      // looked up at each use: may arrive at any moment of the boot
  LocatedOrAwaited,    // looked up at start-up, else waited for with a protocol notification
  Awaited,             // waited for with a protocol notification
  OpenedOnController,  // opened on the controller handles the firmware offers to the bindings
  OpenedOnImage,       // opened on the image's own handle, which the firmware always gives it
  Installed,           // installed by this module
  InstalledUnlessPresent,  // found when another module installed it first, else installed
  TaggedOnController,  // installed on and removed from controller handles
  ReadAtStartup,       // read once at start-up
  ReadEachUse,         // read at each use
  ReadOrPublished,     // read; published when no earlier module has
  Joined,              // the module has members of this event group
  Registered,          // registered with the firmware
  LookedUp,            // looked up in the flash device map
  Saved,               // saved at the lock point
  Addressed,           // named in the requests this module sends
};

struct GuidRow {
  const char* Name;
  EFI_GUID Guid;
  GuidKind Kind;
  GuidUse Use;
  const char* Where;  // the source that does it
  const char* Why;    // why it is (or is not) in the dependency expression, for protocols
};

inline constexpr GuidRow Guids[] = {
    // Looked up once at start-up and never again: the dependency expression.
    {"EFI_HII_STRING_PROTOCOL", EFI_HII_STRING_PROTOCOL::Guid, GuidKind::Protocol,
     GuidUse::LocatedOnce, "hii/HiiStrings.cpp",
     "looked up once in the start-up chain; without it the version strings are never written"},
    {"EFI_HII_DATABASE_PROTOCOL", EFI_HII_DATABASE_PROTOCOL::Guid, GuidKind::Protocol,
     GuidUse::LocatedOnce, "hii/HiiStrings.cpp",
     "looked up once in the start-up chain; without it the string package is never registered"},
    {"SpiFlashProtocol", SpiFlashProtocol::Guid, GuidKind::Protocol, GuidUse::LocatedOnce,
     "flash/SpiController.cpp",
     "looked up once when the SPI controller is set up; without it the flash layer has no "
     "SPI service for the rest of the boot"},
    // Looked up when needed, or waited for: never a dependency.
    {"EFI_PCD_PROTOCOL", EFI_PCD_PROTOCOL::Guid, GuidKind::Protocol, GuidUse::LocatedUntilFound,
     "flash/Config.cpp", "asked for again at each use until it is found"},
    {"EFI_SMM_BASE2_PROTOCOL", EFI_SMM_BASE2_PROTOCOL::Guid, GuidKind::Protocol,
     GuidUse::LocatedEachUse, "platform/Environment.cpp",
     "only tells whether the module runs inside SMM; absent means outside"},
    {"PointerConversionProtocol", PointerConversionProtocol::Guid, GuidKind::Protocol,
     GuidUse::LocatedOrAwaited, "platform/Environment.cpp",
     "waited for with a protocol notification when absent at start-up"},
    {"EFI_HASH_PROTOCOL", EFI_HASH_PROTOCOL::Guid, GuidKind::Protocol, GuidUse::LocatedEachUse,
     "flash/FlashMap.cpp", "looked up at each flash-map check"},
    {"PlatformIdProtocol", PlatformIdProtocol::Guid, GuidKind::Protocol, GuidUse::LocatedEachUse,
     "flash/FlashMap.cpp", "looked up at each identifier-keyed region lookup"},
    {"EFI_SMM_COMMUNICATION_PROTOCOL", EFI_SMM_COMMUNICATION_PROTOCOL::Guid, GuidKind::Protocol,
     GuidUse::LocatedEachUse, "platform/LockBox.cpp",
     "looked up at each lock-box request; it may arrive at any moment of the boot"},
    {"DxeSmmReadyToLockProtocol", DxeSmmReadyToLockProtocolGuid, GuidKind::Protocol,
     GuidUse::Awaited, "platform/S3Script.cpp",
     "the lock point: its arrival is the event waited for, so it cannot come first"},
    {"AwaitedProtocol", AwaitedProtocolGuid, GuidKind::Protocol, GuidUse::LocatedOrAwaited,
     "platform/Publications.cpp", "waited for with a protocol notification when absent"},
    {"EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL", EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::Guid,
     GuidKind::Protocol, GuidUse::LocatedEachUse, "diag/PostCode.cpp",
     "the debug-code display looks for a console at each post code; the console bindings "
     "open it on the controllers offered to them"},
    {"PlatformServicesProtocol", PlatformServicesProtocol::Guid, GuidKind::Protocol,
     GuidUse::LocatedEachUse, "diag/PostCode.cpp", "looked up when the debug code is shown"},
    {"EFI_GRAPHICS_OUTPUT_PROTOCOL", EFI_GRAPHICS_OUTPUT_PROTOCOL::Guid, GuidKind::Protocol,
     GuidUse::LocatedEachUse, "diag/PostCode.cpp, console/GraphicsOutput.cpp",
     "looked up when the debug code is shown; opened on an adapter's children when a text "
     "display is started"},
    {"EFI_DEVICE_PATH_PROTOCOL", EFI_DEVICE_PATH_PROTOCOL::Guid, GuidKind::Protocol,
     GuidUse::OpenedOnController, "console/TextIn.cpp, console/GraphicsOutput.cpp",
     "opened on the controllers the firmware offers to the bindings"},
    {"EFI_SIMPLE_TEXT_INPUT_PROTOCOL", EFI_SIMPLE_TEXT_INPUT_PROTOCOL::Guid, GuidKind::Protocol,
     GuidUse::OpenedOnController, "console/TextIn.cpp",
     "opened on the controllers the firmware offers to the text-input binding"},
    {"EFI_PCI_IO_PROTOCOL", EFI_PCI_IO_PROTOCOL::Guid, GuidKind::Protocol,
     GuidUse::OpenedOnController, "console/GraphicsOutput.cpp",
     "found on the path of a text display to tell a PCI graphics adapter"},
    {"EFI_LOADED_IMAGE_PROTOCOL", EFI_LOADED_IMAGE_PROTOCOL::Guid, GuidKind::Protocol,
     GuidUse::OpenedOnImage, "platform/Environment.cpp",
     "on the image's own handle, installed by the firmware that loads it"},
    // Provided.
    {"EFI_DRIVER_BINDING_PROTOCOL", EFI_DRIVER_BINDING_PROTOCOL::Guid, GuidKind::Protocol,
     GuidUse::Installed, "console/DriverModel.cpp", "provided: text input on the image handle, "
     "text output on a new handle"},
    {"EFI_COMPONENT_NAME_PROTOCOL", EFI_COMPONENT_NAME_PROTOCOL::Guid, GuidKind::Protocol,
     GuidUse::Installed, "console/DriverModel.cpp", "provided on both binding handles"},
    {"EFI_COMPONENT_NAME2_PROTOCOL", EFI_COMPONENT_NAME2_PROTOCOL::Guid, GuidKind::Protocol,
     GuidUse::Installed, "console/DriverModel.cpp", "provided on both binding handles"},
    {"SharedListProtocol", SharedListProtocolGuid, GuidKind::Protocol,
     GuidUse::InstalledUnlessPresent, "platform/Publications.cpp",
     "created by the first module that needs it"},
    {"StartupRecordProtocol", StartupRecordProtocolGuid, GuidKind::Protocol,
     GuidUse::InstalledUnlessPresent, "platform/Publications.cpp",
     "created by the first module that needs it"},
    {"ConsoleInDeviceGuid", ConsoleInDeviceGuid, GuidKind::ControllerTag,
     GuidUse::TaggedOnController, "console/TextIn.cpp", "marks an active console-input device"},
    {"ConsoleOutDeviceGuid", ConsoleOutDeviceGuid, GuidKind::ControllerTag,
     GuidUse::TaggedOnController, "console/TextOut.cpp", "marks an active console-output device"},
    {"StandardErrorDeviceGuid", StandardErrorDeviceGuid, GuidKind::ControllerTag,
     GuidUse::TaggedOnController, "console/TextOut.cpp", "marks an active standard-error device"},
    // Tables, HOBs, groups and other names.
    {"HobList", HobListGuid, GuidKind::ConfigurationTable, GuidUse::ReadAtStartup,
     "platform/Lookup.cpp", "the HOB list"},
    {"DxeServicesTable", DxeServicesTableGuid, GuidKind::ConfigurationTable,
     GuidUse::ReadAtStartup, "platform/Lookup.cpp", "the DXE services table"},
    {"TscFrequency", TscFrequencyGuid, GuidKind::ConfigurationTable, GuidUse::ReadOrPublished,
     "platform/TscRate.cpp", "the time-stamp counter's rate, 8 bytes"},
    {"TscFrequency", TscFrequencyGuid, GuidKind::Hob, GuidUse::ReadAtStartup,
     "platform/TscRate.cpp", "a rate measured by an earlier phase"},
    {"DebugCodeHob", DebugCodeHobGuid, GuidKind::Hob, GuidUse::ReadEachUse, "diag/PostCode.cpp",
     "its presence enables the on-screen debug code"},
    {"ExitBootServices", EfiEventExitBootServicesGuid, GuidKind::EventGroup, GuidUse::Joined,
     "platform/Environment.cpp, platform/VariableAccess.cpp", "two members"},
    {"StringPackageList", StringPackageListGuid, GuidKind::HiiPackageList, GuidUse::Registered,
     "hii/HiiStrings.cpp", "string IDs 1 to 41 in five languages"},
    {"VariableRegionType", VariableRegionTypeGuid, GuidKind::FlashRegion, GuidUse::LookedUp,
     "platform/VariableAccess.cpp", "the variable store's region"},
    {"VersionTableRegion", VersionTableRegionGuid, GuidKind::FlashRegion, GuidUse::LookedUp,
     "hii/VersionInfo.cpp", "the firmware version table"},
    {"IdKeyedRegionType", IdKeyedRegionTypeGuid, GuidKind::FlashRegion, GuidUse::LookedUp,
     "flash/FlashMap.cpp", "regions found by their 16-bit identifier"},
    {"ScriptTableLockBox", ScriptTableLockBoxGuid, GuidKind::LockBox, GuidUse::Saved,
     "platform/S3Script.cpp", "the S3 script table"},
    {"ScriptTableBaseLockBox", ScriptTableBaseLockBoxGuid, GuidKind::LockBox, GuidUse::Saved,
     "platform/S3Script.cpp", "the table's base address"},
    {"ScriptBootTimeLockBox", ScriptBootTimeLockBoxGuid, GuidKind::LockBox, GuidUse::Saved,
     "platform/S3Script.cpp", "the boot-time part of the table"},
    {"ScriptControlLockBox", ScriptControlLockBoxGuid, GuidKind::LockBox, GuidUse::Saved,
     "platform/S3Script.cpp", "the script's control record"},
    {"LockBoxCommunication", LockBoxCommunicationGuid, GuidKind::SmmHandler, GuidUse::Addressed,
     "platform/LockBox.cpp", "the SMM lock-box handler"},
    // Inside SMM only (this build runs outside it).
    {"SharedListProtocol", SharedListProtocolGuid, GuidKind::SmmProtocol,
     GuidUse::InstalledUnlessPresent, "platform/Publications.cpp", "the SMM copy"},
    {"SmmVariableService", SmmVariableServiceGuid, GuidKind::SmmProtocol,
     GuidUse::LocatedOrAwaited, "platform/VariableAccess.cpp", "inside SMM only"},
    {"SmmReadyToLockProtocol", SmmReadyToLockProtocolGuid, GuidKind::SmmProtocol,
     GuidUse::Awaited, "platform/S3Script.cpp", "inside SMM only"},
    {"SmmBootEndSignalA", SmmBootEndSignalAGuid, GuidKind::SmmProtocol, GuidUse::Awaited,
     "platform/S3Script.cpp", "inside SMM only"},
    {"SmmBootEndSignalB", SmmBootEndSignalBGuid, GuidKind::SmmProtocol, GuidUse::Awaited,
     "platform/S3Script.cpp", "inside SMM only"},
};

enum class Access { Read, Write, ReadWrite };
enum class Width { Bits32, Bits64, Bytes };  // Bytes: a pointer and a size

struct TokenRow {
  const char* Space;
  EFI_GUID SpaceGuid;
  UINTN Token;  // 0 with AnyToken: every token the walk meets
  bool AnyToken;
  const char* Name;
  Width Size;
  Access How;
  const char* Where;
  bool InsideSmmOnly = false;
};

inline constexpr TokenRow Tokens[] = {
    {"FlashMapTokenSpace", FlashMapTokenSpaceGuid, FlashDeviceMapAddressToken, false,
     "FlashDeviceMapAddress", Width::Bits64, Access::Read, "flash/FlashMap.cpp"},
    {"FlashLayoutTokenSpace", FlashLayoutTokenSpaceGuid, BiosRegionMappedBaseToken, false,
     "BiosRegionMappedBase", Width::Bits32, Access::Write, "flash/SpiController.cpp"},
    {"FlashPartTokenSpace", FlashPartTokenSpaceGuid, LastFlashPartToken, false, "LastFlashPart",
     Width::Bits32, Access::ReadWrite, "flash/FlashPart.cpp"},
    {"FlashPartTokenSpace", FlashPartTokenSpaceGuid, 0, true, "flash-part base records",
     Width::Bytes, Access::Read, "flash/FlashPart.cpp"},
    {"FlashPartCommandTokenSpace", FlashPartCommandTokenSpaceGuid, 0, true,
     "flash-part command blocks", Width::Bytes, Access::Read, "flash/FlashPart.cpp"},
    {"FlashPartInfoATokenSpace", FlashPartInfoATokenSpaceGuid, 0, true, "flash-part texts A",
     Width::Bytes, Access::Read, "flash/FlashPart.cpp"},
    {"FlashPartInfoBTokenSpace", FlashPartInfoBTokenSpaceGuid, 0, true, "flash-part texts B",
     Width::Bytes, Access::Read, "flash/FlashPart.cpp"},
    {"ScriptTokenSpace", ScriptTokenSpaceGuid, ScriptOutsideRecordToken, false,
     "ScriptOutsideRecord", Width::Bits64, Access::ReadWrite, "platform/S3Script.cpp"},
    {"ScriptTokenSpace", ScriptTokenSpaceGuid, ScriptSmramRecordToken, false,
     "ScriptSmramRecord", Width::Bits64, Access::ReadWrite, "platform/S3Script.cpp", true},
};

struct VariableRow {
  const char16_t* Name;
  const char* Vendor;
  EFI_GUID VendorGuid;
  UINT32 Attributes;  // as written; 0 for a variable only read
  Access How;
  const char* Where;
};

inline constexpr VariableRow Variables[] = {
    {u"ConIn", "EFI_GLOBAL_VARIABLE", EfiGlobalVariableGuid, 0, Access::Read,
     "console/ConsoleVariable.cpp"},
    {u"ConOut", "EFI_GLOBAL_VARIABLE", EfiGlobalVariableGuid, 0, Access::Read,
     "console/ConsoleVariable.cpp"},
    {u"ErrOut", "EFI_GLOBAL_VARIABLE", EfiGlobalVariableGuid, 0, Access::Read,
     "console/ConsoleVariable.cpp"},
    {u"ConInDev", "EFI_GLOBAL_VARIABLE", EfiGlobalVariableGuid, ConsoleVariableAttributes,
     Access::ReadWrite, "console/ConsoleVariable.cpp"},
    {u"ConOutDev", "EFI_GLOBAL_VARIABLE", EfiGlobalVariableGuid, ConsoleVariableAttributes,
     Access::ReadWrite, "console/ConsoleVariable.cpp"},
    {u"ErrOutDev", "EFI_GLOBAL_VARIABLE", EfiGlobalVariableGuid, ConsoleVariableAttributes,
     Access::ReadWrite, "console/ConsoleVariable.cpp"},
    {DebugCodeVariableName, "DebugCodeVariableGuid", DebugCodeVariableGuid,
     DebugCodeVariableAttributes, Access::ReadWrite, "diag/PostCode.cpp"},
};

struct MemoryRow {
  EFI_MEMORY_TYPE Type;
  const char* TypeName;
  const char* Service;
  const char* What;
  bool InsideSmmOnly;
};

inline constexpr MemoryRow Memory[] = {
    {EfiBootServicesData, "EfiBootServicesData", "AllocatePool",
     "every pool buffer, the counter-rate table entry and the two published records included",
     false},
    {EfiReservedMemoryType, "EfiReservedMemoryType", "AllocatePages",
     "one page below 4 GiB for the S3 script's control record", false},
    {EfiRuntimeServicesData, "EfiRuntimeServicesData", "SmmAllocatePool",
     "the SMRAM copy of the control record", true},
};

// Module pointers registered with the pointer-conversion service when the image runs as a
// runtime image.
struct RuntimePointerRow {
  const char* Name;
  const void* Address;
  const char* Where;
};

inline constexpr RuntimePointerRow RuntimePointers[] = {
    {"ModulePointerConversion", &ModulePointerConversion, "platform/Environment.cpp"},
    {"ActiveFlashDevice", &ActiveFlashDevice, "platform/Environment.cpp"},
    {"VariableRuntimeServices", &VariableRuntimeServices, "platform/VariableAccess.cpp"},
    {"VariableRegionBase", &VariableRegionBase, "platform/VariableAccess.cpp"},
    {"VariableStoreStart", &VariableStoreStart, "platform/VariableAccess.cpp"},
    {"ModuleFlashAreaBase", &ModuleFlashAreaBase, "flash/SpiController.cpp"},
    {"SpiBar", &SpiBar, "flash/SpiController.cpp"},
    {"ModuleSpiFlash", &ModuleSpiFlash, "flash/SpiController.cpp"},
};

struct PostCodeRow {
  UINT32 Code;
  const char* When;
  const char* Where;
};

inline constexpr PostCodeRow PostCodes[] = {
    {FlashProbePostCode, "before the fitted flash part is probed", "flash/FlashPart.cpp"},
};

enum class Trigger { ProtocolNotify, EventGroup, SmmProtocolNotify };

struct NotificationRow {
  const char* Function;
  EFI_EVENT_NOTIFY Notify;  // none for SMM notifications, which are not events
  Trigger On;
  EFI_GUID Guid;
  EFI_TPL Tpl;  // 0 for SMM notifications
  bool ClosesOwnEvent;
  bool InsideExitBootServices;
  const char* Where;
};

inline constexpr NotificationRow Notifications[] = {
    {"PointerServiceNotify", PointerServiceNotify, Trigger::ProtocolNotify,
     PointerConversionProtocol::Guid, TPL_CALLBACK, true, false, "platform/Environment.cpp"},
    {"ExitBootServicesNotify", ExitBootServicesNotify, Trigger::EventGroup,
     EfiEventExitBootServicesGuid, TPL_NOTIFY, false, true, "platform/Environment.cpp"},
    {"VariableExitBootNotify", VariableExitBootNotify, Trigger::EventGroup,
     EfiEventExitBootServicesGuid, TPL_CALLBACK, false, true, "platform/VariableAccess.cpp"},
    {"ScriptReadyToLockNotify", ScriptReadyToLockNotify, Trigger::ProtocolNotify,
     DxeSmmReadyToLockProtocolGuid, TPL_CALLBACK, false, false, "platform/S3Script.cpp"},
    {"AwaitedProtocolNotify", AwaitedProtocolNotify, Trigger::ProtocolNotify, AwaitedProtocolGuid,
     TPL_CALLBACK, true, false, "platform/Publications.cpp"},
    {"ScriptSmmReadyToLockNotify", nullptr, Trigger::SmmProtocolNotify,
     SmmReadyToLockProtocolGuid, 0, false, false, "platform/S3Script.cpp"},
    {"ScriptBootTimeSealNotify", nullptr, Trigger::SmmProtocolNotify, SmmBootEndSignalAGuid, 0,
     false, false, "platform/S3Script.cpp"},
    {"ScriptBootTimeSealNotify", nullptr, Trigger::SmmProtocolNotify, SmmBootEndSignalBGuid, 0,
     false, false, "platform/S3Script.cpp"},
    {"SmmVariableServiceNotify", nullptr, Trigger::SmmProtocolNotify, SmmVariableServiceGuid, 0,
     false, false, "platform/VariableAccess.cpp"},
};

// ---- The hardware the driver touches ----
// Every port and memory-mapped access goes through the hardware facade (base/Hw.h); tests/kit/
// runs the driver on the simulator, whose facade logs each access, and holds it to these rows.

struct PortRow {
  UINT16 Port;
  const char* Name;
  int Width;  // bits of each access
  Access How;
  const char* What;
  const char* Where;
};

inline constexpr PortRow Ports[] = {
    {TimerChannel2Port, "8254 timer, channel 2", 8, Access::ReadWrite,
     "its status read back (after a read-back command), then a count of 0x04A9 (1193 clocks, "
     "about 1 ms) loaded low byte first; 0x0500 loaded again afterwards when the firmware had it "
     "in square-wave mode",
     "platform/TscRate.cpp"},
    {TimerControlPort, "8254 timer, control word", 8, Access::Write,
     "read-back command 0xE8, mode 0 for channel 2 (0xB0), then channel 2's own mode back",
     "platform/TscRate.cpp"},
    {SystemControlPort, "system control port B", 8, Access::ReadWrite,
     "channel 2's gate on and the speaker off, its output (bit 5) polled at most "
     "TscMeasureMaxPolls times, then the byte read first written back",
     "platform/TscRate.cpp"},
    {CmosIndexPort, "CMOS index", 8, Access::Write,
     "index PostCodeCmosIndex, with interrupts off until the data byte is written; bit 7 (NMI "
     "mask on many chipsets) is left clear",
     "diag/PostCode.cpp"},
    {CmosDataPort, "CMOS data", 8, Access::Write, "each post code's low byte", "diag/PostCode.cpp"},
    {PostCodePort, "post code", 16, Access::Write,
     "each post code as one 16-bit write: its high byte reaches port 0x81 too",
     "diag/PostCode.cpp"},
};

// Where a register's address comes from.
enum class AddressFrom {
  PciConfiguration,  // PciExpressBase + bus << 20 | device << 15 | function << 12, plus Offset
  SpiRegisterBlock,  // the base read from the SPI controller's configuration (SpiBarRegister)
  FlashPartRecord,   // the fitted part's command block in the configuration database
};

struct RegisterRow {
  AddressFrom From;
  UINT32 Offset;  // within the configuration page or register block; 0 for a part's addresses
  const char* Name;
  int Width;      // bits of each access
  Access How;
  const char* What;
  const char* Where;
};

inline constexpr RegisterRow Registers[] = {
    {AddressFrom::PciConfiguration, 0x00, "vendor identifier", 16, Access::Read,
     "0xFFFF (no controller): nothing else of the controller is touched", "flash/SpiController.cpp"},
    {AddressFrom::PciConfiguration, SpiBarRegister, "register block base", 32, Access::Read,
     "bits 31..12 (SpiBarMask); 0 or all ones: the block is never touched",
     "flash/SpiController.cpp"},
    {AddressFrom::SpiRegisterBlock, SpiFdoc, "FDOC, descriptor observability control", 32,
     Access::ReadWrite,
     "read, then written with the bits of SpiFdocKeep kept and the dword selected: "
     "SpiFdocMapDword1, then SpiFdocComponentDword0",
     "flash/SpiController.cpp"},
    {AddressFrom::SpiRegisterBlock, SpiFdod, "FDOD, descriptor observability data", 16,
     Access::Read, "descriptor-map dword 1 (bits 9..8: components minus one)",
     "flash/SpiController.cpp"},
    {AddressFrom::SpiRegisterBlock, SpiFdod, "FDOD, descriptor observability data", 32,
     Access::Read, "component dword 0 (the density codes)", "flash/SpiController.cpp"},
    {AddressFrom::SpiRegisterBlock, SpiFreg1, "FREG1, BIOS region", 32, Access::Read,
     "the region's first 4 KiB block (bits 14..0)", "flash/SpiController.cpp"},
    {AddressFrom::FlashPartRecord, 0, "parallel part: command addresses A and B", 8, Access::Write,
     "JEDEC software-ID sequence of an unlocking part (type 0): 0xAA at A, 0x55 at B, 0x90 at A, "
     "then 0xF0 at A",
     "flash/FlashPart.cpp"},
    {AddressFrom::FlashPartRecord, 0, "parallel part: identifier address", 8, Access::Write,
     "a direct part (type 1): 0x90 before the identifier is read, 0xFF after",
     "flash/FlashPart.cpp"},
    {AddressFrom::FlashPartRecord, 0, "parallel part: identifier address", 16, Access::Read,
     "the part's 16-bit identifier, compared with its record's", "flash/FlashPart.cpp"},
};

// Address ranges the driver uses or changes: the memory-attribute change it makes, and the
// addresses it derives.
struct AddressRow {
  const char* Name;
  UINT64 Base;
  UINT64 Length;   // 0: a single address, or one the platform decides
  UINT64 AttributesAdded;  // GCD attributes added with SetMemorySpaceAttributes; 0 for none
  const char* What;
  const char* Where;
};

inline constexpr AddressRow Addresses[] = {
    {"PCI Express configuration window", PciExpressBase, 0x10000000, 0,
     "only the page of bus 0, device 31, function 5 is read (the SPI controller); a board whose "
     "window is elsewhere changes PciExpressBase",
     "flash/Config.cpp"},
    {"SPI controller configuration page", PciExpressBase + (SpiBus << 20) + (SpiDevice << 15) +
                                              (SpiFunction << 12),
     0x1000, 0, "00:1F.5", "flash/SpiController.cpp"},
    {"flash area", FlashAreaBase & ~0xFFFULL, (FlashAreaSize + 0xFFFULL) & ~0xFFFULL,
     EFI_MEMORY_RUNTIME,
     "made usable at runtime: its GCD attributes get EFI_MEMORY_RUNTIME added, when the DXE "
     "services table is there and knows the base; never read or written through the facade. "
     "Its base is registered for runtime conversion",
     "flash/SpiController.cpp"},
    {"flash device map and its regions", 0, 0, 0,
     "read as memory, not as registers (so not through the facade), at the address the "
     "FlashDeviceMapAddress token gives and at the regions the map lists, no further than the "
     "sizes they state",
     "flash/FlashMap.cpp"},
    {"BiosRegionMappedBase", 0, 0, 0,
     "where the BIOS region is mapped: 4 GiB less the flash components' sizes (from the "
     "descriptor), plus FREG1's base; written as a 32-bit configuration value, not accessed",
     "flash/SpiController.cpp"},
};

// Build-time constants: the ports, addresses and switches the image is built with. A board that
// differs rebuilds with its own values.
struct ConstantRow {
  const char* Name;
  UINT64 Value;
  const char* What;
  const char* Where;
};

inline constexpr ConstantRow Constants[] = {
    {"PciExpressBase", PciExpressBase, "PCI Express configuration window", "flash/Config.h"},
    {"FlashAreaBase", FlashAreaBase, "first byte of the memory-mapped flash area",
     "flash/SpiController.h"},
    {"FlashAreaSize", FlashAreaSize, "bytes of the flash area (base plus size is 4 GiB)",
     "flash/SpiController.h"},
    {"BiosRegionMappedBaseToken", BiosRegionMappedBaseToken,
     "token the BIOS region's mapped base is written to", "flash/SpiController.h"},
    {"SpiBus", SpiBus, "the SPI controller's PCI bus", "flash/SpiController.h"},
    {"SpiDevice", SpiDevice, "its device", "flash/SpiController.h"},
    {"SpiFunction", SpiFunction, "its function", "flash/SpiController.h"},
    {"SpiBarRegister", SpiBarRegister, "configuration register holding the register block base",
     "flash/SpiController.h"},
    {"SpiBarMask", SpiBarMask, "base bits of that register", "flash/SpiController.h"},
    {"SpiFreg1", SpiFreg1, "FREG1's offset in the register block", "flash/SpiController.h"},
    {"SpiFdoc", SpiFdoc, "FDOC's offset", "flash/SpiController.h"},
    {"SpiFdod", SpiFdod, "FDOD's offset", "flash/SpiController.h"},
    {"SpiFdocKeep", SpiFdocKeep, "FDOC bits kept when a dword is selected",
     "flash/SpiController.h"},
    {"SpiFdocMapDword1", SpiFdocMapDword1, "FDOC selection of descriptor-map dword 1",
     "flash/SpiController.h"},
    {"SpiFdocComponentDword0", SpiFdocComponentDword0,
     "FDOC selection of component dword 0", "flash/SpiController.h"},
    {"TimerChannel2Port", TimerChannel2Port, "8254 channel 2", "platform/TscRate.h"},
    {"TimerControlPort", TimerControlPort, "8254 control word", "platform/TscRate.h"},
    {"SystemControlPort", SystemControlPort, "system control port B", "platform/TscRate.h"},
    {"Channel2OutputBit", Channel2OutputBit, "channel 2's output in port B",
     "platform/TscRate.h"},
    {"TscMeasureMaxPolls", TscMeasureMaxPolls,
     "polls of port B before a timer that never counts is given up on", "platform/TscRate.h"},
    {"PostCodePort", PostCodePort, "post-code port (16-bit writes)", "diag/PostCode.h"},
    {"CmosIndexPort", CmosIndexPort, "CMOS index port", "diag/PostCode.h"},
    {"CmosDataPort", CmosDataPort, "CMOS data port", "diag/PostCode.h"},
    {"PostCodeCmosIndex", PostCodeCmosIndex, "CMOS byte mirroring the post code",
     "diag/PostCode.h"},
    {"PostCodeCmosMirror", PostCodeCmosMirror, "post codes mirrored to CMOS (1) or not",
     "diag/PostCode.h"},
    {"PostCodeTraceHubText", PostCodeTraceHubText,
     "post codes also formatted for the trace hub (a null sink in this build)", "diag/PostCode.h"},
    {"PostCodeOptions", PostCodeOptions, "bit 3: post codes sent at all", "diag/PostCode.h"},
    {"DebugCodeEndA", DebugCodeEndA,
     "a post code after which the on-screen debug code is switched off and the screen restored",
     "diag/PostCode.h"},
    {"DebugCodeEndB", DebugCodeEndB, "the other such post code", "diag/PostCode.h"},
    {"DebugCodeSwitchedOn", DebugCodeSwitchedOn,
     "debug-code setting written when a text console first exists (shown, with the mode switch)",
     "diag/PostCode.h"},
    {"DebugCodeModeSwitch", DebugCodeModeSwitch,
     "bit of the debug-code setting: switch to the largest text mode before showing the code",
     "diag/PostCode.h"},
    {"DebugCodeVariableAttributes", DebugCodeVariableAttributes,
     "attributes the debug-code variable is written with", "diag/PostCode.h"},
    {"MinimumSystemTableRevision", MinimumSystemTableRevision,
     "oldest system table accepted; 0 switches the check off", "startup/Entry.h"},
    {"UnloadHandlerEnabled", UnloadHandlerEnabled,
     "the image has an unload function (1) or not (the unload variant is built with one)",
     "startup/Entry.h"},
    {"ConsoleDriverVersion", ConsoleDriverVersion,
     "the bindings' version, also the firmware file's build number", "console/DriverModel.h"},
    {"SuppressComponentName", SuppressComponentName, "no EFI_COMPONENT_NAME_PROTOCOL (1)",
     "console/DriverModel.h"},
    {"SuppressComponentName2", SuppressComponentName2, "no EFI_COMPONENT_NAME2_PROTOCOL (1)",
     "console/DriverModel.h"},
    {"MaxGraphicsControllerDepth", MaxGraphicsControllerDepth,
     "levels of controllers searched below a graphics adapter", "console/GraphicsOutput.h"},
    {"MaxDevicePathNodes", MaxDevicePathNodes, "most nodes of a valid path; 0: no limit",
     "devicepath/DevicePath.h"},
};

// The headers whose integer constants are all in Constants (tests/kit/ reads them).
inline constexpr const char* ConstantHeaders[] = {
    "flash/Config.h",     "flash/SpiController.h", "platform/TscRate.h",
    "diag/PostCode.h",    "startup/Entry.h",       "console/DriverModel.h",
    "console/GraphicsOutput.h", "devicepath/DevicePath.h",
};

}  // namespace kit
