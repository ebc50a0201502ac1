// --expect's comparison: list entries matched by what they are, differences in the report's own
// words, and a small change to a platform giving a small list.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tool/report/Report.h"
#include "tool/report/ReportDiff.h"
#include "tool/run/Runner.h"
#include "tool/scenario/Scenario.h"

namespace {

using namespace pctool;
using json = nlohmann::ordered_json;

// Checks ReportDifferences, which takes an expected and an actual report as JSON and returns one
// line per difference. SampleJson is the small expected report; each case edits a fresh copy and
// lists the exact lines, showing that list items are matched by key fields such as device name,
// binding, tag or variable name rather than by position. A second test runs a real example
// scenario before and after adding a keyboard and bounds how many lines result.
json SampleJson() {
  return json::parse(R"J({
    "schema": 1,
    "devices": [{"device": "ps2", "handle": "h7", "kind": "keyboard"},
                {"device": "edp", "handle": "h9", "kind": "output"}],
    "actions": [{"index": 1, "action": "connect",
                 "dispatch": [{"device": "ps2", "handle": "h7", "binding": "text-input", "supported": "EFI_SUCCESS"},
                              {"device": "edp", "handle": "h9", "binding": "text-output", "supported": "EFI_SUCCESS",
                               "why": {"summary": "fixed (no USB, USB class, USB WWID or PC Card node); ConOut lists it as instance 1 of 1 (exact)"}}],
                 "tags": [{"device": "edp", "handle": "h9", "tag": "ConsoleOut", "change": "installed"}]}],
    "chain": {"initialisers": [{"step": "HobList", "summary": ["no HOB list: the firmware publishes none"]}]},
    "final": {"variables": [{"name": "ConOut", "guid": "8BE4DF61-93CA-11D2-AA0D-00E098032B8C", "path": "PciRoot(0x0)"}],
              "tags": [{"device": "edp", "handle": "h9", "tags": ["ConsoleOut"]}]}
  })J");
}

TEST(ReportDiff, ListsAreComparedByIdentityInTheReportsWords) {
  // Edit is a plain function pointer, so each case's lambda has no captures.
  struct Case {
    const char* Label;
    void (*Edit)(json&);  // applied to the actual report
    std::vector<std::string> Lines;
  } Cases[] = {
      {"the same report", [](json&) {}, {}},
      {"a keyboard added at the front renumbers every handle",
       [](json& R) {
         // The new keyboard takes h7 and pushes the others' handles up, yet only the two added
         // rows are expected: rows are matched by device, and the renumbered handles produce no
         // line.
         R["devices"].insert(R["devices"].begin(), json{{"device", "usb-kbd"}, {"handle", "h7"}, {"kind", "keyboard"}});
         R["devices"][1]["handle"] = "h8";
         R["devices"][2]["handle"] = "h10";
         auto& D = R["actions"][0]["dispatch"];
         D.insert(D.begin(), json{{"device", "usb-kbd"}, {"handle", "h7"}, {"binding", "text-input"}, {"supported", "EFI_SUCCESS"}});
         D[1]["handle"] = "h8";
         D[2]["handle"] = "h10";
       },
       {"devices[usb-kbd]: added", "Action 1 dispatch[usb-kbd text-input]: added"}},
      {"a row's field changed",
       [](json& R) { R["actions"][0]["dispatch"][0]["supported"] = "EFI_ACCESS_DENIED"; },
       {"Action 1 dispatch[ps2 text-input].supported: changed from \"EFI_SUCCESS\" to \"EFI_ACCESS_DENIED\""}},
      {"a tag added on an output",
       [](json& R) {
         // One tag row goes into the action and one string into the final tag list; the scalar
         // list reports the added string by value under final.tags[edp].
         R["actions"][0]["tags"].push_back({{"device", "edp"}, {"handle", "h9"}, {"tag", "StandardError"}, {"change", "installed"}});
         R["final"]["tags"][0]["tags"].push_back("StandardError");
       },
       {"Action 1 tags[StandardError installed on edp]: added", "final.tags[edp].tags: \"StandardError\" added"}},
      {"a variable gone",
       [](json& R) { R["final"]["variables"] = json::array(); },
       {"final.variables[ConOut]: removed"}},
      {"the end of a long summary changed, shown whole",
       [](json& R) {
         // The long summary differs only at its end, and the expected line shows both strings in
         // full with no shortening.
         R["actions"][0]["dispatch"][1]["why"]["summary"] =
             "fixed (no USB, USB class, USB WWID or PC Card node); ConOut lists it as instance 1 of 1 (graphics sibling)";
       },
       {"Action 1 dispatch[edp text-output].why.summary: changed from \"fixed (no USB, USB class, USB WWID or PC Card node); "
        "ConOut lists it as instance 1 of 1 (exact)\" to \"fixed (no USB, USB class, USB WWID or PC Card node); ConOut lists "
        "it as instance 1 of 1 (graphics sibling)\""}},
      {"an action added",
       [](json& R) { R["actions"].push_back({{"index", 2}, {"action", "disconnect"}}); },
       {"Action 2: added"}},
      {"a chain step's sentence changed",
       [](json& R) { R["chain"]["initialisers"][0]["summary"][0] = "found the HOB list: no GUID HOB"; },
       {"chain.initialisers[HobList].summary[0]: changed from \"no HOB list: the firmware publishes none\" to \"found the HOB "
        "list: no GUID HOB\""}},
  };
  // Actions are keyed as "Action N"; a chain step's summary array is compared by position, giving
  // summary[0].
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    // Each case starts from a fresh report, so edits never pile up.
    json Actual = SampleJson();
    C.Edit(Actual);
    // Expected comes first and actual second; the lines must match exactly and in order.
    EXPECT_EQ(ReportDifferences(SampleJson(), Actual), C.Lines);
  }
}

// The engineer's case: one keyboard added at the front of a real platform is a handful of lines
// about that keyboard, not a difference in every row after it.
TEST(ReportDiff, OneDeviceAddedToAPlatformIsAFewLines) {
  // laptop.json from the examples directory is the base scenario.
  std::ifstream In(std::string(PC_EXAMPLES_DIR) + "/laptop.json");
  nlohmann::ordered_json Scenario = nlohmann::ordered_json::parse(In);
  // The type is written pctool::Scenario because the local variable Scenario hides the type name
  // here. If loading fails, the EXPECT records it and an empty scenario is run instead.
  auto Report = [](const nlohmann::ordered_json& S) {
    ScenarioLoad Load = ParseScenario(S.dump());
    EXPECT_TRUE(Load.Value.has_value());
    return json::parse(RenderJson(RunScenario(Load.Value.value_or(pctool::Scenario{}))).dump());
  };
  json Before = Report(Scenario);
  // The keyboard goes at the front of the device list, so matching rows by position would make
  // every later device differ.
  Scenario["devices"].insert(Scenario["devices"].begin(),
                             nlohmann::ordered_json::object({{"name", "usb-kbd"}, {"kind", "keyboard"},
                                                             {"path", "PciRoot(0x0)/Pci(0x14,0x0)/USB(0x1,0x0)"}}));
  std::vector<std::string> Lines = ReportDifferences(Before, Report(Scenario));
  std::string All;
  for (const std::string& L : Lines) All += L + "\n";
  // The bound of 12 leaves room for the keyboard's own rows but fails if the differences spread to
  // other devices, which the loop below also checks line by line.
  EXPECT_LE(Lines.size(), 12u) << All;
  EXPECT_NE(All.find("devices[usb-kbd]: added"), std::string::npos) << All;
  EXPECT_NE(All.find("Action 1 dispatch[usb-kbd text-input]: added"), std::string::npos) << All;
  for (const std::string& L : Lines) EXPECT_NE(L.find("usb-kbd"), std::string::npos) << L;
}

}  // namespace
