// Runs an inline scenario through the tool's runner, for the tool's suites.
#pragma once

#include <gtest/gtest.h>

#include "tool/Runner.h"
#include "tool/Scenario.h"

inline pctool::Report RunJson(const char* Json) {
  pctool::ScenarioLoad Load = pctool::ParseScenario(Json);
  if (!Load.Value) {
    ADD_FAILURE() << pctool::FormatScenarioError("inline", Load.Errors.front());
    return {};
  }
  return pctool::RunScenario(*Load.Value);
}
