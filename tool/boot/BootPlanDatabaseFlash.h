// `pcon boot`'s plan of a scenario's configuration database, flash device map (with the version
// table, one of its regions) and hash service: what the harness refuses of them, and the plan
// records that play the rest (e2e/harness/PlatformPlan.h, types 20 to 29).
#pragma once

#include <vector>

#include "e2e/host/PlanWriter.h"
#include "tool/scenario/Scenario.h"

namespace pctool {

// Adds, at its JSON path, what of these keys the harness cannot play.
void CheckDatabaseAndFlash(const Scenario& S, std::vector<ScenarioError>& Errors);
// Writes the records of a scenario CheckDatabaseAndFlash accepted.
void PlanDatabaseAndFlash(const Scenario& S, e2e::PlanWriter& Writer);
// `pcon boot --partial`: the part list's values leave the database with the list.
void LeaveOutPartList(PlatformSpec& P);

}  // namespace pctool
