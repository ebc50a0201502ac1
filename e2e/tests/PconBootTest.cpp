// `pcon boot SCENARIO` in real firmware: the examples the harness can play, each booted in QEMU
// under U-Boot, reported as `pcon run` reports and compared both with the simulator run of the
// same plan (record by record) and with `pcon run` of the same file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "tool/cli/Cli.h"

namespace {

namespace fs = std::filesystem;

struct BootRun {
  int Status = -1;
  std::string Out, Err;
};

BootRun PconBoot(const std::vector<std::string>& Arguments) {
  std::vector<const char*> Argv = {"pcon", "boot"};
  for (const std::string& A : Arguments) Argv.push_back(A.c_str());
  std::istringstream In;
  std::ostringstream Out, Err;
  BootRun Run;
  Run.Status = pctool::PconMain(static_cast<int>(Argv.size()), Argv.data(), In, Out, Err, false);
  Run.Out = Out.str();
  Run.Err = Err.str();
  return Run;
}

// Whether the only thing wrong is the counter rate, which the driver measures over 1 ms and which
// is off by any amount when the host stops the emulator inside that window (see E2eTest.cpp).
bool OnlyTheCounterRateMissed(const BootRun& Run) {
  size_t Differences = 0;
  for (size_t At = Run.Err.find("differs: "); At != std::string::npos; At = Run.Err.find("differs: ", At + 1)) {
    Differences++;
  }
  return Run.Status == 1 && Differences == 1 && Run.Err.find("differs: counter rate") != std::string::npos;
}

// `pcon boot --json` of a shipped example, booted again while the counter rate is its one miss.
BootRun BootExample(const std::string& Name) {
  const std::string File = (fs::path(PC_EXAMPLES_DIR) / (Name + ".json")).string();
  BootRun Run;
  for (int Boots = 0; Boots < 3 && (Boots == 0 || OnlyTheCounterRateMissed(Run)); Boots++) {
    Run = PconBoot({File, "--json"});
  }
  return Run;
}

TEST(PconBoot, PlaysExamplesInUBootAndAgreesWithTheSimulatorAndRun) {
  struct Example {
    const char* Name;
    size_t Actions;
    const char* Tagged;  // a device the run leaves with a console tag; null: none is tagged
  };
  for (const Example& E : {Example{"desktop", 1, "ps2-keyboard"}, Example{"four-outputs", 4, "dp1"},
                           Example{"serial-not-up", 1, nullptr}, Example{"laptop", 7, "dock-display"},
                           Example{"server", 5, "com2"}, Example{"os-handover", 4, "com1"},
                           Example{"driver-unload", 2, "keyboard"}, Example{"counter-rate-hob", 1, "ps2-keyboard"},
                           Example{"platform-services", 1, "keyboard"}, Example{"desktop-lock-point", 3, "ps2-keyboard"}}) {
    SCOPED_TRACE(E.Name);
    const BootRun Run = BootExample(E.Name);
    EXPECT_EQ(Run.Status, 0) << Run.Err;
    const nlohmann::json Report = nlohmann::json::parse(Run.Out, nullptr, false);
    ASSERT_FALSE(Report.is_discarded()) << Run.Out.substr(0, 400);
    EXPECT_EQ(Report["firmware"], "U-Boot (QEMU)");
    EXPECT_EQ(Report["scenario"], E.Name);
    EXPECT_EQ(Report["driver"]["entryStatus"], "EFI_SUCCESS");
    EXPECT_EQ(Report["actions"].size(), E.Actions);
    EXPECT_EQ(Report["simulator"]["made"], true);
    EXPECT_EQ(Report["simulator"]["agrees"], true) << Report["simulator"]["differences"].dump(1);
    EXPECT_EQ(Report["run"]["agrees"], true) << Report["run"]["differences"].dump(1);
    if (E.Tagged != nullptr) {
      bool Tagged = false;
      for (const auto& T : Report["final"]["tags"]) Tagged = Tagged || T["device"] == E.Tagged;
      EXPECT_TRUE(Tagged) << Report["final"]["tags"].dump();
    } else {
      EXPECT_TRUE(Report["final"]["tags"].empty()) << Report["final"]["tags"].dump();
    }
    EXPECT_FALSE(Report["final"]["variables"].empty());
    // The console table and the package list read back, as `pcon run` has them.
    EXPECT_FALSE(Report["final"]["consoles"].empty());
    EXPECT_TRUE(Report["final"]["hii"].is_object()) << Report["final"]["hii"].dump();
    EXPECT_NE(Run.Err.find("harness passed"), std::string::npos) << Run.Err;
  }
}

// The end of the driver's life in real firmware: a real ExitBootServices call, inside which the
// driver's exit-boot notifications call no memory service, and a real UnloadImage of the image
// variant built with its unload function.
TEST(PconBoot, ExitBootServicesAndUnloadRunInUBoot) {
  struct Case {
    const char* Name;
    size_t Action;  // 1-based
    const char* Status;
    const char* Note;
  };
  for (const Case& C : {Case{"os-handover", 4, "", "ExitBootServices returned EFI_SUCCESS"},
                        Case{"driver-unload", 2, "EFI_SUCCESS", "booting "}}) {
    SCOPED_TRACE(C.Name);
    const BootRun Run = BootExample(C.Name);
    EXPECT_EQ(Run.Status, 0) << Run.Err;
    const nlohmann::json Report = nlohmann::json::parse(Run.Out, nullptr, false);
    ASSERT_FALSE(Report.is_discarded()) << Run.Out.substr(0, 400);
    ASSERT_GE(Report["actions"].size(), C.Action);
    const nlohmann::json& A = Report["actions"][C.Action - 1];
    EXPECT_EQ(A.contains("status") && A["status"].is_string() ? A["status"].get<std::string>() : "", C.Status)
        << A.dump(1);
    const std::string Text = A.dump() + Report["notObserved"].dump() + Run.Err;
    EXPECT_NE(Text.find(C.Note), std::string::npos) << Text;
  }
}

// --partial plays what is left of an example the harness cannot play whole: s3-resume without the
// unload after boot services ended. Its SMM base, lock-box handler and script writer are the
// harness's: the table written behind the driver's record is closed at the ready-to-lock install
// and saved with its address in lock boxes, in U-Boot as in the simulator.
TEST(PconBoot, PartialPlaysTheRestAndListsWhatItLeftOut) {
  const std::string File = (fs::path(PC_EXAMPLES_DIR) / "s3-resume.json").string();
  BootRun Run;
  for (int Boots = 0; Boots < 3 && (Boots == 0 || OnlyTheCounterRateMissed(Run)); Boots++) {
    Run = PconBoot({File, "--partial", "--json"});
  }
  EXPECT_EQ(Run.Status, 0) << Run.Err;
  EXPECT_NE(Run.Err.find("s3-resume.json: actions[5].action: left out (--partial): boot services ended at "
                         "actions[4]"),
            std::string::npos)
      << Run.Err;
  const nlohmann::json Report = nlohmann::json::parse(Run.Out, nullptr, false);
  ASSERT_FALSE(Report.is_discarded()) << Run.Out.substr(0, 400);
  EXPECT_EQ(Report["actions"].size(), 5u);
  EXPECT_EQ(Report["run"]["agrees"], true) << Report["run"]["differences"].dump(1);
  std::vector<std::string> LeftOut;
  for (const auto& G : Report["notObserved"]) {
    if (G["why"].get<std::string>().rfind("left out (--partial)", 0) == 0) LeftOut.push_back(G["where"]);
  }
  EXPECT_EQ(LeftOut, (std::vector<std::string>{"actions[5].action"}));
  const nlohmann::json& End = Report["final"]["platform"];
  ASSERT_EQ(End["scriptRecords"].size(), 1u) << End.dump(1);
  EXPECT_EQ(End["scriptRecords"][0]["origin"], "created by the driver");
  EXPECT_EQ(End["scriptRecords"][0]["table"], "the script table");
  EXPECT_EQ(End["scriptRecords"][0]["locked"], true);
  EXPECT_EQ(End["scriptRecords"][0]["afterScript"], "FF0003");
  std::vector<std::string> Boxes;
  for (const auto& B : End["lockBoxes"]) Boxes.push_back(B["name"].get<std::string>() + " " + B["size"].dump());
  EXPECT_EQ(Boxes, (std::vector<std::string>{"script-table 4096", "script-table-base 8"}));
  // What they hold, as `pcon run` says it: the closed table, and its address.
  EXPECT_EQ(End["lockBoxes"][0]["contents"], "00AA0D00001B000000000000000100080000000000FE0100FF0003, then zeros");
  EXPECT_EQ(End["lockBoxes"][1]["contents"], "the script table's address");
  EXPECT_NE(Run.Err.find("the simulator agrees on every record"), std::string::npos) << Run.Err;
}

// The firmware's own services as a scenario gives them, in U-Boot: SMM base outside SMM, the DXE
// services table with its map, pointer conversion for an image loaded as runtime code, the
// platform identifier, a lock-box handler that answers nothing, another module's locked script
// record with a table, and the records other modules published before the driver; then the image
// (built with its unload function) is unloaded, its finalisers withdrawing the pointers they
// registered (the harness's pointer-conversion record, compared with the simulator's).
TEST(PconBoot, PlaysTheFirmwareServicesScriptRecordAndPublications) {
  const fs::path File = fs::path(testing::TempDir()) / "pcon-boot-firmware-services.json";
  std::ofstream(File) << R"J({
    "version": 1, "name": "firmware-services",
    "smm": "outside",
    "services": {"image": "runtime", "pointer-conversion": true, "platform-id": 5, "lock-box": {"silent": true},
                 "unload-handler": true,
                 "dxe-services": {"memory-space": [
                   {"base": "0x0", "length": "0x80000000", "type": "system-memory", "capabilities": "0x800000000000000F", "attributes": "0x8"},
                   {"base": "0xFF000000", "length": "0x1000000", "type": "memory-mapped-io", "capabilities": "0x8000000000000001", "attributes": "0x1"}]}},
    "s3-script": {"outside-record": {"locked": true}, "table": {"pages": 1, "script": "0100080000000000FE0100"}},
    "publications": {"shared-list": true, "startup-record": true, "awaited": true},
    "variables": {"ConOut": "PciRoot(0x0)/Pci(0x1F,0x0)/Serial(0x0)/Uart(115200,8,N,1)/VenPcAnsi()"},
    "devices": [{"name": "com1", "kind": "serial-terminal", "path": "PciRoot(0x0)/Pci(0x1F,0x0)/Serial(0x0)/Uart(115200,8,N,1)/VenPcAnsi()"}],
    "actions": [{"action": "connect"}, {"action": "install", "protocol": "dxe-ready-to-lock"}, {"action": "unload"}]})J";
  BootRun Run;
  for (int Boots = 0; Boots < 3 && (Boots == 0 || OnlyTheCounterRateMissed(Run)); Boots++) {
    Run = PconBoot({File.string(), "--json"});
  }
  EXPECT_EQ(Run.Status, 0) << Run.Err;
  EXPECT_NE(Run.Err.find("the simulator agrees on every record"), std::string::npos) << Run.Err;
  EXPECT_NE(Run.Err.find("pcon run of the same file agrees on every field"), std::string::npos) << Run.Err;
  const nlohmann::json Report = nlohmann::json::parse(Run.Out, nullptr, false);
  ASSERT_FALSE(Report.is_discarded()) << Run.Out.substr(0, 400);
  std::vector<std::string> Present = Report["platform"]["present"];
  for (const char* Service : {"SMM base (outside SMM)", "DXE services (2 memory-space descriptors)", "pointer-conversion",
                              "platform identifier (5)", "lock-box service (answering nothing)"}) {
    EXPECT_NE(std::find(Present.begin(), Present.end(), Service), Present.end()) << Service;
  }
  EXPECT_EQ(Report["platform"]["image"].get<std::string>().rfind("runtime", 0), 0u);
  ASSERT_EQ(Report["actions"].size(), 3u);
  EXPECT_EQ(Report["actions"][2]["status"], "EFI_SUCCESS");
  const nlohmann::json& End = Report["final"]["platform"];
  ASSERT_EQ(End["scriptRecords"].size(), 1u) << End.dump(1);
  EXPECT_EQ(End["scriptRecords"][0]["origin"], "another module's");
  EXPECT_EQ(End["scriptRecords"][0]["afterScript"], "000000");  // locked before the driver: not closed again
  EXPECT_TRUE(End["lockBoxes"].empty());
  for (const auto& P : End["publications"]) EXPECT_EQ(P["origin"], "another module's") << P.dump();
  fs::remove(File);
}

// `pcon boot` with no file plays examples/desktop.json: U-Boot gets the platform the file
// describes and nothing of the harness's own, so the two reports are one (the start-up chain's note
// aside, which carries each boot's measured counter rate).
TEST(PconBoot, WithoutAFileBootsTheDesktopExample) {
  auto Boot = [](std::vector<std::string> Arguments) {
    Arguments.push_back("--json");
    BootRun Run;
    for (int Boots = 0; Boots < 3 && (Boots == 0 || OnlyTheCounterRateMissed(Run)); Boots++) Run = PconBoot(Arguments);
    EXPECT_EQ(Run.Status, 0) << Run.Err;
    nlohmann::json Report = nlohmann::json::parse(Run.Out, nullptr, false);
    EXPECT_FALSE(Report.is_discarded()) << Run.Out.substr(0, 400);
    if (Report.is_discarded()) return nlohmann::json();
    EXPECT_EQ(Report["run"]["agrees"], true) << Report["run"]["differences"].dump(1);
    for (auto& Gap : Report["notObserved"]) {
      if (Gap["where"] == "chain.initialisers") Gap.erase("why");
    }
    return Report;
  };
  const nlohmann::json Default = Boot({});
  const nlohmann::json Desktop = Boot({(fs::path(PC_EXAMPLES_DIR) / "desktop.json").string()});
  EXPECT_EQ(Default["scenario"], "desktop");
  EXPECT_EQ(Default["platform"]["present"], nlohmann::json::array());
  EXPECT_EQ(Default.dump(1), Desktop.dump(1));
}

TEST(PconBoot, RefusesWhatTheHarnessCannotPlayBeforeBooting) {
  const fs::path Work = fs::path(PC_E2E_TEST_WORK_DIRECTORY) / "refused";
  fs::create_directories(Work);
  const fs::path File = Work / "stopped-timer.json";
  std::ofstream(File) << R"J({"version": 1, "name": "stopped-timer", "timer": {"never-counts": true}})J";
  const BootRun Run = PconBoot({File.string()});
  EXPECT_EQ(Run.Status, 1);
  EXPECT_EQ(Run.Out, "");
  EXPECT_NE(Run.Err.find("stopped-timer.json: timer: cannot be played in real firmware: the timer is QEMU's own "
                         "8254"),
            std::string::npos)
      << Run.Err;
  EXPECT_EQ(Run.Err.find("boot: QEMU"), std::string::npos);  // nothing booted
}

TEST(PconBoot, ADriverThatIsNoImageIsTheOneLineRootCause) {
  const fs::path Work = fs::path(PC_E2E_TEST_WORK_DIRECTORY) / "not-a-driver";
  fs::create_directories(Work);
  const fs::path Driver = Work / "broken.efi";
  std::ofstream(Driver) << "not a PE image\n";
  const BootRun Run = PconBoot({"--driver", Driver.string(), "--time-limit", "60"});
  EXPECT_EQ(Run.Status, 1);
  EXPECT_EQ(Run.Out, "");
  // Said before QEMU starts, and nothing else.
  EXPECT_EQ(Run.Err, "boot: the driver image " + Driver.string() +
                         " cannot be loaded: not a PE32+ image: no MZ header at the start of the file (15 bytes)\n");
}

}  // namespace

namespace {

// The platform services the harness publishes before the driver starts: a HOB list whose counter
// rate the driver must take as it is, and a configuration-table entry, both reported as `pcon run`
// reports them.
TEST(PconBoot, PlaysTheHobListAndTableEntries) {
  const fs::path File = fs::path(testing::TempDir()) / "pcon-boot-hobs.json";
  {
    std::ifstream In(fs::path(PC_EXAMPLES_DIR) / "desktop.json");
    nlohmann::json Scenario = nlohmann::json::parse(In);
    Scenario["name"] = "desktop-hobs";
    Scenario["hobs"] = nlohmann::json::parse(
        R"J([{"guid": "tsc-frequency", "value": 1800000000}, {"guid": "12345678-9ABC-DEF0-1122-334455667788", "hex": "0102"}])J");
    Scenario["configuration-table"] =
        nlohmann::json::parse(R"J([{"guid": "5B1A2F27-0C1E-4C4F-9D9A-3E2A7D5B9C01", "hex": "0A0B0C"}])J");
    std::ofstream(File) << Scenario.dump();
  }
  const BootRun Run = PconBoot({File.string()});
  EXPECT_EQ(Run.Status, 0) << Run.Err;
  EXPECT_NE(Run.Err.find("the simulator agrees on every record"), std::string::npos) << Run.Err;
  for (const char* Line : {"the driver published a counter rate of 1800000000 Hz, the HOB's rate of 1800000000 Hz",
                           "HOB list: tsc-frequency: 1,800,000,000 Hz; 12345678-9ABC-DEF0-1122-334455667788: 2 bytes 0102",
                           "Configuration table beforehand: 5B1A2F27-0C1E-4C4F-9D9A-3E2A7D5B9C01: 3 bytes 0A0B0C"}) {
    EXPECT_NE(Run.Out.find(Line), std::string::npos) << Line;
  }
  fs::remove(File);
}

// The screen, the platform services protocol and the SPI part in U-Boot: the harness's text
// console and graphics output replace U-Boot's, and the part answers the walk's probes. spi-flash
// without what q35 cannot have (the controller at 00:1F.5, a parallel part in the list): the
// remembered part does not answer, the generic one is identified by its SFDP tables, and each
// probe's post code is shown in the console's top right corner after both screens were switched
// (the earlier phase left the display's marker HOB). Without the harness's console, U-Boot's
// leaves the protocol database, as the simulator's has none there, and the display stays
// undecided.
TEST(PconBoot, PlaysTheScreenTheHookAndTheSpiPart) {
  struct Case {
    const char* Label;
    const char* Example;
    bool Console;
    std::vector<std::string> Lines;
  };
  const Case Cases[] = {
      {"spi-flash on q35", "spi-flash", true,
       {"Debug code: H19DebugCode = 0x11: on, switching to 1024x768 and 128x40", "platform services told: display on",
        "text mode set to 3 (128x40)", "graphics mode set to 1 (1024x768)",
        "Screen: text console (ConOut), mode 3 (128x40); graphics mode 1: 1024x768",
        std::string(113, ' ') + "Debug code = 41|", "Fitted: SPI part 0x1840EF, SFDP: standard tables\n",
        "Listed: 2 parts (0x200, 0x300) and the generic part", "Remembered: 0x12345678 (generic)",
        "ReadId mode 0 (EFI_SUCCESS), ReadId mode 1 (EFI_SUCCESS), ReadSfdp 16 bytes at 0x0 (EFI_SUCCESS), ReadSfdp 36 bytes at "
        "0x30 (EFI_SUCCESS)"}},
      {"desktop with the marker and U-Boot's console", "desktop", false,
       {"Debug code: H19DebugCode absent: undecided (no text console when a code came, or no code)"}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    const fs::path File = fs::path(testing::TempDir()) / "pcon-boot-screen.json";
    {
      std::ifstream In(fs::path(PC_EXAMPLES_DIR) / (std::string(C.Example) + ".json"));
      nlohmann::json Scenario = nlohmann::json::parse(In);
      Scenario["name"] = std::string(C.Example) + "-q35";
      Scenario.erase("spi-controller");
      if (Scenario.contains("flash-parts")) {
        nlohmann::json Parts = nlohmann::json::array();
        for (const auto& Part : Scenario["flash-parts"]["parts"]) {
          if (Part["interface"].get<std::string>().rfind("parallel", 0) != 0) Parts.push_back(Part);
        }
        Scenario["flash-parts"]["parts"] = Parts;
      }
      Scenario["hobs"] = nlohmann::json::parse(R"J([{"guid": "debug-code", "hex": "00"}])J");
      Scenario["services"] = nlohmann::json::parse(R"J({"platform-services": true})J");
      if (!C.Console) Scenario.erase("text-console");
      std::ofstream(File) << Scenario.dump();
    }
    BootRun Run;
    for (int Boots = 0; Boots < 3 && (Boots == 0 || OnlyTheCounterRateMissed(Run)); Boots++) Run = PconBoot({File.string()});
    EXPECT_EQ(Run.Status, 0) << Run.Err;
    EXPECT_NE(Run.Err.find("the simulator agrees on every record"), std::string::npos) << Run.Err;
    for (const std::string& Line : C.Lines) EXPECT_NE(Run.Out.find(Line), std::string::npos) << Line << "\n" << Run.Out;
    fs::remove(File);
  }
}

}  // namespace

namespace {

// The scenario's configuration database (a part list among its values), its flash map with a
// version table and id-keyed regions, and the hash service: played in U-Boot, the driver's
// version strings and hash calls agree with the simulator's.
TEST(PconBoot, PlaysTheConfigurationDatabaseFlashMapAndHash) {
  const fs::path File = fs::path(testing::TempDir()) / "pcon-boot-database.json";
  {
    std::ifstream In(fs::path(PC_EXAMPLES_DIR) / "desktop.json");
    nlohmann::json Scenario = nlohmann::json::parse(In);
    Scenario["name"] = "desktop-database";
    Scenario["config"] = nlohmann::json::parse(
        R"J([{"space": "5B1A2F27-0C1E-4C4F-9D9A-3E2A7D5B9C01", "token": 1, "type": "uint32", "value": 115200}])J");
    Scenario["flash-parts"] = nlohmann::json::parse(
        R"J({"remembered": "0x200", "parts": [{"token": "0x200", "interface": "spi", "id": "0x1740EF", "block-units": 16, "block-count": 2048}]})J");
    Scenario["flash"] = nlohmann::json::parse(
        R"J({"regions": [{"type": "id-keyed", "platform": 0, "region": "0x0007", "text": "common settings"}]})J");
    Scenario["versionTable"] = nlohmann::json::parse(R"J({"buildDate": "2024-02-29", "item2": "G.20", "item4": "06.24.01"})J");
    std::ofstream(File) << Scenario.dump();
  }
  BootRun Run;
  for (int Boots = 0; Boots < 3 && (Boots == 0 || OnlyTheCounterRateMissed(Run)); Boots++) Run = PconBoot({File.string()});
  EXPECT_EQ(Run.Status, 0) << Run.Err;
  EXPECT_NE(Run.Err.find("the simulator agrees on every record"), std::string::npos) << Run.Err;
  EXPECT_NE(Run.Err.find("pcon run of the same file agrees"), std::string::npos) << Run.Err;
  for (const char* Line : {"Present: configuration database, hash\n", "the hash service (the harness's SHA-256) answered ",
                           "Configuration value: 5B1A2F27-0C1E-4C4F-9D9A-3E2A7D5B9C01 0x1 uint32 = 0x1C200",
                           "Configuration value: flash-map 0x30000017 uint64 = the flash device map's address",
                           "platform.flash: the harness placed the map and its 2 regions"}) {
    EXPECT_NE(Run.Out.find(Line), std::string::npos) << Line << "\n" << Run.Out;
  }
  // The driver read the version table in U-Boot: the records carry the strings it wrote.
  BootRun Records;
  for (int Boots = 0; Boots < 3 && (Boots == 0 || Records.Status != 0); Boots++) Records = PconBoot({File.string(), "--records"});
  EXPECT_NE(Records.Out.find("hii-string lang=en-US id=21 status=0000000000000000 utf16=0047002e00320030"), std::string::npos)
      << Records.Out;  // "G.20"
  EXPECT_NE(Records.Out.find("PCE2E config-database kind=scenario"), std::string::npos);
  EXPECT_NE(Records.Out.find("PCE2E hash calls="), std::string::npos);
  fs::remove(File);
}

}  // namespace

namespace {

// The examples real firmware cannot play whole boot with --partial: what stays refused is left out,
// at its JSON path, and the rest plays in U-Boot and agrees with the simulator and with run.
TEST(PconBoot, PartialExamplesPlayTheRestAndAgree) {
  struct Case {
    const char* Name;
    std::vector<std::string> LeftOut;
  };
  const Case Cases[] = {
      {"runtime-platform", {"timer"}},  // QEMU's 8254 counts
      {"smm-s3", {"smm", "actions[1].protocol", "actions[2].protocol", "actions[3].protocol", "actions[4].protocol"}},
      {"spi-flash", {"flash-parts", "spi-controller"}},  // a parallel part outside the ROM; no 00:1f.5 on q35
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string File = (fs::path(PC_EXAMPLES_DIR) / (std::string(C.Name) + ".json")).string();
    BootRun Run;
    for (int Boots = 0; Boots < 3 && (Boots == 0 || OnlyTheCounterRateMissed(Run)); Boots++) {
      Run = PconBoot({File, "--partial", "--json"});
    }
    EXPECT_EQ(Run.Status, 0) << Run.Err;
    const nlohmann::json Report = nlohmann::json::parse(Run.Out, nullptr, false);
    ASSERT_FALSE(Report.is_discarded()) << Run.Out.substr(0, 400);
    EXPECT_EQ(Report["simulator"]["agrees"], true) << Report["simulator"]["differences"].dump(1);
    EXPECT_EQ(Report["run"]["agrees"], true) << Report["run"]["differences"].dump(1);
    std::vector<std::string> LeftOut;
    for (const auto& G : Report["notObserved"]) {
      if (G["why"].get<std::string>().rfind("left out (--partial)", 0) == 0) LeftOut.push_back(G["where"]);
    }
    EXPECT_EQ(LeftOut, C.LeftOut);
  }
}

}  // namespace
