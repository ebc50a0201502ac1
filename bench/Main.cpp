// pcbench's main: Google Benchmark's, except for CSV output. The library's CSV writer takes its
// columns from the first benchmark reported and aborts when a later one brings a counter of its
// own (the flash-map and start-up benchmarks do); here every run is kept and the CSV written at
// the end, with a column for every counter any benchmark reported, empty where a run has none.
#include <benchmark/benchmark.h>

#include <cstring>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

class UnionCsvReporter : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context&) override { return true; }
  void ReportRuns(const std::vector<Run>& Reports) override {
    Runs_.insert(Runs_.end(), Reports.begin(), Reports.end());
  }
  void Finalize() override {
    std::set<std::string> Counters;
    for (const Run& R : Runs_) {
      for (const auto& [Name, Counter] : R.counters) {
        if (Name != "bytes_per_second" && Name != "items_per_second") Counters.insert(Name);
      }
    }
    std::ostream& Out = GetOutputStream();
    Out << "name,iterations,real_time,cpu_time,time_unit,bytes_per_second,items_per_second,"
           "label,error_occurred,error_message";
    for (const std::string& Name : Counters) Out << ",\"" << Name << "\"";
    Out << "\n";
    for (const Run& R : Runs_) {
      Out << Quoted(R.benchmark_name()) << ",";
      if (R.error_occurred) {
        Out << ",,,,,,," << "true," << Quoted(R.error_message);
      } else {
        Out << R.iterations << "," << R.GetAdjustedRealTime() << "," << R.GetAdjustedCPUTime()
            << "," << benchmark::GetTimeUnitString(R.time_unit) << ",";
        Out << Value(R, "bytes_per_second") << "," << Value(R, "items_per_second") << ",";
        Out << (R.report_label.empty() ? "" : Quoted(R.report_label)) << ",,";
      }
      for (const std::string& Name : Counters) Out << "," << Value(R, Name);
      Out << "\n";
    }
  }

 private:
  static std::string Quoted(const std::string& Text) {
    std::string Out = "\"";
    for (char C : Text) Out += C == '"' ? std::string("\"\"") : std::string(1, C);
    return Out + "\"";
  }
  static std::string Value(const Run& R, const std::string& Name) {
    auto It = R.counters.find(Name);
    return It == R.counters.end() ? std::string() : std::to_string(It->second.value);
  }
  std::vector<Run> Runs_;
};

bool Asks(int Argc, char** Argv, const char* Flag) {
  for (int Index = 1; Index < Argc; Index++) {
    if (std::strcmp(Argv[Index], Flag) == 0) return true;
  }
  return false;
}

}  // namespace

int main(int Argc, char** Argv) {
  const bool CsvDisplay = Asks(Argc, Argv, "--benchmark_format=csv");
  const bool CsvFile = Asks(Argc, Argv, "--benchmark_out_format=csv");
  benchmark::Initialize(&Argc, Argv);
  if (benchmark::ReportUnrecognizedArguments(Argc, Argv)) return 1;
  UnionCsvReporter Display;
  UnionCsvReporter File;
  if (CsvDisplay || CsvFile) {
    std::unique_ptr<benchmark::BenchmarkReporter> Console;
    benchmark::BenchmarkReporter* Shown = &Display;
    if (!CsvDisplay) {
      Console.reset(benchmark::CreateDefaultDisplayReporter());
      Shown = Console.get();
    }
    if (CsvFile) {
      benchmark::RunSpecifiedBenchmarks(Shown, &File);
    } else {
      benchmark::RunSpecifiedBenchmarks(Shown);
    }
  } else {
    benchmark::RunSpecifiedBenchmarks();
  }
  benchmark::Shutdown();
  return 0;
}
