// The same platform, script and report as the harness (the same plan file, or the built-in platform), run in the firmware simulator with the
// driver's host build.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "e2e/host/Report.h"

namespace e2e {

struct SimulatorRun {
  std::string Text;  // the report as RunPlatform wrote it
  Report Parsed;
  bool Passed = false;  // RunPlatform's verdict
};

// PlanFile: the plan file the harness is given (e2e/harness/PlatformPlan.h); none: the built-in platform.
SimulatorRun RunInSimulator(const std::vector<uint8_t>* PlanFile = nullptr);

}  // namespace e2e
