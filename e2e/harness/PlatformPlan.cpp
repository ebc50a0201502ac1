/*
 * Turns a plan file's bytes into a Plan, or fills a Plan with the built-in console platform.
 * DecodePlan zeroes the Plan, then Decode checks the file header and walks the records in order.
 * Each record type goes to its own decoder, which appends to the Plan's arrays or returns a
 * constant text at the first problem. Console-part, firmware and database/flash records go to
 * decoders kept outside this file. Steps are checked only after every record is read, by replaying
 * device presence through the script. Device names, paths and data stay as pointers into the
 * file's bytes, and on any problem the Plan is zeroed again.
 */
#include "e2e/harness/PlatformPlan.h"

#include "uefi/Hob.h"
#include "uefi/SystemTable.h"
#include "uefi/protocol/DevicePath.h"

namespace e2e {
namespace {

// Clears the Plan one volatile byte store at a time, so every count starts at 0, every name is
// empty and every flag is clear.
VOID ZeroPlan(Plan* Out) {
  auto* Bytes = reinterpret_cast<volatile UINT8*>(Out);
  for (UINTN Index = 0; Index < sizeof(Plan); Index++) Bytes[Index] = 0;
}

// Copies at most Capacity - 1 characters and always writes the terminator, so Capacity must be at
// least 1. For example, "consoles" into a 32-byte buffer fills indexes 0 to 7 and puts the NUL at
// 8, while a longer text is cut short.
VOID CopyText(CHAR8* Out, const CHAR8* Text, UINTN Capacity) {
  UINTN Index = 0;
  for (; Text[Index] != 0 && Index + 1 < Capacity; Index++) Out[Index] = Text[Index];
  Out[Index] = 0;
}

// Fields are read byte by byte: the records sit at any offset.
UINT16 Read16(const UINT8* At) { return static_cast<UINT16>(At[0] | (At[1] << 8)); }
// Builds the value little-endian from four single bytes. For example, bytes 01 02 00 00 give
// 0x0201, which is 513.
UINT32 Read32(const UINT8* At) {
  return static_cast<UINT32>(At[0]) | (static_cast<UINT32>(At[1]) << 8) |
         (static_cast<UINT32>(At[2]) << 16) | (static_cast<UINT32>(At[3]) << 24);
}

// A name the report can carry as one field: printable ASCII without blanks, '=' or ','.
bool NameCharacter(UINT32 C) { return C > 0x20 && C < 0x7F && C != '=' && C != ','; }

// Size bytes of NUL-terminated ASCII: 1 to MaxPlanNameLength name characters, then the NUL.
bool ValidName(const UINT8* Text, UINTN Size) {
  // Size includes the NUL, so 2 is a one-character name and MaxPlanNameLength + 1 is the longest.
  // For example, "abc" followed by NUL has Size 4 and passes.
  if (Size < 2 || Size > MaxPlanNameLength + 1 || Text[Size - 1] != 0) return false;
  for (UINTN Index = 0; Index + 1 < Size; Index++) {
    if (!NameCharacter(Text[Index])) return false;
  }
  return true;
}

// One device-path instance ended by an end-of-path node exactly at Size.
bool ValidDevicePath(const UINT8* Path, UINTN Size) {
  // Walks the path node by node using the 16-bit length at offset 2 of each node. The first
  // end-type node must be end-entire, exactly 4 bytes long, and must finish exactly at Size. An
  // end-of-instance node also has the end type, so a multi-instance path fails here.
  if (Size < END_DEVICE_PATH_LENGTH || Size > MaxPlanPathBytes) return false;
  UINTN At = 0;
  while (Size - At >= END_DEVICE_PATH_LENGTH) {
    const UINTN Length = Read16(Path + At + 2);
    // A node length of at least 4 also makes At grow on every pass, so the walk always ends.
    if (Length < END_DEVICE_PATH_LENGTH || Length > Size - At) return false;
    if (Path[At] == END_DEVICE_PATH_TYPE) {
      return Path[At + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE && Length == END_DEVICE_PATH_LENGTH &&
             At + Length == Size;
    }
    At += Length;
  }
  // The walk lands here when fewer than 4 bytes remain and no end node was found. For example, in
  // a 6-byte path whose first node is 4 bytes long, 2 bytes are left over.
  return false;
}

// The record holds the fixed fields, then NameSize name bytes, then PathSize path bytes. Every
// check runs before the device is appended, so a rejected record leaves DeviceCount unchanged.
const CHAR8* DecodeDevice(const UINT8* Record, UINTN Size, Plan* Out) {
  if (Size < sizeof(PlanDeviceRecord)) return "a device record shorter than its fields";
  if (Out->DeviceCount == MaxPlanDevices) return "more devices than the harness holds";
  const UINT8 Carries = Record[offsetof(PlanDeviceRecord, Carries)];
  const INT16 Parent = static_cast<INT16>(Read16(Record + offsetof(PlanDeviceRecord, Parent)));
  const UINTN NameSize = Read16(Record + offsetof(PlanDeviceRecord, NameSize));
  const UINTN PathSize = Read16(Record + offsetof(PlanDeviceRecord, PathSize));
  // The two sizes must cover the payload exactly. For example, a 28-byte record is the 16-byte
  // header plus NameSize 4 plus PathSize 8.
  if (NameSize + PathSize != Size - sizeof(PlanDeviceRecord)) return "a device record whose sizes disagree";
  const UINT8* Name = Record + sizeof(PlanDeviceRecord);
  const UINT8* Path = Name + NameSize;
  if (!ValidName(Name, NameSize)) return "a device name that is empty, too long or not printable";
  if (PathSize != 0 && !ValidDevicePath(Path, PathSize)) return "a device path that is not one well-formed instance";
  if ((Carries & ~(CarriesTextIn | CarriesTextOut | CarriesGop | CarriesPciIo | CarriesBus)) != 0) {
    return "a device carrying an unknown protocol";
  }
  const INT32 Index = static_cast<INT32>(Out->DeviceCount);
  if (Parent != NoDevice) {
    // A parent must have a lower number than its child. That means the parent is decoded first, no
    // cycle can form, and the index into Devices below is in range.
    if (Parent < 0 || Parent >= Index) return "a device whose parent is not an earlier device";
    if ((Out->Devices[Parent].Carries & (CarriesPciIo | CarriesBus)) == 0) {
      return "a device whose parent offers no PCI I/O or bus protocol";
    }
  }
  // The comparison stops at the first differing byte or at the end of Known. The names match only
  // when both end at the same place, and Name is sure to end because ValidName checked it.
  for (INT32 Other = 0; Other < Index; Other++) {
    const CHAR8* Known = Out->Devices[Other].Name;
    UINTN At = 0;
    while (Known[At] != 0 && Known[At] == static_cast<CHAR8>(Name[At])) At++;
    if (Known[At] == 0 && Name[At] == 0) return "two devices of one name";
  }
  // A device with a parent must have a device path; only a device with no parent may have none.
  if (PathSize == 0 && Parent != NoDevice) return "an output or controller without a device path";
  // The stored name and path point into Record, so they stay valid only as long as the plan's
  // bytes do.
  Out->Devices[Index] = {reinterpret_cast<const CHAR8*>(Name), PathSize != 0 ? Path : nullptr, PathSize, Carries,
                         Parent};
  Out->DeviceCount++;
  return nullptr;
}

// Copies the name into both a UCS-2 array and an ASCII array. The data stays in place inside the
// record.
const CHAR8* DecodeVariable(const UINT8* Record, UINTN Size, Plan* Out) {
  if (Size < sizeof(PlanVariableRecord)) return "a variable record shorter than its fields";
  if (Out->VariableCount == MaxPlanVariables) return "more variables than the harness holds";
  const UINTN NameSize = Read16(Record + offsetof(PlanVariableRecord, NameSize));
  const UINTN DataSize = Read32(Record + offsetof(PlanVariableRecord, DataSize));
  const UINT8 Role = Record[offsetof(PlanVariableRecord, Role)];
  // The cap on DataSize is checked first, which keeps NameSize + DataSize small before the two are
  // compared with the payload size.
  if (DataSize > MaxPlanVariableData) return "variable data longer than the harness takes";
  if (NameSize + DataSize != Size - sizeof(PlanVariableRecord)) return "a variable record whose sizes disagree";
  if (Role != PlanVariableInitial && Role != PlanVariableStep) return "a variable of an unknown role";
  const UINT8* Name = Record + sizeof(PlanVariableRecord);
  // NameSize is in bytes, two per UCS-2 character including the NUL. For example, "Boot" has
  // NameSize 10 and Characters 5, so four characters are copied and index 4 gets the NUL. The
  // largest allowed Characters value, 64, exactly fills Name.
  const UINTN Characters = NameSize / 2;
  if (NameSize % 2 != 0 || Characters < 2 || Characters > MaxPlanVariableNameLength + 1 ||
      Read16(Name + NameSize - 2) != 0) {
    return "a variable name that is empty, too long or not terminated";
  }
  // The slot is filled in place, and VariableCount rises only once every check has passed.
  PlanVariable& V = Out->Variables[Out->VariableCount];
  for (UINTN Index = 0; Index + 1 < Characters; Index++) {
    const UINT16 C = Read16(Name + 2 * Index);
    if (!NameCharacter(C)) return "a variable name that is not printable ASCII";
    V.Name[Index] = C;
    V.AsciiName[Index] = static_cast<CHAR8>(C);
  }
  V.Name[Characters - 1] = 0;
  V.AsciiName[Characters - 1] = 0;
  // The GUID is copied byte by byte in file order, because the record can sit at any offset.
  auto* Guid = reinterpret_cast<UINT8*>(&V.Guid);
  for (UINTN Index = 0; Index < sizeof(EFI_GUID); Index++) {
    Guid[Index] = Record[offsetof(PlanVariableRecord, Guid) + Index];
  }
  V.Attributes = Read32(Record + offsetof(PlanVariableRecord, Attributes));
  V.Data = DataSize != 0 ? Name + NameSize : nullptr;
  V.DataSize = DataSize;
  V.Initial = Role == PlanVariableInitial;
  // Only step variables may have zero data or zero attributes.
  if (V.Initial && (DataSize == 0 || V.Attributes == 0)) return "an initial variable without data or attributes";
  Out->VariableCount++;
  return nullptr;
}

// Compares all 16 bytes of the two GUIDs, byte by byte.
bool SameGuid(const EFI_GUID& A, const EFI_GUID& B) {
  const auto* X = reinterpret_cast<const UINT8*>(&A);
  const auto* Y = reinterpret_cast<const UINT8*>(&B);
  for (UINTN Index = 0; Index < sizeof(EFI_GUID); Index++) {
    if (X[Index] != Y[Index]) return false;
  }
  return true;
}

// A hob or table record: the GUID and data it names.
const CHAR8* DecodeGuidData(const UINT8* Record, UINTN Size, PlanGuidData* Out) {
  // The payload must be exactly DataSize bytes after the 32-byte fixed part, and Data is null when
  // DataSize is 0. The caller raises its own count only if this returns null.
  if (Size < sizeof(PlanGuidDataRecord)) return "a HOB or table record shorter than its fields";
  const UINTN DataSize = Read32(Record + offsetof(PlanGuidDataRecord, DataSize));
  if (DataSize > MaxPlanGuidData) return "HOB or table data longer than the harness takes";
  if (DataSize != Size - sizeof(PlanGuidDataRecord)) return "a HOB or table record whose sizes disagree";
  auto* Guid = reinterpret_cast<UINT8*>(&Out->Guid);
  for (UINTN Index = 0; Index < sizeof(EFI_GUID); Index++) Guid[Index] = Record[offsetof(PlanGuidDataRecord, Guid) + Index];
  Out->Data = DataSize != 0 ? Record + sizeof(PlanGuidDataRecord) : nullptr;
  Out->DataSize = DataSize;
  return nullptr;
}

// Decodes record types 16 to 18 here. Types 30 to 39 go to DecodeFirmwareRecord and types 20 to 29
// go to DecodeDatabaseFlashRecord. Any other type, such as 19, is rejected as unknown.
const CHAR8* DecodeServiceRecord(UINT16 Type, const UINT8* Record, UINTN Size, Plan* Out) {
  switch (Type) {
    case PlanRecordHobList:
      if (Size != sizeof(PlanRecordHeader)) return "a HOB-list record with a payload";
      if (Out->HobList) return "two HOB-list records";
      Out->HobList = true;
      return nullptr;
    case PlanRecordHob:
      // A HOB must come after the HOB-list record in the file, and the HOBs are kept in file
      // order.
      if (!Out->HobList) return "a HOB before the HOB-list record";
      if (Out->HobCount == MaxPlanHobs) return "more HOBs than the harness holds";
      if (const CHAR8* Problem = DecodeGuidData(Record, Size, &Out->Hobs[Out->HobCount])) return Problem;
      Out->HobCount++;
      return nullptr;
    case PlanRecordTable: {
      if (Out->TableEntryCount == MaxPlanTableEntries) return "more table entries than the harness holds";
      PlanGuidData& Entry = Out->TableEntries[Out->TableEntryCount];
      if (const CHAR8* Problem = DecodeGuidData(Record, Size, &Entry)) return Problem;
      // The table slot of HobListGuid belongs to the HOB list. The entry has already been written
      // to the slot, but the count does not rise when it is rejected.
      if (SameGuid(Entry.Guid, HobListGuid)) return "a table entry in the HOB list's place";
      for (UINTN Other = 0; Other < Out->TableEntryCount; Other++) {
        if (SameGuid(Out->TableEntries[Other].Guid, Entry.Guid)) return "two table entries of one GUID";
      }
      Out->TableEntryCount++;
      return nullptr;
    }
    default:
      if (Type >= PlanRecordFirmwareServices && Type < PlanRecordFirmwareServices + 10) {
        return DecodeFirmwareRecord(Type, Record, Size, Out);
      }
      if (Type >= PlanRecordConfigDatabase && Type <= 29) {
        return DecodeDatabaseFlashRecord(Type, Record, Size, &Out->DatabaseAndFlash);
      }
      return "a record of an unknown type";
  }
}

// The state must name a device whose record came earlier. Flags from repeated records for the same
// device are OR'ed together.
const CHAR8* DecodeDeviceState(const UINT8* Record, UINTN Size, Plan* Out) {
  if (Size != sizeof(PlanDeviceStateRecord)) return "a device-state record of the wrong size";
  const INT16 Device = static_cast<INT16>(Read16(Record + offsetof(PlanDeviceStateRecord, Device)));
  const UINT8 Flags = Record[offsetof(PlanDeviceStateRecord, Flags)];
  if (Device < 0 || static_cast<UINTN>(Device) >= Out->DeviceCount) return "a device state naming no earlier device";
  if ((Flags & ~(PlanDeviceAbsent | PlanDeviceHeld)) != 0) return "a device state of an unknown flag";
  if ((Flags & PlanDeviceHeld) != 0 && (Out->Devices[Device].Carries & (CarriesTextIn | CarriesTextOut)) == 0) {
    return "a device held by another driver without a console protocol";
  }
  Out->DeviceFlags[Device] |= Flags;
  return nullptr;
}

// Steps are checked once every record is in: a step may name any device or variable. Which
// devices are installed is followed step by step: a plug brings an absent device whose parent is
// there, an unplug takes off one whose children are gone, and the other steps find theirs there.
const CHAR8* CheckSteps(const Plan& P) {
  // Presence starts from the absent flag. Because each parent has a lower number than its child,
  // the parent's Present entry is already set when the child is checked.
  bool Present[MaxPlanDevices];
  for (UINTN Device = 0; Device < P.DeviceCount; Device++) {
    Present[Device] = (P.DeviceFlags[Device] & PlanDeviceAbsent) == 0;
    const INT32 Parent = P.Devices[Device].Parent;
    if (Present[Device] && Parent != NoDevice && !Present[Parent]) return "a present device whose parent is absent";
  }
  for (UINTN Index = 0; Index < P.StepCount; Index++) {
    const ScriptStep& S = P.Steps[Index];
    // For device steps, Named makes sure the target is a valid index into Present before it is
    // used.
    const bool Named = S.Device >= 0 && static_cast<UINTN>(S.Device) < P.DeviceCount;
    switch (S.What) {
      case Action::Connect:
      case Action::Disconnect:
        if (!Named) return "a step naming no device";
        if (!Present[S.Device]) return "a step naming a device that is not installed then";
        break;
      case Action::Plug: {
        if (!Named) return "a step naming no device";
        if (Present[S.Device]) return "a plug of a device that is installed then";
        const INT32 Parent = P.Devices[S.Device].Parent;
        if (Parent != NoDevice && !Present[Parent]) return "a plug of a device whose parent is not installed then";
        Present[S.Device] = true;
        break;
      }
      case Action::Unplug:
        if (!Named) return "a step naming no device";
        if (!Present[S.Device]) return "an unplug of a device that is not installed then";
        for (UINTN Child = 0; Child < P.DeviceCount; Child++) {
          // Every child must be unplugged before its parent. For example, unplugging a bus while
          // one of its children is still present fails until that child has been unplugged.
          if (P.Devices[Child].Parent == S.Device && Present[Child]) return "an unplug of a device whose children are installed";
        }
        Present[S.Device] = false;
        break;
      case Action::SetVariable:
        // Here the target is a variable number, and it must name a step variable rather than an
        // initial one.
        if (S.Device < 0 || static_cast<UINTN>(S.Device) >= P.VariableCount || P.Variables[S.Device].Initial) {
          return "a set-variable step naming no step variable";
        }
        break;
      case Action::Snapshot:
        // The allowed snapshot numbers are 0 to MaxPlanSnapshot, both included.
        if (S.Device < 0 || S.Device > MaxPlanSnapshot) return "a snapshot number out of range";
        break;
      case Action::Install:
        if (S.Device < 0 || S.Device >= PlanProtocolCount) return "an install of a protocol the harness does not play";
        break;
      case Action::ExitBootServices:
      case Action::Unload:
        if (S.Device != 0) return "an exit-boot-services or unload step with a target";
        break;
      default:
        return "a step of an unknown action";
    }
    // Boot services end with ExitBootServices: only snapshots (which then read nothing) follow.
    if (S.What == Action::ExitBootServices) {
      // Every later step must be a snapshot, so a second exit-boot-services step or an unload step
      // after it also fails.
      for (UINTN Later = Index + 1; Later < P.StepCount; Later++) {
        if (P.Steps[Later].What != Action::Snapshot) return "a step other than a snapshot after exit-boot-services";
      }
    }
  }
  return nullptr;
}

// TotalSize must equal Size and RecordCount sets how many records are read. Bytes left over after
// the last record fail below.
const CHAR8* Decode(const UINT8* Bytes, UINTN Size, Plan* Out) {
  if (Bytes == nullptr || Size < sizeof(PlanFileHeader)) return "shorter than the plan header";
  if (Size > MaxPlanBytes) return "larger than the harness takes";
  for (UINTN Index = 0; Index < sizeof(PlanMagic); Index++) {
    if (Bytes[Index] != PlanMagic[Index]) return "not a plan file (magic)";
  }
  if (Read32(Bytes + offsetof(PlanFileHeader, Version)) != PlanVersion) return "a plan version this harness does not read";
  if (Read32(Bytes + offsetof(PlanFileHeader, TotalSize)) != Size) return "a total size other than the file's";
  const UINT32 Records = Read32(Bytes + offsetof(PlanFileHeader, RecordCount));
  UINTN At = sizeof(PlanFileHeader);
  for (UINT32 Count = 0; Count < Records; Count++) {
    // At never goes past Size, because each RecordSize is checked against Size - At, so this
    // subtraction cannot wrap.
    if (Size - At < sizeof(PlanRecordHeader)) return "a record header past the end";
    const UINT8* Record = Bytes + At;
    const UINT16 Type = Read16(Record + offsetof(PlanRecordHeader, Type));
    const UINTN RecordSize = Read32(Record + offsetof(PlanRecordHeader, Size));
    // A record of at least 8 bytes also makes At grow on every pass.
    if (RecordSize < sizeof(PlanRecordHeader) || RecordSize > Size - At) return "a record size past the end";
    const CHAR8* Problem = nullptr;
    switch (Type) {
      case PlanRecordName:
        if (!ValidName(Record + sizeof(PlanRecordHeader), RecordSize - sizeof(PlanRecordHeader))) {
          Problem = "a platform name that is empty, too long or not printable";
        } else {
          // A later name record overwrites an earlier one.
          CopyText(Out->Name, reinterpret_cast<const CHAR8*>(Record + sizeof(PlanRecordHeader)), sizeof(Out->Name));
        }
        break;
      case PlanRecordDevice:
        Problem = DecodeDevice(Record, RecordSize, Out);
        break;
      case PlanRecordVariable:
        Problem = DecodeVariable(Record, RecordSize, Out);
        break;
      case PlanRecordStep:
        if (RecordSize != sizeof(PlanStepRecord)) {
          Problem = "a step record of the wrong size";
        } else if (Out->StepCount == MaxPlanSteps) {
          Problem = "more steps than the harness holds";
        } else {
          // The action byte and the target are stored without checks here; CheckSteps checks them
          // once all records are in.
          Out->Steps[Out->StepCount++] = {
              static_cast<Action>(Record[offsetof(PlanStepRecord, Action)]),
              static_cast<INT16>(Read16(Record + offsetof(PlanStepRecord, Target)))};
        }
        break;
      case PlanRecordDeviceState:
        Problem = DecodeDeviceState(Record, RecordSize, Out);
        break;
      case PlanRecordImage:
        if (RecordSize != sizeof(PlanImageRecord)) {
          Problem = "an image record of the wrong size";
        } else if ((Record[offsetof(PlanImageRecord, Flags)] & ~PlanImageUnloadHandler) != 0) {
          Problem = "an image record of an unknown flag";
        } else {
          // A later image record replaces the flags of an earlier one.
          Out->ImageFlags = Record[offsetof(PlanImageRecord, Flags)];
        }
        break;
      default:
        // Types 48 and 49 are handled above. Types 40 to 47 and 50 to 55 go to the console-part
        // decoder, and everything else goes to DecodeServiceRecord.
        Problem = ConsolePartRecordType(Type) ? DecodeConsolePartRecord(Type, Record, RecordSize, &Out->Screen)
                                              : DecodeServiceRecord(Type, Record, RecordSize, Out);
        break;
    }
    if (Problem != nullptr) return Problem;
    At += RecordSize;
  }
  if (At != Size) return "bytes after the last record";
  // A plan must contain a name record.
  if (Out->Name[0] == 0) return "no platform name";
  return CheckSteps(*Out);
}

// Storage for the built-in platform's selection variables.
constexpr UINTN SelectionVariables = 3;
// Storage that lasts for the whole program, holding the data of the built-in ConIn, ConOut and
// ErrOut variables. Each call to BuiltInPlan writes it again.
UINT8 BuiltInSelection[SelectionVariables][512];

}  // namespace

// Zeroing first makes every count start at 0. Zeroing again after a failure leaves no partly
// decoded state behind.
const CHAR8* DecodePlan(const UINT8* Bytes, UINTN Size, Plan* Out) {
  ZeroPlan(Out);
  const CHAR8* Problem = Decode(Bytes, Size, Out);
  if (Problem != nullptr) ZeroPlan(Out);
  return Problem;
}

// Looks for an Install step whose target equals Protocol, scanning the steps in order.
bool PlanInstalls(const Plan& P, PlanProtocol Protocol) {
  for (UINTN Index = 0; Index < P.StepCount; Index++) {
    if (P.Steps[Index].What == Action::Install && P.Steps[Index].Device == Protocol) return true;
  }
  return false;
}

// Copies the devices, script and expected outcome from the built-in platform. The three selection
// variables are built from its device lists.
VOID BuiltInPlan(Plan* Out) {
  ZeroPlan(Out);
  CopyText(Out->Name, "consoles", sizeof(Out->Name));
  for (INT32 Index = 0; Index < DeviceCount; Index++) Out->Devices[Index] = Devices[Index];
  Out->DeviceCount = DeviceCount;
  const INT32* const Lists[SelectionVariables] = {ConInList, ConOutList, ErrOutList};
  const CHAR8* const Names[SelectionVariables] = {"ConIn", "ConOut", "ErrOut"};
  for (UINTN Index = 0; Index < SelectionVariables; Index++) {
    PlanVariable& V = Out->Variables[Index];
    CopyText(V.AsciiName, Names[Index], sizeof(V.AsciiName));
    // Widens each ASCII character into Name. The UCS-2 terminator is already there from ZeroPlan.
    for (UINTN C = 0; V.AsciiName[C] != 0; C++) V.Name[C] = static_cast<CHAR16>(V.AsciiName[C]);
    V.Guid = EfiGlobalVariableGuid;
    // Non-volatile, boot-service and runtime access: how a boot manager stores its choices.
    V.Attributes = 7;
    // DeviceListBytes returns 0 when the list does not fit in 512 bytes, and then DataSize is 0.
    V.DataSize = DeviceListBytes(Devices, Lists[Index], BuiltInSelection[Index], sizeof(BuiltInSelection[Index]));
    V.Data = BuiltInSelection[Index];
    V.Initial = true;
  }
  Out->VariableCount = SelectionVariables;
  for (UINTN Index = 0; Index < ScriptLength; Index++) Out->Steps[Index] = Script[Index];
  Out->StepCount = ScriptLength;
  Out->Expected = Expected;
}

// Every listed device needs a path of at least the 4-byte end node. For example, paths of 10 and 8
// bytes give 6 bytes and an end-of-instance node, then 4 bytes and an end-entire node, 18 bytes in
// all. A list that starts with NoDevice gives 0.
UINTN DeviceListBytes(const DeviceSpec* Devices, const INT32* List, UINT8* Out, UINTN Capacity) {
  UINTN Size = 0;
  for (UINTN Item = 0; List[Item] != NoDevice; Item++) {
    const DeviceSpec& Device = Devices[List[Item]];
    const UINTN Body = Device.PathSize - END_DEVICE_PATH_LENGTH;
    // The body and its end node are checked against Capacity before any byte is written.
    if (Size + Body + END_DEVICE_PATH_LENGTH > Capacity) return 0;
    for (UINTN Index = 0; Index < Body; Index++) Out[Size + Index] = Device.Path[Index];
    Size += Body;
    Out[Size] = END_DEVICE_PATH_TYPE;
    Out[Size + 1] = List[Item + 1] == NoDevice ? END_ENTIRE_DEVICE_PATH_SUBTYPE : END_INSTANCE_DEVICE_PATH_SUBTYPE;
    // The node length is written little-endian, 4 followed by 0.
    Out[Size + 2] = END_DEVICE_PATH_LENGTH;
    Out[Size + 3] = 0;
    Size += END_DEVICE_PATH_LENGTH;
  }
  return Size;
}

// For the built-in platform (Expected not null), labels come from SnapshotLabels by index, and
// "other" is used outside its range. For a plan file, the label is "start" or "action-N".
VOID PlanSnapshotLabel(const Plan& P, INT32 Snapshot, CHAR8 (&Out)[16]) {
  if (P.Expected != nullptr) {
    CopyText(Out, Snapshot >= 0 && Snapshot < SnapshotCount ? SnapshotLabels[Snapshot] : "other", sizeof(Out));
    return;
  }
  if (Snapshot == 0) {
    CopyText(Out, "start", sizeof(Out));
    return;
  }
  CopyText(Out, "action-", sizeof(Out));
  CHAR8 Digits[8];
  UINTN Count = 0;
  // A negative number is treated as 0. The digits are collected lowest first and then reversed, so
  // 42 becomes "24" and then "action-42".
  UINT32 Value = Snapshot < 0 ? 0 : static_cast<UINT32>(Snapshot);
  do {
    Digits[Count++] = static_cast<CHAR8>('0' + Value % 10);
    Value /= 10;
  } while (Value != 0 && Count < sizeof(Digits));
  // Writing starts at index 7, the length of "action-". In a 16-byte buffer that leaves room for
  // up to 8 digits at indexes 7 to 14, which holds MaxPlanSnapshot's 4 digits.
  UINTN At = 7;
  while (Count > 0 && At + 1 < sizeof(Out)) Out[At++] = Digits[--Count];
  Out[At] = 0;
}

}  // namespace e2e
