// `pcon lava --submit` against a stand-in LAVA server on 127.0.0.1: a table of the server's
// answers, hostile ones among them (refusals, unknown jobs, malformed JSON, a log cut short, a job
// that never finishes), each said in one line in the server's words; the token goes in the
// Authorization header of every request and nowhere else.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include <map>
#include <string>

#include "e2e/tests/LavaTestSupport.h"
#include "e2e/host/Runner.h"

namespace {

using namespace lavatest;
using Request = StandInServer::Request;

// The token put in the token file; every case checks that it reaches each request's Authorization
// header and shows up in no output and no written job file.
constexpr const char* kToken = "s3cr3t-t0ken-1f2e3d";


// A LAVA server's answers, each replaceable by a case.
struct Lab {
  // One qemu device in Good health, so pcon finds a device online and submits. The table test also
  // looks for "Good" in this answer to tell whether a job was submitted.
  std::string Devices = StandInServer::Answer(
      200, "OK", R"({"count": 1, "next": null, "previous": null, "results": [{"hostname": "qemu-01", "device_type": "qemu", "health": "Good", "state": "Idle"}]})");
  // Names job 7, the only job id Serve answers status and log requests for.
  std::string Submitted = StandInServer::Answer(201, "Created", R"({"message": "job(s) successfully submitted", "job_ids": [7]})");
  // Built from the count of job-status questions so far, so a case can answer Running to the first
  // polls and Finished later.
  std::function<std::string(int Asked)> Job = [](int) {
    return StandInServer::Answer(200, "OK", R"({"id": 7, "state": "Finished", "health": "Complete", "failure_comment": null})");
  };
  // Empty unless a case sets it; Serve returns it unchanged, so a case must set a whole answer
  // made with StandInServer::Answer.
  std::string Log;
};

// Routes each request to the Lab's answer by method and path; the device list is matched by
// prefix, so any path under it gets the same answer. JobQuestions is incremented before each
// job-status answer is built, so the first question passes 1. Anything else gets a 404 with a JSON
// detail.
std::string Serve(Lab& L, int& JobQuestions, const Request& R) {
  if (R.Method == "GET" && R.Path.rfind("/api/v0.2/devices/", 0) == 0) return L.Devices;
  if (R.Method == "POST" && R.Path == "/api/v0.2/jobs/") return L.Submitted;
  if (R.Method == "GET" && R.Path == "/api/v0.2/jobs/7/") return L.Job(++JobQuestions);
  if (R.Method == "GET" && R.Path == "/api/v0.2/jobs/7/logs/") return L.Log;
  return StandInServer::Answer(404, "Not Found", R"({"detail": "Not found."})");
}

// All tests of the suite share the static work directory, token file and simulated log that
// SetUpTestSuite prepares once.
class LavaSubmit : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Work = fs::path(PC_LAVA_TEST_WORK_DIRECTORY) / "submit";
    fs::remove_all(Work);
    fs::create_directories(Work);
    TokenFile = Work / "token";
    std::ofstream(TokenFile) << kToken << "\n";
    // Only the owner may read or write the token file.
    fs::permissions(TokenFile, fs::perms::owner_read | fs::perms::owner_write);
    // The desktop example's job log is built once and served as the job's log by the cases that
    // reach the log.
    DesktopLog = SimulatedJobLog(Example("desktop.json"), false);
  }
  static inline fs::path Work, TokenFile;
  static inline std::string DesktopLog;
};

TEST_F(LavaSubmit, TheServersAnswersEachSaidInOneLine) {
  ASSERT_FALSE(DesktopLog.empty());
  // The whole simulated log as a 200 answer of type application/yaml, as a log request is
  // answered.
  const std::string Complete = StandInServer::Answer(200, "OK", DesktopLog, "application/yaml");
  // The log up to the middle of the harness's report, without the job's result.
  const std::string Half = DesktopLog.substr(0, DesktopLog.find('\n', DesktopLog.size() / 2) + 1);
  // Change edits a fresh Lab before its server starts; Says lists texts that must appear on
  // standard error in that order.
  struct Case {
    const char* Label;
    std::function<void(Lab&)> Change;
    int Status;
    std::vector<std::string> Says;  // on standard error, in this order
    size_t JobsAsked = 0;           // 0: any number
    const char* Wait = "30";        // --wait
  };
  const std::vector<Case> Cases = {
      {"a job that passes", [&](Lab& L) { L.Log = Complete; }, 0,
       {"desktop.json: job 7, http://127.0.0.1:", "lava: job pass;", "boot: the simulator agrees on every record",
        "boot: pcon run of the same file agrees"}},
      {"403 on the submission", [](Lab& L) { L.Submitted = StandInServer::Answer(403, "Forbidden", R"({"detail": "Invalid token."})"); }, 1,
       {"the server refused the job: 403 Forbidden: Invalid token."}},
      {"401 on the device list",
       [](Lab& L) { L.Devices = StandInServer::Answer(401, "Unauthorized", R"({"detail": "Authentication credentials were not provided."})"); },
       1, {"cannot list the devices: 401 Unauthorized: Authentication credentials were not provided.; no job submitted"}},
      {"a definition the schema refuses",
       [](Lab& L) {
         // The server's message is expected back word for word after the status line.
         L.Submitted = StandInServer::Answer(400, "Bad Request",
                                             R"({"message": "job submission failed: extra keys not allowed @ data['device_type']."})");
       },
       1, {"the server refused the job: 400 Bad Request: job submission failed: extra keys not allowed @ data['device_type']."}},
      {"no device online",
       [](Lab& L) {
         // Neither device is Good, so the error lists each hostname with its health and nothing is
         // submitted; with no "Good" in the answer, the check of the table below is skipped.
         L.Devices = StandInServer::Answer(200, "OK", R"({"count": 2, "results": [{"hostname": "qemu-01", "health": "Bad"}, {"hostname": "qemu-02", "health": "Maintenance"}]})");
       },
       1, {"no device of type qemu is online (qemu-01 Bad, qemu-02 Maintenance); no job submitted"}},
      {"no device registered", [](Lab& L) { L.Devices = StandInServer::Answer(200, "OK", R"({"count": 0, "results": []})"); }, 1,
       {"no device of type qemu is online (none is registered)"}},
      {"an unknown job", [](Lab& L) { L.Job = [](int) { return StandInServer::Answer(404, "Not Found", R"({"detail": "Not found."})"); }; },
       1, {"cannot read job 7: 404 Not Found: Not found."}},
      {"malformed JSON for the submission", [](Lab& L) { L.Submitted = StandInServer::Answer(201, "Created", R"({"job_ids": [7)"); }, 1,
       {"the server's answer to the submission is not JSON: \"{\"job_ids\": [7\""}},
      {"a submission answer without a job id", [](Lab& L) { L.Submitted = StandInServer::Answer(201, "Created", R"({"job_ids": ["7"]})"); },
       1, {"names no one job id"}},
      {"malformed JSON for the job", [](Lab& L) { L.Job = [](int) { return StandInServer::Answer(200, "OK", "<html>busy</html>"); }; }, 1,
       {"cannot read job 7: the server's answer is not JSON: \"<html>busy</html>\""}},
      {"an Incomplete job",
       [&](Lab& L) {
         // Finished but Incomplete: the error repeats the server's failure_comment.
         L.Job = [](int) {
           return StandInServer::Answer(200, "OK", R"({"state": "Finished", "health": "Incomplete", "failure_comment": "Download finished (100 bytes) but was not expected size"})");
         };
         // A log with only a dispatcher error and a failing job result, and no records from the
         // harness, hence "0 test cases" and "no harness report".
         L.Log = StandInServer::Answer(200, "OK", Entry("error", "Download finished (100 bytes) but was not expected size") +
                                                       Entry("results", {{"case", "job"}, {"definition", "lava"}, {"result", "fail"}}));
       },
       1, {"job 7 Incomplete: Download finished (100 bytes) but was not expected size", "lava: job fail; 0 test cases",
           "lava: dispatcher error: Download finished", "no harness report in the job log"}},
      {"a Canceled job",
       [&](Lab& L) {
         L.Job = [](int) { return StandInServer::Answer(200, "OK", R"({"state": "Finished", "health": "Canceled", "failure_comment": "Canceled by admin"})"); };
         // Half ends on a whole line after the middle of the log, before the job's result, so pcon
         // must report the log as cut short.
         L.Log = StandInServer::Answer(200, "OK", Half);
       },
       1, {"job 7 Canceled: Canceled by admin", "result missing: the server's log of the job is cut short"}},
      {"a log without the job's end", [&](Lab& L) { L.Log = StandInServer::Answer(200, "OK", Half); }, 1,
       {"lava: job result missing: the server's log of the job is cut short",
        "boot: the harness's report in the log is incomplete (it never ended)"}},
      {"a log whose transfer is cut short",
       [&](Lab& L) {
         // Complete holds the headers too, so halving it keeps a Content-Length for the whole body
         // while sending only part of it.
         L.Log = Complete.substr(0, Complete.size() / 2);  // Content-Length says the whole
       },
       1, {"cannot read the log of job 7: the answer was cut short"}},
      {"a job that never finishes within --wait",
       [](Lab& L) { L.Job = [](int) { return StandInServer::Answer(200, "OK", R"({"state": "Running", "health": "Unknown"})"); }; }, 1,
       {"job 7 did not finish within 1 s (Running); it is left on the server: http://127.0.0.1:"}, 0, "1"},
      {"a job that runs a while, then passes",
       [&](Lab& L) {
         // Questions 1 and 2 get Running, question 3 gets Finished; JobsAsked of 3 then checks
         // pcon stopped asking once the job finished.
         L.Job = [](int Asked) {
           return StandInServer::Answer(200, "OK", Asked < 3 ? R"({"state": "Running", "health": "Unknown"})"
                                                             : R"({"state": "Finished", "health": "Complete"})");
         };
         L.Log = Complete;
       },
       0, {"lava: job pass;"}, 3},
      {"control bytes in the server's words",
       [](Lab& L) { L.Submitted = StandInServer::Answer(400, "Bad Request", "{\"message\": \"no\\u001b]0;pwned\\u0007\\u001b[2J\"}"); }, 1,
       {"400 Bad Request: no\\x1B]0;pwned\\x07\\x1B[2J"}},
  };
  // Each case gets its own Lab, question counter and server, so no answer or count carries over
  // between cases.
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    Lab L;
    C.Change(L);
    int JobQuestions = 0;
    // The handler captures L and JobQuestions by reference, so it serves this case's answers and
    // counts into this case's counter.
    StandInServer Server([&](const Request& R) { return Serve(L, JobQuestions, R); });
    // A port of 0 means the server has no port to listen on, and nothing below could reach it.
    ASSERT_NE(Server.Port(), 0);
    const fs::path Out = Work / "jobs";
    // A short --poll keeps the cases that wait on a running job quick; --wait comes from the case,
    // 1 s for the job that never finishes.
    const Ran Run = Pcon({"lava", "--submit", Server.Url(), "--token-file", TokenFile.string(), "--wait", C.Wait, "--poll", "0.1",
                          Example("desktop.json").string(), "--out", Out.string()});
    EXPECT_EQ(Run.Status, C.Status) << Run.Err;
    // At moves past each match, so each expected text must be found after the one before it: with
    // Says {"A", "B"}, a "B" that appears only before "A" fails.
    size_t At = 0;
    for (const std::string& Said : C.Says) {
      const size_t Found = Run.Err.find(Said, At);
      EXPECT_NE(Found, std::string::npos) << "no \"" << Said << "\" after offset " << At << " in:\n" << Run.Err;
      if (Found != std::string::npos) At = Found + Said.size();
    }
    if (C.JobsAsked != 0) EXPECT_EQ(JobQuestions, static_cast<int>(C.JobsAsked));
    // Every control byte the server sent is escaped.
    EXPECT_EQ(Run.Err.find('\x1b'), std::string::npos);
    EXPECT_EQ(Run.Err.find('\x07'), std::string::npos);
    // The table ends the output whenever a job was submitted.
    if (L.Devices.find("\"Good\"") != std::string::npos) {
      // The summary line reads 1 of 1 only when the case expects status 0, and 0 of 1 for any
      // failing job.
      EXPECT_NE(Run.Out.find(C.Status == 0 ? "1 of 1 jobs passed" : "0 of 1 jobs passed"), std::string::npos) << Run.Out;
    }
    // The token is sent as the server expects it, on every request, and shown nowhere.
    const std::vector<Request> Seen = Server.Seen();
    // Even a refused case asks at least for the device list.
    ASSERT_FALSE(Seen.empty());
    for (const Request& R : Seen) {
      // The whole header line is matched, CRLF included, so any other scheme or anything added to
      // the token fails the check.
      EXPECT_NE(R.Headers.find(std::string("Authorization: Token ") + kToken + "\r\n"), std::string::npos) << R.Path;
    }
    // The job file written to --out is searched as well as both outputs.
    for (const std::string& Text : {Run.Out, Run.Err, ReadAll(Out / "desktop.yaml")}) {
      EXPECT_EQ(Text.find(kToken), std::string::npos);
    }
  }
}

TEST_F(LavaSubmit, TheJobSentIsTheJobWrittenAndTheReportsAsJson) {
  Lab L;
  // The whole simulated log answers the log request, so the job passes.
  L.Log = StandInServer::Answer(200, "OK", DesktopLog, "application/yaml");
  int JobQuestions = 0;
  StandInServer Server([&](const Request& R) { return Serve(L, JobQuestions, R); });
  const fs::path Out = Work / "json";
  const Ran Run = Pcon({"lava", "--submit", Server.Url(), "--token-file", TokenFile.string(), "--poll", "0.1", "--json",
                        Example("desktop.json").string(), "--out", Out.string()});
  ASSERT_EQ(Run.Status, 0) << Run.Err;
  // Parsed without exceptions: output that is not JSON yields a discarded value, which the next
  // line reports.
  const nlohmann::json J = nlohmann::json::parse(Run.Out, nullptr, false);
  ASSERT_FALSE(J.is_discarded()) << Run.Out.substr(0, 400);
  EXPECT_EQ(J["passed"], 1);
  EXPECT_EQ(J["total"], 1);
  ASSERT_EQ(J["jobs"].size(), 1u);
  EXPECT_EQ(J["jobs"][0]["job"], 7);
  EXPECT_EQ(J["jobs"][0]["health"], "Complete");
  EXPECT_EQ(J["jobs"][0]["report"]["firmware"], "U-Boot (QEMU)");
  EXPECT_EQ(J["jobs"][0]["report"]["simulator"]["agrees"], true);
  EXPECT_NE(Run.Err.find("1 of 1 jobs passed"), std::string::npos) << Run.Err;  // the table goes to stderr with --json
  // The definition posted is the job file as written, whole.
  bool Posted = false;
  // Every POST is the job submission; its definition must be the whole YAML that pcon wrote to
  // --out.
  for (const Request& R : Server.Seen()) {
    if (R.Method != "POST") continue;
    Posted = true;
    const nlohmann::json Body = nlohmann::json::parse(R.Body, nullptr, false);
    ASSERT_TRUE(Body.is_object()) << R.Body;
    EXPECT_EQ(Body["definition"], ReadAll(Out / "desktop.yaml"));
    EXPECT_NE(R.Headers.find("Content-Type: application/json"), std::string::npos);
  }
  EXPECT_TRUE(Posted);
}

// Ctrl-C while the jobs run: the wait ends at once, the jobs left on the server are named, and the
// status is 128 + the signal.
TEST_F(LavaSubmit, ASignalWhileWaitingNamesTheJobsLeftOnTheServer) {
  Lab L;
  // The job never finishes, so pcon keeps polling until the signal arrives.
  L.Job = [](int) { return StandInServer::Answer(200, "OK", R"({"state": "Running", "health": "Unknown"})"); };
  int JobQuestions = 0;
  StandInServer Server([&](const Request& R) { return Serve(L, JobQuestions, R); });
  const fs::path Said = Work / "interrupted.err";
  // pcon runs in a child so that the parent can interrupt it; its standard error goes to a file
  // because the parent sees only the exit status.
  const pid_t Child = ForkWithStopRequests({SIGINT}, [&] {
    const Ran Run = Pcon({"lava", "--submit", Server.Url(), "--token-file", TokenFile.string(), "--wait", "120", "--poll", "0.1",
                          Example("desktop.json").string(), "--out", (Work / "interrupted").string()});
    std::ofstream(Said) << Run.Err;
    return Run.Status;
  });
  ASSERT_GE(Child, 0);
  // Sent once the command waits: the server has been asked for the job.
  bool Asked = false;
  // Up to 600 checks 100 ms apart, about 60 s, until a job-status request shows pcon has submitted
  // and is waiting; a signal sent earlier would land before there is a job to name.
  for (int Tries = 0; Tries < 600 && !Asked; Tries++) {
    for (const Request& R : Server.Seen()) Asked = Asked || R.Path == "/api/v0.2/jobs/7/";
    if (!Asked) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(Asked);
  ::kill(Child, SIGINT);
  int Status = 0;
  ASSERT_EQ(::waitpid(Child, &Status, 0), Child);
  ASSERT_TRUE(WIFEXITED(Status));
  // Where SIGINT is 2 this is 130, and the message below names signal 2.
  EXPECT_EQ(WEXITSTATUS(Status), 128 + SIGINT);
  const std::string Err = ReadAll(Said);
  EXPECT_NE(Err.find("lava: stopped by signal 2 (Interrupt): job 7 left on http://127.0.0.1:"), std::string::npos) << Err;
}

// The command line's refusals for --submit, before anything is written or asked.
TEST_F(LavaSubmit, RefusesWhatItCannotUse) {
  const std::string Desktop = Example("desktop.json").string();
  const fs::path Spaced = Work / "spaced-token";
  // A token with a space inside it, which pcon refuses.
  std::ofstream(Spaced) << "two words\n";
  const fs::path Empty = Work / "empty-token";
  // A token file with only a newline, which pcon reads as an empty token.
  std::ofstream(Empty) << "\n";
  struct Case {
    const char* Label;
    std::vector<std::string> Arguments;
    int Status;
    const char* Says;
  };
  // Status 2 marks a refusal of the command line; the last case passes those checks and fails with
  // 1 because nothing listens on port 1.
  for (const Case& C : std::vector<Case>{
           {"no URL scheme", {"lava", "--submit", "127.0.0.1:1", "--token-file", TokenFile.string(), Desktop, "--out", (Work / "x").string()}, 2,
            "takes the LAVA server's URL"},
           {"a file URL", {"lava", "--submit", "file:///etc", "--token-file", TokenFile.string(), Desktop, "--out", (Work / "x").string()}, 2,
            "takes the LAVA server's URL"},
           {"a token with a space", {"lava", "--submit", "http://127.0.0.1:1/", "--token-file", Spaced.string(), Desktop, "--out", (Work / "x").string()},
            2, "the token holds a space"},
           {"an empty token", {"lava", "--submit", "http://127.0.0.1:1/", "--token-file", Empty.string(), Desktop, "--out", (Work / "x").string()}, 2,
            "the token is empty"},
           {"a token file that is a directory", {"lava", "--submit", "http://127.0.0.1:1/", "--token-file", Work.string(), Desktop, "--out", (Work / "x").string()},
            2, "not a regular file"},
           {"a token file without --submit", {"lava", Desktop, "--out", (Work / "x").string(), "--token-file", TokenFile.string()}, 2,
            "go with --submit"},
           {"--submit with --results", {"lava", "--submit", "http://127.0.0.1:1/", "--results", TokenFile.string(), Desktop}, 2, "give one of them"},
           {"two --expect for one scenario", {"lava", "--submit", "http://127.0.0.1:1/", Desktop, "--out", (Work / "x").string(), "--expect", "a", "--expect", "b"},
            2, "--expect once for each scenario"},
           {"a server that is not there", {"lava", "--submit", "http://127.0.0.1:1/", "--token-file", TokenFile.string(), Desktop, "--out", (Work / "x").string()},
            1, "cannot list the devices: Failed to connect to 127.0.0.1 port 1"},
       }) {
    SCOPED_TRACE(C.Label);
    const Ran Run = Pcon(C.Arguments);
    EXPECT_EQ(Run.Status, C.Status) << Run.Err;
    EXPECT_NE(Run.Err.find(C.Says), std::string::npos) << Run.Err;
    // Even in refusals and connection errors the token is never echoed.
    EXPECT_EQ(Run.Err.find(kToken), std::string::npos);
  }
  // Every case writes to the same --out directory, so this holds for the refusals as well as for
  // the unreachable server.
  EXPECT_FALSE(fs::exists(Work / "x" / "desktop.yaml"));  // nothing written for a server not reached
}

}  // namespace
