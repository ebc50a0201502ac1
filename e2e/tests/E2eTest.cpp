// The driver image in firmware nobody here wrote: U-Boot boots the harness in QEMU, the harness
// loads PlatformConsole.efi and runs the platform of e2e/harness/Platform.h. The report must show the
// outcome the decision tables give, and must agree, byte for byte and tag for tag, with the same
// platform run in the simulator. One process: QEMU boots once for every check here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <tuple>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/host/BootCommand.h"
#include "e2e/host/Compare.h"
#include "e2e/harness/HiiShim.h"
#include "e2e/harness/Platform.h"
#include "e2e/host/Runner.h"
#include "e2e/host/SimPlatform.h"
#include "hii/BootMessageStrings.h"
#include "sim/StringPackage.h"
#include "support/BootMessageTexts.h"

namespace {

namespace fs = std::filesystem;

constexpr int MaxBoots = 5;
int Boots = 0;

const e2e::BootResult& Boot() {
  static const e2e::BootResult Result = [] {
    e2e::BootOptions Options = e2e::DefaultBootOptions();
    Options.WorkDirectory = PC_E2E_TEST_WORK_DIRECTORY;
    e2e::BootResult Run;
    do {
      Run = e2e::BootInQemu(Options);
      Boots++;
    } while (Boots < MaxBoots && e2e::OnlyTheCounterRateMissed(Run.Parsed));
    return Run;
  }();
  return Result;
}

const e2e::Report& Real() { return Boot().Parsed; }

const e2e::SimulatorRun& Simulated() {
  static const e2e::SimulatorRun Run = e2e::RunInSimulator();
  return Run;
}

std::string Hex(const std::vector<uint8_t>& Bytes) {
  std::string Text;
  char Pair[3];
  for (uint8_t Byte : Bytes) {
    std::snprintf(Pair, sizeof(Pair), "%02x", Byte);
    Text += Pair;
  }
  return Text;
}

// What a device variable holds for a list of devices, built here from the paths alone.
std::vector<uint8_t> ExpectedBytes(const INT32* List) {
  std::vector<uint8_t> Bytes;
  for (size_t Item = 0; List[Item] != e2e::NoDevice; Item++) {
    const e2e::DeviceSpec& Device = e2e::Devices[List[Item]];
    Bytes.insert(Bytes.end(), Device.Path, Device.Path + Device.PathSize);
    if (List[Item + 1] != e2e::NoDevice) Bytes[Bytes.size() - 3] = 0x01;  // end of instance
  }
  return Bytes;
}

std::string ExpectedTags(UINT8 Tags) {
  std::string Text;
  for (auto [Bit, Name] : {std::pair{e2e::TagIn, "in"}, {e2e::TagOut, "out"}, {e2e::TagErr, "err"}}) {
    if (Tags & Bit) Text += (Text.empty() ? "" : ",") + std::string(Name);
  }
  return Text.empty() ? "-" : Text;
}

std::string Describe(const e2e::Report& R) {
  std::ostringstream Out;
  for (const std::string& Line : R.ErrorLines) Out << "  " << Line << "\n";
  for (const std::string& Line : R.MismatchLines) Out << "  " << Line << "\n";
  for (const std::string& Line : R.Malformed) Out << "  malformed: " << Line << "\n";
  return Out.str();
}

// ---- The run itself ----

TEST(RealFirmware, HarnessRunsToItsVerdict) {
  const e2e::BootResult& B = Boot();
  ASSERT_EQ(B.Error, "");
  ASSERT_FALSE(B.TimedOut) << "QEMU stopped at the time limit; console:\n" << B.Console;
  const e2e::Report& R = B.Parsed;
  ASSERT_TRUE(R.Begun && R.Ended) << "incomplete report; console:\n" << B.Console;
  EXPECT_TRUE(R.Malformed.empty()) << Describe(R);
  EXPECT_EQ(R.Errors, 0) << Describe(R);
  EXPECT_EQ(R.Mismatches, 0) << Describe(R);
  EXPECT_EQ(R.Verdict, "pass");
  // The exit port carries the same verdict: (0 << 1) | 1.
  EXPECT_EQ(B.ExitStatus, 1);
  std::printf("QEMU run: %.2f s; boots: %d (another only when the counter rate alone missed)\n",
              B.Seconds, Boots);
}

// The runner stops U-Boot's autoboot count with a key and types the command the count would have
// run: the prompt takes it, and the disk boots from it.
TEST(RealFirmware, AKeyStopsUBootsCountAndItsPromptBootsTheDisk) {
  const std::string& Console = Boot().Console;
  const size_t Count = Console.find("Hit any key to stop autoboot");
  ASSERT_NE(Count, std::string::npos) << Console;
  const size_t Typed = Console.find("\n=> run bootcmd", Count);
  ASSERT_NE(Typed, std::string::npos) << Console;
  EXPECT_NE(Console.find("PCE2E begin", Typed), std::string::npos) << Console;
}

TEST(RealFirmware, DriverStartsWithoutThePlatformsOptionalServices) {
  // U-Boot has no HOB list, DXE services, configuration database, hash, SPI flash, SMM,
  // pointer conversion, graphics output or PCI I/O of its own: the image starts regardless.
  const e2e::Report& R = Real();
  ASSERT_TRUE(R.LoadStatus && R.EntryStatus);
  EXPECT_EQ(*R.LoadStatus, 0u);
  EXPECT_EQ(*R.EntryStatus, 0u);
  ASSERT_EQ(R.Bindings.size(), 2u);
  for (const e2e::BindingRecord& Binding : R.Bindings) {
    SCOPED_TRACE(Binding.Role);
    EXPECT_EQ(Binding.Version, 0x0Au);
    EXPECT_EQ(Binding.Handle, Binding.Role == "in" ? "image" : "new");
  }
  EXPECT_NE(R.Bindings[0].Role, R.Bindings[1].Role);
}

TEST(RealFirmware, StartUpFindsNoPlatformServiceAndPublishesTheCounterRate) {
  const e2e::Report& R = Real();
  const std::vector<std::string> Probed = {"hob-list", "dxe-services", "pcd", "hash",
                                           "smm-base2", "pointer-conversion", "platform-id"};
  ASSERT_EQ(R.Services.size(), Probed.size());
  for (size_t Index = 0; Index < Probed.size(); Index++) {
    EXPECT_EQ(R.Services[Index].first, Probed[Index]);
    // The harness brings a configuration database of its own for the S3 script record.
    EXPECT_EQ(R.Services[Index].second, Probed[Index] == "pcd") << Probed[Index] << " is not U-Boot's";
  }
  // The driver measured the rate against QEMU's 8254 and published it; the harness's longer
  // measurement agrees within the tolerance, unless the host paused the emulator inside the
  // driver's millisecond (then the rate is not judged).
  ASSERT_TRUE(R.Tsc.has_value());
  EXPECT_TRUE(R.Tsc->Published);
  EXPECT_TRUE(R.Tsc->Within || R.Tsc->Paused) << "rate " << R.Tsc->Rate << " Hz, reference " << R.Tsc->Reference
                                              << " Hz, " << R.Tsc->DriftPpm << " ppm apart";
  // The entry point's time, split: the firmware's services through the tables, the counter window,
  // U-Boot's HII services (at least the package list's registration) and the harness's own time
  // are each counted, and together stay within the entry point.
  ASSERT_TRUE(R.Split.has_value());
  EXPECT_GE(R.Split->HiiCalls, 1u);
  EXPECT_GT(R.Split->HiiTicks, 0u);
  EXPECT_GT(R.Split->HarnessTicks, 0u);
  EXPECT_GE(R.Split->EntryTicks, R.Split->ServiceTicks + R.Split->WindowTicks + R.Split->HiiTicks + R.Split->HarnessTicks);
  std::printf("Counter rate: published %llu Hz, reference %llu Hz, %llu ppm apart (tolerance %llu)\n",
              static_cast<unsigned long long>(R.Tsc->Rate),
              static_cast<unsigned long long>(R.Tsc->Reference),
              static_cast<unsigned long long>(R.Tsc->DriftPpm),
              static_cast<unsigned long long>(R.Tsc->TolerancePpm));
}

TEST(RealFirmware, DriverPublishesTheStartupRecordAndTheListAnchor) {
  // Nobody else in U-Boot publishes them: the driver creates both.
  const e2e::Report& R = Real();
  ASSERT_EQ(R.Published.size(), 2u);
  EXPECT_EQ(R.Published[0].Name, "startup-record");
  EXPECT_TRUE(R.Published[0].Present);
  std::vector<uint8_t> Fresh(24, 0);
  Fresh[2] = Fresh[3] = 1;
  EXPECT_EQ(Hex(R.Published[0].Data), Hex(Fresh));
  EXPECT_EQ(R.Published[1].Name, "shared-list");
  EXPECT_TRUE(R.Published[1].Present);
  EXPECT_EQ(R.Published[1].Empty, "yes") << "an anchor whose two links point at itself";
  ASSERT_TRUE(R.AwaitedStatus.has_value());
  EXPECT_EQ(*R.AwaitedStatus, 0u) << "the awaited protocol installed after start-up";
}

TEST(RealFirmware, ScriptRecordBelow4GiBIsSealedAtTheLockPoint) {
  // With the harness's configuration database and lock-box handler: the driver takes a page below
  // 4 GiB for the shared record, and U-Boot signals its wait when the harness installs the DXE
  // ready-to-lock protocol after start-up.
  const e2e::Report& R = Real();
  ASSERT_EQ(R.Script.size(), 2u);
  std::vector<uint8_t> Record(24, 0);
  for (const e2e::ScriptRecordLine& Line : R.Script) {
    SCOPED_TRACE(Line.Moment);
    EXPECT_TRUE(Line.Present);
    EXPECT_TRUE(Line.Below4GiB);
    Record[20] = Line.Moment == "locked" ? 1 : 0;  // the locked byte
    EXPECT_EQ(Hex(Line.Data), Hex(Record));
  }
  ASSERT_TRUE(R.ReadyToLockStatus.has_value());
  EXPECT_EQ(*R.ReadyToLockStatus, 0u);
  // No table was written, so only the table base field (8 bytes, value 0) is kept, restorable in
  // place.
  ASSERT_EQ(R.LockBoxes.size(), 1u);
  EXPECT_EQ(R.LockBoxes[0].Moment, "locked");
  EXPECT_EQ(R.LockBoxes[0].Name, "script-table-base");
  EXPECT_EQ(R.LockBoxes[0].Size, 8u);
  EXPECT_EQ(R.LockBoxes[0].Attributes, 1u);
}

TEST(RealFirmware, FlashProbePostCodeReachesTheCmosMirror) {
  // The harness lists one SPI part; probing it emits the flash-probe code, which the driver
  // mirrors into CMOS index 0x73 over QEMU's real ports. The harness wrote A5 there first.
  const e2e::Report& R = Real();
  ASSERT_TRUE(R.PostCode.has_value());
  EXPECT_EQ(R.PostCode->Before, 0xA5u);
  EXPECT_EQ(R.PostCode->After, 0x41u);
}

TEST(RealFirmware, DriverNameThroughBothComponentNameProtocolsOnBothHandles) {
  const e2e::Report& R = Real();
  ASSERT_EQ(R.Names.size(), 8u);
  for (const e2e::NameRecord& N : R.Names) {
    SCOPED_TRACE(N.Role + " " + N.Protocol + " " + N.Language);
    ASSERT_TRUE(N.Status.has_value()) << "protocol absent";
    EXPECT_EQ(N.Languages, N.Protocol == "cn" ? "eng" : "en");
    const bool Own = N.Language == N.Languages;
    if (Own) {
      EXPECT_EQ(*N.Status, 0u);
      EXPECT_EQ(N.Text, e2e::DriverName);
    } else {
      EXPECT_EQ(*N.Status, 0x8000000000000003u);  // EFI_UNSUPPORTED
      EXPECT_EQ(N.Text, "-");
    }
  }
}

TEST(RealFirmware, SelectionVariablesHoldThePlatformsChoice) {
  const e2e::Report& R = Real();
  for (const char* Name : {"ConIn", "ConOut", "ErrOut"}) {
    ASSERT_TRUE(R.SelectionStatus.count(Name)) << Name;
    EXPECT_EQ(R.SelectionStatus.at(Name), 0u) << Name;
  }
  const e2e::SnapshotRecord* S = R.Snapshot("connected");
  ASSERT_NE(S, nullptr);
  const std::pair<const char*, const INT32*> Lists[] = {
      {"ConIn", e2e::ConInList}, {"ConOut", e2e::ConOutList}, {"ErrOut", e2e::ErrOutList}};
  for (auto [Name, List] : Lists) {
    ASSERT_TRUE(S->Variables.count(Name)) << Name;
    EXPECT_EQ(Hex(S->Variables.at(Name).Data), Hex(ExpectedBytes(List))) << Name;
  }
}

TEST(RealFirmware, DeviceVariablesFollowTheDecisionTables) {
  const e2e::Report& R = Real();
  ASSERT_EQ(R.Snapshots.size(), size_t{e2e::SnapshotCount});
  for (int Snapshot = 0; Snapshot < e2e::SnapshotCount; Snapshot++) {
    const e2e::SnapshotRecord& S = R.Snapshots[Snapshot];
    ASSERT_EQ(S.Label, e2e::SnapshotLabels[Snapshot]);
    for (int Variable = 0; Variable < e2e::DeviceVariableCount; Variable++) {
      const std::string Name = e2e::DeviceVariableAsciiNames[Variable];
      SCOPED_TRACE(S.Label + " " + Name);
      ASSERT_TRUE(S.Variables.count(Name));
      const e2e::VariableRecord& V = S.Variables.at(Name);
      EXPECT_EQ(V.Status, 0u);
      EXPECT_EQ(V.Attributes, e2e::DeviceVariableAttributes);
      const std::vector<uint8_t> Want = ExpectedBytes(e2e::Expected[Snapshot].Variables[Variable]);
      EXPECT_EQ(Hex(V.Data), Hex(Want)) << "holds " << e2e::DescribeInstances(V.Data) << "; expected "
                                        << e2e::DescribeInstances(Want);
    }
  }
}

TEST(RealFirmware, TagsAndHoldersFollowTheDecisionTables) {
  const e2e::Report& R = Real();
  ASSERT_EQ(R.Snapshots.size(), size_t{e2e::SnapshotCount});
  for (int Snapshot = 0; Snapshot < e2e::SnapshotCount; Snapshot++) {
    const e2e::SnapshotRecord& S = R.Snapshots[Snapshot];
    const e2e::ExpectedSnapshot& Want = e2e::Expected[Snapshot];
    for (int Device = 0; Device < e2e::DeviceCount; Device++) {
      const std::string Name = e2e::Devices[Device].Name;
      SCOPED_TRACE(S.Label + " " + Name);
      ASSERT_TRUE(S.Devices.count(Name));
      const e2e::DeviceRecord& D = S.Devices.at(Name);
      EXPECT_EQ(D.Tags, ExpectedTags(Want.Tags[Device]));
      // A held protocol has exactly one open by the driver: its binding's BY_DRIVER open. A
      // released one has none left behind by Supported or Start.
      for (auto [Protocol, Agent, Bit] :
           {std::tuple{"textin", "in-binding", e2e::HeldTextIn},
            std::tuple{"textout", "out-binding", e2e::HeldTextOut}}) {
        std::vector<e2e::OpenRecordLine> ByDriver;
        for (const e2e::OpenRecordLine& Open : D.Opens) {
          if (Open.Protocol == Protocol && (Open.Agent == "in-binding" || Open.Agent == "out-binding")) {
            ByDriver.push_back(Open);
          }
        }
        if (Want.Held[Device] & Bit) {
          ASSERT_EQ(ByDriver.size(), 1u) << Protocol;
          EXPECT_EQ(ByDriver[0].Agent, Agent);
          EXPECT_EQ(ByDriver[0].Controller, Name);
          EXPECT_EQ(ByDriver[0].Attributes, 0x10u);  // BY_DRIVER
          EXPECT_EQ(ByDriver[0].Count, 1u);
        } else {
          EXPECT_TRUE(ByDriver.empty()) << Protocol;
        }
      }
    }
  }
}

// ---- Real firmware against the simulator ----

TEST(RealFirmware, AgreesWithTheSimulatorOnEveryRecord) {
  // Entry, bindings, names, every step's status, and every variable byte, attribute, tag and
  // opener of every snapshot.
  const e2e::Report& S = Simulated().Parsed;
  ASSERT_TRUE(S.Ended) << Simulated().Text;
  ASSERT_EQ(Real().Snapshots.size(), size_t{e2e::SnapshotCount});
  const std::vector<std::string> Differences = e2e::CompareReports(Real(), S);
  std::string Text;
  for (const std::string& Line : Differences) Text += "  " + Line + "\n";
  EXPECT_TRUE(Differences.empty()) << Text;
  // Set aside above: the simulator keeps no record of a TEST_PROTOCOL open; U-Boot does.
  EXPECT_EQ(e2e::CountTestOpenRecords(S), 0u);
  std::printf("TEST_PROTOCOL open records set aside: U-Boot %zu, simulator %zu\n",
              e2e::CountTestOpenRecords(Real()), e2e::CountTestOpenRecords(S));
  // Also set aside: the HII probes, which each firmware answers its own way.
  for (const std::string& Line : e2e::HiiProbeLines(Real(), S)) std::printf("HII probe %s\n", Line.c_str());
}

// The texts a run read back must be the product's: the packaged texts, strings 21 to 23
// included (this platform has no version table).
void ExpectHiiStrings(const e2e::Report& R) {
  EXPECT_TRUE(R.Hii.Registered);
  EXPECT_EQ(R.Hii.RegisterStatus, 0u);
  EXPECT_EQ(R.Hii.Guid, "package-list");
  EXPECT_TRUE(R.Hii.Found);
  EXPECT_EQ(e2e::SortedLanguages(R.Hii.Languages), "en-US;es-ES;fr-FR;zh-CN;zh-TW");
  ASSERT_FALSE(R.Hii.Strings.empty());
  for (const e2e::HiiStringRecord& S : R.Hii.Strings) {
    SCOPED_TRACE(S.Language + " " + std::to_string(S.Id));
    EXPECT_EQ(S.Status, 0u);
    const char* Want = nullptr;
    for (const auto& Language : expected::BootMessageTexts()) {
      if (S.Language != Language.Tag) continue;
      for (const auto& Text : Language.Texts) {
        if (Text.Id == S.Id) Want = Text.Utf8;
      }
    }
    ASSERT_NE(Want, nullptr) << "read a string the language does not have";
    EXPECT_TRUE(S.Text == expected::Utf16(Want));
  }
}

TEST(RealFirmware, DriverRegistersItsStringsAndTheyReadBack) {
  SCOPED_TRACE("U-Boot");
  ExpectHiiStrings(Real());
  // U-Boot was handed an empty string for every ID a package skips: 15 in fr-FR, 16 in zh-TW
  // and es-ES, 21 in zh-CN.
  EXPECT_EQ(Real().Hii.Expanded, 68u);
  std::printf("HII languages: U-Boot %s, simulator %s\n", Real().Hii.Languages.c_str(),
              Simulated().Parsed.Hii.Languages.c_str());
}

TEST(Simulator, DriverRegistersItsStringsAndTheyReadBack) {
  ExpectHiiStrings(Simulated().Parsed);
  EXPECT_EQ(Simulated().Parsed.Hii.Languages, "en-US;fr-FR;zh-TW;es-ES;zh-CN") << "in package order";
  EXPECT_EQ(Simulated().Parsed.Hii.Expanded, 0u) << "the simulator reads skip blocks as they are";
  // The simulator's answers to the probes: an ID fr-FR skips, and one past every END, has no text
  // there and cannot be set there.
  const auto& Probes = Simulated().Parsed.Hii.Probes;
  ASSERT_EQ(Probes.size(), 6u);
  for (const e2e::HiiStringRecord& P : Probes) {
    SCOPED_TRACE(P.Action + " " + std::to_string(P.Id));
    EXPECT_EQ(P.Status, 0x800000000000000Eu);  // EFI_NOT_FOUND
  }
}

TEST(HiiShim, HandsTheFirmwareEmptyStringsForSkippedIds) {
  uint32_t Length;
  std::memcpy(&Length, BootMessageStrings, 4);
  std::vector<uint8_t> List(20);
  std::memcpy(List.data(), &StringPackageListGuid, 16);
  List.insert(List.end(), BootMessageStrings + 4, BootMessageStrings + Length);
  List.insert(List.end(), {0x04, 0x00, 0x00, 0xDF});
  const uint32_t ListLength = static_cast<uint32_t>(List.size());
  std::memcpy(List.data() + 16, &ListLength, 4);

  UINTN Expanded = 0;
  const UINTN Needed = e2e::ExpandSkipBlocks(List.data(), nullptr, 0, &Expanded);
  ASSERT_GT(Needed, List.size());
  EXPECT_EQ(Expanded, 68u);
  std::vector<uint8_t> Out(Needed);
  EXPECT_EQ(e2e::ExpandSkipBlocks(List.data(), Out.data(), Out.size(), &Expanded), Needed);

  sim::PackageList Original, Given;
  std::string Error;
  ASSERT_TRUE(sim::ParsePackageList(List.data(), List.size(), Original, Error)) << Error;
  ASSERT_TRUE(sim::ParsePackageList(Out.data(), Out.size(), Given, Error)) << Error;
  ASSERT_EQ(Given.Strings.size(), Original.Strings.size());
  for (size_t Index = 0; Index < Given.Strings.size(); Index++) {
    SCOPED_TRACE(Original.Strings[Index].Language);
    EXPECT_EQ(Given.Strings[Index].EndId, 42);
    EXPECT_EQ(Given.Strings[Index].Texts.size(), 41u) << "every ID has a text";
    for (const sim::StringBlock& B : Given.Strings[Index].Blocks) EXPECT_NE(B.Type, EFI_HII_SIBT_SKIP2);
    for (EFI_STRING_ID Id = 1; Id <= 41; Id++) {
      auto Was = Original.Strings[Index].Texts.find(Id);
      const std::u16string Want = Was == Original.Strings[Index].Texts.end() ? u"" : Was->second;
      EXPECT_TRUE(Given.Strings[Index].Texts.at(Id) == Want) << Id;
    }
  }
  // Too small a buffer: nothing written, the size asked for.
  std::vector<uint8_t> Small(Needed - 1, 0xEE);
  EXPECT_EQ(e2e::ExpandSkipBlocks(List.data(), Small.data(), Small.size(), &Expanded), Needed);
  EXPECT_TRUE(std::all_of(Small.begin(), Small.end(), [](uint8_t B) { return B == 0xEE; }));
}

TEST(Compare, NamesEveryDifferenceByRecord) {
  e2e::Report A = e2e::ParseReport(
      "PCE2E entry status=0000000000000000\n"
      "PCE2E step index=0 action=connect device=com1 status=0000000000000000\n"
      "PCE2E snapshot label=connected\n"
      "PCE2E var name=ConOutDev status=0000000000000000 attrs=00000006 size=4 data=7fff0400\n"
      "PCE2E device name=com1 tags=out,err\n"
      "PCE2E open device=com1 protocol=textout agent=out-binding controller=com1 attrs=00000010 count=1\n"
      "PCE2E end verdict=pass errors=0 mismatches=0\n");
  EXPECT_TRUE(e2e::CompareReports(A, A).empty());
  // A record of a TEST_PROTOCOL open on one side only is no difference.
  e2e::Report WithTest = A;
  WithTest.Snapshots[0].Devices["com1"].Opens.push_back({"devicepath", "in-binding", "com1", 0x04, 1});
  EXPECT_TRUE(e2e::CompareReports(WithTest, A).empty());
  EXPECT_EQ(e2e::CountTestOpenRecords(WithTest), 1u);
  e2e::Report B = A;
  B.Steps[0].Status = 0x800000000000000E;
  B.Snapshots[0].Variables["ConOutDev"].Attributes = 7;
  B.Snapshots[0].Devices["com1"].Tags = "out";
  B.Snapshots[0].Devices["com1"].Opens.clear();
  const std::vector<std::string> Differences = e2e::CompareReports(A, B);
  ASSERT_EQ(Differences.size(), 4u);
  EXPECT_EQ(Differences[0], "step 0 connect com1 status: U-Boot 0x0, simulator 0x800000000000000e");
  EXPECT_EQ(Differences[1], "connected ConOutDev attributes: U-Boot 0x6, simulator 0x7");
  EXPECT_EQ(Differences[2], "connected com1 tags: U-Boot out,err, simulator out");
  EXPECT_EQ(Differences[3],
            "connected com1 opener 0: U-Boot textout agent=out-binding controller=com1 attrs=0x10 "
            "count=1, simulator none");
}

TEST(Compare, DescribesVariableContentsByDevice) {
  std::vector<uint8_t> Data(e2e::Com1Path, e2e::Com1Path + sizeof(e2e::Com1Path));
  Data[Data.size() - 3] = 0x01;  // end of instance
  Data.insert(Data.end(), e2e::VgaOut1Path, e2e::VgaOut1Path + sizeof(e2e::VgaOut1Path));
  EXPECT_EQ(e2e::DescribeInstances(Data), "com1 vga-out1");
  Data[10] ^= 0xFF;
  EXPECT_EQ(e2e::DescribeInstances(Data), "? vga-out1");
  EXPECT_EQ(e2e::DescribeInstances({}), "-");
}

TEST(Simulator, SamePlatformMeetsTheExpectedOutcome) {
  const e2e::SimulatorRun& Run = Simulated();
  EXPECT_TRUE(Run.Passed) << Describe(Run.Parsed);
  EXPECT_EQ(Run.Parsed.Verdict, "pass");
  EXPECT_TRUE(Run.Parsed.Malformed.empty()) << Describe(Run.Parsed);
}

TEST(Simulator, TheReferenceMeasurementFindsTheCountersTrueRate) {
  // The simulator's counter runs at exactly 2 GHz of virtual time: the harness's reference must
  // find it to within a few millionths, and the driver's 1 ms window to within its poll latency.
  const e2e::Report& R = Simulated().Parsed;
  ASSERT_TRUE(R.Tsc.has_value());
  EXPECT_NEAR(static_cast<double>(R.Tsc->Reference), 2e9, 2e9 * 10e-6);
  EXPECT_NEAR(static_cast<double>(R.Tsc->Rate), 2e9, 2e9 * 3e-3);
  EXPECT_TRUE(R.Tsc->Within);
}

// ---- Report parser and runner ----

TEST(Report, ReadsRecordsAmidFirmwareOutput) {
  const e2e::Report R = e2e::ParseReport(
      "U-Boot 2023.01\r\n"
      "Booting /efi\\boot\\bootx64.efi\r\n"
      "\x1b[0mPCE2E begin platform=consoles\r\n"
      "PCE2E entry status=0000000000000000\r\n"
      "PCE2E name role=in protocol=cn lang=eng status=0000000000000000 languages=eng "
      "text=Platform Console Management Driver\r\n"
      "PCE2E snapshot label=connected\r\n"
      "PCE2E var name=ConInDev status=0000000000000000 attrs=00000006 size=4 data=7fff0400\r\n"
      "PCE2E device name=com1 tags=out,err\r\n"
      "PCE2E open device=com1 protocol=textout agent=out-binding controller=com1 attrs=00000010 "
      "count=1\r\n"
      "PCE2E end verdict=pass errors=0 mismatches=0\r\n");
  EXPECT_TRUE(R.Begun);
  ASSERT_TRUE(R.EntryStatus.has_value());
  EXPECT_EQ(*R.EntryStatus, 0u);
  ASSERT_EQ(R.Names.size(), 1u);
  EXPECT_EQ(R.Names[0].Text, "Platform Console Management Driver");
  const e2e::SnapshotRecord* S = R.Snapshot("connected");
  ASSERT_NE(S, nullptr);
  EXPECT_EQ(S->Variables.at("ConInDev").Attributes, 6u);
  EXPECT_EQ(Hex(S->Variables.at("ConInDev").Data), "7fff0400");
  EXPECT_EQ(S->Devices.at("com1").Tags, "out,err");
  ASSERT_EQ(S->Devices.at("com1").Opens.size(), 1u);
  EXPECT_EQ(S->Devices.at("com1").Opens[0].Attributes, 0x10u);
  EXPECT_TRUE(R.Ended);
  EXPECT_EQ(R.Verdict, "pass");
  EXPECT_TRUE(R.Malformed.empty());
}

TEST(Report, KeepsRecordsThatDoNotParse) {
  const e2e::Report R = e2e::ParseReport(
      "PCE2E entry status=zz\n"
      "PCE2E var name=ConInDev status=0 attrs=6 size=3 data=7fff0400\n"  // before any snapshot
      "PCE2E snapshot label=x\n"
      "PCE2E var name=ConInDev status=0 attrs=6 size=3 data=7fff0400\n"  // size disagrees
      "PCE2E unknown a=b\n");
  EXPECT_EQ(R.Malformed.size(), 4u);
  EXPECT_FALSE(R.EntryStatus.has_value());
  EXPECT_FALSE(R.Ended);
}

TEST(Runner, DiskImageCarriesHarnessAndDriverOnAnEfiSystemPartition) {
  e2e::BootOptions Options = e2e::DefaultBootOptions();
  Options.WorkDirectory = fs::path(PC_E2E_TEST_WORK_DIRECTORY) / "disk-check";
  fs::path Disk;
  ASSERT_EQ(e2e::BuildDiskImage(Options, Disk), "");
  const std::string Listing = (Options.WorkDirectory / "listing.txt").string();
  const std::string Command = "PATH=\"$PATH:/usr/sbin:/sbin\" MTOOLSRC='" + (Options.WorkDirectory / "mtoolsrc").string() +
                              "' mdir -b p:/EFI/BOOT > '" + Listing + "' && sfdisk --dump '" +
                              Disk.string() + "' >> '" + Listing + "'";
  ASSERT_EQ(std::system(Command.c_str()), 0);
  std::ifstream In(Listing);
  const std::string Text{std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
  EXPECT_NE(Text.find("BOOTX64.EFI"), std::string::npos) << Text;
  EXPECT_NE(Text.find("PlatformConsole.efi"), std::string::npos) << Text;
  EXPECT_NE(Text.find("label: gpt"), std::string::npos) << Text;
  EXPECT_NE(Text.find("start=        2048"), std::string::npos) << Text;
  EXPECT_NE(Text.find("C12A7328-F81F-11D2-BA4B-00A0C93EC93B"), std::string::npos) << Text;
}

TEST(Runner, RefusesToRunWithoutTheDriver) {
  e2e::BootOptions Options = e2e::DefaultBootOptions();
  Options.WorkDirectory = fs::path(PC_E2E_TEST_WORK_DIRECTORY) / "no-driver";
  Options.DriverFile = Options.WorkDirectory / "absent.efi";
  const e2e::BootResult B = e2e::BootInQemu(Options);
  EXPECT_NE(B.Error.find("absent.efi"), std::string::npos) << B.Error;
  EXPECT_EQ(B.ExitStatus, -1);
  EXPECT_FALSE(B.HarnessPassed());
}

TEST(Runner, StopsAFirmwareThatNeverEndsTheRun) {
  // A boot file that is no EFI image: U-Boot falls back to its prompt and waits forever.
  e2e::BootOptions Options = e2e::DefaultBootOptions();
  Options.WorkDirectory = fs::path(PC_E2E_TEST_WORK_DIRECTORY) / "no-harness";
  fs::create_directories(Options.WorkDirectory);
  Options.HarnessFile = Options.WorkDirectory / "not-an-image.efi";
  std::ofstream(Options.HarnessFile) << "not a PE image\n";
  Options.TimeLimit = std::chrono::seconds(4);
  const e2e::BootResult B = e2e::BootInQemu(Options);
  EXPECT_EQ(B.Error, "");
  EXPECT_TRUE(B.TimedOut);
  EXPECT_FALSE(B.HarnessPassed());
  EXPECT_FALSE(B.Parsed.Begun);
  EXPECT_GE(B.Seconds, 4.0);
  EXPECT_LT(B.Seconds, 15.0);
}

}  // namespace
