#include "e2e/harness/RunParts.h"
#include "e2e/harness/RunShared.h"
#include "e2e/harness/ServiceTrace.h"
#include "e2e/harness/TscReference.h"
#include "platform/TscRate.h"
#include "uefi/DxeServices.h"
#include "uefi/Hob.h"
#include "uefi/protocol/Hash.h"
#include "uefi/protocol/Pcd.h"
#include "uefi/protocol/PlatformId.h"
#include "uefi/protocol/PointerConversion.h"
#include "uefi/protocol/SmmBase2.h"

namespace e2e {
namespace {

// ---- What the driver's start-up found and published ----

// Largest distance, in millionths, between the rate the driver published after its 1 ms window
// and the harness's reference, measured over repeated boots on a loaded machine.
constexpr UINT64 TscTolerancePpm = 50000;

struct ServiceProbe {
  const CHAR8* Name;
  const EFI_GUID* Guid;
  bool ConfigurationTable;  // a table entry rather than a protocol
};
const ServiceProbe ServiceProbes[] = {
    {"hob-list", &HobListGuid, true},
    {"dxe-services", &DxeServicesTableGuid, true},
    {"pcd", &EFI_PCD_PROTOCOL::Guid, false},
    {"hash", &EFI_HASH_PROTOCOL::Guid, false},
    {"smm-base2", &EFI_SMM_BASE2_PROTOCOL::Guid, false},
    {"pointer-conversion", &PointerConversionProtocol::Guid, false},
    {"platform-id", &PlatformIdProtocol::Guid, false},
};

UINT64 LoadLittle64(const UINT8* At) {
  UINT64 Value = 0;
  for (UINTN Index = 8; Index > 0; Index--) Value = (Value << 8) | At[Index - 1];
  return Value;
}

VOID* ConfigurationTableEntry(EFI_SYSTEM_TABLE* SystemTable, const EFI_GUID& Guid) {
  for (UINTN Index = 0; Index < SystemTable->NumberOfTableEntries; Index++) {
    if (SameGuid(SystemTable->ConfigurationTable[Index].VendorGuid, Guid)) {
      return SystemTable->ConfigurationTable[Index].VendorTable;
    }
  }
  return nullptr;
}

}  // namespace

// Which of the services the start-up chain looks for this firmware has, and the counter rate the
// driver published, checked against the harness's own measurement.
VOID ReportStartUpServices(const ReportSink& Sink, EFI_SYSTEM_TABLE* SystemTable) {
  for (const ServiceProbe& Probe : ServiceProbes) {
    VOID* Found = nullptr;
    if (Probe.ConfigurationTable) {
      Found = ConfigurationTableEntry(SystemTable, *Probe.Guid);
    } else if (EFI_ERROR(Bs->LocateProtocol(Probe.Guid, nullptr, &Found))) {
      Found = nullptr;
    }
    Line(Sink, "service").Field("name", Probe.Name).Field("present", Found != nullptr ? "yes" : "no");
  }

  // The plan's table entries as the driver found them: still there, with the plan's bytes.
  for (UINTN Index = 0; Played != nullptr && Index < Played->TableEntryCount; Index++) {
    const PlanGuidData& Entry = Played->TableEntries[Index];
    const auto* Found = static_cast<const UINT8*>(ConfigurationTableEntry(SystemTable, Entry.Guid));
    Line(Sink, "table-entry")
        .Bytes("guid", reinterpret_cast<const UINT8*>(&Entry.Guid), sizeof(EFI_GUID))
        .Decimal("size", Entry.DataSize)
        .Field("present", Found != nullptr ? "yes" : "no")
        .Field("same", Found != nullptr && (Entry.DataSize == 0 || SameBytes(Found, Entry.Data, Entry.DataSize)) ? "yes" : "no");
  }

  const auto* Published = static_cast<const UINT64*>(ConfigurationTableEntry(SystemTable, TscFrequencyGuid));
  const UINT64 Rate = Published != nullptr ? *Published : 0;
  // A rate the platform handed over (a table entry, else a HOB) is taken as it is: the driver must
  // publish exactly that. Only a rate the driver measured is held against the reference.
  const CHAR8* Source = "measured";
  UINT64 Given = 0;
  for (UINTN Index = 0; Played != nullptr && Index < Played->HobCount; Index++) {
    const PlanGuidData& Hob = Played->Hobs[Index];
    if (SameGuid(Hob.Guid, TscFrequencyGuid) && Hob.DataSize >= sizeof(UINT64)) {
      Given = LoadLittle64(Hob.Data);
      Source = "hob";
      break;
    }
  }
  for (UINTN Index = 0; Played != nullptr && Index < Played->TableEntryCount; Index++) {
    const PlanGuidData& Entry = Played->TableEntries[Index];
    if (SameGuid(Entry.Guid, TscFrequencyGuid)) {
      Given = Entry.DataSize >= sizeof(UINT64) ? LoadLittle64(Entry.Data) : 0;
      Source = "table";
    }
  }
  UINT32 Stalls = 0;
  const UINT64 Reference = Source[0] == 'm' ? TscReferenceRate(&Stalls) : Given;
  const UINT64 Distance = Rate > Reference ? Rate - Reference : Reference - Rate;
  const UINT64 DriftPpm = Reference == 0 ? 0 : Distance * 1000000 / Reference;
  const UINT64 Tolerance = Source[0] == 'm' ? TscTolerancePpm : 0;
  const bool Within = Published != nullptr && Reference != 0 && DriftPpm <= Tolerance && (Tolerance != 0 || Distance == 0);
  // A measured rate the host's pause explains is not judged: neither a failure nor a pass.
  const bool Paused = !Within && Published != nullptr && Source[0] == 'm' &&
                      TscPausedInWindow(Rate, Reference, TraceCounterWindowTicks());
  Line(Sink, "tsc")
      .Field("published", Published != nullptr ? "yes" : "no")
      .Field("within", Within ? "yes" : "no")
      .Decimal("tolerance-ppm", Tolerance)
      .Decimal("drift-ppm", DriftPpm)
      .Decimal("rate", Rate)
      .Decimal("reference", Reference)
      .Decimal("reference-stalls", Stalls)
      .Field("source", Source)
      .Field("judged", Paused ? "no-paused" : "yes");
  if (!Within && !Paused) ReportMismatch(Sink, "start", "tsc", "a published rate within tolerance");
}

}  // namespace e2e
