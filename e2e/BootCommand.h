// The "boot the image in real firmware" command, shared by pcboot and `pcon boot`: boots
// PlatformConsole.efi in QEMU under U-Boot with the harness, prints the harness's report records
// (or the whole console), and optionally runs the same platform in the simulator and lists every
// difference.
#pragma once

#include <ostream>

#include "e2e/Runner.h"

namespace e2e {

struct BootCommandOptions {
  BootOptions Boot = DefaultBootOptions();
  bool Console = false;  // the whole serial console instead of the report records
  bool Compare = false;  // also run the simulator and compare record by record
  // Where the disk image and console log go. Empty: a fresh temporary directory, removed after
  // the run, so that nothing is left behind; given: kept there.
  std::filesystem::path Keep;
  bool DriverGiven = false;  // the image is not this build's: say which side runs what
};

// Returns the exit status: 0 when the harness passed (and, with Compare, the simulator agreed),
// 1 when not, 2 when no run could be made.
int RunBootCommand(const BootCommandOptions& Options, std::ostream& Out, std::ostream& Err);

}  // namespace e2e
