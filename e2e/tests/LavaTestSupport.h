// What the `pcon lava` tests share: pcon run in-process, files read whole, a job log made from the
// simulator's run of a scenario (the records U-Boot's run gives when the two agree), and a
// stand-in HTTP server on 127.0.0.1 that answers as a test tells it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/host/Runner.h"
#include "e2e/host/SimPlatform.h"
#include "tool/cli/Cli.h"
#include "tool/cli/Commands.h"

namespace lavatest {

namespace fs = std::filesystem;

struct Ran {
  int Status = -1;
  std::string Out, Err;
};

// Forks a child in which Signals only record a stop request (e2e::RequestStop), as the command's
// own handling does; they are held until that handler is in place, so one sent at once waits for
// it. The child runs Body and exits with its result. The child's pid, or -1 when fork fails.
inline pid_t ForkWithStopRequests(std::initializer_list<int> Signals, const std::function<int()>& Body) {
  sigset_t Held, Before;
  sigemptyset(&Held);
  for (int Signal : Signals) sigaddset(&Held, Signal);
  ::sigprocmask(SIG_BLOCK, &Held, &Before);
  const pid_t Child = ::fork();
  if (Child != 0) {
    ::sigprocmask(SIG_SETMASK, &Before, nullptr);
    return Child;
  }
  struct sigaction Action {};
  Action.sa_handler = [](int Caught) { e2e::RequestStop(Caught); };
  sigemptyset(&Action.sa_mask);
  for (int Signal : Signals) ::sigaction(Signal, &Action, nullptr);
  ::sigprocmask(SIG_SETMASK, &Before, nullptr);
  ::_exit(Body());
}

// A shipped example scenario.
inline fs::path Example(const std::string& Name) { return fs::path(PC_EXAMPLES_DIR) / Name; }

inline Ran Pcon(const std::vector<std::string>& Arguments) {
  std::vector<const char*> Argv = {"pcon"};
  for (const std::string& A : Arguments) Argv.push_back(A.c_str());
  std::istringstream In;
  std::ostringstream Out, Err;
  Ran Run;
  Run.Status = pctool::PconMain(static_cast<int>(Argv.size()), Argv.data(), In, Out, Err, false);
  Run.Out = Out.str();
  Run.Err = Err.str();
  return Run;
}

inline std::string ReadAll(const fs::path& File) {
  std::ifstream In(File, std::ios::binary);
  std::ostringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

// One log entry as a LAVA server's log lists it.
inline std::string Entry(const std::string& Level, const nlohmann::json& Message) {
  return "- " + nlohmann::json{{"dt", "2026-12-14T12:00:00.000000"}, {"lvl", Level}, {"msg", Message}}.dump() + "\n";
}

// A server's job log of the scenario's run as the simulator plays it: each record as a target
// line with its test case, the job's result last. Partial: the scenario with what the harness
// cannot play left out. Empty when the scenario cannot be played.
inline std::string SimulatedJobLog(const fs::path& ScenarioFile, bool Partial, const std::string& JobResult = "pass") {
  pctool::cli::Source From;
  std::istringstream In;
  std::ostringstream Err;
  if (!pctool::cli::ReadFile(ScenarioFile.string(), From, In, Err)) return {};
  std::optional<pctool::Scenario> S = pctool::cli::Load(From, Err);
  if (!S) return {};
  std::optional<pctool::cli::HarnessScenario> Played = pctool::cli::ForHarness(From.Label, std::move(*S), Partial, Err);
  if (!Played) return {};
  const e2e::SimulatorRun Run = e2e::RunInSimulator(&Played->Plan.Bytes);
  std::string Log = Entry("info", "start: 0 validate");
  std::istringstream Lines(Run.Text);
  int Case = 0;
  for (std::string Line; std::getline(Lines, Line);) {
    if (Line.rfind("PCE2E ", 0) != 0) continue;
    Log += Entry("target", Line);
    if (Line.rfind("PCE2E begin", 0) == 0 || Line.rfind("PCE2E end", 0) == 0) continue;
    Log += Entry("results", {{"case", "c" + std::to_string(++Case)},
                             {"definition", "pcon-x"},
                             {"result", "pass"},
                             {"extra", {{"test_case_id", "c-" + std::to_string(Case)}}}});
  }
  if (!JobResult.empty()) Log += Entry("results", {{"case", "job"}, {"definition", "lava"}, {"result", JobResult}});
  return Log;
}

// An HTTP/1.1 server on 127.0.0.1 (a port of the system's choosing) that hands each request to
// Answer and sends back the bytes it returns, whatever they are, then closes the connection.
class StandInServer {
 public:
  struct Request {
    std::string Method, Path, Headers, Body;
  };
  using Handler = std::function<std::string(const Request&)>;

  explicit StandInServer(Handler Answer) : Answer_(std::move(Answer)) {
    Listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Length = sizeof Address;
    if (Listener_ < 0 || ::bind(Listener_, reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0 ||
        ::listen(Listener_, 16) != 0 || ::getsockname(Listener_, reinterpret_cast<sockaddr*>(&Address), &Length) != 0 ||
        ::pipe(Stop_) != 0) {
      return;
    }
    Port_ = ntohs(Address.sin_port);
    Thread_ = std::thread([this] { Serve(); });
  }
  ~StandInServer() {
    if (Thread_.joinable()) {
      const char Byte = 0;
      (void)!::write(Stop_[1], &Byte, 1);
      Thread_.join();
    }
    for (int Fd : {Listener_, Stop_[0], Stop_[1]}) {
      if (Fd >= 0) ::close(Fd);
    }
  }
  StandInServer(const StandInServer&) = delete;
  StandInServer& operator=(const StandInServer&) = delete;

  std::string Url() const { return "http://127.0.0.1:" + std::to_string(Port_) + "/"; }
  int Port() const { return Port_; }
  std::vector<Request> Seen() {
    std::lock_guard<std::mutex> Lock(Mutex_);
    return Seen_;
  }

  // A whole answer: status line, Content-Length, Connection: close, the body.
  static std::string Answer(int Status, const std::string& Reason, const std::string& Body,
                            const std::string& Type = "application/json") {
    return "HTTP/1.1 " + std::to_string(Status) + " " + Reason + "\r\nContent-Type: " + Type +
           "\r\nContent-Length: " + std::to_string(Body.size()) + "\r\nConnection: close\r\n\r\n" + Body;
  }

 private:
  void Serve() {
    for (;;) {
      pollfd Fds[2] = {{Listener_, POLLIN, 0}, {Stop_[0], POLLIN, 0}};
      if (::poll(Fds, 2, -1) < 0) continue;
      if (Fds[1].revents != 0) return;
      const int Client = ::accept4(Listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (Client < 0) continue;
      Request R;
      if (Read(Client, R)) {
        {
          std::lock_guard<std::mutex> Lock(Mutex_);
          Seen_.push_back(R);
        }
        const std::string Bytes = Answer_(R);
        size_t Sent = 0;
        while (Sent < Bytes.size()) {
          const ssize_t N = ::send(Client, Bytes.data() + Sent, Bytes.size() - Sent, MSG_NOSIGNAL);
          if (N <= 0) break;
          Sent += static_cast<size_t>(N);
        }
      }
      ::shutdown(Client, SHUT_WR);
      char Drain[256];
      pollfd Wait = {Client, POLLIN, 0};
      while (::poll(&Wait, 1, 200) > 0 && ::recv(Client, Drain, sizeof Drain, 0) > 0) {
      }
      ::close(Client);
    }
  }
  static bool Read(int Client, Request& R) {
    std::string Text;
    char Buffer[4096];
    size_t HeaderEnd;
    while ((HeaderEnd = Text.find("\r\n\r\n")) == std::string::npos) {
      pollfd Wait = {Client, POLLIN, 0};
      if (::poll(&Wait, 1, 5000) <= 0) return false;
      const ssize_t N = ::recv(Client, Buffer, sizeof Buffer, 0);
      if (N <= 0) return false;
      Text.append(Buffer, static_cast<size_t>(N));
    }
    std::istringstream First(Text.substr(0, Text.find("\r\n")));
    First >> R.Method >> R.Path;
    R.Headers = Text.substr(0, HeaderEnd);
    size_t Length = 0;
    const size_t At = R.Headers.find("Content-Length: ");
    if (At != std::string::npos) Length = std::stoul(R.Headers.substr(At + 16));
    R.Body = Text.substr(HeaderEnd + 4);
    while (R.Body.size() < Length) {
      pollfd Wait = {Client, POLLIN, 0};
      if (::poll(&Wait, 1, 5000) <= 0) return false;
      const ssize_t N = ::recv(Client, Buffer, sizeof Buffer, 0);
      if (N <= 0) return false;
      R.Body.append(Buffer, static_cast<size_t>(N));
    }
    return true;
  }

  Handler Answer_;
  int Listener_ = -1;
  int Stop_[2] = {-1, -1};
  int Port_ = 0;
  std::thread Thread_;
  std::mutex Mutex_;
  std::vector<Request> Seen_;
};

}  // namespace lavatest
