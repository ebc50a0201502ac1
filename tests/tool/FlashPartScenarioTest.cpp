// The flash hardware and screen in scenarios: the keys read into the model and declared as
// configuration values, bad input refused at its JSON path, and the report of a run: the SPI
// controller's set-up, the identification walk candidate by candidate, the post codes, the debug
// code on the text console and in the PNG picture of the screens.
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <filesystem>

#include "diag/PostCode.h"
#include "flash/FlashPart.h"
#include "flash/SpiController.h"
#include "sim/Firmware.h"
#include "support/ToolRun.h"
#include "tool/report/Report.h"
#include "tool/run/Screen.h"

namespace {

using namespace pctool;

// Returns the first configuration entry whose token space and token both match, scanning the
// platform's list in order, or null when none matches; later calls dereference its result directly
// wherever the scenario is built to declare that token.
const ConfigValueSpec* Value(const PlatformSpec& P, const EFI_GUID& Space, uint64_t Token) {
  for (const ConfigValueSpec& V : P.Config) {
    if (V.Space == Space && V.Token == Token) return &V;
  }
  return nullptr;
}

// The parts most cases list: 0x100 parallel, 0x200 and 0x300 SPI by identifier, the generic part.
const char* const kParts = R"J(
  {"token": "0x100", "interface": "parallel-unlock", "id": "0x00BF", "block-units": 16, "block-count": 256,
   "id-address": "0xFFF00000", "command-a": "0xFFF05555", "command-b": "0xFFF02AAA"},
  {"token": "0x200", "interface": "spi", "id": "0x1740EF", "block-units": 16, "block-count": 2048},
  {"token": "0x300", "interface": "spi", "id": "0x1840EF", "block-units": 16, "block-count": 4096, "id-read-mode": 1},
  {"token": "generic", "interface": "spi", "id": "sfdp", "block-units": 16, "block-count": 256})J";

// Builds a scenario from raw JSON pieces. Remembered is pasted in unquoted, so callers pass
// "\"0x200\"" for a token name or 0 for none. Part, when not empty, becomes the fitted
// "flash-part", and Extra is appended as it stands, so it must begin with a comma. For example,
// WithParts("0", "") yields {"flash-parts": {"remembered": 0, "parts": [...]}}.
std::string WithParts(const std::string& Remembered, const std::string& Part, const std::string& Extra = "") {
  return R"J({"flash-parts": {"remembered": )J" + Remembered + R"J(, "parts": [)J" + kParts + "]}" +
         (Part.empty() ? "" : ", \"flash-part\": " + Part) + Extra + "}";
}

// One scenario sets every key at once, so a key that the parser drops or files under the wrong
// field shows up as a mismatch here rather than as a refusal.
TEST(FlashScenario, EveryKeyReadsIntoTheModelAndTheConfiguration) {
  ScenarioLoad Load = ParseScenario(R"J({
    "hobs": [{"guid": "debug-code", "hex": ""}],
    "services": {"platform-services": true},
    "spi-controller": {"vendor-id": "0x8086", "bar": "0xFED1F000", "components": 2, "density": [5, 4], "freg1": "0x300"},
    "flash-part": {"interface": "spi", "id": "0x1840EF", "sfdp": {"table-words": 20, "density": "0x01FFFFFF"}},
    "flash-parts": {"remembered": "generic", "parts": [
      {"token": "0x100", "interface": "parallel-direct", "id": "0x1234", "aux": 9, "block-units": 16, "block-count": 3000,
       "id-address": "0xFFF00000", "info-a": "41424344"},
      {"token": "0x200", "interface": "spi", "id": "0xEF4018", "id-read-mode": 5, "erase-block-size": 4096,
       "opcodes": "0220030B0501060400D8C700", "write-granularity-64": true, "extra": "0x11223344", "tail": 7},
      {"token": "0x300", "base-hex": "03", "command-block": false},
      {"token": "0x400", "interface": 7, "id": 1}]},
    "text-console": {"modes": ["80x25", "128x40"]},
    "graphics-output": {"modes": ["800x600", "1024x768"], "mode": 1, "refused": [0]}
  })J");
  // The streamed message is built only when the assertion fails, which is exactly when Errors has
  // a front element.
  ASSERT_TRUE(Load.Errors.empty()) << FormatScenarioError("s.json", Load.Errors.front());
  const PlatformSpec& P = Load.Value->Platform;
  // An empty hex payload still yields a HOB; only its GUID is checked.
  EXPECT_TRUE((*P.Hobs)[0].Guid == DebugCodeHobGuid);
  EXPECT_TRUE(P.Services.PlatformServices);
  const FlashPlatformSpec& F = P.FlashParts;
  ASSERT_TRUE(F.Controller.has_value());
  EXPECT_EQ(F.Controller->Components, 2u);
  EXPECT_EQ(F.Controller->Density[1], 4u);
  EXPECT_EQ(F.Controller->Freg1, 0x300u);
  ASSERT_TRUE(F.Part.has_value());
  EXPECT_EQ(F.Part->Id, 0x1840EFu);
  // An "sfdp" object of parameters, rather than hex, has the image built from those values.
  EXPECT_EQ(F.Part->SfdpForm, "parameters");
  // The parameter table begins at 0x30 and holds 20 four-byte words, so the image must reach at
  // least 0x30 + 80 bytes.
  ASSERT_GE(F.Part->Sfdp.size(), 0x30u + 80);
  // Byte 11 is the last byte of the first parameter header at offset 8, which carries the table's
  // length in 32-bit words.
  EXPECT_EQ(F.Part->Sfdp[11], 20) << "table length in words";
  // The density is the table's second word, at 0x30 + 4, stored little-endian: 0x01FFFFFF becomes
  // FF FF FF 01, so its lowest byte is 0xFF and its highest, at +7, is 0x01.
  EXPECT_EQ(F.Part->Sfdp[0x30 + 4], 0xFF);
  EXPECT_EQ(F.Part->Sfdp[0x30 + 7], 0x01) << "density word";
  ASSERT_TRUE(F.Console.has_value());
  // Each "WxH" string becomes a (columns, rows) pair, kept in the order given.
  EXPECT_EQ(F.Console->Modes, (std::vector<std::pair<int, int>>{{80, 25}, {128, 40}}));
  ASSERT_TRUE(F.Graphics.has_value());
  // "mode" and "refused" are indices into the graphics mode list, not sizes.
  EXPECT_EQ(F.Graphics->Current, 1u);
  EXPECT_EQ(F.Graphics->Refused, (std::set<uint32_t>{0}));

  // The list lives in the configuration database, as the driver reads it.
  const ConfigValueSpec* Last = Value(P, FlashPartTokenSpaceGuid, LastFlashPartToken);
  // The remembered part is written as a 32-bit value, and "generic" resolves to the SFDP part's
  // token number.
  ASSERT_NE(Last, nullptr);
  EXPECT_EQ(Last->Type, ConfigValueSpec::Kind::Uint32);
  EXPECT_EQ(Last->Number, SfdpPartToken);
  // The controller's mapped base is declared as a 32-bit configuration value whenever a controller
  // is described.
  const ConfigValueSpec* Mapped = Value(P, FlashLayoutTokenSpaceGuid, BiosRegionMappedBaseToken);
  ASSERT_NE(Mapped, nullptr) << "the controller's set-up writes it; the platform declares it";
  EXPECT_EQ(Mapped->Type, ConfigValueSpec::Kind::Uint32);

  const ConfigValueSpec* Base = Value(P, FlashPartTokenSpaceGuid, 0x100);
  ASSERT_NE(Base, nullptr);
  // The base record, traced byte by byte: interface parallel-direct is 1 and id 0x1234 is 34 12 00
  // 00, both 32-bit little-endian, as is aux 9. Then come two 16-bit fields: block-units 16 gives
  // 10 00 and block-count 3000 (0x0BB8) gives B8 0B.
  EXPECT_EQ(Base->Bytes, (std::vector<uint8_t>{1, 0, 0, 0, 0x34, 0x12, 0, 0, 9, 0, 0, 0, 16, 0, 0xB8, 0x0B}));
  const ConfigValueSpec* Parallel = Value(P, FlashPartCommandTokenSpaceGuid, 0x100);
  ASSERT_NE(Parallel, nullptr);
  // A parallel part's command record is 28 bytes long, and its identifier address is a 64-bit
  // field at offset 4.
  ASSERT_EQ(Parallel->Bytes.size(), 28u);
  uint64_t IdAddress;
  // The field is copied out with memcpy because offset 4 is not 8-byte aligned.
  std::memcpy(&IdAddress, &Parallel->Bytes[4], 8);
  EXPECT_EQ(IdAddress, 0xFFF00000u);
  ASSERT_NE(Value(P, FlashPartInfoATokenSpaceGuid, 0x100), nullptr);
  // Information fields are stored as their raw hex bytes, in their own token space.
  EXPECT_EQ(Value(P, FlashPartInfoATokenSpaceGuid, 0x100)->Bytes, (std::vector<uint8_t>{0x41, 0x42, 0x43, 0x44}));

  const ConfigValueSpec* Spi = Value(P, FlashPartCommandTokenSpaceGuid, 0x200);
  ASSERT_NE(Spi, nullptr);
  // An SPI part's command record is 40 bytes long, with its 12 opcode bytes starting at offset 4.
  // Byte 5 is therefore the second opcode in "02 20 03 ...", which is 0x20.
  ASSERT_EQ(Spi->Bytes.size(), 40u);
  EXPECT_EQ(Spi->Bytes[5], 0x20) << "opcode byte 1: the 4 KiB erase";
  EXPECT_EQ(Spi->Bytes[19], 1) << "write granularity";
  EXPECT_EQ(Spi->Bytes[20], 5) << "identifier-read mode";
  // "extra" 0x11223344 is stored little-endian, starting at offset 24, so its first byte is 0x44.
  EXPECT_EQ(Spi->Bytes[24], 0x44);
  // The erase block size is little-endian at offset 32: 4096 is 0x1000, so byte 32 is 0x00 and
  // byte 33 is 0x10.
  EXPECT_EQ(Spi->Bytes[33], 0x10) << "erase block size 0x1000";
  EXPECT_EQ(Spi->Bytes[36], 7);

  // "base-hex" replaces the built base record with its bytes verbatim, and "command-block": false
  // leaves the command record undeclared.
  EXPECT_EQ(Value(P, FlashPartTokenSpaceGuid, 0x300)->Bytes, (std::vector<uint8_t>{3}));
  EXPECT_EQ(Value(P, FlashPartCommandTokenSpaceGuid, 0x300), nullptr);
  // A numeric interface that no name stands for is written raw into the record's first byte.
  EXPECT_EQ(Value(P, FlashPartTokenSpaceGuid, 0x400)->Bytes[0], 7);
}

// A datasheet's "EF 40 18" is the identifier the part sends in that byte order: 0x1840EF.
TEST(FlashScenario, PartIdentifiersAsADatasheetWritesThem) {
  struct Case {
    const char* Label;
    const char* Id;
    std::optional<uint32_t> Value;  // none: refused at flash-part.id
  } Cases[] = {
      {"bytes as the part sends them", "\"EF 40 18\"", 0x1840EFu},
      {"the same as a number", "\"0x1840EF\"", 0x1840EFu},
      {"four bytes", "\"C2 20 19 00\"", 0x1920C2u},
      {"five bytes are too many", "\"C2 20 19 00 01\"", std::nullopt},
      {"two blanks between bytes", "\"EF  40 18\"", std::nullopt},
      {"a byte of three digits", "\"EF 400 18\"", std::nullopt},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    // The identifier text in each case already carries its JSON quotes, so it is spliced in
    // directly.
    ScenarioLoad Load = ParseScenario(std::string(R"J({"flash-part": {"interface": "spi", "id": )J") + C.Id + "}}");
    if (!C.Value) {
      ASSERT_FALSE(Load.Errors.empty());
      EXPECT_EQ(Load.Errors[0].Where, "flash-part.id");
      // Every refusal quotes the accepted byte form "EF 40 18", so the message shows the user how
      // to write it.
      EXPECT_NE(Load.Errors[0].Message.find("\"EF 40 18\""), std::string::npos) << Load.Errors[0].Message;
      continue;
    }
    // As above, the message is evaluated only when Errors is non-empty.
    ASSERT_TRUE(Load.Errors.empty()) << Load.Errors[0].Message;
    ASSERT_TRUE(Load.Value->Platform.FlashParts.Part.has_value());
    EXPECT_EQ(Load.Value->Platform.FlashParts.Part->Id, *C.Value);
  }
}

TEST(FlashScenario, BadInputIsRefusedAtItsField) {
  // Each case gives a label, the scenario JSON, the JSON path at which the refusal must be
  // reported, and a fragment its message must contain. Ranges are reported in hex, so a one-entry
  // mode list gives "from 0 to 0x0".
  const RefusalCase Cases[] = {
      {"unknown controller key", R"J({"spi-controller": {"freg": 1}})J", "spi-controller.freg", "unknown key"},
      {"density code out of range", R"J({"spi-controller": {"density": [16]}})J", "spi-controller.density[0]", "from 0 to 0xF"},
      {"three density codes", R"J({"spi-controller": {"density": [1, 2, 3]}})J", "spi-controller.density", "one or two density codes"},
      {"two components, one code", R"J({"spi-controller": {"components": 2, "density": [5]}})J", "spi-controller.density",
       "each of the 2 components"},
      {"no components", R"J({"spi-controller": {"components": 0}})J", "spi-controller.components", "1 or 2, found 0"},
      {"absent controller with a descriptor", R"J({"spi-controller": {"present": false, "freg1": 1}})J", "spi-controller.freg1",
       "this platform has none"},
      {"vendor identifier too wide", R"J({"spi-controller": {"vendor-id": "0x10000"}})J", "spi-controller.vendor-id", "0xFFFF"},
      {"fitted part without interface", R"J({"flash-part": {"id": 1}})J", "flash-part.interface", "missing"},
      {"fitted part of another interface", R"J({"flash-part": {"interface": "usb", "id": 1}})J", "flash-part.interface",
       "\"spi\" or \"parallel\""},
      {"SPI part without identifier", R"J({"flash-part": {"interface": "spi"}})J", "flash-part.id", "missing"},
      {"parallel key on an SPI part", R"J({"flash-part": {"interface": "spi", "id": 1, "sequence": "unlock"}})J",
       "flash-part.sequence", "unknown key"},
      {"parallel identifier too wide", R"J({"flash-part": {"interface": "parallel", "id": "0x10000"}})J", "flash-part.id", "0xFFFF"},
      {"parallel window outside boot flash", R"J({"flash-part": {"interface": "parallel", "id": 1, "base": "0x1000"}})J",
       "flash-part", "inside 0xF0000000 to 0xFFFFFFFF"},
      {"parallel sequence", R"J({"flash-part": {"interface": "parallel", "id": 1, "sequence": "toggle"}})J", "flash-part.sequence",
       "\"unlock\""},
      {"SFDP signature", R"J({"flash-part": {"interface": "spi", "id": 1, "sfdp": {"signature": "SFD"}}})J",
       "flash-part.sfdp.signature", "four printable characters"},
      {"SFDP pointer too far", R"J({"flash-part": {"interface": "spi", "id": 1, "sfdp": {"table-pointer": "0x10000"}}})J",
       "flash-part.sfdp.table-pointer", "0xFFFF"},
      {"SFDP hex and parameters", R"J({"flash-part": {"interface": "spi", "id": 1, "sfdp": {"hex": "53464450", "density": 1}}})J",
       "flash-part.sfdp", "not both"},
      {"SFDP of another type", R"J({"flash-part": {"interface": "spi", "id": 1, "sfdp": "yes"}})J", "flash-part.sfdp",
       "true, false"},
      {"part list without parts", R"J({"flash-parts": {"remembered": 0}})J", "flash-parts.parts", "missing"},
      {"remembered token's own number", R"J({"flash-parts": {"remembered": "0x20000001", "parts": []}})J",
       "flash-parts.remembered", "never a part"},
      {"token 0", R"J({"flash-parts": {"parts": [{"token": 0, "interface": "spi", "id": 1}]}})J", "flash-parts.parts[0].token",
       "ends the enumeration"},
      {"token given twice",
       R"J({"flash-parts": {"parts": [{"token": 1, "interface": "spi", "id": 1}, {"token": 1, "interface": "spi", "id": 2}]}})J",
       "flash-parts.parts[1].token", "already given by flash-parts.parts[0]"},
      {"token beyond 32 bits", R"J({"flash-parts": {"parts": [{"token": "0x100000000", "interface": "spi", "id": 1}]}})J",
       "flash-parts.parts[0].token", "0xFFFFFFFF"},
      {"unknown interface name", R"J({"flash-parts": {"parts": [{"token": 1, "interface": "nand", "id": 1}]}})J",
       "flash-parts.parts[0].interface", "expected spi, parallel-unlock"},
      {"probed part without identifier", R"J({"flash-parts": {"parts": [{"token": 1, "interface": "spi"}]}})J",
       "flash-parts.parts[0].id", "missing"},
      {"identifier-read mode", R"J({"flash-parts": {"parts": [{"token": 1, "interface": "spi", "id": 1, "id-read-mode": 8}]}})J",
       "flash-parts.parts[0].id-read-mode", "from 0 to 0x7"},
      {"opcodes of the wrong length",
       R"J({"flash-parts": {"parts": [{"token": 1, "interface": "spi", "id": 1, "opcodes": "0220"}]}})J",
       "flash-parts.parts[0].opcodes", "12 opcode bytes"},
      {"block count too wide", R"J({"flash-parts": {"parts": [{"token": 1, "interface": "spi", "id": 1, "block-count": 65536}]}})J",
       "flash-parts.parts[0].block-count", "0xFFFF"},
      {"parallel fields on an SPI part",
       R"J({"flash-parts": {"parts": [{"token": 1, "interface": "spi", "id": 1, "id-address": 5}]}})J", "flash-parts.parts[0]",
       "describe a parallel part"},
      {"SPI fields on a parallel part",
       R"J({"flash-parts": {"parts": [{"token": 1, "interface": "parallel-direct", "id": 1, "id-address": 5, "tail": 1}]}})J",
       "flash-parts.parts[0]", "describe an spi part"},
      {"unlock part without its command addresses",
       R"J({"flash-parts": {"parts": [{"token": 1, "interface": "parallel-unlock", "id": 1, "id-address": 5}]}})J",
       "flash-parts.parts[0].command-a", "missing"},
      {"base record both ways", R"J({"flash-parts": {"parts": [{"token": 1, "base-hex": "03", "id": 1}]}})J",
       "flash-parts.parts[0].id", "one way"},
      {"empty base record", R"J({"flash-parts": {"parts": [{"token": 1, "base-hex": ""}]}})J", "flash-parts.parts[0].base-hex",
       "at least one byte"},
      {"no block and a raw block",
       R"J({"flash-parts": {"parts": [{"token": 1, "base-hex": "03", "command-block": false, "command-hex": "00"}]}})J",
       "flash-parts.parts[0].command-hex", "no command block"},
      {"command-block true", R"J({"flash-parts": {"parts": [{"token": 1, "interface": "spi", "id": 1, "command-block": true}]}})J",
       "flash-parts.parts[0].command-block", "expected false"},
      {"information field too long",
       R"J({"flash-parts": {"parts": [{"token": 1, "interface": "spi", "id": 1, "info-a": "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000AA"}]}})J",
       "flash-parts.parts[0].info-a", "at most 64 bytes"},
      {"the list and config give one token",
       R"J({"config": [{"space": "flash-part", "token": "0x20000001", "type": "uint32", "value": 0}], "flash-parts": {"parts": []}})J",
       "flash-parts", "config[0] already gives flash-part token 0x20000001"},
      {"the list without a configuration database",
       R"J({"services": {"config-database": false}, "flash-parts": {"parts": []}})J", "flash-parts", "configuration database"},
      {"text console without modes", R"J({"text-console": {}})J", "text-console.modes", "missing"},
      {"text mode of the wrong form", R"J({"text-console": {"modes": ["80 by 25"]}})J", "text-console.modes[0]", "such as \"80x25\""},
      {"text mode too wide", R"J({"text-console": {"modes": ["400x25"]}})J", "text-console.modes[0]", "at most 320x120"},
      {"no text mode", R"J({"text-console": {"modes": []}})J", "text-console.modes", "1 to 16 modes"},
      {"graphics mode of zero height", R"J({"graphics-output": {"modes": ["1024x0"]}})J", "graphics-output.modes[0]", "1024x768"},
      {"graphics current mode past the list", R"J({"graphics-output": {"modes": ["1024x768"], "mode": 1}})J",
       "graphics-output.mode", "from 0 to 0x0"},
      {"refused mode past the list", R"J({"graphics-output": {"modes": ["1024x768"], "refused": [3]}})J",
       "graphics-output.refused[0]", "from 0 to 0x0"},
      {"platform services flag", R"J({"services": {"platform-services": 1}})J", "services.platform-services", "true or false"},
  };
  // RefusedAt checks both the reported path and the message fragment, and the label names the
  // failing case.
  for (const RefusalCase& C : Cases) EXPECT_TRUE(RefusedAt(C.Json, C.Where, C.MessagePart)) << C.Label;
}

TEST(FlashReport, AStaleRememberedPartLeadsOnToTheGenericPartAndTheDebugCodeIsShown) {
  // The remembered part is 0x200, but the fitted SPI part answers 0xEF4018, which matches neither
  // listed identifier. The walk therefore has to go on past both SPI parts to the generic one.
  Report R = RunJson(WithParts("\"0x200\"", R"J({"interface": "spi", "id": "0xEF4018"})J",
                               R"J(, "hobs": [{"guid": "debug-code", "hex": "00"}], "services": {"platform-services": true},
                                   "spi-controller": {"components": 2, "density": [5, 4], "freg1": "0x300"},
                                   "text-console": {"modes": ["80x25", "80x50", "128x40"]},
                                   "graphics-output": {"modes": ["800x600", "1024x768"]})J")
                         .c_str());
  const FlashDiagnosticsReport& D = R.Platform.Diagnostics;
  // Two components of 16 MiB and 8 MiB total 24 MiB, mapped just below 4 GiB: 0x100000000 -
  // 0x1800000 = 0xFE800000. The BIOS region starts 0x300000 into the flash (freg1 0x300 in 4 KiB
  // units), so it is mapped at 0xFE800000 + 0x300000 = 0xFEB00000.
  EXPECT_EQ(D.Controller.MappedBase, std::optional<uint32_t>(0xFEB00000u));
  EXPECT_EQ(D.Controller.WriteStatus, "EFI_SUCCESS");
  EXPECT_EQ(D.Controller.Descriptor, "2 components: 16 MiB + 8 MiB; BIOS region from 0x300000");
  EXPECT_TRUE(D.Controller.SpiFlashProtocol);

  const FlashPartReading& P = D.Part;
  EXPECT_EQ(P.RememberedBefore, "0x200");
  // The walk starts at the remembered token and runs forward through the list, ending with the
  // generic part.
  ASSERT_EQ(P.Walk.size(), 3u) << "0x100 lies before the remembered part and is not tried";
  EXPECT_EQ(P.Walk[0].Token, "0x200");
  EXPECT_EQ(P.Walk[0].Identifier, "0x1740EF");
  EXPECT_EQ(P.Walk[0].Result, "EFI_UNSUPPORTED");
  // Each SPI probe first writes post code 0x41, then reads the identifier in the part's id-read
  // mode: mode 0 for 0x200 and mode 1 for 0x300.
  EXPECT_EQ(OneLine(P.Walk[0].Probe), "post code 0x41; ReadId mode 0 answered 0xEF4018");
  EXPECT_EQ(P.Walk[1].Token, "0x300");
  EXPECT_EQ(OneLine(P.Walk[1].Probe), "post code 0x41; ReadId mode 1 answered 0xEF4018");
  EXPECT_EQ(P.Walk[2].Token, "0x12345678 (generic)");
  EXPECT_EQ(P.Walk[2].Identifier, "by SFDP");
  EXPECT_EQ(P.Walk[2].Result, "EFI_SUCCESS");
  EXPECT_TRUE(P.Walk[2].Identified);
  // The fitted part sets no "sfdp", yet its SFDP still answers, with a 9-word table of 36 bytes at
  // 0x30 that describes a 2 MiB flash.
  EXPECT_EQ(OneLine(P.Walk[2].Probe),
            "post code 0x41; SFDP: 9-word table at 0x30, read 36 bytes; uniform 4 KiB erase (instruction 0x20), 2 MiB");
  EXPECT_EQ(P.Remembered, "0x12345678 (generic)");
  // The SFDP size gives 2 MiB / 4 KiB = 512 blocks, and the identified part replaces the stale
  // remembered one.
  EXPECT_EQ(P.Identified, "0x12345678 (generic): spi, identifier 0x12345678, 512 blocks of 4 KiB (2 MiB), size class 5");

  // There is one 0x41 for each of the three SPI candidates, and CMOS 0x73 keeps the last code
  // written.
  EXPECT_EQ(D.PostCodes.Codes, (std::vector<uint32_t>{0x41, 0x41, 0x41}));
  EXPECT_EQ(D.PostCodes.Cmos73, std::optional<uint8_t>(0x41));
  EXPECT_TRUE(D.PostCodes.MarkerHob);
  EXPECT_EQ(D.PostCodes.DebugCode, "H19DebugCode = 0x11: on, switching to 1024x768 and 128x40");
  // The switch picks mode indices from the scenario's lists: 128x40 is text mode 2 and 1024x768 is
  // graphics mode 1.
  EXPECT_EQ(D.PostCodes.Screen, (std::vector<std::string>{"platform services told: display on", "text mode set to 2 (128x40)",
                                                           "graphics mode set to 1 (1024x768)"}));
  ASSERT_TRUE(D.Console.has_value());
  EXPECT_EQ(D.Console->Columns, 128);
  EXPECT_EQ(D.Console->Graphics, "mode 1: 1024x768");
  ASSERT_EQ(D.Console->Lines.size(), 40u);
  // "Debug code = 41" is 15 characters, and 113 + 15 = 128, so it is right-aligned on the top row.
  EXPECT_EQ(D.Console->Lines[0], std::string(113, ' ') + "Debug code = 41") << "the last 15 columns of the top row";
  // Blank rows hold empty strings, not 128 spaces.
  for (size_t Row = 1; Row < 40; Row++) EXPECT_EQ(D.Console->Lines[Row], "") << Row;

  std::string Text = RenderText(R, false);
  EXPECT_NE(Text.find("  FlashPart               EFI_SUCCESS    tried 0x200 EFI_UNSUPPORTED, 0x300 EFI_UNSUPPORTED, "
                      "0x12345678 (generic) EFI_SUCCESS\n"),
            std::string::npos)
      << Text;
  // The text report boxes each console row between bars and folds the run of blank rows into one
  // line.
  EXPECT_NE(Text.find("  |" + std::string(113, ' ') + "Debug code = 41|\n  (rows 1 to 39 blank)\n"), std::string::npos) << Text;
  // Port 0x80 codes are printed as four hex digits, and the CMOS byte as two.
  EXPECT_NE(Text.find("  Port 0x80: 0x0041, 0x0041, 0x0041\n  CMOS 0x73: 0x41\n"), std::string::npos) << Text;
  const auto Json = RenderJson(R)["platform"]["diagnostics"];
  EXPECT_EQ(Json["flashPart"]["walk"].size(), 3u);
  // The JSON form keeps the codes as numbers.
  EXPECT_EQ(Json["postCodes"]["port80"], nlohmann::ordered_json({0x41, 0x41, 0x41}));
  EXPECT_EQ(Json["textConsole"]["lines"][0], std::string(113, ' ') + "Debug code = 41");
}

TEST(FlashReport, EachWalkAsTheDriverTookIt) {
  struct Case {
    const char* Label;
    std::string Json;
    std::vector<std::string> Walk;  // token: result: probe
    const char* Remembered;
    std::vector<uint32_t> Codes;
  } Cases[] = {
      {"the remembered part answers: the only one tried",
       WithParts("\"0x300\"", R"J({"interface": "spi", "id": "0x1840EF"})J"),
       {"0x300: EFI_SUCCESS: post code 0x41; ReadId mode 1 answered 0x1840EF"}, "0x300", {0x41}},
      {"nothing remembered: from the first part, a parallel part answering its identifier",
       WithParts("0", R"J({"interface": "parallel", "id": "0x00BF"})J"),
       {"0x100: EFI_SUCCESS: wrote 0xAA to 0xFFF05555, 0x55 to 0xFFF02AAA, 0x90 to 0xFFF05555; identifier at 0xFFF00000 answered 0x00BF"},
       "0x100", {}},
      {"an SPI part's candidates without the SPI flash protocol; the parallel part does not answer",
       WithParts("0", R"J({"interface": "parallel", "id": "0x00C2"})J"),
       {"0x100: EFI_UNSUPPORTED: wrote 0xAA to 0xFFF05555, 0x55 to 0xFFF02AAA, 0x90 to 0xFFF05555; identifier at 0xFFF00000 answered 0x00C2",
        "0x200: EFI_UNSUPPORTED: post code 0x41; no SPI flash protocol: nothing answers",
        "0x300: EFI_UNSUPPORTED: post code 0x41; no SPI flash protocol: nothing answers",
        "0x12345678 (generic): EFI_UNSUPPORTED: post code 0x41; no SPI flash protocol: nothing answers"},
       "0x12345678 (generic)", {0x41, 0x41, 0x41}},
      {"no part fitted: the parallel probe reads an open bus",
       R"J({"flash-parts": {"parts": [{"token": 5, "interface": "parallel-direct", "id": "0x00BF", "id-address": "0xFFF00000"}]}})J",
       {"0x5: EFI_UNSUPPORTED: wrote 0x90 to 0xFFF00000; identifier at 0xFFF00000 answered 0xFFFF",
        "0x12345678 (generic): passed over: no base record"},
       "0x12345678 (generic)", {}},
      {"a flash without SFDP keeps the generic part as configured",
       R"J({"flash-part": {"interface": "spi", "id": 1, "sfdp": false},
            "flash-parts": {"parts": [{"token": "generic", "interface": "spi", "id": "sfdp"}]}})J",
       {"0x12345678 (generic): EFI_SUCCESS: post code 0x41; no \"SFDP\" signature: kept as configured"}, "0x12345678 (generic)",
       {0x41}},
      {"SFDP without uniform 4 KiB erase",
       R"J({"flash-part": {"interface": "spi", "id": 1, "sfdp": {"erase-flags": "0x04"}},
            "flash-parts": {"parts": [{"token": "generic", "interface": "spi", "id": "sfdp"}]}})J",
       {"0x12345678 (generic): EFI_UNSUPPORTED: post code 0x41; SFDP: 9-word table at 0x30, read 36 bytes; no uniform 4 KiB erase"},
       "0x12345678 (generic)", {0x41}},
      {"SFDP reads failing",
       R"J({"flash-part": {"interface": "spi", "id": 1, "sfdp-read-fails": true},
            "flash-parts": {"parts": [{"token": "generic", "interface": "spi", "id": "sfdp"}]}})J",
       {"0x12345678 (generic): EFI_DEVICE_ERROR: post code 0x41; SFDP header read failed (EFI_DEVICE_ERROR)"},
       "0x12345678 (generic)", {0x41}},
      {"records the driver passes over",
       R"J({"flash-part": {"interface": "spi", "id": 1},
            "flash-parts": {"parts": [{"token": 1, "base-hex": "03", "command-block": false},
                                      {"token": 2, "interface": 9, "id": 1}]}})J",
       {"0x1: passed over: base record of 1 byte: too short, taken as missing",
        "0x2: passed over: interface type 9 is none the driver knows", "0x12345678 (generic): passed over: no base record"},
       "0x12345678 (generic)", {}},
      {"a raw part list that does not declare the remembered token",
       R"J({"flash-part": {"interface": "spi", "id": 1},
            "config": [{"space": "flash-part", "token": 7, "type": "bytes", "hex": "0300000001000000000000001000000F"},
                       {"space": "flash-part-command", "token": 7, "type": "bytes", "hex": "00"}]})J",
       {"0x7: passed over: command block of 1 byte: too short, taken as missing",
        "0x12345678 (generic): passed over: no base record"},
       "0x12345678 (generic), refused by the database: EFI_NOT_FOUND", {}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    Report R = RunJson(C.Json.c_str());
    const FlashPartReading& P = R.Platform.Diagnostics.Part;
    std::vector<std::string> Walk;
    // Each candidate is flattened to "token: result: probe", dropping the probe part when it is
    // empty, and multi-line probes are joined by OneLine so that they compare as single strings.
    for (const FlashCandidateReading& W : P.Walk) Walk.push_back(W.Token + ": " + W.Result + (W.Probe.empty() ? "" : ": " + OneLine(W.Probe)));
    EXPECT_EQ(Walk, C.Walk);
    // In the last case the remembered write itself fails, so its refusal is appended to the token.
    EXPECT_EQ(P.Remembered, C.Remembered);
    // Only SPI probes write post codes, so walks of parallel or passed-over records leave the list
    // empty.
    EXPECT_EQ(R.Platform.Diagnostics.PostCodes.Codes, C.Codes);
  }
}

TEST(FlashReport, TheControllerAsTheDriverFoundIt) {
  struct Case {
    const char* Label;
    const char* Json;
    std::optional<uint32_t> MappedBase;
    const char* OutcomePart;
  } Cases[] = {
      {"two components", R"J({"spi-controller": {"components": 2, "density": [5, 4], "freg1": "0x300"}})J", 0xFEB00000u,
       "BIOS region mapped at 0xFEB00000"},
      {"one component: the second density code does not count",
       R"J({"spi-controller": {"components": 1, "density": [5, 4], "freg1": "0x300"}})J", 0xFF300000u, "BIOS region mapped at 0xFF300000"},
      {"no controller", R"J({})J", std::nullopt, "nothing answers at PCI 00:1F.5"},
      {"absent function", R"J({"spi-controller": {"present": false}})J", std::nullopt, "nothing answers at PCI 00:1F.5"},
      {"vendor identifier 0xFFFF", R"J({"spi-controller": {"vendor-id": "0xFFFF"}})J", std::nullopt, "vendor identifier is 0xFFFF"},
      {"register-block base 0", R"J({"spi-controller": {"bar": 0}})J", std::nullopt, "base 0x00000000 is not usable"},
      {"register-block base all ones", R"J({"spi-controller": {"bar": "0xFFFFFFFF"}})J", std::nullopt, "base 0xFFFFF000 is not usable"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    // With one component, only the first density code counts: 4 GiB - 16 MiB + 0x300000 =
    // 0xFF300000.
    Report R = RunJson(C.Json);
    const SpiControllerReading& S = R.Platform.Diagnostics.Controller;
    EXPECT_EQ(S.MappedBase, C.MappedBase);
    // The all-ones base is reported as 0xFFFFF000 because the low 12 bits of the register are
    // dropped before the check.
    EXPECT_NE(S.Outcome.find(C.OutcomePart), std::string::npos) << S.Outcome;
    // A register-block base is read exactly when the BIOS region gets mapped.
    EXPECT_EQ(S.SpiBar.has_value(), C.MappedBase.has_value());
  }
}

TEST(FlashReport, TheDebugCodeNeedsTheMarkerHobAndATextConsole) {
  struct Case {
    const char* Label;
    std::string Json;
    const char* DebugCode;
    std::optional<std::string> TopRow;  // none: no text console
  } Cases[] = {
      {"no marker HOB", WithParts("\"0x300\"", R"J({"interface": "spi", "id": "0x1840EF"})J", R"J(, "text-console": {"modes": ["80x25"]})J"),
       "no marker HOB: the display is never consulted", ""},
      {"marker HOB without a text console",
       WithParts("\"0x300\"", R"J({"interface": "spi", "id": "0x1840EF"})J", R"J(, "hobs": [{"guid": "debug-code", "hex": ""}])J"),
       "H19DebugCode absent: undecided (no text console when a code came, or no code)", std::nullopt},
      {"marker HOB and an 80-column console without a 128x40 mode",
       WithParts("\"0x300\"", R"J({"interface": "spi", "id": "0x1840EF"})J",
                 R"J(, "hobs": [{"guid": "debug-code", "hex": ""}], "text-console": {"modes": ["80x25"]})J"),
       "H19DebugCode = 0x11: on, asking for 1024x768 and 128x40: no graphics output, so no 1024x768 switch; no 128x40 "
       "text mode (the modes are 80x25), so the text switch is skipped",
       std::string(65, ' ') + "Debug code = 41"},
      {"a laptop whose modes are neither",
       WithParts("\"0x300\"", R"J({"interface": "spi", "id": "0x1840EF"})J",
                 R"J(, "hobs": [{"guid": "debug-code", "hex": ""}], "text-console": {"modes": ["80x25", "100x31"]},
                    "graphics-output": {"modes": ["1920x1080"]})J"),
       "H19DebugCode = 0x11: on, asking for 1024x768 and 128x40: no 1024x768 graphics mode (the modes are 1920x1080), so "
       "the graphics switch is skipped; no 128x40 text mode (the modes are 80x25, 100x31), so the text switch is skipped",
       std::string(65, ' ') + "Debug code = 41"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    Report R = RunJson(C.Json.c_str());
    const FlashDiagnosticsReport& D = R.Platform.Diagnostics;
    EXPECT_EQ(D.PostCodes.DebugCode, C.DebugCode);
    // The code reaches port 0x80 whether or not a console can show it.
    EXPECT_EQ(D.PostCodes.Codes, (std::vector<uint32_t>{0x41})) << "the port sees every code either way";
    ASSERT_EQ(D.Console.has_value(), C.TopRow.has_value());
    // On an 80-column console the 15-character text sits after 65 blanks, since 65 + 15 = 80.
    if (C.TopRow) EXPECT_EQ(D.Console->Lines[0], *C.TopRow);
  }
}

// Reads a greyscale PNG back: width, height and pixels.
bool ReadPng(const std::string& File, Picture& Out) {
  // The version must be set before begin_read, and the zeroed struct leaves no stale fields.
  png_image Image{};
  Image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&Image, File.c_str())) return false;
  // The format is set after the header is read, so finish_read converts to 8-bit grey.
  // PNG_IMAGE_SIZE then computes width × height bytes.
  Image.format = PNG_FORMAT_GRAY;
  Out.Width = static_cast<int>(Image.width);
  Out.Height = static_cast<int>(Image.height);
  Out.Pixels.assign(PNG_IMAGE_SIZE(Image), 0);
  // Row stride 0 asks for tightly packed rows, which matches the index Y * Width + X used below.
  // The result is false if either step fails.
  return png_image_finish_read(&Image, nullptr, Out.Pixels.data(), 0, nullptr) != 0;
}

TEST(FlashScreen, ThePictureShowsTheDebugCodeInTheTopRightCorner) {
  // The remembered 0x300 matches the fitted part, so no walk past it; the marker HOB and a 128x40
  // mode let the debug code be shown.
  Report R = RunJson(WithParts("\"0x300\"", R"J({"interface": "spi", "id": "0x1840EF"})J",
                               R"J(, "hobs": [{"guid": "debug-code", "hex": ""}], "text-console": {"modes": ["80x25", "128x40"]})J")
                         .c_str());
  // Screen 0 is the system console, and screen 1 is the text console the code is drawn on.
  ASSERT_EQ(R.Views.Screens.size(), 2u);
  EXPECT_EQ(R.Views.Screens[1].Name, "text console (ConOut)");
  const std::string File = (std::filesystem::temp_directory_path() / "pcon-debug-code.png").string();
  // WritePng returns error text, so no text means the file was written.
  ASSERT_EQ(WritePng(DrawScreens(R.Views.Screens), File), "");
  Picture P;
  ASSERT_TRUE(ReadPng(File, P));
  std::filesystem::remove(File);
  // The system console (80x25) above, the 128x40 text console below, each under a title bar.
  const int Title = kCellHeight + 4, Gap = 8;
  // The widest screen, 128 cells, sets the width, plus one border pixel on each side.
  EXPECT_EQ(P.Width, 128 * kCellWidth + 2);
  // Each screen adds its title bar, its rows of cells, 2 border pixels and the gap.
  EXPECT_EQ(P.Height, 2 * Title + 25 * kCellHeight + 40 * kCellHeight + 2 * (2 + Gap));
  // The offset skips the first screen (title, 25 rows, 2 border pixels), then the gap, the second
  // title and that screen's top border pixel.
  const int Top = Title + 25 * kCellHeight + 2 + Gap + Title + 1;  // the text console's first row
  // Counts the pixels brighter than 0x80 inside the cell rectangle spanning the given columns of
  // one row, offset by the 1-pixel left border.
  auto Ink = [&](int FirstColumn, int LastColumn, int Row) {
    int Count = 0;
    for (int Y = Top + Row * kCellHeight; Y < Top + (Row + 1) * kCellHeight; Y++) {
      for (int X = 1 + FirstColumn * kCellWidth; X < 1 + (LastColumn + 1) * kCellWidth; X++) {
        Count += P.Pixels[static_cast<size_t>(Y) * P.Width + X] > 0x80 ? 1 : 0;
      }
    }
    return Count;
  };
  EXPECT_GT(Ink(113, 127, 0), 100) << "\"Debug code = 41\" drawn in the last 15 columns of the top row";
  // The last two columns hold the digits "41".
  EXPECT_GT(Ink(126, 127, 0), 10) << "the digits end at the right edge";
  EXPECT_EQ(Ink(0, 112, 0), 0) << "nothing else on the top row";
  EXPECT_EQ(Ink(0, 127, 1), 0) << "nor below it";
}

}  // namespace
