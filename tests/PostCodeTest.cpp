// Post codes to every sink, the CMOS interrupt rule, and the on-screen debug code driven by the
// marker HOB and "H19DebugCode": undecided until a text console exists, on, then off after an
// end code.
#include <optional>
#include <vector>

#include "base/Print.h"
#include "diag/PostCode.h"
#include "sim/Cmos.h"
#include "sim/GraphicsModes.h"
#include "sim/HobList.h"
#include "sim/PlatformServicesModel.h"
#include "sim/PostCodePort.h"
#include "sim/TextConsole.h"
#include "support/Module.h"

namespace {

// Each test gets the post code port and CMOS models bound to Firmware at construction. The HOB
// list, text console and graphics modes take part only after a With helper installs them, and the
// services model only after its Install. A test that skips a helper runs with that piece absent.
struct PostCodeTest : ModuleFixture {
  sim::PostCodePort Port{Firmware};
  sim::Cmos Cmos{Firmware};
  sim::HobList Hobs;
  std::optional<sim::TextConsole> Console;
  std::optional<sim::GraphicsModes> Graphics;
  sim::PlatformServicesModel Services;

  // Adds the marker HOB with a one-byte zero payload and publishes the list. The restore test
  // below uses an empty payload and still gets the display, so these tests depend only on the HOB
  // being present.
  void WithMarkerHob() {
    Hobs.AddGuidHob(DebugCodeHobGuid, {0});
    Hobs.Install(Firmware);
  }
  // The default list puts 128 x 40 at index 3 and the largest, 160 x 50, at index 4. The
  // expectations of 128 and 160 columns below depend on this order.
  void WithConsole(std::vector<std::pair<int, int>> Modes = {{80, 25}, {80, 50}, {100, 31},
                                                              {128, 40}, {160, 50}}) {
    Console.emplace(std::move(Modes));
    Console->Install(Firmware);
  }
  // Current is the graphics mode index in use at install. The fixture tests pass 0, the smallest
  // resolution, so any switch shows up as a change.
  void WithGraphics(std::vector<std::pair<uint32_t, uint32_t>> Modes, uint32_t Current) {
    Graphics.emplace(std::move(Modes), Current);
    Graphics->Install(Firmware);
  }
  // Reads the debug-code variable back. An absent variable and one whose data is not exactly one
  // byte both read as nullopt, which the undecided case uses to show that nothing was written.
  std::optional<uint8_t> Setting() const {
    auto Found = Firmware.FindVariable(DebugCodeVariableName, DebugCodeVariableGuid);
    if (!Found || Found->Data.size() != 1) return std::nullopt;
    return Found->Data[0];
  }
  // Stores a one-byte setting under the same name and GUID that the code under test reads, with
  // attributes 6.
  void SetSetting(uint8_t Value) {
    Firmware.PutVariable(DebugCodeVariableName, DebugCodeVariableGuid, 6, {Value});
  }
  // Narrows each 16-bit cell of row 0 by truncation, which is enough because the overlay text is
  // ASCII. The tests compare against "" where nothing should be drawn on that row.
  std::string TopRow() const {
    std::string Row;
    for (char16_t C : Console->Line(0)) Row.push_back(static_cast<char>(C));
    return Row;
  }
};

// The log shows the order of the writes. First comes a 16-bit write of the whole code to port
// 0x80. Then index 0x73 goes to port 0x70 and the low byte 0xA5 to port 0x71. So all of 0x1A5
// appears only in the port 0x80 write, while CMOS byte 0x73 and the port-80 byte model both hold
// 0xA5.
TEST_F(PostCodeTest, EverySinkInOrder) {
  EXPECT_EQ(PostCodeEmit(0x1A5), 0x1A5u);
  const auto& Log = Firmware.PortLog();
  ASSERT_EQ(Log.size(), 3u);
  EXPECT_EQ(Log[0].Port, 0x80);
  EXPECT_EQ(Log[0].Width, 16);
  EXPECT_EQ(Log[0].Value, 0x01A5u);
  EXPECT_EQ(Log[1].Port, 0x70);
  EXPECT_EQ(Log[1].Value, 0x73u);
  EXPECT_EQ(Log[2].Port, 0x71);
  EXPECT_EQ(Log[2].Value, 0xA5u);
  EXPECT_EQ(Cmos.Byte(0x73), 0xA5);
  EXPECT_EQ(Port.Port80Bytes(), (std::vector<uint8_t>{0xA5}));
  EXPECT_TRUE(Firmware.Variables().empty()) << "no marker HOB: the display is never consulted";

  // The trace-hub line never cuts the value; the print engine ends it with CR LF.
  CHAR8 Line[200];
  // %02x sets only a minimum width, so 0x1A5 prints all three digits, and the engine turns the
  // trailing "\n\r" into "\r\n".
  const UINTN Length = AsciiFormat(Line, sizeof Line, "TraceHub : POSTCODE=<%02x>\n\r", 0x1A5);
  EXPECT_EQ(std::string(Line, Length), "TraceHub : POSTCODE=<1A5>\r\n");
  EXPECT_TRUE(PostCodeOutputEnabled());
  // Output is enabled, yet the trace-hub sink reports EFI_UNSUPPORTED here, and the test expects
  // exactly that status.
  EXPECT_EQ(TraceHubTextOut(2, Line, Length), EFI_UNSUPPORTED);
}

// Runs once with interrupts on and once with them off at entry. Both the index and the data write
// must be logged with interrupts disabled, so nothing can run between them and move the CMOS
// index. The flag must also come back to its entry value rather than being forced on.
TEST_F(PostCodeTest, CmosPairRunsWithInterruptsOffAndRestoresTheFlag) {
  for (bool On : {true, false}) {
    SCOPED_TRACE(On ? "interrupts on at entry" : "interrupts off at entry");
    Firmware.SetInterruptsEnabled(On);
    const size_t Before = Firmware.PortLog().size();
    IndexedPortWrite8(0x70, 0x71, 0x73, 0x5A);
    const auto& Log = Firmware.PortLog();
    ASSERT_EQ(Log.size(), Before + 2);
    EXPECT_FALSE(Log[Before].InterruptsEnabled);
    EXPECT_FALSE(Log[Before + 1].InterruptsEnabled);
    EXPECT_EQ(Firmware.InterruptsEnabled(), On);
    EXPECT_EQ(Cmos.Byte(0x73), 0x5A);
  }
}

TEST_F(PostCodeTest, HexDigitsOfTheLowByte) {
  struct Case {
    UINT32 Code;
    const char16_t* Text;
  } Cases[] = {{0x00, u"00"}, {0x09, u"09"}, {0xA5, u"A5"}, {0x1FB, u"FB"}, {0xFFFFFF3C, u"3C"}};
  for (const Case& C : Cases) {
    // The buffer starts as three nonzero characters, so the comparison passes only if
    // HexByteToText writes both digits and the terminator. Bits above the low byte are ignored:
    // 0x1FB gives "FB" and 0xFFFFFF3C gives "3C".
    CHAR16 Text[3] = {1, 1, 1};
    HexByteToText(C.Code, Text);
    EXPECT_EQ(std::u16string(Text), C.Text) << std::hex << C.Code;
  }
}

TEST_F(PostCodeTest, WithoutTheMarkerHobTheVariableIsNeverTouched) {
  WithConsole();
  SetSetting(0x01);
  // Calls are cleared after SetSetting so the loop sees only what PostCodeEmit did. A console and
  // setting 0x01 are present, but with no marker HOB nothing is drawn and no SetVariable happens.
  Firmware.ClearCalls();
  PostCodeEmit(0x22);
  EXPECT_EQ(TopRow(), "");
  for (const auto& Call : Firmware.Calls()) EXPECT_NE(Call.Kind, sim::CallKind::SetVariable);
}

TEST_F(PostCodeTest, UndecidedUntilATextConsoleThenOnThenOff) {
  WithMarkerHob();
  Services.Install(Firmware);

  // Absent, and no text console yet: nothing shown, nothing written, asked again next time.
  PostCodeEmit(0x10);
  EXPECT_FALSE(Setting().has_value());
  EXPECT_TRUE(Services.Calls().empty());

  WithConsole();
  WithGraphics({{800, 600}, {1024, 768}, {1280, 1024}}, 0);
  PostCodeEmit(0xA5);
  // With no setting present the code writes 0x11. The next test shows that 0x01 draws in the
  // current modes without changing them and that 0x10 changes the modes, so 0x11 here does both.
  EXPECT_EQ(Setting(), 0x11);
  ASSERT_EQ(Services.Calls().size(), 1u);
  // The single services call carries the console's protocol pointer, with Shown set to true.
  EXPECT_EQ(Services.Calls()[0].Console, Console->Protocol());
  EXPECT_TRUE(Services.Calls()[0].Shown);
  // Bit 4: 1024 x 768 graphics and the 128 x 40 text mode.
  EXPECT_EQ(Graphics->Resolution(), (std::pair<uint32_t, uint32_t>{1024, 768}));
  EXPECT_EQ(Console->Columns(), 128);
  EXPECT_EQ(Console->Rows(), 40);
  // Top right: "Debug code = " from column 113 to the last column.
  EXPECT_EQ(TopRow(), std::string(113, ' ') + "Debug code = A5");
  EXPECT_TRUE(Console->Mode().CursorVisible) << "given back as it was";

  // Already in those modes: no further mode change.
  PostCodeEmit(0x21);
  // Each SetModeCalls count stays at 1, the call made for 0xA5, because the requested modes are
  // already current.
  EXPECT_EQ(Graphics->SetModeCalls().size(), 1u);
  EXPECT_EQ(Console->SetModeCalls().size(), 1u);
  EXPECT_EQ(TopRow(), std::string(113, ' ') + "Debug code = 21");

  // An end code: shown, then off, five seconds held, the largest modes given back.
  const uint64_t Before = Firmware.NowNanoseconds();
  PostCodeEmit(0x34);
  // After the end code the setting reads 0x00 and the services model gets a second call, with
  // Shown false. Graphics moves to index 2 (1280 x 1024) and text to index 4 (160 x 50), the
  // largest of each list.
  EXPECT_EQ(Setting(), 0x00);
  // The simulated clock must have advanced by at least 5,000,000,000 ns, the five-second hold.
  EXPECT_GE(Firmware.NowNanoseconds() - Before, 5'000'000'000u);
  ASSERT_EQ(Services.Calls().size(), 2u);
  EXPECT_FALSE(Services.Calls()[1].Shown);
  EXPECT_EQ(Graphics->Resolution(), (std::pair<uint32_t, uint32_t>{1280, 1024}));
  EXPECT_EQ(Console->Columns(), 160);
  EXPECT_EQ(Console->Rows(), 50);

  // Off for the rest of the boot.
  const size_t Calls = Console->SetModeCalls().size();
  // With the setting at 0x00, a further code draws nothing, sets no mode and leaves the setting as
  // it is.
  PostCodeEmit(0x35);
  EXPECT_EQ(TopRow(), "");
  EXPECT_EQ(Console->SetModeCalls().size(), Calls);
  EXPECT_EQ(Setting(), 0x00);
}

TEST_F(PostCodeTest, SettingDecidesWhetherModesChange) {
  WithMarkerHob();
  WithConsole();
  WithGraphics({{800, 600}, {1024, 768}}, 0);
  // Setting 0x01 keeps 800 x 600 graphics and the 80-column text mode in use. No SetMode is
  // called, and the text starts at column 65 of 80.
  SetSetting(0x01);
  PostCodeEmit(0x7E);
  EXPECT_TRUE(Graphics->SetModeCalls().empty());
  EXPECT_TRUE(Console->SetModeCalls().empty());
  EXPECT_EQ(TopRow(), std::string(65, ' ') + "Debug code = 7E");

  // 0x10 moves graphics to index 1 (1024 x 768) and text to 128 columns.
  SetSetting(0x10);
  PostCodeEmit(0x7F);
  EXPECT_EQ(Graphics->Current(), 1u);
  EXPECT_EQ(Console->Columns(), 128);
  EXPECT_EQ(Setting(), 0x10) << "an existing setting is not rewritten";
}

// The overlay gives the cursor back where it was, as visible as it was, so the firmware's next
// output lands where it would have without it.
TEST_F(PostCodeTest, CursorPlaceAndVisibilityAreGivenBack) {
  WithMarkerHob();
  WithConsole();
  SetSetting(0x01);
  // Both visibility states are tried, so restoring visibility by always showing the cursor would
  // fail the hidden pass. The cursor is placed at column 5, row 3 before each emit and must be
  // there afterwards, while the overlay is drawn on row 0.
  for (bool Visible : {true, false}) {
    SCOPED_TRACE(Visible ? "visible" : "hidden");
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Out = Console->Protocol();
    Out->SetCursorPosition(Out, 5, 3);
    Out->EnableCursor(Out, Visible);
    PostCodeEmit(0x5A);
    EXPECT_EQ(TopRow(), std::string(65, ' ') + "Debug code = 5A");
    EXPECT_EQ(Console->Mode().CursorColumn, 5);
    EXPECT_EQ(Console->Mode().CursorRow, 3);
    EXPECT_EQ(Console->Mode().CursorVisible, Visible ? TRUE : FALSE);
  }
}

// These cases show how the restore step picks modes. Text takes the largest columns x rows among
// modes 2 and up, the lower index on equal products, and mode 0 when no such mode exists. Graphics
// takes the largest pixel count among modes whose query succeeds, the lower index on ties (800 x
// 600 against 600 x 800), and mode 0 when none answer. Example: text products 2000, 4000, 4000,
// 4000, 4000 give mode 2, not mode 1.
TEST(DebugCodeRestore, LargestModesWithRefusedOnesPassedOver) {
  struct Case {
    const char* Label;
    std::vector<std::pair<int, int>> TextModes;
    std::vector<std::pair<uint32_t, uint32_t>> GraphicsModes;
    std::vector<uint32_t> Refused;
    int TextChoice;
    uint32_t GraphicsChoice;
  } Cases[] = {
      {"largest of each", {{80, 25}, {80, 50}, {100, 31}, {128, 40}}, {{640, 480}, {1920, 1080}},
       {}, 3, 1},
      {"text modes 0 and 1 only: mode 0", {{80, 25}, {200, 100}}, {{640, 480}}, {}, 0, 0},
      {"equal products: the lower mode", {{80, 25}, {80, 50}, {100, 40}, {80, 50}, {100, 40}},
       {{800, 600}, {600, 800}}, {}, 2, 0},
      {"refused graphics mode passed over", {{80, 25}, {80, 50}, {100, 31}},
       {{640, 480}, {1920, 1080}, {1024, 768}}, {1}, 2, 2},
      {"no graphics mode answers: mode 0", {{80, 25}, {80, 50}, {100, 31}},
       {{640, 480}, {1024, 768}}, {0, 1}, 2, 0},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    // This test does not use the fixture, so each case builds a fresh Firmware and resets the
    // module globals to point at it. Otherwise state from the previous case would carry over.
    sim::Firmware Firmware;
    ModuleStateReset();
    ModuleSystemTable = Firmware.SystemTable();
    ModuleBootServices = Firmware.BootServices();
    ModuleRuntimeServices = Firmware.RuntimeServices();
    sim::HobList Hobs;
    // A marker HOB with an empty payload still turns the display path on.
    Hobs.AddGuidHob(DebugCodeHobGuid, {});
    Hobs.Install(Firmware);
    sim::TextConsole Text(C.TextModes);
    Text.Install(Firmware);
    // Graphics start at the last mode, so choosing any earlier mode shows up as a change in
    // Current.
    sim::GraphicsModes Gop(C.GraphicsModes, static_cast<uint32_t>(C.GraphicsModes.size() - 1));
    for (uint32_t Mode : C.Refused) Gop.RefuseQuery(Mode);
    Gop.Install(Firmware);
    // With setting 0x01 present, the emit draws without first changing modes. The expectations
    // show that emitting 0xFB then leads to the restore of the largest modes.
    Firmware.PutVariable(DebugCodeVariableName, DebugCodeVariableGuid, 6, {0x01});

    PostCodeEmit(0xFB);
    EXPECT_EQ(Text.Mode().Mode, C.TextChoice);
    // SetMode is called for text even when the choice is already current.
    EXPECT_EQ(Text.SetModeCalls().size(), 1u);
    EXPECT_EQ(Gop.Current(), C.GraphicsChoice);
    EXPECT_EQ(Firmware.LiveAllocationCount(), 0u) << "mode records are freed";
  }
}

}  // namespace
