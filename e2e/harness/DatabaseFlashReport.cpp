// What the driver did with the configuration database and the hash service while it started.
#include "e2e/harness/ConfigDatabase.h"
#include "e2e/harness/HarnessHash.h"
#include "e2e/harness/RunParts.h"
#include "e2e/harness/RunShared.h"

namespace e2e {

VOID ReportDatabaseAndFlash(const ReportSink& Sink) {
  const PlanDatabaseAndFlash& Wanted = Played->DatabaseAndFlash;
  const CHAR8* Kind = Wanted.Database == PlanConfigDatabaseScenario ? "scenario"
                      : Wanted.Database == PlanConfigDatabaseNone   ? "none"
                                                                    : "harness";
  Line(Sink, "config-database").Field("kind", Kind).Decimal("sets", ConfigDatabaseSetCallCount());
  for (UINTN Index = 0; Index < ConfigDatabaseSetCallCount() && Index < ConfigSetCallCapacity; Index++) {
    const ConfigSetCall& Call = ConfigDatabaseSetCallAt(Index);
    Line L(Sink, "config-set");
    L.Decimal("index", Index)
        .Bytes("space", reinterpret_cast<const UINT8*>(&Call.Space), sizeof(EFI_GUID))
        .Hex("token", Call.Token, 8)
        .Decimal("width", Call.Width);
    // A 64-bit value the driver sets is a record's address, which differs from run to run.
    if (Call.Width == 32) {
      L.Hex("value", Call.Value, 8);
    } else {
      L.Field("value", Call.Value == 0 ? "0" : "address");
    }
    L.Status("status", Call.Status);
  }
  if (Wanted.Hash) Line(Sink, "hash").Decimal("calls", HarnessHashCalls()).Decimal("bytes", HarnessHashBytes());
}

}  // namespace e2e
