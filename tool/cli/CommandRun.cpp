/*
 * Runs scenarios through the simulator and reports on them, for the run and check subcommands.
 * RunCommand refuses bad flag combinations up front with status 2, then reads every source. For
 * each scenario that loads, it runs it and either diffs the JSON report against the --expect
 * report (rewriting that file under --update) or narrows the report and prints it as text or JSON.
 * A failure sets status 1, but later scenarios still run. CheckCommand only parses each scenario
 * and reports its errors, warnings and counts, as lines or as one JSON array.
 */
#include "tool/cli/Commands.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tool/cli/DefaultPlatform.h"
#include "tool/report/ReportDiff.h"
#include "tool/run/Runner.h"
#include "tool/run/Screen.h"
#include "tool/text/Text.h"

namespace pctool::cli {

int RunCommand(const RunArguments& A, std::istream& Stdin, std::ostream& Out, std::ostream& Err, bool StdoutIsTerminal) {
  std::vector<Source> Sources;
  // With no files, the built-in desktop is the only source, because the file loop below then adds
  // nothing.
  if (A.Files.empty()) Sources.push_back({"built-in desktop platform", std::string(BuiltInDesktopScenario())});
  // Standard input can feed only one source, so a second "-" is refused before anything is read.
  // Flag misuse like this exits with 2, while read, load and run failures later give 1.
  if (std::count(A.Files.begin(), A.Files.end(), "-") > 1) {
    Err << "pcon: standard input (-) can be read once only\n";
    return 2;
  }
  if (A.Update && (A.Expect.empty() || A.Expect == "-")) {
    Err << "pcon: --update rewrites the report given to --expect FILE\n";
    return 2;
  }
  if (!A.Expect.empty() && A.Files.size() > 1) {
    Err << "pcon: --expect compares one scenario's report; given " << A.Files.size() << " scenarios\n";
    return 2;
  }
  if (!A.Expect.empty() && (!A.Only.empty() || !A.Device.empty())) {
    Err << "pcon: --expect compares the whole report; --only and --device narrow a printed one\n";
    return 2;
  }
  // Parsed once here and applied to every scenario's report below; a bad --only or --device ends
  // the command with 1 before any scenario is read.
  const std::optional<Narrowing> Narrow = ReadNarrowing(A.Only, A.Device, Err);
  if (!Narrow) return 1;
  if (!A.Png.empty() && A.Files.size() > 1) {
    Err << "pcon: --screen draws one scenario's screens; given " << A.Files.size() << " scenarios\n";
    return 2;
  }
  int Status = 0;
  std::optional<nlohmann::ordered_json> Expected;
  if (!A.Expect.empty()) {
    Expected = LoadExpected(A.Expect, Stdin, Err);
    if (!Expected) return 1;
  }
  for (const std::string& File : A.Files) {
    Source From;
    if (ReadFile(File, From, Stdin, Err)) Sources.push_back(std::move(From));
    else Status = 1;
  }
  nlohmann::ordered_json Reports = nlohmann::ordered_json::array();
  bool First = true;
  for (const Source& From : Sources) {
    std::optional<Scenario> Scenario = Load(From, Err);
    if (!Scenario) {
      Status = 1;
      continue;
    }
    Report Report = RunScenario(*Scenario, std::nullopt, A.Trace);
    // A failing entry status marks the run as failed, but the report is still drawn, compared or
    // printed.
    if (Report.Driver.EntryStatus != "EFI_SUCCESS") {
      Err << "pcon: " << From.Label << ": the driver's entry point returned " << Report.Driver.EntryStatus << "\n";
      Status = 1;
    }
    if (!A.Png.empty()) {
      std::string Problem = WritePng(DrawScreens(Report.Views.Screens), A.Png);
      if (!Problem.empty()) {
        Err << "pcon: " << Printable(A.Png) << ": " << Problem << "\n";
        Status = 1;
      }
    }
    // In --expect mode the report is compared in its JSON form and is never narrowed or printed;
    // each difference goes to Out as one line.
    if (Expected) {
      const nlohmann::ordered_json Actual = RenderJson(Report);
      std::vector<std::string> Found = ReportDifferences(*Expected, Actual);
      for (const std::string& Line : Found) Out << Line << "\n";
      if (A.Update) {
        // When nothing differs, the expected file is left untouched.
        if (Found.empty()) continue;
        // Truncated and rewritten as the actual report indented by 2; the flush result catches
        // write errors before the stream closes.
        std::ofstream Rewritten(A.Expect, std::ios::binary | std::ios::trunc);
        Rewritten << Actual.dump(2) << "\n";
        if (!Rewritten.flush()) {
          Err << "pcon: " << Printable(A.Expect) << ": cannot write: " << std::strerror(errno) << "\n";
          Status = 1;
        } else {
          Err << "pcon: " << Printable(A.Expect) << ": updated with " << Found.size() << " difference"
              << (Found.size() == 1 ? "" : "s") << "\n";
        }
        continue;
      }
      if (!Found.empty()) {
        Err << "pcon: " << From.Label << ": " << Found.size() << " difference" << (Found.size() == 1 ? "" : "s")
            << " from " << A.Expect << "\n";
        Status = 1;
      }
      continue;
    }
    if (!NarrowReport(Report, *Narrow, From.Label, Err)) {
      Status = 1;
      continue;
    }
    if (A.Json) {
      Reports.push_back(NarrowedJson(RenderJson(Report), *Narrow));
    } else {
      // A blank line separates consecutive text reports; First stays true until a report is
      // actually printed, so a failed first scenario leaves no leading blank line.
      if (!First) Out << "\n";
      Out << NarrowedText(RenderText(Report, UseColour(A.Color, StdoutIsTerminal), A.AllStrings), *Narrow);
    }
    First = false;
  }
  // One scenario gives one JSON document; several give an array of them.
  if (A.Json && !Expected) {
    // With one file or none, the single report prints bare; with several, the array prints even if
    // some failed, and a single file that failed prints nothing.
    if (A.Files.size() <= 1 && Reports.size() == 1) Out << Reports[0].dump(2) << "\n";
    else if (A.Files.size() > 1) Out << Reports.dump(2) << "\n";
  }
  return Status;
}

int CheckCommand(const std::vector<std::string>& Files, bool Json, std::istream& Stdin, std::ostream& Out,
                 std::ostream& Err) {
  int Status = 0;
  nlohmann::ordered_json All = nlohmann::ordered_json::array();
  if (std::count(Files.begin(), Files.end(), "-") > 1) {
    Err << "pcon: standard input (-) can be read once only\n";
    return 2;
  }
  for (const std::string& File : Files) {
    Source From;
    std::ostringstream Problems;
    // In JSON mode the read error is captured rather than written to Err, so it can become the
    // entry's message.
    if (!ReadFile(File, From, Stdin, Json ? Problems : Err)) {
      Status = 1;
      if (Json) {
        std::string Line = Problems.str();
        // The "pcon: " prefix and the trailing newline are stripped, so a line "pcon: M\n" is
        // stored as "M".
        if (Line.rfind("pcon: ", 0) == 0) Line = Line.substr(6);
        if (!Line.empty() && Line.back() == '\n') Line.pop_back();
        // A failed read has no location, so "where" is null, and the entry is keyed by the name as
        // given because no label was read.
        All.push_back({{"file", File}, {"ok", false}, {"errors", {{{"where", nullptr}, {"message", Line}}}}, {"warnings", nlohmann::ordered_json::array()}});
      }
      continue;
    }
    ScenarioLoad Loaded = ParseScenario(From.Text);
    if (!Loaded.Value) Status = 1;
    if (Json) {
      auto List = [](const std::vector<ScenarioError>& Items) {
        nlohmann::ordered_json Out = nlohmann::ordered_json::array();
        for (const ScenarioError& E : Items) {
          Out.push_back({{"where", E.Where.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(E.Where)},
                         {"message", E.Message}});
        }
        return Out;
      };
      nlohmann::ordered_json Entry = {{"file", From.Label}, {"ok", Loaded.Value.has_value()}, {"errors", List(Loaded.Errors)},
                                      {"warnings", List(Loaded.Warnings)}};
      if (Loaded.Value) {
        Entry["variables"] = Loaded.Value->Variables.size();
        Entry["devices"] = Loaded.Value->Devices.size();
        Entry["handles"] = HandleCount(*Loaded.Value);
        Entry["actions"] = Loaded.Value->Actions.size();
      }
      All.push_back(std::move(Entry));
      continue;
    }
    // Text mode: errors and warnings go to Err in the same format, with warnings prefixed
    // "warning: ". The summary line goes to Out only for scenarios that parsed.
    for (const ScenarioError& Error : Loaded.Errors) Err << FormatScenarioError(From.Label, Error) << "\n";
    for (const ScenarioError& Warning : Loaded.Warnings) {
      Err << FormatScenarioError(From.Label, {Warning.Where, "warning: " + Warning.Message}) << "\n";
    }
    if (!Loaded.Value) continue;
    const Scenario& S = *Loaded.Value;
    Out << From.Label << ": ok: " << Count(S.Variables.size(), "variable") << ", "
        << Count(S.Devices.size(), "device") << " (" << Count(HandleCount(S), "handle") << "), "
        << Count(S.Actions.size(), "action") << "\n";
  }
  if (Json) Out << All.dump(2) << "\n";
  return Status;
}

}  // namespace pctool::cli
