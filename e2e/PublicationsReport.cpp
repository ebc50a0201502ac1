#include "e2e/ConfigDatabase.h"
#include "e2e/LifecycleActions.h"
#include "e2e/LockBoxHandler.h"
#include "e2e/RunParts.h"
#include "e2e/RunShared.h"
#include "platform/Publications.h"
#include "platform/S3Script.h"

namespace e2e {
namespace {

// The shared script record as the driver left it, and the lock boxes saved so far.
VOID ReportScriptRecord(const ReportSink& Sink, const CHAR8* Moment) {
  const UINT64 Address = ConfigDatabaseScriptRecord();
  const bool Below4GiB = Address != 0 && Address + EFI_PAGE_SIZE - 1 <= 0xFFFFFFFFULL;
  Line(Sink, "script")
      .Field("moment", Moment)
      .Field("present", Address != 0 ? "yes" : "no")
      .Field("below-4gib", Below4GiB ? "yes" : "no")
      .Bytes("data", reinterpret_cast<const UINT8*>(Address), Address != 0 ? sizeof(ScriptControlRecord) : 0);
  for (UINTN Index = 0; Index < LockBoxCount(); Index++) {
    Line(Sink, "lockbox")
        .Field("moment", Moment)
        .Field("name", LockBoxNameOf(LockBoxAt(Index).Name))
        .Decimal("size", LockBoxAt(Index).Length)
        .Hex("attrs", LockBoxAt(Index).Attributes, 16);
  }
}

}  // namespace

// The records the driver publishes for other modules, read back byte for byte, then the protocol
// it waits for, installed now that it has started.
VOID ReportPublications(const ReportSink& Sink) {
  static constexpr UINT8 FreshStartupRecord[sizeof(StartupRecord)] = {0, 0, 1, 1};
  VOID* Record = nullptr;
  if (EFI_ERROR(Bs->LocateProtocol(&StartupRecordProtocolGuid, nullptr, &Record))) Record = nullptr;
  const auto* Bytes = static_cast<const UINT8*>(Record);
  Line(Sink, "published")
      .Field("name", "startup-record")
      .Field("present", Record != nullptr ? "yes" : "no")
      .Bytes("data", Bytes, sizeof(StartupRecord));
  bool Fresh = Bytes != nullptr;
  for (UINTN Index = 0; Fresh && Index < sizeof(StartupRecord); Index++) {
    Fresh = Bytes[Index] == FreshStartupRecord[Index];
  }
  if (!Fresh) ReportMismatch(Sink, "start", "startup-record", "00000101 followed by zeros");

  VOID* Anchor = nullptr;
  if (EFI_ERROR(Bs->LocateProtocol(&SharedListProtocolGuid, nullptr, &Anchor))) Anchor = nullptr;
  const auto* List = static_cast<const LIST_ENTRY*>(Anchor);
  const bool Empty = List != nullptr && List->ForwardLink == List && List->BackLink == List;
  Line(Sink, "published")
      .Field("name", "shared-list")
      .Field("present", List != nullptr ? "yes" : "no")
      .Field("empty", Empty ? "yes" : "no");
  if (!Empty) ReportMismatch(Sink, "start", "shared-list", "an anchor pointing at itself");

  // A plan that installs the protocol at one of its steps leaves it to that step.
  if (!PlanInstalls(*Played, PlanProtocolAwaited)) {
    const EFI_STATUS Status = PlayInstall(PlanProtocolAwaited);
    Line(Sink, "awaited").Status("status", Status);
    if (EFI_ERROR(Status)) State.Errors++;
  }

  // The lock point after start-up: the driver's wait closes the script table and saves it.
  ReportScriptRecord(Sink, "started");
  if (PlanInstalls(*Played, PlanProtocolDxeReadyToLock)) return;
  EFI_HANDLE Handle = nullptr;
  const EFI_STATUS Lock = Bs->InstallProtocolInterface(&Handle, &DxeSmmReadyToLockProtocolGuid,
                                                       EFI_NATIVE_INTERFACE, nullptr);
  Line(Sink, "ready-to-lock").Status("status", Lock);
  if (EFI_ERROR(Lock)) State.Errors++;
  ReportScriptRecord(Sink, "locked");
  const auto* Script = reinterpret_cast<const ScriptControlRecord*>(ConfigDatabaseScriptRecord());
  if (ConfigDatabaseIsHarness() && (Script == nullptr || Script->Locked != 1 ||
                                    LockBoxFind(ScriptTableBaseLockBoxGuid) == nullptr)) {
    ReportMismatch(Sink, "start", "script-record", "locked, with its table base in a lock box");
  }
}

}  // namespace e2e
