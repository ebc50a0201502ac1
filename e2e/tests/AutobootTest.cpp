// U-Boot's autoboot count, stopped by a key: the runner types " run bootcmd" once, and only while
// the count still runs (its prompt on the last line, not yet ended). QEMU is a stand-in that
// prints the prompt as U-Boot does and says what it was typed; no QEMU is needed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "e2e/host/Runner.h"

namespace {

namespace fs = std::filesystem;

TEST(BootConsole, AKeyStopsTheAutobootCountOnceWhileItRuns) {
  const fs::path Here = fs::path(testing::TempDir()) / ("pcon-autoboot-" + std::to_string(::getpid()));
  fs::remove_all(Here);
  fs::create_directories(Here);
  std::ofstream(Here / "harness.efi") << "MZ";

  // The stand-in's answer to one read of its console within so many seconds: what was typed, or
  // that nothing was. A read that should see a reply waits long (it ends as soon as the reply or
  // the end of the console comes); one that should see nothing waits a second.
  const auto Read = [](int Seconds) {
    return "if IFS= read -r -t " + std::to_string(Seconds) +
           " Line; then echo \"typed: [$Line]\"; else echo 'nothing typed'; fi\n";
  };
  const std::string Prompt = "printf 'Hit any key to stop autoboot:  2 '\n";
  struct Case {
    const char* Label;
    std::string Script;
    std::string Console;  // everything the stand-in printed after its first line
  };
  const Case Cases[] = {
      {"the count runs: the key and the command are typed",
       Prompt + Read(20),
       "Hit any key to stop autoboot:  2 typed: [ run bootcmd]\n"},
      {"the count is over: its line has ended and nothing is typed",
       "printf 'Hit any key to stop autoboot:  2 \\b\\b\\b 0 \\n'\n" + Read(1),
       "Hit any key to stop autoboot:  2 \b\b\b 0 \nnothing typed\n"},
      {"a second count: the reply was typed once and the console then ended",
       Prompt + Read(20) + Prompt + Read(20),
       "Hit any key to stop autoboot:  2 typed: [ run bootcmd]\n"
       "Hit any key to stop autoboot:  2 nothing typed\n"},
      {"no count at all: nothing is typed",
       "echo 'U-Boot 2023.01'\n" + Read(1),
       "U-Boot 2023.01\nnothing typed\n"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    const fs::path Emulator = Here / "fake-qemu";
    fs::remove(Emulator);
    {
      std::ofstream Out(Emulator);
      Out << "#!/bin/bash\necho 'stand-in'\n" << C.Script;
    }
    fs::permissions(Emulator, fs::perms::owner_all);

    e2e::BootOptions Options = e2e::DefaultBootOptions();
    Options.Qemu = Emulator.string();
    Options.FirmwareRom = Here / "harness.efi";  // any file: the stand-in reads nothing
    Options.HarnessFile = Here / "harness.efi";
    Options.WorkDirectory = Here / "run";
    Options.TimeLimit = std::chrono::seconds(30);
    const e2e::BootResult Result = e2e::BootInQemu(Options);
    ASSERT_EQ(Result.Error, "");
    ASSERT_FALSE(Result.TimedOut);
    EXPECT_EQ(Result.ExitStatus, 0);
    EXPECT_EQ(Result.Console, "stand-in\n" + C.Console);
  }
  fs::remove_all(Here);
}

}  // namespace
