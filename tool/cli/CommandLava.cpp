// pcon lava: a scenario's real-firmware run written as a LAVA job, a finished job's log read back
// into the report `pcon boot` prints, and both through a LAVA server (--submit).
#include "tool/cli/Commands.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef PC_HAVE_REAL_FIRMWARE
#include "e2e/host/BootCommand.h"
#include "e2e/host/Compare.h"
#include "e2e/host/SimPlatform.h"
#include "tool/boot/BootReport.h"
#include "tool/boot/LavaServer.h"
#endif
#include "tool/boot/Lava.h"
#include "tool/text/Text.h"

namespace pctool::cli {

#ifdef PC_HAVE_REAL_FIRMWARE
namespace {

namespace fs = std::filesystem;

// A scenario with its job.
struct LabJob {
  std::string File;   // as given
  std::string Label;  // as messages name it
  std::string Name;   // DIR/<Name>.yaml, DIR/<Name>.img.gz
  HarnessScenario Played;
  size_t Expect = 0;  // its --expect, by position
};

// A folder of the tool's own for what it makes in between, private (0700) and freshly named each
// time; removed with what is in it when the command ends, and nothing else is.
class ScratchFolder {
 public:
  explicit ScratchFolder(const fs::path& In) {
    std::string Template = (In / ".pcon-lava-XXXXXX").string();
    if (::mkdtemp(Template.data()) != nullptr) Path_ = Template;
  }
  ~ScratchFolder() {
    std::error_code Ignored;
    if (!Path_.empty()) fs::remove_all(Path_, Ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const fs::path& Path() const { return Path_; }

 private:
  fs::path Path_;
};

// A file that appears whole or not at all: written under a fresh temporary name beside its place,
// renamed there once complete (a link or file already there is replaced, never written through),
// removed when it is not.
class WholeFile {
 public:
  WholeFile(const fs::path& Dir, const std::string& Name) : Final_(Dir / Name) {
    std::string Template = (Dir / ("." + Name + ".XXXXXX")).string();
    Fd_ = ::mkstemp(Template.data());
    if (Fd_ >= 0) Temporary_ = Template;
  }
  ~WholeFile() {
    if (Fd_ >= 0) ::close(Fd_);
    if (!Temporary_.empty()) ::unlink(Temporary_.c_str());
  }
  WholeFile(const WholeFile&) = delete;
  WholeFile& operator=(const WholeFile&) = delete;
  int Fd() const { return Fd_; }
  const fs::path& Final() const { return Final_; }
  const std::string& Temporary() const { return Temporary_; }
  bool Write(std::string_view Bytes) {
    while (!Bytes.empty()) {
      const ssize_t Wrote = ::write(Fd_, Bytes.data(), Bytes.size());
      if (Wrote <= 0) return false;
      Bytes.remove_prefix(static_cast<size_t>(Wrote));
    }
    return true;
  }
  // Readable by all, as a file a lab serves must be.
  bool Commit() {
    if (Fd_ < 0 || ::fchmod(Fd_, 0644) != 0 || ::close(Fd_) != 0) return false;
    Fd_ = -1;
    if (::rename(Temporary_.c_str(), Final_.c_str()) != 0) return false;
    Temporary_.clear();
    return true;
  }

 private:
  fs::path Final_;
  std::string Temporary_;
  int Fd_ = -1;
};

std::string Sha256OfFile(const std::string& File) {
  std::ifstream In(File, std::ios::binary);
  EVP_MD_CTX* Context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(Context, EVP_sha256(), nullptr);
  std::vector<char> Buffer(1 << 16);
  while (In.read(Buffer.data(), static_cast<std::streamsize>(Buffer.size())) || In.gcount() > 0) {
    EVP_DigestUpdate(Context, Buffer.data(), static_cast<size_t>(In.gcount()));
  }
  unsigned char Digest[32];
  unsigned int Length = 0;
  EVP_DigestFinal_ex(Context, Digest, &Length);
  EVP_MD_CTX_free(Context);
  std::string Hex;
  static constexpr char Digits[] = "0123456789abcdef";
  for (unsigned I = 0; I < Length; I++) {
    Hex += Digits[Digest[I] >> 4];
    Hex += Digits[Digest[I] & 15];
  }
  return Hex;
}

// Source gzip-compressed into DIR/Name, whole or not at all, with its size and sha256 (of the
// compressed bytes, which is what the dispatcher checks as it downloads). Empty Problem on success.
struct Packed {
  std::string Problem;
  std::string Sha256;
  uintmax_t Bytes = 0;
};
Packed PackFile(const fs::path& Source, const fs::path& Dir, const std::string& Name) {
  Packed Result;
  WholeFile Into(Dir, Name);
  if (Into.Fd() < 0) {
    Result.Problem = "cannot create a file in " + Dir.string() + ": " + std::strerror(errno);
    return Result;
  }
  std::ifstream In(Source, std::ios::binary);
  const int Copy = ::dup(Into.Fd());
  gzFile Gz = Copy < 0 ? nullptr : ::gzdopen(Copy, "wb9");
  if (!In || Gz == nullptr) {
    if (Copy >= 0 && Gz == nullptr) ::close(Copy);
    if (Gz != nullptr) ::gzclose(Gz);
    Result.Problem = "cannot read " + Source.string() + " or compress it";
    return Result;
  }
  std::vector<char> Buffer(1 << 20);
  bool Written = true;
  while (Written && (In.read(Buffer.data(), static_cast<std::streamsize>(Buffer.size())) || In.gcount() > 0)) {
    if (e2e::StopRequested() != 0) Written = false;
    else Written = ::gzwrite(Gz, Buffer.data(), static_cast<unsigned>(In.gcount())) == static_cast<int>(In.gcount());
  }
  const bool Closed = ::gzclose(Gz) == Z_OK;
  if (e2e::StopRequested() != 0) {
    Result.Problem = "stopped";
    return Result;
  }
  if (!Written || !Closed || !In.eof()) {
    Result.Problem = "cannot write " + Into.Final().string();
    return Result;
  }
  Result.Sha256 = Sha256OfFile(Into.Temporary());
  std::error_code Ignored;
  Result.Bytes = fs::file_size(Into.Temporary(), Ignored);
  if (!Into.Commit()) Result.Problem = "cannot write " + Into.Final().string() + ": " + std::strerror(errno);
  return Result;
}

bool WriteWhole(const fs::path& Dir, const std::string& Name, std::string_view Text, std::ostream& Err) {
  WholeFile File(Dir, Name);
  if (File.Fd() < 0 || !File.Write(Text) || !File.Commit()) {
    Err << "pcon: " << (Dir / Name).string() << ": cannot write: " << std::strerror(errno) << "\n";
    return false;
  }
  return true;
}

std::string Kibibytes(uintmax_t Bytes) { return Grouped((Bytes + 1023) / 1024) + " KiB"; }

int Stopped(std::ostream& Err, const std::string& What) {
  const int Signal = e2e::StopRequested();
  Err << "lava: stopped by signal " << Signal << " (" << ::strsignal(Signal) << "): " << What << "\n";
  return 128 + Signal;
}

// The scenarios loaded and checked, each with its job's name: what cannot be played is refused
// (or with --partial left out) at its JSON path, and gets no job.
std::vector<LabJob> LoadJobs(const LavaArguments& A, std::istream& Stdin, std::ostream& Err, int& Status) {
  std::vector<LabJob> Jobs;
  for (size_t Index = 0; Index < A.Files.size(); Index++) {
    const std::string& File = A.Files[Index];
    Source From;
    if (!ReadFile(File, From, Stdin, Err)) {
      Status = 1;
      continue;
    }
    std::optional<Scenario> Loaded = Load(From, Err);
    if (!Loaded) {
      Status = 1;
      continue;
    }
    const std::string Name = LavaJobName(File == "-" ? Loaded->Name : File);
    std::optional<HarnessScenario> Played = ForHarness(From.Label, std::move(*Loaded), A.Partial, Err);
    if (!Played) {
      Status = 1;
      continue;
    }
    const bool Taken = std::any_of(Jobs.begin(), Jobs.end(), [&](const LabJob& J) { return J.Name == Name; });
    if (Name.empty() || Name == "device" || Name == "u-boot" || Taken) {
      Err << "pcon: " << From.Label << ": its job would be named \"" << Name << "\", "
          << (Name.empty() ? "which is no name" : Taken ? "as another scenario's" : "the name of a file the jobs share")
          << "; rename the file\n";
      Status = 1;
      continue;
    }
    Jobs.push_back({File, From.Label, Name, std::move(*Played), Index});
  }
  return Jobs;
}

struct WrittenJobs {
  int Status = 0;
  std::vector<LabJob> Jobs;  // those written whole
  fs::path Dir;
  std::string UrlBase;
  std::string YamlOf(const LabJob& J) const { return (Dir / (J.Name + ".yaml")).string(); }
};

// DIR/u-boot.rom.gz and DIR/device.yaml first, then DIR/<name>.img.gz and DIR/<name>.yaml for
// each scenario, each file renamed into place once whole: a job found in DIR has what it needs.
// A signal stops it between files; what was made for the unfinished job goes with the scratch
// folder.
WrittenJobs WriteJobs(const LavaArguments& A, std::istream& Stdin, std::ostream& Out, std::ostream& Err) {
  WrittenJobs W;
  std::vector<LabJob> Jobs = LoadJobs(A, Stdin, Err, W.Status);
  if (Jobs.empty()) {
    if (W.Status == 0) W.Status = 1;
    return W;
  }
  std::error_code Problem;
  fs::create_directories(A.OutDir, Problem);
  if (Problem || !fs::is_directory(A.OutDir)) {
    Err << "pcon: " << Printable(A.OutDir) << ": cannot create the directory" << (Problem ? ": " + Problem.message() : "") << "\n";
    W.Status = 1;
    return W;
  }
  W.Dir = fs::absolute(A.OutDir).lexically_normal();
  W.UrlBase = A.UrlBase.empty() ? "file://" + W.Dir.string() : A.UrlBase;
  while (W.UrlBase.size() > 1 && W.UrlBase.back() == '/') W.UrlBase.pop_back();
  e2e::BootOptions Boot = e2e::DefaultBootOptions();
  if (!A.Driver.empty()) Boot.DriverFile = A.Driver;
  ScratchFolder Scratch(W.Dir);
  if (Scratch.Path().empty()) {
    Err << "pcon: " << W.Dir.string() << ": cannot create a scratch folder there: " << std::strerror(errno) << "\n";
    W.Status = 1;
    return W;
  }
  const Packed Rom = PackFile(Boot.FirmwareRom, W.Dir, "u-boot.rom.gz");
  if (e2e::StopRequested() != 0) {
    W.Status = Stopped(Err, "no job written");
    return W;
  }
  if (!Rom.Problem.empty()) {
    Err << "pcon: U-Boot's ROM: " << Rom.Problem << "\n";
    W.Status = 1;
    return W;
  }
  if (!WriteWhole(W.Dir, "device.yaml", LavaDeviceDictionary(), Err)) {
    W.Status = 1;
    return W;
  }
  for (LabJob& Job : Jobs) {
    Boot.PlanFile = Job.Played.Plan.Bytes;
    Boot.DriverFile = !A.Driver.empty() ? fs::path(A.Driver) : Job.Played.Plan.UnloadImage ? e2e::UnloadImageFile() : e2e::DefaultBootOptions().DriverFile;
    Boot.WorkDirectory = Scratch.Path() / Job.Name;
    fs::path Disk;
    const std::string Failed = e2e::BuildDiskImage(Boot, Disk);
    Packed Image;
    if (Failed.empty() && e2e::StopRequested() == 0) Image = PackFile(Disk, W.Dir, Job.Name + ".img.gz");
    fs::remove_all(Boot.WorkDirectory, Problem);
    if (e2e::StopRequested() != 0) {
      W.Status = Stopped(Err, W.Jobs.empty() ? "no job written" : "the jobs written before it are whole; nothing of the next was left");
      return W;
    }
    if (!Failed.empty() || !Image.Problem.empty()) {
      Err << "pcon: " << Job.Label << ": " << (Failed.empty() ? Image.Problem : Failed) << "\n";
      W.Status = 1;
      continue;
    }
    const LavaJobSpec Spec{Job.Name, Job.Label, W.UrlBase, A.TimeLimit, Image.Sha256, Rom.Sha256, A.Tags};
    if (!WriteWhole(W.Dir, Job.Name + ".yaml", LavaJobYaml(Spec), Err)) {
      W.Status = 1;
      continue;
    }
    Out << W.YamlOf(Job) << ": job for " << Job.Label << " (disk " << Job.Name << ".img.gz, " << Kibibytes(Image.Bytes) << ")\n";
    W.Jobs.push_back(std::move(Job));
  }
  if (!W.Jobs.empty()) {
    Out << (W.Dir / "device.yaml").string() << ": device dictionary; the jobs fetch u-boot.rom.gz (" << Kibibytes(Rom.Bytes)
        << ") and the disks from " << W.UrlBase << "/\n";
  }
  return W;
}

int LavaJobsCommand(const LavaArguments& A, std::istream& Stdin, std::ostream& Out, std::ostream& Err) {
  const WrittenJobs W = WriteJobs(A, Stdin, Out, Err);
  if (W.Jobs.empty()) return W.Status == 0 ? 1 : W.Status;
  Out << "run one here: lava-run --job-id 1 --output-dir " << (W.Dir / "out").string() << " --device "
      << (W.Dir / "device.yaml").string() << " " << W.YamlOf(W.Jobs.front()) << " 2> " << W.Jobs.front().Name << ".log\n";
  return W.Status;
}

// What a job's log said, for the table of jobs.
struct JobVerdict {
  size_t Cases = 0, Failed = 0;
  std::string JobResult;   // the dispatcher's
  std::string Harness;     // the harness's verdict, or why there is none
  int Status = 1;          // the report's exit status
};

constexpr size_t kMaxLog = 256u << 20;
constexpr size_t kShownDifferences = 40;

// A job's log read into the report `pcon boot` prints for its scenario, with the same comparisons.
// CutShort: how to say the log ends before the job's result.
int ReportJobLog(const std::string& Label, const std::string& LogText, const LabJob& Job, const LavaArguments& A,
                 const std::string& CutShort, std::istream& Stdin, std::ostream& Out, std::ostream& Err,
                 bool StdoutIsTerminal, JobVerdict& Verdict) {
  const Scenario& S = Job.Played.Played;
  const BootPlan& Plan = Job.Played.Plan;
  const LavaLog Log = ReadLavaLog(LogText);
  Verdict.Cases = Log.CaseCount;
  Verdict.Failed = Log.FailedCount;
  Verdict.JobResult = Log.JobResult;
  if (Log.Entries == 0) {
    Err << "pcon: " << Label << ": not a LAVA job log (no {\"lvl\", \"msg\"} entries)\n";
    Verdict.Harness = "no log";
    return 1;
  }
  std::string FailedIds;
  for (const std::string& Id : Log.FailedIds) FailedIds += (FailedIds.empty() ? ": " : ", ") + Id;
  Err << "lava: job " << (Log.JobResult.empty() ? CutShort : Log.JobResult) << "; " << Log.CaseCount << " test case"
      << (Log.CaseCount == 1 ? "" : "s") << ", " << Log.FailedCount << " failed"
      << (Log.FailedCount > Log.FailedIds.size() ? FailedIds + ", ..." : FailedIds) << "\n";
  for (const std::string& Error : Log.Errors) Err << "lava: dispatcher error: " << Error << "\n";
  if (Log.ErrorCount > Log.Errors.size()) {
    Err << "lava: and " << Log.ErrorCount - Log.Errors.size() << " more dispatcher errors (" << Log.ErrorCount << " in all)\n";
  }
  if (Log.LongRecords != 0) {
    Err << "lava: " << Log.LongRecords << " harness record" << (Log.LongRecords == 1 ? "" : "s") << " over "
        << kLavaRecordLimit / 1024 << " KiB left out: the harness writes none so long\n";
  }
  if (Log.Records.empty()) {
    Err << "pcon: " << Label << ": no harness report in the job log: the job never reached the harness\n";
    Verdict.Harness = "not reached";
    return 1;
  }
  e2e::BootOutcome Outcome;
  Outcome.Result.Parsed = e2e::ParseReport(Log.Records);
  const e2e::Report& Harness = Outcome.Result.Parsed;
  Outcome.Result.TimedOut = !Harness.Ended;
  Outcome.Result.ExitStatus = Harness.Verdict == "pass" ? 1 : 3;
  Verdict.Harness = Harness.Ended ? Printable(Harness.Verdict, 20) : "cut short";
  const e2e::Report Simulated = e2e::RunInSimulator(&Plan.Bytes).Parsed;
  if (Harness.Platform != Simulated.Platform && Harness.PlanProblem.empty()) {
    Err << "pcon: " << Label << ": the job played platform \"" << Printable(Harness.Platform, 80) << "\"; " << Job.Label
        << " is \"" << Printable(Simulated.Platform, 80) << "\"\n";
    Verdict.Harness = "other platform";
    return 1;
  }
  // The root cause first, as boot says it.
  const bool PlanRefused = !Harness.PlanProblem.empty();
  const bool LoadFailed = !PlanRefused && Harness.LoadStatus && *Harness.LoadStatus != 0;
  const bool EntryFailed = !PlanRefused && !LoadFailed && Harness.EntryStatus && *Harness.EntryStatus != 0;
  char Status[24];
  if (PlanRefused) Err << "boot: the harness refused the platform it was given: " << Printable(Harness.PlanProblem, 300) << "\n";
  if (LoadFailed) {
    std::snprintf(Status, sizeof Status, "0x%016llX", static_cast<unsigned long long>(*Harness.LoadStatus));
    Err << "boot: U-Boot could not load the driver image: LoadImage returned " << Status << "\n";
  }
  if (EntryFailed) {
    std::snprintf(Status, sizeof Status, "0x%016llX", static_cast<unsigned long long>(*Harness.EntryStatus));
    Err << "boot: the driver image loaded but its entry point returned " << Status << "\n";
  }
  if (!Harness.Ended) Err << "boot: the harness's report in the log is incomplete (it never ended): not compared with the simulator\n";
  Err << "boot: the harness " << (Harness.Verdict == "pass" ? "passed" : "failed") << " in the lab\n";
  bool Agrees = Harness.Ended && !PlanRefused && !LoadFailed && !EntryFailed;
  if (Agrees) {
    Outcome.Simulated = Simulated;
    Outcome.Differences = e2e::CompareReports(Harness, Simulated);
    for (size_t I = 0; I < Outcome.Differences.size() && I < kShownDifferences; I++) {
      Err << "differs: " << Printable(Outcome.Differences[I], 400) << "\n";
    }
    if (Outcome.Differences.size() > kShownDifferences) {
      Err << "differs: and " << Outcome.Differences.size() - kShownDifferences << " more\n";
    }
    Err << "boot: the simulator " << (Outcome.Differences.empty() ? "agrees on every record" : "disagrees") << "\n";
    Agrees = Outcome.Differences.empty();
  }
  Outcome.Status = Outcome.Result.HarnessPassed() && Agrees ? 0 : 1;
  if (PlanRefused || LoadFailed) return 1;  // nothing ran to report, as boot
  BootPrint Print;
  Print.Json = A.Json;
  Print.Colour = UseColour(A.Color, StdoutIsTerminal);
  Print.CutShort = "the job's log ends before the harness's report does";
  Print.LeftOut = Job.Played.LeftOut;
  if (Job.Expect < A.Expect.size()) {
    Print.Expected = LoadExpected(A.Expect[Job.Expect], Stdin, Err);
    if (!Print.Expected) return 1;
    Print.ExpectedFrom = A.Expect[Job.Expect];
  }
  Verdict.Status = PrintBootReport(S, Plan, Outcome, Print, Out, Err);
  return Verdict.Status;
}

// A job log from a file: a regular file's size is checked before it is read.
bool ReadJobLogFile(const std::string& File, std::string& Text, std::ostream& Err) {
  std::error_code Ignored;
  const fs::file_status Status = fs::status(File, Ignored);
  if (fs::is_directory(Status)) {
    Err << "pcon: " << Printable(File) << ": cannot read the job log: is a directory; give the log lava-run printed (or the server's job log)\n";
    return false;
  }
  if (fs::is_regular_file(Status) && fs::file_size(File, Ignored) > kMaxLog) {
    Err << "pcon: " << Printable(File) << ": the job log is over " << (kMaxLog >> 20) << " MiB: not read\n";
    return false;
  }
  std::ifstream In(File, std::ios::binary);
  if (!In) {
    Err << "pcon: " << Printable(File) << ": cannot read the job log\n";
    return false;
  }
  if (!ReadBoundedTo(In, Text, kMaxLog) || Text.size() > kMaxLog) {
    Err << "pcon: " << Printable(File) << ": cannot read the job log, or it is over " << (kMaxLog >> 20) << " MiB\n";
    return false;
  }
  return true;
}

int LavaResultsCommand(const LavaArguments& A, std::istream& Stdin, std::ostream& Out, std::ostream& Err,
                       bool StdoutIsTerminal) {
  if (A.Files.size() != 1) {
    Err << "pcon: --results reads one job's log; give the scenario its job was made from (given " << A.Files.size()
        << ")\n";
    return 2;
  }
  std::string LogText;
  if (!ReadJobLogFile(A.Results, LogText, Err)) return 1;
  int Status = 0;
  std::vector<LabJob> Jobs = LoadJobs(A, Stdin, Err, Status);
  if (Jobs.empty()) return 1;
  JobVerdict Verdict;
  return ReportJobLog(Printable(A.Results), LogText, Jobs.front(), A, "result missing (the job did not finish)", Stdin, Out,
                      Err, StdoutIsTerminal, Verdict);
}

// A job on the server, from submission to its report.
struct ServerJob {
  uint64_t Id = 0;
  std::string Problem;  // why it has no report: refused, never finished, no log
  LavaJobState State;
  bool Finished = false;
  JobVerdict Verdict;
  int Runs = 1;
  std::string Log;      // read once the job finished
  std::string LogProblem;
};

// A job runs at most this often while the counter rate is its one mismatch (see
// e2e::OnlyTheCounterRateMissed): the driver's 1 ms measurement, stretched when the worker's host
// stopped the emulator inside it, is measured again.
constexpr int kMaxRuns = 5;

// Sleeps up to Seconds, woken early by a signal.
void Pause(double Seconds) {
  const auto End = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
  while (e2e::StopRequested() == 0 && std::chrono::steady_clock::now() < End) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// The job file as written, for the server.
std::string JobDefinition(const WrittenJobs& W, const LabJob& Job) {
  std::ifstream Yaml(W.YamlOf(Job), std::ios::binary);
  std::ostringstream Definition;
  Definition << Yaml.rdbuf();
  return Definition.str();
}

// Every job written, sent to the server in the order of the scenarios, each said with its page
// (or why the server refused it). A signal stops it between jobs.
std::vector<ServerJob> SubmitJobs(const LavaServer& Server, const WrittenJobs& W, const std::string& Site, std::ostream& Err) {
  std::vector<ServerJob> Jobs(W.Jobs.size());
  for (size_t I = 0; I < W.Jobs.size(); I++) {
    const LavaSubmission Submitted = SubmitLavaJob(Server, JobDefinition(W, W.Jobs[I]));
    Jobs[I].Id = Submitted.Id;
    Jobs[I].Problem = Submitted.Problem;
    if (Submitted.Id != 0) {
      Err << "lava: " << W.Jobs[I].Label << ": job " << Submitted.Id << ", " << Site << "/scheduler/job/" << Submitted.Id << "\n";
    } else {
      Err << "lava: " << W.Jobs[I].Label << ": " << Submitted.Problem << "\n";
    }
    if (e2e::StopRequested() != 0) break;
  }
  return Jobs;
}

// The jobs submitted and not finished, for a command stopped before it read them all.
std::string LeftOnServer(const std::vector<ServerJob>& Jobs, const std::string& Site) {
  std::string Ids;
  for (const ServerJob& J : Jobs) {
    if (J.Id != 0 && !J.Finished) Ids += (Ids.empty() ? "" : ", ") + std::to_string(J.Id);
  }
  return Ids.empty() ? std::string("no job left on the server")
                     : "job" + std::string(Ids.find(',') != std::string::npos ? "s " : " ") + Ids + " left on " + Site;
}

// A finished job whose one mismatch is the counter rate (the worker's host stopped the emulator
// inside the driver's measurement) runs again, up to kMaxRuns times: true when J is now the new
// run. A job that cannot be submitted again keeps the run in hand, which is reported.
bool RunAgain(const LavaServer& Server, const WrittenJobs& W, const LabJob& Job, const std::string& Site, ServerJob& J,
              std::ostream& Err) {
  if (!J.LogProblem.empty() || J.State.Health != "Complete" || J.Runs >= kMaxRuns) return false;
  const e2e::Report Harness = e2e::ParseReport(ReadLavaLog(J.Log).Records);
  if (!e2e::OnlyTheCounterRateMissed(Harness)) return false;
  const e2e::TscRecord& T = *Harness.Tsc;
  Err << "lava: " << Job.Label << ": job " << J.Id << ": the counter rate the driver published, " << T.Rate
      << " Hz, is " << T.DriftPpm << " ppm from the harness's reference (tolerance " << T.TolerancePpm
      << " ppm), the run's one mismatch: the worker's host stopped the emulator inside the driver's 1 ms measurement; "
         "submitting again ("
      << J.Runs + 1 << " of " << kMaxRuns << ")\n";
  const LavaSubmission Again = SubmitLavaJob(Server, JobDefinition(W, Job));
  if (Again.Id == 0) return false;
  Err << "lava: " << Job.Label << ": job " << Again.Id << ", " << Site << "/scheduler/job/" << Again.Id << "\n";
  J = ServerJob{Again.Id, {}, {}, false, {}, J.Runs + 1, {}, {}};
  return true;
}

// One look at every job still on its way: its state, and its log once it finished. True while
// any is still running. A signal stops it between questions.
bool PollJobs(const LavaServer& Server, const WrittenJobs& W, const std::string& Site, std::vector<ServerJob>& Jobs,
              std::ostream& Err) {
  bool Waiting = false;
  for (size_t I = 0; I < Jobs.size(); I++) {
    ServerJob& J = Jobs[I];
    if (J.Id == 0 || J.Finished || !J.Problem.empty()) continue;
    J.State = ReadLavaJobState(Server, J.Id);
    if (e2e::StopRequested() != 0) break;
    if (!J.State.Problem.empty()) {
      J.Problem = "cannot read job " + std::to_string(J.Id) + ": " + J.State.Problem;
      continue;
    }
    if (J.State.State != "Finished") {
      Waiting = true;
      continue;
    }
    J.Finished = true;
    J.Log = ReadLavaJobLog(Server, J.Id, kMaxLog, J.LogProblem);
    if (RunAgain(Server, W, W.Jobs[I], Site, J, Err)) Waiting = true;
  }
  return Waiting;
}

// Waits for every job (the server schedules them side by side on its devices), for --wait
// seconds at most: a job not finished by then is left on the server, said as its problem. False
// when a signal stopped the wait.
bool WaitForJobs(const LavaArguments& A, const LavaServer& Server, const WrittenJobs& W, const std::string& Site,
                 std::vector<ServerJob>& Jobs, std::ostream& Err) {
  const int WaitSeconds = A.Wait > 0 ? A.Wait : 1800;
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(WaitSeconds);
  for (;;) {
    const bool Waiting = PollJobs(Server, W, Site, Jobs, Err);
    if (e2e::StopRequested() != 0) return false;
    if (!Waiting) return true;
    if (std::chrono::steady_clock::now() >= Deadline) {
      for (ServerJob& J : Jobs) {
        if (J.Id == 0 || J.Finished || !J.Problem.empty()) continue;
        J.Problem = "job " + std::to_string(J.Id) + " did not finish within " + std::to_string(WaitSeconds) + " s (" +
                    J.State.State + "); it is left on the server: " + Site + "/scheduler/job/" + std::to_string(J.Id);
      }
      return true;
    }
    Pause(A.Poll);
  }
}

// Each job's report from its log, in the order of the scenarios: printed, or with --json kept
// for the summary (returned, by job).
std::vector<std::string> ReportJobs(const LavaArguments& A, const WrittenJobs& W, const std::string& Site,
                                    std::vector<ServerJob>& Jobs, std::istream& Stdin, std::ostream& Out, std::ostream& Err,
                                    bool StdoutIsTerminal) {
  std::vector<std::string> JsonReports(Jobs.size());
  for (size_t I = 0; I < Jobs.size(); I++) {
    ServerJob& J = Jobs[I];
    const LabJob& Job = W.Jobs[I];
    if (!J.Problem.empty()) {
      if (J.Id != 0) Err << "lava: " << Job.Label << ": " << J.Problem << "\n";
      continue;
    }
    if (!A.Json) Out << Heading(Job.Label + ": job " + std::to_string(J.Id) + ", " + J.State.Health, UseColour(A.Color, StdoutIsTerminal));
    if (J.State.Health != "Complete") {
      Err << "lava: " << Job.Label << ": job " << J.Id << " " << J.State.Health
          << (J.State.FailureComment.empty() ? "" : ": " + J.State.FailureComment) << "\n";
    }
    const std::string& LogText = J.Log;
    if (!J.LogProblem.empty()) {
      J.Problem = "cannot read the log of job " + std::to_string(J.Id) + ": " + J.LogProblem;
      Err << "lava: " << Job.Label << ": " << J.Problem << "\n";
      continue;
    }
    std::ostringstream Report;
    ReportJobLog(Site + "/api/v0.2/jobs/" + std::to_string(J.Id) + "/logs/", LogText, Job, A,
                 "result missing: the server's log of the job is cut short", Stdin, A.Json ? Report : Out, Err,
                 StdoutIsTerminal, J.Verdict);
    JsonReports[I] = Report.str();
  }
  return JsonReports;
}

// One table of every job, then the count that passed (on stderr under --json, whose summary
// with each job's report goes to stdout). Returns that count.
size_t PrintJobTable(const LavaArguments& A, const LavaServer& Server, const WrittenJobs& W,
                     const std::vector<ServerJob>& Jobs, const std::vector<std::string>& JsonReports, std::ostream& Out,
                     std::ostream& Err) {
  size_t Passed = 0;
  std::ostream& Table = A.Json ? Err : Out;
  nlohmann::ordered_json Json = {{"server", Server.Url()}, {"jobs", nlohmann::ordered_json::array()}};
  char Row[512];
  std::snprintf(Row, sizeof Row, "%-8s %-28s %-11s %6s %6s  %-10s %s\n", "job", "scenario", "health", "cases", "failed", "harness",
                "report");
  Table << "\n" << Row;
  for (size_t I = 0; I < Jobs.size(); I++) {
    const ServerJob& J = Jobs[I];
    const bool Ok = J.Problem.empty() && J.State.Health == "Complete" && J.Verdict.Status == 0;
    Passed += Ok;
    const std::string Health = J.Id == 0 ? "refused" : !J.Finished ? (J.State.State.empty() ? "unknown" : J.State.State) : J.State.Health;
    const std::string Outcome = Ok ? "passed" : !J.Problem.empty() ? "no report" : "failed";
    std::snprintf(Row, sizeof Row, "%-8s %-28s %-11s %6zu %6zu  %-10s %s\n", J.Id == 0 ? "-" : std::to_string(J.Id).c_str(),
                  W.Jobs[I].Name.substr(0, 28).c_str(), Health.c_str(), J.Verdict.Cases, J.Verdict.Failed,
                  J.Verdict.Harness.empty() ? "-" : J.Verdict.Harness.c_str(), Outcome.c_str());
    Table << Row;
    nlohmann::ordered_json Entry = {{"scenario", W.Jobs[I].Label},
                                    {"job", J.Id == 0 ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(J.Id)},
                                    {"state", J.State.State},
                                    {"health", J.State.Health},
                                    {"cases", J.Verdict.Cases},
                                    {"failed", J.Verdict.Failed},
                                    {"passed", Ok},
                                    {"problem", J.Problem}};
    if (A.Json) {
      const nlohmann::ordered_json Parsed = nlohmann::ordered_json::parse(JsonReports[I], nullptr, false);
      Entry["report"] = Parsed.is_discarded() ? nlohmann::ordered_json(JsonReports[I]) : Parsed;
    }
    Json["jobs"].push_back(std::move(Entry));
  }
  Table << Passed << " of " << Jobs.size() << " jobs passed\n";
  if (A.Json) {
    Json["passed"] = Passed;
    Json["total"] = Jobs.size();
    Out << Json.dump(2) << "\n";
  }
  return Passed;
}

int LavaSubmitCommand(const LavaArguments& A, std::istream& Stdin, std::ostream& Out, std::ostream& Err,
                      bool StdoutIsTerminal) {
  if (A.Submit.rfind("http://", 0) != 0 && A.Submit.rfind("https://", 0) != 0) {
    Err << "pcon: --submit takes the LAVA server's URL (http:// or https://), not \"" << Printable(A.Submit, 80) << "\"\n";
    return 2;
  }
  std::string Problem;
  const std::string Token = ReadLavaToken(A.TokenFile, Problem);
  if (Token.empty()) {
    Err << "pcon: " << Problem << "\n";
    return 2;
  }
  const LavaServer Server(A.Submit, Token);
  const std::string Site = Printable(Server.Url(), 120);
  // A job for a type without a device that can run it would wait for ever: asked first.
  if (!LavaDeviceOnline(Server, "qemu", Problem)) {
    Err << "lava: " << Site << ": " << Problem << "; no job submitted\n";
    return 1;
  }
  const WrittenJobs W = WriteJobs(A, Stdin, Err, Err);
  if (e2e::StopRequested() != 0 || W.Jobs.empty()) return W.Jobs.empty() && W.Status == 0 ? 1 : W.Status;
  std::vector<ServerJob> Jobs = SubmitJobs(Server, W, Site, Err);
  if (e2e::StopRequested() != 0) return Stopped(Err, LeftOnServer(Jobs, Site));
  if (!WaitForJobs(A, Server, W, Site, Jobs, Err)) return Stopped(Err, LeftOnServer(Jobs, Site));
  const std::vector<std::string> JsonReports = ReportJobs(A, W, Site, Jobs, Stdin, Out, Err, StdoutIsTerminal);
  const size_t Passed = PrintJobTable(A, Server, W, Jobs, JsonReports, Out, Err);
  return Passed == Jobs.size() && W.Status == 0 ? 0 : 1;
}

}  // namespace
#endif

int LavaCommand(const LavaArguments& A, std::istream& Stdin, std::ostream& Out, std::ostream& Err, bool StdoutIsTerminal) {
  const bool Submit = !A.Submit.empty();
  if (A.Results.empty() && (A.OutDir.empty() || A.Files.empty())) {
    Err << "pcon: lava writes jobs with SCENARIO... --out DIR (and sends them to a server with --submit URL), or reads a "
           "job's log back with --results LOG SCENARIO\n";
    return 2;
  }
  if (!A.Results.empty() && (!A.OutDir.empty() || Submit)) {
    Err << "pcon: --results reads a finished job; --out writes jobs: give one of them\n";
    return 2;
  }
  if (A.Results.empty() && !Submit && (A.Json || !A.Expect.empty())) {
    Err << "pcon: --json and --expect go with --results or --submit\n";
    return 2;
  }
  if (!Submit && (!A.TokenFile.empty() || A.Wait != 0)) {
    Err << "pcon: --token-file and --wait go with --submit\n";
    return 2;
  }
  if (!A.Expect.empty() && A.Expect.size() != A.Files.size()) {
    Err << "pcon: --expect once for each scenario, in their order (given " << A.Expect.size() << " for " << A.Files.size()
        << ")\n";
    return 2;
  }
  if (std::count(A.Files.begin(), A.Files.end(), "-") + std::count(A.Expect.begin(), A.Expect.end(), "-") > 1) {
    Err << "pcon: standard input (-) can be read once only\n";
    return 2;
  }
#ifdef PC_HAVE_REAL_FIRMWARE
  if (!A.Results.empty()) return LavaResultsCommand(A, Stdin, Out, Err, StdoutIsTerminal);
  // Ctrl-C, SIGTERM or a closed terminal stops the command between files or requests: the disk
  // tools are ended and reaped, the scratch folder and any half-written file removed.
  e2e::StopOnSignals Stop;
  if (Submit) return LavaSubmitCommand(A, Stdin, Out, Err, StdoutIsTerminal);
  return LavaJobsCommand(A, Stdin, Out, Err);
#else
  (void)Stdin;
  (void)Out;
  (void)StdoutIsTerminal;
  return NoRealFirmwareRunner(Err);
#endif
}

}  // namespace pctool::cli
