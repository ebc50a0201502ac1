/*
 * Implements the pcon command line. PconMain declares every subcommand with CLI11, checks the
 * first word itself, parses, and hands the filled argument struct to one command function. The
 * scenario commands read input through ReadFile, which bounds the size and names the source, then
 * parse it and run it in the simulator, in a real-firmware boot, or through LAVA job files. Output
 * goes to Out and diagnostics prefixed "pcon: " go to Err. The returned status is 0 on success, 1
 * when a file, scenario or comparison fails, 2 for misused options or a build without the
 * real-firmware runner, and 3 for an escaped exception.
 */
#include "tool/Cli.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <nlohmann/json.hpp>
#include <sstream>

#ifdef PC_HAVE_REAL_FIRMWARE
#include "e2e/BootCommand.h"
#include "e2e/Compare.h"
#include "e2e/SimPlatform.h"
#endif
#include "tool/BootPlatform.h"
#include "tool/BootReport.h"
#include "tool/DefaultPlatform.h"
#include "tool/Lava.h"
#include "tool/Report.h"
#include "tool/ReportDiff.h"
#include "tool/ReportFilter.h"
#include "tool/Runner.h"
#include "tool/Scenario.h"
#include "tool/Screen.h"
#include "tool/Text.h"
#include "tool/Views.h"

namespace pctool {
namespace {

// Raised whenever the command line, the reports or the scenario format change in a way a user
// would notice.
constexpr const char* kPconVersion = "1.2";

// Counts the handles a scenario's devices make: one per device, one per output and per controller
// on it, and one per output of each controller. A device with 2 outputs and 1 controller holding 3
// outputs gives 1 + 2 + 1 + 3 = 7. check prints this number beside the device count.
size_t HandleCount(const Scenario& S) {
  size_t Handles = 0;
  for (const DeviceSpec& D : S.Devices) {
    Handles += 1 + D.Outputs.size() + D.Controllers.size();
    for (const ControllerSpec& C : D.Controllers) Handles += C.Outputs.size();
  }
  return Handles;
}

// A scenario's text paired with the name every message about it uses. ReadFile fills it, and the
// built-in desktop scenario is wrapped in one so it goes through the same Load path as a file.
struct Source {
  std::string Label;  // file name, or a description of the built-in platform
  std::string Text;
};

// At most one byte past Limit from In. False when the stream failed.
bool ReadBoundedTo(std::istream& In, std::string& Text, size_t Limit) {
  // Reads 64 KiB at a time and stops at end of stream or as soon as the text is longer than Limit.
  // The caller finds an oversized input by comparing the size with Limit afterwards. A short last
  // read still appends its gcount bytes.
  char Chunk[65536];
  while (Text.size() <= Limit && In.read(Chunk, sizeof Chunk).gcount() > 0) {
    Text.append(Chunk, static_cast<size_t>(In.gcount()));
  }
  // End of file sets eof and fail but not bad, so only a real read error makes this false.
  return !In.bad();
}

// At most one byte past the scenario size limit from In: a pipe, a FIFO or a device has no size to
// check first, and /dev/zero never ends. False when the stream failed.
bool ReadBounded(std::istream& In, std::string& Text) {
  // The same loop as ReadBoundedTo, with kMaxScenarioBytes as the limit.
  char Chunk[65536];
  while (Text.size() <= kMaxScenarioBytes && In.read(Chunk, sizeof Chunk).gcount() > 0) {
    Text.append(Chunk, static_cast<size_t>(In.gcount()));
  }
  return !In.bad();
}

// The refusal for a source that had no size to check, or that grew past the limit while it was
// read. The limit is shown in MiB by shifting right by 20, so a limit of 2^24 bytes would print as
// 16.
std::string TooLarge(const std::string& Label) {
  return "pcon: " + Label + ": more than " + std::to_string(kMaxScenarioBytes >> 20) + " MiB; a scenario may be at most " +
         std::to_string(kMaxScenarioBytes >> 20) + " MiB\n";
}

// A scenario from a file, or from standard input when the name is "-". Bounded: a regular file
// past the scenario size limit is refused before it is read, and no file is read further than
// one byte past it.
bool ReadFile(const std::string& File, Source& Into, std::istream& Stdin, std::ostream& Err) {
  // Standard input gets a fixed label. Other names pass through Printable before they reach any
  // message.
  std::string Label = File == "-" ? "standard input" : Printable(File);
  std::string Text;
  if (File == "-") {
    if (!ReadBounded(Stdin, Text)) {
      Err << "pcon: standard input: cannot read\n";
      return false;
    }
  } else {
    std::error_code Ignored;
    // A directory is named as such before any open, so the message says what the path is.
    if (std::filesystem::is_directory(File, Ignored)) {
      Err << "pcon: " << Label << ": is a directory; expected a scenario file\n";
      return false;
    }
    std::ifstream In(File, std::ios::binary);
    if (!In) {
      Err << "pcon: " << Label << ": cannot read: " << std::strerror(errno) << "\n";
      return false;
    }
    // The size is used only when the query succeeded and the path is a regular file. Pipes, FIFOs
    // and devices skip this early refusal and are bounded by ReadBounded instead. A failing
    // file_size leaves Ignored set, which short-circuits the rest of the test.
    auto Size = std::filesystem::file_size(File, Ignored);
    if (!Ignored && std::filesystem::is_regular_file(File, Ignored) && Size > kMaxScenarioBytes) {
      Err << "pcon: " << Label << ": the file is " << Size << " bytes; a scenario may be at most "
          << (kMaxScenarioBytes >> 20) << " MiB\n";
      return false;
    }
    if (!ReadBounded(In, Text)) {
      Err << "pcon: " << Label << ": cannot read\n";
      return false;
    }
  }
  // Catches what the early check could not: standard input, a non-regular source, or a file that
  // grew after its size was read. ReadBounded stops just past the limit, so any size above it
  // means too large.
  if (Text.size() > kMaxScenarioBytes) {
    Err << TooLarge(Label);
    return false;
  }
  // Into is written only on success, so a caller's default Source survives a failed read.
  Into = {Label, std::move(Text)};
  return true;
}

// Every problem of the scenario, one line each; nothing runs unless there is none. Warnings go
// into the report.
std::optional<Scenario> Load(const Source& From, std::ostream& Err) {
  // Each error is printed on its own line with the source's label. Callers treat an empty Value as
  // failure and stop that scenario.
  ScenarioLoad Loaded = ParseScenario(From.Text);
  for (const ScenarioError& Error : Loaded.Errors) Err << FormatScenarioError(From.Label, Error) << "\n";
  return std::move(Loaded.Value);
}

// The options of pcon run as CLI11 fills them. RunCommand checks how they combine before anything
// is read or run.
struct RunArguments {
  // Empty means the built-in desktop scenario. "-" means standard input and may appear once.
  std::vector<std::string> Files;
  bool Json = false;
  // One of auto, always or never, enforced by the option's IsMember check.
  std::string Color = "auto";
  // The expected JSON report's file, or "-" for standard input. Empty turns comparison off.
  std::string Expect;
  bool Update = false;  // --update: rewrite the expected report with this run's
  bool AllStrings = false;  // every HII string in the text report, not only the rewritten ones
  std::string Png;  // --screen: the screens as a picture
  std::string Only;    // --only: the sections to print
  std::string Device;  // --device: one device's rows
  bool Trace = false;  // --trace: every firmware-service call the simulator logged
};

// Builds the narrowing for --only and --device. The device name is taken as given and checked
// later against a report. The section list is parsed only when --only is non-empty, and a parse
// error is printed and yields nullopt.
std::optional<Narrowing> ReadNarrowing(const std::string& Only, const std::string& Device, std::ostream& Err) {
  Narrowing N;
  N.Device = Device;
  if (!Only.empty()) {
    SectionChoice Choice = ParseSections(Only);
    if (!Choice.Error.empty()) {
      Err << "pcon: " << Choice.Error << "\n";
      return std::nullopt;
    }
    N.Sections = std::move(Choice.Sections);
  }
  return N;
}

// The report narrowed to a device; false (with the line that says why) when it has no such device.
bool NarrowReport(Report& R, const Narrowing& N, const std::string& Label, std::ostream& Err) {
  // Without --device there is nothing to narrow and nothing to fail. Otherwise NarrowToDevice
  // returns a problem text when the report has no such device.
  if (N.Device.empty()) return true;
  if (auto Problem = NarrowToDevice(R, N.Device)) {
    Err << "pcon: " << Label << ": " << *Problem << "\n";
    return false;
  }
  return true;
}



// "always" turns colour on. "auto" turns it on only when stdout is a terminal and NO_COLOR is
// unset; any value of NO_COLOR, even empty, turns it off. "never" gives plain text.
bool UseColour(const std::string& Color, bool StdoutIsTerminal) {
  return Color == "always" || (Color == "auto" && StdoutIsTerminal && std::getenv("NO_COLOR") == nullptr);
}

// A value as a difference line shows it: short, on one line.
std::string Brief(const nlohmann::ordered_json& Value) {
  // A dump longer than 120 characters keeps its first 117 and gains "...", so a 300-character
  // value prints as exactly 120.
  std::string Text = Value.dump();
  return Text.size() > 120 ? Text.substr(0, 117) + "..." : Text;
}

// The expected report of --expect: a JSON report as `pcon run --json` writes it.
std::optional<nlohmann::ordered_json> LoadExpected(const std::string& File, std::istream& Stdin, std::ostream& Err) {
  // Read through ReadFile, so the same size bound applies and "-" means standard input.
  Source From;
  if (!ReadFile(File, From, Stdin, Err)) return std::nullopt;
  // Parsing without exceptions turns malformed JSON into a discarded value. It is then refused by
  // the same shape check as a non-object, instead of escaping as an exception.
  nlohmann::ordered_json Expected = nlohmann::ordered_json::parse(From.Text, nullptr, false);
  if (Expected.is_discarded() || !Expected.is_object() || !Expected.contains("schema")) {
    Err << "pcon: " << From.Label << ": not a JSON report; --expect takes a report written by pcon run --json\n";
    return std::nullopt;
  }
  // A report of another schema is refused outright rather than yielding a list of differences. The
  // schema value is shown through Brief in case it is large.
  if (Expected["schema"] != kReportSchema) {
    Err << "pcon: " << From.Label << ": a report of schema " << Brief(Expected["schema"]) << "; this pcon writes schema "
        << kReportSchema << "\n";
    return std::nullopt;
  }
  return Expected;
}

// Runs each scenario in the simulator. Per scenario it either compares the JSON report with
// --expect, optionally rewriting the file, or prints the report as text or JSON narrowed by --only
// and --device. Option combinations are checked first and return 2. A failing file or scenario
// sets status 1, and the others still run.
int RunCommand(const RunArguments& A, std::istream& Stdin, std::ostream& Out, std::ostream& Err, bool StdoutIsTerminal) {
  std::vector<Source> Sources;
  // Without files the built-in desktop scenario is the only source. Named files are appended
  // further down.
  if (A.Files.empty()) Sources.push_back({"built-in desktop platform", std::string(BuiltInDesktopScenario())});
  if (std::count(A.Files.begin(), A.Files.end(), "-") > 1) {
    Err << "pcon: standard input (-) can be read once only\n";
    return 2;
  }
  // --update needs a real file to rewrite, so it is refused without --expect and when --expect
  // reads standard input.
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
  // Parsed before any file is read, so a bad --only fails early, with status 1 rather than 2.
  const std::optional<Narrowing> Narrow = ReadNarrowing(A.Only, A.Device, Err);
  if (!Narrow) return 1;
  if (!A.Png.empty() && A.Files.size() > 1) {
    Err << "pcon: --screen draws one scenario's screens; given " << A.Files.size() << " scenarios\n";
    return 2;
  }
  int Status = 0;
  std::optional<nlohmann::ordered_json> Expected;
  // The expected report is loaded before any scenario, so a bad one stops the command before
  // anything is read or run.
  if (!A.Expect.empty()) {
    Expected = LoadExpected(A.Expect, Stdin, Err);
    if (!Expected) return 1;
  }
  for (const std::string& File : A.Files) {
    Source From;
    // A file that cannot be read marks the run failed but does not stop the other files.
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
    // With no action limit the run goes to its end. A driver whose entry point did not return
    // EFI_SUCCESS still gets its report; only the status changes.
    Report Report = RunScenario(*Scenario, std::nullopt, A.Trace);
    if (Report.Driver.EntryStatus != "EFI_SUCCESS") {
      Err << "pcon: " << From.Label << ": the driver's entry point returned " << Report.Driver.EntryStatus << "\n";
      Status = 1;
    }
    // Only one scenario can reach this point with --screen, as checked above. With no files it is
    // the built-in one.
    if (!A.Png.empty()) {
      std::string Problem = WritePng(DrawScreens(Report.Views.Screens), A.Png);
      if (!Problem.empty()) {
        Err << "pcon: " << A.Png << ": " << Problem << "\n";
        Status = 1;
      }
    }
    if (Expected) {
      // Differences are computed on the whole JSON report, never a narrowed one, as the option
      // checks above require.
      const nlohmann::ordered_json Actual = RenderJson(Report);
      std::vector<std::string> Found = ReportDifferences(*Expected, Actual);
      for (const std::string& Line : Found) Out << Line << "\n";
      // With --update, a report that matches leaves the file untouched. A differing one is
      // rewritten with the actual report indented by 2. The rewrite itself fails the run only when
      // the write fails, and the difference lines are printed either way.
      if (A.Update) {
        if (Found.empty()) continue;
        std::ofstream Rewritten(A.Expect, std::ios::binary | std::ios::trunc);
        Rewritten << Actual.dump(2) << "\n";
        // A stream that failed to open or to write tests false after flush, so one check covers
        // both.
        if (!Rewritten.flush()) {
          Err << "pcon: " << Printable(A.Expect) << ": cannot write: " << std::strerror(errno) << "\n";
          Status = 1;
        } else {
          Err << "pcon: " << Printable(A.Expect) << ": updated with " << Found.size() << " difference"
              << (Found.size() == 1 ? "" : "s") << "\n";
        }
        continue;
      }
      // Without --update, any difference fails the run, after every difference line has gone to
      // Out.
      if (!Found.empty()) {
        Err << "pcon: " << From.Label << ": " << Found.size() << " difference" << (Found.size() == 1 ? "" : "s")
            << " from " << A.Expect << "\n";
        Status = 1;
      }
      continue;
    }
    // An unknown --device fails this scenario only. The next scenario still prints.
    if (!NarrowReport(Report, *Narrow, From.Label, Err)) {
      Status = 1;
      continue;
    }
    if (A.Json) {
      Reports.push_back(NarrowedJson(RenderJson(Report), *Narrow));
    } else {
      // Text reports of several scenarios are separated by one blank line. First turns false only
      // after a report is printed, so a failed scenario adds no blank.
      if (!First) Out << "\n";
      Out << NarrowedText(RenderText(Report, UseColour(A.Color, StdoutIsTerminal), A.AllStrings), *Narrow);
    }
    First = false;
  }
  // One scenario gives one JSON document; several give an array of them.
  if (A.Json && !Expected) {
    // With at most one file and exactly one report, the single object is printed. With several
    // files the array is printed even when some failed, so it may hold fewer reports than files. A
    // single failed file prints nothing here.
    if (A.Files.size() <= 1 && Reports.size() == 1) Out << Reports[0].dump(2) << "\n";
    else if (A.Files.size() > 1) Out << Reports.dump(2) << "\n";
  }
  return Status;
}

// A number with its noun, adding "s" unless the number is exactly 1: Count(0, "action") is "0
// actions" and Count(1, "device") is "1 device".
std::string Count(size_t N, const char* Noun) {
  return std::to_string(N) + " " + Noun + (N == 1 ? "" : "s");
}

// Parses each scenario without running it and reports its errors, warnings and contents, either as
// lines or as one JSON array with an entry per file. A file that cannot be read or has errors sets
// status 1, and the remaining files are still checked.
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
    // In JSON mode the read error is captured instead of printed, then becomes the entry's single
    // error message.
    if (!ReadFile(File, From, Stdin, Json ? Problems : Err)) {
      Status = 1;
      if (Json) {
        std::string Line = Problems.str();
        // Strips the leading "pcon: " and the trailing newline, so "pcon: x.json: is a directory;
        // ...\n" becomes "x.json: is a directory; ...".
        if (Line.rfind("pcon: ", 0) == 0) Line = Line.substr(6);
        if (!Line.empty() && Line.back() == '\n') Line.pop_back();
        // A read failure has no place in the file, so where is null. The file key holds the name
        // as given, while parsed files use their printable label.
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
          // An error with no location gets a null where rather than an empty string.
          Out.push_back({{"where", E.Where.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(E.Where)},
                         {"message", E.Message}});
        }
        return Out;
      };
      nlohmann::ordered_json Entry = {{"file", From.Label}, {"ok", Loaded.Value.has_value()}, {"errors", List(Loaded.Errors)},
                                      {"warnings", List(Loaded.Warnings)}};
      // Counts are added only for a scenario that loaded. A failing one carries just its errors
      // and warnings.
      if (Loaded.Value) {
        Entry["variables"] = Loaded.Value->Variables.size();
        Entry["devices"] = Loaded.Value->Devices.size();
        Entry["handles"] = HandleCount(*Loaded.Value);
        Entry["actions"] = Loaded.Value->Actions.size();
      }
      All.push_back(std::move(Entry));
      continue;
    }
    // In text mode, errors and then warnings marked "warning: " go to Err. A file that loaded gets
    // a summary on Out, such as "a.json: ok: 2 variables, 1 device (4 handles), 3 actions".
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
  // The array is printed once, after every file, and is written even when all files failed.
  if (Json) Out << All.dump(2) << "\n";
  return Status;
}

// The views run one scenario (the built-in desktop without one) and show the firmware as the
// run left it.
struct ViewArguments {
  // Empty means the built-in desktop scenario, which ViewCommand keeps as its default source.
  std::string File;
  bool Json = false;
  std::string Select;  // vars: a variable name; handles: a handle or device name
  std::string Png;     // screen: the picture's file
  std::string After;   // the action after which to show the firmware; empty: the end of the run
  bool Store = false;  // vars: the whole store, also once boot services have ended
};

// "--after N": 0 (before Action 1) up to the number of actions, as the report numbers them.
std::optional<size_t> AfterAction(const std::string& Given, size_t Actions, std::ostream& Err) {
  // Accepts only 1 to 9 decimal digits, so std::stoul can neither throw nor overflow. "007" is 7,
  // while "-1", "+3", "1e3" and an empty string get the same refusal. With 5 actions, "5" shows
  // the state after the last action and "6" is refused.
  size_t N = 0;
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

// Loads one scenario and runs it in the simulator up to --after's action or to the end. It then
// renders the named view as both JSON and text and prints one of them. The JSON form also decides
// whether a selection matched anything.
int ViewCommand(const std::string& View, const ViewArguments& A, std::istream& Stdin, std::ostream& Out, std::ostream& Err) {
  Source From{"built-in desktop platform", std::string(BuiltInDesktopScenario())};
  // A failed read returns 1 and does not fall back to the built-in scenario. The default source is
  // used only when no file was named.
  if (!A.File.empty() && !ReadFile(A.File, From, Stdin, Err)) return 1;
  std::optional<Scenario> Scenario = Load(From, Err);
  if (!Scenario) return 1;
  std::optional<size_t> After;
  if (!A.After.empty()) {
    // The action count bounds --after, so the check can happen only once the scenario has loaded.
    After = AfterAction(A.After, Scenario->Actions.size(), Err);
    if (!After) return 1;
  }
  // An empty After runs every action.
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
        Err << "pcon: " << A.Png << ": " << Problem << "\n";
        return 1;
      }
    }
  }
  // --json prints the view's JSON indented by 2; otherwise the text is printed.
  if (A.Json) Out << Json.dump(2) << "\n";
  else Out << Text;
  // A selection that matched nothing is an error the user should see in the status too.
  if (!A.Select.empty() && Json.empty()) return 1;
  return 0;
}

// Converts each device path between hex bytes and the UEFI text form; --from is passed through to
// ConvertDevicePath. Text output prints the other form of each input and sends errors to Err. JSON
// output collects one entry per input, holding both forms, or nulls and the error. One failure
// sets status 1 without stopping the rest.
int DevpathCommand(const std::vector<std::string>& Inputs, const std::string& From, bool Json, std::ostream& Out,
                   std::ostream& Err) {
  int Status = 0;
  nlohmann::ordered_json All = nlohmann::ordered_json::array();
  for (const std::string& Input : Inputs) {
    DevicePathConversion C = ConvertDevicePath(Input, From);
    if (!C.Error.empty()) {
      Status = 1;
      if (!Json) Err << "pcon: " << Printable(Input, 80) << ": " << C.Error << "\n";
    } else if (!Json) {
      // FromHex tells which form the input was in, so the printed line is the form not given.
      Out << (C.FromHex ? C.Text : C.Hex) << "\n";
    }
    if (Json) {
      All.push_back({{"input", Input}, {"from", C.FromHex ? "hex" : "text"},
                     {"text", C.Error.empty() ? nlohmann::ordered_json(C.Text) : nlohmann::ordered_json(nullptr)},
                     {"hex", C.Error.empty() ? nlohmann::ordered_json(C.Hex) : nlohmann::ordered_json(nullptr)},
                     {"error", C.Error.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(C.Error)}});
    }
  }
  if (Json) Out << All.dump(2) << "\n";
  return Status;
}

// The options of pcon boot. BootCommand checks narrowing, partial play and the driver file before
// anything boots.
struct BootArguments {
  std::string File;  // empty: the built-in desktop platform
  bool Json = false;
  std::string Color = "auto";
  bool Records = false;
  bool Console = false;
  bool Partial = false;
  bool Trace = false;
  bool Compare = false;  // kept for older scripts: the comparison always runs
  // Seconds before QEMU is stopped, kept within 1 to 3600 by the option's range check. The report
  // is also given this value.
  int TimeLimit = 60;
  std::string Driver;
  // The directory that keeps the disk image and console log. Empty lets the runner use a temporary
  // one and remove it.
  std::string Keep;
  std::string Only;
  std::string Device;
};


// Boots the driver in real firmware with a harness that plays the scenario, then prints the report
// beside the simulator's run. Everything that can be refused without booting is checked first, in
// order: reading and parsing, --partial, the harness plan, --only, the --device name, and the
// --driver file. --records and --console print the raw output instead of the report.
int BootCommand(const BootArguments& Arguments, std::istream& Stdin, std::ostream& Out, std::ostream& Err,
                bool StdoutIsTerminal) {
  Source From{"built-in desktop platform", std::string(BuiltInDesktopScenario())};
  if (!Arguments.File.empty() && !ReadFile(Arguments.File, From, Stdin, Err)) return 1;
  std::optional<Scenario> Scenario = Load(From, Err);
  if (!Scenario) return 1;
  // What the harness cannot play is refused before anything boots, as check refuses a file; with
  // --partial it is left out instead (and said so), and the rest is played and compared.
  std::vector<ScenarioError> LeftOut;
  if (Arguments.Partial) {
    // With --partial, the parts the harness cannot play are split off. Errors here are parts that
    // can be neither played nor removed, and any one of them stops the command. The removed parts
    // are kept so the report can list them.
    PartialScenario Partial = LeaveOutRefused(*Scenario);
    for (const ScenarioError& Error : Partial.Errors) {
      Err << FormatScenarioError(From.Label, {Error.Where, "cannot be played in real firmware, nor left out: " + Error.Message})
          << "\n";
    }
    if (!Partial.Errors.empty()) return 1;
    for (const ScenarioError& Error : Partial.LeftOut) {
      Err << FormatScenarioError(From.Label, {Error.Where, "left out (--partial): " + Error.Message}) << "\n";
    }
    LeftOut = Partial.LeftOut;
    Scenario = std::move(Partial.Played);
  }
  // The plan is built from the scenario as --partial left it, so its errors are only what is still
  // unplayable.
  const BootPlan Plan = PlanForHarness(*Scenario);
  for (const ScenarioError& Error : Plan.Errors) {
    Err << FormatScenarioError(From.Label, {Error.Where, "cannot be played in real firmware: " + Error.Message}) << "\n";
  }
  if (!Plan.Errors.empty()) return 1;
  const std::optional<Narrowing> Narrow = ReadNarrowing(Arguments.Only, Arguments.Device, Err);
  if (!Narrow) return 1;
  if (!Arguments.Device.empty()) {
    // An unknown device is refused before anything boots.
    Report Names;
    // A report with one handle entry per device, output and controller, with otherwise empty
    // fields, is enough for NarrowReport to tell whether --device names anything, without running
    // the scenario.
    for (const DeviceSpec& D : Scenario->Devices) {
      Names.Handles.push_back({D.Name, "", "", "", std::nullopt, {}, ""});
      for (const OutputSpec& O : D.Outputs) Names.Handles.push_back({O.Name, "", D.Name, "", std::nullopt, {}, ""});
      for (const ControllerSpec& C : D.Controllers) {
        Names.Handles.push_back({C.Name, "", D.Name, "", std::nullopt, {}, ""});
        for (const OutputSpec& O : C.Outputs) Names.Handles.push_back({O.Name, "", C.Name, "", std::nullopt, {}, ""});
      }
    }
    if (!NarrowReport(Names, *Narrow, From.Label, Err)) return 1;
  }
  // A driver image is a regular file; a directory or a device is named as what it is.
  if (!Arguments.Driver.empty()) {
    std::error_code Problem;
    // status with an error code does not throw. A missing path reports not_found, and each other
    // type gets its own message.
    const auto Status = std::filesystem::status(Arguments.Driver, Problem);
    const std::string Name = "pcon: " + Printable(Arguments.Driver) + ": ";
    if (Status.type() == std::filesystem::file_type::not_found) {
      Err << Name << "no such file; --driver takes the driver image (PlatformConsole.efi)\n";
      return 1;
    }
    if (Status.type() == std::filesystem::file_type::directory) {
      Err << Name << "is a directory; --driver takes the driver image file (PlatformConsole.efi)\n";
      return 1;
    }
    if (Status.type() != std::filesystem::file_type::regular) {
      Err << Name << "is not a regular file (a device, a FIFO or a socket); --driver takes the driver image file\n";
      return 1;
    }
  }
#ifdef PC_HAVE_REAL_FIRMWARE
  e2e::BootCommandOptions Options;
  Options.Console = Arguments.Console;
  Options.Compare = true;
  Options.Boot.TimeLimit = std::chrono::seconds(Arguments.TimeLimit);
  // The harness gets the plan's bytes. The driver image is --driver when given, else the
  // unload-enabled image when the plan asks for it, else the options' default.
  Options.Boot.PlanFile = Plan.Bytes;
  if (!Arguments.Driver.empty()) {
    Options.Boot.DriverFile = Arguments.Driver;
    Options.DriverGiven = true;
  } else if (Plan.UnloadImage) {
    // The scenario's image installs its unload function: the build's variant made for this.
    Options.Boot.DriverFile = e2e::UnloadImageFile();
    Err << "boot: the scenario's image has its unload function switched on: booting "
        << Options.Boot.DriverFile.string() << ", built so for this (the shipped image keeps it off)\n";
  }
  Options.Keep = Arguments.Keep;
  // --records and --console hand the whole run to RunBootCommand, which prints its own output and
  // supplies the status. No report is printed.
  if (Arguments.Records || Arguments.Console) return e2e::RunBootCommand(Options, Out, Err);
  const e2e::BootOutcome Outcome = e2e::RunBoot(Options, Err);
  if (Outcome.Result.Interrupted != 0) return Outcome.Status;  // stopped by a signal: nothing to report
  // The printing choices travel in one BootPrint: colour decided as for run, the narrowing already
  // checked, and the parts --partial left out.
  BootPrint Print;
  Print.Json = Arguments.Json;
  Print.Colour = UseColour(Arguments.Color, StdoutIsTerminal);
  Print.TimeLimit = Arguments.TimeLimit;
  Print.Narrow = *Narrow;
  Print.LeftOut = LeftOut;
  Print.Trace = Arguments.Trace;
  return PrintBootReport(*Scenario, Plan, Outcome, Print, Out, Err);
#else
  (void)Out;
  (void)StdoutIsTerminal;
  // Without the real-firmware runner, boot fails with status 2, but only after every scenario and
  // option check above has passed.
  Err << "pcon: this build has no real-firmware runner (it needs the image build without "
         "sanitizers)\n";
  return 2;
#endif
}


// The options of pcon lava, shared by writing jobs (--out) and reading a finished log back
// (--results). LavaCommand rejects the mixes that do not fit together.
struct LavaArguments {
  std::vector<std::string> Files;
  std::string OutDir;
  std::string UrlBase;
  std::string Driver;
  int TimeLimit = 60;
  std::string Results;  // a finished job's log to read back
  bool Json = false;
  std::string Color = "auto";
  std::string Expect;
};

#ifdef PC_HAVE_REAL_FIRMWARE
// DIR/<name>.img, DIR/<name>.yaml for each scenario, DIR/u-boot.rom and DIR/device.yaml.
int LavaJobsCommand(const LavaArguments& A, std::istream& Stdin, std::ostream& Out, std::ostream& Err) {
  namespace fs = std::filesystem;
  // Creates the output directory first. Each scenario is then read, planned for the harness, given
  // a unique job name, and turned into a disk image and a job definition. The ROM and the device
  // dictionary are written once, after at least one job succeeded.
  std::error_code Problem;
  fs::create_directories(A.OutDir, Problem);
  if (Problem || !fs::is_directory(A.OutDir)) {
    Err << "pcon: " << Printable(A.OutDir) << ": cannot create the directory" << (Problem ? ": " + Problem.message() : "") << "\n";
    return 1;
  }
  const fs::path Dir = fs::absolute(A.OutDir).lexically_normal();
  const std::string UrlBase = A.UrlBase.empty() ? "file://" + Dir.string() : A.UrlBase;
  e2e::BootOptions Boot = e2e::DefaultBootOptions();
  // These boot options are shared across scenarios. PlanFile and WorkDirectory are overwritten for
  // each scenario below.
  if (!A.Driver.empty()) Boot.DriverFile = A.Driver;
  int Status = 0;
  std::vector<std::string> Names;
  std::vector<std::pair<std::string, std::string>> Jobs;  // name, source
  for (const std::string& File : A.Files) {
    Source From;
    if (!ReadFile(File, From, Stdin, Err)) {
      Status = 1;
      continue;
    }
    std::optional<Scenario> Scenario = Load(From, Err);
    if (!Scenario) {
      Status = 1;
      continue;
    }
    const BootPlan Plan = PlanForHarness(*Scenario);
    for (const ScenarioError& Error : Plan.Errors) {
      Err << FormatScenarioError(From.Label, {Error.Where, "cannot be played in real firmware: " + Error.Message}) << "\n";
    }
    if (!Plan.Errors.empty()) {
      Status = 1;
      continue;
    }
    // Standard input has no file name, so its job is named from the scenario's own name.
    const std::string Name = LavaJobName(File == "-" ? Scenario->Name : File);
    // A job name must be non-empty, must differ from "device" (used by device.yaml), and must not
    // repeat an earlier scenario's in this run; otherwise two outputs would share one file.
    if (Name.empty() || Name == "device" || std::find(Names.begin(), Names.end(), Name) != Names.end()) {
      Err << "pcon: " << From.Label << ": its job would be named \"" << Name << "\", "
          << (Name.empty() ? "which is no name" : Name == "device" ? "the device dictionary's name" : "as another scenario's")
          << "; rename the file\n";
      Status = 1;
      continue;
    }
    Names.push_back(Name);
    Boot.PlanFile = Plan.Bytes;
    // Each disk is built in its own work directory under DIR and then moved to DIR/<name>.img. The
    // work directory is removed whether the build succeeded or not.
    Boot.WorkDirectory = Dir / (Name + ".work");
    fs::create_directories(Boot.WorkDirectory, Problem);
    fs::path Disk;
    const std::string Failed = e2e::BuildDiskImage(Boot, Disk);
    if (Failed.empty()) fs::rename(Disk, Dir / (Name + ".img"), Problem);
    fs::remove_all(Boot.WorkDirectory, Problem);
    if (!Failed.empty()) {
      Err << "pcon: " << From.Label << ": " << Failed << "\n";
      Status = 1;
      continue;
    }
    std::ofstream Job(Dir / (Name + ".yaml"), std::ios::binary | std::ios::trunc);
    // The job definition gets its name, the source label, UrlBase and the time limit. The printed
    // summary tells the lab to serve DIR at UrlBase.
    Job << LavaJobYaml({Name, From.Label, UrlBase, A.TimeLimit});
    if (!Job.flush()) {
      Err << "pcon: " << (Dir / (Name + ".yaml")).string() << ": cannot write\n";
      Status = 1;
      continue;
    }
    // Only jobs whose disk and definition were both written are kept for the summary.
    Jobs.emplace_back(Name, From.Label);
  }
  // With no job written the status is never 0, even if no step reported a failure.
  if (Jobs.empty()) return Status == 0 ? 1 : Status;
  // The U-Boot ROM and the device dictionary serve every job, so they are copied once, and only
  // when some job exists.
  fs::copy_file(Boot.FirmwareRom, Dir / "u-boot.rom", fs::copy_options::overwrite_existing, Problem);
  if (Problem) {
    Err << "pcon: " << Boot.FirmwareRom.string() << ": cannot copy U-Boot's ROM: " << Problem.message() << "\n";
    return 1;
  }
  std::ofstream Device(Dir / "device.yaml", std::ios::binary | std::ios::trunc);
  Device << LavaDeviceDictionary();
  if (!Device.flush()) {
    Err << "pcon: " << (Dir / "device.yaml").string() << ": cannot write\n";
    return 1;
  }
  for (const auto& [Name, From] : Jobs) {
    Out << (Dir / (Name + ".yaml")).string() << ": job for " << From << " (disk " << Name << ".img)\n";
  }
  Out << (Dir / "device.yaml").string() << ": device dictionary; the jobs fetch u-boot.rom and the disks from "
      << UrlBase << "/\n";
  // The suggested local command uses the first job. The other jobs run the same way with their own
  // file.
  Out << "run one here: lava-run --job-id 1 --output-dir " << (Dir / "out").string() << " --device "
      << (Dir / "device.yaml").string() << " " << (Dir / (Jobs.front().first + ".yaml")).string() << "\n";
  return Status;
}

// A finished job's log read back into the report `pcon boot` prints for the same scenario.
int LavaResultsCommand(const LavaArguments& A, std::istream& Stdin, std::ostream& Out, std::ostream& Err,
                       bool StdoutIsTerminal) {
  // Turns the harness records in a finished LAVA job's log into the report pcon boot prints,
  // compared with a simulator run of the same scenario. It needs exactly one scenario, the one the
  // job was made from, because the plan is rebuilt from it.
  if (A.Files.size() != 1) {
    Err << "pcon: --results reads one job's log; give the scenario its job was made from (given " << A.Files.size()
        << ")\n";
    return 2;
  }
  std::ifstream LogFile(A.Results, std::ios::binary);
  std::error_code Ignored;
  if (!LogFile || std::filesystem::is_directory(A.Results, Ignored)) {
    Err << "pcon: " << Printable(A.Results) << ": cannot read the job log"
        << (std::filesystem::is_directory(A.Results, Ignored) ? ": is a directory; give the log lava-run printed (or the server's job log)" : "")
        << "\n";
    return 1;
  }
  std::string LogText;
  // 256 << 20 is 268435456 bytes (256 MiB). The bounded read stops just past it, and the size test
  // refuses anything longer.
  constexpr size_t MaxLog = 256u << 20;
  if (!ReadBoundedTo(LogFile, LogText, MaxLog) || LogText.size() > MaxLog) {
    Err << "pcon: " << Printable(A.Results) << ": cannot read the job log, or it is over " << (MaxLog >> 20) << " MiB\n";
    return 1;
  }
  Source From;
  if (!ReadFile(A.Files[0], From, Stdin, Err)) return 1;
  std::optional<Scenario> Scenario = Load(From, Err);
  if (!Scenario) return 1;
  const BootPlan Plan = PlanForHarness(*Scenario);
  for (const ScenarioError& Error : Plan.Errors) {
    Err << FormatScenarioError(From.Label, {Error.Where, "cannot be played in real firmware: " + Error.Message}) << "\n";
  }
  if (!Plan.Errors.empty()) return 1;

  const LavaLog Log = ReadLavaLog(LogText);
  const std::string Label = Printable(A.Results);
  size_t Failed = 0;
  std::string FailedIds;
  for (const LavaCase& Case : Log.Cases) {
    if (Case.Result == "pass") continue;
    // Only the first 8 non-passing ids are kept. The first is prefixed ": " and the rest ", ", so
    // 10 failures list eight ids.
    if (Failed < 8) FailedIds += (Failed == 0 ? ": " : ", ") + Case.Id;
    Failed++;
  }
  // A log with no entries at all is refused as not a LAVA log before anything about the job is
  // printed.
  if (Log.Entries == 0) {
    Err << "pcon: " << Label << ": not a LAVA job log (no {\"lvl\", \"msg\"} entries)\n";
    return 1;
  }
  // When more than 8 cases failed, a trailing ", ..." marks the ids left out.
  Err << "lava: job " << (Log.JobResult.empty() ? "result missing (the job did not finish)" : Log.JobResult) << "; "
      << Log.Cases.size() << " test case" << (Log.Cases.size() == 1 ? "" : "s") << ", " << Failed << " failed"
      << (Failed > 8 ? FailedIds + ", ..." : FailedIds) << "\n";
  for (const std::string& Error : Log.Errors) Err << "lava: dispatcher error: " << Printable(Error, 300) << "\n";
  // The dispatcher errors are already printed, so a job that never reached the harness still shows
  // what went wrong.
  if (Log.Records.empty()) {
    Err << "pcon: " << Label << ": no harness report in the job log: the job never reached the harness\n";
    return 1;
  }
  e2e::BootOutcome Outcome;
  // The outcome is filled from the log instead of from a boot, so the same PrintBootReport as boot
  // prints it. A report that never ended counts as timed out, and the exit status follows the
  // harness's verdict.
  Outcome.Result.Parsed = e2e::ParseReport(Log.Records);
  const e2e::Report& Harness = Outcome.Result.Parsed;
  Outcome.Result.TimedOut = !Harness.Ended;
  Outcome.Result.ExitStatus = Harness.Verdict == "pass" ? 1 : 3;
  // The simulator replays the same plan bytes locally, giving the report the lab's is compared
  // against.
  const e2e::Report Simulated = e2e::RunInSimulator(&Plan.Bytes).Parsed;
  // A different platform name means the log belongs to another scenario's job. When the harness
  // refused the plan, the names are not compared.
  if (Harness.Platform != Simulated.Platform && Harness.PlanProblem.empty()) {
    Err << "pcon: " << Label << ": the job played platform \"" << Printable(Harness.Platform, 80) << "\"; "
        << From.Label << " is \"" << Printable(Simulated.Platform, 80) << "\"\n";
    return 1;
  }
  // The root cause first, as boot says it.
  const bool PlanRefused = !Harness.PlanProblem.empty();
  // Each flag requires the earlier ones to be false, in the order plan, load, entry, so only one
  // root cause is printed.
  const bool LoadFailed = !PlanRefused && Harness.LoadStatus && *Harness.LoadStatus != 0;
  const bool EntryFailed = !PlanRefused && !LoadFailed && Harness.EntryStatus && *Harness.EntryStatus != 0;
  // 24 bytes hold "0x", 16 hex digits and the terminator.
  char Status[24];
  if (PlanRefused) Err << "boot: the harness refused the platform it was given: " << Harness.PlanProblem << "\n";
  if (LoadFailed) {
    std::snprintf(Status, sizeof Status, "0x%016llX", static_cast<unsigned long long>(*Harness.LoadStatus));
    Err << "boot: U-Boot could not load the driver image: LoadImage returned " << Status << "\n";
  }
  if (EntryFailed) {
    std::snprintf(Status, sizeof Status, "0x%016llX", static_cast<unsigned long long>(*Harness.EntryStatus));
    Err << "boot: the driver image loaded but its entry point returned " << Status << "\n";
  }
  if (!Harness.Ended) Err << "boot: the harness's report in the log is incomplete (it never ended): not compared with the simulator\n";
  Err << "boot: the harness " << (Harness.Verdict == "pass" ? "passed" : "failed") << " in the lab\n";
  // The comparison runs only for a complete report from a driver that loaded and started.
  // Otherwise Agrees stays false and the status is 1.
  bool Agrees = Harness.Ended && !PlanRefused && !LoadFailed && !EntryFailed;
  if (Agrees) {
    Outcome.Simulated = Simulated;
    Outcome.Differences = e2e::CompareReports(Harness, Simulated);
    for (const std::string& Line : Outcome.Differences) Err << "differs: " << Line << "\n";
    Err << "boot: the simulator " << (Outcome.Differences.empty() ? "agrees on every record" : "disagrees") << "\n";
    Agrees = Outcome.Differences.empty();
  }
  // Status 0 needs both a passing harness and a simulator that agreed on every record.
  Outcome.Status = Outcome.Result.HarnessPassed() && Agrees ? 0 : 1;
  if (PlanRefused || LoadFailed) return 1;  // nothing ran to report, as boot
  BootPrint Print;
  Print.Json = A.Json;
  Print.Colour = UseColour(A.Color, StdoutIsTerminal);
  Print.CutShort = "the job's log ends before the harness's report does";
  // The expected report is read only when a report will be printed. A bad expected report still
  // returns 1.
  if (!A.Expect.empty()) {
    Print.Expected = LoadExpected(A.Expect, Stdin, Err);
    if (!Print.Expected) return 1;
    Print.ExpectedFrom = A.Expect;
  }
  return PrintBootReport(*Scenario, Plan, Outcome, Print, Out, Err);
}
#endif

// Checks how lava's options combine, returning 2 on any misuse, then either reads results or
// writes jobs. Without the real-firmware runner it stops with 2, after these checks.
int LavaCommand(const LavaArguments& A, std::istream& Stdin, std::ostream& Out, std::ostream& Err, bool StdoutIsTerminal) {
  if (A.Results.empty() && (A.OutDir.empty() || A.Files.empty())) {
    Err << "pcon: lava writes jobs with SCENARIO... --out DIR, or reads a job's log back with --results LOG SCENARIO\n";
    return 2;
  }
  if (!A.Results.empty() && !A.OutDir.empty()) {
    Err << "pcon: --results reads a finished job; --out writes jobs: give one of them\n";
    return 2;
  }
  // --json and --expect shape the printed report, which exists only when reading results.
  if (A.Results.empty() && (A.Json || !A.Expect.empty())) {
    Err << "pcon: --json and --expect go with --results\n";
    return 2;
  }
  if (std::count(A.Files.begin(), A.Files.end(), "-") > 1) {
    Err << "pcon: standard input (-) can be read once only\n";
    return 2;
  }
#ifdef PC_HAVE_REAL_FIRMWARE
  if (!A.Results.empty()) return LavaResultsCommand(A, Stdin, Out, Err, StdoutIsTerminal);
  return LavaJobsCommand(A, Stdin, Out, Err);
#else
  (void)Stdin;
  (void)Out;
  (void)StdoutIsTerminal;
  Err << "pcon: this build has no real-firmware runner (it needs the image build without "
         "sanitizers)\n";
  return 2;
#endif
}
}  // namespace

// Reads standard input from std::cin. The overload below takes any input stream.
int PconMain(int Argc, const char* const* Argv, std::ostream& Out, std::ostream& Err, bool StdoutIsTerminal) {
  return PconMain(Argc, Argv, std::cin, Out, Err, StdoutIsTerminal);
}

// Declares every subcommand and its options with CLI11, parses, and runs the chosen subcommand
// with its filled argument struct. Unknown subcommands and parse errors return 2, and --help and
// --version return through App.exit. An exception from a command becomes an internal error with
// status 3.
int PconMain(int Argc, const char* const* Argv, std::istream& In, std::ostream& Out, std::ostream& Err,
             bool StdoutIsTerminal) {
  CLI::App App{"pcon: runs the platform console driver on a described platform and reports what it did.", "pcon"};
  // Exactly one subcommand must be given. With fallthrough off, an option unknown to a subcommand
  // is not tried on the top level.
  App.require_subcommand(1);
  App.fallthrough(false);
  // The version text also carries the scenario version and the report schema number.
  App.set_version_flag("--version", std::string("pcon ") + kPconVersion + " (scenario version " +
                                        std::to_string(kScenarioVersion) + ", report schema " +
                                        std::to_string(kReportSchema) + ")");

  CLI::App* Run = App.add_subcommand(
      "run", "Run scenarios in the firmware simulator and report what the driver decided and why; "
             "without a file, runs the built-in desktop platform (examples/desktop.json)");
  // Options bind straight into RunWith, which is read only after parsing succeeds and run is the
  // parsed subcommand.
  RunArguments RunWith;
  Run->add_option("scenarios", RunWith.Files, "Scenario files (JSON, format in docs/scenario.md); - reads standard input");
  Run->add_flag("--json", RunWith.Json, "Print the report as JSON (schema in docs/report.md)");
  Run->add_option("--color", RunWith.Color, "Colour the text report: auto (on a terminal), always, never")
      ->check(CLI::IsMember({"auto", "always", "never"}));
  Run->add_option("--expect", RunWith.Expect,
                  "Compare with an expected JSON report and print only the differences (exit status 1 when "
                  "there are any)");
  Run->add_flag("--all-strings", RunWith.AllStrings,
                "List every HII string in the text report (by default only those rewritten from the version table)");
  Run->add_flag("--update", RunWith.Update,
                "With --expect: rewrite the expected report with this run's when they differ (exit status 0)");
  Run->add_option("--only", RunWith.Only,
                  "Print only these sections, comma-separated, named as the report's headings (driver, platform, actions, "
                  "final-state, ...)")
      ->type_name("SECTIONS");
  Run->add_option("--device", RunWith.Device,
                  "Print only this device's rows (an adapter with its outputs): platform, dispatch, tags, holders, consoles")
      ->type_name("NAME");
  Run->add_flag("--trace", RunWith.Trace,
                "Also list every firmware-service call the simulator logged, in order, with its arguments and status "
                "(protocol installs and removals, opens and closes, SetVariable, the binding calls)");
  Run->add_option("--screen", RunWith.Png, "Also draw the screens as the run left them (the debug code where a user sees it) into this PNG file");

  CLI::App* Check = App.add_subcommand("check", "Check scenario files without running them; prints what each holds");
  std::vector<std::string> Files;
  bool CheckJson = false;
  Check->add_option("scenarios", Files, "Scenario files (JSON); - reads standard input")->required();
  Check->add_flag("--json", CheckJson, "Print the outcome as JSON: per file, its problems and what it holds");

  CLI::App* Boot = App.add_subcommand(
      "boot", "Boot PlatformConsole.efi in QEMU under U-Boot with a harness that plays the scenario's devices, "
              "report what the driver did as run does, and compare with the simulator run of the same file; "
              "without a file, the built-in desktop platform (examples/desktop.json)");
  BootArguments BootWith;
  Boot->add_option("scenario", BootWith.File, "Scenario file (JSON); - reads standard input");
  Boot->add_flag("--json", BootWith.Json, "Print the report as JSON (the run schema, with a simulator comparison)");
  Boot->add_option("--color", BootWith.Color, "Colour the text report: auto (on a terminal), always, never")
      ->check(CLI::IsMember({"auto", "always", "never"}));
  Boot->add_flag("--records", BootWith.Records, "Print the harness's report records instead of the report");
  Boot->add_flag("--console", BootWith.Console, "Print the whole serial console instead of the report");
  Boot->add_flag("--trace", BootWith.Trace,
                 "Also list every firmware-service call the driver made while starting in U-Boot (what it named, status, "
                 "time) beside the simulator's, and split its start-up time into services, counter window and own code");
  Boot->add_flag("--partial", BootWith.Partial,
                 "Leave out what real firmware cannot play (each listed at its JSON path, with why) and play the "
                 "rest; the comparison with pcon run leaves out the same");
  Boot->add_flag("--compare", BootWith.Compare,
                 "Compare with the simulator and list every difference (always done; kept for older scripts)");
  // CLI11 refuses a time limit outside 1 to 3600 seconds during parsing, so BootCommand never sees
  // one.
  Boot->add_option("--time-limit", BootWith.TimeLimit, "Seconds before QEMU is stopped")
      ->check(CLI::Range(1, 3600));
  Boot->add_option("--driver", BootWith.Driver,
                   "The driver image to boot in QEMU (default: this build's); the simulator side of --compare "
                   "always runs this program's host build of the sources");
  Boot->add_option("--only", BootWith.Only, "Print only these sections, comma-separated, as pcon run --only")
      ->type_name("SECTIONS");
  Boot->add_option("--device", BootWith.Device, "Print only this device's rows, as pcon run --device")->type_name("NAME");
  Boot->add_option("--keep", BootWith.Keep,
                   "Keep the disk image and console log in this directory (default: a temporary directory, "
                   "removed afterwards)");

  CLI::App* Lava = App.add_subcommand(
      "lava", "Write each scenario's real-firmware run as a LAVA job (disk image, job definition and the device "
              "dictionary of a QEMU worker), or read a finished job's log back into the report boot prints");
  LavaArguments LavaWith;
  Lava->add_option("scenarios", LavaWith.Files, "Scenario files (JSON); with --results, the one the job was made from");
  Lava->add_option("--out", LavaWith.OutDir, "Write DIR/<name>.yaml and DIR/<name>.img per scenario, DIR/u-boot.rom and DIR/device.yaml")
      ->type_name("DIR");
  Lava->add_option("--url-base", LavaWith.UrlBase, "Where the lab serves the files of DIR (default: file:// and DIR)")
      ->type_name("URL");
  Lava->add_option("--driver", LavaWith.Driver, "The driver image to put on the disks (default: this build's)");
  Lava->add_option("--time-limit", LavaWith.TimeLimit, "Seconds the boot and the test action may take (rounded up to minutes)")
      ->check(CLI::Range(1, 3600));
  Lava->add_option("--results", LavaWith.Results, "A finished job's log (lava-run's output, or the server's job log)")
      ->type_name("JOB-OUTPUT");
  Lava->add_flag("--json", LavaWith.Json, "With --results: the report as JSON, as boot --json writes it");
  Lava->add_option("--color", LavaWith.Color, "Colour the text report: auto (on a terminal), always, never")
      ->check(CLI::IsMember({"auto", "always", "never"}));
  Lava->add_option("--expect", LavaWith.Expect,
                   "With --results: compare with a JSON report (pcon boot --json of the same file) and print only the differences");

  // One ViewArguments serves every view: each view subcommand binds its options to the same
  // fields. This holds because only one subcommand is parsed.
  ViewArguments ViewWith;
  // Keyed by name, so the dispatch loop finds the parsed view whatever order the views were added
  // in.
  std::map<std::string, CLI::App*> Views;
  for (const auto& [Name, Help] : std::vector<std::pair<const char*, const char*>>{
           {"vars", "The variables after the run, as a firmware shell dumps them: attributes (NV, BS, RT), "
                    "vendor GUID, size, hex and the device-path text"},
           {"devtree", "The device handles after the run as a tree: each controller with the children opened "
                       "BY_CHILD_CONTROLLER below it"},
           {"handles", "Every handle after the run with its protocols and who opened each, with which attributes"},
           {"bindings", "The driver bindings (and other drivers) after the run with the controllers each manages"},
           {"drivers", "The drivers after the run as a firmware shell lists them: version, bus or device driver, "
                       "controllers managed, children, driver name and image name"},
           {"memmap", "The live pool allocations after the run by memory type, then one by one"},
           {"screen", "The simulated screens after the run (the system console, the scenario's text console and every text display) as text; "
                      "--screen FILE.png draws them"}}) {
    CLI::App* View = App.add_subcommand(Name, Help);
    View->add_option("scenario", ViewWith.File, "Scenario file (default: the built-in desktop platform); - reads standard input");
    View->add_flag("--json", ViewWith.Json, "Print the view as JSON");
    View->add_option("--after", ViewWith.After,
                     "Show the firmware as it was after action N (Action 1 is the first; 0: before any action) "
                     "instead of at the end of the run")
        ->type_name("N");
    // vars, handles and screen each add their own option. The other views take only the scenario,
    // --json and --after.
    if (std::string(Name) == "vars") {
      View->add_option("--name", ViewWith.Select, "Only the variables of this name");
      View->add_flag("--store", ViewWith.Store,
                     "Once boot services have ended, also the variables without RT (the whole store, not what "
                     "GetVariable finds then)");
    }
    if (std::string(Name) == "handles") View->add_option("--handle", ViewWith.Select, "Only this handle (h7) or device name");
    if (std::string(Name) == "screen") View->add_option("--screen", ViewWith.Png, "Also draw the screens into this PNG file");
    Views[Name] = View;
  }

  CLI::App* Devpath = App.add_subcommand("devpath", "Convert device paths between hex bytes and the UEFI text form, either way");
  std::vector<std::string> Paths;
  std::string PathFrom = "auto";
  bool PathJson = false;
  Devpath->add_option("paths", Paths, "Device paths: hex bytes (blanks allowed) or text such as PciRoot(0x0)/Pci(0x1F,0x0)")
      ->required();
  Devpath->add_option("--from", PathFrom, "The form of the input: auto (hex when only hex digits), hex, text")
      ->check(CLI::IsMember({"auto", "hex", "text"}));
  Devpath->add_flag("--json", PathJson, "Print both forms of each path as JSON");

  // CLI11 would call an unknown first word a missing subcommand; name it instead.
  const std::string First = Argc > 1 ? Argv[1] : "";
  std::vector<std::string> Names;
  for (const CLI::App* Sub : App.get_subcommands([](const CLI::App*) { return true; })) Names.push_back(Sub->get_name());
  // Only a first word that does not start with '-' and names no subcommand is caught here, so
  // --help and --version go on to CLI11. The list follows the order the subcommands were added,
  // with the last two joined by " or ".
  if (Argc > 1 && Argv[1][0] != '-' && std::find(Names.begin(), Names.end(), First) == Names.end()) {
    std::string List;
    for (size_t I = 0; I < Names.size(); I++) List += (I == 0 ? "" : I + 1 == Names.size() ? " or " : ", ") + Names[I];
    Err << "pcon: unknown subcommand \"" << Printable(Argv[1], 60) << "\"; expected " << List << " (see pcon --help)\n";
    return 2;
  }
  try {
    App.parse(Argc, Argv);
  } catch (const CLI::ParseError& Problem) {
    // A ParseError with exit code 0 is --help or --version, which App.exit prints with its own
    // status. Any other error is flattened to one line and returns 2.
    if (Problem.get_exit_code() == 0) return App.exit(Problem, Out, Err);  // --help, --version
    std::string Message = Problem.what();
    std::replace(Message.begin(), Message.end(), '\n', ' ');
    Err << "pcon: " << Printable(Message, 400) << " (see pcon --help)\n";
    return 2;
  }
  try {
    // Only one subcommand can be parsed, so the first that reports parsed is the one run.
    if (Run->parsed()) return RunCommand(RunWith, In, Out, Err, StdoutIsTerminal);
    if (Check->parsed()) return CheckCommand(Files, CheckJson, In, Out, Err);
    if (Boot->parsed()) return BootCommand(BootWith, In, Out, Err, StdoutIsTerminal);
    if (Lava->parsed()) return LavaCommand(LavaWith, In, Out, Err, StdoutIsTerminal);
    if (Devpath->parsed()) return DevpathCommand(Paths, PathFrom, PathJson, Out, Err);
    for (const auto& [Name, View] : Views) {
      if (View->parsed()) return ViewCommand(Name, ViewWith, In, Out, Err);
    }
  } catch (const std::exception& Problem) {
    Err << "pcon: internal error: " << Problem.what() << "\n";
    return 3;
  }
  // Reached only when no subcommand reported itself parsed.
  return 2;
}

}  // namespace pctool
