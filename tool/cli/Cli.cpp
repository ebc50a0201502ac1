/*
 * Builds pcon's command line with CLI11 and hands the parsed options to the command functions.
 * Each subcommand binds its options to a local arguments struct or variable, parsing fills them,
 * and the subcommand that parsed decides which command runs. The view subcommands all share one
 * ViewArguments, which works because exactly one subcommand is parsed per call. The exit status is
 * 2 for a usage problem and 3 for an exception escaping a command; otherwise it is what the
 * command returns.
 */
#include "tool/cli/Cli.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "tool/boot/BootGdb.h"
#include "tool/cli/Commands.h"
#include "tool/text/Text.h"

namespace pctool {
namespace {

// Raised whenever the command line, the reports or the scenario format change in a way a user
// would notice.
constexpr const char* kPconVersion = "1.2";

}  // namespace

// Without an input stream, standard input is used.
int PconMain(int Argc, const char* const* Argv, std::ostream& Out, std::ostream& Err, bool StdoutIsTerminal) {
  return PconMain(Argc, Argv, std::cin, Out, Err, StdoutIsTerminal);
}

int PconMain(int Argc, const char* const* Argv, std::istream& In, std::ostream& Out, std::ostream& Err,
             bool StdoutIsTerminal) {
  using namespace cli;
  CLI::App App{"pcon: runs the platform console driver on a described platform and reports what it did.", "pcon"};
  // Exactly one subcommand per call; with fallthrough off, an option a subcommand does not know is
  // not looked up on the main app.
  App.require_subcommand(1);
  App.fallthrough(false);
  // --version gives the tool's version with the scenario format and report schema numbers, so a
  // script can tell which formats it gets.
  App.set_version_flag("--version", std::string("pcon ") + kPconVersion + " (scenario version " +
                                        std::to_string(kScenarioVersion) + ", report schema " +
                                        std::to_string(kReportSchema) + ")");

  CLI::App* Run = App.add_subcommand(
      "run", "Run scenarios in the firmware simulator and report what the driver decided and why; "
             "without a file, runs the built-in desktop platform (examples/desktop.json)");
  RunArguments RunWith;
  Run->add_option("scenarios", RunWith.Files, "Scenario files (JSON, format in docs/scenario.md); - reads standard input");
  Run->add_flag("--json", RunWith.Json, "Print the report as JSON (schema in docs/report.md)");
  // check limits the value to the three words; any other word is a parse error, exit 2.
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
  // Check's options live in locals rather than a struct and go to CheckCommand directly.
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
  // A value outside 1 to 3600 fails parsing with exit 2.
  Boot->add_option("--time-limit", BootWith.TimeLimit, "Seconds before QEMU is stopped")
      ->check(CLI::Range(1, 3600));
  Boot->add_option("--driver", BootWith.Driver,
                   "The driver image to boot in QEMU (default: this build's); the simulator side of --compare "
                   "always runs this program's host build of the sources");
  Boot->add_option("--only", BootWith.Only, "Print only these sections, comma-separated, as pcon run --only")
      ->type_name("SECTIONS");
  Boot->add_option("--device", BootWith.Device, "Print only this device's rows, as pcon run --device")->type_name("NAME");
  // --gdb takes zero or one value, so its text is kept raw and read after parsing, where a
  // non-number may be the scenario; Gdb keeps the option so its count can be asked.
  std::string GdbValue;
  CLI::Option* Gdb =
      Boot->add_option("--gdb", GdbValue,
                       "Debug the driver with gdb: QEMU's gdb server listens on 127.0.0.1:PORT (default 1234), the "
                       "harness waits once it has loaded the driver, and the gdb commands that load the debug "
                       "variant's symbols at its address are printed (the time limit becomes an hour unless given)")
          ->expected(0, 1)
          ->type_name("[PORT]");
  Boot->add_option("--keep", BootWith.Keep,
                   "Keep the disk image and console log in this directory (default: a temporary directory, "
                   "removed afterwards)");

  CLI::App* Lava = App.add_subcommand(
      "lava", "Write each scenario's real-firmware run as a LAVA job (disk image, job definition and the device "
              "dictionary of a QEMU worker), send the jobs to a LAVA server and read them back (--submit), or read a "
              "finished job's log back into the report boot prints (--results)");
  LavaArguments LavaWith;
  Lava->add_option("scenarios", LavaWith.Files, "Scenario files (JSON); with --results, the one the job was made from");
  Lava->add_option("--out", LavaWith.OutDir,
                   "Write DIR/<name>.yaml and DIR/<name>.img.gz per scenario, DIR/u-boot.rom.gz and DIR/device.yaml")
      ->type_name("DIR");
  Lava->add_option("--url-base", LavaWith.UrlBase, "Where the lab serves the files of DIR (default: file:// and DIR)")
      ->type_name("URL");
  Lava->add_option("--driver", LavaWith.Driver, "The driver image to put on the disks (default: this build's)");
  Lava->add_option("--time-limit", LavaWith.TimeLimit, "Seconds the boot and the test action may take (rounded up to minutes)")
      ->check(CLI::Range(1, 3600));
  Lava->add_flag("--partial", LavaWith.Partial,
                 "Leave out what the harness cannot play (each said at its JSON path) instead of refusing the scenario, "
                 "as boot --partial; give it with --results too");
  // With extra arguments off, each --tag takes exactly one value, so a word after it is not
  // swallowed as a second tag and stays a scenario.
  Lava->add_option("--tag", LavaWith.Tags, "A device tag the jobs ask for (repeatable): the lab runs them only on devices with it")
      ->type_name("TAG")
      ->allow_extra_args(false);
  Lava->add_option("--submit", LavaWith.Submit,
                   "A LAVA server's URL: submit the jobs written to DIR, wait for them, and print each one's report and a "
                   "table of all")
      ->type_name("URL");
  Lava->add_option("--token-file", LavaWith.TokenFile,
                   "With --submit: the file holding the server's API token (default: the variable PCON_LAVA_TOKEN)")
      ->type_name("FILE");
  Lava->add_option("--wait", LavaWith.Wait, "With --submit: seconds to wait for the jobs to finish (default 1800)")
      ->check(CLI::Range(1, 86400));
  // An empty group hides --poll from the help.
  Lava->add_option("--poll", LavaWith.Poll, "With --submit: seconds between two questions to the server (default 1)")
      ->check(CLI::Range(0.05, 60.0))
      ->group("");
  Lava->add_option("--results", LavaWith.Results, "A finished job's log (lava-run's output, or the server's job log)")
      ->type_name("JOB-OUTPUT");
  Lava->add_flag("--json", LavaWith.Json, "With --results or --submit: the report as JSON, as boot --json writes it");
  Lava->add_option("--color", LavaWith.Color, "Colour the text report: auto (on a terminal), always, never")
      ->check(CLI::IsMember({"auto", "always", "never"}));
  // One value per --expect, so scenario files that follow are not taken as more reports.
  Lava->add_option("--expect", LavaWith.Expect,
                   "With --results or --submit: compare with a JSON report (pcon boot --json of the same file) and print "
                   "only the differences; once per scenario, in their order")
      ->type_name("REPORT")
      ->allow_extra_args(false);

  // Every view binds the same fields, so only the view that parsed leaves values in them; Views
  // maps each name to its subcommand so the one that parsed can be found.
  ViewArguments ViewWith;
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
           {"hex", "Hex dumps after the run (offset, 16 bytes, ASCII; repeated lines as *): each flash region as "
                   "placed in the simulated flash, the S3 script table and each lock box's saved bytes"},
           {"screen", "The simulated screens after the run (the system console, the scenario's text console and every text display) as text; "
                      "--screen FILE.png draws them"}}) {
    CLI::App* View = App.add_subcommand(Name, Help);
    View->add_option("scenario", ViewWith.File, "Scenario file (default: the built-in desktop platform); - reads standard input");
    View->add_flag("--json", ViewWith.Json, "Print the view as JSON");
    View->add_option("--after", ViewWith.After,
                     "Show the firmware as it was after action N (Action 1 is the first; 0: before any action) "
                     "instead of at the end of the run")
        ->type_name("N");
    // Options that only some views take are added by name; --name here and --handle below both
    // fill Select.
    if (std::string(Name) == "vars") {
      View->add_option("--name", ViewWith.Select, "Only the variables of this name");
      View->add_flag("--store", ViewWith.Store,
                     "Once boot services have ended, also the variables without RT (the whole store, not what "
                     "GetVariable finds then)");
    }
    if (std::string(Name) == "handles") View->add_option("--handle", ViewWith.Select, "Only this handle (h7) or device name");
    if (std::string(Name) == "screen") View->add_option("--screen", ViewWith.Png, "Also draw the screens into this PNG file");
    if (std::string(Name) == "hex") {
      View->add_option("--only", ViewWith.Only, "Only these, comma-separated: flash, script-table, lock-boxes")
          ->type_name("KINDS");
      View->add_option("--lines", ViewWith.Lines, "Lines of each dump before the rest is only counted (default 16)")
          ->check(CLI::Range(1, 1 << 20))
          ->type_name("N");
      View->add_flag("--all", ViewWith.All, "Every byte: whole regions, and the script table's unused memory");
    }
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

  CLI::App* Import = App.add_subcommand(
      "import-vars", "Turn a machine's console variables into a scenario's variables section (printed as a scenario): "
                     "efivarfs files (NAME-GUID: attributes, then data), directories of them such as "
                     "/sys/firmware/efi/efivars, or efivar --print dumps; other variables are listed and skipped");
  std::vector<std::string> ImportPaths;
  Import->add_option("paths", ImportPaths, "Files or directories; - reads a dump from standard input")->required();

  // CLI11 would call an unknown first word a missing subcommand; name it instead.
  const std::string First = Argc > 1 ? Argv[1] : "";
  // Every subcommand's name, in the order added, for the test below and its message.
  std::vector<std::string> Names;
  for (const CLI::App* Sub : App.get_subcommands([](const CLI::App*) { return true; })) Names.push_back(Sub->get_name());
  // Only a first word not starting with '-' is tested, so --help and --version still reach the
  // parser. Example: "pcon rnu" gives unknown subcommand "rnu"; expected run, check, boot, ...,
  // devpath or import-vars.
  if (Argc > 1 && Argv[1][0] != '-' && std::find(Names.begin(), Names.end(), First) == Names.end()) {
    std::string List;
    // ", " between names and " or " before the last: a, b and c give "a, b or c".
    for (size_t I = 0; I < Names.size(); I++) List += (I == 0 ? "" : I + 1 == Names.size() ? " or " : ", ") + Names[I];
    Err << "pcon: unknown subcommand \"" << Printable(Argv[1], 60) << "\"; expected " << List << " (see pcon --help)\n";
    return 2;
  }
  try {
    App.parse(Argc, Argv);
  } catch (const CLI::ParseError& Problem) {
    // CLI11 raises --help and --version as parse errors with exit code 0; App.exit prints them and
    // returns that code.
    if (Problem.get_exit_code() == 0) return App.exit(Problem, Out, Err);  // --help, --version
    std::string Message = Problem.what();
    // Newlines become spaces, so the message stays one line.
    std::replace(Message.begin(), Message.end(), '\n', ' ');
    Err << "pcon: " << Printable(Message, 400) << " (see pcon --help)\n";
    return 2;
  }
  // An exception escaping any command becomes an internal error and exit 3 instead of ending the
  // process.
  try {
    if (Run->parsed()) return RunCommand(RunWith, In, Out, Err, StdoutIsTerminal);
    if (Check->parsed()) return CheckCommand(Files, CheckJson, In, Out, Err);
    if (Boot->parsed()) {
      // Whether --time-limit was given at all: per --gdb's help, the limit becomes an hour only
      // when none was given.
      BootWith.TimeLimitGiven = Boot->count("--time-limit") > 0;
      if (Gdb->count() > 0) {
        // The port is optional, so "--gdb FILE" reads FILE as the port: a value that is not a
        // number is the scenario when none was named.
        const bool Number = !GdbValue.empty() && GdbValue.size() <= 5 &&
                            GdbValue.find_first_not_of("0123456789") == std::string::npos;
        // Example: "--gdb 9000" gives port 9000; "--gdb" alone gives kDefaultGdbPort; "--gdb
        // plan.json" with no scenario makes plan.json the scenario and keeps the default port. The
        // five-digit cap keeps std::stoi within int, and "--gdb 99999" then fails the range test
        // below.
        BootWith.GdbPort = Number ? std::stoi(GdbValue) : kDefaultGdbPort;
        if (!Number && !GdbValue.empty()) {
          if (!BootWith.File.empty()) {
            Err << "pcon: --gdb takes a port number (1 to 65535), found \"" << Printable(GdbValue, 60) << "\"\n";
            return 2;
          }
          BootWith.File = GdbValue;
        }
        if (BootWith.GdbPort < 1 || BootWith.GdbPort > 65535) {
          Err << "pcon: --gdb takes a port number 1 to 65535, found " << Printable(GdbValue, 60) << "\n";
          return 2;
        }
      }
      return BootCommand(BootWith, In, Out, Err, StdoutIsTerminal);
    }
    if (Lava->parsed()) return LavaCommand(LavaWith, In, Out, Err, StdoutIsTerminal);
    if (Import->parsed()) return ImportVarsCommand(ImportPaths, In, Out, Err);
    if (Devpath->parsed()) return DevpathCommand(Paths, PathFrom, PathJson, Out, Err);
    // Each view's name is passed on, so the one command tells the views apart.
    for (const auto& [Name, View] : Views) {
      if (View->parsed()) return ViewCommand(Name, ViewWith, In, Out, Err);
    }
  } catch (const std::exception& Problem) {
    Err << "pcon: internal error: " << Problem.what() << "\n";
    return 3;
  }
  // Reached only when none of the subcommands tested above parsed.
  return 2;
}

}  // namespace pctool
