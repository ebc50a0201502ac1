// `pcon lava` with the LAVA dispatcher: jobs written for two examples (desktop and the scenario
// PC_LAVA_SCENARIO names) and for a broken driver, validated and run by `lava-run` as a lab's
// worker runs them, their test results checked against the harness's records, and the job logs
// read back with `pcon lava --results`.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>

#include "e2e/harness/LavaCases.h"
#include "e2e/tests/LavaTestSupport.h"
#include "e2e/host/Report.h"
#include "tool/cli/Cli.h"
#include "tool/boot/Lava.h"

namespace {

namespace fs = std::filesystem;

using lavatest::Pcon;
using lavatest::Ran;
using lavatest::ReadAll;

// lava-run as a worker runs a job: its log (lava-run writes it to standard error) into Log, its exit
// status returned.
int LavaRun(const fs::path& Work, const fs::path& Job, const fs::path& Log, bool Validate) {
  static int Jobs = 0;
  // Job ids name the dispatcher's scratch directory: keep them apart from other runs'.
  const std::string Id = std::to_string(700000 + (getpid() % 10000) * 10 + Jobs++);
  const std::string Command = "lava-run --job-id " + Id + (Validate ? " --validate" : "") + " --output-dir '" +
                              (Work / ("out-" + Id)).string() + "' --device '" + (Job.parent_path() / "device.yaml").string() +
                              "' '" + Job.string() + "' > '" + Log.string() + "' 2>&1";
  const int Status = std::system(Command.c_str());
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

bool HaveLavaRun() { return std::system("command -v lava-run > /dev/null 2>&1") == 0; }

// The case lines the harness adds, from report text written in arbitrary pieces.
std::string CasesOf(const std::vector<std::string>& Pieces, std::string* Passed = nullptr) {
  static e2e::CaseWriter Writer;  // large: not on the stack
  std::string Text;
  const e2e::ReportSink Sink = e2e::CaseReportSink(
      Writer, {[](VOID* Context, const CHAR8* Bytes, UINTN Length) { static_cast<std::string*>(Context)->append(Bytes, Length); },
               &Text});
  for (const std::string& Piece : Pieces) Sink.Write(Sink.Context, Piece.data(), Piece.size());
  std::string Cases, Others;
  std::istringstream Lines(Text);
  for (std::string Line; std::getline(Lines, Line);) {
    (Line.rfind("PCE2E-CASE ", 0) == 0 ? Cases : Others) += Line.substr(Line.rfind("PCE2E-CASE ", 0) == 0 ? 11 : 0) + "\n";
  }
  if (Passed != nullptr) *Passed = Others;
  return Cases;
}

TEST(LavaCases, IdsFromTheRecordsAndTheHarnessJudgement) {
  struct Case {
    const char* Label;
    std::vector<std::string> Pieces;
    const char* Cases;
  };
  const std::string Long(700, 'a');
  for (const Case& C : std::vector<Case>{
           {"naming fields in their order, other fields left out",
            {"PCE2E begin platform=p\nPCE2E step index=3 action=connect device=usb-kbd status=0000000000000000\n"
             "PCE2E hii-string lang=fr-FR id=21 status=0 utf16=-\nPCE2E end verdict=pass errors=0 mismatches=0\n"},
            "id=step-3-connect-usb-kbd result=pass\nid=hii-string-fr-FR-21 result=pass\nid=verdict result=pass\n"},
           {"a snapshot's records carry its label until the next step",
            {"PCE2E snapshot label=action-1\nPCE2E var name=ConOutDev status=0 data=-\nPCE2E device name=com1 tags=out\n"
             "PCE2E step index=4 action=disconnect device=com1 status=0\nPCE2E end verdict=pass\n"},
            "id=action-1-var-ConOutDev result=pass\nid=action-1-device-com1 result=pass\n"
            "id=step-4-disconnect-com1 result=pass\nid=verdict result=pass\n"},
           {"a mismatch fails the record before it; an error stands alone",
            {"PCE2E tsc published=yes within=no\nPCE2E mismatch snapshot=start what=tsc text=a rate\n"
             "PCE2E hii-list status=0\nPCE2E error what=graphics-driver status=8000000000000009\n"
             "PCE2E mismatch snapshot=start what=bindings text=two\nPCE2E end verdict=fail errors=1 mismatches=2\n"},
            "id=tsc result=fail\nid=hii-list result=pass\nid=error-graphics-driver result=fail\n"
            "id=mismatch-start-bindings result=fail\nid=verdict result=fail\n"},
           {"a repeated id is numbered; odd characters made '_'",
            {"PCE2E open device=a b protocol=x\nPCE2E open device=a b protocol=x\nPCE2E select name=Con/In status=0\n"
             "PCE2E end verdict=pass\n"},
            "id=open-a-x result=pass\nid=open-a-x-2 result=pass\nid=select-Con_In result=pass\nid=verdict result=pass\n"},
           {"pieces split anywhere, a line longer than the kept start",
            {"PCE2E va", "r name=Co", "nIn data=" + Long, Long + "\nPCE2E e", "nd verdict=p", "ass\n"},
            "id=var-ConIn result=pass\nid=verdict result=pass\n"},
           {"a refused plan fails",
            {"PCE2E begin platform=-\nPCE2E plan-refused text=bad size\nPCE2E end verdict=fail errors=1 mismatches=0\n"},
            "id=plan-refused result=fail\nid=verdict result=fail\n"},
           {"a counter rate the host's pause explains is skipped, a judged one passes or fails",
            {"PCE2E tsc published=yes within=no source=measured judged=no-paused\nPCE2E load status=0\n"
             "PCE2E tsc published=yes within=yes judged=yes\n"
             "PCE2E tsc published=yes within=no judged=yes\nPCE2E mismatch snapshot=start what=tsc text=a rate\n"
             "PCE2E end verdict=fail\n"},
            "id=tsc result=skip\nid=load result=pass\nid=tsc-2 result=pass\nid=tsc-3 result=fail\nid=verdict result=fail\n"},
       }) {
    SCOPED_TRACE(C.Label);
    std::string Passed;
    EXPECT_EQ(CasesOf(C.Pieces, &Passed), C.Cases);
    std::string Whole;
    for (const std::string& Piece : C.Pieces) Whole += Piece;
    EXPECT_EQ(Passed, Whole);  // the report itself goes through unchanged
  }
  // The verdict's case goes before the end record, so a monitor stopping there has seen it.
  static e2e::CaseWriter Writer;
  std::string Out;
  const e2e::ReportSink Sink = e2e::CaseReportSink(
      Writer, {[](VOID* Context, const CHAR8* Bytes, UINTN Length) { static_cast<std::string*>(Context)->append(Bytes, Length); },
               &Out});
  const std::string Report = "PCE2E load status=0\nPCE2E end verdict=pass\n";
  Sink.Write(Sink.Context, Report.data(), Report.size());
  EXPECT_EQ(Out, "PCE2E load status=0\nPCE2E-CASE id=load result=pass\nPCE2E-CASE id=verdict result=pass\nPCE2E end verdict=pass\n");
}

class LavaJobs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A folder of this suite's own: the other Lava suites run beside it under the same root.
    Work = fs::path(PC_LAVA_TEST_WORK_DIRECTORY) / "dispatcher";
    fs::remove_all(Work);
    fs::create_directories(Work);
  }
  static fs::path Example(const std::string& Name) { return fs::path(PC_EXAMPLES_DIR) / Name; }
  static inline fs::path Work;
};

// A job run with its log read back; a run whose only failing case is the counter rate (the driver's
// 1 ms window, stretched when the host stops the emulator: see E2eTest.cpp) is run again, up to
// three runs in all.
struct JobRun {
  int Status = -1;
  std::string LogText;
  pctool::LavaLog Log;
  fs::path LogFile;
};

JobRun RunJob(const fs::path& Work, const fs::path& Job, bool RetryOnCounterRate) {
  JobRun Run;
  for (int Runs = 0; Runs < 3; Runs++) {
    Run.LogFile = Work / (Job.stem().string() + "-" + std::to_string(Runs) + ".log");
    Run.Status = LavaRun(Work, Job, Run.LogFile, false);
    Run.LogText = ReadAll(Run.LogFile);
    Run.Log = pctool::ReadLavaLog(Run.LogText);
    std::set<std::string> Failed;
    for (const pctool::LavaCase& Case : Run.Log.Cases) {
      if (Case.Result != "pass") Failed.insert(Case.Id);
    }
    if (!RetryOnCounterRate || Failed != std::set<std::string>{"tsc", "verdict"}) break;
  }
  return Run;
}

TEST_F(LavaJobs, ExamplesRunAsLavaJobsWithACasePerCheckAndReadBack) {
  ASSERT_TRUE(HaveLavaRun()) << "lava-run not found: scripts/setup.sh installs lava-dispatcher";
  const fs::path Jobs = Work / "jobs";
  const std::vector<std::string> Names = {"desktop", fs::path(PC_LAVA_SCENARIO).stem().string()};
  const Ran Made = Pcon({"lava", Example("desktop.json").string(), Example(PC_LAVA_SCENARIO).string(), "--out", Jobs.string()});
  ASSERT_EQ(Made.Status, 0) << Made.Err;
  EXPECT_EQ(ReadAll(Jobs / "device.yaml"), ReadAll(fs::path(PC_LAVA_DEVICE_FILE)));
  // U-Boot's 1 MiB ROM and each 64 MiB disk go compressed: a job fetches under a megabyte.
  EXPECT_GT(fs::file_size(Jobs / "u-boot.rom.gz"), 0u);
  EXPECT_LT(fs::file_size(Jobs / "u-boot.rom.gz"), 1u << 20);

  // The dispatcher's validation of both jobs runs beside the jobs themselves.
  std::future<std::vector<int>> Validated = std::async(std::launch::async, [&] {
    std::vector<int> Statuses;
    for (const std::string& Name : Names) {
      Statuses.push_back(LavaRun(Work, Jobs / (Name + ".yaml"), Work / (Name + "-validate.log"), true));
    }
    return Statuses;
  });
  for (const std::string& Name : Names) {
    SCOPED_TRACE(Name);
    const fs::path Job = Jobs / (Name + ".yaml");
    const std::string Definition = ReadAll(Job);
    for (const char* Part : {"to: tmpfs", "image_arg: -bios {bios}", "compression: gz", "sha256sum: '", "image_arg: -drive file={disk},format=raw,if=virtio",
                             "method: qemu", "monitors:", "PCE2E-CASE id=(?P<test_case_id>"}) {
      EXPECT_NE(Definition.find(Part), std::string::npos) << Part;
    }
    EXPECT_NE(Definition.find("'file://" + fs::absolute(Jobs).lexically_normal().string() + "/" + Name + ".img.gz'"),
              std::string::npos);
    EXPECT_LE(fs::file_size(Jobs / (Name + ".img.gz")), 4u << 20);

    const JobRun Run = RunJob(Work, Job, true);
    EXPECT_EQ(Run.Status, 0) << Run.LogText.substr(Run.LogText.size() > 3000 ? Run.LogText.size() - 3000 : 0);
    EXPECT_EQ(Run.Log.JobResult, "pass");
    EXPECT_TRUE(Run.Log.Errors.empty()) << Run.Log.Errors.front();

    // Every record the harness checked is a case: all but the begin, snapshot and end markers
    // (and the case lines themselves), plus the verdict, which comes last.
    const e2e::Report Harness = e2e::ParseReport(Run.Log.Records);
    ASSERT_TRUE(Harness.Ended);
    EXPECT_EQ(Harness.Verdict, "pass");
    size_t Checks = 0;
    std::istringstream Records(Run.Log.Records);
    for (std::string Line; std::getline(Records, Line);) {
      const std::string Kind = Line.substr(6, Line.find(' ', 6) - 6);
      if (Kind != "begin" && Kind != "snapshot" && Kind != "end") Checks++;
    }
    ASSERT_FALSE(Run.Log.Cases.empty());
    EXPECT_EQ(Run.Log.Cases.size(), Checks + 1);
    EXPECT_EQ(Run.Log.Cases.back().Id, "verdict");
    std::map<std::string, std::string> Results;
    for (const pctool::LavaCase& Case : Run.Log.Cases) {
      EXPECT_EQ(Case.Definition, "pcon-" + Name);
      EXPECT_TRUE(Results.emplace(Case.Id, Case.Result).second) << "id twice: " << Case.Id;
      // The counter rate alone may be skipped: the host paused the emulator in the driver's window.
      EXPECT_TRUE(Case.Result == "pass" || (Case.Id == "tsc" && Case.Result == "skip"))
          << Case.Id << ": " << Case.Result;
    }
    // Ids by their records: each step, each snapshot's variables and devices, the start-up facts.
    std::vector<std::string> Expected = {"load", "entry", "tsc", "postcode", "binding-in-image", "verdict"};
    for (const e2e::StepRecord& Step : Harness.Steps) {
      Expected.push_back("step-" + std::to_string(Step.Index) + "-" + Step.Action + "-" + Step.Device);
    }
    for (const e2e::SnapshotRecord& Snapshot : Harness.Snapshots) {
      for (const auto& [Variable, Record] : Harness.Snapshot(Snapshot.Label)->Variables) {
        Expected.push_back(Snapshot.Label + "-var-" + Variable);
      }
      for (const std::string& Device : Snapshot.DeviceOrder) Expected.push_back(Snapshot.Label + "-device-" + Device);
    }
    EXPECT_GT(Harness.Steps.size(), 0u);
    for (const std::string& Id : Expected) EXPECT_EQ(Results.count(Id), 1u) << "no case " << Id;

    // Read back: the report boot prints, with its comparisons.
    const Ran Back = Pcon({"lava", "--results", Run.LogFile.string(), Example(Name + ".json").string(), "--json"});
    EXPECT_EQ(Back.Status, 0) << Back.Err;
    EXPECT_NE(Back.Err.find("lava: job pass; " + std::to_string(Checks + 1) + " test cases, 0 failed"), std::string::npos)
        << Back.Err;
    const nlohmann::json Report = nlohmann::json::parse(Back.Out, nullptr, false);
    ASSERT_FALSE(Report.is_discarded()) << Back.Out.substr(0, 400);
    EXPECT_EQ(Report["firmware"], "U-Boot (QEMU)");
    EXPECT_EQ(Report["simulator"]["agrees"], true) << Report["simulator"].dump();
    EXPECT_EQ(Report["run"]["agrees"], true) << Report["run"].dump();

    if (Name != "desktop") continue;
    // A lab run against a local boot of the same file: they differ only in the counter rate the
    // driver measured, which no two boots share.
    const Ran Local = Pcon({"boot", Example("desktop.json").string(), "--json"});
    const fs::path LocalReport = Work / "desktop-local.json";
    std::ofstream(LocalReport) << Local.Out;
    const Ran Compared = Pcon({"lava", "--results", Run.LogFile.string(), Example("desktop.json").string(), "--expect",
                               LocalReport.string()});
    // The rate is said in the start-up chain's note (the chain is not observed in real firmware).
    EXPECT_EQ(Compared.Out.rfind("notObserved[", 0), 0u) << Compared.Out;
    EXPECT_NE(Compared.Out.find(".why: changed from"), std::string::npos) << Compared.Out;
    EXPECT_NE(Compared.Out.find("the driver published a counter rate of"), std::string::npos) << Compared.Out;
    EXPECT_EQ(std::count(Compared.Out.begin(), Compared.Out.end(), '\n'), 1) << Compared.Out;
  }
  const std::vector<int> Statuses = Validated.get();
  for (size_t Index = 0; Index < Names.size(); Index++) {
    SCOPED_TRACE(Names[Index]);
    const std::string Log = ReadAll(Work / (Names[Index] + "-validate.log"));
    EXPECT_EQ(Statuses[Index], 0) << Log;
    EXPECT_EQ(pctool::ReadLavaLog(Log).JobResult, "pass") << Log;
    EXPECT_NE(Log.find("\"case\": \"validate\""), std::string::npos) << Log;
  }
}

TEST_F(LavaJobs, ABrokenDriverGivesFailedCasesWithTheRootCauseNotADispatcherError) {
  ASSERT_TRUE(HaveLavaRun()) << "lava-run not found: scripts/setup.sh installs lava-dispatcher";
  const fs::path Jobs = Work / "broken";
  const fs::path Driver = Work / "broken.efi";
  std::ofstream(Driver) << "not a PE image\n";
  const Ran Made = Pcon({"lava", Example("desktop.json").string(), "--out", Jobs.string(), "--driver", Driver.string(),
                         "--url-base", "file://" + fs::absolute(Jobs).string() + "/"});
  ASSERT_EQ(Made.Status, 0) << Made.Err;
  const JobRun Run = RunJob(Work, Jobs / "desktop.yaml", false);
  // The job itself completes: the failure is the driver's, reported as test results.
  EXPECT_EQ(Run.Status, 0);
  EXPECT_EQ(Run.Log.JobResult, "pass");
  std::vector<std::string> Failed;
  for (const pctool::LavaCase& Case : Run.Log.Cases) {
    if (Case.Result == "fail") Failed.push_back(Case.Id);
  }
  ASSERT_GE(Failed.size(), 3u);
  EXPECT_EQ(Failed.front(), "error-load");  // the root cause first
  EXPECT_EQ(Failed[1], "entry");
  EXPECT_EQ(Run.Log.Cases.back().Id, "verdict");
  EXPECT_EQ(Run.Log.Cases.back().Result, "fail");

  const Ran Back = Pcon({"lava", "--results", Run.LogFile.string(), Example("desktop.json").string()});
  EXPECT_EQ(Back.Status, 1);
  EXPECT_NE(Back.Err.find("boot: U-Boot could not load the driver image: LoadImage returned 0x8"), std::string::npos)
      << Back.Err;
  EXPECT_NE(Back.Err.find("failed: error-load, entry"), std::string::npos) << Back.Err;
}

// The command line's refusals, before anything is built or read.
TEST_F(LavaJobs, RefusesWhatItCannotDo) {
  struct Case {
    const char* Label;
    std::vector<std::string> Arguments;
    int Status;
    const char* Says;
  };
  const std::string Desktop = Example("desktop.json").string();
  const std::string NotYet = Example("platform-services.json").string();
  const fs::path Log = Work / "not-a-log.txt";
  std::ofstream(Log) << "U-Boot 2023.01\nPCE2E begin platform=desktop\n";
  for (const Case& C : std::vector<Case>{
           {"no output directory", {"lava", Desktop}, 2, "SCENARIO... --out DIR"},
           {"both directions", {"lava", Desktop, "--out", (Work / "x").string(), "--results", Log.string()}, 2, "give one of them"},
           {"results without a scenario", {"lava", "--results", Log.string()}, 2, "give the scenario its job was made from"},
           {"json without results", {"lava", Desktop, "--out", (Work / "x").string(), "--json"}, 2, "go with --results"},
           {"a log that is not LAVA's", {"lava", "--results", Log.string(), Desktop}, 1, "not a LAVA job log"},
           {"a directory as the log", {"lava", "--results", Work.string(), Desktop}, 1, "is a directory"},
           {"twice the same name", {"lava", Desktop, Desktop, "--out", (Work / "twice").string()}, 1, "as another scenario's"},
       }) {
    SCOPED_TRACE(C.Label);
    const Ran Run = Pcon(C.Arguments);
    EXPECT_EQ(Run.Status, C.Status) << Run.Err;
    EXPECT_NE(Run.Err.find(C.Says), std::string::npos) << Run.Err;
  }
  // A scenario the harness cannot play is refused at its JSON path, as boot refuses it, and no
  // job is written for it.
  const Ran Refused = Pcon({"lava", NotYet, "--out", (Work / "refused").string()});
  if (Refused.Err.find("cannot be played in real firmware") != std::string::npos) {
    EXPECT_EQ(Refused.Status, 1);
    EXPECT_FALSE(fs::exists(Work / "refused" / "platform-services.yaml"));
  } else {
    EXPECT_EQ(Refused.Status, 0) << Refused.Err;  // the harness plays it on this branch
  }
}

}  // namespace
