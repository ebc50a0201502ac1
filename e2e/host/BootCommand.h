// The "boot the image in real firmware" command, shared by pcboot and `pcon boot`: boots
// PlatformConsole.efi in QEMU under U-Boot with the harness, prints the harness's report records
// (or the whole console), and optionally runs the same platform in the simulator and lists every
// difference. The platform is the harness's built-in one, or the plan file in Boot.PlanFile.
#pragma once

#include <signal.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/host/Runner.h"

namespace e2e {

// While a boot or a lab command runs, the signals a terminal or CI sends (Ctrl-C, SIGTERM, a closed
// terminal) stop it instead of ending the process (see RequestStop): the child processes are
// killed and reaped and what was made in between removed before the command returns. The previous
// handlers come back when the object goes.
class StopOnSignals {
 public:
  StopOnSignals();
  ~StopOnSignals();
  StopOnSignals(const StopOnSignals&) = delete;
  StopOnSignals& operator=(const StopOnSignals&) = delete;

 private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction Previous_[3] {};
};

struct BootCommandOptions {
  BootOptions Boot = DefaultBootOptions();
  bool Console = false;  // the whole serial console instead of the report records
  bool Compare = false;  // also run the simulator and compare record by record
  // Where the disk image and console log go. Empty: a fresh temporary directory, removed after
  // the run, so that nothing is left behind; given: kept there.
  std::filesystem::path Keep;
  bool DriverGiven = false;  // the image is not this build's: say which side runs what
  // Boots at most, when the counter rate is a run's one mismatch (OnlyTheCounterRateMissed).
  int MaxBoots = 5;
};

// Whether the only thing wrong with a run is the counter rate the driver published. The driver
// measures it over 1 ms of the 8254; when the host stops the emulator inside that window the
// rate is off by any amount, which no tolerance absorbs, and another boot measures it again.
bool OnlyTheCounterRateMissed(const Report& R);

struct BootOutcome {
  // 0 when the harness passed (and, with Compare, the simulator agreed), 1 when not, 2 when no
  // run could be made, 128 + the signal when SIGINT, SIGTERM or SIGHUP stopped it (QEMU is then
  // killed and reaped and the temporary directory removed).
  int Status = 2;
  BootResult Result;  // the last boot's
  int Boots = 0;
  std::optional<Report> Simulated;      // with Compare, when the comparison was made
  std::vector<std::string> Differences;  // with Compare: every record the two runs disagree on
};

// Boots (again, up to MaxBoots, while the counter rate is the one thing wrong, saying so on Err),
// compares when asked, and writes the summary on Err, the root cause first: a plan the harness
// refused, an image that did not load or start.
BootOutcome RunBoot(const BootCommandOptions& Options, std::ostream& Err);

// RunBoot, then the report records (or the whole console) on Out. Returns RunBoot's status.
int RunBootCommand(const BootCommandOptions& Options, std::ostream& Out, std::ostream& Err);

}  // namespace e2e
