/*
 * Backs the view subcommands. Each one loads one scenario (the built-in desktop when no file is
 * given), runs it up to an optional --after action, and prints one slice of the report as text or
 * JSON. The view name picks a pair of renderers; any name not matched falls to the screens view,
 * the only one that can also write a PNG. DevpathCommand converts device paths between text and
 * hex without any scenario.
 */
#include "tool/cli/Commands.h"

#include <nlohmann/json.hpp>
#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tool/cli/DefaultPlatform.h"
#include "tool/run/HexView.h"
#include "tool/run/Runner.h"
#include "tool/run/Screen.h"
#include "tool/text/Text.h"
#include "tool/run/Views.h"

namespace pctool::cli {

namespace {

// "--after N": 0 (before Action 1) up to the number of actions, as the report numbers them.
std::optional<size_t> AfterAction(const std::string& Given, size_t Actions, std::ostream& Err) {
  size_t N = 0;
  // At most nine digits keeps the value within what std::stoul returns without throwing; longer or
  // non-digit input gets the same range message. With 2 actions, "0" through "2" are accepted and
  // "3" is refused.
  bool Digits = !Given.empty() && Given.size() <= 9;
  for (char C : Given) {
    if (C < '0' || C > '9') Digits = false;
  }
  if (Digits) N = std::stoul(Given);
  if (!Digits || N > Actions) {
    Err << "pcon: --after " << Printable(Given, 40) << ": the scenario has " << Count(Actions, "action")
        << "; give 0 (before Action 1) to " << Actions << "\n";
    return std::nullopt;
  }
  return N;
}

}  // namespace

int ViewCommand(const std::string& View, const ViewArguments& A, std::istream& Stdin, std::ostream& Out, std::ostream& Err) {
  Source From{"built-in desktop platform", std::string(BuiltInDesktopScenario())};
  if (!A.File.empty() && !ReadFile(A.File, From, Stdin, Err)) return 1;
  std::optional<Scenario> Scenario = Load(From, Err);
  if (!Scenario) return 1;
  std::optional<size_t> After;
  if (!A.After.empty()) {
    After = AfterAction(A.After, Scenario->Actions.size(), Err);
    if (!After) return 1;
  }
  // Hex options start with no kinds, so without --only the hex view gets an empty Only list.
  HexViewOptions Hex{{}, A.Lines, A.All};
  if (View == "hex" && !A.Only.empty()) {
    std::string Kind;
    std::stringstream Kinds(A.Only);
    // Each comma-separated kind must be one of kHexViewKinds; the first unknown one ends the
    // command before the scenario runs.
    while (std::getline(Kinds, Kind, ',')) {
      if (std::find(std::begin(kHexViewKinds), std::end(kHexViewKinds), Kind) == std::end(kHexViewKinds)) {
        Err << "pcon: --only " << Printable(Kind, 40) << ": not a kind the hex view dumps; give flash, script-table or lock-boxes\n";
        return 1;
      }
      Hex.Only.push_back(Kind);
    }
  }
  Report R = RunScenario(*Scenario, After);
  nlohmann::ordered_json Json;
  std::string Text;
  if (View == "vars") {
    Json = RenderVarsJson(R, A.Select, A.Store);
    Text = RenderVarsText(R, A.Select, A.Store);
  } else if (View == "devtree") {
    Json = RenderDevtreeJson(R);
    Text = RenderDevtreeText(R);
  } else if (View == "handles") {
    Json = RenderHandlesJson(R, A.Select);
    Text = RenderHandlesText(R, A.Select);
  } else if (View == "drivers") {
    Json = RenderDriversJson(R);
    Text = RenderDriversText(R);
  } else if (View == "hex") {
    Json = RenderHexJson(R, Hex);
    Text = RenderHexText(R, Hex);
  } else if (View == "memmap") {
    Json = RenderMemoryJson(R);
    Text = RenderMemoryText(R);
  } else if (View == "bindings") {
    Json = RenderBindingsJson(R);
    Text = RenderBindingsText(R);
  } else {
    Json = RenderScreensJson(R);
    Text = RenderScreensText(R);
    if (!A.Png.empty()) {
      std::string Problem = WritePng(DrawScreens(R.Views.Screens), A.Png);
      if (!Problem.empty()) {
        Err << "pcon: " << Printable(A.Png) << ": " << Problem << "\n";
        return 1;
      }
    }
  }
  // Both renderings are always built; the flag only picks which one is printed.
  if (A.Json) Out << Json.dump(2) << "\n";
  else Out << Text;
  // A selection that matched nothing is an error the user should see in the status too.
  if (!A.Select.empty() && Json.empty()) return 1;
  return 0;
}

int DevpathCommand(const std::vector<std::string>& Inputs, const std::string& From, bool Json, std::ostream& Out,
                   std::ostream& Err) {
  int Status = 0;
  nlohmann::ordered_json All = nlohmann::ordered_json::array();
  for (const std::string& Input : Inputs) {
    DevicePathConversion C = ConvertDevicePath(Input, From);
    // A failed input sets status 1, but the rest are still converted; in JSON mode the error goes
    // only into its entry.
    if (!C.Error.empty()) {
      Status = 1;
      if (!Json) Err << "pcon: " << Printable(Input, 80) << ": " << C.Error << "\n";
    } else if (!Json) {
      // Each input prints as the other form: text for hex input, hex for text input.
      Out << (C.FromHex ? C.Text : C.Hex) << "\n";
    }
    if (Json) {
      // Text and hex are null on error, and error is null on success, so each entry has the same
      // five keys.
      All.push_back({{"input", Input}, {"from", C.FromHex ? "hex" : "text"},
                     {"text", C.Error.empty() ? nlohmann::ordered_json(C.Text) : nlohmann::ordered_json(nullptr)},
                     {"hex", C.Error.empty() ? nlohmann::ordered_json(C.Hex) : nlohmann::ordered_json(nullptr)},
                     {"error", C.Error.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(C.Error)}});
    }
  }
  if (Json) Out << All.dump(2) << "\n";
  return Status;
}

}  // namespace pctool::cli
