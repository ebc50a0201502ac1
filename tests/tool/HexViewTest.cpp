// pcon hex: the dump's layout on small fixtures (offsets, the ASCII column, repeated lines, the
// bound), and the view of the examples' flash regions, script table and lock boxes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/Pcon.h"
#include "tool/run/HexView.h"

namespace {

// Copies the string's bytes, embedded zeros included, when the string was built with an explicit
// length.
std::vector<uint8_t> HexFixture(std::string Text) { return {Text.begin(), Text.end()}; }

TEST(HexView, DumpLayout) {
  std::vector<uint8_t> Zeros(64, 0);
  std::vector<uint8_t> ZerosThenOne(48, 0);
  ZerosThenOne.push_back(0x41);
  std::vector<uint8_t> Distinct(160);
  for (size_t I = 0; I < Distinct.size(); I++) Distinct[I] = static_cast<uint8_t>(I);
  struct Case {
    const char* Label;
    std::vector<uint8_t> Data;
    uint64_t Base;
    size_t MaxLines;
    // The expected output lines: the final line is the end offset, and it appears only when the
    // whole input was dumped.
    std::vector<std::string> Lines;
    size_t BytesLeft;
  } Cases[] = {
      {"a line and a part line, printable and not",
       HexFixture(std::string("HFDM\x01\x00\x00\x00 map\x7F\xFFxyz", 16) + "tail"), 0, 0,
       {"00000000  48 46 44 4D 01 00 00 00  20 6D 61 70 7F FF 78 79  |HFDM.... map..xy|",
        "00000010  74 61 69 6C                                       |tail|", "00000014"},
       0},
      {"offsets from where the bytes lie", HexFixture("board 5"), 0x30, 0,
       {"00000030  62 6F 61 72 64 20 35                              |board 5|", "00000037"}, 0},
      {"repeated lines are one *", Zeros, 0, 0,
       {"00000000  00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00  |................|", "*", "00000040"}, 0},
      {"a different line after the repeats", ZerosThenOne, 0, 0,
       {"00000000  00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00  |................|", "*",
        "00000030  41                                                |A|", "00000031"},
       0},
      {"the bound counts what is left", Distinct, 0, 2,
       {"00000000  00 01 02 03 04 05 06 07  08 09 0A 0B 0C 0D 0E 0F  |................|",
        "00000010  10 11 12 13 14 15 16 17  18 19 1A 1B 1C 1D 1E 1F  |................|"},
       128},
      {"a * line counts against the bound", Zeros, 0, 1,
       {"00000000  00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00  |................|"}, 48},
      {"nothing at all", {}, 0x10, 0, {"00000010"}, 0},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    pctool::HexDumpLines D = pctool::HexDump(C.Data.data(), C.Data.size(), C.Base, C.MaxLines);
    EXPECT_EQ(D.Lines, C.Lines);
    EXPECT_EQ(D.BytesLeft, C.BytesLeft);
  }
}

TEST(HexView, FlashRegionsAsPlaced) {
  PconResult R = Pcon({"hex", Example("platform-services.json"), "--only", "flash"});
  ASSERT_EQ(R.Status, 0) << R.Err;
  // The regions lie one after another, eight-byte aligned: the third at flash offset 0x30.
  EXPECT_NE(R.Out.find("Flash region 1 (version, instance 1; at flash offset 0x0, 0x20 bytes)\n"
                       "  00000000  24 46 57 56 45 52 20 46  2E 31 39 20 38 35 33 32  |$FWVER F.19 8532|\n"),
            std::string::npos)
      << R.Out;
  EXPECT_NE(R.Out.find("Flash region 3 (id-keyed, instance 2, platform 5, region 0x0007; at flash offset 0x30, 0x10 bytes)\n"
                       "  00000030  62 6F 61 72 64 20 35 20  73 65 74 74 69 6E 67 73  |board 5 settings|\n"
                       "  00000040\n"),
            std::string::npos)
      << R.Out;
  EXPECT_EQ(R.Out.find("script table"), std::string::npos) << "--only flash";

  PconResult Bounded = Pcon({"hex", Example("platform-services.json"), "--only", "flash", "--lines", "1"});
  ASSERT_EQ(Bounded.Status, 0) << Bounded.Err;
  // With one line shown, the 0x20-byte region reports its remaining 0x10 bytes, up to its end.
  EXPECT_NE(Bounded.Out.find("  ... 0x10 more bytes to 0x20 (--all shows them, --lines N shows more)\n"), std::string::npos)
      << Bounded.Out;

  PconResult Json = Pcon({"hex", Example("platform-services.json"), "--only", "flash", "--json"});
  ASSERT_EQ(Json.Status, 0) << Json.Err;
  nlohmann::json J = nlohmann::json::parse(Json.Out);
  ASSERT_GE(J["blocks"].size(), 3u);
  EXPECT_EQ(J["blocks"][2]["name"], "region 3");
  EXPECT_EQ(J["blocks"][2]["offset"], 0x30);
  // The JSON view gives each block's bytes as a single uppercase hex string without separators.
  EXPECT_EQ(J["blocks"][2]["hex"], "626F61726420352073657474696E6773");
}

TEST(HexView, ScriptTableLockBoxesAndWhatIsMissing) {
  // s3-resume: the table is sealed at ready-to-lock (action 2) and saved; the unload (action 6)
  // frees the record, so the view after action 4 still finds the outside record pointing at it.
  PconResult R = Pcon({"hex", Example("s3-resume.json"), "--after", "4"});
  ASSERT_EQ(R.Status, 0) << R.Err;
  EXPECT_NE(R.Out.find("S3 script table (the outside record's table, 1 page; 0x1B bytes in use: "), std::string::npos) << R.Out;
  // The script ends in the end record FF 00 03; the rest of the page is only counted.
  EXPECT_NE(R.Out.find("  00000010  00 00 00 00 00 FE 01 00  FF 00 03                 |...........|\n  0000001B\n"
                       "  ... 0xFE5 bytes of its memory past the part in use (--all shows them)\n"),
            std::string::npos)
      << R.Out;
  // The saved table is a whole page: its zeros after the script are one * line.
  EXPECT_NE(R.Out.find("Lock box script-table (4096 bytes, attributes 0x1: "), std::string::npos) << R.Out;
  // The page ends at 0x1000, which is 4096: everything after the script is zeros, folded into "*".
  EXPECT_NE(R.Out.find("  *\n  00001000\n"), std::string::npos) << R.Out;
  EXPECT_NE(R.Out.find("No flash regions: the scenario has no flash map.\n"), std::string::npos);

  PconResult Before = Pcon({"hex", Example("s3-resume.json"), "--after", "0", "--only", "lock-boxes"});
  ASSERT_EQ(Before.Status, 0) << Before.Err;
  // Before any action has run, the lock-box service exists but holds nothing. This differs from
  // the desktop case, which has no such service.
  EXPECT_EQ(Before.Out, "No lock boxes: the lock-box service holds none.\n");

  // Without a scenario file, each kind reports why it has nothing to dump.
  PconResult Desktop = Pcon({"hex"});
  ASSERT_EQ(Desktop.Status, 0) << Desktop.Err;
  EXPECT_EQ(Desktop.Out,
            "No flash regions: the scenario has no flash map.\n"
            "No S3 script table: no script writer filled one in this scenario.\n"
            "No lock boxes: the platform has no lock-box service.\n");

  // One unknown kind refuses the whole option with status 1, even though "flash" is valid.
  PconResult Unknown = Pcon({"hex", "--only", "flash,stack"});
  EXPECT_EQ(Unknown.Status, 1);
  EXPECT_EQ(Unknown.Err, "pcon: --only stack: not a kind the hex view dumps; give flash, script-table or lock-boxes\n");
}

}  // namespace
