// Arbitrary text as a scenario file: the check must refuse or accept it without crashing (no
// exception escapes, refusals are short lines), and an accepted scenario must run to a report
// with the pool balanced that every renderer and view prints.
#include <cstdlib>
#include <string>

#include "tool/report/Report.h"
#include "tool/run/Runner.h"
#include "tool/scenario/Scenario.h"
#include "tool/run/Views.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  std::string Text(reinterpret_cast<const char*>(Data), Size);
  pctool::ScenarioLoad Load = pctool::ParseScenario(Text);
  if (Load.Value.has_value() != Load.Errors.empty()) std::abort();
  for (const pctool::ScenarioError& E : Load.Errors) {
    // A path 64 levels deep of long keys, each cut to 60 characters, stays within this.
    std::string Line = pctool::FormatScenarioError("f", E);
    if (Line.size() > 8000) std::abort();
    // One problem, one line: nothing from the file reaches the terminal as a control character.
    for (char C : Line) {
      if (static_cast<unsigned char>(C) < 0x20) std::abort();
    }
  }
  if (!Load.Value || Load.Value->Devices.size() > 16 || Load.Value->Actions.size() > 32) return 0;
  // Identifier lookups rehash the map for every candidate; keep a run short.
  if (Load.Value->Platform.Flash && Load.Value->Platform.Flash->Regions.size() > 16) return 0;
  pctool::Report Report = pctool::RunScenario(*Load.Value);
  if (Report.Pool.AtEnd != Report.Pool.AfterStartup || Report.Pool.BadFrees != 0) std::abort();
  pctool::RenderText(Report, true);
  pctool::RenderJson(Report).dump();
  pctool::RenderVarsText(Report, "");
  pctool::RenderDevtreeText(Report);
  pctool::RenderHandlesText(Report, "");
  pctool::RenderBindingsText(Report);
  pctool::RenderScreensText(Report);
  return 0;
}
