// `pcon boot --json` beside `pcon run --json`, example by example: every leaf the run fills and the
// boot report leaves empty or null must be one the boot report says it did not observe (its
// notObserved list names the path, or a path above it). The harness's records are the ones U-Boot
// printed for each example (tests/tool/boot-records/, written by `pcon boot examples/NAME.json
// --records`, with --partial for the four examples real firmware cannot play whole), so no QEMU runs.
#ifdef PC_HAVE_REAL_FIRMWARE

#include <gtest/gtest.h>

#include <cstring>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/host/Compare.h"
#include "e2e/host/Report.h"
#include "e2e/host/SimPlatform.h"
#include "e2e/harness/TscReference.h"
#include "tool/boot/BootPlatform.h"
#include "tool/report/Report.h"
#include "tool/run/Runner.h"
#include "tool/scenario/Scenario.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

std::string GapsFileText(const fs::path& Path) {
  std::ifstream In(Path, std::ios::binary);
  std::stringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

bool GapsEmptyLeaf(const Json& Value) {
  return Value.is_null() || (Value.is_array() && Value.empty()) || (Value.is_object() && Value.empty()) ||
         (Value.is_string() && Value.get<std::string>().empty());
}

// "actions[3].dispatch[0]" -> "actions[].dispatch[]".
std::string GapsWithoutIndices(const std::string& Path) {
  std::string Out;
  for (size_t At = 0; At < Path.size(); At++) {
    Out += Path[At];
    if (Path[At] != '[') continue;
    while (At + 1 < Path.size() && Path[At + 1] != ']') At++;
  }
  return Out;
}

// Whether Path is Where or lies below it, array indices aside.
bool GapsCovered(const std::string& Path, const std::vector<std::string>& Where) {
  const std::string Plain = GapsWithoutIndices(Path);
  for (const std::string& W : Where) {
    const std::string Above = GapsWithoutIndices(W);
    if (Plain.compare(0, Above.size(), Above) != 0) continue;
    if (Plain.size() == Above.size() || Plain[Above.size()] == '.' || Plain[Above.size()] == '[') return true;
  }
  return false;
}

// The leaves (and whole members) the run fills and the boot report leaves empty or null.
void GapsWalk(const Json& Boot, const Json& Run, const std::string& Path, std::vector<std::string>& Out) {
  if (GapsEmptyLeaf(Boot) && !GapsEmptyLeaf(Run)) {
    Out.push_back(Path);
    return;
  }
  if (Boot.is_object() && Run.is_object()) {
    for (const auto& [Key, Value] : Run.items()) {
      const std::string Below = Path.empty() ? Key : Path + "." + Key;
      if (!Boot.contains(Key)) {
        Out.push_back(Below + " (missing)");
        continue;
      }
      GapsWalk(Boot[Key], Value, Below, Out);
    }
  } else if (Boot.is_array() && Run.is_array()) {
    for (size_t I = 0; I < Boot.size() && I < Run.size(); I++) {
      GapsWalk(Boot[I], Run[I], Path + "[" + std::to_string(I) + "]", Out);
    }
  }
}

// The paths of Boot left empty where Run has something, and not said to be unobserved.
std::vector<std::string> GapsUnsaid(const Json& Boot, const Json& Run) {
  std::vector<std::string> Said;
  for (const Json& G : Boot["notObserved"]) Said.push_back(G["where"].get<std::string>());
  std::vector<std::string> Empty, Out;
  GapsWalk(Boot, Run, "", Empty);
  for (const std::string& Path : Empty) {
    if (!GapsCovered(Path, Said)) Out.push_back(Path);
  }
  return Out;
}

TEST(BootReportGaps, PathMatchingNormalisesIndicesAndStopsAtMemberBoundaries) {
  EXPECT_TRUE(GapsCovered("actions[3].dispatch", {"actions[0].dispatch"}));
  EXPECT_TRUE(GapsCovered("final.hii.strings[2].texts.fr-FR", {"final.hii.strings"}));
  EXPECT_TRUE(GapsCovered("final.pool", {"final.pool"}));
  EXPECT_FALSE(GapsCovered("chain.finalisersRan", {"chain.finalisers"}));
  EXPECT_FALSE(GapsCovered("final.pool", {"final.platform"}));
  const Json Run = Json::parse(R"J({"a": [1], "b": {"c": "x", "d": null}, "e": [{"f": []}, {"f": [2]}]})J");
  const Json Boot = Json::parse(R"J({"a": [], "b": {"c": "", "d": null}, "e": [{"f": []}, {"f": []}],
                                     "notObserved": [{"where": "b.c", "why": "-"}]})J");
  EXPECT_EQ(GapsUnsaid(Boot, Run), (std::vector<std::string>{"a", "e[1].f"}));
}

struct RecordedExample {
  const char* Name;
  bool Partial;
};
constexpr RecordedExample kRecordedExamples[] = {
    {"counter-rate-hob", false}, {"desktop", false},      {"desktop-lock-point", false}, {"driver-unload", false},
    {"docked-laptop", false},    {"four-outputs", false},
    {"laptop", false},           {"os-handover", false},  {"platform-services", false}, {"runtime-platform", true},
    {"s3-resume", true},         {"serial-not-up", false}, {"server", false},          {"smm-s3", true},
    {"spi-flash", true},
};

// The example's recorded boot as `pcon boot --json` reports it, and `pcon run --json` of the same
// file (with the same left out under --partial).
struct BootAndRun {
  Json Boot, Run;
};
BootAndRun ReportsOf(const RecordedExample& E) {
  pctool::ScenarioLoad Loaded = pctool::ParseScenario(GapsFileText(fs::path(PC_EXAMPLES_DIR) / (std::string(E.Name) + ".json")));
  EXPECT_TRUE(Loaded.Value.has_value());
  if (!Loaded.Value) return {};
  pctool::Scenario S = std::move(*Loaded.Value);
  std::vector<pctool::ScenarioError> LeftOut;
  if (E.Partial) {
    pctool::PartialScenario Partial = pctool::LeaveOutRefused(S);
    EXPECT_TRUE(Partial.Errors.empty());
    LeftOut = Partial.LeftOut;
    S = std::move(Partial.Played);
  }
  const pctool::BootPlan Plan = pctool::PlanForHarness(S);
  EXPECT_TRUE(Plan.Errors.empty()) << (Plan.Errors.empty() ? "" : Plan.Errors.front().Message);
  const std::string Records = GapsFileText(fs::path(PC_BOOT_RECORDS_DIR) / (std::string(E.Name) + ".txt"));
  const e2e::Report Harness = e2e::ParseReport(Records);
  EXPECT_TRUE(Harness.Ended) << "the recorded boot of " << E.Name << " is incomplete";
  return {pctool::RenderJson(pctool::ReportFromHarness(S, Plan, Harness, LeftOut)), pctool::RenderJson(pctool::RunScenario(S))};
}

TEST(BootReportGaps, EveryExampleSaysWhatItLeavesEmpty) {
  for (const RecordedExample& E : kRecordedExamples) {
    SCOPED_TRACE(E.Name);
    const auto [Boot, Run] = ReportsOf(E);
    ASSERT_TRUE(Boot.is_object() && Run.is_object());
    std::string Unsaid;
    for (const std::string& Path : GapsUnsaid(Boot, Run)) Unsaid += "\n  " + Path;
    EXPECT_EQ(Unsaid, "") << "empty in pcon boot, filled in pcon run, and not listed under notObserved";
    // The console table is the run's, but for the handles U-Boot's addresses stand for.
    Json BootConsoles = Boot["final"]["consoles"], RunConsoles = Run["final"]["consoles"];
    for (Json* Consoles : {&BootConsoles, &RunConsoles}) {
      for (Json& C : *Consoles) {
        for (Json& D : C["devices"]) D.erase("handle");
      }
    }
    EXPECT_EQ(BootConsoles.dump(1), RunConsoles.dump(1));
    // A real firmware's report has the run's shape: no member of the run's JSON is missing.
    for (const auto& [Key, Value] : Run.items()) EXPECT_TRUE(Boot.contains(Key)) << Key;
  }
}

// Every example's recorded boot agrees with `pcon run` of the same file on every field, or says
// which fields it did not observe: no difference is left for the verdict to pass over.
TEST(BootReportGaps, EveryExampleAgreesWithRunFieldByField) {
  for (const RecordedExample& E : kRecordedExamples) {
    SCOPED_TRACE(E.Name);
    const auto [Boot, Run] = ReportsOf(E);
    ASSERT_TRUE(Boot.is_object() && Run.is_object());
    const pctool::FieldComparison C = pctool::CompareWithRun(Boot, Run);
    std::string Lines;
    for (const std::string& Line : C.Differences) Lines += "\n  " + Line;
    EXPECT_TRUE(C.Agrees()) << E.Name << ": " << C.Differences.size() << " of " << C.Compared << " fields differ:" << Lines;
    EXPECT_GT(C.Compared, 100u);
    EXPECT_LT(C.NotObserved, C.Compared);
    std::printf("  %-18s %4zu fields compared, %3zu not observed, %zu different\n", E.Name, C.Compared, C.NotObserved,
                C.Differences.size());
  }
}

// The counter rate of a boot the host paused inside the driver's 1 ms measurement: desktop's
// recorded boot, with its tsc and trace-split records changed as such a pause changes them (the
// figures of a LAVA job under load: 14.97 GHz published against a reference of 2.59 GHz, the span
// counted inside a window of 15.1 ms the harness timed), is not judged: no failure, and the
// comparisons with the simulator and with run agree; the same boot unpaused is judged, and a high
// rate counted over an honest window is the driver's failure.
TEST(BootReportGaps, ACounterRateThePausedEmulatorExplainsIsNotJudged) {
  const std::string Records = GapsFileText(fs::path(PC_BOOT_RECORDS_DIR) / "desktop.txt");
  std::string Paused;
  std::istringstream Lines(Records);
  for (std::string Line; std::getline(Lines, Line);) {
    if (Line.rfind("PCE2E tsc ", 0) == 0) {
      Line = "PCE2E tsc published=yes within=no tolerance-ppm=50000 drift-ppm=4779922 rate=14970000000 "
             "reference=2590000000 reference-stalls=12 source=measured judged=no-paused";
    } else if (Line.rfind("PCE2E trace-split ", 0) == 0) {
      Line = "PCE2E trace-split entry-ticks=60000000 service-ticks=1841710 window-ticks=39109000 calls=40 dropped=0";
    }
    Paused += Line + "\n";
  }
  ASSERT_NE(Paused, Records);
  // The harness's rule on the changed figures, and on the same rate over an honest window.
  EXPECT_TRUE(e2e::TscPausedInWindow(14'970'000'000, 2'590'000'000, 39'109'000));
  EXPECT_FALSE(e2e::TscPausedInWindow(14'970'000'000, 2'590'000'000, 2'818'660));

  pctool::ScenarioLoad Loaded = pctool::ParseScenario(GapsFileText(fs::path(PC_EXAMPLES_DIR) / "desktop.json"));
  ASSERT_TRUE(Loaded.Value.has_value());
  const pctool::BootPlan Plan = pctool::PlanForHarness(*Loaded.Value);
  const e2e::Report Simulated = e2e::RunInSimulator(&Plan.Bytes).Parsed;
  const Json Run = pctool::RenderJson(pctool::RunScenario(*Loaded.Value));
  struct Case {
    const char* Label;
    const std::string* Text;
    bool NotJudged;
  };
  for (const Case& C : {Case{"unpaused", &Records, false}, Case{"paused", &Paused, true}}) {
    SCOPED_TRACE(C.Label);
    const e2e::Report Harness = e2e::ParseReport(*C.Text);
    ASSERT_TRUE(Harness.Tsc.has_value());
    EXPECT_EQ(Harness.Tsc->Paused, C.NotJudged);
    EXPECT_EQ(Harness.Verdict, "pass");
    EXPECT_EQ(e2e::CompareReports(Harness, Simulated), std::vector<std::string>{});
    const Json Boot = pctool::RenderJson(pctool::ReportFromHarness(*Loaded.Value, Plan, Harness));
    const std::string Chain = Boot["notObserved"][0]["why"];
    EXPECT_EQ(Chain.find("not judged: the host paused the emulator during the driver's window") != std::string::npos,
              C.NotJudged)
        << Chain;
    EXPECT_TRUE(pctool::CompareWithRun(Boot, Run).Agrees());
  }
}

// A configuration-database set the harness recorded with a value that is not one it writes (hex
// digits for 32 bits, "address" for a 64-bit record's address) is a malformed line, and the boot
// report is still made from the rest.
TEST(BootReportGaps, ADatabaseSetWithABadValueIsAMalformedLine) {
  const std::string Records = GapsFileText(fs::path(PC_BOOT_RECORDS_DIR) / "desktop-lock-point.txt");
  pctool::ScenarioLoad Loaded = pctool::ParseScenario(GapsFileText(fs::path(PC_EXAMPLES_DIR) / "desktop-lock-point.json"));
  ASSERT_TRUE(Loaded.Value.has_value());
  const pctool::BootPlan Plan = pctool::PlanForHarness(*Loaded.Value);
  struct Case {
    const char* Label;
    const char* From;
    const char* To;  // nullptr: the records as they are
  };
  for (const Case& C : {Case{"as recorded", "", nullptr}, Case{"32 bits, not hex", "width=32 value=12345678", "width=32 value=zz"},
                        Case{"32 bits, an address", "width=32 value=12345678", "width=32 value=address"},
                        Case{"64 bits, a word", "width=64 value=address", "width=64 value=somewhere"},
                        Case{"32 bits, past 64 bits", "width=32 value=12345678", "width=32 value=123456789abcdef01"}}) {
    SCOPED_TRACE(C.Label);
    std::string Text = Records;
    std::string Changed;
    if (C.To != nullptr) {
      const size_t At = Text.find(C.From);
      ASSERT_NE(At, std::string::npos);
      Text.replace(At, std::strlen(C.From), C.To);
      const size_t Start = Text.rfind('\n', At) + 1;
      Changed = Text.substr(Start + std::strlen("PCE2E "), Text.find('\n', At) - Start - std::strlen("PCE2E "));
    }
    const e2e::Report Harness = e2e::ParseReport(Text);
    if (C.To == nullptr) {
      EXPECT_EQ(Harness.Malformed, std::vector<std::string>{});
    } else {
      EXPECT_EQ(Harness.Malformed, std::vector<std::string>{Changed});
    }
    // The set that remembers the part is the 32-bit one: read as recorded, dropped when malformed.
    const std::string Remembered = pctool::ReportFromHarness(*Loaded.Value, Plan, Harness).Platform.Diagnostics.Part.Remembered;
    if (C.To == nullptr || std::string(C.From).find("width=64") == 0) {
      EXPECT_NE(Remembered.find("12345678"), std::string::npos) << Remembered;
    } else {
      EXPECT_EQ(Remembered, "nothing written");
    }
  }
}

// A group of devices that comes and goes in one action and an output whose display goes and comes
// back, played by the harness in the simulator as `pcon boot` plans them for U-Boot: the report read
// back from its records agrees with `pcon run` of the same file, field by field.
TEST(BootReportGaps, GroupsAndOutputsPlayInTheHarnessAsInTheRun) {
  pctool::ScenarioLoad Loaded = pctool::ParseScenario(GapsFileText(fs::path(PC_EXAMPLES_DIR) / "docked-laptop.json"));
  ASSERT_TRUE(Loaded.Value.has_value());
  const pctool::BootPlan Plan = pctool::PlanForHarness(*Loaded.Value);
  ASSERT_TRUE(Plan.Errors.empty()) << Plan.Errors.front().Where << ": " << Plan.Errors.front().Message;
  const e2e::SimulatorRun Played = e2e::RunInSimulator(&Plan.Bytes);
  EXPECT_TRUE(Played.Passed) << Played.Text;
  const Json Boot = pctool::RenderJson(pctool::ReportFromHarness(*Loaded.Value, Plan, Played.Parsed));
  const Json Run = pctool::RenderJson(pctool::RunScenario(*Loaded.Value));
  // The undock, the display going and coming back, and the dock again: the same statuses and tags.
  for (size_t Index = 1; Index < 5; Index++) {
    SCOPED_TRACE(Index);
    EXPECT_EQ(Boot["actions"][Index]["target"], Run["actions"][Index]["target"]);
    EXPECT_EQ(Boot["actions"][Index]["status"], Run["actions"][Index]["status"]);
  }
  const pctool::FieldComparison C = pctool::CompareWithRun(Boot, Run);
  std::string Lines;
  for (const std::string& Line : C.Differences) Lines += "\n  " + Line;
  EXPECT_TRUE(C.Agrees()) << C.Differences.size() << " of " << C.Compared << " fields differ:" << Lines;
  EXPECT_GT(C.Compared, 100u);
}

}  // namespace

#endif
