// pcon's command line: subcommands, help, exit statuses, one-line reasons, and no report at all
// when the scenario is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tool/Cli.h"

namespace {

namespace fs = std::filesystem;

struct Result {
  int Status;
  std::string Out;
  std::string Err;
};

Result Pcon(std::vector<std::string> Args, bool Terminal = false) {
  Args.insert(Args.begin(), "pcon");
  std::vector<const char*> Argv;
  for (const auto& A : Args) Argv.push_back(A.c_str());
  std::ostringstream Out, Err;
  int Status = pctool::PconMain(static_cast<int>(Argv.size()), Argv.data(), Out, Err, Terminal);
  return {Status, Out.str(), Err.str()};
}

std::string TempFile(const std::string& Name, const std::string& Text) {
  fs::path File = fs::path(testing::TempDir()) / Name;
  std::ofstream(File, std::ios::binary) << Text;
  return File.string();
}

size_t LineCount(const std::string& Text) { return static_cast<size_t>(std::count(Text.begin(), Text.end(), '\n')); }

TEST(Cli, ExitStatusAndOneLineReasons) {
  std::string Bad = TempFile("bad.json", R"J({"devices": [{"name": "k", "kind": "mouse", "path": null}]})J");
  std::string Broken = TempFile("broken.json", "{\"devices\": [");
  struct Case {
    const char* Label;
    std::vector<std::string> Args;
    int Status;
    const char* OutPart;  // empty: stdout stays empty
    const char* ErrPart;  // empty: stderr stays empty
  } Cases[] = {
      {"help", {"--help"}, 0, "Subcommands:", ""},
      {"run help", {"run", "--help"}, 0, "--color", ""},
      {"check help", {"check", "--help"}, 0, "scenarios", ""},
      {"boot help", {"boot", "--help"}, 0, "--compare", ""},
      {"no subcommand", {}, 2, "", "pcon: A subcommand is required"},
      {"unknown subcommand", {"flash"}, 2, "", "pcon: unknown subcommand \"flash\"; expected run, check or boot"},
      {"bad colour", {"run", "--color=sometimes"}, 2, "", "pcon: --color: sometimes not in {auto,always,never}"},
      {"unknown option", {"run", "--verbose"}, 2, "", "pcon: "},
      {"missing file", {"run", "/nonexistent/platform.json"}, 1, "", "cannot read: No such file or directory"},
      {"directory", {"run", testing::TempDir()}, 1, "", "is a directory; expected a scenario file"},
      {"refused scenario", {"run", Bad}, 1, "", "devices[0].kind: unknown device kind \"mouse\""},
      {"not JSON", {"run", Broken}, 1, "", "not valid JSON"},
      {"check without files", {"check"}, 2, "", "scenarios is required"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    Result R = Pcon(C.Args);
    EXPECT_EQ(R.Status, C.Status) << R.Err;
    if (*C.OutPart) EXPECT_NE(R.Out.find(C.OutPart), std::string::npos) << R.Out;
    else EXPECT_EQ(R.Out, "");  // a refused run prints no report, not even its start
    if (*C.ErrPart) {
      EXPECT_NE(R.Err.find(C.ErrPart), std::string::npos) << R.Err;
      EXPECT_EQ(LineCount(R.Err), 1u) << R.Err;
    } else {
      EXPECT_EQ(R.Err, "");
    }
  }
}

TEST(Cli, CheckReportsEveryFileAndEveryProblem) {
  std::string Good = TempFile("good.json", R"J({"devices": [{"name": "k", "kind": "keyboard", "path": "USB(0x1,0x0)"}],
                                             "actions": [{"action": "connect"}]})J");
  std::string Bad = TempFile("two-problems.json", R"J({"spi": {}, "devices": [{"name": "k", "kind": "keyboard", "path": "USB(1)"}]})J");
  Result R = Pcon({"check", Good, Bad});
  EXPECT_EQ(R.Status, 1);
  EXPECT_EQ(R.Out, Good + ": ok: 0 variables, 1 device (1 handle), 1 action\n");
  EXPECT_EQ(R.Err, Bad + ": spi: not yet supported: this version of pcon does not model SPI flash parts\n" + Bad +
                       ": devices[0].path: malformed device path at character 1: USB takes (Port,Interface), found 1 argument\n");
  EXPECT_EQ(Pcon({"check", Good}).Status, 0);
}

TEST(Cli, RunPrintsTheDesktopReportWithColourOnlyOnATerminal) {
  Result Plain = Pcon({"run"});
  ASSERT_EQ(Plain.Status, 0) << Plain.Err;
  EXPECT_EQ(Plain.Err, "");
  // The driver section comes first, then the platform, the actions and the final state.
  size_t Driver = Plain.Out.find("\nDriver\n"), Platform = Plain.Out.find("\nPlatform\n"),
         Action = Plain.Out.find("\nAction 1: connect every device"), Final = Plain.Out.find("\nFinal state\n");
  ASSERT_NE(Driver, std::string::npos);
  EXPECT_LT(Driver, Platform);
  EXPECT_LT(Platform, Action);
  EXPECT_LT(Action, Final);
  EXPECT_NE(Plain.Out.find("Platform Console Management Driver"), std::string::npos);
  EXPECT_EQ(Plain.Out.find('\x1b'), std::string::npos);

  EXPECT_NE(Pcon({"run"}, true).Out.find('\x1b'), std::string::npos);
  EXPECT_EQ(Pcon({"run", "--color=never"}, true).Out.find('\x1b'), std::string::npos);
  EXPECT_NE(Pcon({"run", "--color=always"}, false).Out.find('\x1b'), std::string::npos);
}

TEST(Cli, JsonReportIsOneDocument) {
  Result R = Pcon({"run", "--json"}, true);
  ASSERT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(R.Out.find('\x1b'), std::string::npos);
  nlohmann::json Report = nlohmann::json::parse(R.Out);
  EXPECT_EQ(Report["schema"], 1);
  EXPECT_EQ(Report["scenario"], "desktop");
  EXPECT_EQ(Report["actions"].size(), 1u);
}

}  // namespace
