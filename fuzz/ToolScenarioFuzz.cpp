// Arbitrary text as a scenario file: the check must refuse or accept it without crashing, and an
// accepted scenario must run to a report with the pool balanced.
#include <cstdlib>
#include <string>

#include "tool/Runner.h"
#include "tool/Scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  std::string Text(reinterpret_cast<const char*>(Data), Size);
  pctool::ScenarioLoad Load = pctool::ParseScenario(Text);
  if (Load.Value.has_value() != Load.Errors.empty()) std::abort();
  if (!Load.Value || Load.Value->Devices.size() > 16 || Load.Value->Actions.size() > 32) return 0;
  // Identifier lookups rehash the map for every candidate; keep a run short.
  if (Load.Value->Platform.Flash && Load.Value->Platform.Flash->Regions.size() > 16) return 0;
  pctool::Report Report = pctool::RunScenario(*Load.Value);
  if (Report.Pool.AtEnd != Report.Pool.AfterStartup || Report.Pool.BadFrees != 0) std::abort();
  return 0;
}
