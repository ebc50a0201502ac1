#include "tool/cli/Commands.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#ifdef PC_HAVE_REAL_FIRMWARE
#include "e2e/host/BootCommand.h"
#include "e2e/host/Compare.h"
#include "e2e/host/SimPlatform.h"
#endif
#include "tool/boot/BootGdb.h"
#include "tool/boot/BootPlatform.h"
#include "tool/boot/BootReport.h"
#include "tool/cli/DefaultPlatform.h"
#include "tool/boot/Lava.h"
#include "tool/text/Text.h"

namespace pctool::cli {

std::optional<HarnessScenario> ForHarness(const std::string& Label, Scenario S, bool Partial, std::ostream& Err) {
  // What the harness cannot play is refused before anything boots, as check refuses a file; with
  // --partial it is left out instead (and said so), and the rest is played and compared.
  HarnessScenario Out;
  if (Partial) {
    PartialScenario Left = LeaveOutRefused(S);
    for (const ScenarioError& Error : Left.Errors) {
      Err << FormatScenarioError(Label, {Error.Where, "cannot be played in real firmware, nor left out: " + Error.Message})
          << "\n";
    }
    if (!Left.Errors.empty()) return std::nullopt;
    for (const ScenarioError& Error : Left.LeftOut) {
      Err << FormatScenarioError(Label, {Error.Where, "left out (--partial): " + Error.Message}) << "\n";
    }
    Out.LeftOut = std::move(Left.LeftOut);
    S = std::move(Left.Played);
  }
  Out.Plan = PlanForHarness(S);
  for (const ScenarioError& Error : Out.Plan.Errors) {
    Err << FormatScenarioError(Label, {Error.Where, "cannot be played in real firmware: " + Error.Message}) << "\n";
  }
  if (!Out.Plan.Errors.empty()) return std::nullopt;
  Out.Played = std::move(S);
  return Out;
}

int BootCommand(const BootArguments& Arguments, std::istream& Stdin, std::ostream& Out, std::ostream& Err,
                bool StdoutIsTerminal) {
  Source From{"built-in desktop platform", std::string(BuiltInDesktopScenario())};
  if (!Arguments.File.empty() && !ReadFile(Arguments.File, From, Stdin, Err)) return 1;
  std::optional<Scenario> Scenario = Load(From, Err);
  if (!Scenario) return 1;
  std::optional<HarnessScenario> Played = ForHarness(From.Label, std::move(*Scenario), Arguments.Partial, Err);
  if (!Played) return 1;
  Scenario = std::move(Played->Played);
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
  const BootPlan& Plan = Played->Plan;
  const std::vector<ScenarioError>& LeftOut = Played->LeftOut;
  e2e::BootCommandOptions Options;
  Options.Console = Arguments.Console;
  Options.Compare = true;
  Options.Boot.TimeLimit = std::chrono::seconds(Arguments.TimeLimit);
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
    if (!Arguments.TimeLimitGiven) Options.Boot.TimeLimit = std::chrono::seconds(3600);
    Options.MaxBoots = 1;  // a run stopped in a debugger measures the counter rate wrong: that is no reason to boot again
    Options.Boot.ConsoleLine = [&Err, Symbols = *Symbols, Port](const std::string& Line) {
      if (const std::optional<GdbLoad> Load = ParseGdbLoadLine(Line)) Err << GdbInstructions(*Load, Symbols, Port) << std::flush;
    };
    Err << "boot: QEMU's gdb server will listen on 127.0.0.1:" << Port
        << "; the harness waits for a debugger once it has loaded the driver (time limit "
        << Options.Boot.TimeLimit.count() << " s)\n";
  }
  if (Arguments.Records || Arguments.Console) return e2e::RunBootCommand(Options, Out, Err);
  const e2e::BootOutcome Outcome = e2e::RunBoot(Options, Err);
  if (Outcome.Result.Interrupted != 0) return Outcome.Status;  // stopped by a signal: nothing to report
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
  return NoRealFirmwareRunner(Err);
#endif
}

int NoRealFirmwareRunner(std::ostream& Err) {
  Err << "pcon: this build has no real-firmware runner (it needs the image build without "
         "sanitizers)\n";
  return 2;
}

}  // namespace pctool::cli
