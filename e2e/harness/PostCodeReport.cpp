#include "e2e/harness/ConfigDatabase.h"
#include "e2e/harness/RunParts.h"
#include "e2e/harness/RunShared.h"
#include "base/Hw.h"
#include "diag/PostCode.h"
#include "flash/FlashPart.h"

namespace e2e {
namespace {

constexpr UINT8 CmosSentinel = 0xA5;  // in index 0x73 before the driver starts
UINT8 CmosBefore = 0;

UINT8 CmosRead(UINT8 Index) {
  IoWrite8(CmosIndexPort, Index);
  return IoRead8(CmosDataPort);
}

}  // namespace

// The post code the driver emitted while it started, as the CMOS mirror kept it.
VOID ReportPostCode(const ReportSink& Sink) {
  const UINT8 After = CmosRead(PostCodeCmosIndex);
  Line(Sink, "postcode")
      .Hex("cmos-before", CmosBefore, 2)
      .Hex("cmos-after", After, 2);
  // The harness's own database lists one part, whose probe leaves its code; a scenario's list is
  // judged by the comparison with the simulator.
  if (ConfigDatabaseIsHarness() && After != static_cast<UINT8>(FlashProbePostCode)) {
    ReportMismatch(Sink, "start", "post-code", "the flash-probe code in CMOS index 73");
  }
}

VOID PostCodeArm() {
  IoWrite8(CmosIndexPort, PostCodeCmosIndex);
  IoWrite8(CmosDataPort, CmosSentinel);
  CmosBefore = CmosRead(PostCodeCmosIndex);
}

}  // namespace e2e
