/*
 * Runs one boot of the driver image in QEMU and reports it. RunBootCommand makes or takes the work
 * directory, hands it to BootInQemu and names a failed LoadImage or entry point first. It then
 * prints the records or the whole console and sums up on Err. The WorkDirectory object lives for
 * the whole call, so a temporary directory is removed on every return, the early failures
 * included.
 */
#include "e2e/BootCommand.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "e2e/Compare.h"
#include "e2e/SimPlatform.h"

namespace e2e {

namespace {

std::string Hex16(uint64_t Status) {
  char Buffer[24];
  // Sixteen upper-case hex digits: 14 gives "0x000000000000000E".
  std::snprintf(Buffer, sizeof Buffer, "0x%016llX", static_cast<unsigned long long>(Status));
  return Buffer;
}

// A scratch directory of its own, removed when the command ends unless the user keeps it.
class WorkDirectory {
 public:
  // A given path is used as it stands and is never removed.
  explicit WorkDirectory(const std::filesystem::path& Keep) : Keep_(!Keep.empty()) {
    if (Keep_) {
      Path_ = Keep;
      return;
    }
    std::string Template = (std::filesystem::temp_directory_path() / "pcon-boot-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place; on failure Path_ stays empty, which RunBootCommand
    // reports as status 2.
    if (mkdtemp(Template.data()) != nullptr) Path_ = Template;
  }
  ~WorkDirectory() {
    // Errors during removal are dropped, so the destructor never throws.
    std::error_code Ignored;
    if (!Keep_ && !Path_.empty()) std::filesystem::remove_all(Path_, Ignored);
  }
  const std::filesystem::path& Path() const { return Path_; }

 private:
  bool Keep_;
  std::filesystem::path Path_;
};

}  // namespace

int RunBootCommand(const BootCommandOptions& Options, std::ostream& Out, std::ostream& Err) {
  WorkDirectory Work(Options.Keep);
  if (Work.Path().empty()) {
    Err << "boot: cannot create a temporary directory\n";
    return 2;
  }
  BootOptions Boot = Options.Boot;
  // Any work directory in the given boot options is replaced by this one.
  Boot.WorkDirectory = Work.Path();
  const BootResult Result = BootInQemu(Boot);
  if (!Result.Error.empty()) {
    Err << "boot: " << Result.Error << "\n";
    return 2;
  }
  if (!Options.Keep.empty()) Err << "boot: disk image and console log kept in " << Options.Keep.string() << "\n";
  if (Options.DriverGiven) {
    Err << "boot: QEMU ran " << Boot.DriverFile.string()
        << "; the simulator side runs this program's host build of the driver's sources, not that file\n";
  }
  // The root cause first: an image that did not load or start explains every later difference.
  const bool LoadFailed = Result.Parsed.LoadStatus && *Result.Parsed.LoadStatus != 0;
  // Set only when the load succeeded, so at most one of the two causes is reported.
  const bool EntryFailed = !LoadFailed && Result.Parsed.EntryStatus && *Result.Parsed.EntryStatus != 0;
  if (LoadFailed) Err << "boot: U-Boot could not load the driver image: LoadImage returned " << Hex16(*Result.Parsed.LoadStatus) << "\n";
  if (EntryFailed) Err << "boot: the driver image loaded but its entry point returned " << Hex16(*Result.Parsed.EntryStatus) << "\n";
  if (Options.Console) {
    Out << Result.Console;
  } else {
    // The report records alone, without the firmware's own output.
    size_t At = 0;
    while (At < Result.Console.size()) {
      size_t End = Result.Console.find('\n', At);
      if (End == std::string::npos) End = Result.Console.size();
      std::string Line = Result.Console.substr(At, End - At);
      At = End + 1;
      while (!Line.empty() && Line.back() == '\r') Line.pop_back();
      const size_t Record = Line.find("PCE2E ");
      if (Record != std::string::npos) Out << Line.substr(Record) << "\n";
    }
  }
  char Seconds[32];
  std::snprintf(Seconds, sizeof Seconds, "%.1f", Result.Seconds);
  Err << "boot: QEMU " << (Result.TimedOut ? "stopped at the time limit" : "ended") << " after "
      << Seconds << " s with status " << Result.ExitStatus << "; harness "
      << (Result.HarnessPassed() ? "passed" : "failed") << "\n";
  bool Agrees = true;
  // A failed load or entry point means no simulator run, and the result counts as disagreeing, so
  // the status is 1.
  if (Options.Compare && (LoadFailed || EntryFailed)) {
    Err << "boot: no comparison with the simulator: the image never ran its start-up there\n";
    Agrees = false;
  } else if (Options.Compare) {
    const Report Simulated = RunInSimulator().Parsed;
    const std::vector<std::string> Differences = CompareReports(Result.Parsed, Simulated);
    for (const std::string& Line : Differences) Err << "differs: " << Line << "\n";
    Err << "boot: the simulator " << (Differences.empty() ? "agrees on every record" : "disagrees")
        << " (TEST_PROTOCOL open records set aside: U-Boot " << CountTestOpenRecords(Result.Parsed)
        << ", simulator " << CountTestOpenRecords(Simulated) << ")\n";
    Agrees = Differences.empty();
  }
  return Result.HarnessPassed() && Agrees ? 0 : 1;
}

}  // namespace e2e
