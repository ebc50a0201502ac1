// The plan's screen, platform-services and SPI-part records: what the host writes reads back
// whole, damage is refused before anything is played, and the simulator plays them through the
// harness's own console, graphics output, hook and part.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "e2e/host/Compare.h"
#include "e2e/host/PlanWriter.h"
#include "e2e/harness/PlatformPlan.h"
#include "e2e/tests/PlanTestSupport.h"
#include "e2e/host/SimPlatform.h"

namespace {


constexpr EFI_GUID ScreenMarkerHobGuid = {0x2021C41A, 0xC0BD, 0x4B22, {0xA0, 0x20, 0x35, 0xC0, 0x94, 0xD3, 0xBF, 0x3A}};

// A keyboard, the debug-code marker HOB, a text console and a graphics output whose second modes
// are the display's, the platform services protocol and an SPI part answering Id.
std::vector<uint8_t> ScreenPlan(bool TextConsole, uint32_t Id) {
  e2e::PlanWriter W("screen");
  W.AddDevice("kbd", KeyboardPath, e2e::CarriesTextIn, e2e::NoDevice);
  W.AddStep(e2e::Action::Snapshot, 0);
  W.AddHobList();
  W.AddHob(ScreenMarkerHobGuid, {0});
  if (TextConsole) W.AddTextConsole({{80, 25}, {128, 40}});
  W.AddGraphicsOutput({{800, 600}, {1024, 768}, {1280, 1024}}, 0, 0x4);
  W.AddPlatformServices();
  W.AddSpiPart(Id, 0, {'S', 'F', 'D', 'P', 6, 1});
  return W.Bytes();
}

TEST(Plan, ScreenAndSpiPartRecordsReadBackWhole) {
  const std::vector<uint8_t> Bytes = ScreenPlan(true, 0xEF4018);
  auto P = std::make_unique<e2e::Plan>();
  ASSERT_EQ(Decode(Bytes, P.get()), "");
  const e2e::PlanScreen& S = P->Screen;
  ASSERT_TRUE(S.TextConsole);
  ASSERT_EQ(S.TextModeCount, 2u);
  EXPECT_EQ(S.TextModes[1][0], 128);
  EXPECT_EQ(S.TextModes[1][1], 40);
  ASSERT_TRUE(S.GraphicsOutput);
  ASSERT_EQ(S.GraphicsModeCount, 3u);
  EXPECT_EQ(S.GraphicsModes[2][0], 1280u);
  EXPECT_EQ(S.GraphicsModes[2][1], 1024u);
  EXPECT_EQ(S.GraphicsCurrent, 0u);
  EXPECT_EQ(S.GraphicsRefused, 0x4u);
  EXPECT_TRUE(S.PlatformServices);
  ASSERT_TRUE(S.SpiPart);
  EXPECT_EQ(S.SpiJedecId, 0xEF4018u);
  ASSERT_EQ(S.SfdpSize, 6u);
  EXPECT_EQ(std::memcmp(S.Sfdp, "SFDP\x06\x01", 6), 0);
  // Inside the plan's bytes, not a copy.
  EXPECT_GE(S.Sfdp, Bytes.data());
  EXPECT_LE(S.Sfdp + S.SfdpSize, Bytes.data() + Bytes.size());

  // Every truncation of a plan with these records is refused.
  for (size_t Size = 0; Size < Bytes.size(); Size++) {
    std::vector<uint8_t> Cut(Bytes.begin(), Bytes.begin() + static_cast<ptrdiff_t>(Size));
    EXPECT_NE(Decode(Cut, P.get()), "") << Size << " bytes";
  }
}

TEST(Plan, ScreenAndSpiPartRecordsAreChecked) {
  struct Case {
    const char* Label;
    void (*Build)(e2e::PlanWriter&);
    const char* Problem;
  };
  using Text = std::vector<std::pair<uint16_t, uint16_t>>;
  using Pixels = std::vector<std::pair<uint32_t, uint32_t>>;
  const Case Cases[] = {
      {"the largest screen", [](e2e::PlanWriter& W) { W.AddTextConsole(Text(e2e::MaxPlanScreenModes, {320, 120})); }, ""},
      {"no text modes", [](e2e::PlanWriter& W) { W.AddTextConsole({}); },
       "a text console with no modes or more than the harness holds"},
      {"too many text modes", [](e2e::PlanWriter& W) { W.AddTextConsole(Text(e2e::MaxPlanScreenModes + 1, {80, 25})); },
       "a text console with no modes or more than the harness holds"},
      {"a mode with no rows", [](e2e::PlanWriter& W) { W.AddTextConsole({{80, 25}, {80, 0}}); },
       "a text mode outside the harness's screen"},
      {"a mode wider than the screen", [](e2e::PlanWriter& W) { W.AddTextConsole({{321, 25}}); },
       "a text mode outside the harness's screen"},
      {"two text consoles",
       [](e2e::PlanWriter& W) {
         W.AddTextConsole({{80, 25}});
         W.AddTextConsole({{80, 25}});
       },
       "two text-console records"},
      {"no graphics modes", [](e2e::PlanWriter& W) { W.AddGraphicsOutput({}, 0, 0); },
       "a graphics output with no modes or more than the harness holds"},
      {"a current mode past the last", [](e2e::PlanWriter& W) { W.AddGraphicsOutput({{800, 600}}, 1, 0); },
       "a current graphics mode the output does not have"},
      {"a refused mode past the last", [](e2e::PlanWriter& W) { W.AddGraphicsOutput({{800, 600}}, 0, 0x2); },
       "a refused graphics mode the output does not have"},
      {"a mode too wide", [](e2e::PlanWriter& W) { W.AddGraphicsOutput({{16385, 600}}, 0, 0); },
       "a graphics mode outside the harness's limits"},
      {"two graphics outputs",
       [](e2e::PlanWriter& W) {
         W.AddGraphicsOutput(Pixels{{800, 600}}, 0, 0);
         W.AddGraphicsOutput(Pixels{{800, 600}}, 0, 0);
       },
       "two graphics-output records"},
      {"two platform services",
       [](e2e::PlanWriter& W) {
         W.AddPlatformServices();
         W.AddPlatformServices();
       },
       "two platform-services records"},
      {"an SPI part of an unknown flag", [](e2e::PlanWriter& W) { W.AddSpiPart(1, 0x2, {}); },
       "an SPI-part record of an unknown flag"},
      {"SFDP too long", [](e2e::PlanWriter& W) { W.AddSpiPart(1, 0, std::vector<uint8_t>(e2e::MaxPlanSfdpBytes + 1)); },
       "SFDP data longer than the harness takes"},
      {"two SPI parts",
       [](e2e::PlanWriter& W) {
         W.AddSpiPart(1, e2e::PlanSpiSfdpReadFails, {});
         W.AddSpiPart(2, 0, {});
       },
       "two SPI-part records"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    e2e::PlanWriter W("screen");
    C.Build(W);
    auto P = std::make_unique<e2e::Plan>();
    EXPECT_EQ(Decode(W.Bytes(), P.get()), C.Problem);
    if (C.Problem[0] != 0) EXPECT_FALSE(P->Screen.TextConsole || P->Screen.GraphicsOutput || P->Screen.SpiPart);
  }

  // Sizes that disagree, a payload where none belongs, and a type of this range nobody defined.
  auto P = std::make_unique<e2e::Plan>();
  e2e::PlanWriter W("sizes");
  W.AddSpiPart(1, 0, {1, 2, 3});
  std::vector<uint8_t> Bytes = W.Bytes();
  const size_t Part = Bytes.size() - 3 - sizeof(e2e::PlanSpiPartRecord);
  Bytes[Part + offsetof(e2e::PlanSpiPartRecord, SfdpSize)] = 2;
  EXPECT_EQ(Decode(Bytes, P.get()), "an SPI-part record whose sizes disagree");
  e2e::PlanWriter Modes("modes");
  Modes.AddTextConsole({{80, 25}, {100, 31}});
  Bytes = Modes.Bytes();
  Bytes[Bytes.size() - 2 * sizeof(e2e::PlanTextMode) - sizeof(e2e::PlanTextConsoleRecord) +
        offsetof(e2e::PlanTextConsoleRecord, ModeCount)] = 1;
  EXPECT_EQ(Decode(Bytes, P.get()), "a text-console record whose sizes disagree");
  e2e::PlanWriter Hook("hook");
  Hook.AddPlatformServices();
  Bytes = Hook.Bytes();
  Bytes[Bytes.size() - sizeof(e2e::PlanRecordHeader) + offsetof(e2e::PlanRecordHeader, Type)] = 44;
  EXPECT_EQ(Decode(Bytes, P.get()), "a record of an unknown type");
  Bytes.push_back(0);
  Bytes[Bytes.size() - 1 - sizeof(e2e::PlanRecordHeader) + offsetof(e2e::PlanRecordHeader, Type)] = e2e::PlanRecordPlatformServices;
  Bytes[Bytes.size() - 1 - sizeof(e2e::PlanRecordHeader) + offsetof(e2e::PlanRecordHeader, Size)] = sizeof(e2e::PlanRecordHeader) + 1;
  Bytes[offsetof(e2e::PlanFileHeader, TotalSize)] = static_cast<uint8_t>(Bytes.size());
  EXPECT_EQ(Decode(Bytes, P.get()), "a platform-services record with a payload");
}

// The debug-code display in the simulator through the harness's own screen, hook and SPI part:
// the part's probe emits code 0x41, which the display shows in the top right corner of the
// harness's console after switching both screens to the display's modes. Without the harness's
// console no handle carries a text console in the simulator, so the display stays undecided and
// nothing is shown.
TEST(Plan, SimulatorPlaysTheScreenTheHookAndTheSpiPart) {
  const e2e::SimulatorRun Shown = [] {
    const std::vector<uint8_t> Bytes = ScreenPlan(true, 0xEF4018);
    return e2e::RunInSimulator(&Bytes);
  }();
  EXPECT_TRUE(Shown.Passed) << Shown.Text;
  const e2e::ScreenRecords& S = Shown.Parsed.Screen;
  ASSERT_EQ(S.SpiReads.size(), 1u);
  EXPECT_FALSE(S.SpiReads[0].Sfdp);
  EXPECT_EQ(S.SpiReads[0].Mode, 0u);
  ASSERT_EQ(S.HookCalls.size(), 1u);
  EXPECT_TRUE(S.HookCalls[0].Shown);
  EXPECT_EQ(S.HookCalls[0].Console, "model");
  ASSERT_EQ(S.TextModeSets.size(), 1u);
  EXPECT_EQ(S.TextModeSets[0].Mode, 1u);
  ASSERT_EQ(S.GraphicsModeSets.size(), 1u);
  EXPECT_EQ(S.GraphicsModeSets[0].Mode, 1u);
  ASSERT_TRUE(S.Text.has_value());
  EXPECT_EQ(*S.Text, (std::array<uint64_t, 3>{1, 128, 40}));
  ASSERT_EQ(S.TextRows.size(), 1u);
  EXPECT_EQ(S.TextRows.at(0), std::string(113, ' ') + "Debug code = 41");
  EXPECT_EQ(*S.Graphics, (std::array<uint64_t, 3>{1, 1024, 768}));
  EXPECT_EQ(S.DebugCode, std::vector<uint8_t>{0x11});

  const e2e::SimulatorRun Undecided = [] {
    const std::vector<uint8_t> Bytes = ScreenPlan(false, 0x123456);
    return e2e::RunInSimulator(&Bytes);
  }();
  EXPECT_TRUE(Undecided.Passed) << Undecided.Text;
  const e2e::ScreenRecords& U = Undecided.Parsed.Screen;
  ASSERT_EQ(U.SpiReads.size(), 1u);  // the probe asked, the part answered another identifier
  EXPECT_TRUE(U.HookCalls.empty());
  EXPECT_TRUE(U.GraphicsModeSets.empty());
  EXPECT_FALSE(U.Text.has_value());
  EXPECT_EQ(*U.Graphics, (std::array<uint64_t, 3>{0, 800, 600}));
  EXPECT_TRUE(U.Seen);
  EXPECT_FALSE(U.DebugCode.has_value());

  // A difference in any of these records is a difference of the run.
  e2e::Report Other = Shown.Parsed;
  Other.Screen.TextRows[0] = "Debug code = 42";
  const std::vector<std::string> Differences = e2e::CompareReports(Other, Shown.Parsed);
  ASSERT_EQ(Differences.size(), 1u);
  EXPECT_NE(Differences[0].find("screen record"), std::string::npos) << Differences[0];
}

}  // namespace
