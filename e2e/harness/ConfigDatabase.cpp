/*
 * Serves EFI_PCD_PROTOCOL from a fixed table of values kept in file-scope state.
 * ConfigDatabaseReset empties it; ConfigDatabaseInstall fills it with either the plan's scenario
 * values or the harness's four entries and installs the protocol; ConfigDatabaseDeclare64 then
 * adds or overwrites 64-bit values, and returns EFI_NOT_READY before a successful fill. Every Get
 * looks a value up by space and token and answers 0 or null when the value is missing or of
 * another kind. Only Set32 and Set64 change anything, and each of their calls is recorded, whether
 * it succeeded or not, for the report.
 */
#include "e2e/harness/ConfigDatabase.h"

#include "e2e/harness/RunShared.h"
#include "flash/FlashPart.h"
#include "platform/S3Script.h"
#include "uefi/protocol/Pcd.h"

namespace e2e {
namespace {

// The harness's own database. With it and the lock-box handler real firmware runs the driver's
// script-record path: a page below 4 GiB, a protocol wait signalled when the harness installs
// the DXE ready-to-lock protocol after start-up, the lock boxes saved. The SPI part is probed
// with a post code, which reaches QEMU's CMOS; U-Boot has no SPI flash protocol, so the part is
// refused and the walk ends with no part.
constexpr UINT64 HarnessPartToken = 0x100;
// Interface 3 (SPI), identifier EF4018, 256 blocks of 16 × 256 bytes.
constexpr UINT8 HarnessPartRecord[16] = {3, 0, 0, 0, 0x18, 0x40, 0xEF, 0, 0, 0, 0, 0, 16, 0, 0, 1};
constexpr UINT8 HarnessPartCommands[40] = {};

// One declared value: Number serves the 32- and 64-bit kinds, while Data and Size serve the bytes
// kind, with Data pointing into DatabaseBytes.
struct DatabaseValue {
  EFI_GUID Space;
  UINT64 Token;
  UINT8 Kind;  // PlanConfigKind
  UINT64 Number;
  UINT8* Data;
  UINTN Size;
};

// Room for the plan's values and for the addresses declared beside them.
constexpr UINTN DatabaseCapacity = MaxPlanConfigValues + 8;
DatabaseValue DatabaseValues[DatabaseCapacity];
UINTN DatabaseCount;
// Set only by ConfigDatabaseInstall, and only for a plan that has a database; Declare64 is refused
// until then.
bool DatabaseInstalled;
bool DatabaseIsHarness;
// The bytes values, copied so GetPtr hands out aligned data.
UINT64 DatabaseBytes[(MaxPlanConfigByteTotal + sizeof HarnessPartRecord + sizeof HarnessPartCommands) / 8 + 8];
UINTN DatabaseBytesUsed;  // in bytes, a multiple of 8
ConfigSetCall DatabaseSetCalls[ConfigSetCallCapacity];
// Counts every Set call, including those past ConfigSetCallCapacity that found no slot, so it can
// exceed the number stored.
UINTN DatabaseSetCallCount;

// Linear search returning the first entry with both the token and the space; a null Space finds
// nothing, so every Get then reads 0 or null.
DatabaseValue* DatabaseFind(const EFI_GUID* Space, UINT64 Token) {
  if (Space == nullptr) return nullptr;
  for (UINTN Index = 0; Index < DatabaseCount; Index++) {
    if (DatabaseValues[Index].Token == Token && SameGuid(DatabaseValues[Index].Space, *Space)) return &DatabaseValues[Index];
  }
  return nullptr;
}

bool DatabaseAdd(const EFI_GUID& Space, UINT64 Token, UINT8 Kind, UINT64 Number, const UINT8* Data, UINTN Size) {
  // The unrounded Size is enough for the check: DatabaseBytesUsed and the pool size are both
  // multiples of 8, so if Used + Size fits, Used + Size rounded up to 8 fits too.
  if (DatabaseCount == DatabaseCapacity || DatabaseBytesUsed + Size > sizeof DatabaseBytes) return false;
  DatabaseValue& V = DatabaseValues[DatabaseCount++];
  V = {Space, Token, Kind, Number, nullptr, Size};
  if (Kind == PlanConfigBytes) {
    V.Data = reinterpret_cast<UINT8*>(DatabaseBytes) + DatabaseBytesUsed;
    if (Size != 0) CopyBytes(V.Data, Data, Size);
    // Rounds up so the next value starts 8-byte aligned: a 5-byte value takes 8 bytes, a 16-byte
    // value takes 16.
    DatabaseBytesUsed += (Size + 7) & ~static_cast<UINTN>(7);
  }
  return true;
}

UINT64 DatabaseNumber(const EFI_GUID* Space, UINTN Token) {
  const DatabaseValue* V = DatabaseFind(Space, Token);
  // A bytes value reads as 0 through the numeric Gets, just like a missing one.
  return V == nullptr || V->Kind == PlanConfigBytes ? 0 : V->Number;
}

EFI_STATUS DatabaseStore(const EFI_GUID* Space, UINTN Token, UINT64 Value, UINT8 Kind) {
  if (Space == nullptr) return EFI_INVALID_PARAMETER;
  DatabaseValue* Found = DatabaseFind(Space, Token);
  // A missing token gives EFI_NOT_FOUND; a width mismatch gives EFI_INVALID_PARAMETER, e.g.
  // PcdSet32 on a value declared 64-bit. Only a success stores Value.
  const EFI_STATUS Status = Found == nullptr ? EFI_NOT_FOUND : Found->Kind != Kind ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
  if (Status == EFI_SUCCESS) Found->Number = Value;
  // Refused calls are recorded as well, with the width taken from the Set used rather than from
  // the declared value.
  if (DatabaseSetCallCount < ConfigSetCallCapacity) {
    DatabaseSetCalls[DatabaseSetCallCount] = {*Space, Token, static_cast<UINT8>(Kind == PlanConfigUint32 ? 32 : 64), Value,
                                              Status};
  }
  DatabaseSetCallCount++;
  return Status;
}

VOID EFIAPI PcdSetSku(UINTN) {}
// The narrow Gets truncate: 0x1234 read through PcdGet8 gives 0x34.
UINT8 EFIAPI PcdGet8(const EFI_GUID* Space, UINTN Token) { return static_cast<UINT8>(DatabaseNumber(Space, Token)); }
UINT16 EFIAPI PcdGet16(const EFI_GUID* Space, UINTN Token) { return static_cast<UINT16>(DatabaseNumber(Space, Token)); }
UINT32 EFIAPI PcdGet32(const EFI_GUID* Space, UINTN Token) { return static_cast<UINT32>(DatabaseNumber(Space, Token)); }
UINT64 EFIAPI PcdGet64(const EFI_GUID* Space, UINTN Token) { return DatabaseNumber(Space, Token); }
VOID* EFIAPI PcdGetPtr(const EFI_GUID* Space, UINTN Token) {
  const DatabaseValue* V = DatabaseFind(Space, Token);
  // The pointer lands on the 8-aligned copy in DatabaseBytes, never on the plan's own data.
  return V == nullptr || V->Kind != PlanConfigBytes ? nullptr : V->Data;
}
BOOLEAN EFIAPI PcdGetBool(const EFI_GUID* Space, UINTN Token) { return DatabaseNumber(Space, Token) != 0; }
UINTN EFIAPI PcdGetSize(const EFI_GUID* Space, UINTN Token) {
  const DatabaseValue* V = DatabaseFind(Space, Token);
  if (V == nullptr) return 0;
  // The numeric kinds report their fixed width (4 or 8) and the bytes kind its stored size; a
  // missing token reports 0.
  return V->Kind == PlanConfigUint32 ? 4 : V->Kind == PlanConfigUint64 ? 8 : V->Size;
}
EFI_STATUS EFIAPI PcdSet8(const EFI_GUID*, UINTN, UINT8) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI PcdSet16(const EFI_GUID*, UINTN, UINT16) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI PcdSet32(const EFI_GUID* Space, UINTN Token, UINT32 Value) {
  return DatabaseStore(Space, Token, Value, PlanConfigUint32);
}
EFI_STATUS EFIAPI PcdSet64(const EFI_GUID* Space, UINTN Token, UINT64 Value) {
  return DatabaseStore(Space, Token, Value, PlanConfigUint64);
}
EFI_STATUS EFIAPI PcdSetPtr(const EFI_GUID*, UINTN, UINTN*, VOID*) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI PcdSetBool(const EFI_GUID*, UINTN, BOOLEAN) { return EFI_UNSUPPORTED; }
// Tokens of a space in ascending order; from 0 the first is the smallest (0 itself when declared).
// A token the space does not hold ends the walk.
EFI_STATUS EFIAPI PcdGetNextToken(const EFI_GUID* Space, UINTN* Token) {
  if (Space == nullptr || Token == nullptr) return EFI_INVALID_PARAMETER;
  // A token of 0 starts a walk, so the smallest token of the space is chosen with no lower bound.
  const bool First = *Token == 0;
  const DatabaseValue* Next = nullptr;
  // A nonzero token that the space does not hold leaves Next null, giving EFI_NOT_FOUND and *Token
  // 0. With tokens 2, 5 and 9: 0 gives 2, 2 gives 5, and 9 ends the walk.
  if (First || DatabaseFind(Space, *Token) != nullptr) {
    for (UINTN Index = 0; Index < DatabaseCount; Index++) {
      const DatabaseValue& V = DatabaseValues[Index];
      if (!SameGuid(V.Space, *Space) || (!First && V.Token <= *Token)) continue;
      if (Next == nullptr || V.Token < Next->Token) Next = &V;
    }
  }
  *Token = Next != nullptr ? Next->Token : 0;
  return Next != nullptr ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// Functions in the protocol's member order; the slots left nullptr have no function behind them.
EFI_PCD_PROTOCOL HarnessPcd = {PcdSetSku, PcdGet8,   PcdGet16,  PcdGet32,  PcdGet64,  PcdGetPtr,
                               PcdGetBool, PcdGetSize, PcdSet8,  PcdSet16,  PcdSet32,  PcdSet64,
                               PcdSetPtr, PcdSetBool, nullptr,   nullptr,   PcdGetNextToken, nullptr};

}  // namespace

// DatabaseBytes is not wiped; resetting DatabaseBytesUsed lets the next fill overwrite it from the
// start.
VOID ConfigDatabaseReset() {
  Clear(DatabaseValues);
  DatabaseCount = 0;
  DatabaseInstalled = false;
  DatabaseIsHarness = false;
  DatabaseBytesUsed = 0;
  DatabaseSetCallCount = 0;
}

EFI_STATUS ConfigDatabaseInstall(EFI_BOOT_SERVICES* Services, const Plan& Platform) {
  const PlanDatabaseAndFlash& Wanted = Platform.DatabaseAndFlash;
  // With no database, nothing is installed and DatabaseInstalled stays false.
  if (Wanted.Database == PlanConfigDatabaseNone) return EFI_SUCCESS;
  if (Wanted.Database == PlanConfigDatabaseScenario) {
    for (UINTN Index = 0; Index < Wanted.ValueCount; Index++) {
      const PlanConfigValue& V = Wanted.Values[Index];
      // A scenario stops at the first value that does not fit, and the protocol is not installed.
      if (!DatabaseAdd(V.Space, V.Token, V.Kind, V.Number, V.Data, V.DataSize)) return EFI_OUT_OF_RESOURCES;
    }
  } else {
    // Both record addresses start at 0, so ConfigDatabaseScriptRecord reads 0 until the driver
    // stores one with PcdSet64.
    DatabaseAdd(ScriptTokenSpaceGuid, ScriptOutsideRecordToken, PlanConfigUint64, 0, nullptr, 0);
    DatabaseAdd(ScriptTokenSpaceGuid, ScriptSmramRecordToken, PlanConfigUint64, 0, nullptr, 0);
    DatabaseAdd(FlashPartTokenSpaceGuid, HarnessPartToken, PlanConfigBytes, 0, HarnessPartRecord, sizeof HarnessPartRecord);
    DatabaseAdd(FlashPartCommandTokenSpaceGuid, HarnessPartToken, PlanConfigBytes, 0, HarnessPartCommands,
                sizeof HarnessPartCommands);
  }
  // Marked installed before the protocol installation, whose status is returned as it is.
  DatabaseInstalled = true;
  DatabaseIsHarness = Wanted.Database == PlanConfigDatabaseHarness;
  return InstallOnNewHandle(Services, EFI_PCD_PROTOCOL::Guid, &HarnessPcd);
}

EFI_STATUS ConfigDatabaseDeclare64(const EFI_GUID& Space, UINT64 Token, UINT64 Value) {
  if (!DatabaseInstalled) return EFI_NOT_READY;
  if (DatabaseValue* Found = DatabaseFind(&Space, Token)) {
    *Found = {Space, Token, PlanConfigUint64, Value, nullptr, 0};
    return EFI_SUCCESS;
  }
  return DatabaseAdd(Space, Token, PlanConfigUint64, Value, nullptr, 0) ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

bool ConfigDatabaseIsHarness() { return DatabaseInstalled && DatabaseIsHarness; }

UINT64 ConfigDatabaseScriptRecord() { return DatabaseNumber(&ScriptTokenSpaceGuid, ScriptOutsideRecordToken); }

UINTN ConfigDatabaseSetCallCount() { return DatabaseSetCallCount; }
const ConfigSetCall& ConfigDatabaseSetCallAt(UINTN Index) { return DatabaseSetCalls[Index]; }

}  // namespace e2e
