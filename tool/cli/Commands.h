// The subcommands of pcon and what they share (reading a scenario, colour, the expected report of
// --expect), for the command line in tool/cli/Cli.cpp. Each subcommand returns the process's exit
// status: 0 on success, non-zero after a one-line reason on Err.
#pragma once

#include <istream>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tool/boot/BootPlatform.h"
#include "tool/report/Report.h"
#include "tool/report/ReportFilter.h"
#include "tool/scenario/Scenario.h"

namespace pctool::cli {

// A scenario's text and where it came from.
struct Source {
  std::string Label;  // file name, or a description of the built-in platform
  std::string Text;
};

struct RunArguments {
  std::vector<std::string> Files;
  bool Json = false;
  std::string Color = "auto";
  std::string Expect;
  bool Update = false;  // --update: rewrite the expected report with this run's
  bool AllStrings = false;  // every HII string in the text report, not only the rewritten ones
  std::string Png;  // --screen: the screens as a picture
  std::string Only;    // --only: the sections to print
  std::string Device;  // --device: one device's rows
  bool Trace = false;  // --trace: every firmware-service call the simulator logged
};

// The views run one scenario (the built-in desktop without one) and show the firmware as the
// run left it.
struct ViewArguments {
  std::string File;
  bool Json = false;
  std::string Select;  // vars: a variable name; handles: a handle or device name
  std::string Png;     // screen: the picture's file
  std::string After;   // the action after which to show the firmware; empty: the end of the run
  bool Store = false;  // vars: the whole store, also once boot services have ended
  std::string Only;    // hex: the kinds to dump, comma-separated
  size_t Lines = 16;   // hex: the lines of each dump
  bool All = false;    // hex: every byte
};

// pcon boot.
struct BootArguments {
  std::string File;  // empty: the built-in desktop platform
  bool Json = false;
  std::string Color = "auto";
  bool Records = false;
  bool Console = false;
  bool Partial = false;
  bool Trace = false;
  bool Compare = false;  // kept for older scripts: the comparison always runs
  int TimeLimit = 60;
  bool TimeLimitGiven = false;
  std::string Driver;
  std::string Keep;
  std::string Only;
  std::string Device;
  int GdbPort = 0;  // --gdb: QEMU's gdb server's port on 127.0.0.1; 0: no debugger
};

// pcon lava: jobs written, or a job's log read back.
struct LavaArguments {
  std::vector<std::string> Files;
  std::string OutDir;
  std::string UrlBase;
  std::string Driver;
  int TimeLimit = 60;
  std::string Results;  // a finished job's log to read back
  bool Json = false;
  std::string Color = "auto";
  std::vector<std::string> Expect;  // one per scenario, in their order
  bool Partial = false;             // leave out what the harness cannot play, as boot --partial
  std::string Submit;               // a LAVA server's URL: submit the jobs, wait, read them back
  std::string TokenFile;            // its token (else PCON_LAVA_TOKEN)
  int Wait = 0;                     // seconds to wait for the jobs; 0: 30 minutes
  double Poll = 1.0;                // seconds between two questions to the server
  std::vector<std::string> Tags;    // device tags the jobs ask for
};

// The handles a scenario's devices make: one each, and one per output and controller.
size_t HandleCount(const Scenario& S);
// At most one byte past Limit from In. False when the stream failed.
bool ReadBoundedTo(std::istream& In, std::string& Text, size_t Limit);
// A scenario from a file, or from standard input when the name is "-", bounded by the scenario
// size limit; false after the line that says why.
bool ReadFile(const std::string& File, Source& Into, std::istream& Stdin, std::ostream& Err);
// The scenario, or every problem of it on Err and nothing.
std::optional<Scenario> Load(const Source& From, std::ostream& Err);
// --only and --device read; nothing after the line that says what is wrong.
std::optional<Narrowing> ReadNarrowing(const std::string& Only, const std::string& Device, std::ostream& Err);
bool NarrowReport(Report& R, const Narrowing& N, const std::string& Label, std::ostream& Err);
bool UseColour(const std::string& Color, bool StdoutIsTerminal);
// A value as a difference line shows it: short, on one line.
std::string Brief(const nlohmann::ordered_json& Value);
std::optional<nlohmann::ordered_json> LoadExpected(const std::string& File, std::istream& Stdin, std::ostream& Err);
// "1 action", "3 actions".
std::string Count(size_t N, const char* Noun);

// A scenario as the harness plays it: with Partial, what it cannot play is left out (each said on
// Err at its JSON path); without, it is refused. Nothing after the lines that say why.
struct HarnessScenario {
  Scenario Played;
  BootPlan Plan;
  std::vector<ScenarioError> LeftOut;
};
std::optional<HarnessScenario> ForHarness(const std::string& Label, Scenario S, bool Partial, std::ostream& Err);

int RunCommand(const RunArguments& A, std::istream& Stdin, std::ostream& Out, std::ostream& Err, bool StdoutIsTerminal);
int CheckCommand(const std::vector<std::string>& Files, bool Json, std::istream& Stdin, std::ostream& Out,
                 std::ostream& Err);
int ViewCommand(const std::string& View, const ViewArguments& A, std::istream& Stdin, std::ostream& Out, std::ostream& Err);
int DevpathCommand(const std::vector<std::string>& Inputs, const std::string& From, bool Json, std::ostream& Out,
                   std::ostream& Err);
int BootCommand(const BootArguments& Arguments, std::istream& Stdin, std::ostream& Out, std::ostream& Err,
                bool StdoutIsTerminal);
// pcon import-vars: console variables from efivarfs files, directories of them, or efivar --print
// dumps, printed as a scenario; other variables are listed on Err and skipped.
int ImportVarsCommand(const std::vector<std::string>& Paths, std::istream& Stdin, std::ostream& Out, std::ostream& Err);
int LavaCommand(const LavaArguments& A, std::istream& Stdin, std::ostream& Out, std::ostream& Err, bool StdoutIsTerminal);
// What boot and lava say in a build without the real-firmware runner; the exit status 2.
int NoRealFirmwareRunner(std::ostream& Err);

}  // namespace pctool::cli
