// `pcon boot SCENARIO` without QEMU: what the harness refuses and where, the plan's devices and
// steps, the harness's records read back as a run report, and the comparison with `pcon run`.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "e2e/harness/PlatformPlan.h"
#include "support/ToolRun.h"
#include "tool/boot/BootPlatform.h"
#include "tool/cli/Cli.h"

namespace {

namespace fs = std::filesystem;

pctool::Scenario Load(const std::string& Json) {
  pctool::ScenarioLoad Loaded = pctool::ParseScenario(Json);
  EXPECT_TRUE(Loaded.Value.has_value()) << (Loaded.Errors.empty() ? "" : Loaded.Errors.front().Message);
  return Loaded.Value.value_or(pctool::Scenario{});
}

std::string ExampleText(const std::string& Name) {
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
      {"more HOBs than the harness holds", [] {
         std::string Hobs;
         for (int Index = 0; Index < 33; Index++) Hobs += std::string(Index ? "," : "") + R"J({"guid": "debug-code", "hex": ""})J";
         return R"J({"hobs": [)J" + Hobs + "]}";
       }(),
       "hobs", "33 HOBs; the harness holds 32"},
      {"timer that never counts", R"J({"timer": {"never-counts": true}})J", "timer", "QEMU's own 8254"},
      {"image inside SMM", R"J({"smm": {"where": "inside"}})J", "smm", "would run inside SMM"},
      {"more memory-space descriptors than the harness holds", [] {
         std::string Map;
         for (int Index = 0; Index < 17; Index++) {
           Map += std::string(Index ? "," : "") + R"J({"base": )J" + std::to_string(Index * 4096) +
                  R"J(, "length": "0x1000", "type": "system-memory"})J";
         }
         return R"J({"services": {"dxe-services": {"memory-space": [)J" + Map + "]}}}";
       }(),
       "services.dxe-services.memory-space", "17 descriptors; the harness holds 16"},
      {"a script longer than the harness writes",
       R"J({"s3-script": {"table": {"pages": 2, "script": ")J" + std::string(2 * 4097, 'A') + R"J("}}})J",
       "s3-script.table.script", "4097 bytes of script; the harness writes at most 4096"},
      {"SPI controller", R"J({"spi-controller": {}})J", "spi-controller", "00:1f.5"},
      {"parallel flash part", R"J({"flash-part": {"interface": "parallel", "id": 1}})J", "flash-part",
       "a parallel part at 0xFFF00000: on q35 no flash part answers an identifier sequence there"},
      {"SFDP past the harness's bytes", R"J({"flash-part": {"interface": "spi", "id": 1, "sfdp": {"table-pointer": 8192}}})J",
       "flash-part.sfdp", "the harness takes 4096"},
      {"a parallel part in the part list",
       R"J({"flash-parts": {"parts": [{"token": "0x100", "interface": "parallel-unlock", "id": "0x00BF", "block-units": 16,
            "block-count": 256, "id-address": "0xFFF00000", "command-a": "0xFFF05555", "command-b": "0xFFF02AAA"}]}})J",
       "flash-parts", "flash-part token 0x100 is a parallel part"},
      {"a parallel part given as a configuration value",
       R"J({"config": [{"space": "flash-part", "token": 5, "type": "bytes", "hex": "01000000BF000000000000001000000100"}]})J",
       "config", "flash-part token 0x5 is a parallel part"},
      {"a configuration value longer than the harness takes",
       R"J({"config": [{"space": "flash-part", "token": 5, "type": "bytes", "hex": ")J" + std::string(2050, 'A') + R"J("}]})J",
       "config[0]", "holds 1025 bytes; the harness takes 1024 a value"},
      {"a flash map larger than the harness takes",
       R"J({"flash": {"regions": [{"type": "variable-store", "hex": ")J" + std::string(2 * 40000, 'F') + R"J("}]}})J",
       "flash", "the harness holds 8192 and 32768"},
      {"an SMM protocol installed", R"J({"smm": "outside", "actions": [{"action": "install", "protocol": "smm-ready-to-lock"}]})J",
       "actions[0].protocol", "SMM protocol database"},
      {"unload after exit-boot-services",
       R"J({"actions": [{"action": "exit-boot-services"}, {"action": "unload"}]})J", "actions[1].action",
       "boot services ended at actions[0]: real firmware has no unload after ExitBootServices"},
      {"connect after exit-boot-services",
       R"J({"actions": [{"action": "exit-boot-services"}, {"action": "connect"}]})J", "actions[1].action",
       "no connect after ExitBootServices"},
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

// What QEMU's q35 itself is plays: nothing at 00:1f.5, and its own 8254 as the timer.
TEST(BootPlatform, WhatTheMachineItselfIsPlays) {
  for (const char* Json : {R"J({"spi-controller": {"present": false}})J", R"J({"timer": {"present": true}})J"}) {
    SCOPED_TRACE(Json);
    const pctool::BootPlan Plan = pctool::PlanForHarness(Load(Json));
    EXPECT_TRUE(Plan.Errors.empty()) << (Plan.Errors.empty() ? "" : Plan.Errors.front().Where);
    EXPECT_FALSE(Plan.Bytes.empty());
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

// SMM base outside SMM, the DXE services with their map, pointer conversion, the runtime image,
// the platform identifier, a silent lock-box handler, another module's locked script record with
// a table, and the records published beforehand go into the plan and read back as given; a
// scenario naming none of them writes none of their records.
TEST(BootPlatform, FirmwareServicesScriptAndPublicationsArePlayed) {
  const pctool::BootPlan Plan = pctool::PlanForHarness(Load(R"J({
      "smm": "outside",
      "services": {"image": "runtime", "pointer-conversion": true, "platform-id": 5, "lock-box": {"silent": true},
                   "dxe-services": {"memory-space": [
                     {"base": "0xFF000000", "length": "0x1000000", "type": "memory-mapped-io", "capabilities": "0x8000000000000001"},
                     {"base": "0x0", "length": "0x80000000", "type": "system-memory", "attributes": "0x8"}]}},
      "s3-script": {"outside-record": {"locked": true}, "table": {"pages": 2, "header-length": 16, "script": "0102"}},
      "publications": {"shared-list": true, "startup-record": {"hex": "0102030405060708090A0B0C0D0E0F101112131415161718"},
                       "awaited": true}})J"));
  ASSERT_TRUE(Plan.Errors.empty()) << Plan.Errors.front().Where << ": " << Plan.Errors.front().Message;
  auto P = std::make_unique<e2e::Plan>();
  ASSERT_EQ(e2e::DecodePlan(Plan.Bytes.data(), Plan.Bytes.size(), P.get()), nullptr);
  const e2e::PlanFirmware& F = P->Firmware;
  EXPECT_TRUE(F.Services);
  EXPECT_EQ(F.ServiceFlags, e2e::PlanServiceSmmBase | e2e::PlanServiceDxeServices | e2e::PlanServicePointerConversion |
                                e2e::PlanServicePlatformId | e2e::PlanServiceLockBox | e2e::PlanServiceLockBoxSilent |
                                e2e::PlanServiceRuntimeImage);
  EXPECT_EQ(F.PlatformId, 5);
  ASSERT_EQ(F.MemorySpaceCount, 2u);
  EXPECT_EQ(F.MemorySpaces[0].Base, 0xFF000000u);
  EXPECT_EQ(F.MemorySpaces[0].Type, 3u);
  EXPECT_EQ(F.MemorySpaces[0].Capabilities, 0x8000000000000001ULL);
  EXPECT_EQ(F.MemorySpaces[1].Length, 0x80000000u);
  EXPECT_EQ(F.MemorySpaces[1].Attributes, 8u);
  EXPECT_TRUE(F.Script);
  EXPECT_EQ(F.ScriptFlags, e2e::PlanScriptOutsideRecord | e2e::PlanScriptOutsideLocked | e2e::PlanScriptTable);
  EXPECT_EQ(F.ScriptPages, 2);
  EXPECT_EQ(F.ScriptHeaderLength, 16u);
  EXPECT_EQ(std::vector<uint8_t>(F.ScriptBytes, F.ScriptBytes + F.ScriptSize), (std::vector<uint8_t>{1, 2}));
  EXPECT_TRUE(F.Publications);
  EXPECT_EQ(F.PublicationFlags, e2e::PlanPublishedSharedList | e2e::PlanPublishedStartupRecord | e2e::PlanPublishedAwaited);
  EXPECT_EQ(F.StartupRecord[0], 1);
  EXPECT_EQ(F.StartupRecord[23], 0x18);

  // The script alone: the record and the services record, with nothing but what it names.
  const pctool::BootPlan Script = pctool::PlanForHarness(Load(R"J({"s3-script": {}})J"));
  ASSERT_TRUE(Script.Errors.empty());
  ASSERT_EQ(e2e::DecodePlan(Script.Bytes.data(), Script.Bytes.size(), P.get()), nullptr);
  EXPECT_TRUE(P->Firmware.Services);
  EXPECT_EQ(P->Firmware.ServiceFlags, 0);
  EXPECT_FALSE(e2e::PlanHasService(*P, e2e::PlanServiceLockBox));
  EXPECT_TRUE(P->Firmware.Script);
  EXPECT_EQ(P->Firmware.ScriptFlags, 0);

  // Naming none: none of them, not even a lock-box handler of the harness's own (its own platform,
  // the built-in plan, keeps one with its own database).
  const pctool::BootPlan Desktop = pctool::PlanForHarness(Load(ExampleText("desktop")));
  ASSERT_EQ(e2e::DecodePlan(Desktop.Bytes.data(), Desktop.Bytes.size(), P.get()), nullptr);
  EXPECT_FALSE(P->Firmware.Services);
  EXPECT_FALSE(P->Firmware.Script);
  EXPECT_FALSE(P->Firmware.Publications);
  EXPECT_EQ(P->DatabaseAndFlash.Database, e2e::PlanConfigDatabaseNone);
  EXPECT_FALSE(e2e::PlanHasService(*P, e2e::PlanServiceLockBox));
  EXPECT_FALSE(e2e::PlanHasService(*P, e2e::PlanServiceSmmBase));
  e2e::BuiltInPlan(P.get());
  EXPECT_EQ(P->DatabaseAndFlash.Database, e2e::PlanConfigDatabaseHarness);
  EXPECT_TRUE(e2e::PlanHasService(*P, e2e::PlanServiceLockBox));
}

// The screen, the platform services protocol and the fitted SPI part go into the plan as the
// scenario gives them; the part's SFDP space without its trailing 0xFF bytes, which it reads as
// past its end anyway.
TEST(BootPlatform, ScreenHookAndSpiPartArePlayed) {
  const pctool::Scenario S = Load(R"J({"services": {"platform-services": true},
      "flash-part": {"interface": "spi", "id": "0x1840EF", "sfdp-read-fails": true},
      "text-console": {"modes": ["80x25", "128x40"]},
      "graphics-output": {"modes": ["800x600", "1024x768", "1280x1024"], "mode": 2, "refused": [0, 1]}})J");
  const pctool::BootPlan Plan = pctool::PlanForHarness(S);
  ASSERT_TRUE(Plan.Errors.empty()) << Plan.Errors.front().Where << ": " << Plan.Errors.front().Message;
  auto P = std::make_unique<e2e::Plan>();
  ASSERT_EQ(e2e::DecodePlan(Plan.Bytes.data(), Plan.Bytes.size(), P.get()), nullptr);
  const e2e::PlanScreen& Screen = P->Screen;
  ASSERT_TRUE(Screen.TextConsole);
  ASSERT_EQ(Screen.TextModeCount, 2u);
  EXPECT_EQ(Screen.TextModes[1][0], 128);
  EXPECT_EQ(Screen.TextModes[1][1], 40);
  ASSERT_TRUE(Screen.GraphicsOutput);
  ASSERT_EQ(Screen.GraphicsModeCount, 3u);
  EXPECT_EQ(Screen.GraphicsModes[1][0], 1024u);
  EXPECT_EQ(Screen.GraphicsCurrent, 2u);
  EXPECT_EQ(Screen.GraphicsRefused, 0x3u);
  EXPECT_TRUE(Screen.PlatformServices);
  ASSERT_TRUE(Screen.SpiPart);
  EXPECT_EQ(Screen.SpiJedecId, 0x1840EFu);
  EXPECT_EQ(Screen.SpiFlags, e2e::PlanSpiSfdpReadFails);
  const std::vector<uint8_t>& Sfdp = S.Platform.FlashParts.Part->Sfdp;
  ASSERT_GT(Screen.SfdpSize, 16u);
  ASSERT_LE(Screen.SfdpSize, Sfdp.size());
  EXPECT_TRUE(std::equal(Screen.Sfdp, Screen.Sfdp + Screen.SfdpSize, Sfdp.begin()));
  EXPECT_NE(Screen.Sfdp[Screen.SfdpSize - 1], 0xFF);
  EXPECT_TRUE(std::all_of(Sfdp.begin() + static_cast<ptrdiff_t>(Screen.SfdpSize), Sfdp.end(), [](uint8_t B) { return B == 0xFF; }));

  // Without these keys the plan has none of them.
  const pctool::BootPlan Plain = pctool::PlanForHarness(Load(ExampleText("desktop")));
  ASSERT_EQ(e2e::DecodePlan(Plain.Bytes.data(), Plain.Bytes.size(), P.get()), nullptr);
  EXPECT_FALSE(P->Screen.TextConsole || P->Screen.GraphicsOutput || P->Screen.PlatformServices || P->Screen.SpiPart);
}

// The configuration database (the part list's values among them), the flash map with the version
// table and the hash service go into the plan as the simulator builds them.
TEST(BootPlatform, DatabaseFlashMapAndHashArePlayed) {
  const pctool::BootPlan Plan = pctool::PlanForHarness(Load(
      R"J({"config": [{"space": "5B1A2F27-0C1E-4C4F-9D9A-3E2A7D5B9C01", "token": 1, "type": "uint32", "value": 115200},
                      {"space": "5B1A2F27-0C1E-4C4F-9D9A-3E2A7D5B9C01", "token": 2, "type": "bytes", "hex": "0102"}],
           "flash-parts": {"remembered": "0x200", "parts": [{"token": "0x200", "interface": "spi", "id": "0x1740EF",
                           "block-units": 16, "block-count": 2048}]},
           "s3-script": {},
           "versionTable": {"item2": "G.20"}})J"));
  std::vector<std::string> Refused;
  for (const pctool::ScenarioError& E : Plan.Errors) Refused.push_back(E.Where);
  EXPECT_EQ(Refused, std::vector<std::string>{});  // the script record is played as well
  const pctool::BootPlan Played = pctool::PlanForHarness(pctool::LeaveOutRefused(Load(
      R"J({"config": [{"space": "5B1A2F27-0C1E-4C4F-9D9A-3E2A7D5B9C01", "token": 1, "type": "uint32", "value": 115200},
                      {"space": "5B1A2F27-0C1E-4C4F-9D9A-3E2A7D5B9C01", "token": 2, "type": "bytes", "hex": "0102"}],
           "flash-parts": {"remembered": "0x200", "parts": [{"token": "0x200", "interface": "spi", "id": "0x1740EF",
                           "block-units": 16, "block-count": 2048}]},
           "versionTable": {"item2": "G.20"}})J")).Played);
  ASSERT_TRUE(Played.Errors.empty()) << Played.Errors.front().Where << ": " << Played.Errors.front().Message;
  auto P = std::make_unique<e2e::Plan>();
  ASSERT_EQ(e2e::DecodePlan(Played.Bytes.data(), Played.Bytes.size(), P.get()), nullptr);
  const e2e::PlanDatabaseAndFlash& D = P->DatabaseAndFlash;
  EXPECT_EQ(D.Database, e2e::PlanConfigDatabaseScenario);
  EXPECT_TRUE(D.Hash);  // the version table needs it
  // The two values, the remembered part, the part's base record and its command block.
  ASSERT_EQ(D.ValueCount, 5u);
  EXPECT_EQ(D.Values[0].Kind, e2e::PlanConfigUint32);
  EXPECT_EQ(D.Values[0].Number, 115200u);
  EXPECT_EQ(D.Values[1].DataSize, 2u);
  EXPECT_EQ(D.Values[2].Number, 0x200u);
  ASSERT_GE(D.MapSize, 28u);
  EXPECT_EQ(std::string(D.Map, D.Map + 4), "HFDM");
  EXPECT_GE(D.FlashSize, 512u);  // the version table's region

  // A platform without a database has none in U-Boot either, whether it says so or says nothing:
  // the harness's own database is its built-in platform's alone.
  for (const char* Text : {R"J({"services": {"config-database": false}})J", R"J({})J"}) {
    SCOPED_TRACE(Text);
    const pctool::BootPlan None = pctool::PlanForHarness(Load(Text));
    ASSERT_EQ(e2e::DecodePlan(None.Bytes.data(), None.Bytes.size(), P.get()), nullptr);
    EXPECT_EQ(P->DatabaseAndFlash.Database, e2e::PlanConfigDatabaseNone);
    EXPECT_FALSE(P->DatabaseAndFlash.Hash);
  }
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
  for (const char* Name : {"desktop", "four-outputs", "serial-not-up", "laptop", "server", "os-handover",
                           "driver-unload", "counter-rate-hob", "platform-services"}) {
    SCOPED_TRACE(Name);
    const pctool::BootPlan Plan = pctool::PlanForHarness(Load(ExampleText(Name)));
    EXPECT_TRUE(Plan.Errors.empty());
    EXPECT_FALSE(Plan.Bytes.empty());
  }
  // runtime-platform's timer never counts; s3-resume unloads the image after boot services ended;
  // smm-s3 runs inside SMM; spi-flash has an SPI controller at 00:1f.5 and a parallel part.
  for (const char* Name : {"runtime-platform", "s3-resume", "smm-s3", "spi-flash"}) {
    SCOPED_TRACE(Name);
    EXPECT_FALSE(pctool::PlanForHarness(Load(ExampleText(Name))).Errors.empty());
  }
}

TEST(BootPlatform, StepsFollowTheRunnersOrder) {
  const pctool::BootPlan Plan = pctool::PlanForHarness(Load(ExampleText("four-outputs")));
  ASSERT_TRUE(Plan.Errors.empty());
  // Creation order: the adapter, its outputs, then each controller followed by its outputs.
  EXPECT_EQ(Plan.Devices, (std::vector<std::string>{"dgpu", "dp1", "dp2", "hdmi", "mst-hub", "mst-dp"}));
  // Step 0 is the "start" snapshot; each action's steps are followed by its snapshot. A connect
  // of every device is one step per handle.
  EXPECT_EQ(Plan.ActionSteps, (std::vector<std::pair<int, int>>{{1, 7}, {8, 9}, {10, 11}, {12, 13}}));
  // The header: magic, version, and the total size, which is the file's.
  ASSERT_GE(Plan.Bytes.size(), 24u);
  EXPECT_EQ(std::string(Plan.Bytes.begin(), Plan.Bytes.begin() + 8), "PCE2EPLN");
  EXPECT_EQ(Plan.Bytes[8], 3);
  EXPECT_EQ(Plan.Bytes[12] | Plan.Bytes[13] << 8 | Plan.Bytes[14] << 16, static_cast<int>(Plan.Bytes.size()));
}

// The device-state records of a plan: (device, flags) in file order.
std::vector<std::pair<int, int>> DeviceStates(const std::vector<uint8_t>& Bytes) {
  std::vector<std::pair<int, int>> Out;
  for (size_t At = 24; At + 8 <= Bytes.size();) {
    const int Type = Bytes[At] | Bytes[At + 1] << 8;
    const size_t Size = Bytes[At + 4] | Bytes[At + 5] << 8 | Bytes[At + 6] << 16;
    if (Size < 8) break;
    if (Type == e2e::PlanRecordDeviceState) Out.push_back({Bytes[At + 8] | Bytes[At + 9] << 8, Bytes[At + 10]});
    At += Size;
  }
  return Out;
}

// Devices that come and go, a device another driver holds and one without a device path are
// played: absent devices are marked and brought by plug steps, which `pcon run`'s order follows
// (a plugged device is created, then connected; an unplug takes the handles off last first; a
// connect of every device covers the ones installed then, in the order they were last created).
TEST(BootPlatform, PlugUnplugHeldAndPathlessDevicesBecomeSteps) {
  struct Case {
    const char* Label;
    const char* Example;
    std::vector<std::string> Devices;
    std::vector<std::pair<int, int>> ActionSteps;
    std::vector<std::pair<int, int>> States;
  };
  const Case Cases[] = {
      {"laptop: the dock's devices plugged and unplugged", "laptop",
       {"keyboard", "igpu", "panel", "hdmi", "dock-keyboard", "dock-display"},
       {{1, 5}, {6, 8}, {9, 11}, {12, 13}, {14, 15}, {16, 18}, {19, 20}},
       {{4, e2e::PlanDeviceAbsent}, {5, e2e::PlanDeviceAbsent}}},
      {"server: a held keyboard and a console without a path", "server", {"com1", "com2", "bmc-keyboard", "sol"},
       {{1, 5}, {6, 7}, {8, 9}, {10, 11}, {12, 13}}, {{2, e2e::PlanDeviceHeld}}},
      {"os-handover: two installs and the end of boot services, one step each", "os-handover", {"keyboard", "com1"},
       {{1, 3}, {4, 5}, {6, 7}, {8, 9}}, {}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    const pctool::BootPlan Plan = pctool::PlanForHarness(Load(ExampleText(C.Example)));
    ASSERT_TRUE(Plan.Errors.empty()) << Plan.Errors.front().Where << ": " << Plan.Errors.front().Message;
    EXPECT_EQ(Plan.Devices, C.Devices);
    EXPECT_EQ(Plan.ActionSteps, C.ActionSteps);
    EXPECT_EQ(DeviceStates(Plan.Bytes), C.States);
  }
  // An image built with its unload function is asked for, and the plan says so.
  EXPECT_TRUE(pctool::PlanForHarness(Load(ExampleText("driver-unload"))).UnloadImage);
  EXPECT_FALSE(pctool::PlanForHarness(Load(ExampleText("os-handover"))).UnloadImage);
}

// --partial: what the harness refuses is left out, at its path, and the rest plays; what cannot be
// left out stays refused.
TEST(BootPlatform, PartialLeavesOutWhatTheHarnessRefuses) {
  struct Case {
    const char* Label;
    std::string Json;
    std::vector<std::string> LeftOut;  // JSON paths, in order
    size_t Actions;                     // left to play
    std::vector<std::string> Errors;    // JSON paths that stay refused
  };
  const Case Cases[] = {
      {"everything playable: nothing left out", ExampleText("desktop"), {}, 1, {}},
      {"s3-resume: the unload after exit-boot-services", ExampleText("s3-resume"), {"actions[5].action"}, 5, {}},
      {"smm-s3: the image inside SMM and the SMM installs", ExampleText("smm-s3"),
       {"smm", "actions[1].protocol", "actions[2].protocol", "actions[3].protocol", "actions[4].protocol"}, 1, {}},
      {"a timer that never counts", R"J({"timer": {"never-counts": true}, "actions": [{"action": "connect"}]})J",
       {"timer"}, 1, {}},
      {"a parallel part, the screen kept",
       R"J({"flash-part": {"interface": "parallel", "id": 1}, "text-console": {"modes": ["80x25"]}})J", {"flash-part"}, 0, {}},
      {"SFDP past the harness's bytes",
       R"J({"flash-part": {"interface": "spi", "id": 1, "sfdp": {"table-pointer": 8192}}})J", {"flash-part.sfdp"}, 0, {}},
      {"a device name the report cannot carry stays refused",
       R"J({"devices": [{"name": "a-keyboard-name-of-more-than-31-characters", "kind": "keyboard", "path": "PciRoot(0x0)/Pci(0x1F,0x0)/Acpi(PNP0303,0x0)"}],
            "flash": {"regions": [{"type": "variable-store", "hex": "FFFFFFFF", "attributes": 1}]}})J",
       {}, 0, {"devices[0].name"}},
      {"platform-services: every service plays", ExampleText("platform-services"), {}, 1, {}},
      {"runtime-platform: only the timer", ExampleText("runtime-platform"), {"timer"}, 1, {}},
      {"a part list with a parallel part: the list's values leave with it; the screen, hook and SPI part play",
       ExampleText("spi-flash"), {"flash-parts", "spi-controller"}, 1, {}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    const pctool::PartialScenario P = pctool::LeaveOutRefused(Load(C.Json));
    std::vector<std::string> Left, Errors;
    for (const pctool::ScenarioError& E : P.LeftOut) Left.push_back(E.Where);
    for (const pctool::ScenarioError& E : P.Errors) Errors.push_back(E.Where);
    EXPECT_EQ(Left, C.LeftOut);
    EXPECT_EQ(Errors, C.Errors);
    EXPECT_EQ(P.Played.Actions.size(), C.Actions);
    if (C.Errors.empty()) EXPECT_TRUE(pctool::PlanForHarness(P.Played).Errors.empty());
  }
  // Leaving the timer out keeps every service beside it: the harness plays them all.
  const pctool::PartialScenario Services = pctool::LeaveOutRefused(Load(ExampleText("runtime-platform")));
  EXPECT_TRUE(Services.Played.Platform.Services.Hash);
  EXPECT_TRUE(Services.Played.Platform.Services.PointerConversion);
  EXPECT_TRUE(Services.Played.Platform.Services.DxeServices);
  EXPECT_TRUE(Services.Played.Platform.Flash.has_value());
  EXPECT_FALSE(Services.Played.Platform.Timer.NeverCounts);
  // The image with its unload function is kept: the harness plays it.
  EXPECT_TRUE(pctool::LeaveOutRefused(Load(ExampleText("s3-resume"))).Played.Platform.Services.UnloadHandler);
}

// --trace: the two traces side by side, a row that differs marked, and the start-up split.
TEST(BootPlatform, StartUpTraceLinesUpAndMarksFindings) {
  e2e::Report Real, Simulated;
  Real.Tsc = e2e::TscRecord{true, true, 50000, 0, 2000000000, 2000000000};  // 2 GHz: 2000 ticks a microsecond
  Real.Trace = {{0, "AllocatePool", "8", 0, 2000}, {1, "InstallConfigurationTable", "counter-rate", 0, 4000},
                {2, "LocateProtocol", "configuration-database", 0x800000000000000EULL, 2000}};
  // 10 us in all: 4 in the services, 3 in the window, 1.5 in U-Boot's HII services (5 calls), 0.5
  // the harness's own, 1 the driver's.
  Real.Split = e2e::TraceSplit{20000, 8000, 6000, 3, 0, 3000, 5, 1000};
  Simulated.Trace = Real.Trace;
  const std::string Agreeing = pctool::RenderStartUpTrace(Real, &Simulated);
  EXPECT_EQ(Agreeing.find("FINDING"), std::string::npos) << Agreeing;
  EXPECT_NE(Agreeing.find("The simulator made the same calls in the same order with the same statuses."), std::string::npos);
  EXPECT_NE(Agreeing.find("Entry point in U-Boot: 10.0 us = firmware services 4.0 us (with the notifications they ran) "
                          "+ counter window 3.0 us + U-Boot's HII services 1.5 us (5 calls through the HII protocols) "
                          "+ the harness's own 0.5 us (its call records and HII wrapper) + the driver's own code 1.0 us"),
            std::string::npos)
      << Agreeing;

  Simulated.Trace[2].Status = 0;  // the simulator found the database U-Boot lacks
  Simulated.Trace.push_back({3, "FreePool", "-", 0, 1});
  const std::string Differing = pctool::RenderStartUpTrace(Real, &Simulated);
  size_t Marks = 0;
  for (size_t At = Differing.find("FINDING"); At != std::string::npos; At = Differing.find("FINDING", At + 1)) Marks++;
  EXPECT_EQ(Marks, 2u) << Differing;
  EXPECT_NE(Differing.find("2 finding(s)"), std::string::npos);
  const nlohmann::ordered_json Json = pctool::StartUpTraceJson(Real, &Simulated);
  ASSERT_EQ(Json["calls"].size(), 4u);
  EXPECT_EQ(Json["calls"][2]["finding"], true);
  EXPECT_EQ(Json["calls"][3]["uboot"], nullptr);
  EXPECT_DOUBLE_EQ(Json["split"]["counterWindowMicroseconds"].get<double>(), 3.0);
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
  EXPECT_NE(Text.find("Driver binding calls: not observed in real firmware: U-Boot calls the bindings inside"),
            std::string::npos)
      << Text;
  EXPECT_NE(Text.find("Pool: not observed in real firmware"), std::string::npos);
  const nlohmann::ordered_json Json = pctool::RenderJson(R);
  EXPECT_EQ(Json["firmware"], "U-Boot (QEMU)");
  EXPECT_TRUE(Json["final"]["pool"].is_null());
}

// The start-up records the harness writes before any action, as U-Boot gives them for a scenario
// without platform services: no database, no lock-box service, nobody installing the awaited
// protocol; the driver's start-up calls show its wait.
e2e::Report WithStartUpRecords(e2e::Report R) {
  R.Services = {{"hob-list", false}, {"dxe-services", false}, {"pcd", false},         {"hash", false},
                {"smm-base2", false}, {"pointer-conversion", false}, {"platform-id", false}};
  R.DatabaseAndFlash.Kind = "none";
  R.Tsc = e2e::TscRecord{true, true, 50000, 10482, 2074044000, 2096014788};
  R.PostCode = e2e::PostCodeLine{0xA5, 0xA5};
  R.Script = {{"started", false, false, {}, "-", "none", std::nullopt, {}}};
  R.Published = {{"startup-record", true, {0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "", "driver"},
                 {"shared-list", true, {}, "yes", "driver"}};
  R.Trace = {{0, "LocateProtocol", "spi-flash", 0x800000000000000EULL, 10},
             {1, "RegisterProtocolNotify", "awaited", 0, 10},
             {2, "LocateProtocol", "awaited", 0x800000000000000EULL, 10}};
  R.Split = e2e::TraceSplit{1000, 30, 100, 3, 0};
  return R;
}

TEST(BootPlatform, HarnessStartUpRecordsFillThePlatformSectionsAndSayWhatIsNotObserved) {
  const pctool::Scenario S = Load(kOneKeyboard);
  const pctool::BootPlan Plan = pctool::PlanForHarness(S);
  const pctool::Report R = pctool::ReportFromHarness(S, Plan, WithStartUpRecords(HarnessRecords()));
  EXPECT_EQ(R.Platform.Present, std::vector<std::string>{});
  EXPECT_EQ(R.Platform.Absent, (std::vector<std::string>{"configuration database", "hash", "DXE services", "SMM base",
                                                         "pointer-conversion", "platform identifier", "lock-box service"}));
  EXPECT_FALSE(R.Platform.HobList);
  EXPECT_EQ(R.Platform.Timer, "8254");
  // CMOS index 0x73 still holding the harness's sentinel is a byte the driver did not write.
  EXPECT_FALSE(R.Platform.Diagnostics.PostCodes.Cmos73);
  EXPECT_FALSE(R.Platform.Diagnostics.Controller.SpiFlashProtocol);
  EXPECT_EQ(R.Platform.Diagnostics.Part.Remembered, "nothing written");
  EXPECT_TRUE(R.PlatformEnd.ScriptRecords.empty());
  EXPECT_FALSE(R.PlatformEnd.LockBoxes);
  ASSERT_EQ(R.PlatformEnd.Publications.size(), 2u);
  EXPECT_EQ(R.PlatformEnd.Publications[0].Protocol, "shared list anchor");
  EXPECT_EQ(R.PlatformEnd.Publications[0].Contents, "empty (both links point at the anchor)");
  EXPECT_EQ(R.PlatformEnd.Awaited, "waited for");

  const std::string Text = pctool::RenderText(R, false);
  for (const char* Said : {"Present: none", "Port 0x80: not observed in real firmware: port 0x80 cannot be read back",
                           "Steps: not observed in real firmware: the start-up chain runs inside the driver's entry point",
                           "the driver published a counter rate of 2074044000 Hz, 10482 ppm",
                           "still holds the harness's own sentinel 0xA5", "Not observed in real firmware\n"}) {
    EXPECT_NE(Text.find(Said), std::string::npos) << Said << "\n" << Text;
  }
  const nlohmann::ordered_json Json = pctool::RenderJson(R);
  EXPECT_TRUE(Json["platform"]["diagnostics"]["postCodes"]["cmos73"].is_null());
  EXPECT_TRUE(Json["final"]["platform"]["lockBoxes"].is_null());
  std::vector<std::string> Gaps;
  for (const auto& G : Json["notObserved"]) Gaps.push_back(G["where"]);
  // Records without the HII read-back (a harness that never found the list) say so too.
  EXPECT_EQ(Gaps, (std::vector<std::string>{"chain.initialisers", "final.platform.variableExitBootSeen",
                                            "final.platform.exitBootSeen", "final.hii", "actions[0].dispatch",
                                            "actions[0].variables", "final.pool",
                                            "platform.diagnostics.postCodes.cmos73",
                                            "platform.diagnostics.flashPart.identified",
                                            "platform.diagnostics.spiController.outcome",
                                            "platform.diagnostics.flashPart.walk",
                                            "platform.diagnostics.postCodes.port80"}));
  // A simulator report keeps its shape: no gaps listed.
  EXPECT_FALSE(pctool::RenderJson(pctool::RunScenario(S)).contains("notObserved"));
}

// Whether the driver located the SPI flash protocol, from its start-up calls as the harness
// recorded them: a look-up answered is located; one refused is not; with calls left unrecorded and
// no answered look-up among the rest, it is not observed.
TEST(BootPlatform, SpiFlashProtocolIsReadFromTheDriversCalls) {
  const pctool::Scenario S = Load(kOneKeyboard);
  const pctool::BootPlan Plan = pctool::PlanForHarness(S);
  struct Case {
    const char* Label;
    uint64_t Status;
    uint64_t Dropped;
    bool Located, Unobserved;
  };
  for (const Case& C : {Case{"answered", 0, 0, true, false}, Case{"refused", 0x800000000000000EULL, 0, false, false},
                        Case{"refused, calls dropped", 0x800000000000000EULL, 3, false, true},
                        Case{"answered, calls dropped", 0, 3, true, false}}) {
    SCOPED_TRACE(C.Label);
    e2e::Report R = WithStartUpRecords(HarnessRecords());
    R.Trace[0].Status = C.Status;
    R.Split->Dropped = C.Dropped;
    const pctool::Report Out = pctool::ReportFromHarness(S, Plan, R);
    EXPECT_EQ(Out.Platform.Diagnostics.Controller.SpiFlashProtocol, C.Located);
    const bool Said = std::any_of(Out.Platform.Diagnostics.NotObserved.begin(), Out.Platform.Diagnostics.NotObserved.end(),
                                  [](const pctool::Unobserved& U) { return U.Where == "platform.diagnostics.spiController.spiFlashProtocol"; });
    EXPECT_EQ(Said, C.Unobserved);
  }
}

// The firmware services a scenario names, from the harness's records: worded as `pcon run` words
// them, with what the start-up chain asked of them under the chain's note.
TEST(BootPlatform, FirmwareServiceRecordsFillThePlatformSections) {
  const pctool::Scenario S = Load(R"J({"name": "services", "smm": "outside",
      "services": {"image": "runtime", "pointer-conversion": true, "platform-id": 5,
                   "dxe-services": {"memory-space": [{"base": "0xFF000000", "length": "0x1000000", "type": "memory-mapped-io"}]}},
      "s3-script": {"outside-record": {}}})J");
  const pctool::BootPlan Plan = pctool::PlanForHarness(S);
  e2e::Report R = WithStartUpRecords(HarnessRecords());
  R.Services = {{"hob-list", false}, {"dxe-services", true}, {"pcd", true}, {"hash", false},
                {"smm-base2", true}, {"pointer-conversion", true}, {"platform-id", true}};
  auto Fact = [](const std::string& Record, std::map<std::string, std::string> Fields) {
    return e2e::ServiceFact{Record, Fields, Record};
  };
  R.Facts = {Fact("smm-base", {{"moment", "started"}, {"in-smm-calls", "6"}, {"smst-calls", "1"}}),
             Fact("dxe-services", {{"moment", "started"}, {"descriptors", "3"}, {"descriptor-calls", "1"},
                                   {"attribute-calls", "1"}, {"attribute-failures", "0"}}),
             Fact("pointer-conversion", {{"moment", "started"}, {"held", "8"}}),
             Fact("platform-id", {{"moment", "started"}, {"value", "5"}}),
             Fact("image", {{"moment", "started"}, {"code-type", "5"}}),
             Fact("pointer-conversion", {{"moment", "end"}, {"held", "0"}})};
  R.Script = {{"started", true, true, std::vector<uint8_t>(24, 0), "other", "none", std::nullopt, {}}};
  R.LockBoxes.clear();
  const pctool::Report Out = pctool::ReportFromHarness(S, Plan, R);
  EXPECT_EQ(Out.Platform.Present,
            (std::vector<std::string>{"configuration database", "DXE services (1 memory-space descriptor)",
                                      "SMM base (outside SMM)", "pointer-conversion", "platform identifier (5)"}));
  EXPECT_EQ(Out.Platform.Absent, (std::vector<std::string>{"hash", "lock-box service"}));
  EXPECT_EQ(Out.Platform.Image.rfind("runtime", 0), 0u);
  ASSERT_FALSE(Out.Platform.NotObserved.empty());
  const std::string& Chain = Out.Platform.NotObserved[0].Why;
  for (const char* Part : {"SMM base answered 6 InSmm calls and refused 1 GetSmstLocation call",
                           "8 module pointers were registered for runtime conversion (0 still registered at the end)",
                           "1 descriptor lookup and 1 attribute change (0 refused)"}) {
    EXPECT_NE(Chain.find(Part), std::string::npos) << Part;
  }
  ASSERT_EQ(Out.PlatformEnd.ScriptRecords.size(), 1u);
  EXPECT_EQ(Out.PlatformEnd.ScriptRecords[0].Origin, "another module's");
  EXPECT_FALSE(Out.PlatformEnd.LockBoxes.has_value());  // no lock-box service named
}

TEST(BootPlatform, ComparisonWithRunNamesEachDifference) {
  const pctool::Scenario S = Load(kOneKeyboard);
  const pctool::BootPlan Plan = pctool::PlanForHarness(S);
  const pctool::Report Run = pctool::RunScenario(S);
  // The records of a whole boot: each binding's two name protocols answer.
  auto Whole = [] {
    e2e::Report R = WithStartUpRecords(HarnessRecords());
    R.Names.clear();
    for (const char* Role : {"in", "out"}) {
      R.Names.push_back({Role, "cn", "eng", 0, "eng", "Platform Console Management Driver"});
      R.Names.push_back({Role, "cn2", "en", 0, "en", "Platform Console Management Driver"});
    }
    return R;
  };
  const pctool::Report Boot = pctool::ReportFromHarness(S, Plan, Whole());
  const pctool::FieldComparison Same = pctool::CompareWithRun(Boot, Run);
  EXPECT_EQ(Same.Differences, std::vector<std::string>{});
  EXPECT_GT(Same.NotObserved, 0u);
  EXPECT_GT(Same.Compared, Same.NotObserved);

  e2e::Report Lost = Whole();
  Lost.Snapshots[1].Devices["kbd"].Tags = "-";
  Lost.Steps[0].Status = 0x8000000000000003ULL;
  const pctool::FieldComparison C = pctool::CompareWithRun(pctool::ReportFromHarness(S, Plan, Lost), Run);
  EXPECT_EQ(C.Differences,
            (std::vector<std::string>{"actions[0].status: U-Boot \"EFI_UNSUPPORTED\", run \"EFI_SUCCESS\"",
                                      "actions[0].tags[0]: U-Boot (none), run {\"device\":\"kbd\",\"handle\":\"(a handle)\","
                                      "\"tag\":\"ConsoleIn\",\"change\":\"installed\"}",
                                      "final.tags[0]: U-Boot (none), run {\"device\":\"kbd\",\"handle\":\"(a handle)\","
                                      "\"tags\":[\"ConsoleIn\"]}",
                                      "final.consoles[0].devices[0].state: U-Boot \"present, not tagged\", run \"up\""}));
}

// The comparison's own rules, on small reports: handle names and the order of unordered lists set
// aside, a notObserved path covering what lies below it (and nothing beside it), members missing
// on either side named.
TEST(BootPlatform, FieldComparisonRules) {
  using Json = nlohmann::ordered_json;
  struct Case {
    const char* Label;
    const char* Boot;
    const char* Run;
    size_t Compared, NotObserved;
    std::vector<std::string> Differences;
  };
  const Case Cases[] = {
      {"equal leaves", R"J({"a": 1, "b": {"c": "x"}})J", R"J({"a": 1, "b": {"c": "x"}})J", 2, 0, {}},
      {"a value differs", R"J({"a": 1})J", R"J({"a": 2})J", 1, 0, {"a: U-Boot 1, run 2"}},
      {"handles are each firmware's", R"J({"d": [{"handle": "-", "why": "igpu (-)"}]})J",
       R"J({"d": [{"handle": "h7", "why": "igpu (h#)"}]})J", 2, 0, {"d[0].why: U-Boot \"igpu (-)\", run \"igpu (h#)\""}},
      {"a handle against none", R"J({"handle": "-"})J", R"J({"handle": null})J", 1, 0, {"handle: U-Boot \"(a handle)\", run null"}},
      {"handle names in texts", R"J({"t": "kbd (h3)"})J", R"J({"t": "kbd (h12)"})J", 1, 0, {}},
      {"tag changes as a set", R"J({"actions": [{"tags": ["b", "a"]}]})J", R"J({"actions": [{"tags": ["a", "b"]}]})J", 2, 0, {}},
      {"other lists in order", R"J({"actions": [{"variables": ["b", "a"]}]})J", R"J({"actions": [{"variables": ["a", "b"]}]})J", 2, 0,
       {"actions[0].variables[0]: U-Boot \"b\", run \"a\"", "actions[0].variables[1]: U-Boot \"a\", run \"b\""}},
      {"not observed covers below", R"J({"p": {"q": [], "r": 0}, "notObserved": [{"where": "p.q", "why": "-"}]})J",
       R"J({"p": {"q": [1, 2], "r": 0}})J", 3, 2, {}},
      {"not observed stops at the member", R"J({"pool": 1, "poolBytes": 1, "notObserved": [{"where": "pool", "why": "-"}]})J",
       R"J({"pool": 2, "poolBytes": 2})J", 2, 1, {"poolBytes: U-Boot 1, run 2"}},
      {"not observed is by index", R"J({"a": [{"x": 0}, {"x": 0}], "notObserved": [{"where": "a[1].x", "why": "-"}]})J",
       R"J({"a": [{"x": 1}, {"x": 1}]})J", 2, 1, {"a[0].x: U-Boot 0, run 1"}},
      {"missing either side", R"J({"a": [1, 2], "firmware": "U-Boot (QEMU)", "extra": true})J", R"J({"a": [1], "b": "x"})J", 2, 0,
       {"a[1]: U-Boot 2, run (none)", "b: U-Boot (missing), run \"x\"", "extra: U-Boot true, run (missing)"}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    const pctool::FieldComparison Out = pctool::CompareWithRun(Json::parse(C.Boot), Json::parse(C.Run));
    EXPECT_EQ(Out.Differences, C.Differences);
    EXPECT_EQ(Out.Compared, C.Compared);
    EXPECT_EQ(Out.NotObserved, C.NotObserved);
    EXPECT_EQ(Out.Agrees(), C.Differences.empty());
  }
}

}  // namespace

namespace {

TEST(BootPlatform, PconBootRefusesBeforeBootingAsCheckDoes) {
  const fs::path Dir = fs::temp_directory_path() / ("pcon-boot-refuses-" + std::to_string(::getpid()));
  fs::create_directories(Dir);
  const std::string File = (Dir / "stopped.json").string();
  std::ofstream(File) << R"J({"version": 1, "name": "stopped", "timer": {"never-counts": true},
                            "spi-controller": {}})J";
  const char* Argv[] = {"pcon", "boot", File.c_str()};
  std::istringstream In;
  std::ostringstream Out, Err;
  EXPECT_EQ(pctool::PconMain(3, Argv, In, Out, Err, false), 1);
  EXPECT_EQ(Out.str(), "");
  EXPECT_NE(Err.str().find(File + ": spi-controller: cannot be played in real firmware: q35 has no device at 00:1f.5"),
            std::string::npos)
      << Err.str();
  EXPECT_NE(Err.str().find(File + ": timer: cannot be played in real firmware: the timer is QEMU's own 8254"),
            std::string::npos)
      << Err.str();
  fs::remove_all(Dir);
}

}  // namespace
