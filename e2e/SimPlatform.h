// The same platform, script and report as the harness, run in the firmware simulator with the
// driver's host build.
#pragma once

#include <string>

#include "e2e/Report.h"

namespace e2e {

struct SimulatorRun {
  std::string Text;  // the report as RunPlatform wrote it
  Report Parsed;
  bool Passed = false;  // RunPlatform's verdict
};

SimulatorRun RunInSimulator();

}  // namespace e2e
