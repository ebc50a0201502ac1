// `pcon boot` stopped at --time-limit: the report shows what the harness reached, a line says the
// run was cut short, and nothing is compared with `pcon run` (every action never played would be
// a difference). QEMU is a stand-in that writes the start of a harness report and never ends it.
#ifdef PC_HAVE_REAL_FIRMWARE

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tool/boot/BootReport.h"
#include "tool/cli/DefaultPlatform.h"
#include "tool/scenario/Scenario.h"

namespace {

namespace fs = std::filesystem;
using namespace pctool;

TEST(BootCutShort, TimeLimitReportsWhatWasReachedAndComparesNothing) {
  const fs::path Here = fs::path(testing::TempDir()) / ("pcon-cut-short-" + std::to_string(::getpid()));
  fs::remove_all(Here);
  fs::create_directories(Here);
  const fs::path Emulator = Here / "fake-qemu";
  {
    // The harness's first records, as U-Boot prints them, then a hang.
    std::ofstream Out(Emulator);
    Out << "#!/bin/sh\n"
           "echo 'PCE2E begin platform=desktop'\n"
           "echo 'PCE2E load status=0000000000000000'\n"
           "echo 'PCE2E entry status=0000000000000000'\n"
           "echo 'PCE2E binding role=in handle=image version=0000000a'\n"
           "exec sleep 60\n";
  }
  fs::permissions(Emulator, fs::perms::owner_all);
  std::ofstream(Here / "harness.efi") << "MZ";
  // The driver must be an image a firmware would load: the runner checks it before it boots.
  fs::copy_file(PC_IMAGE_FILE, Here / "driver.efi", fs::copy_options::overwrite_existing);

  ScenarioLoad Load = ParseScenario(std::string(BuiltInDesktopScenario()));
  ASSERT_TRUE(Load.Value.has_value());
  const BootPlan Plan = PlanForHarness(*Load.Value);
  ASSERT_TRUE(Plan.Errors.empty());

  e2e::BootCommandOptions Options;
  Options.Boot.Qemu = Emulator.string();
  Options.Boot.FirmwareRom = Here / "harness.efi";  // any file: the stand-in reads nothing
  Options.Boot.HarnessFile = Here / "harness.efi";
  Options.Boot.DriverFile = Here / "driver.efi";
  Options.Boot.PlanFile = Plan.Bytes;
  Options.Boot.TimeLimit = std::chrono::seconds(1);
  Options.Compare = true;
  std::ostringstream BootErr;
  const auto Start = std::chrono::steady_clock::now();
  const e2e::BootOutcome Outcome = e2e::RunBoot(Options, BootErr);
  const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  ASSERT_TRUE(Outcome.Result.TimedOut) << BootErr.str();
  EXPECT_LT(Seconds, 30) << "waited for the emulator's own end";
  EXPECT_NE(BootErr.str().find("stopped at the time limit"), std::string::npos) << BootErr.str();

  struct Case {
    const char* Label;
    bool Json;
  } Cases[] = {{"text", false}, {"json", true}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    BootPrint Print;
    Print.Json = C.Json;
    Print.TimeLimit = 1;
    std::ostringstream Out, Err;
    const int Status = PrintBootReport(*Load.Value, Plan, Outcome, Print, Out, Err);
    EXPECT_NE(Status, 0);
    EXPECT_EQ(Err.str(), "boot: cut short by --time-limit 1 s: the report is incomplete and is not compared with pcon run\n");
    EXPECT_EQ(Out.str().find("differs from run"), std::string::npos);
    if (C.Json) {
      const auto Json = nlohmann::ordered_json::parse(Out.str(), nullptr, false);
      ASSERT_FALSE(Json.is_discarded()) << Out.str();
      EXPECT_EQ(Json["run"]["compared"], false);
      EXPECT_TRUE(Json["run"]["agrees"].is_null());
      EXPECT_TRUE(Json["run"]["differences"].empty());
      EXPECT_EQ(Json["driver"]["entryStatus"], "EFI_SUCCESS");
    } else {
      // What the harness reached is still shown.
      EXPECT_NE(Out.str().find("Entry point returned EFI_SUCCESS"), std::string::npos) << Out.str();
    }
  }
  fs::remove_all(Here);
}

}  // namespace

#endif
