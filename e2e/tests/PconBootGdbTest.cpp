// `pcon boot --gdb`: Debian's gdb, in batch mode, attaches to QEMU's gdb server with the commands
// the tool printed, stops at a binding's Start in the driver running under U-Boot, and shows the
// backtrace with source lines; detached, the run finishes and reports as usual. Refusals come
// before anything boots.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "e2e/host/Runner.h"
#include "tool/cli/Cli.h"

namespace {

namespace fs = std::filesystem;

// A stream buffer another thread may read while pcon writes to it.
class SharedText : public std::streambuf {
 public:
  std::string Text() {
    std::lock_guard<std::mutex> Lock(Mutex_);
    return Text_;
  }

 protected:
  int_type overflow(int_type C) override {
    if (C != traits_type::eof()) {
      std::lock_guard<std::mutex> Lock(Mutex_);
      Text_.push_back(static_cast<char>(C));
    }
    return C;
  }
  std::streamsize xsputn(const char* S, std::streamsize N) override {
    std::lock_guard<std::mutex> Lock(Mutex_);
    Text_.append(S, static_cast<size_t>(N));
    return N;
  }

 private:
  std::mutex Mutex_;
  std::string Text_;
};

// A port nobody listens on now (the kernel's choice for port 0).
uint16_t FreePort() {
  const int Socket = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t Size = sizeof Address;
  ::bind(Socket, reinterpret_cast<sockaddr*>(&Address), sizeof Address);
  ::getsockname(Socket, reinterpret_cast<sockaddr*>(&Address), &Size);
  ::close(Socket);
  return ntohs(Address.sin_port);
}

std::string Output(const std::string& Command) {
  std::unique_ptr<FILE, int (*)(FILE*)> Pipe(popen(Command.c_str(), "r"), pclose);
  std::string Text;
  if (Pipe == nullptr) return Text;
  char Chunk[4096];
  size_t Got;
  while ((Got = fread(Chunk, 1, sizeof Chunk, Pipe.get())) > 0) Text.append(Chunk, Got);
  return Text;
}

int Pcon(const std::vector<std::string>& Arguments, std::ostream& Out, std::ostream& Err) {
  std::vector<const char*> Argv = {"pcon"};
  for (const std::string& A : Arguments) Argv.push_back(A.c_str());
  std::istringstream In;
  return pctool::PconMain(static_cast<int>(Argv.size()), Argv.data(), In, Out, Err, false);
}

TEST(PconBootGdb, BreakpointInABindingsStartIsHitUnderUBoot) {
  const std::string Port = std::to_string(FreePort());
  SharedText ErrText;
  std::ostream Err(&ErrText);
  std::ostringstream Out;
  int Status = -1;
  std::thread Boot([&] { Status = Pcon({"boot", "--gdb", Port, "--records"}, Out, Err); });

  // The commands, once the harness has said where the driver is: the indented lines after "in gdb:".
  std::vector<std::string> Commands;
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < Deadline) {
    const std::string Said = ErrText.Text();
    const size_t At = Said.find("in gdb:\n");
    if (At != std::string::npos && Said.find("\nboot: the set lets", At) != std::string::npos) {
      std::istringstream Lines(Said.substr(At + 8));
      for (std::string Line; std::getline(Lines, Line) && Line.rfind("  ", 0) == 0;) Commands.push_back(Line.substr(2));
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_FALSE(Commands.empty()) << ErrText.Text();  // (the boot thread ends at the time limit)
  EXPECT_EQ(Commands.front(), "target remote 127.0.0.1:" + Port);
  EXPECT_EQ(Commands[1].rfind("add-symbol-file " + e2e::DebugImageFile().string() + " -o ", 0), 0u) << Commands[1];
  EXPECT_EQ(Commands.back(), "continue");

  const fs::path Script = fs::temp_directory_path() / ("pcon-gdb-" + Port + ".gdb");
  {
    std::ofstream File(Script);
    for (const std::string& Command : Commands) File << Command << "\n";
    // Stopped at the breakpoint: the backtrace, then away, so that the run goes on to its end.
    File << "bt 1\ndelete\ndetach\n";
  }
  const std::string Session = Output("timeout 120 " + std::string(PC_GDB) + " -nx -batch -x " + Script.string() + " 2>&1");
  fs::remove(Script);
  Boot.join();

  EXPECT_NE(Session.find("Breakpoint 1, TextInStart ("), std::string::npos) << Session;
  EXPECT_NE(Session.find("#0  TextInStart ("), std::string::npos) << Session;
  EXPECT_NE(Session.find(") at console/TextIn.cpp:7"), std::string::npos) << Session;
  EXPECT_NE(Session.find("detached"), std::string::npos) << Session;
  // The run then ends as any boot: its records, the harness's verdict and the comparison (a
  // counter rate measured while a debugger held the machine may miss, and is then its one miss).
  const std::string Said = ErrText.Text();
  EXPECT_NE(Out.str().find("PCE2E end verdict="), std::string::npos) << Said;
  const bool OnlyTheRate = Said.find("differs: ") == Said.rfind("differs: ") && Said.find("differs: counter rate") != std::string::npos;
  EXPECT_TRUE(Status == 0 || (Status == 1 && OnlyTheRate)) << Status << "\n" << Said;
}

TEST(PconBootGdb, RefusesBeforeBooting) {
  // A port already taken on 127.0.0.1.
  const int Busy = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t Size = sizeof Address;
  ASSERT_EQ(::bind(Busy, reinterpret_cast<sockaddr*>(&Address), sizeof Address), 0);
  ASSERT_EQ(::listen(Busy, 1), 0);
  ::getsockname(Busy, reinterpret_cast<sockaddr*>(&Address), &Size);
  const std::string BusyPort = std::to_string(ntohs(Address.sin_port));

  struct Case {
    const char* Label;
    std::vector<std::string> Arguments;
    int Status;
    std::string Said;
  } Cases[] = {
      {"port in use", {"boot", "--gdb", BusyPort}, 1,
       "pcon: --gdb: port " + BusyPort + " on 127.0.0.1 is not free for QEMU's gdb server (Address already in use); give another with --gdb PORT\n"},
      {"port out of range", {"boot", "--gdb", "70000"}, 2, "pcon: --gdb takes a port number 1 to 65535, found 70000\n"},
      {"port not a number beside a scenario", {"boot", "--gdb", "x1", "a.json"}, 2,
       "pcon: --gdb takes a port number (1 to 65535), found \"x1\"\n"},
      {"an image the debug variant does not describe",
       {"boot", "--gdb", "--driver", e2e::UnloadImageFile().string()}, 1,
       "pcon: --gdb: " + e2e::DebugImageFile().string() + " does not describe " + e2e::UnloadImageFile().string() +
           " (entry point "},
  };
  for (const Case& C : Cases) {
    std::ostringstream Out, Err;
    EXPECT_EQ(Pcon(C.Arguments, Out, Err), C.Status) << C.Label << ": " << Err.str();
    EXPECT_EQ(Err.str().rfind(C.Said, 0), 0u) << C.Label << ": " << Err.str();
    EXPECT_EQ(Out.str(), "") << C.Label;
  }
  ::close(Busy);

  // "--gdb FILE": the port is optional, so a value that is not a number is the scenario; a file
  // that does not exist is then said as such, before any boot.
  std::ostringstream Out, Err;
  EXPECT_EQ(Pcon({"boot", "--gdb", "no-such-scenario.json"}, Out, Err), 1);
  EXPECT_NE(Err.str().find("no-such-scenario.json"), std::string::npos) << Err.str();
  EXPECT_EQ(Err.str().find("--gdb takes"), std::string::npos) << Err.str();
}

}  // namespace
