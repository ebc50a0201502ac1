// Test cases for a lab's result collector (LAVA's monitor test action reads them off the serial
// console): a report sink that passes every report line through unchanged and adds, for each
// record the harness checked, one line
//   PCE2E-CASE id=<id> result=<pass|fail|skip>
// and before the end record one for the verdict (id "verdict"). The prefix is not the report's
// ("PCE2E " with a blank), so report readers skip these lines.
//
// The id is derived from the record itself, so a record kind added later gets ids with no change
// here: the record's kind, then the values of its naming fields (label, index, name, moment, role,
// protocol, lang, id, action, device, what, snapshot, agent, controller, handle, step) in the
// order they appear, joined by '-' ("step-3-connect-usb-kbd", "service-pcd", "hii-string-fr-FR-21").
// Records after a snapshot record, up to the next snapshot, step or end record, are that
// snapshot's: their ids start with its label ("action-1-var-ConOutDev"). Characters other than
// letters, digits, '.', '_' and '-' become '_'; an id seen before in the run gets "-2", "-3", ...
// The snapshot and begin records are markers, not cases.
//
// The result is the harness's judgement: a fact record passes unless a mismatch record follows it
// directly (the harness reports a mismatch right after the record it judges), and is skipped when
// the record says the harness did not judge it (a counter rate the host's pause inside the
// driver's window explains: `judged=no-paused`). Judgement records
// that stand alone (error, plan-refused, and a mismatch that follows no fact) are failing cases of
// their own ("error-graphics-driver", "plan-refused"). Freestanding.
#pragma once

#include "e2e/harness/PlatformRun.h"

namespace e2e {

inline constexpr const CHAR8* CasePrefix = "PCE2E-CASE ";

struct CaseWriter {
  static constexpr UINTN MaxLine = 600;
  static constexpr UINTN MaxId = 120;
  static constexpr UINTN MaxIds = 2048;

  ReportSink Out;
  CHAR8 Line[MaxLine];
  UINTN Used;     // the line's start (at most MaxLine bytes: enough for every naming field)
  bool Holding;   // the line so far may be the end record: not written yet
  CHAR8 Scope[MaxId];
  CHAR8 Pending[MaxId + 8];  // the last fact record's id, waiting for a judgement
  bool HasPending;
  bool PendingFailed;
  bool PendingSkipped;  // the record says it was not judged
  UINT64 Seen[MaxIds];  // ids handed out so far (hashes), for the "-N" suffix
  UINT32 SeenCount[MaxIds];
  UINTN SeenUsed;
};

// Resets Writer to write through Out and returns the sink that feeds it.
ReportSink CaseReportSink(CaseWriter& Writer, const ReportSink& Out);

}  // namespace e2e
