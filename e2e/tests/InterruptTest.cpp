// `pcon boot` and pcboot stopped by a signal while QEMU runs: QEMU (here a stand-in that only
// sleeps) is killed and reaped, the temporary directory is removed and the status says which
// signal it was. No QEMU is needed: the emulator command is the stand-in.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "e2e/host/BootCommand.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& File) {
  std::ifstream In(File);
  std::stringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

TEST(BootInterrupted, SignalStopsQemuAndRemovesTheDirectory) {
  const fs::path Here = fs::path(testing::TempDir()) / ("pcon-interrupt-" + std::to_string(::getpid()));
  fs::remove_all(Here);
  fs::create_directories(Here);
  const fs::path PidFile = Here / "emulator.pid";
  const fs::path ArgsFile = Here / "emulator.args";
  const fs::path Emulator = Here / "fake-qemu";
  {
    std::ofstream Out(Emulator);
    Out << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" << ArgsFile.string() << "'\necho $$ > '"
        << PidFile.string() << "'\nexec sleep 60\n";
  }
  fs::permissions(Emulator, fs::perms::owner_all);
  std::ofstream(Here / "harness.efi") << "MZ";
  // The driver must be an image a firmware would load: the runner checks it before it boots.
  fs::copy_file(e2e::DefaultBootOptions().DriverFile, Here / "driver.efi", fs::copy_options::overwrite_existing);

  struct Case {
    const char* Label;
    int Signal;
    bool AlsoEmulator;  // as Ctrl-C or timeout(1) do, to the whole process group
  };
  const Case Cases[] = {{"SIGINT to the tool alone", SIGINT, false},
                        {"Ctrl-C: the emulator too", SIGINT, true},
                        {"SIGTERM from CI", SIGTERM, false},
                        {"SIGTERM to the process group", SIGTERM, true},
                        {"terminal closed", SIGHUP, false}};
  for (const Case& C : Cases) {
    fs::remove(PidFile);
    fs::remove(ArgsFile);
    e2e::BootCommandOptions Options;
    Options.Boot.Qemu = Emulator.string();
    Options.Boot.FirmwareRom = Here / "harness.efi";  // any file: the stand-in reads nothing
    Options.Boot.HarnessFile = Here / "harness.efi";
    Options.Boot.DriverFile = Here / "driver.efi";
    Options.Boot.TimeLimit = std::chrono::seconds(60);
    Options.Compare = true;

    // Once the stand-in runs, the signal arrives as a terminal or CI would send it: to the process.
    std::thread Sender([&] {
      for (int I = 0; I < 3000 && ReadAll(PidFile).empty(); I++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      const std::string Pid = ReadAll(PidFile);
      if (C.AlsoEmulator && !Pid.empty()) ::kill(static_cast<pid_t>(std::stol(Pid)), C.Signal);
      ::kill(::getpid(), C.Signal);
    });
    std::ostringstream Err;
    const auto Start = std::chrono::steady_clock::now();
    const e2e::BootOutcome Outcome = e2e::RunBoot(Options, Err);
    Sender.join();
    const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();

    EXPECT_EQ(Outcome.Result.Interrupted, C.Signal) << C.Label << "\n" << Err.str();
    EXPECT_EQ(Outcome.Status, 128 + C.Signal) << C.Label;
    EXPECT_LT(Seconds, 30) << C.Label << ": waited for the emulator's own end";
    EXPECT_NE(Err.str().find("boot: stopped by signal " + std::to_string(C.Signal)), std::string::npos) << C.Label << "\n" << Err.str();
    EXPECT_NE(Err.str().find("the temporary directory removed"), std::string::npos) << C.Label;

    // The emulator is gone and reaped: no such process, not even a zombie.
    const std::string Pid = ReadAll(PidFile);
    ASSERT_FALSE(Pid.empty()) << C.Label << ": the stand-in never ran\n" << Err.str();
    errno = 0;
    EXPECT_EQ(::kill(static_cast<pid_t>(std::stol(Pid)), 0), -1) << C.Label;
    EXPECT_EQ(errno, ESRCH) << C.Label;

    // The work directory held the disk image the emulator was given; it is removed.
    std::istringstream Args(ReadAll(ArgsFile));
    fs::path Disk;
    for (std::string Line; std::getline(Args, Line);) {
      if (Line.rfind("file=", 0) == 0) Disk = Line.substr(5, Line.find(',') - 5);
    }
    ASSERT_FALSE(Disk.empty()) << C.Label;
    EXPECT_EQ(Disk.parent_path().filename().string().rfind("pcon-boot-", 0), 0u) << Disk;
    EXPECT_FALSE(fs::exists(Disk.parent_path())) << C.Label << ": " << Disk.parent_path();

    // The process's own handling of the signal is back as it was.
    struct sigaction Now {};
    ::sigaction(C.Signal, nullptr, &Now);
    EXPECT_EQ(Now.sa_handler, SIG_DFL) << C.Label;
    EXPECT_EQ(e2e::StopRequested(), 0) << C.Label << ": a later boot would stop at once";
  }
  fs::remove_all(Here);
}

}  // namespace
