/*
 * Runs the boot command end to end. RunBoot installs stop-on-signal handlers, makes a scratch
 * directory and checks the driver image. It then boots in QEMU again and again while the counter
 * rate is a run's only mismatch, and writes a summary with the root cause first and, when asked,
 * the simulator's differences. RunBootCommand calls RunBoot and then filters the console down to
 * the report records on Out. StopOnSignals is declared before the WorkDirectory, so it is
 * destroyed after it. BootOutcome's status stays at 2, meaning no run was made, until a later path
 * sets it.
 */
#include "e2e/host/BootCommand.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "e2e/host/Compare.h"
#include "e2e/host/ImageCheck.h"
#include "e2e/host/SimPlatform.h"
#include "host/StatusName.h"

namespace e2e {

namespace {


// A scratch directory of its own, removed when the command ends unless the user keeps it.
class WorkDirectory {
 public:
  // With a Keep path the directory is used as given and never removed; otherwise mkdtemp replaces
  // the XXXXXX suffix with a unique name. If mkdtemp fails, Path_ stays empty, which RunBoot
  // reports as a failure to create the directory.
  explicit WorkDirectory(const std::filesystem::path& Keep) : Keep_(!Keep.empty()) {
    if (Keep_) {
      Path_ = Keep;
      return;
    }
    std::string Template = (std::filesystem::temp_directory_path() / "pcon-boot-XXXXXX").string();
    if (mkdtemp(Template.data()) != nullptr) Path_ = Template;
  }
  ~WorkDirectory() {
    // Removal errors go to the error_code overload, so the destructor does not throw; a kept or
    // never-created directory is left alone.
    std::error_code Ignored;
    if (!Keep_ && !Path_.empty()) std::filesystem::remove_all(Path_, Ignored);
  }
  const std::filesystem::path& Path() const { return Path_; }

 private:
  bool Keep_;
  std::filesystem::path Path_;
};

}  // namespace

StopOnSignals::StopOnSignals() {
  // Clearing first keeps a stop request left from an earlier command from stopping this one. The
  // lambda captures nothing, so it converts to the plain function pointer sa_handler needs; each
  // old disposition is saved in Previous_ at its signal's index.
  ClearStopRequest();
  struct sigaction Action {};
  Action.sa_handler = [](int Signal) { RequestStop(Signal); };
  sigemptyset(&Action.sa_mask);
  for (size_t I = 0; I < std::size(kSignals); I++) ::sigaction(kSignals[I], &Action, &Previous_[I]);
}

StopOnSignals::~StopOnSignals() {
  // Restores the saved dispositions, then clears the request so a signal that arrived during this
  // command does not carry into the next.
  for (size_t I = 0; I < std::size(kSignals); I++) ::sigaction(kSignals[I], &Previous_[I], nullptr);
  ClearStopRequest();
}

bool OnlyTheCounterRateMissed(const Report& R) {
  // True only for a complete report with no errors and exactly one mismatch line, that line naming
  // tsc, and a counter-rate record present for the retry message to print.
  return R.Ended && R.Errors == 0 && R.Mismatches == 1 && R.MismatchLines.size() == 1 &&
         R.MismatchLines[0].find("what=tsc") != std::string::npos && R.Tsc.has_value();
}

BootOutcome RunBoot(const BootCommandOptions& Options, std::ostream& Err) {
  BootOutcome Outcome;
  StopOnSignals Stop;  // outlives the work directory: a signal during its removal waits for it
  WorkDirectory Work(Options.Keep);
  if (Work.Path().empty()) {
    Err << "boot: cannot create a temporary directory\n";
    return Outcome;
  }
  BootOptions Boot = Options.Boot;
  Boot.WorkDirectory = Work.Path();
  // A file no firmware loads is said for what it is before QEMU starts, not as a run that never
  // ended.
  if (const std::string Problem = DriverImageFileProblem(Boot.DriverFile); !Problem.empty()) {
    Outcome.Result.Error = "the driver image " + Boot.DriverFile.string() + " cannot be loaded: " + Problem;
    Err << "boot: " << Outcome.Result.Error << "\n";
    Outcome.Status = 1;
    return Outcome;
  }
  for (;;) {
    // Each pass replaces Result, so only the last boot's result is kept, while Boots counts every
    // boot.
    Outcome.Result = BootInQemu(Boot);
    Outcome.Boots++;
    if (Outcome.Result.Interrupted == 0) Outcome.Result.Interrupted = StopRequested();  // arrived as QEMU ended
    // Stops on a signal, an error, the boot limit, or any failure other than the lone counter
    // rate. With MaxBoots 5 and the rate missed every time, boots 1 to 4 print the retry line and
    // the fifth ends the loop.
    if (Outcome.Result.Interrupted != 0 || !Outcome.Result.Error.empty() || Outcome.Boots >= Options.MaxBoots ||
        !OnlyTheCounterRateMissed(Outcome.Result.Parsed)) {
      break;
    }
    const TscRecord& T = *Outcome.Result.Parsed.Tsc;
    Err << "boot: the counter rate the driver published, " << T.Rate << " Hz, is " << T.DriftPpm
        << " ppm from the harness's reference of " << T.Reference << " Hz (tolerance " << T.TolerancePpm
        << " ppm), the run's one mismatch: the host stopped the emulator inside the driver's 1 ms measurement; "
           "booting again ("
        << Outcome.Boots + 1 << " of " << Options.MaxBoots << ")\n";
  }
  const BootResult& Result = Outcome.Result;
  if (Result.Interrupted != 0) {
    Err << "boot: stopped by signal " << Result.Interrupted << " (" << ::strsignal(Result.Interrupted)
        << "): QEMU and the tools it waited for ended"
        << (Options.Keep.empty() ? ", the temporary directory removed" : "; what was made is kept in " + Options.Keep.string())
        << "\n";
    // For example SIGINT, 2 on Linux, gives status 130; this path returns before any comparison.
    Outcome.Status = 128 + Result.Interrupted;
    return Outcome;
  }
  if (!Result.Error.empty()) {
    Err << "boot: " << Result.Error << "\n";
    // A boot error leaves Status at 2, the no-run value.
    return Outcome;
  }
  if (!Options.Keep.empty()) Err << "boot: disk image and console log kept in " << Options.Keep.string() << "\n";
  if (Options.DriverGiven) {
    Err << "boot: QEMU ran " << Boot.DriverFile.string()
        << "; the simulator side runs this program's host build of the driver's sources, not that file\n";
  }
  // The root cause first: a refused platform or an image that did not load or start explains
  // every later difference.
  const bool PlanRefused = !Result.Parsed.PlanProblem.empty();
  // Each check excludes the ones before it, so at most one root cause is printed.
  const bool LoadFailed = !PlanRefused && Result.Parsed.LoadStatus && *Result.Parsed.LoadStatus != 0;
  const bool EntryFailed =
      !PlanRefused && !LoadFailed && Result.Parsed.EntryStatus && *Result.Parsed.EntryStatus != 0;
  if (PlanRefused) Err << "boot: the harness refused the platform it was given: " << Result.Parsed.PlanProblem << "\n";
  if (LoadFailed) {
    Err << "boot: U-Boot could not load the driver image: LoadImage returned " << host::StatusName(*Result.Parsed.LoadStatus) << "\n";
  }
  if (EntryFailed) {
    Err << "boot: the driver image loaded but its entry point returned " << host::StatusName(*Result.Parsed.EntryStatus) << "\n";
  }
  if (Result.Parsed.Tsc && Result.Parsed.Tsc->Paused) {
    const TscRecord& T = *Result.Parsed.Tsc;
    Err << "boot: counter rate not judged: the host paused the emulator during the driver's window (it published "
        << T.Rate << " Hz against the harness's reference of " << T.Reference << " Hz, and the span it counted lies "
        << "within the window the harness timed)\n";
  }
  char Seconds[32];
  std::snprintf(Seconds, sizeof Seconds, "%.1f", Result.Seconds);
  Err << "boot: QEMU " << (Result.TimedOut ? "stopped at the time limit" : "ended") << " after "
      << Seconds << " s with status " << Result.ExitStatus << "; harness "
      << (Result.HarnessPassed() ? "passed" : "failed") << "\n";
  bool Agrees = true;
  // With an incomplete report or an image that never started, no comparison runs, but Agrees still
  // makes the command fail.
  if (Options.Compare && !Result.Parsed.Ended) {
    Err << "boot: no comparison with the simulator: the harness's report is incomplete (it never ended)\n";
    Agrees = false;
  } else if (Options.Compare && (PlanRefused || LoadFailed || EntryFailed)) {
    Err << "boot: no comparison with the simulator: the image never ran its start-up there\n";
    Agrees = false;
  } else if (Options.Compare) {
    // An empty plan file path passes null, leaving the harness on its built-in platform.
    Outcome.Simulated = RunInSimulator(Boot.PlanFile.empty() ? nullptr : &Boot.PlanFile).Parsed;
    Outcome.Differences = CompareReports(Result.Parsed, *Outcome.Simulated);
    for (const std::string& Line : Outcome.Differences) Err << "differs: " << Line << "\n";
    Err << "boot: the simulator " << (Outcome.Differences.empty() ? "agrees on every record" : "disagrees")
        << " (TEST_PROTOCOL open records set aside: U-Boot " << CountTestOpenRecords(Result.Parsed)
        << ", simulator " << CountTestOpenRecords(*Outcome.Simulated) << ")\n";
    Agrees = Outcome.Differences.empty();
  }
  // Zero needs the harness to pass and, with Compare, no differences.
  Outcome.Status = Result.HarnessPassed() && Agrees ? 0 : 1;
  return Outcome;
}

int RunBootCommand(const BootCommandOptions& Options, std::ostream& Out, std::ostream& Err) {
  const BootOutcome Outcome = RunBoot(Options, Err);
  // Nothing goes to Out when no run was made (status 2); a driver image refused before booting has
  // status 1 and a non-empty Error, so it writes nothing either.
  if (!Outcome.Result.Error.empty() || Outcome.Status == 2) return Outcome.Status;
  if (Options.Console) {
    Out << Outcome.Result.Console;
    return Outcome.Status;
  }
  // The report records alone, without the firmware's own output.
  const std::string& Console = Outcome.Result.Console;
  // Splits on newlines, drops trailing carriage returns and keeps each line from its first PCE2E
  // marker on, so firmware text before it is cut: "log> PCE2E end\r" becomes "PCE2E end". A last
  // line without a newline is still read, because End falls back to the string's size.
  size_t At = 0;
  while (At < Console.size()) {
    size_t End = Console.find('\n', At);
    if (End == std::string::npos) End = Console.size();
    std::string Line = Console.substr(At, End - At);
    At = End + 1;
    while (!Line.empty() && Line.back() == '\r') Line.pop_back();
    const size_t Record = Line.find("PCE2E ");
    if (Record != std::string::npos) Out << Line.substr(Record) << "\n";
  }
  return Outcome.Status;
}

}  // namespace e2e
