// pcon's command line: subcommands, help, exit statuses, one-line reasons, and no report at all
// when the scenario is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "support/Pcon.h"
#include "tool/cli/Cli.h"

namespace {

namespace fs = std::filesystem;

// Writes Text under Name in the test temporary directory and returns the full path. Binary mode
// keeps the bytes as given. The stream is a temporary, so it is flushed and closed at the end of
// the statement, before the path is handed to pcon. Reusing a name overwrites the earlier file.
std::string TempFile(const std::string& Name, const std::string& Text) {
  fs::path File = fs::path(testing::TempDir()) / Name;
  std::ofstream(File, std::ios::binary) << Text;
  return File.string();
}

// Counts newline characters, so "a\n" is one line and a last line without a newline is not
// counted. The one-line checks below therefore also require the message to end in '\n'.
size_t LineCount(const std::string& Text) { return static_cast<size_t>(std::count(Text.begin(), Text.end(), '\n')); }

// Each row gives arguments, the expected exit status and a piece of stdout and stderr. In the
// table, 0 is help, 2 is a usage mistake, and 1 is input that could not be read or was refused.
TEST(Cli, ExitStatusAndOneLineReasons) {
  // Valid JSON that the scenario reader must refuse because of its device kind.
  std::string Bad = TempFile("bad.json", R"J({"devices": [{"name": "k", "kind": "mouse", "path": null}]})J");
  // Truncated JSON, refused before any scenario checks run.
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
      {"unknown subcommand", {"flash"}, 2, "", "pcon: unknown subcommand \"flash\"; expected run, check, boot, lava, vars, devtree, handles, bindings, drivers, memmap, hex, screen, devpath or import-vars"},
      {"bad colour", {"run", "--color=sometimes"}, 2, "", "pcon: --color: sometimes not in {auto,always,never}"},
      {"unknown option", {"run", "--verbose"}, 2, "", "pcon: "},
      {"missing file", {"run", "/nonexistent/platform.json"}, 1, "", "cannot read: No such file or directory"},
      {"directory", {"run", testing::TempDir()}, 1, "", "is a directory; expected a scenario file"},
      {"refused scenario", {"run", Bad}, 1, "", "devices[0].kind: unknown device kind \"mouse\""},
      {"not JSON", {"run", Broken}, 1, "", "not valid JSON"},
      {"check without files", {"check"}, 2, "", "scenarios is required"},
      {"a device that never ends", {"run", "/dev/zero"}, 1, "", "pcon: /dev/zero: more than 16 MiB; a scenario may be at most 16 MiB"},
      {"checking a device that never ends", {"check", "/dev/zero"}, 1, "", "/dev/zero: more than 16 MiB"},
      {"control characters in a device path", {"devpath", "Uart(115200,8,\x1b[5m,1)"}, 1, "", "\\x1B[5m"},
      {"boot given a device as the driver", {"boot", "--driver", "/dev/zero"}, 1, "",
       "pcon: /dev/zero: is not a regular file (a device, a FIFO or a socket); --driver takes the driver image file"},
      {"boot given a directory as the driver", {"boot", "--driver", testing::TempDir()}, 1, "",
       "is a directory; --driver takes the driver image file (PlatformConsole.efi)"},
      {"boot given no driver at all", {"boot", "--driver", "/nonexistent/PlatformConsole.efi"}, 1, "",
       "pcon: /nonexistent/PlatformConsole.efi: no such file; --driver takes the driver image (PlatformConsole.efi)"},
      {"control characters in a subcommand", {"\x1b]0;x\x07"}, 2, "", "unknown subcommand \"\\x1B]0;x\\x07\""},
      {"control characters in run's picture path", {"run", "--screen", "/nonexistent/\x1b[2Jx.png"}, 1,
       "Platform console driver on", "pcon: /nonexistent/\\x1B[2Jx.png: cannot write: No such file or directory"},
      {"control characters in screen's picture path", {"screen", "--screen", "/nonexistent/\x1b[2Jx.png"}, 1, "",
       "pcon: /nonexistent/\\x1B[2Jx.png: cannot write: No such file or directory"},
  };
  // Each row runs pcon afresh. The control-character rows put raw escape sequences into arguments
  // and expect them to come back spelled out as \x1B.
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    // Pcon runs the command line with these arguments and captures its exit status, stdout and
    // stderr.
    PconResult R = Pcon(C.Args);
    EXPECT_EQ(R.Status, C.Status) << R.Err;
    // *C.OutPart is zero only for the empty string, which the table uses to mean that stdout must
    // stay empty.
    if (*C.OutPart) EXPECT_NE(R.Out.find(C.OutPart), std::string::npos) << R.Out;
    else EXPECT_EQ(R.Out, "");  // a refused run prints no report, not even its start
    if (*C.ErrPart) {
      EXPECT_NE(R.Err.find(C.ErrPart), std::string::npos) << R.Err;
      // Every failure is reported on exactly one line.
      EXPECT_EQ(LineCount(R.Err), 1u) << R.Err;
      // end() - 1 leaves out the final newline, and no other byte may be a control character, so
      // terminal escapes in arguments are printed only in escaped form. The empty() test keeps
      // end() - 1 from being formed on an empty string.
      EXPECT_TRUE(R.Err.empty() || std::none_of(R.Err.begin(), R.Err.end() - 1, [](char C) { return static_cast<unsigned char>(C) < 0x20; })) << R.Err;
    } else {
      EXPECT_EQ(R.Err, "");
    }
  }
}

// check goes through every file and reports every problem in each, instead of stopping at the
// first.
TEST(Cli, CheckReportsEveryFileAndEveryProblem) {
  std::string Good = TempFile("good.json", R"J({"devices": [{"name": "k", "kind": "keyboard", "path": "USB(0x1,0x0)"}],
                                             "actions": [{"action": "connect"}]})J");
  // Two independent problems: an unknown top-level key and a USB node with one argument instead of
  // two.
  std::string Bad = TempFile("two-problems.json", R"J({"spi": {}, "devices": [{"name": "k", "kind": "keyboard", "path": "USB(1)"}]})J");
  PconResult R = Pcon({"check", Good, Bad});
  // Status 1 because one of the two files failed, even though the other passed.
  EXPECT_EQ(R.Status, 1);
  // Only the passing file is summarised on stdout, with its counts of variables, devices, handles
  // and actions.
  EXPECT_EQ(R.Out, Good + ": ok: 0 variables, 1 device (1 handle), 1 action\n");
  const std::string Unknown = Bad + ": spi: unknown key; expected one of version, ";
  // The unknown-key message comes first and begins the stderr output.
  ASSERT_EQ(R.Err.rfind(Unknown, 0), 0u) << R.Err;
  // The accepted-key list ends with graphics-output, and the path problem follows on the next
  // line. This shows both problems of one file are reported, in that order.
  EXPECT_NE(R.Err.find("graphics-output\n" + Bad +
                       ": devices[0].path: malformed device path at character 1: USB takes (Port,Interface), found 1 argument\n"),
            std::string::npos)
      << R.Err;
  // The good file on its own exits 0, so the failure above comes only from the bad file.
  EXPECT_EQ(Pcon({"check", Good}).Status, 0);
}

// run with no file uses the built-in desktop scenario. Colour depends on whether stdout is a
// terminal unless --color says otherwise.
TEST(Cli, RunPrintsTheDesktopReportWithColourOnlyOnATerminal) {
  PconResult Plain = Pcon({"run"});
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
  // By default, with stdout not a terminal, no escape character appears at all.
  EXPECT_EQ(Plain.Out.find('\x1b'), std::string::npos);

  // The second argument makes stdout a terminal, which alone turns colour on.
  EXPECT_NE(Pcon({"run"}, true).Out.find('\x1b'), std::string::npos);
  // --color=never wins over a terminal, and --color=always below wins over a pipe.
  EXPECT_EQ(Pcon({"run", "--color=never"}, true).Out.find('\x1b'), std::string::npos);
  EXPECT_NE(Pcon({"run", "--color=always"}, false).Out.find('\x1b'), std::string::npos);
}

TEST(Cli, JsonReportIsOneDocument) {
  // Asked for on a terminal on purpose. The JSON report must still carry no escapes, and parse
  // throws unless the whole output is one JSON document.
  PconResult R = Pcon({"run", "--json"}, true);
  ASSERT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(R.Out.find('\x1b'), std::string::npos);
  nlohmann::json Report = nlohmann::json::parse(R.Out);
  EXPECT_EQ(Report["schema"], 1);
  EXPECT_EQ(Report["scenario"], "desktop");
  EXPECT_EQ(Report["actions"].size(), 1u);
}

TEST(Cli, VersionNamesTheFormatsItReads) {
  // --version prints one line naming the tool version and the scenario and report-schema versions
  // it handles.
  PconResult R = Pcon({"--version"});
  EXPECT_EQ(R.Status, 0);
  EXPECT_EQ(R.Out, "pcon 1.2 (scenario version 1, report schema 1)\n");
}

// The regression workflow: a run compared with a reviewed report prints nothing when they agree
// and one line per difference when they do not.
TEST(Cli, ExpectPrintsOnlyTheDifferences) {
  // A run compared with its reviewed report: success and silence on both streams.
  PconResult Same = Pcon({"run", Example("laptop.json"), "--expect", Example("expected/laptop.json")});
  EXPECT_EQ(Same.Status, 0) << Same.Err;
  EXPECT_EQ(Same.Out, "");
  EXPECT_EQ(Same.Err, "");

  // The expected report is built from the run's own JSON and then edited twice, so exactly two
  // differences are known in advance.
  nlohmann::json Edited = nlohmann::json::parse(Pcon({"run", "--json", Example("laptop.json")}).Out);
  Edited["actions"][0]["dispatch"][0]["supported"] = "EFI_ACCESS_DENIED";
  const std::string FirstVariable = Edited["final"]["variables"][0]["name"].get<std::string>();
  // Removing the first final variable from the expected report makes the run appear to have added
  // it.
  Edited["final"]["variables"].erase(0);
  std::string Expected = TempFile("edited.json", Edited.dump());
  PconResult Differ = Pcon({"run", Example("laptop.json"), "--expect", Expected});
  EXPECT_EQ(Differ.Status, 1);
  // Dispatch rows are named by device and binding together, as the difference line below prints
  // them.
  const std::string Row = Edited["actions"][0]["dispatch"][0]["device"].get<std::string>() + " " +
                          Edited["actions"][0]["dispatch"][0]["binding"].get<std::string>();
  // The change is given from the expected value to the run's value, so the edited status appears
  // first.
  EXPECT_NE(Differ.Out.find("Action 1 dispatch[" + Row + "].supported: changed from \"EFI_ACCESS_DENIED\" to \"EFI_SUCCESS\"\n"),
            std::string::npos) << Differ.Out;
  EXPECT_NE(Differ.Out.find("final.variables[" + FirstVariable + "]: added\n"), std::string::npos) << Differ.Out;
  // The stderr summary gives the number of differences, which equals the number of lines printed
  // on stdout.
  EXPECT_EQ(Differ.Err, "pcon: " + Example("laptop.json") + ": " + std::to_string(LineCount(Differ.Out)) +
                            " differences from " + Expected + "\n");

  // A scenario file given as the expected report is refused because it is not a report.
  PconResult NotAReport = Pcon({"run", Example("laptop.json"), "--expect", Example("laptop.json")});
  EXPECT_EQ(NotAReport.Status, 1);
  EXPECT_NE(NotAReport.Err.find("not a JSON report"), std::string::npos);
  // Several scenarios against one expected report is a usage mistake, status 2.
  EXPECT_EQ(Pcon({"run", Example("laptop.json"), Example("server.json"), "--expect", Expected}).Status, 2);

  // --update rewrites the expected report as run --json writes it, and says so.
  PconResult Updated = Pcon({"run", Example("laptop.json"), "--expect", Expected, "--update"});
  // With --update, finding differences is not a failure.
  EXPECT_EQ(Updated.Status, 0) << Updated.Err;
  EXPECT_EQ(Updated.Err, "pcon: " + Expected + ": updated with " + std::to_string(LineCount(Updated.Out)) + " differences\n");
  std::ifstream Rewritten(Expected);
  std::stringstream Text;
  Text << Rewritten.rdbuf();
  // The rewritten file must equal the run's --json output byte for byte, so a later compare
  // against it agrees exactly.
  EXPECT_EQ(Text.str(), Pcon({"run", "--json", Example("laptop.json")}).Out);
  PconResult Again = Pcon({"run", Example("laptop.json"), "--expect", Expected, "--update"});
  EXPECT_EQ(Again.Status, 0);
  // A second update finds nothing to change and prints nothing on either stream.
  EXPECT_EQ(Again.Out + Again.Err, "");
  // --update without --expect is a usage mistake.
  EXPECT_EQ(Pcon({"run", Example("laptop.json"), "--update"}).Status, 2);
}

TEST(Cli, RunTakesSeveralFilesAndStandardInput) {
  std::string Laptop;
  {
    std::ifstream In(Example("laptop.json"));
    std::stringstream Buffer;
    Buffer << In.rdbuf();
    Laptop = Buffer.str();
  }
  // "-" reads the scenario from standard input, fed here from the third argument. The report must
  // match the one read from the file.
  PconResult FromStdin = Pcon({"run", "-"}, false, Laptop);
  PconResult FromFile = Pcon({"run", Example("laptop.json")});
  ASSERT_EQ(FromStdin.Status, 0) << FromStdin.Err;
  EXPECT_EQ(FromStdin.Out, FromFile.Out);

  // With --json, several files give one JSON array with a report per file, in argument order.
  PconResult Two = Pcon({"run", "--json", Example("laptop.json"), Example("server.json")});
  ASSERT_EQ(Two.Status, 0) << Two.Err;
  nlohmann::json Reports = nlohmann::json::parse(Two.Out);
  ASSERT_TRUE(Reports.is_array());
  ASSERT_EQ(Reports.size(), 2u);
  EXPECT_EQ(Reports[0]["scenario"], "laptop");
  EXPECT_EQ(Reports[1]["scenario"], "server");

  // (16 << 20) + 1 is 16,777,217 bytes, one over the 16 MiB limit. All of them are blanks, which
  // JSON allows, so only the size can cause the refusal.
  PconResult Flood = Pcon({"run", "-"}, false, std::string((size_t{16} << 20) + 1, ' '));
  EXPECT_EQ(Flood.Status, 1);
  EXPECT_EQ(Flood.Err, "pcon: standard input: more than 16 MiB; a scenario may be at most 16 MiB\n");

  // A refused file does not stop the others; the status says something failed.
  std::string Bad = TempFile("bad-among-good.json", R"J({"version": 1e400})J");
  // The refused file comes first, and the server report must still be printed after it.
  PconResult Mixed = Pcon({"run", Bad, Example("server.json")});
  EXPECT_EQ(Mixed.Status, 1);
  EXPECT_NE(Mixed.Out.find("Platform console driver on \"server\""), std::string::npos);
  EXPECT_EQ(Mixed.Err, Bad + ": version: a number out of range: number overflow parsing '1e400'\n");
}

TEST(Cli, CheckNamesReportsAndReadsTheExamplesAsTheReadmeSays) {
  std::vector<std::string> Args = {"check"};
  // The four examples the read-me names must all pass check.
  for (const char* Name : {"desktop.json", "four-outputs.json", "laptop.json", "server.json"}) Args.push_back(Example(Name));
  PconResult Examples = Pcon(Args);
  EXPECT_EQ(Examples.Status, 0) << Examples.Err;
  // One "ok" line per example file.
  EXPECT_EQ(LineCount(Examples.Out), 4u);

  // A report file given to check is recognised and refused with a hint on how to compare against
  // it.
  PconResult Report = Pcon({"check", Example("expected/server.json")});
  EXPECT_EQ(Report.Status, 1);
  EXPECT_EQ(Report.Err, Example("expected/server.json") +
                            ": this is a pcon report (schema 1), not a scenario; compare a run with it by pcon run "
                            "SCENARIO --expect FILE\n");

  // Hostile files are refused one by one; checking goes on to the next.
  std::string Huge = TempFile("huge-version.json", "{\"version\": " + std::string(400, '9') + "}");
  std::string Deep = TempFile("deep.json", std::string(1000000, '[') + std::string(1000000, ']'));
  PconResult Hostile = Pcon({"check", Huge, Deep, Example("server.json")});
  EXPECT_EQ(Hostile.Status, 1);
  // Exactly one line for each hostile file, and nothing more.
  EXPECT_EQ(LineCount(Hostile.Err), 2u) << Hostile.Err;
  // The bound keeps each message short, so neither can echo the 400 digits or the bracket run
  // back.
  EXPECT_LT(Hostile.Err.size(), 600u);
  // The valid file after the two hostile ones is still checked and summarised.
  EXPECT_EQ(Hostile.Out, Example("server.json") + ": ok: 3 variables, 4 devices (4 handles), 5 actions\n");
}

TEST(Cli, CheckJsonListsEachFile) {
  // Passes with one warning, located at actions[0].name.
  std::string Warned = TempFile("warned.json", R"J({"actions": [{"action": "set-variable", "name": "Lang", "value": {"hex": "00"}}]})J");
  // Four inputs: a good file, the warned file, a missing file, and standard input holding "smm" as
  // a number.
  PconResult R = Pcon({"check", "--json", Example("server.json"), Warned, "/nonexistent.json", "-"}, false, "{\"smm\": 1}");
  EXPECT_EQ(R.Status, 1);
  // With --json every problem goes into the document, so stderr stays empty even though the status
  // is 1.
  EXPECT_EQ(R.Err, "");
  nlohmann::json All = nlohmann::json::parse(R.Out);
  // One entry per input, in argument order, including the unreadable file and standard input.
  ASSERT_EQ(All.size(), 4u);
  EXPECT_EQ(All[0]["ok"], true);
  EXPECT_EQ(All[0]["devices"], 4);
  EXPECT_EQ(All[0]["handles"], 4);
  EXPECT_EQ(All[1]["ok"], true);
  ASSERT_EQ(All[1]["warnings"].size(), 1u);
  EXPECT_EQ(All[1]["warnings"][0]["where"], "actions[0].name");
  EXPECT_EQ(All[2]["ok"], false);
  EXPECT_NE(All[2]["errors"][0]["message"].get<std::string>().find("cannot read"), std::string::npos);
  EXPECT_EQ(All[3]["file"], "standard input");
  EXPECT_EQ(All[3]["errors"][0]["where"], "smm");
}

}  // namespace

// --only keeps the sections named, as the report names them; --device keeps one device's rows
// (an adapter with its outputs); both refuse an unknown name in one line.
TEST(Cli, OnlyAndDeviceNarrowTheReport) {
  // The laptop example has seven actions and a dock display, which some rows below depend on.
  const std::string Laptop = Example("laptop.json");
  // Present text is looked for on stdout when the run succeeds and on stderr when it fails. Absent
  // text is always looked for on stdout.
  struct Case {
    const char* Label;
    std::vector<std::string> Args;
    int Status;
    std::vector<std::string> Present;  // in stdout (or stderr when Status is not 0)
    std::vector<std::string> Absent;   // not in stdout
  } Cases[] = {
      {"one section", {"run", "--only", "driver"}, 0, {"Platform console driver on \"desktop\"", "\nDriver\n", "Entry point returned"},
       {"Start-up chain", "Final state", "Action 1:"}},
      {"two sections, as headings are written", {"run", Laptop, "--only", "Final state, actions"}, 0,
       {"Action 1: connect every device", "Action 7:", "Final state", "ConOut #2  dock-display"},
       {"\nDriver\n", "\nPlatform\n", "Platform services"}},
      {"the records after the final state", {"run", "--only", "records"}, 0, {"Records, lock boxes and waits at the end"}, {"Final state"}},
      {"unknown section", {"run", "--only", "driver,strings"}, 1,
       {"pcon: --only: no section \"strings\"; the report's sections are warnings, driver,", "final-state"}, {"Driver"}},
      {"an adapter with its outputs", {"run", "--device", "gpu"}, 0,
       {"gpu-dp", "gpu-hdmi", "ConOut #1  gpu-dp", "ErrOut #1  gpu-dp"},
       {"ps2-keyboard", "usb-keyboard", "ConIn #1"}},
      {"one output", {"run", "--device", "gpu-hdmi"}, 0, {"gpu-hdmi"}, {"gpu-dp  ", "ps2-keyboard"}},
      {"actions that never touched the device are left out", {"run", Laptop, "--device", "dock-keyboard"}, 0,
       {"Action 2: plug dock-keyboard", "Action 7: unplug dock-keyboard"}, {"Action 3:", "Action 5:", "  panel  "}},
      {"unknown device", {"run", "--device", "gpu0"}, 1,
       {"--device: no device \"gpu0\" in this scenario; its devices are ps2-keyboard, usb-keyboard, serial, gpu, gpu-dp, gpu-hdmi"}, {}},
      {"not with --expect", {"run", Laptop, "--expect", Example("expected/laptop.json"), "--only", "driver"}, 2,
       {"--expect compares the whole report"}, {}},
      {"json keeps the members of the sections", {"run", "--json", "--only", "final-state,driver", "--device", "serial"}, 0,
       {"\"final\"", "\"driver\"", "\"scenario\": \"desktop\"", "\"device\": \"serial\""}, {"\"actions\"", "\"chain\"", "ps2-keyboard"}},
  };
  // Each row is a separate pcon run.
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    PconResult R = Pcon(C.Args);
    EXPECT_EQ(R.Status, C.Status) << R.Err;
    // A refused narrowing reports on stderr, so that is where its expected text is searched.
    const std::string& Where = C.Status == 0 ? R.Out : R.Err;
    for (const std::string& Part : C.Present) EXPECT_NE(Where.find(Part), std::string::npos) << Part << "\n" << Where;
    for (const std::string& Part : C.Absent) EXPECT_EQ(R.Out.find(Part), std::string::npos) << Part << "\n" << R.Out;
    // A refusal, whether an unknown name or --only combined with --expect, takes exactly one line.
    if (C.Status != 0) EXPECT_EQ(LineCount(R.Err), 1u) << R.Err;
    // Only the last row has --json at index 1. Parsing with exceptions off returns a discarded
    // value instead of throwing, so narrowed JSON must still be one valid document.
    if (C.Args[1] == "--json" && C.Status == 0) EXPECT_FALSE(nlohmann::ordered_json::parse(R.Out, nullptr, false).is_discarded());
  }
}
