// The reader of the harness's report records (e2e/host/Report.h), which `pcon boot` parses from QEMU's
// serial console and `pcon lava --results` from a lab's job log, on arbitrary text: it must never
// read past the input, and what it returns must hold together: every record it took or refused
// was a line with the record prefix, a snapshot is found by its label, and the end's verdict comes
// only with the end.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "e2e/host/Report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  std::unique_ptr<char[]> Copy(new char[Size ? Size : 1]);
  if (Size != 0) std::memcpy(Copy.get(), Data, Size);
  const std::string_view Text(Copy.get(), Size);
  const e2e::Report R = e2e::ParseReport(Text);
  size_t Records = 0;
  for (size_t At = Text.find("PCE2E "); At != std::string_view::npos; At = Text.find("PCE2E ", At + 1)) Records++;
  const size_t Lines = R.Steps.size() + R.Snapshots.size() + R.ErrorLines.size() + R.MismatchLines.size() +
                       R.Malformed.size() + R.Bindings.size() + R.Names.size() + R.Trace.size();
  if (Lines > Records) std::abort();
  for (const e2e::SnapshotRecord& S : R.Snapshots) {
    if (R.Snapshot(S.Label) == nullptr) std::abort();
  }
  if (!R.Ended && !R.Verdict.empty()) std::abort();
  for (const std::string& Line : R.Malformed) {
    if (Line.find('\n') != std::string::npos) std::abort();
  }
  return 0;
}
