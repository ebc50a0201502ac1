// The plan's configuration database, flash device map and hash service records, checked before
// anything is played (e2e/harness/PlatformPlan.h).
#include "e2e/harness/PlatformPlan.h"

#include "flash/FlashMap.h"

namespace e2e {
namespace {

// Plan fields are little-endian and unaligned; the 64-bit read joins two 32-bit halves, low half
// first.
UINT32 DatabaseFlashRead32(const UINT8* At) {
  return static_cast<UINT32>(At[0]) | (static_cast<UINT32>(At[1]) << 8) | (static_cast<UINT32>(At[2]) << 16) |
         (static_cast<UINT32>(At[3]) << 24);
}
UINT64 DatabaseFlashRead64(const UINT8* At) {
  return static_cast<UINT64>(DatabaseFlashRead32(At)) | (static_cast<UINT64>(DatabaseFlashRead32(At + 4)) << 32);
}

// Two values clash when the 16 bytes of their space GUID and their token both match; kind and
// payload play no part.
bool SameSpaceAndToken(const PlanConfigValue& A, const PlanConfigValue& B) {
  const auto* X = reinterpret_cast<const UINT8*>(&A.Space);
  const auto* Y = reinterpret_cast<const UINT8*>(&B.Space);
  for (UINTN Index = 0; Index < sizeof(EFI_GUID); Index++) {
    if (X[Index] != Y[Index]) return false;
  }
  return A.Token == B.Token;
}

// The value is built in the next free slot before it is fully checked. ValueCount grows only on
// success, so the next record overwrites a slot left by a rejected one.
const CHAR8* DecodeConfigValue(const UINT8* Record, UINTN Size, PlanDatabaseAndFlash* Out) {
  // A value needs an earlier configuration-database record of the scenario kind, so record order
  // in the plan matters.
  if (Out->Database != PlanConfigDatabaseScenario) return "a configuration value without the scenario's database";
  if (Size < sizeof(PlanConfigValueRecord)) return "a configuration-value record shorter than its fields";
  if (Out->ValueCount == MaxPlanConfigValues) return "more configuration values than the harness holds";
  PlanConfigValue& V = Out->Values[Out->ValueCount];
  auto* Space = reinterpret_cast<UINT8*>(&V.Space);
  for (UINTN Index = 0; Index < sizeof(EFI_GUID); Index++) Space[Index] = Record[offsetof(PlanConfigValueRecord, Space) + Index];
  V.Token = DatabaseFlashRead64(Record + offsetof(PlanConfigValueRecord, Token));
  V.Number = DatabaseFlashRead64(Record + offsetof(PlanConfigValueRecord, Number));
  V.Kind = Record[offsetof(PlanConfigValueRecord, Kind)];
  const UINTN DataSize = DatabaseFlashRead32(Record + offsetof(PlanConfigValueRecord, DataSize));
  // The payload must fill the rest of the record exactly: a value with 5 data bytes needs Size
  // equal to sizeof(PlanConfigValueRecord) + 5.
  if (DataSize != Size - sizeof(PlanConfigValueRecord)) return "a configuration-value record whose sizes disagree";
  switch (V.Kind) {
    case PlanConfigUint32:
      // A 32-bit value is checked for width and then, through the fallthrough, for carrying no
      // bytes, just as a 64-bit one is.
      if (V.Number > 0xFFFFFFFFu) return "a 32-bit configuration value wider than 32 bits";
      [[fallthrough]];
    case PlanConfigUint64:
      if (DataSize != 0) return "a numeric configuration value with bytes";
      break;
    case PlanConfigBytes:
      if (V.Number != 0) return "a bytes configuration value with a number";
      if (DataSize > MaxPlanConfigBytes) return "a configuration value longer than the harness takes";
      // ValueBytes sums the payloads of every value already accepted; the new total is checked
      // before it is added.
      if (Out->ValueBytes + DataSize > MaxPlanConfigByteTotal) return "more configuration bytes than the harness holds";
      break;
    default:
      return "a configuration value of an unknown kind";
  }
  // Duplicates are found by a linear scan over the accepted values.
  for (UINTN Other = 0; Other < Out->ValueCount; Other++) {
    if (SameSpaceAndToken(Out->Values[Other], V)) return "two configuration values of one token";
  }
  // Data points into the record rather than into a copy, and stays null for numeric values.
  V.Data = DataSize != 0 ? Record + sizeof(PlanConfigValueRecord) : nullptr;
  V.DataSize = DataSize;
  Out->ValueBytes += DataSize;
  Out->ValueCount++;
  return nullptr;
}

// A flash map also needs the scenario's database, which publishes it, so its record must come
// after the database record.
const CHAR8* DecodeFlashMap(const UINT8* Record, UINTN Size, PlanDatabaseAndFlash* Out) {
  if (Out->Database != PlanConfigDatabaseScenario) return "a flash map without the scenario's database to publish it";
  if (Out->Map != nullptr) return "two flash maps";
  if (Size < sizeof(PlanFlashMapRecord)) return "a flash-map record shorter than its fields";
  const UINTN MapSize = DatabaseFlashRead32(Record + offsetof(PlanFlashMapRecord, MapSize));
  const UINTN FlashSize = DatabaseFlashRead32(Record + offsetof(PlanFlashMapRecord, FlashSize));
  // Only the map's size is checked here, against its header and the limit; its contents are not
  // read.
  if (MapSize < sizeof(FlashMapHeader) || MapSize > MaxPlanFlashMapBytes) return "a flash map shorter than its header or longer than the harness takes";
  if (FlashSize < 8 || FlashSize > MaxPlanFlashBytes) return "flash shorter than 8 bytes or longer than the harness takes";
  // The map bytes and the flash bytes lie back to back after the fixed fields, map first, and
  // their sizes must add up to the rest of the record.
  if (MapSize + FlashSize != Size - sizeof(PlanFlashMapRecord)) return "a flash-map record whose sizes disagree";
  Out->Map = Record + sizeof(PlanFlashMapRecord);
  Out->MapSize = MapSize;
  Out->Flash = Out->Map + MapSize;
  Out->FlashSize = FlashSize;
  return nullptr;
}

}  // namespace

// Dispatches one record of this range; each case returns null on success or a message naming what
// was wrong.
const CHAR8* DecodeDatabaseFlashRecord(UINT16 Type, const UINT8* Record, UINTN Size, PlanDatabaseAndFlash* Out) {
  switch (Type) {
    case PlanRecordConfigDatabase: {
      if (Size != sizeof(PlanConfigDatabaseRecord)) return "a configuration-database record of the wrong size";
      // Database starts as PlanConfigDatabaseHarness, meaning no record has been seen. A record
      // may move it to scenario or none, and only once.
      if (Out->Database != PlanConfigDatabaseHarness) return "two configuration-database records";
      const UINT8 Kind = Record[offsetof(PlanConfigDatabaseRecord, Kind)];
      if (Kind != PlanConfigDatabaseScenario && Kind != PlanConfigDatabaseNone) return "a configuration database of an unknown kind";
      Out->Database = Kind;
      return nullptr;
    }
    case PlanRecordConfigValue:
      return DecodeConfigValue(Record, Size, Out);
    case PlanRecordFlashMap:
      return DecodeFlashMap(Record, Size, Out);
    case PlanRecordHash:
      // The hash record is only its header; its presence alone turns the service on.
      if (Size != sizeof(PlanRecordHeader)) return "a hash record with a payload";
      if (Out->Hash) return "two hash records";
      Out->Hash = true;
      return nullptr;
    default:
      return "a record of an unknown type";
  }
}

}  // namespace e2e
