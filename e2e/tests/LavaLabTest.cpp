// The lab for real: scripts/lab.sh brings a LAVA server with a worker up on 127.0.0.1, `pcon lava
// --submit` sends examples through its REST API and reads them back, as a lab runs them; then the
// lab goes down with none of its processes left.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <optional>
#include <utility>
#include <map>
#include <set>
#include <string>

#include "e2e/tests/LavaTestSupport.h"
#include "e2e/host/Report.h"
#include "tool/boot/Lava.h"
#include "tool/boot/LavaServer.h"

namespace {

using namespace lavatest;


std::string Field(const std::string& Line, const std::string& Key) {
  const size_t At = Line.find(Key + "=");
  if (At == std::string::npos) return {};
  const size_t From = At + Key.size() + 1;
  return Line.substr(From, Line.find(' ', From) - From);
}

// The state letter and process group of a process, from /proc; none when it is gone.
std::optional<std::pair<char, long>> ProcessState(const fs::path& Stat) {
  const std::string Text = ReadAll(Stat);
  const size_t Close = Text.rfind(')');
  if (Close == std::string::npos) return std::nullopt;
  std::istringstream Fields(Text.substr(Close + 1));
  char State = 0;
  long Parent = 0, Group = 0;
  if (!(Fields >> State >> Parent >> Group)) return std::nullopt;
  return std::make_pair(State, Group);
}

// Whether the process, or a process of its group, runs: one that ended and waits to be reaped by
// its new parent (a zombie) does not.
bool Runs(pid_t Pid) {
  const auto State = ProcessState(fs::path("/proc") / std::to_string(Pid) / "stat");
  return State && State->first != 'Z';
}
bool GroupRuns(pid_t Group) {
  for (const fs::directory_entry& E : fs::directory_iterator("/proc")) {
    const std::string Name = E.path().filename().string();
    if (Name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto State = ProcessState(E.path() / "stat");
    if (State && State->first != 'Z' && State->second == Group) return true;
  }
  return false;
}

int Shell(const std::string& Command) {
  const int Status = std::system(Command.c_str());
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

// A `pcon` command started in a child process, and the files its output goes to.
struct Background {
  pid_t Pid = -1;
  fs::path Out, Err;
};

class LavaLab : public ::testing::Test {
 protected:
  static std::string LabCommand(const std::string& Verb) {
    return "LAB_DIR='" + Dir.string() + "' LAB_PORT=" + std::to_string(PC_LAVA_LAB_PORT) + " '" + PC_SOURCE_DIR +
           "/scripts/lab.sh' " + Verb + " > '" + (Work / (Verb + ".out")).string() + "' 2> '" + (Work / (Verb + ".err")).string() +
           "'";
  }
  static void SetUpTestSuite() {
    Work = fs::path(PC_LAVA_TEST_WORK_DIRECTORY) / "lab-test";
    Dir = fs::path(PC_LAVA_TEST_WORK_DIRECTORY) / "lab";
    fs::remove_all(Work);
    fs::create_directories(Work);
    UpStatus = Shell(LabCommand("up"));
    std::istringstream Lines(ReadAll(Work / "up.out"));
    for (std::string Line; std::getline(Lines, Line);) {
      if (!Field(Line, "url").empty()) {
        Url = Field(Line, "url");
        TokenFile = Field(Line, "token-file");
      }
      if (!Field(Line, "files-url").empty()) {
        Files = Field(Line, "files");
        FilesUrl = Field(Line, "files-url");
        StockTag = Field(Line, "stock-tag");
      }
    }
    // The broken driver's job and the stock device's run beside the examples' jobs (the lab has
    // a device for each): the lab spends its time waiting on its scheduler and worker.
    if (UpStatus == 0) {
      std::ofstream(Work / "broken.efi") << "not a PE image\n";
      Broken = Start("broken", {"lava", "--submit", Url, "--token-file", TokenFile, "--json", "--out",
                                (fs::path(Files) / "broken").string(), "--url-base", FilesUrl + "/broken", "--driver",
                                (Work / "broken.efi").string(), Example("desktop.json").string(), "--wait", "600"});
      Stock = Start("stock", {"lava", "--submit", Url, "--token-file", TokenFile, "--json", "--out",
                              (fs::path(Files) / "stock").string(), "--url-base", FilesUrl + "/stock", "--tag", StockTag,
                              Example("desktop.json").string(), "--wait", "600"});
    }
  }
  static void TearDownTestSuite() {
    Finish(Broken);
    Finish(Stock);
    if (!Down) Shell(LabCommand("down"));
  }
  // A `pcon` command in a child process of its own, its output into files; Finish waits for it.
  static Background Start(const std::string& Name, const std::vector<std::string>& Arguments) {
    Background Command{-1, Work / (Name + "-pcon.out"), Work / (Name + "-pcon.err")};
    Command.Pid = ForkWithStopRequests({}, [&] {
      const Ran Run = Pcon(Arguments);
      std::ofstream(Command.Out, std::ios::binary) << Run.Out;
      std::ofstream(Command.Err, std::ios::binary) << Run.Err;
      return Run.Status;
    });
    return Command;
  }
  static Ran Finish(Background& Command) {
    Ran Run;
    int Status = 0;
    if (Command.Pid > 0 && ::waitpid(Command.Pid, &Status, 0) == Command.Pid && WIFEXITED(Status)) {
      Run.Status = WEXITSTATUS(Status);
    }
    Command.Pid = -1;
    Run.Out = ReadAll(Command.Out);
    Run.Err = ReadAll(Command.Err);
    return Run;
  }
  // The job's log as the server keeps it.
  static pctool::LavaLog JobLog(uint64_t Id, std::string& Text) {
    std::string Problem;
    const pctool::LavaServer Server(Url, ReadToken());
    Text = pctool::ReadLavaJobLog(Server, Id, 64 << 20, Problem);
    EXPECT_TRUE(Problem.empty()) << Problem;
    return pctool::ReadLavaLog(Text);
  }
  static std::string ReadToken() {
    std::string Problem;
    return pctool::ReadLavaToken(TokenFile, Problem);
  }
  static inline fs::path Work, Dir;
  static inline int UpStatus = -1;
  static inline std::string Url, TokenFile, Files, FilesUrl, StockTag;
  static inline bool Down = false;
  static inline Background Broken, Stock;
};

TEST_F(LavaLab, ExamplesThroughTheServerWithACasePerCheck) {
  ASSERT_EQ(UpStatus, 0) << ReadAll(Work / "up.err");
  ASSERT_EQ(Url, "http://127.0.0.1:" + std::to_string(PC_LAVA_LAB_PORT));
  EXPECT_EQ(fs::status(TokenFile).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
  const std::vector<std::string> Names = {"desktop", fs::path(PC_LAVA_LAB_SCENARIO).stem().string()};
  const Ran Run = Pcon({"lava", "--submit", Url, "--token-file", TokenFile, "--json", "--out", (fs::path(Files) / "jobs").string(),
                        "--url-base", FilesUrl + "/jobs", Example("desktop.json").string(), Example(PC_LAVA_LAB_SCENARIO).string(),
                        "--wait", "600"});
  ASSERT_EQ(Run.Status, 0) << Run.Err;
  EXPECT_NE(Run.Err.find("2 of 2 jobs passed"), std::string::npos) << Run.Err;
  EXPECT_EQ(Run.Err.find(ReadToken()), std::string::npos);
  EXPECT_EQ(Run.Out.find(ReadToken()), std::string::npos);
  const nlohmann::json J = nlohmann::json::parse(Run.Out, nullptr, false);
  ASSERT_FALSE(J.is_discarded()) << Run.Out.substr(0, 400);
  ASSERT_EQ(J["jobs"].size(), 2u);
  for (size_t Index = 0; Index < Names.size(); Index++) {
    const std::string& Name = Names[Index];
    SCOPED_TRACE(Name);
    const nlohmann::json& Job = J["jobs"][Index];
    EXPECT_EQ(Job["health"], "Complete");
    EXPECT_EQ(Job["passed"], true);
    EXPECT_EQ(Job["report"]["firmware"], "U-Boot (QEMU)");
    EXPECT_EQ(Job["report"]["simulator"]["agrees"], true);
    EXPECT_EQ(Job["report"]["run"]["agrees"], true);
    ASSERT_TRUE(Job["job"].is_number_unsigned());

    // The server's log: a case per record the harness checked, with the harness's id, the verdict last.
    std::string Text;
    const pctool::LavaLog Log = JobLog(Job["job"].get<uint64_t>(), Text);
    EXPECT_EQ(Log.JobResult, "pass");
    EXPECT_EQ(Log.ErrorCount, 0u);
    const e2e::Report Harness = e2e::ParseReport(Log.Records);
    ASSERT_TRUE(Harness.Ended);
    EXPECT_EQ(Harness.Verdict, "pass");
    size_t Checks = 0;
    std::istringstream Records(Log.Records);
    for (std::string Line; std::getline(Records, Line);) {
      const std::string Kind = Line.substr(6, Line.find(' ', 6) - 6);
      if (Kind != "begin" && Kind != "snapshot" && Kind != "end") Checks++;
    }
    ASSERT_FALSE(Log.Cases.empty());
    EXPECT_EQ(Log.Cases.size(), Checks + 1);
    EXPECT_EQ(Job["cases"], Checks + 1);
    EXPECT_EQ(Log.Cases.back().Id, "verdict");
    std::set<std::string> Ids;
    for (const pctool::LavaCase& Case : Log.Cases) {
      EXPECT_EQ(Case.Definition, "pcon-" + Name);
      EXPECT_TRUE(Ids.insert(Case.Id).second) << "id twice: " << Case.Id;
      // The counter rate alone may be skipped: the host paused the emulator in the driver's window.
      EXPECT_TRUE(Case.Result == "pass" || (Case.Id == "tsc" && Case.Result == "skip"))
          << Case.Id << ": " << Case.Result;
    }
    for (const e2e::StepRecord& Step : Harness.Steps) {
      EXPECT_EQ(Ids.count("step-" + std::to_string(Step.Index) + "-" + Step.Action + "-" + Step.Device), 1u);
    }
    for (const char* Id : {"load", "entry", "tsc", "postcode", "binding-in-image"}) EXPECT_EQ(Ids.count(Id), 1u) << Id;

    if (Name != "desktop") continue;
    // The lab's run against a local boot of the same file: only the counter rate differs.
    const fs::path LogFile = Work / "desktop.log";
    std::ofstream(LogFile, std::ios::binary) << Text;
    const Ran Local = Pcon({"boot", Example("desktop.json").string(), "--json"});
    ASSERT_EQ(Local.Status, 0) << Local.Err;
    const fs::path LocalReport = Work / "desktop-local.json";
    std::ofstream(LocalReport) << Local.Out;
    const Ran Compared = Pcon({"lava", "--results", LogFile.string(), Example("desktop.json").string(), "--expect", LocalReport.string()});
    // The rate is said in the start-up chain's note (the chain is not observed in real firmware).
    EXPECT_EQ(Compared.Out.rfind("notObserved[", 0), 0u) << Compared.Out;
    EXPECT_NE(Compared.Out.find(".why: changed from"), std::string::npos) << Compared.Out;
    EXPECT_NE(Compared.Out.find("the driver published a counter rate of"), std::string::npos) << Compared.Out;
    EXPECT_EQ(std::count(Compared.Out.begin(), Compared.Out.end(), '\n'), 1) << Compared.Out;
  }
}

TEST_F(LavaLab, ABrokenDriverGivesItsFailingCases) {
  ASSERT_EQ(UpStatus, 0) << ReadAll(Work / "up.err");
  const Ran Run = Finish(Broken);
  EXPECT_EQ(Run.Status, 1) << Run.Err;
  EXPECT_NE(Run.Err.find("boot: U-Boot could not load the driver image: LoadImage returned 0x8"), std::string::npos) << Run.Err;
  EXPECT_NE(Run.Err.find("failed: error-load, entry"), std::string::npos) << Run.Err;
  EXPECT_NE(Run.Err.find("0 of 1 jobs passed"), std::string::npos) << Run.Err;
  const nlohmann::json J = nlohmann::json::parse(Run.Out, nullptr, false);
  ASSERT_FALSE(J.is_discarded()) << Run.Out.substr(0, 400);
  ASSERT_EQ(J["jobs"].size(), 1u);
  EXPECT_EQ(J["jobs"][0]["health"], "Complete");  // the job itself completes: the failure is the driver's
  EXPECT_EQ(J["jobs"][0]["passed"], false);
  std::string Text;
  const pctool::LavaLog Log = JobLog(J["jobs"][0]["job"].get<uint64_t>(), Text);
  EXPECT_EQ(Log.JobResult, "pass");
  ASSERT_GE(Log.FailedIds.size(), 3u);
  EXPECT_EQ(Log.FailedIds[0], "error-load");
  EXPECT_EQ(Log.FailedIds[1], "entry");
  ASSERT_FALSE(Log.Cases.empty());
  EXPECT_EQ(Log.Cases.back().Id, "verdict");
  EXPECT_EQ(Log.Cases.back().Result, "fail");
}

// A stock qemu device, whose dictionary only extends the device type's template, runs the same job:
// its context makes the boot the harness needs.
TEST_F(LavaLab, AStockQemuDeviceRunsTheSameJob) {
  ASSERT_EQ(UpStatus, 0) << ReadAll(Work / "up.err");
  ASSERT_FALSE(StockTag.empty());
  const Ran Run = Finish(Stock);
  EXPECT_EQ(Run.Status, 0) << Run.Err;
  const nlohmann::json J = nlohmann::json::parse(Run.Out, nullptr, false);
  ASSERT_FALSE(J.is_discarded()) << Run.Out.substr(0, 400);
  ASSERT_EQ(J["jobs"].size(), 1u);
  EXPECT_EQ(J["jobs"][0]["report"]["simulator"]["agrees"], true);
  // It ran where it was sent: the server names the device, and the dispatcher's qemu command
  // line is the stock template's with the job's options.
  std::string Problem;
  const pctool::LavaServer Server(Url, ReadToken());
  const pctool::HttpAnswer Answer = Server.Get("/api/v0.2/jobs/" + std::to_string(J["jobs"][0]["job"].get<uint64_t>()) + "/", 1 << 20);
  const nlohmann::json Job = nlohmann::json::parse(Answer.Body, nullptr, false);
  ASSERT_TRUE(Job.is_object()) << Answer.Body.substr(0, 400);
  EXPECT_EQ(Job["actual_device"], "pcon-qemu-stock");
  std::string Text;
  JobLog(J["jobs"][0]["job"].get<uint64_t>(), Text);
  for (const char* Option : {"-net nic,model=virtio", "-M q35,sata=off", "-device isa-debug-exit,iobase=0xf4,iosize=0x04"}) {
    EXPECT_NE(Text.find(Option), std::string::npos) << Option;
  }
}

// Last: down stops every process up recorded, and what they started.
TEST_F(LavaLab, DownLeavesNoneOfItsProcesses) {
  ASSERT_EQ(UpStatus, 0) << ReadAll(Work / "up.err");
  Finish(Broken);  // every job has ended before the lab goes down
  Finish(Stock);
  std::map<std::string, pid_t> Recorded;
  for (const fs::directory_entry& E : fs::directory_iterator(Dir / "pids")) {
    Recorded[E.path().filename().string()] = static_cast<pid_t>(std::stol(ReadAll(E.path())));
  }
  EXPECT_EQ(Recorded.size(), 6u);  // postgresql, server, publisher, scheduler, worker, files
  Down = true;
  EXPECT_EQ(Shell(LabCommand("down")), 0) << ReadAll(Work / "down.err");
  for (const auto& [Name, Pid] : Recorded) {
    EXPECT_FALSE(Runs(Pid)) << Name << " (" << Pid << ") still runs";
    EXPECT_FALSE(GroupRuns(Pid)) << "a process of " << Name << "'s group (" << Pid << ") still runs";
  }
  EXPECT_FALSE(fs::exists(Dir / "pids") && !fs::is_empty(Dir / "pids"));
  EXPECT_NE(Shell(LabCommand("status")), 0);
}

}  // namespace
