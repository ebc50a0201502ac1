// pcboot: boots PlatformConsole.efi in QEMU under U-Boot with the end-to-end harness and prints
// the harness's report; with --compare it also runs the same platform in the simulator and lists
// every difference. Exit status 0 when the harness passed (and, with --compare, the simulator
// agreed), 1 when not, 2 when no run could be made.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "e2e/Compare.h"
#include "e2e/Runner.h"
#include "e2e/SimPlatform.h"

int main(int argc, char** argv) {
  // Defaults stand for each option not given on the command line.
  e2e::BootOptions Options = e2e::DefaultBootOptions();
  bool Raw = false;
  bool Compare = false;
  for (int Index = 1; Index < argc; Index++) {
    const std::string Arg = argv[Index];
    // Takes the next argument as this option's value; when the option is the last argument, as in
    // "pcboot --qemu", the program exits with 2.
    auto Value = [&]() -> std::string {
      if (Index + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", Arg.c_str());
        std::exit(2);
      }
      return argv[++Index];
    };
    if (Arg == "--driver") {
      Options.DriverFile = Value();
    } else if (Arg == "--harness") {
      Options.HarnessFile = Value();
    } else if (Arg == "--work") {
      Options.WorkDirectory = Value();
    } else if (Arg == "--qemu") {
      Options.Qemu = Value();
    } else if (Arg == "--bios") {
      Options.FirmwareRom = Value();
    } else if (Arg == "--time-limit") {
      Options.TimeLimit = std::chrono::seconds(std::stoi(Value()));
    } else if (Arg == "--console") {
      Raw = true;
    } else if (Arg == "--compare") {
      Compare = true;
    } else {
      // Any other argument, --help included, prints the usage and gives status 2.
      std::fprintf(stderr,
                   "usage: pcboot [--driver FILE] [--harness FILE] [--work DIR] [--qemu PROGRAM]\n"
                   "              [--bios ROM] [--time-limit SECONDS] [--console] [--compare]\n");
      return 2;
    }
  }

  const e2e::BootResult Result = e2e::BootInQemu(Options);
  // A non-empty Error means no run could be made, whatever else Result holds.
  if (!Result.Error.empty()) {
    std::fprintf(stderr, "pcboot: %s\n", Result.Error.c_str());
    return 2;
  }
  if (Raw) {
    std::fwrite(Result.Console.data(), 1, Result.Console.size(), stdout);
  } else {
    // The report records alone, without the firmware's own output.
    size_t At = 0;
    // Each line up to a newline, or the last one without it, is checked: one trailing carriage
    // return is dropped and the text from "PCE2E " on is printed, so "x PCE2E A\r" prints "PCE2E
    // A".
    while (At < Result.Console.size()) {
      size_t End = Result.Console.find('\n', At);
      if (End == std::string::npos) End = Result.Console.size();
      std::string Line = Result.Console.substr(At, End - At);
      At = End + 1;
      if (!Line.empty() && Line.back() == '\r') Line.pop_back();
      const size_t Record = Line.find("PCE2E ");
      if (Record != std::string::npos) std::printf("%s\n", Line.c_str() + Record);
    }
  }
  // The summary goes to stderr, so stdout holds only the console or the records.
  std::fprintf(stderr, "pcboot: QEMU %s after %.1f s with status %d; harness %s\n",
               Result.TimedOut ? "stopped at the time limit" : "ended", Result.Seconds,
               Result.ExitStatus, Result.HarnessPassed() ? "passed" : "failed");
  bool Agrees = true;
  if (Compare) {
    // The simulator runs only with --compare, and only after QEMU's run succeeded.
    const e2e::Report Simulated = e2e::RunInSimulator().Parsed;
    const std::vector<std::string> Differences = e2e::CompareReports(Result.Parsed, Simulated);
    for (const std::string& Line : Differences) std::fprintf(stderr, "differs: %s\n", Line.c_str());
    std::fprintf(stderr,
                 "pcboot: the simulator %s (TEST_PROTOCOL open records set aside: U-Boot %zu, "
                 "simulator %zu)\n",
                 Differences.empty() ? "agrees on every record" : "disagrees",
                 e2e::CountTestOpenRecords(Result.Parsed), e2e::CountTestOpenRecords(Simulated));
    Agrees = Differences.empty();
  }
  // 1 when the harness failed or the simulator disagreed; a run without --compare counts as
  // agreeing.
  return Result.HarnessPassed() && Agrees ? 0 : 1;
}
