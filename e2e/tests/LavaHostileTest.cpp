// `pcon lava` with hostile input and a hostile output folder: job logs whose text would steer a
// terminal or whose size would exhaust memory or output, an output folder holding a link or a
// folder of the scratch folder's old name, signals while jobs are written, and --partial.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "e2e/tests/LavaTestSupport.h"
#include "e2e/host/Runner.h"
#include "tool/boot/Lava.h"

namespace {

using namespace lavatest;


class LavaHostile : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Work = fs::path(PC_LAVA_TEST_WORK_DIRECTORY) / "hostile";
    fs::remove_all(Work);
    fs::create_directories(Work);
  }
  static inline fs::path Work;
};

std::string Result(const std::string& Id, const std::string& Result) {
  return Entry("results", {{"case", Id}, {"definition", "pcon-desktop"}, {"result", Result}, {"extra", {{"test_case_id", Id}}}});
}

TEST_F(LavaHostile, LogTextIsEscapedOnceAndBounded) {
  struct Case {
    const char* Label;
    std::string Log;
    std::function<void(const pctool::LavaLog&)> Check;
  };
  const std::string Osc = "\x1b]0;pwned\x07\x1b[2J";
  const std::vector<Case> Cases = {
      {"a case id that would retitle and clear the terminal", Result(Osc, "fail"),
       [](const pctool::LavaLog& L) {
         ASSERT_EQ(L.Cases.size(), 1u);
         EXPECT_EQ(L.Cases[0].Id, "\\x1B]0;pwned\\x07\\x1B[2J");
         EXPECT_EQ(L.FailedIds, std::vector<std::string>{"\\x1B]0;pwned\\x07\\x1B[2J"});
       }},
      {"C1 controls escaped, other UTF-8 kept", Result("a\xc2\x9b" "2J-\xc3\xa9-\xe2\x82\xac", "pass"),
       [](const pctool::LavaLog& L) {
         ASSERT_EQ(L.Cases.size(), 1u);
         EXPECT_EQ(L.Cases[0].Id, "a\\xC2\\x9B2J-\xc3\xa9-\xe2\x82\xac");
       }},
      {"a job result, an error and a record with control bytes",
       Entry("results", {{"case", "job"}, {"definition", "lava"}, {"result", "pass\x1b[31m"}}) + Entry("error", "bad\rline\x1b[1A") +
           Entry("target", "PCE2E plan-refused text=no\x1b]0;x\x07"),
       [](const pctool::LavaLog& L) {
         EXPECT_EQ(L.JobResult, "pass\\x1B[31m");
         EXPECT_EQ(L.Errors, std::vector<std::string>{"bad\\x0Dline\\x1B[1A"});
         EXPECT_EQ(L.Records, "PCE2E plan-refused text=no\\x1B]0;x\\x07\n");
       }},
      {"a long id is cut with a count", Result(std::string(5000, 'x'), "fail"),
       [](const pctool::LavaLog& L) {
         ASSERT_EQ(L.Cases.size(), 1u);
         EXPECT_EQ(L.Cases[0].Id, std::string(200, 'x') + "... (5000 bytes in all)");
       }},
      {"explicit tags, many on one line, each dropped once",
       [] {
         std::string Line = "{\"dt\": \"x\", \"lvl\": \"results\", \"msg\": {\"case\": \"job\", \"definition\": \"lava\", \"result\": \"pass\", \"extra\": {";
         for (int I = 0; I < 20000; I++) Line += "\"k" + std::to_string(I) + "\": ! \"" + std::to_string(I) + "\", ";
         return Line + "\"end\": ! \"1\"}}}\n";
       }(),
       [](const pctool::LavaLog& L) {
         EXPECT_EQ(L.Entries, 1u);
         EXPECT_EQ(L.JobResult, "pass");
       }},
      {"a million dispatcher errors keep the first eight and the count",
       [] {
         std::string Log;
         const std::string One = Entry("error", "Infrastructure error");
         Log.reserve(One.size() * 1000000);
         for (int I = 0; I < 1000000; I++) Log += One;
         return Log;
       }(),
       [](const pctool::LavaLog& L) {
         EXPECT_EQ(L.ErrorCount, 1000000u);
         EXPECT_EQ(L.Errors.size(), pctool::kLavaKeptErrors);
       }},
      {"more results than are kept: all counted",
       [] {
         std::string Log;
         for (size_t I = 0; I < pctool::kLavaKeptCases + 10; I++) Log += Result("c" + std::to_string(I), I % 2 ? "pass" : "fail");
         return Log;
       }(),
       [](const pctool::LavaLog& L) {
         EXPECT_EQ(L.CaseCount, pctool::kLavaKeptCases + 10);
         EXPECT_EQ(L.Cases.size(), pctool::kLavaKeptCases);
         EXPECT_EQ(L.FailedCount, (pctool::kLavaKeptCases + 10) / 2);
         EXPECT_EQ(L.FailedIds.size(), pctool::kLavaKeptErrors);
         EXPECT_EQ(L.FailedIds[1], "c2");
       }},
      {"a record longer than any the harness writes is counted, not kept",
       Entry("target", "PCE2E var name=ConIn data=" + std::string(pctool::kLavaRecordLimit, 'a')) + Entry("target", "PCE2E load status=0"),
       [](const pctool::LavaLog& L) {
         EXPECT_EQ(L.LongRecords, 1u);
         EXPECT_EQ(L.Records, "PCE2E load status=0\n");
       }},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    C.Check(pctool::ReadLavaLog(C.Log));
  }
  // Bytes that are not UTF-8 (a JSON reader refuses them in a log, but not every text comes
  // through one): each escaped, the well-formed sequences around them kept.
  EXPECT_EQ(pctool::LogText("\x9b-\xff-\xc3\xa9-\xed\xa0\x80-\xf4\x90\x80\x80-\xe2\x82", 100),
            "\\x9B-\\xFF-\xc3\xa9-\\xED\\xA0\\x80-\\xF4\\x90\\x80\\x80-\\xE2\\x82");
}

// What --results prints of a hostile log: no control byte reaches the terminal, and a flood of
// errors is a few lines and a count.
TEST_F(LavaHostile, ResultsPrintNoControlBytesAndAFewErrors) {
  std::string Log = SimulatedJobLog(Example("desktop.json"), false, "");
  ASSERT_FALSE(Log.empty());
  const std::string Osc = "\x1b]0;pwned\x07\x1b[2J";
  Log += Result(Osc, "fail");
  for (int I = 0; I < 100000; I++) Log += Entry("error", "error " + std::to_string(I) + Osc);
  Log += Entry("results", {{"case", "job"}, {"definition", "lava"}, {"result", "fail" + Osc}});
  const fs::path File = Work / "hostile.log";
  std::ofstream(File, std::ios::binary) << Log;
  const Ran Run = Pcon({"lava", "--results", File.string(), Example("desktop.json").string()});
  EXPECT_EQ(Run.Status, 0) << Run.Err.substr(0, 2000);  // the harness's report itself is whole and agrees
  EXPECT_EQ(Run.Err.find('\x1b'), std::string::npos);
  EXPECT_EQ(Run.Out.find('\x1b'), std::string::npos);
  EXPECT_NE(Run.Err.find("failed: \\x1B]0;pwned\\x07\\x1B[2J"), std::string::npos) << Run.Err.substr(0, 2000);
  EXPECT_NE(Run.Err.find("lava: job fail\\x1B]0;pwned"), std::string::npos);
  EXPECT_NE(Run.Err.find("lava: and 99992 more dispatcher errors (100000 in all)"), std::string::npos);
  EXPECT_LT(std::count(Run.Err.begin(), Run.Err.end(), '\n'), 40) << Run.Err.substr(0, 3000);
}

TEST_F(LavaHostile, AnOversizedLogIsRefusedBeforeItIsRead) {
  const fs::path File = Work / "huge.log";
  {
    std::ofstream(File).put('x');
  }
  fs::resize_file(File, 300ull << 20);  // sparse: nothing is written
  const Ran Run = Pcon({"lava", "--results", File.string(), Example("desktop.json").string()});
  EXPECT_EQ(Run.Status, 1);
  EXPECT_NE(Run.Err.find("the job log is over 256 MiB: not read"), std::string::npos) << Run.Err;
  fs::remove(File);
}

// The files of a job folder, less the job files the tool writes.
std::set<std::string> Names(const fs::path& Dir) {
  std::set<std::string> Out;
  for (const fs::directory_entry& E : fs::directory_iterator(Dir)) Out.insert(E.path().filename().string());
  return Out;
}

TEST_F(LavaHostile, TheOutputFolderKeepsWhatTheToolDidNotMake) {
  const fs::path Jobs = Work / "kept";
  const fs::path Outside = Work / "outside";
  fs::create_directories(Jobs / "desktop.work");
  fs::create_directories(Outside);
  std::ofstream(Jobs / "desktop.work" / "mine.txt") << "the user's\n";
  std::ofstream(Outside / "target.yaml") << "not the tool's\n";
  fs::create_symlink(Outside / "target.yaml", Jobs / "desktop.yaml");
  fs::create_symlink(Outside, Jobs / ".pcon-lava-link");
  const Ran Run = Pcon({"lava", Example("desktop.json").string(), "--out", Jobs.string()});
  ASSERT_EQ(Run.Status, 0) << Run.Err;
  EXPECT_EQ(ReadAll(Jobs / "desktop.work" / "mine.txt"), "the user's\n");
  EXPECT_EQ(ReadAll(Outside / "target.yaml"), "not the tool's\n");
  EXPECT_EQ(Names(Outside), std::set<std::string>{"target.yaml"});
  EXPECT_FALSE(fs::is_symlink(Jobs / "desktop.yaml"));  // the job replaced the link, not what it pointed at
  EXPECT_NE(ReadAll(Jobs / "desktop.yaml").find("job_name: 'pcon desktop'"), std::string::npos);
  EXPECT_EQ(Names(Jobs), (std::set<std::string>{".pcon-lava-link", "desktop.img.gz", "desktop.work", "desktop.yaml", "device.yaml",
                                                "u-boot.rom.gz"}));
  EXPECT_EQ(fs::status(Jobs / "desktop.img.gz").permissions() & fs::perms::others_read, fs::perms::others_read);
  EXPECT_LE(fs::file_size(Jobs / "desktop.img.gz"), 4u << 20);
}

// SIGTERM or SIGINT at any moment while jobs are written: the tool ends with 128 + the signal (or
// had finished), and the folder holds whole jobs only: each job with its disk, the device
// dictionary and the ROM, and nothing half-written, no scratch folder.
TEST_F(LavaHostile, ASignalWhileWritingLeavesWholeJobsOnly) {
  const std::vector<std::string> Scenarios = {"desktop", "laptop", "four-outputs", "server"};
  int Interrupted = 0;
  for (int Attempt = 0; Attempt < 8; Attempt++) {
    SCOPED_TRACE("attempt " + std::to_string(Attempt));
    const fs::path Jobs = Work / ("signal-" + std::to_string(Attempt));
    const int Signal = Attempt % 2 ? SIGINT : SIGTERM;
    // A signal before the command takes over is recorded too (and then forgotten: the command
    // runs whole), never the end of the process.
    const pid_t Child = ForkWithStopRequests({SIGTERM, SIGINT}, [&] {
      std::vector<std::string> Arguments = {"lava", "--out", Jobs.string()};
      for (const std::string& Name : Scenarios) Arguments.push_back(Example(Name + ".json").string());
      return Pcon(Arguments).Status;
    });
    ASSERT_GE(Child, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(150 * Attempt));
    ::kill(Child, Signal);
    int Status = 0;
    ASSERT_EQ(::waitpid(Child, &Status, 0), Child);
    ASSERT_TRUE(WIFEXITED(Status)) << "ended by a signal, not stopped by it";
    const int Code = WEXITSTATUS(Status);
    EXPECT_TRUE(Code == 0 || Code == 128 + Signal) << Code;
    Interrupted += Code == 128 + Signal;
    if (!fs::exists(Jobs)) continue;
    const std::set<std::string> Files = Names(Jobs);
    for (const std::string& File : Files) {
      EXPECT_NE(File[0], '.') << "left behind: " << File;
      if (File.size() > 5 && File.substr(File.size() - 5) == ".yaml" && File != "device.yaml") {
        const std::string Name = File.substr(0, File.size() - 5);
        EXPECT_EQ(Files.count(Name + ".img.gz"), 1u) << File;
        EXPECT_EQ(Files.count("device.yaml"), 1u) << File;
        EXPECT_EQ(Files.count("u-boot.rom.gz"), 1u) << File;
      }
    }
    if (Code == 0) EXPECT_EQ(Files.size(), 2 + 2 * Scenarios.size());
  }
  EXPECT_GT(Interrupted, 0) << "no attempt was stopped while writing";
}

// --partial: a scenario the harness cannot play whole gets a job with what it can play, and its
// log reads back with the same left out.
TEST_F(LavaHostile, PartialLeavesOutWhatTheHarnessCannotPlay) {
  const fs::path Jobs = Work / "partial";
  const std::string Spi = Example("spi-flash.json").string();
  const Ran Refused = Pcon({"lava", Spi, "--out", Jobs.string()});
  EXPECT_EQ(Refused.Status, 1);
  EXPECT_NE(Refused.Err.find("spi-controller: cannot be played in real firmware"), std::string::npos) << Refused.Err;
  EXPECT_FALSE(fs::exists(Jobs / "spi-flash.yaml"));
  const Ran Made = Pcon({"lava", Spi, "--partial", "--out", Jobs.string()});
  ASSERT_EQ(Made.Status, 0) << Made.Err;
  EXPECT_NE(Made.Err.find("spi-controller: left out (--partial)"), std::string::npos) << Made.Err;
  EXPECT_TRUE(fs::exists(Jobs / "spi-flash.yaml"));

  const fs::path Log = Work / "spi-flash.log";
  std::ofstream(Log) << SimulatedJobLog(Spi, true);
  const Ran Whole = Pcon({"lava", "--results", Log.string(), Spi});
  EXPECT_EQ(Whole.Status, 1);
  EXPECT_NE(Whole.Err.find("cannot be played in real firmware"), std::string::npos) << Whole.Err;
  const Ran Back = Pcon({"lava", "--results", Log.string(), Spi, "--partial", "--json"});
  EXPECT_EQ(Back.Status, 0) << Back.Err;
  const nlohmann::json Report = nlohmann::json::parse(Back.Out, nullptr, false);
  ASSERT_FALSE(Report.is_discarded()) << Back.Out.substr(0, 400);
  EXPECT_EQ(Report["simulator"]["agrees"], true);
  EXPECT_EQ(Report["run"]["agrees"], true) << Report["run"].dump();
  EXPECT_NE(Report.dump().find("spi-controller"), std::string::npos);  // said where the report names what it did not observe
}

}  // namespace
