// `pcon boot SCENARIO` without QEMU: what the harness refuses and where, the plan's devices and
// steps, the harness's records read back as a run report, and the comparison with `pcon run`.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "e2e/PlatformPlan.h"
#include "support/ToolRun.h"
#include "tool/BootPlatform.h"
#include "tool/Cli.h"

namespace {

namespace fs = std::filesystem;

pctool::Scenario Load(const std::string& Json) {
  pctool::ScenarioLoad Loaded = pctool::ParseScenario(Json);
  EXPECT_TRUE(Loaded.Value.has_value()) << (Loaded.Errors.empty() ? "" : Loaded.Errors.front().Message);
  return Loaded.Value.value_or(pctool::Scenario{});
}

std::string Example(const std::string& Name) {
  std::ifstream In(fs::path(PC_EXAMPLES_DIR) / (Name + ".json"));
  std::stringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

struct Refusal {
  const char* Label;
  std::string Json;
  const char* Where;
  const char* Says;
};

TEST(BootPlatform, RefusesWhatTheHarnessCannotPlayAtItsPath) {
  const Refusal Cases[] = {
      {"device without a path", R"J({"devices": [{"name": "x", "kind": "keyboard", "path": null}]})J",
       "devices[0].path", "cannot play one without"},
      {"absent until plugged",
       std::string(R"J({"devices": [{"name": "x", "kind": "keyboard", "present": false,
                     "path": "PciRoot(0x0)/Pci(0x14,0x0)/USB(0x3,0x0)"}],
                     "actions": [{"action": "plug", "device": "x"}]})J"),
       "devices[0].present", "plays no plug"},
      {"plug action",
       std::string(R"J({"devices": [{"name": "x", "kind": "keyboard", "present": false,
                     "path": "PciRoot(0x0)/Pci(0x14,0x0)/USB(0x3,0x0)"}],
                     "actions": [{"action": "plug", "device": "x"}]})J"),
       "actions[0].action", "not plug"},
      {"held by another driver",
       R"J({"devices": [{"name": "x", "kind": "serial-terminal", "held-by": "other",
            "path": "PciRoot(0x0)/Pci(0x1F,0x0)/Serial(0x0)/Uart(115200,8,N,1)/VenVt100()"}]})J",
       "devices[0].held-by", "no other driver"},
      {"more HOBs than the harness holds", [] {
         std::string Hobs;
         for (int Index = 0; Index < 33; Index++) Hobs += std::string(Index ? "," : "") + R"J({"guid": "debug-code", "hex": ""})J";
         return R"J({"hobs": [)J" + Hobs + "]}";
       }(),
       "hobs", "33 HOBs; the harness holds 32"},
      {"timer that never counts", R"J({"timer": {"never-counts": true}})J", "timer", "QEMU's own 8254"},
      {"SMM", R"J({"smm": "outside"})J", "smm", "its own services"},
      {"image inside SMM", R"J({"smm": {"where": "inside"}})J", "smm", "would run inside SMM"},
      {"S3 script record", R"J({"s3-script": {}})J", "s3-script", "its own services"},
      {"lock-box service", R"J({"services": {"lock-box": true}})J", "services", "its own services"},
      {"published records", R"J({"publications": {"shared-list": true}})J", "publications", "plays none"},
      {"SPI controller", R"J({"spi-controller": {}})J", "spi-controller", "00:1f.5"},
      {"flash part", R"J({"flash-part": {"interface": "spi", "id": 1}})J", "flash-part", "no flash part"},
      {"text console", R"J({"text-console": {"modes": ["80x25"]}})J", "text-console", "U-Boot's own"},
      {"unload action", R"J({"services": {}, "actions": [{"action": "unload"}]})J", "actions[0].action",
       "not unload"},
      {"exit-boot-services action", R"J({"actions": [{"action": "exit-boot-services"}]})J",
       "actions[0].action", "not exit-boot-services"},
      {"output name too long",
       R"J({"devices": [{"name": "gpu", "kind": "graphics-adapter", "path": "PciRoot(0x0)/Pci(0x2,0x0)",
            "outputs": [{"name": "an-output-name-of-more-than-31-characters", "path": "PciRoot(0x0)/Pci(0x2,0x0)/AcpiAdr(0x80010100)"}]}]})J",
       "devices[0].outputs[0].name", "1 to 31"},
  };
  for (const Refusal& Case : Cases) {
    SCOPED_TRACE(Case.Label);
    const pctool::BootPlan Plan = pctool::PlanForHarness(Load(Case.Json));
    EXPECT_TRUE(Plan.Bytes.empty());
    bool Found = false;
    for (const pctool::ScenarioError& E : Plan.Errors) {
      if (E.Where == Case.Where && E.Message.find(Case.Says) != std::string::npos) Found = true;
    }
    EXPECT_TRUE(Found) << (Plan.Errors.empty() ? "no error" : Plan.Errors.front().Where + ": " + Plan.Errors.front().Message);
  }
}

// The HOB list (an empty one too) and the table entries go into the plan, which the harness's own
// decoder reads back as they were given.
TEST(BootPlatform, HobsAndTableEntriesArePlayed) {
  const pctool::BootPlan Plan = pctool::PlanForHarness(Load(
      R"J({"hobs": [{"guid": "tsc-frequency", "value": 1800000000}, {"guid": "debug-code", "hex": ""}],
           "configuration-table": [{"guid": "12345678-9ABC-DEF0-1122-334455667788", "hex": "0102"}]})J"));
  ASSERT_TRUE(Plan.Errors.empty()) << Plan.Errors.front().Where << ": " << Plan.Errors.front().Message;
  auto P = std::make_unique<e2e::Plan>();
  ASSERT_EQ(e2e::DecodePlan(Plan.Bytes.data(), Plan.Bytes.size(), P.get()), nullptr);
  EXPECT_TRUE(P->HobList);
  ASSERT_EQ(P->HobCount, 2u);
  EXPECT_EQ(P->Hobs[0].DataSize, 8u);
  EXPECT_EQ(P->Hobs[1].DataSize, 0u);
  ASSERT_EQ(P->TableEntryCount, 1u);
  EXPECT_EQ(P->TableEntries[0].DataSize, 2u);

  const pctool::BootPlan Empty = pctool::PlanForHarness(Load(R"J({"hobs": []})J"));
  ASSERT_TRUE(Empty.Errors.empty());
  ASSERT_EQ(e2e::DecodePlan(Empty.Bytes.data(), Empty.Bytes.size(), P.get()), nullptr);
  EXPECT_TRUE(P->HobList);
  EXPECT_EQ(P->HobCount, 0u);
}

TEST(BootPlatform, RefusesMoreHandlesThanTheHarnessHolds) {
  std::string Devices;
  for (int Index = 0; Index < 33; Index++) {
    Devices += std::string(Index ? "," : "") + R"J({"name": "k)J" + std::to_string(Index) +
               R"J(", "kind": "keyboard", "path": "PciRoot(0x0)/Pci(0x14,0x0)/USB()J" + std::to_string(Index) +
               R"J(,0x0)"})J";
  }
  const pctool::BootPlan Plan = pctool::PlanForHarness(Load(R"J({"devices": [)J" + Devices + "]}"));
  ASSERT_EQ(Plan.Errors.size(), 1u);
  EXPECT_EQ(Plan.Errors[0].Where, "devices");
  EXPECT_NE(Plan.Errors[0].Message.find("33 handles; the harness holds 32"), std::string::npos);
}

TEST(BootPlatform, ExamplesThePlayableOnesAndTheRest) {
  for (const char* Name : {"desktop", "four-outputs", "serial-not-up"}) {
    SCOPED_TRACE(Name);
    const pctool::BootPlan Plan = pctool::PlanForHarness(Load(Example(Name)));
    EXPECT_TRUE(Plan.Errors.empty());
    EXPECT_FALSE(Plan.Bytes.empty());
  }
  for (const char* Name : {"laptop", "server", "platform-services", "runtime-platform", "s3-resume", "smm-s3",
                           "spi-flash"}) {
    SCOPED_TRACE(Name);
    EXPECT_FALSE(pctool::PlanForHarness(Load(Example(Name))).Errors.empty());
  }
}

TEST(BootPlatform, StepsFollowTheRunnersOrder) {
  const pctool::BootPlan Plan = pctool::PlanForHarness(Load(Example("four-outputs")));
  ASSERT_TRUE(Plan.Errors.empty());
  // Creation order: the adapter, its outputs, then each controller followed by its outputs.
  EXPECT_EQ(Plan.Devices, (std::vector<std::string>{"dgpu", "dp1", "dp2", "hdmi", "mst-hub", "mst-dp"}));
  // Step 0 is the "start" snapshot; each action's steps are followed by its snapshot. A connect
  // of every device is one step per handle.
  EXPECT_EQ(Plan.ActionSteps, (std::vector<std::pair<int, int>>{{1, 7}, {8, 9}, {10, 11}, {12, 13}}));
  // The header: magic, version, and the total size, which is the file's.
  ASSERT_GE(Plan.Bytes.size(), 24u);
  EXPECT_EQ(std::string(Plan.Bytes.begin(), Plan.Bytes.begin() + 8), "PCE2EPLN");
  EXPECT_EQ(Plan.Bytes[8], 2);
  EXPECT_EQ(Plan.Bytes[12] | Plan.Bytes[13] << 8 | Plan.Bytes[14] << 16, static_cast<int>(Plan.Bytes.size()));
}

// The records the harness writes for the one-keyboard platform below, connected once.
e2e::Report HarnessRecords() {
  const std::vector<uint8_t> Keyboard = {0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0x00, 0x00, 0x00, 0x00,
                                         0x01, 0x01, 0x06, 0x00, 0x00, 0x1F, 0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41,
                                         0x03, 0x03, 0x00, 0x00, 0x00, 0x00, 0x7F, 0xFF, 0x04, 0x00};
  e2e::Report R;
  R.Begun = R.Ended = true;
  R.EntryStatus = 0;
  R.Bindings = {{"in", "image", 0xA}, {"out", "new", 0xA}};
  R.Names = {{"in", "cn", "eng", 0, "eng", "Platform Console Management Driver"},
             {"in", "cn", "en", 0x8000000000000003ULL, "eng", ""}};
  R.Steps = {{1, "connect", "kbd", 0}};
  e2e::SnapshotRecord Start;
  Start.Label = "start";
  Start.Variables["ConIn"] = {0, 7, Keyboard};
  Start.Variables["ConInDev"] = {0x800000000000000EULL, 0, {}};
  Start.Devices["kbd"].Tags = "-";
  e2e::SnapshotRecord After;
  After.Label = "action-1";
  After.Variables["ConIn"] = {0, 7, Keyboard};
  After.Variables["ConInDev"] = {0, 6, Keyboard};
  After.Devices["kbd"].Tags = "in";
  After.Devices["kbd"].Opens = {{"textin", "in-binding", "kbd", 0x10, 1}};
  R.Snapshots = {Start, After};
  return R;
}

constexpr const char* kOneKeyboard = R"J({"name": "one",
    "variables": {"ConIn": "PciRoot(0x0)/Pci(0x1F,0x0)/Acpi(PNP0303,0x0)"}, "devices": [{"name": "kbd", "kind": "keyboard",
    "path": "PciRoot(0x0)/Pci(0x1F,0x0)/Acpi(PNP0303,0x0)"}], "actions": [{"action": "connect", "device": "kbd"}]})J";

TEST(BootPlatform, HarnessRecordsReadAsARunReport) {
  const pctool::Scenario S = Load(kOneKeyboard);
  const pctool::BootPlan Plan = pctool::PlanForHarness(S);
  ASSERT_TRUE(Plan.Errors.empty());
  const pctool::Report R = pctool::ReportFromHarness(S, Plan, HarnessRecords());
  EXPECT_EQ(R.Firmware, "U-Boot (QEMU)");
  EXPECT_EQ(R.Driver.EntryStatus, "EFI_SUCCESS");
  ASSERT_EQ(R.Driver.Bindings.size(), 2u);
  ASSERT_EQ(R.Driver.Bindings[0].Names.size(), 1u);  // the language the record serves
  EXPECT_EQ(R.Driver.Bindings[0].Names[0].Name, "Platform Console Management Driver");
  ASSERT_EQ(R.Actions.size(), 1u);
  const pctool::ActionReport& A = R.Actions[0];
  EXPECT_EQ(A.Status, "EFI_SUCCESS");
  ASSERT_EQ(A.Tags.size(), 1u);
  EXPECT_EQ(A.Tags[0].Tag, "ConsoleIn");
  EXPECT_TRUE(A.Tags[0].Installed);
  ASSERT_EQ(A.Holders.size(), 1u);
  EXPECT_EQ(A.Holders[0].HeldBy, "text-input binding");
  ASSERT_EQ(A.Variables.size(), 1u);
  EXPECT_EQ(A.Variables[0].Name, "ConInDev");
  EXPECT_FALSE(A.Variables[0].Before);
  EXPECT_EQ(A.Variables[0].After, "PciRoot(0x0)/Pci(0x1F,0x0)/Acpi(PNP0303,0x0)");
  ASSERT_EQ(R.Variables.size(), 2u);
  EXPECT_EQ(R.Variables[0].Name, "ConIn");
  EXPECT_EQ(R.Variables[1].Attributes, 6u);
  const std::string Text = pctool::RenderText(R, false);
  EXPECT_NE(Text.find("Platform console driver on \"one\" in U-Boot (QEMU)"), std::string::npos);
  EXPECT_NE(Text.find("Driver binding calls are not observed in real firmware."), std::string::npos);
  EXPECT_NE(Text.find("Pool: not observed in real firmware"), std::string::npos);
  const nlohmann::ordered_json Json = pctool::RenderJson(R);
  EXPECT_EQ(Json["firmware"], "U-Boot (QEMU)");
  EXPECT_TRUE(Json["final"]["pool"].is_null());
}

// The start-up records the harness writes before any action, as U-Boot gives them.
e2e::Report WithStartUpRecords(e2e::Report R) {
  R.Services = {{"hob-list", false}, {"dxe-services", false}, {"pcd", true},         {"hash", false},
                {"smm-base2", false}, {"pointer-conversion", false}, {"platform-id", false}};
  R.Tsc = e2e::TscRecord{true, true, 50000, 10482, 2074044000, 2096014788};
  R.PostCode = e2e::PostCodeLine{0xA5, 0x41};
  std::vector<uint8_t> Locked(24, 0);
  Locked[20] = 1;
  R.Script = {{"started", true, true, std::vector<uint8_t>(24, 0)}, {"locked", true, true, Locked}};
  R.LockBoxes = {{"locked", "script-table-base", 8, 1}};
  R.Published = {{"startup-record", true, {0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, ""},
                 {"shared-list", true, {}, "yes"}};
  R.AwaitedStatus = 0;
  return R;
}

TEST(BootPlatform, HarnessStartUpRecordsFillThePlatformSectionsAndSayWhatIsNotObserved) {
  const pctool::Scenario S = Load(kOneKeyboard);
  const pctool::BootPlan Plan = pctool::PlanForHarness(S);
  const pctool::Report R = pctool::ReportFromHarness(S, Plan, WithStartUpRecords(HarnessRecords()));
  EXPECT_EQ(R.Platform.Present, (std::vector<std::string>{"configuration database (the harness's)",
                                                          "lock-box service (the harness's)"}));
  EXPECT_EQ(R.Platform.Absent.size(), 5u);
  EXPECT_FALSE(R.Platform.HobList);
  EXPECT_EQ(R.Platform.Diagnostics.PostCodes.Cmos73, 0x41);
  EXPECT_NE(R.Platform.Timer.find("2074044000 Hz, 10482 ppm"), std::string::npos) << R.Platform.Timer;
  ASSERT_EQ(R.PlatformEnd.ScriptRecords.size(), 1u);
  EXPECT_TRUE(R.PlatformEnd.ScriptRecords[0].Locked);
  EXPECT_EQ(R.PlatformEnd.ScriptRecords[0].Table, "none");
  ASSERT_TRUE(R.PlatformEnd.LockBoxes);
  ASSERT_EQ(R.PlatformEnd.LockBoxes->size(), 1u);
  EXPECT_EQ((*R.PlatformEnd.LockBoxes)[0].Attributes, 1u);
  ASSERT_EQ(R.PlatformEnd.Publications.size(), 2u);
  EXPECT_EQ(R.PlatformEnd.Publications[1].Contents, "empty");

  const std::string Text = pctool::RenderText(R, false);
  for (const char* Said : {"Present: configuration database (the harness's), lock-box service (the harness's)",
                           "CMOS 0x73: 0x41", "Port 0x80: not observed in real firmware: port 0x80 cannot be read back",
                           "Steps: not observed in real firmware: the start-up chain runs inside the driver's entry point",
                           "Outside script record: locked: yes", "script-table-base",
                           "Not observed in real firmware\n"}) {
    EXPECT_NE(Text.find(Said), std::string::npos) << Said << "\n" << Text;
  }
  const nlohmann::ordered_json Json = pctool::RenderJson(R);
  EXPECT_EQ(Json["platform"]["diagnostics"]["postCodes"]["cmos73"], 0x41);
  EXPECT_EQ(Json["platform"]["present"].size(), 2u);
  EXPECT_EQ(Json["final"]["platform"]["lockBoxes"].size(), 1u);
  std::vector<std::string> Gaps;
  for (const auto& G : Json["notObserved"]) Gaps.push_back(G["where"]);
  EXPECT_EQ(Gaps, (std::vector<std::string>{"chain.initialisers", "platform.diagnostics.spiController.outcome",
                                            "platform.diagnostics.flashPart.walk",
                                            "platform.diagnostics.postCodes.port80"}));
  // A simulator report keeps its shape: no gaps listed.
  EXPECT_FALSE(pctool::RenderJson(pctool::RunScenario(S)).contains("notObserved"));
}

TEST(BootPlatform, ComparisonWithRunNamesEachDifference) {
  const pctool::Scenario S = Load(kOneKeyboard);
  const pctool::BootPlan Plan = pctool::PlanForHarness(S);
  const pctool::Report Run = pctool::RunScenario(S);
  const pctool::Report Boot = pctool::ReportFromHarness(S, Plan, HarnessRecords());
  EXPECT_EQ(pctool::CompareWithRun(Boot, Run), std::vector<std::string>{});

  e2e::Report Lost = HarnessRecords();
  Lost.Snapshots[1].Devices["kbd"].Tags = "-";
  Lost.Steps[0].Status = 0x8000000000000003ULL;
  const std::vector<std::string> Differences =
      pctool::CompareWithRun(pctool::ReportFromHarness(S, Plan, Lost), Run);
  EXPECT_EQ(Differences, (std::vector<std::string>{"action 1 status: U-Boot EFI_UNSUPPORTED, run EFI_SUCCESS",
                                                   "action 1 tags: U-Boot none, run +ConsoleIn@kbd",
                                                   "final tags of kbd: U-Boot none, run ConsoleIn"}));
}

}  // namespace

namespace {

TEST(BootPlatform, PconBootRefusesBeforeBootingAsCheckDoes) {
  const std::string File = (fs::path(PC_EXAMPLES_DIR) / "server.json").string();
  const char* Argv[] = {"pcon", "boot", File.c_str()};
  std::istringstream In;
  std::ostringstream Out, Err;
  EXPECT_EQ(pctool::PconMain(3, Argv, In, Out, Err, false), 1);
  EXPECT_EQ(Out.str(), "");
  EXPECT_EQ(Err.str(), File + ": devices[2].held-by: cannot be played in real firmware: the harness plays no other "
                              "driver holding a device\n" +
                          File + ": devices[3].path: cannot be played in real firmware: the harness installs every "
                                 "device with its device path; it cannot play one without\n");
}

}  // namespace
