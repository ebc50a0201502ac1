// The shell-style views on the examples: one test per view and per option, checked against what
// the example's platform must show.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "support/Pcon.h"
#include "tool/cli/Cli.h"
#include "tool/run/Views.h"

namespace {

// With no scenario file given, as here, Pcon reports on the desktop, as the expected text shows;
// the whole stdout is compared, so any change in spacing, case or hex layout fails the test.
TEST(Views, VarsDumpsLikeAFirmwareShell) {
  PconResult R = Pcon({"vars", "--name", "ErrOut"});
  ASSERT_EQ(R.Status, 0) << R.Err;
  // ErrOut of the desktop: PciRoot(0x0)/Pci(0x2,0x0)/AcpiAdr(0x80010100), 30 bytes.
  EXPECT_EQ(R.Out,
            "Variable NV+BS+RT 'ErrOut' 8BE4DF61-93CA-11D2-AA0D-00E098032B8C DataSize = 0x1E\n"
            "  00000000: 02 01 0C 00 D0 41 03 0A-00 00 00 00 01 01 06 00  *.....A..........*\n"
            "  00000010: 00 02 02 03 08 00 00 01-01 80 7F FF 04 00        *..............*\n"
            "  Device path: PciRoot(0x0)/Pci(0x2,0x0)/AcpiAdr(0x80010100)\n");

  // The JSON form of vars gives each variable its name, size, hex data and attributes both as a
  // number and as names, and this loop checks them against each other.
  PconResult Json = Pcon({"vars", "--json", Example("server.json")});
  ASSERT_EQ(Json.Status, 0) << Json.Err;
  nlohmann::json Vars = nlohmann::json::parse(Json.Out);
  bool SawDeviceVariable = false;
  for (const auto& V : Vars) {
    // Each byte is two hex digits, so a 30-byte variable must carry a 60-character hex string.
    EXPECT_EQ(V["hex"].get<std::string>().size(), 2 * V["size"].get<size_t>());
    if (V["name"] == "ConOutDev") {
      SawDeviceVariable = true;
      // 6 is 2 + 4, BS and RT without NV, so this variable is not kept across a reset.
      EXPECT_EQ(V["attributeNames"], "BS+RT");
      EXPECT_EQ(V["attributes"], 6);
    }
  }
  EXPECT_TRUE(SawDeviceVariable);
  // An unknown --name is a failure with status 1, not an empty listing.
  EXPECT_EQ(Pcon({"vars", "--name", "NoSuchVariable"}).Status, 1);
}

TEST(Views, AttributeNames) {
  // 7 sets all three known bits; in 0x106 the 0x100 bit has no name, so it follows the named bits
  // in hex.
  EXPECT_EQ(pctool::VariableAttributeNames(7), "NV+BS+RT");
  EXPECT_EQ(pctool::VariableAttributeNames(0x106), "BS+RT+0x100");
  // Open attributes are joined with '|', variable attributes with '+'; 0x30 is 0x10 and 0x20
  // together, and 0x8 stands alone.
  EXPECT_EQ(pctool::OpenAttributeNames(0x30), "BY_DRIVER|EXCLUSIVE");
  EXPECT_EQ(pctool::OpenAttributeNames(0x8), "BY_CHILD_CONTROLLER");
}

TEST(Views, DevtreePutsOutputsAndControllersBelowTheirAdapter) {
  PconResult R = Pcon({"devtree", Example("four-outputs.json")});
  ASSERT_EQ(R.Status, 0) << R.Err;
  // The text and the JSON view come from two runs on the same scenario; the tree is checked in
  // JSON and only the indentation in text.
  nlohmann::json Tree = nlohmann::json::parse(Pcon({"devtree", "--json", Example("four-outputs.json")}).Out);
  // The text output is printed on failure so a wrong top level can be seen.
  ASSERT_EQ(Tree.size(), 1u) << R.Out;  // one adapter; everything else below it
  const auto& Gpu = Tree[0];
  EXPECT_EQ(Gpu["kind"], "graphics-adapter");
  size_t Outputs = 0, Controllers = 0;
  for (const auto& Child : Gpu["children"]) {
    if (Child["kind"] == "output") Outputs++;
    if (Child["kind"] == "controller") {
      Controllers++;
      // A controller must have outputs of its own below it, not only beside it under the adapter.
      EXPECT_FALSE(Child["children"].empty());
    }
  }
  EXPECT_GT(Outputs, 0u);
  EXPECT_EQ(Controllers, 1u);
  // Text: children indented under the adapter.
  EXPECT_NE(R.Out.find("\n  h"), std::string::npos) << R.Out;
}

TEST(Views, HandlesShowWhoOpenedWhatWithWhichAttributes) {
  // --handle takes a handle's name; the line checked gives the opener's handle number and name,
  // the controller it opened and its attributes in words.
  PconResult R = Pcon({"handles", "--handle", "bmc-keyboard", Example("server.json")});
  ASSERT_EQ(R.Status, 0) << R.Err;
  EXPECT_NE(R.Out.find("opened by h8 BmcKvmDriver for h11 bmc-keyboard: BY_DRIVER"), std::string::npos) << R.Out;

  nlohmann::json All = nlohmann::json::parse(Pcon({"handles", "--json", Example("server.json")}).Out);
  bool SawHold = false;
  for (const auto& H : All) {
    // The scenario ends with COM2 the console output, held by the text-output binding.
    if (H["name"] != "com2") continue;
    // Only openers of the text-output protocol with exactly BY_DRIVER count, so an opener that is
    // also EXCLUSIVE would not set SawHold.
    for (const auto& P : H["protocols"]) {
      for (const auto& O : P["openers"]) {
        if (P["name"] == "text-output" && O["attributeNames"] == "BY_DRIVER") {
          SawHold = true;
          EXPECT_EQ(O["agent"], "h6 text-output binding");
        }
      }
    }
  }
  EXPECT_TRUE(SawHold);
  // An unknown handle is a failure with status 1.
  EXPECT_EQ(Pcon({"handles", "--handle", "h999"}).Status, 1);
}

TEST(Views, BindingsListTheControllersEachManages) {
  PconResult R = Pcon({"bindings", "--json", Example("server.json")});
  ASSERT_EQ(R.Status, 0) << R.Err;
  nlohmann::json Bindings = nlohmann::json::parse(R.Out);
  std::map<std::string, nlohmann::json> ByName;
  // Bindings are keyed by name; a later ByName lookup of a missing name inserts a null entry, so
  // the comparison at BmcKvmDriver fails instead of throwing.
  for (const auto& B : Bindings) ByName[B["name"]] = B;
  ASSERT_TRUE(ByName.count("text-input binding"));
  ASSERT_TRUE(ByName.count("text-output binding"));
  // At the end of the server scenario COM1 is disconnected and COM2 is the console.
  EXPECT_EQ(ByName["text-output binding"]["manages"], nlohmann::json::array({"h10"}));
  // BmcKvmDriver is listed among the bindings though it is not a driver binding.
  EXPECT_EQ(ByName["BmcKvmDriver"]["driverBinding"], false);
  // Without --json and without a scenario the text view of the default scenario is searched for
  // the whole line, version in hex.
  EXPECT_NE(Pcon({"bindings"}).Out.find("h3 text-input binding (driver binding, version 0xA)\n"), std::string::npos);
}

TEST(Views, DevpathConvertsBothWays) {
  // Each argument's form is recognised by itself, text or hex, and turned into the other; one line
  // per argument, in argument order.
  PconResult R = Pcon({"devpath", "PciRoot(0x0)/Pci(0x1F,0x0)/Acpi(PNP0303,0x0)",
                   "02 01 0C 00 D0 41 03 0A 00 00 00 00 01 01 06 00 00 1F 7F FF 04 00"});
  ASSERT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(R.Out,
            "02010C00D041030A0000000001010600001F02010C00D0410303000000007FFF0400\n"
            "PciRoot(0x0)/Pci(0x1F,0x0)\n");
  // --from text fixes the direction, and the JSON holds both forms of each path.
  PconResult Json = Pcon({"devpath", "--json", "--from", "text", "Ctrl(0x0)"});
  nlohmann::json J = nlohmann::json::parse(Json.Out);
  // The two adjacent literals join into one string; the second part is the end node.
  EXPECT_EQ(J[0]["hex"], "0105080000000000" "7FFF0400");
  EXPECT_EQ(J[0]["text"], "Ctrl(0x0)");
  // Both arguments are bad: the status is 1 and stderr has one message per argument, each led by
  // the input it refers to.
  PconResult Bad = Pcon({"devpath", "7F01", "Pcx(1)"});
  EXPECT_EQ(Bad.Status, 1);
  EXPECT_NE(Bad.Err.find("7F01: not a device path"), std::string::npos) << Bad.Err;
  EXPECT_NE(Bad.Err.find("Pcx(1): malformed device path at character 1: unknown node Pcx"), std::string::npos);
}

TEST(Views, ScreenAsTextAndPicture) {
  std::string Png = (std::filesystem::path(testing::TempDir()) / "screens.png").string();
  // Removing any old picture first means the open below proves that this run wrote it.
  std::remove(Png.c_str());
  PconResult R = Pcon({"screen", "--screen", Png, Example("laptop.json")});
  ASSERT_EQ(R.Status, 0) << R.Err;
  // rfind at position 0 is a starts-with test: the console header comes first and the '+' that
  // follows starts the drawn border.
  EXPECT_EQ(R.Out.rfind("system console (ConOut), 80x25, cursor at column 0, row 0\n+", 0), 0u) << R.Out.substr(0, 200);
  nlohmann::json Screens = nlohmann::json::parse(Pcon({"screen", "--json", Example("laptop.json")}).Out);
  // The system console, the panel's text display and the dock display (plugged at the end).
  ASSERT_EQ(Screens.size(), 3u);
  EXPECT_EQ(Screens[0]["lines"].size(), 25u);

  FILE* File = std::fopen(Png.c_str(), "rb");
  ASSERT_NE(File, nullptr);
  // libpng reads only the header here; the pixel data are not checked.
  png_structp Read = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop Info = png_create_info_struct(Read);
  // libpng jumps back to this setjmp on a read error, which then returns nonzero and fails the
  // assertion before any further libpng call.
  ASSERT_EQ(setjmp(png_jmpbuf(Read)), 0);
  png_init_io(Read, File);
  png_read_info(Read, Info);
  // Three 80x25 screens of 8x16 cells, each with a title bar, a border and a gap.
  EXPECT_EQ(png_get_image_width(Read, Info), 80u * 8 + 2);
  EXPECT_EQ(png_get_image_height(Read, Info), 3u * (20 + 25 * 16 + 2 + 8));
  EXPECT_EQ(png_get_color_type(Read, Info), PNG_COLOR_TYPE_GRAY);
  png_destroy_read_struct(&Read, &Info, nullptr);
  std::fclose(File);

  // A picture path that cannot be written is status 1.
  EXPECT_EQ(Pcon({"screen", "--screen", "/nonexistent/dir/s.png"}).Status, 1);
}

// --after N: each view as the firmware was once action N had run (Action 1 the first, 0 before any).
TEST(Views, AfterShowsTheFirmwareAtThatAction) {
  // On a failed run the lambda records the failure and returns a null JSON value, whose size is 0
  // and which iterates as empty, so the table below still runs and names the case.
  auto Json = [](std::vector<std::string> Args) {
    PconResult R = Pcon(std::move(Args));
    EXPECT_EQ(R.Status, 0) << R.Err;
    return R.Status == 0 ? nlohmann::json::parse(R.Out) : nlohmann::json();
  };
  auto Managed = [&](const std::string& After) {
    for (const auto& B : Json({"bindings", "--json", "--after", After, Example("server.json")})) {
      if (B["name"] == "text-output binding") return B["manages"].size();
    }
    // 99 stands for a missing text-output binding, a count no case expects.
    return size_t{99};
  };
  auto ConOut = [&](const std::string& After) {
    nlohmann::json Vars = Json({"vars", "--json", "--name", "ConOut", "--after", After, Example("server.json")});
    // Anything other than exactly one ConOut entry gives "(none)".
    return Vars.size() == 1 ? Vars[0]["path"].get<std::string>() : std::string("(none)");
  };
  auto Screens = [&](const std::string& After) {
    return Json({"screen", "--json", "--after", After, Example("laptop.json")}).size();
  };
  auto DockInTree = [&](const std::string& After) {
    return Json({"devtree", "--json", "--after", After, Example("laptop.json")}).dump().find("dock-display") !=
           std::string::npos;
  };
  // Found and Expected are size_t so counts and bools share one table; a bool becomes 0 or 1.
  struct Case {
    const char* Label;
    size_t Found;
    size_t Expected;
  };
  // Server: connect, ConOut set to both ports, ErrOut, connect com2, disconnect com1.
  // Laptop: connect, plug dock-keyboard, plug dock-display (3), unplug it (4), ..., plug it again (6).
  const Case Cases[] = {
      {"bindings before any action: nothing managed", Managed("0"), 0},
      {"bindings after Action 1: com1 only", Managed("1"), 1},
      {"bindings after Action 4: both ports", Managed("4"), 2},
      {"bindings after Action 5 (the last): com1 released", Managed("5"), 1},
      {"vars after Action 2: ConOut names both ports", ConOut("2").find(",") != std::string::npos, true},
      {"vars after Action 1: ConOut as the scenario set it", ConOut("1") == ConOut("2"), false},
      {"screen after Action 2: no dock display yet", Screens("2"), 2},
      {"screen after Action 3: the dock display plugged", Screens("3"), 3},
      {"screen after Action 4: unplugged again", Screens("4"), 2},
      {"devtree after Action 2: no dock display", DockInTree("2"), false},
      {"devtree after Action 3: the dock display", DockInTree("3"), true},
      {"handles after Action 2: no dock-display handle",
       static_cast<size_t>(Pcon({"handles", "--handle", "dock-display", "--after", "2", Example("laptop.json")}).Status), 1},
      {"handles after Action 3: the dock-display handle",
       static_cast<size_t>(Pcon({"handles", "--handle", "dock-display", "--after", "3", Example("laptop.json")}).Status), 0},
  };
  // The label names the case that failed, since every value was computed before the loop.
  for (const Case& C : Cases) EXPECT_EQ(C.Found, C.Expected) << C.Label;

  // The last action is the end of the run.
  EXPECT_EQ(Pcon({"handles", "--after", "7", Example("laptop.json")}).Out, Pcon({"handles", Example("laptop.json")}).Out);
}

// Every out-of-range, non-numeric or overflowing --after gives one line on stderr naming the
// scenario's action count, status 1 and nothing on stdout.
TEST(Views, AfterOutOfRangeIsOneLine) {
  struct Case {
    const char* Label;
    std::vector<std::string> Args;
    const char* Line;
  };
  // "two" and the 20-digit number are not read as numbers at all, yet get the same line as a
  // number out of range; with one action the word is singular.
  const Case Cases[] = {
      {"one past the last action", {"vars", "--after", "8", Example("laptop.json")},
       "pcon: --after 8: the scenario has 7 actions; give 0 (before Action 1) to 7\n"},
      {"negative", {"screen", "--after", "-1", Example("laptop.json")},
       "pcon: --after -1: the scenario has 7 actions; give 0 (before Action 1) to 7\n"},
      {"not a number", {"devtree", "--after", "two", Example("server.json")},
       "pcon: --after two: the scenario has 5 actions; give 0 (before Action 1) to 5\n"},
      {"too large for any scenario", {"bindings", "--after", "99999999999999999999", Example("server.json")},
       "pcon: --after 99999999999999999999: the scenario has 5 actions; give 0 (before Action 1) to 5\n"},
      {"one past a single action", {"handles", "--after", "2", Example("runtime-platform.json")},
       "pcon: --after 2: the scenario has 1 action; give 0 (before Action 1) to 1\n"},
  };
  for (const Case& C : Cases) {
    PconResult R = Pcon(C.Args);
    EXPECT_EQ(R.Status, 1) << C.Label;
    EXPECT_EQ(R.Err, C.Line) << C.Label;
    EXPECT_EQ(R.Out, "") << C.Label;
  }
}

// Once boot services have ended GetVariable finds only runtime variables: vars shows those and
// says how many it hid; --store shows the whole store.
TEST(Views, VarsAfterExitBootServicesShowsWhatRuntimeSees) {
  // s3-resume: connect, three installs, exit-boot-services (Action 5), unload.
  auto WithoutRuntime = [](const PconResult& R) {
    size_t N = 0;
    // 0x4 is the RT attribute bit; each entry without it adds 1 to N.
    for (const auto& V : nlohmann::json::parse(R.Out)) N += (V["attributes"].get<uint32_t>() & 0x4) == 0;
    return N;
  };
  // s3-resume with one variable for boot services only, as a platform's setup data would be.
  nlohmann::ordered_json Scenario;
  // ordered_json keeps the keys in file order, so the rewritten scenario differs from the example
  // only by the added variable.
  std::ifstream(Example("s3-resume.json")) >> Scenario;
  // Attributes 3 are NV and BS without RT, so GetVariable stops finding SetupBs once boot services
  // end.
  Scenario["variables"]["SetupBs"] = {{"path", "PciRoot(0x0)/Pci(0x1F,0x0)"}, {"attributes", 3}};
  const std::string File = (std::filesystem::path(testing::TempDir()) / "s3-resume-bs-variable.json").string();
  std::ofstream(File) << Scenario.dump(2);
  // In s3-resume Action 5 ends boot services: --after 4 is just before it, --after 5 just after,
  // and no --after is the end of the run.
  PconResult Before = Pcon({"vars", "--json", "--after", "4", File});
  PconResult After = Pcon({"vars", "--json", "--after", "5", File});
  PconResult Store = Pcon({"vars", "--json", "--store", "--after", "5", File});
  PconResult End = Pcon({"vars", "--json", File});
  ASSERT_EQ(Before.Status, 0) << Before.Err;
  struct Case {
    const char* Label;
    size_t Found;
    size_t Expected;
  };
  // Hidden counts the variables without RT while they are still visible; SetupBs alone makes it at
  // least 1.
  const size_t Hidden = WithoutRuntime(Before);
  // The last case holds because vars after the exit shows exactly the store less the hidden ones:
  // shown plus hidden equals the whole store.
  const Case Cases[] = {
      {"before exit-boot-services: every variable", Hidden > 0, true},
      {"after exit-boot-services: none without RT", WithoutRuntime(After), 0},
      {"at the end of the run: none without RT", WithoutRuntime(End), 0},
      {"--store: the whole store", WithoutRuntime(Store), Hidden},
      {"runtime ones still shown", nlohmann::json::parse(After.Out).size() + Hidden, nlohmann::json::parse(Store.Out).size()},
  };
  for (const Case& C : Cases) EXPECT_EQ(C.Found, C.Expected) << C.Label;

  PconResult Text = Pcon({"vars", "--after", "5", File});
  // The count's noun is singular only for 1: "1 variable", "2 variables".
  const std::string Line = "Boot services have ended: " + std::to_string(Hidden) + " variable" + (Hidden == 1 ? "" : "s") +
                           " without RT hidden, as GetVariable no longer finds them (--store shows the whole store).\n";
  // Only the tail is compared; when stdout is shorter than the line the whole of it is compared,
  // so a failure shows what came out.
  EXPECT_EQ(Text.Out.size() >= Line.size() ? Text.Out.substr(Text.Out.size() - Line.size()) : Text.Out, Line);
  // Before the exit no hiding happens, so the note must not appear.
  EXPECT_EQ(Pcon({"vars", "--after", "4", File}).Out.find("Boot services have ended"), std::string::npos);
  EXPECT_NE(Pcon({"vars", "--store", File}).Out.find("this is the whole store, variables without RT included"),
            std::string::npos);
}

}  // namespace

namespace {

// drivers lists this driver's two bindings with what each manages at that moment; memmap the
// live pool allocations, which agree with the report's pool balance.
TEST(Views, DriversAndMemoryMap) {
  // Lines lists whole lines expected in stdout in this order; other lines may come between them.
  struct Case {
    const char* Label;
    std::vector<std::string> Args;
    std::vector<std::string> Lines;  // whole lines of stdout, in order
  } Cases[] = {
      {"desktop at the end",
       {"drivers"},
       {"DRV  VERSION  TYPE    #D  #C  DRIVER NAME                         IMAGE NAME",
        "h3   0xA      device  3   0   Platform Console Management Driver  PlatformConsole.efi (its sources, built into pcon)",
        "h6   0xA      device  2   0   Platform Console Management Driver  PlatformConsole.efi (its sources, built into pcon)"}},
      {"before any action nothing is managed", {"drivers", "--after", "0"}, {"h3   0xA      device  0   0   Platform Console Management Driver  PlatformConsole.efi (its sources, built into pcon)"}},
      {"memory map of the desktop", {"memmap"}, {"Live pool allocations: 3", "  EfiBootServicesData: 3 allocations, 48 bytes"}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    PconResult R = Pcon(C.Args);
    ASSERT_EQ(R.Status, 0) << R.Err;
    // At advances past each match, so each expected line must come after the one before; the
    // appended newline makes each match end at a line end.
    size_t At = 0;
    for (const std::string& Line : C.Lines) {
      At = R.Out.find(Line + "\n", At);
      ASSERT_NE(At, std::string::npos) << Line << "\n" << R.Out;
    }
  }
  // The map's allocations are the report's live ones at the end.
  PconResult Map = Pcon({"memmap", Example("laptop.json"), "--json"});
  PconResult Run = Pcon({"run", Example("laptop.json"), "--json"});
  ASSERT_EQ(Map.Status, 0);
  const auto Entries = nlohmann::json::parse(Map.Out);
  const auto Pool = nlohmann::json::parse(Run.Out)["final"]["pool"];
  size_t Bytes = 0;
  // The sizes of all entries must add up to the pool's bytes at the end.
  for (const auto& E : Entries) Bytes += E["size"].get<size_t>();
  EXPECT_EQ(Entries.size(), Pool["atEnd"].get<size_t>());
  EXPECT_EQ(Bytes, Pool["bytesAtEnd"].get<size_t>());
}

}  // namespace
