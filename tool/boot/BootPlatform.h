// `pcon boot SCENARIO`: what of a scenario the real-firmware harness can play, the plan file it
// plays it from (e2e/harness/PlatformPlan.h), and the harness's report turned into the report `pcon run`
// prints, so both read alike.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "e2e/host/Report.h"
#include "tool/report/Report.h"
#include "tool/scenario/Scenario.h"

namespace e2e {
class PlanWriter;
}

namespace pctool {

struct BootPlan {
  std::vector<uint8_t> Bytes;         // the plan file; empty when Errors is not
  std::vector<ScenarioError> Errors;  // what the harness cannot play, at its JSON path
  std::vector<std::string> Devices;   // plan device number -> scenario name
  std::vector<std::pair<int, int>> ActionSteps;  // per action: its first step number, and one past its last
  bool UnloadImage = false;  // boot the image variant with the unload function switched on
};

// Checks that the harness can play the scenario (devices with or without paths, present from the
// start or plugged later, held by another driver or not; connect, disconnect, plug, unplug and
// set-variable actions; every platform service but the SPI controller, a timer other than QEMU's
// 8254 and an image inside SMM: the HOB list, configuration-table entries, the firmware's own
// services of tool/boot/BootPlanFirmware.h, the configuration database, flash map, version table and
// hash service of tool/boot/BootPlanDatabaseFlash.h, the screen, platform services protocol and SPI part
// of tool/boot/BootPlanConsole.cpp) and writes the plan. Actions become steps as `pcon run` plays them: a connect of
// every device connects each handle installed then, in the order they were last created, a
// device's connect covers it and its outputs and controllers, a disconnect or unplug goes the
// other way, a plug installs the device and what belongs to it and then connects them. A snapshot follows each action ("action-N"), and one precedes
// the first ("start").
BootPlan PlanForHarness(const Scenario& S);

// tool/boot/BootPlanConsole.cpp: the screen (text console, graphics output), the platform services
// protocol and the fitted SPI part: what of them the harness refuses, at its JSON path, and their
// plan records.
std::vector<ScenarioError> CheckConsoleParts(const Scenario& S);
void WriteConsoleParts(const Scenario& S, e2e::PlanWriter& Writer);

// `pcon boot --partial`: the scenario with everything the harness refuses left out, so the rest
// can be played. A refused platform key is cleared (as if the file did not give it), a refused
// action removed; each is listed, at its JSON path with the reason, in LeftOut. What cannot be
// left out without changing what the rest means (a device, a variable, the platform's size) stays
// in Errors, and nothing is played then.
struct PartialScenario {
  Scenario Played;
  std::vector<ScenarioError> LeftOut;
  std::vector<ScenarioError> Errors;
};
PartialScenario LeaveOutRefused(const Scenario& S);

// The harness's report as `pcon run` shows a report: the driver's bindings and names, the
// platform, each action with its status, the tags and holders it changed and the console
// variables before and after, and the final state. Binding calls are not observed in real
// firmware: the report says so instead of listing none.
// LeftOut: what --partial left out, each said where the report says what it did not observe.
Report ReportFromHarness(const Scenario& S, const BootPlan& Plan, const e2e::Report& Harness,
                         const std::vector<ScenarioError>& LeftOut = {});

// `pcon boot --trace`: every firmware-service call the driver made while it started in U-Boot, in
// order, with what it names, its status and its time, beside the simulator's call of the same
// rank; a row whose service, argument or status differs is marked as a finding. Then the split
// of the entry point's time: the firmware's services, the counter window and the driver's own code
// (the rest, the HII protocol calls included: they do not go through the tables). Times are in
// microseconds by the harness's reference counter rate.
std::string RenderStartUpTrace(const e2e::Report& Real, const e2e::Report* Simulated);
nlohmann::ordered_json StartUpTraceJson(const e2e::Report& Real, const e2e::Report* Simulated);

// The real-firmware report against `pcon run`'s report of the same scenario (the same keys left
// out under --partial), field by field: every leaf of the run's JSON report must equal the boot
// report's leaf at the same path, or lie under a path the boot report names in notObserved.
// Before the comparison both sides are normalised as docs/report.md describes: each firmware's
// handle names (a "handle" member says only whether there is a handle, "h7" in a text reads "h#"),
// and the lists whose order no firmware fixes (an action's tag changes, the package list's
// languages) are compared as sets. `pcon boot` and `pcon lava --results` both judge with this.
struct FieldComparison {
  size_t Compared = 0;     // leaves of the run's report judged (an empty list or object is one)
  size_t NotObserved = 0;  // of them, those under a notObserved path of the boot report
  // One line per differing field, "PATH: U-Boot X, run Y" (values as JSON, "(missing)" or
  // "(none)" where one side has no such member or list entry), in the report's order.
  std::vector<std::string> Differences;
  bool Agrees() const { return Differences.empty(); }
};
FieldComparison CompareWithRun(const nlohmann::ordered_json& Boot, const nlohmann::ordered_json& Run);
// The same on the two reports, each rendered as `--json` renders it.
FieldComparison CompareWithRun(const Report& Boot, const Report& Run);

}  // namespace pctool
