/*
 * Stands in for other modules' side of the S3 boot-script record. When the plan asks, BeforeStart
 * makes a record page below 4 GiB, marks it locked or not, may write a table behind it, and
 * publishes the record's address through the PCD protocol. Otherwise AfterStartup reads the
 * address the driver published and writes the table behind that record. The two file-level
 * addresses are shared state: Reset clears them, the accessors report them, and AfterStartup
 * checks ScriptOthersRecord so it skips when BeforeStart already made the record.
 */
#include "e2e/harness/ScriptWriter.h"

#include "e2e/harness/RunShared.h"
#include "platform/S3Script.h"
#include "uefi/protocol/Pcd.h"

namespace e2e {
namespace {

// Address of the record page BeforeStart made, or 0 when it made none; AfterStartup reads 0 as the
// driver owning the record.
UINT64 ScriptOthersRecord = 0;
UINT64 ScriptTableAddress = 0;

// Pages below 4 GiB, as the driver takes its own record's: the record holds 64-bit addresses, but
// a resume path may run before paging reaches higher memory.
EFI_STATUS ScriptPagesBelow4GiB(EFI_BOOT_SERVICES* Services, UINTN Pages, UINT64* Address) {
  // With AllocateMaxAddress the value passed in is the highest acceptable address, so the pages
  // lie at or below 0xFFFFFFFF.
  EFI_PHYSICAL_ADDRESS Memory = 0xFFFFFFFFULL;
  const EFI_STATUS Status = Services->AllocatePages(AllocateMaxAddress, EfiReservedMemoryType, Pages, &Memory);
  if (EFI_ERROR(Status)) return Status;
  auto* Bytes = reinterpret_cast<volatile UINT8*>(Memory);
  // Every byte is cleared through a volatile pointer, so a record made without a table keeps its
  // table fields at zero.
  for (UINTN Index = 0; Index < Pages * EFI_PAGE_SIZE; Index++) Bytes[Index] = 0;
  *Address = Memory;
  return EFI_SUCCESS;
}

VOID ScriptPut32(UINT8* At, UINT32 Value) {
  // Stored little-endian: 0x00000123 becomes the bytes 23 01 00 00.
  for (UINTN Index = 0; Index < 4; Index++) At[Index] = static_cast<UINT8>(Value >> (8 * Index));
}

// A writer's table behind Record: the header (its code, its length, the total length at offset 5)
// and the plan's script after it.
EFI_STATUS ScriptWriteTable(EFI_BOOT_SERVICES* Services, const PlanFirmware& F, ScriptControlRecord* Record) {
  EFI_STATUS Status = ScriptPagesBelow4GiB(Services, F.ScriptPages, &ScriptTableAddress);
  if (EFI_ERROR(Status)) return Status;
  auto* Table = reinterpret_cast<UINT8*>(ScriptTableAddress);
  Table[0] = 0x00;
  Table[1] = 0xAA;
  // Only the low byte of the header length is kept here, while the full value places the script
  // and counts in the total.
  Table[2] = static_cast<UINT8>(F.ScriptHeaderLength);
  CopyBytes(Table + F.ScriptHeaderLength, F.ScriptBytes, F.ScriptSize);
  // The total counts header and script: a 16-byte header with a 40-byte script gives 56, written
  // at offset 5 and into the record, so the two agree.
  const UINT32 Length = F.ScriptHeaderLength + static_cast<UINT32>(F.ScriptSize);
  ScriptPut32(Table + 5, Length);
  Record->TableBase = ScriptTableAddress;
  Record->TablePages = F.ScriptPages;
  Record->TableLength = Length;
  return EFI_SUCCESS;
}

EFI_PCD_PROTOCOL* ScriptDatabase(EFI_BOOT_SERVICES* Services) {
  VOID* Pcd = nullptr;
  if (EFI_ERROR(Services->LocateProtocol(&EFI_PCD_PROTOCOL::Guid, nullptr, &Pcd))) return nullptr;
  return static_cast<EFI_PCD_PROTOCOL*>(Pcd);
}

}  // namespace

VOID ScriptWriterReset() {
  ScriptOthersRecord = 0;
  ScriptTableAddress = 0;
}

EFI_STATUS ScriptWriterBeforeStart(EFI_BOOT_SERVICES* Services, const Plan& Platform) {
  const PlanFirmware& F = Platform.Firmware;
  // There is nothing to do unless the plan has a script and wants the record made outside the
  // driver.
  if (!F.Script || (F.ScriptFlags & PlanScriptOutsideRecord) == 0) return EFI_SUCCESS;
  EFI_PCD_PROTOCOL* Pcd = ScriptDatabase(Services);
  if (Pcd == nullptr) return EFI_NOT_FOUND;
  EFI_STATUS Status = ScriptPagesBelow4GiB(Services, 1, &ScriptOthersRecord);
  if (EFI_ERROR(Status)) return Status;
  auto* Record = reinterpret_cast<ScriptControlRecord*>(ScriptOthersRecord);
  Record->Locked = (F.ScriptFlags & PlanScriptOutsideLocked) != 0 ? 1 : 0;
  if ((F.ScriptFlags & PlanScriptTable) != 0) {
    Status = ScriptWriteTable(Services, F, Record);
    if (EFI_ERROR(Status)) return Status;
  }
  // The address is published last, after the record and any table are written, so a reader of the
  // token finds them complete.
  return Pcd->Set64(&ScriptTokenSpaceGuid, ScriptOutsideRecordToken, ScriptOthersRecord);
}

EFI_STATUS ScriptWriterAfterStartup(EFI_BOOT_SERVICES* Services, const Plan& Platform) {
  const PlanFirmware& F = Platform.Firmware;
  // Skips when the plan has no table, or when BeforeStart made the record and already wrote its
  // table.
  if (!F.Script || (F.ScriptFlags & PlanScriptTable) == 0 || ScriptOthersRecord != 0) return EFI_SUCCESS;
  // The writer finds the record the driver published, as any module would.
  EFI_PCD_PROTOCOL* Pcd = ScriptDatabase(Services);
  if (Pcd == nullptr) return EFI_NOT_FOUND;
  const UINT64 Address = Pcd->Get64(&ScriptTokenSpaceGuid, ScriptOutsideRecordToken);
  // A zero token means the driver published no record, which is reported as EFI_NOT_FOUND.
  if (Address == 0) return EFI_NOT_FOUND;
  return ScriptWriteTable(Services, F, reinterpret_cast<ScriptControlRecord*>(Address));
}

UINT64 ScriptWriterRecord() { return ScriptOthersRecord; }
UINT64 ScriptWriterTable() { return ScriptTableAddress; }

}  // namespace e2e
