// A run's JSON report compared with a reviewed one, in the report's own terms: list entries are
// matched by what they are (a device by its name, a variable by its name, a tag by its tag and
// device, a chain step by its step, an action by its number), so that one device added at the
// front of a platform reads as that device added, not as every row after it changed.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace pctool {

// One line per difference: "PATH: added", "PATH: removed", "PATH: changed from X to Y",
// "PATH: \"X\" added"; PATH names actions "Action N" and list entries by their identity, as in
// "Action 1 dispatch[usb-kbd text-input].start", in the order of the report. Handle numbers (h7) follow the order in which
// handles were created, so a row that names its device is compared without its handle, and texts
// that differ only in the handle names they mention are alike.
std::vector<std::string> ReportDifferences(const nlohmann::ordered_json& Expected, const nlohmann::ordered_json& Actual);

}  // namespace pctool
