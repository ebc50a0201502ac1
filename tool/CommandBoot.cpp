/*
 * Implements the `boot` and `lava` subcommands. `boot` loads a scenario, or the built-in desktop
 * scenario when no file is given. It refuses what the real-firmware harness cannot play, or with
 * --partial leaves those parts out. It then checks the narrowing and the driver path, boots, and
 * prints a report. `lava` either writes one disk image and job file per scenario, plus a shared
 * ROM copy and device dictionary, into an output directory. Or it rebuilds a boot outcome from a
 * finished job's log, compares it with a simulator run of the same plan, and prints the same
 * report `boot` does. Input and run failures return 1, and usage errors and builds without
 * PC_HAVE_REAL_FIRMWARE return 2.
 */
#include "tool/Commands.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#ifdef PC_HAVE_REAL_FIRMWARE
#include "e2e/BootCommand.h"
#include "e2e/Compare.h"
#include "e2e/SimPlatform.h"
#endif
#include "tool/BootGdb.h"
#include "tool/BootPlatform.h"
#include "tool/BootReport.h"
#include "tool/DefaultPlatform.h"
#include "tool/Lava.h"
#include "tool/Text.h"

namespace pctool::cli {

int BootCommand(const BootArguments& Arguments, std::istream& Stdin, std::ostream& Out, std::ostream& Err,
                bool StdoutIsTerminal) {
  Source From{"built-in desktop platform", std::string(BuiltInDesktopScenario())};
  // A file argument replaces the built-in scenario text in From; if it cannot be read, the command
  // stops with 1 before loading anything.
  if (!Arguments.File.empty() && !ReadFile(Arguments.File, From, Stdin, Err)) return 1;
  std::optional<Scenario> Scenario = Load(From, Err);
  if (!Scenario) return 1;
  // What the harness cannot play is refused before anything boots, as check refuses a file; with
  // --partial it is left out instead (and said so), and the rest is played and compared.
  std::vector<ScenarioError> LeftOut;
  if (Arguments.Partial) {
    // LeaveOutRefused sorts refusals three ways. Errors cannot be removed and stop the run.
    // LeftOut are reported and kept so the printed report can list them. Played replaces the
    // scenario, so planning below sees only what remains.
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
  // Planning runs again after --partial; its Errors still stop the run, and its Bytes become the
  // plan file the harness is booted with.
  const BootPlan Plan = PlanForHarness(*Scenario);
  for (const ScenarioError& Error : Plan.Errors) {
    Err << FormatScenarioError(From.Label, {Error.Where, "cannot be played in real firmware: " + Error.Message}) << "\n";
  }
  if (!Plan.Errors.empty()) return 1;
  // ReadNarrowing checks --only and --device together; an empty optional means it rejected them.
  const std::optional<Narrowing> Narrow = ReadNarrowing(Arguments.Only, Arguments.Device, Err);
  if (!Narrow) return 1;
  if (!Arguments.Device.empty()) {
    // An unknown device is refused before anything boots.
    Report Names;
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
    // The error_code overload does not throw: a missing path reports not_found, and other failures
    // report file_type::none, which falls through to the "not a regular file" message.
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
  Options.Boot.PlanFile = Plan.Bytes;
  // Driver choice: an explicit --driver wins; otherwise a plan that needs the unload function
  // switches to the unload variant; otherwise DriverFile keeps its default.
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
  // A port of 0 means no debugger. Otherwise the symbols are prepared before booting, and a
  // mismatch stops the command with 1.
  if (Arguments.GdbPort != 0) {
    // The debug variant is the symbol file of the image booted only when their code and data are
    // the same; otherwise breakpoints would land in the wrong places, and nothing boots.
    std::string Why;
    const std::optional<GdbSymbols> Symbols =
        PrepareGdb(Options.Boot.DriverFile, e2e::DebugImageFile(), PC_SOURCE_DIR, static_cast<uint16_t>(Arguments.GdbPort), Why);
    if (!Symbols) {
      Err << "pcon: --gdb: " << Why << "\n";
      return 1;
    }
    const uint16_t Port = static_cast<uint16_t>(Arguments.GdbPort);
    Options.Boot.GdbPort = Port;
    // An explicit --time-limit is kept; otherwise a debug session gets an hour, because the
    // debugger holds the firmware stopped.
    if (!Arguments.TimeLimitGiven) Options.Boot.TimeLimit = std::chrono::seconds(3600);
    Options.MaxBoots = 1;  // a run stopped in a debugger measures the counter rate wrong: that is no reason to boot again
    // The callback copies Symbols and Port and holds Err by reference. Each console line that
    // parses as a load line prints connection instructions. The flush shows them at once while the
    // harness waits for the debugger.
    Options.Boot.ConsoleLine = [&Err, Symbols = *Symbols, Port](const std::string& Line) {
      if (const std::optional<GdbLoad> Load = ParseGdbLoadLine(Line)) Err << GdbInstructions(*Load, Symbols, Port) << std::flush;
    };
    Err << "boot: QEMU's gdb server will listen on 127.0.0.1:" << Port
        << "; the harness waits for a debugger once it has loaded the driver (time limit "
        << Options.Boot.TimeLimit.count() << " s)\n";
  }
  // --records and --console hand the whole run to RunBootCommand, which writes to Out itself; the
  // report below is skipped.
  if (Arguments.Records || Arguments.Console) return e2e::RunBootCommand(Options, Out, Err);
  const e2e::BootOutcome Outcome = e2e::RunBoot(Options, Err);
  if (Outcome.Result.Interrupted != 0) return Outcome.Status;  // stopped by a signal: nothing to report
  // The report is given the scenario after --partial, the plan, the outcome, and what was left
  // out, so the left-out parts can be named.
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
  // 2 marks a build that lacks the runner, apart from a failed run's 1.
  Err << "pcon: this build has no real-firmware runner (it needs the image build without "
         "sanitizers)\n";
  return 2;
#endif
}

#ifdef PC_HAVE_REAL_FIRMWARE
namespace {

// DIR/<name>.img, DIR/<name>.yaml for each scenario, DIR/u-boot.rom and DIR/device.yaml.
int LavaJobsCommand(const LavaArguments& A, std::istream& Stdin, std::ostream& Out, std::ostream& Err) {
  namespace fs = std::filesystem;
  // Problem is reused by later filesystem calls. is_directory is also checked because
  // create_directories can succeed on a path that already exists as something else.
  std::error_code Problem;
  fs::create_directories(A.OutDir, Problem);
  if (Problem || !fs::is_directory(A.OutDir)) {
    Err << "pcon: " << Printable(A.OutDir) << ": cannot create the directory" << (Problem ? ": " + Problem.message() : "") << "\n";
    return 1;
  }
  const fs::path Dir = fs::absolute(A.OutDir).lexically_normal();
  const std::string UrlBase = A.UrlBase.empty() ? "file://" + Dir.string() : A.UrlBase;
  // Boot is shared by every scenario: PlanFile and WorkDirectory are set again for each one, while
  // DriverFile and FirmwareRom stay as set here.
  e2e::BootOptions Boot = e2e::DefaultBootOptions();
  if (!A.Driver.empty()) Boot.DriverFile = A.Driver;
  int Status = 0;
  std::vector<std::string> Names;
  std::vector<std::pair<std::string, std::string>> Jobs;  // name, source
  // A scenario that fails sets Status to 1 and the loop moves on, so one bad file does not stop
  // the others.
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
    // Standard input has no file name, so its job is named after the scenario instead.
    const std::string Name = LavaJobName(File == "-" ? Scenario->Name : File);
    // Job names must be non-empty, not "device", which would overwrite device.yaml, and unique.
    // When two files map to the same name, the second is refused.
    if (Name.empty() || Name == "device" || std::find(Names.begin(), Names.end(), Name) != Names.end()) {
      Err << "pcon: " << From.Label << ": its job would be named \"" << Name << "\", "
          << (Name.empty() ? "which is no name" : Name == "device" ? "the device dictionary's name" : "as another scenario's")
          << "; rename the file\n";
      Status = 1;
      continue;
    }
    Names.push_back(Name);
    Boot.PlanFile = Plan.Bytes;
    // Each job builds in its own DIR/<name>.work. On success the image is renamed to
    // DIR/<name>.img; the work directory is removed either way.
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
    Job << LavaJobYaml({Name, From.Label, UrlBase, A.TimeLimit});
    // The flush surfaces a failed open or write as the stream's state.
    if (!Job.flush()) {
      Err << "pcon: " << (Dir / (Name + ".yaml")).string() << ": cannot write\n";
      Status = 1;
      continue;
    }
    // Only jobs whose image and YAML were both written are listed and counted.
    Jobs.emplace_back(Name, From.Label);
  }
  // With no job written the result is at least 1, and nothing shared is written.
  if (Jobs.empty()) return Status == 0 ? 1 : Status;
  // The ROM and the device dictionary are shared by all jobs, so they are written once, after the
  // loop.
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
  // The example lava-run command runs the first job written.
  Out << "run one here: lava-run --job-id 1 --output-dir " << (Dir / "out").string() << " --device "
      << (Dir / "device.yaml").string() << " " << (Dir / (Jobs.front().first + ".yaml")).string() << "\n";
  return Status;
}

// A finished job's log read back into the report `pcon boot` prints for the same scenario.
int LavaResultsCommand(const LavaArguments& A, std::istream& Stdin, std::ostream& Out, std::ostream& Err,
                       bool StdoutIsTerminal) {
  // One log belongs to one job, so exactly one scenario is accepted.
  if (A.Files.size() != 1) {
    Err << "pcon: --results reads one job's log; give the scenario its job was made from (given " << A.Files.size()
        << ")\n";
    return 2;
  }
  std::ifstream LogFile(A.Results, std::ios::binary);
  std::error_code Ignored;
  // A directory is checked separately because opening one as an ifstream can succeed on some
  // platforms.
  if (!LogFile || std::filesystem::is_directory(A.Results, Ignored)) {
    Err << "pcon: " << Printable(A.Results) << ": cannot read the job log"
        << (std::filesystem::is_directory(A.Results, Ignored) ? ": is a directory; give the log lava-run printed (or the server's job log)" : "")
        << "\n";
    return 1;
  }
  std::string LogText;
  // 256u << 20 is 268435456 bytes, and MaxLog >> 20 prints it back as 256. A log over that size is
  // refused.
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
  // Every result other than "pass" counts as failed, but only the first 8 ids are listed. With 10
  // failures, 8 ids are printed, followed by ", ...".
  for (const LavaCase& Case : Log.Cases) {
    if (Case.Result == "pass") continue;
    if (Failed < 8) FailedIds += (Failed == 0 ? ": " : ", ") + Case.Id;
    Failed++;
  }
  // A log with no entries is refused before any summary is printed.
  if (Log.Entries == 0) {
    Err << "pcon: " << Label << ": not a LAVA job log (no {\"lvl\", \"msg\"} entries)\n";
    return 1;
  }
  Err << "lava: job " << (Log.JobResult.empty() ? "result missing (the job did not finish)" : Log.JobResult) << "; "
      << Log.Cases.size() << " test case" << (Log.Cases.size() == 1 ? "" : "s") << ", " << Failed << " failed"
      << (Failed > 8 ? FailedIds + ", ..." : FailedIds) << "\n";
  for (const std::string& Error : Log.Errors) Err << "lava: dispatcher error: " << Printable(Error, 300) << "\n";
  if (Log.Records.empty()) {
    Err << "pcon: " << Label << ": no harness report in the job log: the job never reached the harness\n";
    return 1;
  }
  e2e::BootOutcome Outcome;
  // The outcome is assembled by hand from the harness records, in the shape RunBoot would return,
  // so PrintBootReport can treat it the same way.
  Outcome.Result.Parsed = e2e::ParseReport(Log.Records);
  const e2e::Report& Harness = Outcome.Result.Parsed;
  Outcome.Result.TimedOut = !Harness.Ended;
  Outcome.Result.ExitStatus = Harness.Verdict == "pass" ? 1 : 3;
  // The same plan bytes are played in the simulator. A different platform name means the log came
  // from another scenario. The check is skipped when the harness reported a plan problem.
  const e2e::Report Simulated = e2e::RunInSimulator(&Plan.Bytes).Parsed;
  if (Harness.Platform != Simulated.Platform && Harness.PlanProblem.empty()) {
    Err << "pcon: " << Label << ": the job played platform \"" << Printable(Harness.Platform, 80) << "\"; "
        << From.Label << " is \"" << Printable(Simulated.Platform, 80) << "\"\n";
    return 1;
  }
  // The root cause first, as boot says it.
  const bool PlanRefused = !Harness.PlanProblem.empty();
  // Root causes are exclusive and checked in order: plan refusal, then LoadImage, then the entry
  // point. Only the first that applies is reported.
  const bool LoadFailed = !PlanRefused && Harness.LoadStatus && *Harness.LoadStatus != 0;
  const bool EntryFailed = !PlanRefused && !LoadFailed && Harness.EntryStatus && *Harness.EntryStatus != 0;
  // 24 bytes hold "0x", 16 hex digits and the terminator, which is 19.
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
  // Records are compared only when the report ended and nothing failed before the driver ran;
  // Agrees then holds only if there are no differences.
  bool Agrees = Harness.Ended && !PlanRefused && !LoadFailed && !EntryFailed;
  if (Agrees) {
    Outcome.Simulated = Simulated;
    Outcome.Differences = e2e::CompareReports(Harness, Simulated);
    for (const std::string& Line : Outcome.Differences) Err << "differs: " << Line << "\n";
    Err << "boot: the simulator " << (Outcome.Differences.empty() ? "agrees on every record" : "disagrees") << "\n";
    Agrees = Outcome.Differences.empty();
  }
  // 0 only when the harness passed and the simulator agreed.
  Outcome.Status = Outcome.Result.HarnessPassed() && Agrees ? 0 : 1;
  // A failed entry point still prints the report, since the harness ran and reported.
  if (PlanRefused || LoadFailed) return 1;  // nothing ran to report, as boot
  BootPrint Print;
  Print.Json = A.Json;
  Print.Colour = UseColour(A.Color, StdoutIsTerminal);
  Print.CutShort = "the job's log ends before the harness's report does";
  if (!A.Expect.empty()) {
    // --expect loads expected results to print against; failing to load them ends the command with
    // 1.
    Print.Expected = LoadExpected(A.Expect, Stdin, Err);
    if (!Print.Expected) return 1;
    Print.ExpectedFrom = A.Expect;
  }
  return PrintBootReport(*Scenario, Plan, Outcome, Print, Out, Err);
}

}  // namespace
#endif

int LavaCommand(const LavaArguments& A, std::istream& Stdin, std::ostream& Out, std::ostream& Err, bool StdoutIsTerminal) {
  // Two modes: --out DIR with scenarios writes jobs, and --results LOG with one scenario reads a
  // log back. All usage errors return 2, before any file is read.
  if (A.Results.empty() && (A.OutDir.empty() || A.Files.empty())) {
    Err << "pcon: lava writes jobs with SCENARIO... --out DIR, or reads a job's log back with --results LOG SCENARIO\n";
    return 2;
  }
  if (!A.Results.empty() && !A.OutDir.empty()) {
    Err << "pcon: --results reads a finished job; --out writes jobs: give one of them\n";
    return 2;
  }
  if (A.Results.empty() && (A.Json || !A.Expect.empty())) {
    Err << "pcon: --json and --expect go with --results\n";
    return 2;
  }
  // Standard input can supply only one scenario, because reading it consumes it.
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

}  // namespace pctool::cli
