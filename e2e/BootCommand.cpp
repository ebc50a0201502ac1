#include "e2e/BootCommand.h"

#include <cstdio>
#include <string>

#include "e2e/Compare.h"
#include "e2e/SimPlatform.h"

namespace e2e {

int RunBootCommand(const BootCommandOptions& Options, std::ostream& Out, std::ostream& Err) {
  const BootResult Result = BootInQemu(Options.Boot);
  if (!Result.Error.empty()) {
    Err << "boot: " << Result.Error << "\n";
    return 2;
  }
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
  if (Options.Compare) {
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
