// The example scenarios against their reviewed reports (examples/expected/NAME.json), and the
// built-in platform against examples/desktop.json.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tool/cli/DefaultPlatform.h"
#include "tool/report/Report.h"
#include "tool/run/Runner.h"
#include "tool/scenario/Scenario.h"

namespace {

namespace fs = std::filesystem;
using namespace pctool;

// Binary mode keeps line endings untranslated, so the comparison with the built-in scenario text
// below is byte for byte.
std::string ReadText(const fs::path& File) {
  std::ifstream In(File, std::ios::binary);
  std::stringstream Buffer;
  Buffer << In.rdbuf();
  return Buffer.str();
}

// Each regular file directly in PC_EXAMPLES_DIR whose name ends in ".json" is one scenario, named
// without the suffix. The "expected" subdirectory is not a regular file and so is skipped, and the
// length check skips a file named only ".json".
std::vector<std::string> ExampleNames() {
  std::vector<std::string> Names;
  for (const auto& Entry : fs::directory_iterator(PC_EXAMPLES_DIR)) {
    std::string File = Entry.path().filename().string();
    const std::string Suffix = ".json";
    if (Entry.is_regular_file() && File.size() > Suffix.size() && File.compare(File.size() - Suffix.size(), Suffix.size(), Suffix) == 0) {
      Names.push_back(File.substr(0, File.size() - Suffix.size()));
    }
  }
  // Sorting fixes the order the scenarios run in, whatever order the directory listing gives.
  std::sort(Names.begin(), Names.end());
  return Names;
}

TEST(Examples, EachScenarioGivesItsReviewedReport) {
  std::vector<std::string> Names = ExampleNames();
  // The four platforms the examples are for; more may join.
  for (const char* Required : {"desktop", "four-outputs", "laptop", "server"}) {
    EXPECT_NE(std::find(Names.begin(), Names.end(), Required), Names.end()) << Required;
  }
  for (const std::string& Name : Names) {
    SCOPED_TRACE(Name);
    fs::path Dir = PC_EXAMPLES_DIR;
    ScenarioLoad Load = ParseScenario(ReadText(Dir / (Name + ".json")));
    // The streamed message is built only when the assertion fails, and then Errors is not empty.
    ASSERT_TRUE(Load.Errors.empty()) << FormatScenarioError(Name + ".json", Load.Errors.front());
    fs::path ExpectedFile = Dir / "expected" / (Name + ".json");
    ASSERT_TRUE(fs::exists(ExpectedFile)) << "every example needs its expected report";
    nlohmann::json Expected = nlohmann::json::parse(ReadText(ExpectedFile));
    // The report goes out as text and is parsed back, so it is compared in the same form as the
    // expected report read from disk. Key order and layout do not matter.
    nlohmann::json Actual = nlohmann::json::parse(RenderJson(RunScenario(*Load.Value)).dump());
    EXPECT_TRUE(Actual == Expected) << "differences (JSON patch from expected to actual):\n"
                                << nlohmann::json::diff(Expected, Actual).dump(2);
    // A driver that leaks pool in an example is a finding, not a new expectation.
    EXPECT_EQ(Actual["final"]["pool"]["atEnd"], Actual["final"]["pool"]["afterStartup"]);
    EXPECT_EQ(Actual["final"]["pool"]["badFrees"], 0);
  }
}

TEST(Examples, BuiltInPlatformIsTheDesktopExample) {
  EXPECT_EQ(std::string(BuiltInDesktopScenario()), ReadText(fs::path(PC_EXAMPLES_DIR) / "desktop.json"));
}

}  // namespace
