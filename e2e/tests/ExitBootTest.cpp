// The hand-over to an operating system in real firmware: U-Boot boots ExitBoot.efi, which starts
// the driver, then reads the memory map and calls ExitBootServices as an OS loader does. The call
// must return, and the driver's exit-boot notifications must call no memory service meanwhile.
#include <gtest/gtest.h>

#include <string>

#include "e2e/host/Runner.h"

namespace {

TEST(ExitBootServices, ReturnsWithTheDriverLoaded) {
  e2e::BootOptions Options = e2e::DefaultBootOptions();
  Options.HarnessFile = PC_E2E_EXIT_BOOT_HARNESS;
  Options.WorkDirectory = PC_E2E_EXIT_BOOT_WORK_DIRECTORY;
  // A boot takes about two seconds; a firmware that never returns is stopped here.
  Options.TimeLimit = std::chrono::seconds(40);
  const e2e::BootResult Boot = e2e::BootInQemu(Options);
  ASSERT_EQ(Boot.Error, "");
  const std::string& Console = Boot.Console;
  EXPECT_NE(Console.find("PCE2E exit-boot-start load=0000000000000000 entry=0000000000000000"),
            std::string::npos)
      << Console;
  EXPECT_FALSE(Boot.TimedOut) << "ExitBootServices never returned:\n" << Console;
  EXPECT_NE(Console.find("PCE2E exit-boot returned=yes status=0000000000000000"), std::string::npos)
      << Console;
  // The harness's own FreePool is counted, so the count is live; none came from the driver.
  EXPECT_NE(Console.find(" driver-memory-calls=0000000000000000 all-memory-calls=0000000000000001"),
            std::string::npos)
      << Console;
  EXPECT_NE(Console.find("PCE2E exit-boot verdict=pass"), std::string::npos) << Console;
  EXPECT_EQ(Boot.ExitStatus, 1) << Console;
}

}  // namespace
