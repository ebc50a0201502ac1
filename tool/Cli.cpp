#include "tool/Cli.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#ifdef PC_HAVE_REAL_FIRMWARE
#include "e2e/BootCommand.h"
#endif
#include "tool/DefaultPlatform.h"
#include "tool/Report.h"
#include "tool/Runner.h"
#include "tool/Scenario.h"

namespace pctool {
namespace {

struct Source {
  std::string Label;  // file name, or a description of the built-in platform
  std::string Text;
};

bool ReadFile(const std::string& File, Source& Into, std::ostream& Err) {
  std::error_code Ignored;
  if (std::filesystem::is_directory(File, Ignored)) {
    Err << "pcon: " << File << ": is a directory; expected a scenario file\n";
    return false;
  }
  std::ifstream In(File, std::ios::binary);
  if (!In) {
    Err << "pcon: " << File << ": cannot read: " << std::strerror(errno) << "\n";
    return false;
  }
  std::stringstream Buffer;
  Buffer << In.rdbuf();
  if (In.bad()) {
    Err << "pcon: " << File << ": cannot read\n";
    return false;
  }
  Into = {File, Buffer.str()};
  return true;
}

// Every problem of the scenario, one line each; nothing runs unless there is none.
std::optional<Scenario> Load(const Source& From, std::ostream& Err) {
  ScenarioLoad Loaded = ParseScenario(From.Text);
  for (const ScenarioError& Error : Loaded.Errors) Err << FormatScenarioError(From.Label, Error) << "\n";
  return std::move(Loaded.Value);
}

int RunCommand(const std::string& File, bool Json, const std::string& Color, std::ostream& Out,
               std::ostream& Err, bool StdoutIsTerminal) {
  Source From{"built-in desktop platform", std::string(BuiltInDesktopScenario())};
  if (!File.empty() && !ReadFile(File, From, Err)) return 1;
  std::optional<Scenario> Scenario = Load(From, Err);
  if (!Scenario) return 1;

  Report Report = RunScenario(*Scenario);
  if (Json) {
    Out << RenderJson(Report).dump(2) << "\n";
  } else {
    bool Colour = Color == "always" || (Color == "auto" && StdoutIsTerminal && std::getenv("NO_COLOR") == nullptr);
    Out << RenderText(Report, Colour);
  }
  if (Report.Driver.EntryStatus != "EFI_SUCCESS") {
    Err << "pcon: the driver's entry point returned " << Report.Driver.EntryStatus << "\n";
    return 1;
  }
  return 0;
}

std::string Count(size_t N, const char* Noun) {
  return std::to_string(N) + " " + Noun + (N == 1 ? "" : "s");
}

int CheckCommand(const std::vector<std::string>& Files, std::ostream& Out, std::ostream& Err) {
  int Status = 0;
  for (const std::string& File : Files) {
    Source From;
    if (!ReadFile(File, From, Err)) {
      Status = 1;
      continue;
    }
    std::optional<Scenario> Scenario = Load(From, Err);
    if (!Scenario) {
      Status = 1;
      continue;
    }
    size_t Handles = 0;
    for (const DeviceSpec& D : Scenario->Devices) {
      Handles += 1 + D.Outputs.size() + D.Controllers.size();
      for (const ControllerSpec& C : D.Controllers) Handles += C.Outputs.size();
    }
    Out << File << ": ok: " << Count(Scenario->Variables.size(), "variable") << ", "
        << Count(Scenario->Devices.size(), "device") << " (" << Count(Handles, "handle") << "), "
        << Count(Scenario->Actions.size(), "action") << "\n";
  }
  return Status;
}

struct BootArguments {
  bool Console = false;
  bool Compare = false;
  int TimeLimit = 60;
  std::string Driver;
};

int BootCommand(const BootArguments& Arguments, std::ostream& Out, std::ostream& Err) {
#ifdef PC_HAVE_REAL_FIRMWARE
  e2e::BootCommandOptions Options;
  Options.Console = Arguments.Console;
  Options.Compare = Arguments.Compare;
  Options.Boot.TimeLimit = std::chrono::seconds(Arguments.TimeLimit);
  if (!Arguments.Driver.empty()) Options.Boot.DriverFile = Arguments.Driver;
  return e2e::RunBootCommand(Options, Out, Err);
#else
  Err << "pcon: this build has no real-firmware runner (it needs the image build without "
         "sanitizers)\n";
  return 2;
#endif
}

}  // namespace

int PconMain(int Argc, const char* const* Argv, std::ostream& Out, std::ostream& Err, bool StdoutIsTerminal) {
  CLI::App App{"pcon: runs the platform console driver on a described platform and reports what it did.", "pcon"};
  App.require_subcommand(1);
  App.fallthrough(false);

  CLI::App* Run = App.add_subcommand(
      "run", "Run a scenario in the firmware simulator and report what the driver decided; without a "
             "file, runs the built-in desktop platform (examples/desktop.json)");
  std::string File;
  bool Json = false;
  std::string Color = "auto";
  Run->add_option("scenario", File, "Scenario file (JSON, format in docs/scenario.md)");
  Run->add_flag("--json", Json, "Print the report as JSON (schema in docs/report.md)");
  Run->add_option("--color", Color, "Colour the text report: auto (on a terminal), always, never")
      ->check(CLI::IsMember({"auto", "always", "never"}));

  CLI::App* Check = App.add_subcommand("check", "Check scenario files without running them; prints what each holds");
  std::vector<std::string> Files;
  Check->add_option("scenarios", Files, "Scenario files (JSON)")->required();

  CLI::App* Boot = App.add_subcommand(
      "boot", "Boot PlatformConsole.efi in QEMU under U-Boot with the platform harness and print "
              "its report (the harness's platform, not a scenario file)");
  BootArguments BootWith;
  Boot->add_flag("--console", BootWith.Console, "Print the whole serial console instead of the report records");
  Boot->add_flag("--compare", BootWith.Compare,
                 "Also run the same platform in the simulator and list every difference");
  Boot->add_option("--time-limit", BootWith.TimeLimit, "Seconds before QEMU is stopped")
      ->check(CLI::Range(1, 3600));
  Boot->add_option("--driver", BootWith.Driver, "The driver image to boot (default: this build's)");

  // CLI11 would call an unknown first word a missing subcommand; name it instead.
  const std::string First = Argc > 1 ? Argv[1] : "";
  if (Argc > 1 && Argv[1][0] != '-' && First != "run" && First != "check" && First != "boot") {
    Err << "pcon: unknown subcommand \"" << Argv[1] << "\"; expected run, check or boot (see pcon --help)\n";
    return 2;
  }
  try {
    App.parse(Argc, Argv);
  } catch (const CLI::ParseError& Problem) {
    if (Problem.get_exit_code() == 0) return App.exit(Problem, Out, Err);  // --help
    std::string Message = Problem.what();
    std::replace(Message.begin(), Message.end(), '\n', ' ');
    Err << "pcon: " << Message << " (see pcon --help)\n";
    return 2;
  }
  try {
    if (Run->parsed()) return RunCommand(File, Json, Color, Out, Err, StdoutIsTerminal);
    if (Check->parsed()) return CheckCommand(Files, Out, Err);
    if (Boot->parsed()) return BootCommand(BootWith, Out, Err);
  } catch (const std::exception& Problem) {
    Err << "pcon: internal error: " << Problem.what() << "\n";
    return 3;
  }
  return 2;
}

}  // namespace pctool
