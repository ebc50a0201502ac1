// Plays a checked scenario in the firmware simulator: loads the driver, builds the platform from
// the simulator's device models, performs the actions one by one and reports, per action, what
// the driver decided, attributed through the simulator's call log.
#pragma once

#include <cstddef>
#include <optional>

#include "tool/report/Report.h"
#include "tool/scenario/Scenario.h"

namespace pctool {

// AfterAction: stop once that many actions have been performed (0: none), so that the views show
// the firmware as it was then; none plays every action.
// Trace: also list every firmware-service call the simulator logged (Report::Trace).
Report RunScenario(const Scenario& Scenario, std::optional<size_t> AfterAction = std::nullopt, bool Trace = false);

// "EFI_SUCCESS", "EFI_NOT_FOUND", ...; other values in hex.
std::string StatusName(EFI_STATUS Status);
// A variable's data as device-path text, or as hex with the reason it is not a device path.
std::string VariableText(const std::vector<uint8_t>& Data);

}  // namespace pctool
