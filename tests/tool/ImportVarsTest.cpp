// pcon import-vars: efivarfs files and efivar --print dumps into a scenario's variables section.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tool/cli/Commands.h"
#include "tool/devicepath/DevicePathText.h"
#include "tool/scenario/ImportVars.h"
#include "tool/scenario/Scenario.h"

namespace {

namespace fs = std::filesystem;
using pctool::ImportedVariable;

// The GUID of every variable the fixture writes, in the lowercase form efivarfs file names carry;
// messages print it in uppercase.
const char* const kGlobal = "8be4df61-93ca-11d2-aa0d-00e098032b8c";

// Concatenates Text Times times; a count of 0 gives an empty string.
std::string Repeat(const std::string& Text, size_t Times) {
  std::string All;
  while (Times-- > 0) All += Text;
  return All;
}

// Dereferences the parse result unchecked, so it is given only texts that parse.
std::vector<uint8_t> Path(const char* Text) { return *pctool::ParseDevicePathText(Text); }

// efivarfs's form: the attributes, little endian, then the data.
std::vector<uint8_t> EfivarfsBytes(uint32_t Attributes, const std::vector<uint8_t>& Data) {
  // Attributes 7 become the bytes 07 00 00 00, placed ahead of the data.
  std::vector<uint8_t> Bytes = {static_cast<uint8_t>(Attributes), static_cast<uint8_t>(Attributes >> 8),
                                static_cast<uint8_t>(Attributes >> 16), static_cast<uint8_t>(Attributes >> 24)};
  Bytes.insert(Bytes.end(), Data.begin(), Data.end());
  return Bytes;
}

// What efivar 37 (Debian's) printed for four variables of an efivarfs directory made by hand
// (EFIVARFS_PATH=DIR efivar -p -n GUID-NAME, one after the other).
const char* const kEfivarDump =
    "GUID: 8be4df61-93ca-11d2-aa0d-00e098032b8c\n"
    "Name: \"ConOut\"\n"
    "Attributes:\n"
    "\tNon-Volatile\n"
    "\tBoot Service Access\n"
    "\tRuntime Service Access\n"
    "Value:\n"
    "00000000  02 01 0c 00 d0 41 03 0a  00 00 00 00 01 01 06 00  |.....A..........|\n"
    "00000010  00 02 02 03 08 00 00 01  01 80 7f ff 04 00        |..............  |\n"
    "GUID: 8be4df61-93ca-11d2-aa0d-00e098032b8c\n"
    "Name: \"ConInDev\"\n"
    "Attributes:\n"
    "\tBoot Service Access\n"
    "\tRuntime Service Access\n"
    "Value:\n"
    "00000000  02 01 0c 00 d0 41 03 0a  00 00 00 00 01 01 06 00  |.....A..........|\n"
    "00000010  00 1f 02 01 0c 00 d0 41  03 03 00 00 00 00 7f ff  |.......A........|\n"
    "00000020  04 00                                             |..              |\n"
    "GUID: 8be4df61-93ca-11d2-aa0d-00e098032b8c\n"
    "Name: \"ErrOut\"\n"
    "Attributes:\n"
    "\tNon-Volatile\n"
    "\tBoot Service Access\n"
    "Value:\n"
    "00000000  7f 01                                             |..              |\n"
    "GUID: 8be4df61-93ca-11d2-aa0d-00e098032b8c\n"
    "Name: \"Boot0000\"\n"
    "Attributes:\n"
    "\tNon-Volatile\n"
    "\tBoot Service Access\n"
    "\tRuntime Service Access\n"
    "Value:\n"
    "00000000  01 00 00 00                                       |....            |\n";

// Attribute lines add up as bits: Non-Volatile 1, Boot Service Access 2, Runtime Service Access 4.
// So ConOut's three make 7, ConInDev's last two make 6, and ErrOut's first two make 3.
TEST(ImportVars, ReadsEfivarsDump) {
  std::string Why;
  const auto Vars = pctool::ParseEfivarDump(kEfivarDump, Why);
  ASSERT_TRUE(Vars) << Why;
  ASSERT_EQ(Vars->size(), 4u);
  EXPECT_EQ((*Vars)[0].Name, "ConOut");
  EXPECT_EQ((*Vars)[0].Attributes, 7u);
  // The value's hex lines are joined in offset order into one byte string, here the binary form of
  // the device path.
  EXPECT_EQ((*Vars)[0].Data, Path("PciRoot(0x0)/Pci(0x2,0x0)/AcpiAdr(0x80010100)"));
  EXPECT_EQ((*Vars)[1].Attributes, 6u);
  EXPECT_EQ((*Vars)[1].Data, Path("PciRoot(0x0)/Pci(0x1F,0x0)/Acpi(PNP0303,0x0)"));
  EXPECT_EQ((*Vars)[2].Attributes, 3u);
  EXPECT_EQ((*Vars)[2].Data, (std::vector<uint8_t>{0x7F, 0x01}));
  EXPECT_EQ((*Vars)[3].Name, "Boot0000");
  // Being a console variable depends on the name as well as the GUID: Boot0000, under the same
  // GUID, is not one.
  EXPECT_TRUE(pctool::IsImportedConsoleVariable((*Vars)[0].Name, (*Vars)[0].Guid));
  EXPECT_FALSE(pctool::IsImportedConsoleVariable((*Vars)[3].Name, (*Vars)[3].Guid));
}

// Each damaged dump is refused at its line, with what was expected there.
TEST(ImportVars, RefusesMalformedDumpsAtTheLine) {
  const std::string Head = "GUID: 8be4df61-93ca-11d2-aa0d-00e098032b8c\nName: \"ConOut\"\nAttributes:\n\tNon-Volatile\nValue:\n";
  // One full line of 16 bytes, whose text column agrees with its bytes.
  const std::string Full = "00000000  02 01 0c 00 d0 41 03 0a  00 00 00 00 01 01 06 00  |.....A..........|\n";
  struct Case {
    const char* Label;
    std::string Text;
    const char* Expected;
  } Cases[] = {
      {"not a dump", "ConOut: 02010c00\n", "line 1: expected \"GUID: \""},
      {"bad guid", "GUID: 8be4df61-93ca\n", "line 1: expected a GUID"},
      {"no name", "GUID: 8be4df61-93ca-11d2-aa0d-00e098032b8c\nAttributes:\n", "line 2: expected Name:"},
      {"unknown attribute", "GUID: 8be4df61-93ca-11d2-aa0d-00e098032b8c\nName: \"ConOut\"\nAttributes:\n\tSecret\n",
       "line 4: unknown attribute \"Secret\""},
      {"attribute twice", Head.substr(0, Head.size() - 7) + "\tNon-Volatile\nValue:\n", "line 5: attribute listed twice"},
      {"no attribute", "GUID: 8be4df61-93ca-11d2-aa0d-00e098032b8c\nName: \"ConOut\"\nAttributes:\nValue:\n",
       "line 4: no attribute is listed"},
      {"no bytes", Head, "line 6: the value of ConOut has no bytes"},
      {"offset gap", Head + "00000010  7f ff 04 00                                       |....            |\n",
       "line 6: the line's offset is not where the previous line ended (0 bytes)"},
      {"text column disagrees", Head + "00000000  7f ff 04 00                                       |.A..            |\n",
       "line 6: the |text| column does not show"},
      {"text column missing", Head + "00000000  7f ff 04 00\n", "line 6: expected the |text| column"},
      {"odd digit", Head + "00000000  7f f 04 00                                        |...             |\n",
       "line 6: expected two hex digits for a byte at column 14"},
      {"seventeen bytes", Head + "00000000  " + Repeat("00 ", 17) + " |" + Repeat(".", 17) + "|\n",
       "line 6: more than 16 bytes on one line"},
      {"line after a short one",
       Head + "00000000  7f ff                                             |..              |\n" +
           "00000002  04 00                                             |..              |\n",
       "line 7: a hex dump line after a short one"},
      {"ends in the block", "GUID: 8be4df61-93ca-11d2-aa0d-00e098032b8c\nName: \"ConOut\"\n", "line 3: the dump ends inside the block of ConOut"},
      {"NUL byte", Head + Full + std::string(1, '\0'), "holds a NUL byte"},
      {"empty", "", "holds no variable"},
  };
  // Why must begin with the expected text (rfind at position 0), so each Expected is a prefix of
  // the message, line number included.
  for (const Case& C : Cases) {
    std::string Why;
    EXPECT_FALSE(pctool::ParseEfivarDump(C.Text, Why)) << C.Label;
    EXPECT_EQ(Why.rfind(C.Expected, 0), 0u) << C.Label << ": " << Why;
  }
  // Blank lines between blocks and CR LF line ends, as a dump copied around may have, are read.
  std::string Why;
  // The leading "\n" puts a blank line before the first block.
  std::string Crlf = "\n" + Head + Full;
  // Puts "\r" before each "\n". Stepping by 2 moves past both the inserted "\r" and its "\n", so
  // the same newline is not found again: "\nGUID" becomes "\r\nGUID".
  for (size_t At = 0; (At = Crlf.find('\n', At)) != std::string::npos; At += 2) Crlf.insert(At, "\r");
  // The two copies, separated by one more blank CRLF line, read as two variables.
  const auto Vars = pctool::ParseEfivarDump(Crlf + "\r\n" + Crlf, Why);
  ASSERT_TRUE(Vars) << Why;
  EXPECT_EQ(Vars->size(), 2u);
}

// A file name is NAME-GUID, with the GUID taken from the end in either letter case, so a name may
// hold hyphens. An empty name, no GUID, a GUID one digit short, or "_" instead of "-" is not a
// variable's file.
TEST(ImportVars, EfivarfsNamesAndFiles) {
  struct NameCase {
    const char* File;
    const char* Name;  // nullptr: not a variable's file name
  } Names[] = {
      {"ConOut-8be4df61-93ca-11d2-aa0d-00e098032b8c", "ConOut"},
      {"Boot-Next-8BE4DF61-93CA-11D2-AA0D-00E098032B8C", "Boot-Next"},
      {"-8be4df61-93ca-11d2-aa0d-00e098032b8c", nullptr},
      {"ConOut", nullptr},
      {"ConOut-8be4df61-93ca-11d2-aa0d-00e098032b8", nullptr},
      {"ConOut_8be4df61-93ca-11d2-aa0d-00e098032b8c", nullptr},
      {"dump.txt", nullptr},
  };
  for (const NameCase& C : Names) {
    const auto Parsed = pctool::ParseEfivarfsName(C.File);
    ASSERT_EQ(Parsed.has_value(), C.Name != nullptr) << C.File;
    if (C.Name != nullptr) EXPECT_EQ(Parsed->Name, C.Name) << C.File;
  }

  // One parsed name serves every file case; the cases differ only in content.
  const pctool::EfivarfsName ConOut = *pctool::ParseEfivarfsName(std::string("ConOut-") + kGlobal);
  struct FileCase {
    const char* Label;
    std::vector<uint8_t> Bytes;
    const char* Problem;  // nullptr: read
  } Files[] = {
      {"a path", EfivarfsBytes(7, Path("PciRoot(0x0)/Pci(0x2,0x0)")), nullptr},
      {"three bytes", {7, 0, 0}, "holds 3 bytes"},
      {"attributes 0", EfivarfsBytes(0, {0x7F, 0xFF, 4, 0}), "its attributes are 0"},
      {"no data", EfivarfsBytes(7, {}), "holds attributes but no data"},
      {"over 1 MiB", EfivarfsBytes(7, std::vector<uint8_t>(pctool::kMaxImportedVariableBytes + 1)), "holds more than 1 MiB"},
  };
  // A file must hold four attribute bytes, nonzero attributes, at least one data byte, and at most
  // kMaxImportedVariableBytes of data; each refusal's message starts with Problem.
  for (const FileCase& C : Files) {
    std::string Why;
    const auto Var = pctool::ParseEfivarfsFile(ConOut, C.Bytes, Why);
    ASSERT_EQ(Var.has_value(), C.Problem == nullptr) << C.Label << ": " << Why;
    if (Var) {
      EXPECT_EQ(Var->Attributes, 7u);
      // The data is everything after the four attribute bytes.
      EXPECT_EQ(Var->Data, std::vector<uint8_t>(C.Bytes.begin() + 4, C.Bytes.end()));
    } else {
      EXPECT_EQ(Why.rfind(C.Problem, 0), 0u) << C.Label << ": " << Why;
    }
  }
}

// The section reads back through the scenario reader to the same bytes and attributes.
TEST(ImportVars, SectionReadsBackAsTheSameVariables) {
  // Takes the GUID by parsing NAME-GUID as a file name, so it has the form the efivarfs reader
  // produces.
  auto Var = [](const char* Name, uint32_t Attributes, std::vector<uint8_t> Data, const char* Guid = kGlobal) {
    ImportedVariable V;
    V.Name = Name;
    V.Guid = pctool::ParseEfivarfsName(std::string(Name) + "-" + Guid)->Guid;
    V.Attributes = Attributes;
    V.Data = std::move(Data);
    return V;
  };
  const std::vector<ImportedVariable> Vars = {
      Var("ErrOutDev", 6, Path("PciRoot(0x0)/Pci(0x1F,0x0)/Serial(0x0)/Uart(115200,8,N,1)/VenPcAnsi()")),
      Var("ConOut", 7, Path("PciRoot(0x0)/Pci(0x2,0x0)/AcpiAdr(0x80010100),PciRoot(0x0)/Pci(0x1F,0x0)/Serial(0x0)")),
      Var("ConIn", 0x27, Path("UsbHID(0xFFFF,0xFFFF,0x1,0x1)")),     // attributes not the default
      Var("ErrOut", 7, {0x7F, 0x01}),                                  // not a device path
      Var("ConOutDev", 6, {0x7F, 0xFF, 0x04, 0x00}),                   // only an end node
      Var("Boot0000", 7, {1, 0, 0, 0}),                                // not a console variable
      Var("ConOut", 7, Path("PciRoot(0x0)"), "12345678-9abc-def0-1122-334455667788"),  // another vendor's
  };
  std::vector<std::string> Notes;
  // Notes gathers one line for each value kept as hex.
  const nlohmann::ordered_json Section = pctool::VariablesSection(Vars, &Notes);
  std::vector<std::string> Keys;
  for (const auto& [Key, Value] : Section.items()) Keys.push_back(Key);
  // Boot0000 and the ConOut under another GUID are left out; the keys come in the section's own
  // order, not the input's.
  EXPECT_EQ(Keys, (std::vector<std::string>{"ConIn", "ConOut", "ErrOut", "ConOutDev", "ErrOutDev"}));
  // ConOut, a path with attributes 7, is written as plain device-path text; ConIn's 0x27 forces an
  // object carrying attributes, and ErrOut's bytes become hex.
  EXPECT_TRUE(Section["ConOut"].is_string()) << Section.dump();
  EXPECT_EQ(Section["ConIn"]["attributes"], 0x27);
  EXPECT_EQ(Section["ErrOut"]["hex"], "7F01");
  // Only the two values that are not device paths get notes; an end node alone does not count as a
  // path.
  ASSERT_EQ(Notes.size(), 2u);
  EXPECT_EQ(Notes[0].rfind("ErrOut: not a device path (", 0), 0u) << Notes[0];
  EXPECT_EQ(Notes[1], "ConOutDev: not a device path (only an end node): kept as bytes in hex");

  const nlohmann::ordered_json Scenario = {{"version", 1}, {"variables", Section}};
  // The section goes into a version 1 scenario so that the scenario reader parses it exactly as
  // written.
  const pctool::ScenarioLoad Loaded = pctool::ParseScenario(Scenario.dump());
  ASSERT_TRUE(Loaded.Value) << (Loaded.Errors.empty() ? "" : Loaded.Errors[0].Message);
  ASSERT_EQ(Loaded.Value->Variables.size(), 5u);
  for (const pctool::VariableSpec& Read : Loaded.Value->Variables) {
    bool Matched = false;
    for (const ImportedVariable& V : Vars) {
      // Matches by name among console variables only, so the other vendor's ConOut never pairs
      // with the ConOut read back.
      if (V.Name != Read.Name || !pctool::IsImportedConsoleVariable(V.Name, V.Guid)) continue;
      Matched = true;
      EXPECT_EQ(Read.Data, V.Data) << V.Name;
      EXPECT_EQ(Read.Attributes, V.Attributes) << V.Name;
    }
    EXPECT_TRUE(Matched) << Read.Name;
  }
}

// Each test gets its own efivarfs-like directory: four variable files and a README. It is named by
// process id and test name, so separate runs do not share it.
class ImportVarsCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = fs::temp_directory_path() / ("pcon-import-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears whatever an earlier run under the same name left, before writing.
    fs::remove_all(Dir);
    fs::create_directories(Dir / "efivars");
    Write("ConOut", 7, Path("PciRoot(0x0)/Pci(0x2,0x0)/AcpiAdr(0x80010100)"));
    Write("ConInDev", 6, Path("PciRoot(0x0)/Pci(0x1F,0x0)/Acpi(PNP0303,0x0)"));
    Write("ErrOut", 3, {0x7F, 0x01});
    Write("Boot0000", 7, {1, 0, 0, 0});
    std::ofstream(Dir / "efivars" / "README") << "not a variable\n";
  }
  void TearDown() override { fs::remove_all(Dir); }
  // Writes one binary file named NAME-GUID holding the attributes and then the data.
  void Write(const std::string& Name, uint32_t Attributes, const std::vector<uint8_t>& Data) {
    const auto Bytes = EfivarfsBytes(Attributes, Data);
    std::ofstream(Dir / "efivars" / (Name + "-" + kGlobal), std::ios::binary)
        .write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
  }
  // Out and Err are emptied before each call, so every check sees only that import's output; Stdin
  // is what "-" reads.
  int Import(const std::vector<std::string>& Paths, const std::string& Stdin = "") {
    std::istringstream In(Stdin);
    Out.str("");
    Err.str("");
    return pctool::cli::ImportVarsCommand(Paths, In, Out, Err);
  }

  fs::path Dir;
  std::ostringstream Out, Err;
};

TEST_F(ImportVarsCommandTest, ADirectoryAndTheSameVariablesDumpedByEfivarGiveOneScenario) {
  ASSERT_EQ(Import({(Dir / "efivars").string()}), 0) << Err.str();
  const std::string FromDirectory = Out.str();
  const auto Scenario = nlohmann::ordered_json::parse(FromDirectory);
  // Attribute defaults show here: ConOut at 7 and ConInDev at 6 are bare path text, while ErrOut
  // at 3 keeps an attributes member. Boot0000 and README are skipped.
  EXPECT_EQ(Scenario["variables"].dump(),
            "{\"ConOut\":\"PciRoot(0x0)/Pci(0x2,0x0)/AcpiAdr(0x80010100)\",\"ErrOut\":{\"hex\":\"7F01\",\"attributes\":3},"
            "\"ConInDev\":\"PciRoot(0x0)/Pci(0x1F,0x0)/Acpi(PNP0303,0x0)\"}");
  EXPECT_TRUE(pctool::ParseScenario(FromDirectory).Value);
  const std::string Said = Err.str();
  EXPECT_NE(Said.find("skipped " + (Dir / "efivars" / "Boot0000-").string() + kGlobal +
                      ": Boot0000 (8BE4DF61-93CA-11D2-AA0D-00E098032B8C) is not a console variable\n"),
            std::string::npos) << Said;
  EXPECT_NE(Said.find("README: not named NAME-GUID"), std::string::npos) << Said;
  EXPECT_NE(Said.find("3 console variables imported (ConOut, ErrOut, ConInDev), 1 other variable skipped"),
            std::string::npos) << Said;

  // Debian's efivar, reading the same directory as its efivarfs, prints the dump that is read back.
  std::string Dump;
  // The efivar tool, pointed at the fixture directory through EFIVARFS_PATH, prints each variable;
  // the outputs are concatenated into one dump.
  for (const char* Name : {"ConOut", "ConInDev", "ErrOut", "Boot0000"}) {
    const std::string Command = "EFIVARFS_PATH='" + (Dir / "efivars").string() + "/' efivar -p -n " + kGlobal + "-" + Name;
    // pclose as the deleter closes the pipe on every exit, including a failing ASSERT below.
    std::unique_ptr<FILE, int (*)(FILE*)> Pipe(popen(Command.c_str(), "r"), pclose);
    ASSERT_TRUE(Pipe);
    char Chunk[4096];
    size_t Got;
    while ((Got = fread(Chunk, 1, sizeof Chunk, Pipe.get())) > 0) Dump.append(Chunk, Got);
  }
  // Without "ErrOut" in the output the tool did not run as needed, and the message shows what it
  // printed.
  ASSERT_NE(Dump.find("Name: \"ErrOut\""), std::string::npos) << "efivar (scripts/setup.sh installs it) printed: " << Dump;
  ASSERT_EQ(Import({"-"}, Dump), 0) << Err.str();
  // The dump of the same files must give the same variables section.
  EXPECT_EQ(nlohmann::ordered_json::parse(Out.str())["variables"], Scenario["variables"]);
}

TEST_F(ImportVarsCommandTest, RefusesAMalformedFileInOneLineAndPrintsNothing) {
  // Rewrites ConOut with attributes only. One bad file fails the whole directory import with
  // status 1 and no scenario output.
  Write("ConOut", 7, {});
  EXPECT_EQ(Import({(Dir / "efivars").string()}), 1);
  EXPECT_EQ(Out.str(), "");
  EXPECT_EQ(Err.str(), "pcon: " + (Dir / "efivars" / "ConOut-").string() + kGlobal +
                           ": malformed efivarfs file: holds attributes but no data; a stored variable has at least one byte\n");

  std::ofstream(Dir / "dump.txt") << "GUID: 8be4df61-93ca-11d2-aa0d-00e098032b8c\nName: \"ConOut\"\nValue:\n";
  EXPECT_EQ(Import({(Dir / "dump.txt").string()}), 1);
  EXPECT_EQ(Err.str(), "pcon: " + (Dir / "dump.txt").string() + ": not an efivar --print dump: line 3: expected \"Attributes:\"\n");
  EXPECT_EQ(Out.str(), "");

  // Files without an end are read no further than one byte past what they may hold.
  const fs::path Endless = Dir / (std::string("ConOut-") + kGlobal);
  // /dev/zero never ends. Under a variable-shaped name it is read as an efivarfs file and stopped
  // past the 1 MiB data limit.
  fs::create_symlink("/dev/zero", Endless);
  EXPECT_EQ(Import({Endless.string()}), 1);
  EXPECT_EQ(Err.str(), "pcon: " + Endless.string() + ": malformed efivarfs file: holds more than 1 MiB of data\n");
  // Under its own name it is taken as a dump and stopped at 16 MiB.
  EXPECT_EQ(Import({"/dev/zero"}), 1);
  EXPECT_EQ(Err.str(), "pcon: /dev/zero: more than 16 MiB; an efivar --print dump is read up to 16 MiB\n");
  EXPECT_EQ(Out.str(), "");
}

TEST_F(ImportVarsCommandTest, RefusesAVariableGivenTwiceAndAnImportWithoutConsoleVariables) {
  // ConOut under the same GUID from both the directory and the dump on standard input is refused,
  // and the message names both sources.
  ASSERT_EQ(Import({(Dir / "efivars").string(), "-"}, kEfivarDump), 1);
  EXPECT_NE(Err.str().find("standard input: ConOut (8BE4DF61-93CA-11D2-AA0D-00E098032B8C) is also given by " +
                           (Dir / "efivars" / "ConOut-").string() + kGlobal),
            std::string::npos) << Err.str();
  EXPECT_EQ(Out.str(), "");

  // A file holding only Boot0000 imports no console variable, and that is refused.
  EXPECT_EQ(Import({(Dir / "efivars" / (std::string("Boot0000-") + kGlobal)).string()}), 1);
  EXPECT_NE(Err.str().find("no console variable"), std::string::npos) << Err.str();
  EXPECT_EQ(Import({(Dir / "missing").string()}), 1);
  EXPECT_NE(Err.str().find("missing: no such file or directory"), std::string::npos) << Err.str();
}

}  // namespace
