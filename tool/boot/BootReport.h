// What `pcon boot` prints once QEMU has run: the harness's report as `pcon run` shows one, the
// comparison with `pcon run` of the same file, and the exit status. Apart from the command line so
// that tests can give it the outcome of a stand-in emulator.
#pragma once

#ifdef PC_HAVE_REAL_FIRMWARE

#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/host/BootCommand.h"
#include "tool/boot/BootPlatform.h"
#include "tool/report/ReportFilter.h"
#include "tool/scenario/Scenario.h"

namespace pctool {

struct BootPrint {
  bool Json = false;
  bool Colour = false;
  int TimeLimit = 60;  // the --time-limit the boot ran with, for the line that says it was cut short
  std::string CutShort;  // when not empty, why the run never ended, said in place of the time limit
  Narrowing Narrow;
  std::vector<ScenarioError> LeftOut;  // what --partial left out, each said where the report says what it did not observe
  bool Trace = false;                  // the driver's start-up calls in U-Boot and in the simulator, side by side
  // A JSON report to compare with (`--expect`): only the differences from it are printed.
  std::optional<nlohmann::ordered_json> Expected;
  std::string ExpectedFrom;  // where it was read from, for the closing line
};

// The report of a boot, or of a lab job's log read back (the harness's records in
// Outcome.Result.Parsed). A boot stopped at the time limit reports what it reached, says so, and is compared with
// nothing (every action it never played would read as a difference); its status is not 0.
int PrintBootReport(const Scenario& S, const BootPlan& Plan, const e2e::BootOutcome& Outcome, const BootPrint& Print,
                    std::ostream& Out, std::ostream& Err);

}  // namespace pctool

#endif
