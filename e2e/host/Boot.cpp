// pcboot: boots PlatformConsole.efi in QEMU under U-Boot with the end-to-end harness and prints
// the harness's report; with --compare it also runs the same platform in the simulator and lists
// every difference. The disk image lives in a temporary directory unless --work names one to
// keep. Exit status 0 when the harness passed (and, with --compare, the simulator
// agreed), 1 when not, 2 when no run could be made.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "e2e/host/BootCommand.h"

int main(int argc, char** argv) {
  e2e::BootCommandOptions Command;
  e2e::BootOptions& Options = Command.Boot;
  for (int Index = 1; Index < argc; Index++) {
    const std::string Arg = argv[Index];
    auto Value = [&]() -> std::string {
      if (Index + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", Arg.c_str());
        std::exit(2);
      }
      return argv[++Index];
    };
    if (Arg == "--driver") {
      Options.DriverFile = Value();
      Command.DriverGiven = true;
    } else if (Arg == "--harness") {
      Options.HarnessFile = Value();
    } else if (Arg == "--work") {
      Command.Keep = Value();
    } else if (Arg == "--qemu") {
      Options.Qemu = Value();
    } else if (Arg == "--bios") {
      Options.FirmwareRom = Value();
    } else if (Arg == "--time-limit") {
      Options.TimeLimit = std::chrono::seconds(std::atoi(Value().c_str()));
    } else if (Arg == "--console") {
      Command.Console = true;
    } else if (Arg == "--compare") {
      Command.Compare = true;
    } else if (Arg == "--boots") {
      Command.MaxBoots = std::max(1, std::atoi(Value().c_str()));
    } else {
      std::fprintf(stderr,
                   "usage: pcboot [--driver FILE] [--harness FILE] [--work DIR] [--qemu PROGRAM]\n"
                   "              [--bios ROM] [--time-limit SECONDS] [--console] [--compare] [--boots N]\n");
      return 2;
    }
  }
  return e2e::RunBootCommand(Command, std::cout, std::cerr);
}
