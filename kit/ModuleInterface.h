// What the module needs from a platform and what it provides, for the integrators who put the
// image into their firmware. One table, made of the driver's own declarations (its GUIDs, token
// numbers, attributes, notification functions and module pointers), from which the packaging tool
// writes docs/interface.md, the JSON form and the dependency expression. tests/kit/ runs the driver
// in the simulator and fails when what it does is missing from here, or here and not done.
//
// Host code: the table names the driver's globals and functions, so it links with the host
// library.
#pragma once

#include "console/ConsoleTags.h"
#include "console/ConsoleVariable.h"
#include "console/DriverModel.h"
#include "diag/PostCode.h"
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

}  // namespace kit
