// `pcon boot`: the scenario's firmware services (SMM base outside SMM, the DXE services table and
// its memory-space map, pointer conversion, the platform identifier, the lock-box handler, the
// runtime image), its S3 script record and the records other modules published, as the plan's
// records 30 to 39 (e2e/harness/PlatformPlan.h).
#pragma once

#include <vector>

#include "e2e/host/PlanWriter.h"
#include "tool/scenario/Scenario.h"

namespace pctool {

// Whether the scenario names any of them; a plan without them keeps the harness's own lock-box
// handler and plays none of the others.
bool NamesFirmwareServices(const Scenario& S);
// What of them the harness's limits refuse, at its JSON path.
void CheckFirmwareServices(const Scenario& S, std::vector<ScenarioError>& Errors);
// Their records, when the scenario names any.
void WriteFirmwareServices(const Scenario& S, e2e::PlanWriter& Writer);

}  // namespace pctool
