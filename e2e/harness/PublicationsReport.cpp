#include "e2e/harness/ConfigDatabase.h"
#include "e2e/harness/EarlyPublications.h"
#include "e2e/harness/LifecycleActions.h"
#include "e2e/harness/LockBoxHandler.h"
#include "e2e/harness/RunParts.h"
#include "e2e/harness/RunShared.h"
#include "e2e/harness/ScriptWriter.h"
#include "platform/Publications.h"
#include "platform/S3Script.h"

namespace e2e {
namespace {

// The shared script record as the driver left it, and the lock boxes saved so far. The record
// is the driver's or another module's (origin); its table base, an address that differs between
// firmwares, is named by table= and given as zero in data when it is the writer's table, whose
// header total length and the three bytes after the script (the end record once closed) follow.
VOID ReportScriptRecord(const ReportSink& Sink, const CHAR8* Moment) {
  const UINT64 Address = ConfigDatabaseScriptRecord();
  const bool Below4GiB = Address != 0 && Address + EFI_PAGE_SIZE - 1 <= 0xFFFFFFFFULL;
  ScriptControlRecord Shown;
  Clear(Shown);
  if (Address != 0) CopyBytes(reinterpret_cast<UINT8*>(&Shown), reinterpret_cast<const UINT8*>(Address), sizeof(Shown));
  const UINT64 Table = ScriptWriterTable();
  const bool Writers = Table != 0 && Shown.TableBase == Table;
  const CHAR8* TableName = Shown.TableBase == 0 ? "none" : Writers ? "script-table" : "other";
  if (Writers) Shown.TableBase = 0;
  Line L(Sink, "script");
  L.Field("moment", Moment)
      .Field("present", Address != 0 ? "yes" : "no")
      .Field("below-4gib", Below4GiB ? "yes" : "no")
      .Bytes("data", reinterpret_cast<const UINT8*>(&Shown), Address != 0 ? sizeof(ScriptControlRecord) : 0)
      .Field("origin", Address == 0 ? "-" : Address == ScriptWriterRecord() ? "other" : "driver")
      .Field("table", TableName);
  if (Writers) {
    const auto* Bytes = reinterpret_cast<const UINT8*>(Table);
    const UINT64 Room = static_cast<UINT64>(Shown.TablePages) * EFI_PAGE_SIZE;
    L.Decimal("table-total", Bytes[5] | (Bytes[6] << 8) | (Bytes[7] << 16) | (static_cast<UINT32>(Bytes[8]) << 24));
    L.Bytes("after-script", Bytes + Shown.TableLength, static_cast<UINT64>(Shown.TableLength) + 3 <= Room ? 3 : 0);
  }
}

VOID ReportLockBoxes(const ReportSink& Sink, const CHAR8* Moment) {
  // What each box holds: the script table's base named (an address, which differs between
  // firmwares), anything else as its first bytes up to the last non-zero one.
  for (UINTN Index = 0; Index < LockBoxCount(); Index++) {
    const HarnessLockBox& Box = LockBoxAt(Index);
    Line L(Sink, "lockbox");
    L.Field("moment", Moment).Field("name", LockBoxNameOf(Box.Name)).Decimal("size", Box.Length).Hex("attrs", Box.Attributes, 16);
    if (SameGuid(Box.Name, ScriptTableBaseLockBoxGuid) && Box.Length == sizeof(UINT64)) {
      UINT64 Base = 0;
      for (UINTN Byte = sizeof(UINT64); Byte > 0; Byte--) Base = (Base << 8) | Box.Head[Byte - 1];
      L.Field("holds", Base == 0 ? "zero" : Base == ScriptWriterTable() ? "script-table" : "address");
    } else {
      L.Decimal("used", Box.Used).Bytes("head", Box.Head, Box.Used < LockBoxHeadBytes ? Box.Used : LockBoxHeadBytes);
    }
  }
}

VOID ReportScriptAndBoxes(const ReportSink& Sink, const CHAR8* Moment) {
  ReportScriptRecord(Sink, Moment);
  ReportLockBoxes(Sink, Moment);
}

}  // namespace

// A plan that installs the ready-to-lock protocol at its own step has the record and the boxes
// read again at the end, after those steps.
VOID ReportScriptAtEnd(const ReportSink& Sink) {
  if (PlanInstalls(*Played, PlanProtocolDxeReadyToLock)) ReportScriptAndBoxes(Sink, "end");
}

// The records the driver publishes for other modules, read back byte for byte, then the protocol
// it waits for, installed now that it has started.
VOID ReportPublications(const ReportSink& Sink) {
  static constexpr UINT8 FreshStartupRecord[sizeof(StartupRecord)] = {0, 0, 1, 1};
  // Records another module published before the driver are taken as they are (origin=other).
  const bool Theirs = EarlyStartupRecord() != nullptr;
  const UINT8* Expected = Theirs ? Played->Firmware.StartupRecord : FreshStartupRecord;
  VOID* Record = nullptr;
  if (EFI_ERROR(Bs->LocateProtocol(&StartupRecordProtocolGuid, nullptr, &Record))) Record = nullptr;
  const auto* Bytes = static_cast<const UINT8*>(Record);
  Line(Sink, "published")
      .Field("name", "startup-record")
      .Field("present", Record != nullptr ? "yes" : "no")
      .Bytes("data", Bytes, sizeof(StartupRecord))
      .Field("origin", Record == nullptr ? "-" : Record == EarlyStartupRecord() ? "other" : "driver");
  bool Fresh = Bytes != nullptr && (!Theirs || Record == EarlyStartupRecord());
  for (UINTN Index = 0; Fresh && Index < sizeof(StartupRecord); Index++) {
    Fresh = Bytes[Index] == Expected[Index];
  }
  if (!Fresh) {
    ReportMismatch(Sink, "start", "startup-record", Theirs ? "the record published before the driver, unchanged"
                                                             : "00000101 followed by zeros");
  }

  VOID* Anchor = nullptr;
  if (EFI_ERROR(Bs->LocateProtocol(&SharedListProtocolGuid, nullptr, &Anchor))) Anchor = nullptr;
  const auto* List = static_cast<const LIST_ENTRY*>(Anchor);
  const bool Empty = List != nullptr && List->ForwardLink == List && List->BackLink == List;
  Line(Sink, "published")
      .Field("name", "shared-list")
      .Field("present", List != nullptr ? "yes" : "no")
      .Field("empty", Empty ? "yes" : "no")
      .Field("origin", List == nullptr ? "-" : Anchor == EarlySharedList() ? "other" : "driver");
  if (!Empty || (EarlySharedList() != nullptr && Anchor != EarlySharedList())) {
    ReportMismatch(Sink, "start", "shared-list", "an anchor pointing at itself, the one published first");
  }

  // The harness's own platform (its own configuration database, the built-in plan) goes on to the
  // awaited protocol and the lock point by itself; a scenario's plan plays only what it describes.
  // A plan that installs the protocol at one of its steps leaves it to that step, and one another
  // module published before the driver is there already.
  const bool OwnPlatform = ConfigDatabaseIsHarness();
  if (OwnPlatform && !PlanInstalls(*Played, PlanProtocolAwaited) && !EarlyAwaited()) {
    const EFI_STATUS Status = PlayInstall(PlanProtocolAwaited);
    Line(Sink, "awaited").Status("status", Status);
    if (EFI_ERROR(Status)) State.Errors++;
  }

  // The lock point after start-up: the driver's wait closes the script table and saves it.
  ReportScriptAndBoxes(Sink, "started");
  if (!OwnPlatform || PlanInstalls(*Played, PlanProtocolDxeReadyToLock)) return;
  EFI_HANDLE Handle = nullptr;
  const EFI_STATUS Lock = Bs->InstallProtocolInterface(&Handle, &DxeSmmReadyToLockProtocolGuid,
                                                       EFI_NATIVE_INTERFACE, nullptr);
  Line(Sink, "ready-to-lock").Status("status", Lock);
  if (EFI_ERROR(Lock)) State.Errors++;
  ReportScriptAndBoxes(Sink, "locked");
  // The driver seals the record it made, keeping the boxes where a handler answers. One another
  // module made is that module's to seal: the driver waits for no lock point then, and the record
  // stays as the plan left it.
  const auto* Script = reinterpret_cast<const ScriptControlRecord*>(ConfigDatabaseScriptRecord());
  const PlanFirmware& F = Played->Firmware;
  const bool OthersRecord = F.Script && (F.ScriptFlags & PlanScriptOutsideRecord) != 0;
  const UINT8 LockedBefore = OthersRecord && (F.ScriptFlags & PlanScriptOutsideLocked) != 0 ? 1 : 0;
  const bool Answered = PlanHasService(*Played, PlanServiceLockBox) && !PlanHasService(*Played, PlanServiceLockBoxSilent);
  // The driver can record its own script record only where the database declares the record's
  // address: the harness's own, or a scenario's given an S3 script. Any other scenario database is
  // judged by the comparison with the simulator.
  const bool RecordDeclared = ConfigDatabaseIsHarness() || F.Script;
  if (OthersRecord) {
    if (Script == nullptr || Script->Locked != LockedBefore || LockBoxCount() != 0) {
      ReportMismatch(Sink, "start", "script-record", "another module's record as it left it, no lock box saved");
    }
  } else if (RecordDeclared && (Script == nullptr || Script->Locked != 1 ||
                                (Answered && LockBoxFind(ScriptTableBaseLockBoxGuid) == nullptr))) {
    ReportMismatch(Sink, "start", "script-record", "locked, with its table base in a lock box where a handler answers");
  }
}

}  // namespace e2e
