// The platform a harness run plays, as data: devices, the variables written before the driver
// starts, and the script of actions and snapshots. Either the built-in console platform of
// e2e/harness/Platform.h (with its expected outcome) or a plan file the host wrote next to the harness
// on the disk image, which DecodePlan checks whole before anything runs. Freestanding.
//
// Plan file (little-endian, version 3): a PlanFileHeader, then RecordCount records, each a
// PlanRecordHeader whose Size covers the whole record, packed one after the other up to
// TotalSize, which is the file's size. Records:
//   name      the platform's name (ASCII, NUL-terminated, at most MaxPlanNameLength characters)
//   device    PlanDeviceRecord, then the name (NameSize bytes, NUL-terminated), then the device
//             path (PathSize bytes, one instance ended by an end-of-path node; none when 0: the
//             device has no device-path protocol)
//   variable  PlanVariableRecord, then the name in UCS-2 (NameSize bytes, NUL-terminated), then
//             the data (DataSize bytes)
//   step      PlanStepRecord
//   image     PlanImageRecord: what the driver image the plan needs was built with (the unload
//             function switched on); without one, the shipped image
//   device-state  PlanDeviceStateRecord: a device absent until a plug step, or held BY_DRIVER by
//             another driver from its installation on (an earlier device record's number)
//   hob-list  no payload: the platform publishes a HOB list (empty unless hob records follow)
//   hob       PlanGuidDataRecord, then the data (DataSize bytes): a GUID-extension HOB of the
//             list, in file order, after the hob-list record
//   table     PlanGuidDataRecord, then the data: a configuration-table entry pointing at a copy
//             of the data (one entry per GUID, never the HOB list's)
//   firmware-services, memory-space, s3-script, publications: records 30 to 39, below
//   text-console  PlanTextConsoleRecord, then ModeCount PlanTextMode: the system console's text
//             modes, played by the harness's model in place of the firmware's ConOut
//   graphics-output  PlanGraphicsOutputRecord, then ModeCount PlanGraphicsMode
//   platform-services  no payload: this firmware's platform services protocol
//   spi-part  PlanSpiPartRecord, then the SFDP space (SfdpSize bytes; past them it reads 0xFF)
//   config-database  PlanConfigDatabaseRecord: the configuration database is the scenario's
//             (its values are the config-value records that follow) or there is none; without
//             one the harness brings its own (the S3 script addresses and a one-part flash list)
//   config-value  PlanConfigValueRecord, then the bytes of a bytes value (DataSize): one value of
//             the scenario's database, after its config-database record, one per token
//   flash-map PlanFlashMapRecord, then the map (MapSize bytes, its header first) and the flash its
//             regions lie in (FlashSize bytes): placed in memory, the map's FlashBase set to where
//             the flash lands, and its address published as the flash-map value of the database
//   hash      no payload: the harness installs EFI_HASH_PROTOCOL with its own SHA-256
// Devices, variables and steps are numbered in file order, each kind on its own. Record types
// 16 to 47 are the platform services the harness plays before the driver starts; 48 on, what
// the devices and the driver image need besides.
#pragma once

#include "e2e/harness/Platform.h"

namespace e2e {

inline constexpr UINT8 PlanMagic[8] = {'P', 'C', 'E', '2', 'E', 'P', 'L', 'N'};
inline constexpr UINT32 PlanVersion = 3;

inline constexpr UINTN MaxPlanBytes = 64 * 1024;
inline constexpr UINTN MaxPlanDevices = 32;
inline constexpr UINTN MaxPlanVariables = 32;
inline constexpr UINTN MaxPlanSteps = 512;
inline constexpr UINTN MaxPlanNameLength = 31;          // a platform or device name, in characters
inline constexpr UINTN MaxPlanVariableNameLength = 63;  // in UCS-2 characters
inline constexpr UINTN MaxPlanVariableData = 4096;
inline constexpr UINTN MaxPlanPathBytes = 1024;
inline constexpr INT32 MaxPlanSnapshot = 9999;
inline constexpr UINTN MaxPlanHobs = 32;
inline constexpr UINTN MaxPlanTableEntries = 16;
inline constexpr UINTN MaxPlanGuidData = 4096;  // a HOB's or a table entry's data

// The file's name on the harness's volume.
inline constexpr const CHAR16 PlanFileName[] = u"\\EFI\\BOOT\\PLATFORM.PLN";
// A file of this name beside it (its contents do not matter) has the harness wait for a debugger
// once the driver is loaded, before it starts it (`pcon boot --gdb`).
inline constexpr const CHAR16 DebuggerWaitFileName[] = u"\\EFI\\BOOT\\GDBWAIT";
inline constexpr const char DebuggerWaitFileBaseName[] = "GDBWAIT";

enum PlanRecordType : UINT16 {
  PlanRecordName = 1,
  PlanRecordDevice = 2,
  PlanRecordVariable = 3,
  PlanRecordStep = 4,
  PlanRecordHobList = 16,
  PlanRecordHob = 17,
  PlanRecordTable = 18,
  PlanRecordFirmwareServices = 30,
  PlanRecordMemorySpace = 31,
  PlanRecordScript = 32,
  PlanRecordPublications = 33,
  // The screen, the platform services protocol and the fitted SPI part (40-47, 50-55).
  PlanRecordTextConsole = 40,
  PlanRecordGraphicsOutput = 41,
  PlanRecordPlatformServices = 42,
  PlanRecordSpiPart = 43,
  PlanRecordDeviceState = 48,
  PlanRecordImage = 49,
};

// Flags of the image record.
enum PlanImageFlags : UINT8 {
  PlanImageUnloadHandler = 0x01,  // the image installs its unload function
};

// What an install step installs (its target).
enum PlanProtocol : INT32 {
  PlanProtocolDxeReadyToLock = 0,  // the DXE ready-to-lock protocol, the S3 lock point
  PlanProtocolAwaited = 1,         // the protocol the driver waits for
  PlanProtocolCount = 2,
};

// Flags of a device-state record.
enum PlanDeviceFlags : UINT8 {
  PlanDeviceAbsent = 0x01,  // not installed before the first step: a plug step brings it
  PlanDeviceHeld = 0x02,    // another driver opens its console protocols BY_DRIVER when it is installed
};

// When a variable is written: before the driver starts (as a boot manager left it), or by a
// set-variable step. A step's variable with no attributes and no data deletes it.
enum PlanVariableRole : UINT8 { PlanVariableInitial = 0, PlanVariableStep = 1 };

#pragma pack(push, 1)
struct PlanFileHeader {
  UINT8 Magic[8];
  UINT32 Version;
  UINT32 TotalSize;
  UINT32 RecordCount;
  UINT32 Reserved;
};
struct PlanRecordHeader {
  UINT16 Type;
  UINT16 Reserved;
  UINT32 Size;
};
struct PlanDeviceRecord {
  PlanRecordHeader Header;
  UINT8 Carries;  // Carries* bits of e2e/harness/Platform.h
  UINT8 Reserved;
  INT16 Parent;  // an earlier device carrying PCI I/O or the bus protocol, or -1
  UINT16 NameSize;
  UINT16 PathSize;
};
struct PlanVariableRecord {
  PlanRecordHeader Header;
  EFI_GUID Guid;
  UINT32 Attributes;
  UINT8 Role;  // PlanVariableRole
  UINT8 Reserved;
  UINT16 NameSize;
  UINT32 DataSize;
};
struct PlanStepRecord {
  PlanRecordHeader Header;
  UINT8 Action;  // e2e::Action
  UINT8 Reserved;
  INT16 Target;  // device number; variable number for SetVariable; the snapshot's number
};
struct PlanGuidDataRecord {
  PlanRecordHeader Header;
  EFI_GUID Guid;
  UINT32 DataSize;
  UINT32 Reserved;
};
struct PlanDeviceStateRecord {
  PlanRecordHeader Header;
  INT16 Device;
  UINT8 Flags;  // PlanDeviceFlags
  UINT8 Reserved;
};
struct PlanImageRecord {
  PlanRecordHeader Header;
  UINT8 Flags;  // PlanImageFlags
  UINT8 Reserved[3];
};
#pragma pack(pop)
static_assert(sizeof(PlanImageRecord) == 12);
static_assert(offsetof(PlanImageRecord, Flags) == 8);
static_assert(sizeof(PlanDeviceStateRecord) == 12);
static_assert(offsetof(PlanDeviceStateRecord, Device) == 8 && offsetof(PlanDeviceStateRecord, Flags) == 10);
static_assert(sizeof(PlanFileHeader) == 24);
static_assert(offsetof(PlanFileHeader, Version) == 8 && offsetof(PlanFileHeader, TotalSize) == 12 &&
              offsetof(PlanFileHeader, RecordCount) == 16 && offsetof(PlanFileHeader, Reserved) == 20);
static_assert(sizeof(PlanRecordHeader) == 8);
static_assert(offsetof(PlanRecordHeader, Reserved) == 2 && offsetof(PlanRecordHeader, Size) == 4);
static_assert(sizeof(PlanDeviceRecord) == 16);
static_assert(offsetof(PlanDeviceRecord, Carries) == 8 && offsetof(PlanDeviceRecord, Parent) == 10 &&
              offsetof(PlanDeviceRecord, NameSize) == 12 && offsetof(PlanDeviceRecord, PathSize) == 14);
static_assert(sizeof(PlanVariableRecord) == 36);
static_assert(offsetof(PlanVariableRecord, Guid) == 8 && offsetof(PlanVariableRecord, Attributes) == 24 &&
              offsetof(PlanVariableRecord, Role) == 28 && offsetof(PlanVariableRecord, NameSize) == 30 &&
              offsetof(PlanVariableRecord, DataSize) == 32);
static_assert(sizeof(PlanGuidDataRecord) == 32);
static_assert(offsetof(PlanGuidDataRecord, Guid) == 8 && offsetof(PlanGuidDataRecord, DataSize) == 24 &&
              offsetof(PlanGuidDataRecord, Reserved) == 28);
static_assert(sizeof(PlanStepRecord) == 12);
static_assert(offsetof(PlanStepRecord, Action) == 8 && offsetof(PlanStepRecord, Target) == 10);


// ---- Records 30 to 39: the firmware's own services and what other modules left ----
//   firmware-services  PlanFirmwareServicesRecord: the SMM base protocol (outside SMM), the DXE
//             services table, the pointer-conversion service, the platform identifier and the
//             SMM lock-box handler, each installed only when its flag is set, and whether the
//             image is loaded as runtime code. Without this record the harness installs its
//             lock-box handler and none of the others.
//   memory-space  PlanMemorySpaceRecord: a descriptor of the DXE services table's memory-space
//             map (after a firmware-services record with the DXE services; none overlapping)
//   s3-script PlanScriptRecord, then the script bytes (ScriptSize): the shared S3 script record
//             another module created before the driver (perhaps already locked), and a script
//             writer's table behind it, or behind the driver's own record right after start-up
//   publications  PlanPublicationsRecord: the shared list anchor, the start-up record (its 24
//             bytes) and the awaited protocol, installed by other modules before the driver

inline constexpr UINTN MaxPlanMemorySpaces = 16;
inline constexpr UINT16 MaxPlanScriptPages = 16;
inline constexpr UINTN MaxPlanScriptBytes = 4096;  // a writer's script after the table header
inline constexpr UINT32 MinPlanScriptHeader = 9;   // the header's total length sits at offset 5

enum PlanServiceFlags : UINT8 {
  PlanServiceSmmBase = 0x01,        // EFI_SMM_BASE2_PROTOCOL of a firmware with SMM: outside SMM
  PlanServiceDxeServices = 0x02,    // the DXE services table and its memory-space map
  PlanServicePointerConversion = 0x04,
  PlanServicePlatformId = 0x08,     // the platform-identifier service answering PlatformId
  PlanServiceLockBox = 0x10,        // SMM communication with the lock-box handler
  PlanServiceLockBoxSilent = 0x20,  // the handler leaves every request unanswered
  PlanServiceRuntimeImage = 0x40,   // the driver's loaded-image record says runtime code
};
inline constexpr UINT8 PlanServiceAll = 0x7F;

enum PlanScriptFlags : UINT8 {
  PlanScriptOutsideRecord = 0x01,  // another module created the record outside SMRAM
  PlanScriptOutsideLocked = 0x02,  // and has handled the lock point
  PlanScriptTable = 0x04,          // a writer's table: behind that record, else the driver's
};
inline constexpr UINT8 PlanScriptAll = 0x07;

enum PlanPublicationFlags : UINT8 {
  PlanPublishedSharedList = 0x01,
  PlanPublishedStartupRecord = 0x02,
  PlanPublishedAwaited = 0x04,
};
inline constexpr UINT8 PlanPublishedAll = 0x07;

#pragma pack(push, 1)
struct PlanFirmwareServicesRecord {
  PlanRecordHeader Header;
  UINT8 Flags;  // PlanServiceFlags
  UINT8 Reserved;
  UINT16 PlatformId;  // with PlanServicePlatformId
  UINT32 Reserved2;
};
struct PlanMemorySpaceRecord {
  PlanRecordHeader Header;
  UINT64 Base;
  UINT64 Length;
  UINT64 Capabilities;
  UINT64 Attributes;
  UINT32 Type;  // EFI_GCD_MEMORY_TYPE: non-existent, reserved, system memory or memory-mapped I/O
  UINT32 Reserved;
};
struct PlanScriptRecord {
  PlanRecordHeader Header;
  UINT8 Flags;  // PlanScriptFlags
  UINT8 Reserved;
  UINT16 TablePages;     // with PlanScriptTable: 1 to MaxPlanScriptPages
  UINT32 HeaderLength;   // with PlanScriptTable: at least MinPlanScriptHeader
  UINT32 ScriptSize;     // the bytes that follow; header and script fit in the pages
  UINT32 Reserved2;
};
struct PlanPublicationsRecord {
  PlanRecordHeader Header;
  UINT8 Flags;  // PlanPublicationFlags
  UINT8 Reserved[3];
  UINT8 StartupRecord[24];  // with PlanPublishedStartupRecord; zeros otherwise
};
#pragma pack(pop)
static_assert(sizeof(PlanFirmwareServicesRecord) == 16);
static_assert(offsetof(PlanFirmwareServicesRecord, Flags) == 8 && offsetof(PlanFirmwareServicesRecord, PlatformId) == 10 &&
              offsetof(PlanFirmwareServicesRecord, Reserved2) == 12);
static_assert(sizeof(PlanMemorySpaceRecord) == 48);
static_assert(offsetof(PlanMemorySpaceRecord, Base) == 8 && offsetof(PlanMemorySpaceRecord, Length) == 16 &&
              offsetof(PlanMemorySpaceRecord, Capabilities) == 24 && offsetof(PlanMemorySpaceRecord, Attributes) == 32 &&
              offsetof(PlanMemorySpaceRecord, Type) == 40);
static_assert(sizeof(PlanScriptRecord) == 24);
static_assert(offsetof(PlanScriptRecord, Flags) == 8 && offsetof(PlanScriptRecord, TablePages) == 10 &&
              offsetof(PlanScriptRecord, HeaderLength) == 12 && offsetof(PlanScriptRecord, ScriptSize) == 16);
static_assert(sizeof(PlanPublicationsRecord) == 36);
static_assert(offsetof(PlanPublicationsRecord, Flags) == 8 && offsetof(PlanPublicationsRecord, StartupRecord) == 12);

struct PlanMemorySpace {
  UINT64 Base, Length, Capabilities, Attributes;
  UINT32 Type;
};

// What records 30 to 39 hold.
struct PlanFirmware {
  bool Services;  // a firmware-services record: the harness installs exactly what it names
  UINT8 ServiceFlags;
  UINT16 PlatformId;
  PlanMemorySpace MemorySpaces[MaxPlanMemorySpaces];  // in the order given
  UINTN MemorySpaceCount;
  bool Script;  // an s3-script record
  UINT8 ScriptFlags;
  UINT16 ScriptPages;
  UINT32 ScriptHeaderLength;
  const UINT8* ScriptBytes;  // inside the plan's bytes; none when ScriptSize is 0
  UINTN ScriptSize;
  bool Publications;  // a publications record
  UINT8 PublicationFlags;
  UINT8 StartupRecord[24];
};

// Records 30 to 39 (PlanFirmwareServices.cpp): decodes one into Out->Firmware, or says what is
// wrong with it.
struct Plan;
const CHAR8* DecodeFirmwareRecord(UINT16 Type, const UINT8* Record, UINTN Size, Plan* Out);
// Whether the harness installs a service of PlanServiceFlags for this plan.
bool PlanHasService(const Plan& P, UINT8 Flag);

// ---- The screen, the platform services protocol and the fitted SPI part ----
// Decoded by e2e/harness/PlanConsoleParts.cpp.

inline constexpr UINTN MaxPlanScreenModes = 16;
inline constexpr UINTN MaxPlanTextColumns = 320;
inline constexpr UINTN MaxPlanTextRows = 120;
inline constexpr UINTN MaxPlanGraphicsSide = 16384;  // pixels, either way
inline constexpr UINTN MaxPlanSfdpBytes = 4096;

enum PlanSpiPartFlags : UINT8 {
  PlanSpiSfdpReadFails = 0x01,  // every ReadSfdp answers EFI_DEVICE_ERROR
};

#pragma pack(push, 1)
struct PlanTextConsoleRecord {
  PlanRecordHeader Header;
  UINT16 ModeCount;
  UINT16 Reserved;
};
struct PlanTextMode {
  UINT16 Columns;
  UINT16 Rows;
};
struct PlanGraphicsOutputRecord {
  PlanRecordHeader Header;
  UINT16 ModeCount;
  UINT16 Current;       // the mode set at start
  UINT32 RefusedModes;  // bit N: QueryMode of mode N fails
};
struct PlanGraphicsMode {
  UINT32 Width;
  UINT32 Height;
};
struct PlanSpiPartRecord {
  PlanRecordHeader Header;
  UINT32 JedecId;  // as ReadId answers it
  UINT8 Flags;     // PlanSpiPartFlags
  UINT8 Reserved[3];
  UINT32 SfdpSize;
  UINT32 Reserved2;
};
#pragma pack(pop)
static_assert(sizeof(PlanTextConsoleRecord) == 12 && offsetof(PlanTextConsoleRecord, ModeCount) == 8);
static_assert(sizeof(PlanTextMode) == 4 && offsetof(PlanTextMode, Rows) == 2);
static_assert(sizeof(PlanGraphicsOutputRecord) == 16 && offsetof(PlanGraphicsOutputRecord, ModeCount) == 8 &&
              offsetof(PlanGraphicsOutputRecord, Current) == 10 && offsetof(PlanGraphicsOutputRecord, RefusedModes) == 12);
static_assert(sizeof(PlanGraphicsMode) == 8 && offsetof(PlanGraphicsMode, Height) == 4);
static_assert(sizeof(PlanSpiPartRecord) == 24 && offsetof(PlanSpiPartRecord, JedecId) == 8 &&
              offsetof(PlanSpiPartRecord, Flags) == 12 && offsetof(PlanSpiPartRecord, SfdpSize) == 16 &&
              offsetof(PlanSpiPartRecord, Reserved2) == 20);
static_assert(MaxPlanScreenModes <= 32, "the refused modes are a 32-bit set");

struct PlanScreen {
  bool TextConsole;  // the harness's text console replaces the firmware's ConOut
  UINT16 TextModes[MaxPlanScreenModes][2];  // columns, rows
  UINTN TextModeCount;
  bool GraphicsOutput;
  UINT32 GraphicsModes[MaxPlanScreenModes][2];  // width, height
  UINTN GraphicsModeCount;
  UINT32 GraphicsCurrent;
  UINT32 GraphicsRefused;
  bool PlatformServices;
  bool SpiPart;
  UINT32 SpiJedecId;
  UINT8 SpiFlags;
  const UINT8* Sfdp;  // inside the plan's bytes
  UINTN SfdpSize;
};

const CHAR8* DecodeConsolePartRecord(UINT16 Type, const UINT8* Record, UINTN Size, PlanScreen* Out);
// Whether a record type is one of the screen's, the platform services' or the SPI part's.
inline bool ConsolePartRecordType(UINT16 Type) { return (Type >= 40 && Type <= 47) || (Type >= 50 && Type <= 55); }

// ---- The configuration database, the flash device map and the hash service (types 20 to 29;
// decoded by e2e/harness/PlanDatabaseFlash.cpp) ----

inline constexpr UINTN MaxPlanConfigValues = 96;
inline constexpr UINTN MaxPlanConfigBytes = 1024;       // one bytes value
inline constexpr UINTN MaxPlanConfigByteTotal = 16384;  // every bytes value together
inline constexpr UINTN MaxPlanFlashMapBytes = 8192;
inline constexpr UINTN MaxPlanFlashBytes = 32768;

enum PlanDatabaseFlashRecordType : UINT16 {
  PlanRecordConfigDatabase = 20,
  PlanRecordConfigValue = 21,
  PlanRecordFlashMap = 22,
  PlanRecordHash = 23,
};

// Which configuration database the driver finds.
enum PlanConfigDatabaseKind : UINT8 {
  PlanConfigDatabaseHarness = 0,   // no record: the harness's own
  PlanConfigDatabaseScenario = 1,  // the config-value records
  PlanConfigDatabaseNone = 2,      // no EFI_PCD_PROTOCOL at all
};

// A configuration value's width, as EFI_PCD_PROTOCOL serves it.
enum PlanConfigKind : UINT8 { PlanConfigUint32 = 0, PlanConfigUint64 = 1, PlanConfigBytes = 2 };

#pragma pack(push, 1)
struct PlanConfigDatabaseRecord {
  PlanRecordHeader Header;
  UINT8 Kind;  // PlanConfigDatabaseScenario or PlanConfigDatabaseNone
  UINT8 Reserved[3];
};
struct PlanConfigValueRecord {
  PlanRecordHeader Header;
  EFI_GUID Space;
  UINT64 Token;
  UINT64 Number;  // the value of a 32- or 64-bit one; 0 for bytes
  UINT8 Kind;     // PlanConfigKind
  UINT8 Reserved[3];
  UINT32 DataSize;  // bytes: the value's size; 0 for the numbers
};
struct PlanFlashMapRecord {
  PlanRecordHeader Header;
  UINT32 MapSize;
  UINT32 FlashSize;
};
#pragma pack(pop)
static_assert(sizeof(PlanConfigDatabaseRecord) == 12 && offsetof(PlanConfigDatabaseRecord, Kind) == 8);
static_assert(sizeof(PlanConfigValueRecord) == 48);
static_assert(offsetof(PlanConfigValueRecord, Space) == 8 && offsetof(PlanConfigValueRecord, Token) == 24 &&
              offsetof(PlanConfigValueRecord, Number) == 32 && offsetof(PlanConfigValueRecord, Kind) == 40 &&
              offsetof(PlanConfigValueRecord, DataSize) == 44);
static_assert(sizeof(PlanFlashMapRecord) == 16);
static_assert(offsetof(PlanFlashMapRecord, MapSize) == 8 && offsetof(PlanFlashMapRecord, FlashSize) == 12);

struct PlanConfigValue {
  EFI_GUID Space;
  UINT64 Token;
  UINT64 Number;
  UINT8 Kind;          // PlanConfigKind
  const UINT8* Data;   // bytes: inside the plan's bytes
  UINTN DataSize;
};

struct PlanDatabaseAndFlash {
  UINT8 Database;  // PlanConfigDatabaseKind
  PlanConfigValue Values[MaxPlanConfigValues];
  UINTN ValueCount;
  UINTN ValueBytes;  // the bytes values' sizes together
  // The flash device map and the flash behind it (inside the plan's bytes); none when MapSize is 0.
  const UINT8* Map;
  UINTN MapSize;
  const UINT8* Flash;
  UINTN FlashSize;
  bool Hash;
};

// Decodes one record of types 20 to 29 into Out; null, or what is wrong.
const CHAR8* DecodeDatabaseFlashRecord(UINT16 Type, const UINT8* Record, UINTN Size, PlanDatabaseAndFlash* Out);

struct PlanVariable {
  CHAR16 Name[MaxPlanVariableNameLength + 1];
  CHAR8 AsciiName[MaxPlanVariableNameLength + 1];
  EFI_GUID Guid;
  UINT32 Attributes;
  const UINT8* Data;  // inside the plan's bytes, or the built-in platform's storage
  UINTN DataSize;
  bool Initial;
};

// A HOB's or a configuration-table entry's name and data (inside the plan's bytes).
struct PlanGuidData {
  EFI_GUID Guid;
  const UINT8* Data;
  UINTN DataSize;
};

struct Plan {
  CHAR8 Name[MaxPlanNameLength + 1];
  DeviceSpec Devices[MaxPlanDevices];  // names and paths point into the plan's bytes
  UINTN DeviceCount;
  UINT8 DeviceFlags[MaxPlanDevices];   // PlanDeviceFlags by device number
  UINT8 ImageFlags;                    // PlanImageFlags
  PlanVariable Variables[MaxPlanVariables];
  UINTN VariableCount;
  ScriptStep Steps[MaxPlanSteps];
  UINTN StepCount;
  // Platform services published before the driver starts.
  bool HobList;
  PlanGuidData Hobs[MaxPlanHobs];
  UINTN HobCount;
  PlanGuidData TableEntries[MaxPlanTableEntries];
  UINTN TableEntryCount;
  PlanFirmware Firmware;  // records 30 to 39
  PlanScreen Screen;  // the screen, platform services and SPI part
  PlanDatabaseAndFlash DatabaseAndFlash;  // configuration database, flash map, hash
  // The outcome each snapshot must show: the built-in platform only. A plan file has none; its
  // run is judged by comparison with the simulator.
  const ExpectedSnapshot* Expected;
};

// Whether the plan's steps install Protocol themselves (then the run leaves it to them).
bool PlanInstalls(const Plan& P, PlanProtocol Protocol);

// The console platform of e2e/harness/Platform.h.
VOID BuiltInPlan(Plan* Out);

// Checks a plan file whole and fills Out; the file's bytes must outlive it. Returns null, or what
// is wrong (a constant text) and leaves Out empty. Nothing is read outside [Bytes, Bytes + Size).
const CHAR8* DecodePlan(const UINT8* Bytes, UINTN Size, Plan* Out);

// The bytes a device variable holds for a list of devices (numbers into Devices, ended by
// NoDevice): each path without its end node, instances joined by end-of-instance nodes, the
// whole ended by an end-of-path node. 0 when it does not fit in Capacity.
UINTN DeviceListBytes(const DeviceSpec* Devices, const INT32* List, UINT8* Out, UINTN Capacity);

// A snapshot's label: the built-in platform's names; "start" for a plan file's snapshot 0 and
// "action-N" for the one after its Nth action.
VOID PlanSnapshotLabel(const Plan& P, INT32 Snapshot, CHAR8 (&Out)[16]);

}  // namespace e2e
