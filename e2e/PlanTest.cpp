// The plan file the harness reads: what the host writes reads back whole, and any damage to it
// is refused before anything is played, without a read past its bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "e2e/PlanWriter.h"
#include "e2e/PlatformPlan.h"
#include "e2e/SimPlatform.h"
#include "platform/TscRate.h"
#include "uefi/Hob.h"
#include "uefi/SystemTable.h"

namespace {

// Raw device paths handed to the writer as opaque bytes. KeyboardPath and AdapterPath differ in a
// single byte, and OutputPath begins with AdapterPath's first 18 bytes. The damage cases patch
// KeyboardPath at fixed offsets inside the first device record, so changing its length or layout
// moves those offsets.
const std::vector<uint8_t> KeyboardPath = {0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0x00, 0x00, 0x00, 0x00,
                                           0x01, 0x01, 0x06, 0x00, 0x00, 0x1F, 0x7F, 0xFF, 0x04, 0x00};
const std::vector<uint8_t> AdapterPath = {0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0x00, 0x00, 0x00, 0x00,
                                          0x01, 0x01, 0x06, 0x00, 0x00, 0x02, 0x7F, 0xFF, 0x04, 0x00};
const std::vector<uint8_t> OutputPath = {0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0x00, 0x00, 0x00, 0x00,
                                         0x01, 0x01, 0x06, 0x00, 0x00, 0x02, 0x02, 0x03, 0x08, 0x00, 0x00, 0x01,
                                         0x01, 0x80, 0x7F, 0xFF, 0x04, 0x00};

// DebugMarkerGuid names a HOB with no data, which must decode to a null Data pointer. TableGuid
// serves as the table entry here, as the base GUID for the service-record cases, and in the
// printed entry the simulator test expects.
constexpr EFI_GUID DebugMarkerGuid = {0x11111111, 0x2222, 0x3333, {0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB}};
constexpr EFI_GUID TableGuid = {0x5B1A2F27, 0x0C1E, 0x4C4F, {0x9D, 0x9A, 0x3E, 0x2A, 0x7D, 0x5B, 0x9C, 0x01}};

// Builds the plan every decode and simulator test starts from: device 0 kbd, device 1 gpu, and
// device 2 gpu-out whose parent is gpu. It also holds an initial ConIn with the keyboard path, a
// step variable ConOut with no data, four steps, a HOB list with two HOBs, and one table entry.
std::vector<uint8_t> SmallPlan() {
  e2e::PlanWriter W("small");
  W.AddDevice("kbd", KeyboardPath, e2e::CarriesTextIn, e2e::NoDevice);
  // AddDevice returns the new device's index, here 1 because kbd took 0; gpu-out records it as its
  // parent.
  const int Gpu = W.AddDevice("gpu", AdapterPath, e2e::CarriesPciIo, e2e::NoDevice);
  W.AddDevice("gpu-out", OutputPath, e2e::CarriesGop | e2e::CarriesTextOut, Gpu);
  std::vector<uint8_t> ConIn(KeyboardPath);
  W.AddVariable("ConIn", EfiGlobalVariableGuid, 7, ConIn, e2e::PlanVariableInitial);
  // Attributes 0 and no data, played by a SetVariable step. AddVariable returns index 1, which the
  // step two lines below names.
  const int Delete = W.AddVariable("ConOut", EfiGlobalVariableGuid, 0, {}, e2e::PlanVariableStep);
  // Snapshot numbers become labels: 0 reads back as start and 1 as action-1.
  W.AddStep(e2e::Action::Snapshot, 0);
  W.AddStep(e2e::Action::Connect, 0);
  W.AddStep(e2e::Action::SetVariable, Delete);
  W.AddStep(e2e::Action::Snapshot, 1);
  // Platform services after the steps, so the offsets below hold.
  W.AddHobList();
  W.AddHob(TscFrequencyGuid, {0x00, 0xD2, 0x49, 0x6B, 0x00, 0x00, 0x00, 0x00});  // 1.8 GHz
  W.AddHob(DebugMarkerGuid, {});
  W.AddTableEntry(TableGuid, {1, 2, 3, 4, 5});
  return W.Bytes();
}

// Returns the decoder's problem text, or an empty string on success, so tests can compare results
// with EXPECT_EQ.
std::string Decode(const std::vector<uint8_t>& Bytes, e2e::Plan* Out) {
  const CHAR8* Problem = e2e::DecodePlan(Bytes.data(), Bytes.size(), Out);
  return Problem == nullptr ? "" : Problem;
}

TEST(Plan, WhatTheHostWritesReadsBackWhole) {
  const std::vector<uint8_t> Bytes = SmallPlan();
  auto P = std::make_unique<e2e::Plan>();
  ASSERT_EQ(Decode(Bytes, P.get()), "");
  EXPECT_STREQ(P->Name, "small");
  ASSERT_EQ(P->DeviceCount, 3u);
  EXPECT_STREQ(P->Devices[2].Name, "gpu-out");
  EXPECT_EQ(P->Devices[2].Parent, 1);
  EXPECT_EQ(P->Devices[2].Carries, e2e::CarriesGop | e2e::CarriesTextOut);
  EXPECT_EQ(std::vector<uint8_t>(P->Devices[2].Path, P->Devices[2].Path + P->Devices[2].PathSize), OutputPath);
  ASSERT_EQ(P->VariableCount, 2u);
  EXPECT_STREQ(P->Variables[0].AsciiName, "ConIn");
  EXPECT_EQ(std::u16string(P->Variables[0].Name), u"ConIn");
  EXPECT_EQ(P->Variables[0].Attributes, 7u);
  EXPECT_TRUE(P->Variables[0].Initial);
  EXPECT_EQ(std::vector<uint8_t>(P->Variables[0].Data, P->Variables[0].Data + P->Variables[0].DataSize), KeyboardPath);
  EXPECT_FALSE(P->Variables[1].Initial);
  EXPECT_EQ(P->Variables[1].DataSize, 0u);
  ASSERT_EQ(P->StepCount, 4u);
  EXPECT_EQ(P->Steps[2].What, e2e::Action::SetVariable);
  EXPECT_EQ(P->Steps[2].Device, 1);
  // A plan file carries no expected outcomes, so snapshots played from it are reported but
  // compared with nothing.
  EXPECT_EQ(P->Expected, nullptr);
  EXPECT_TRUE(P->HobList);
  ASSERT_EQ(P->HobCount, 2u);
  EXPECT_EQ(std::memcmp(&P->Hobs[0].Guid, &TscFrequencyGuid, sizeof(EFI_GUID)), 0);
  ASSERT_EQ(P->Hobs[0].DataSize, 8u);
  EXPECT_EQ(P->Hobs[0].Data[1], 0xD2);
  EXPECT_EQ(P->Hobs[1].DataSize, 0u);
  // A HOB with no data decodes to a null pointer rather than to a pointer at zero bytes.
  EXPECT_EQ(P->Hobs[1].Data, nullptr);
  ASSERT_EQ(P->TableEntryCount, 1u);
  EXPECT_EQ(std::vector<uint8_t>(P->TableEntries[0].Data, P->TableEntries[0].Data + P->TableEntries[0].DataSize),
            (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  // Snapshot 0 is labelled start and any other number action-N; 16 bytes hold action-12 and its
  // terminator with room to spare.
  CHAR8 Label[16];
  e2e::PlanSnapshotLabel(*P, 0, Label);
  EXPECT_STREQ(Label, "start");
  e2e::PlanSnapshotLabel(*P, 12, Label);
  EXPECT_STREQ(Label, "action-12");
}

// Offsets in SmallPlan's bytes: the header is 24 bytes, the name record ("small") 14, and the
// first device record's fields follow its 8-byte header.
constexpr size_t FirstRecord = 24;
// FirstDevice is where the first device record starts, and the cases address its fields from
// there: protocols at +8, parent at +10, name size at +12, and the name at +16. The path starts
// four bytes after the name begins.
constexpr size_t FirstDevice = FirstRecord + 14;

// One single-byte corruption: the byte at Offset becomes Value, and Problem is the exact refusal
// text expected.
struct Damage {
  const char* Label;
  size_t Offset;
  uint8_t Value;
  const char* Problem;
};

TEST(Plan, DamageIsRefusedBeforeAnythingIsPlayed) {
  // Header fields sit at 0 (magic), 8 (version), 12 (total size) and 16 (record count), and a
  // record's size is read at +4 of its header. Writing 0x10 one byte into that size pushes it far
  // past the file's end. Setting the size to 3 makes it smaller than the 8-byte header, which is
  // reported with the same text.
  const Damage Cases[] = {
      {"magic", 0, 'X', "not a plan file (magic)"},
      {"version 1 (before platform services)", 8, 1, "a plan version this harness does not read"},
      {"total size", 12, 0, "a total size other than the file's"},
      {"record count beyond the records", 16, 200, "a record header past the end"},
      {"record type", FirstRecord, 9, "a record of an unknown type"},
      {"record size past the end", FirstRecord + 5, 0x10, "a record size past the end"},
      {"record size below its header", FirstRecord + 4, 3, "a record size past the end"},
      {"unknown protocol", FirstDevice + 8, 0x40, "a device carrying an unknown protocol"},
      {"parent not earlier", FirstDevice + 10, 0, "a device whose parent is not an earlier device"},
      {"name size", FirstDevice + 12, 9, "a device record whose sizes disagree"},
      {"name not printable", FirstDevice + 16, ' ', "a device name that is empty, too long or not printable"},
      {"path node length zero", FirstDevice + 16 + 4 + 2, 0, "a device path that is not one well-formed instance"},
      {"path end node moved", FirstDevice + 16 + 4 + 18, 0x7E, "a device path that is not one well-formed instance"},
  };
  const std::vector<uint8_t> Good = SmallPlan();
  for (const Damage& Case : Cases) {
    SCOPED_TRACE(Case.Label);
    // Each case starts from a fresh copy, so exactly one byte differs from a plan that decodes.
    std::vector<uint8_t> Bytes = Good;
    // Guards the cases' fixed offsets against a shorter SmallPlan.
    ASSERT_LT(Case.Offset, Bytes.size());
    Bytes[Case.Offset] = Case.Value;
    auto P = std::make_unique<e2e::Plan>();
    EXPECT_EQ(Decode(Bytes, P.get()), Case.Problem);
    EXPECT_EQ(P->DeviceCount, 0u);  // nothing half-accepted
    EXPECT_EQ(P->StepCount, 0u);
  }
}

TEST(Plan, StepsNameWhatThePlanHolds) {
  struct Case {
    const char* Label;
    e2e::Action What;
    int Target;
    const char* Problem;
  };
  // Each plan below has one device and one initial variable, both at index 0. So device 3 and
  // device -1 name nothing, variable 0 is not a step variable, and 7 is an Action the decoder does
  // not know.
  const Case Cases[] = {
      {"connect of no device", e2e::Action::Connect, 3, "a step naming no device"},
      {"disconnect of a negative device", e2e::Action::Disconnect, -1, "a step naming no device"},
      {"set-variable of an initial variable", e2e::Action::SetVariable, 0, "a set-variable step naming no step variable"},
      {"snapshot number", e2e::Action::Snapshot, 10000, "a snapshot number out of range"},
      {"unknown action", static_cast<e2e::Action>(7), 0, "a step of an unknown action"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    e2e::PlanWriter W("steps");
    W.AddDevice("kbd", KeyboardPath, e2e::CarriesTextIn, e2e::NoDevice);
    W.AddVariable("ConIn", EfiGlobalVariableGuid, 7, KeyboardPath, e2e::PlanVariableInitial);
    // The step's target is read as a device, a variable or a snapshot number, depending on the
    // action.
    W.AddStep(C.What, C.Target);
    auto P = std::make_unique<e2e::Plan>();
    EXPECT_EQ(Decode(W.Bytes(), P.get()), C.Problem);
  }
}

// The platform-service records: a HOB belongs to a list, one list, one entry per GUID, none in the
// HOB list's place, data within the harness's limits and sizes that agree.
TEST(Plan, ServiceRecordsAreChecked) {
  struct Case {
    const char* Label;
    void (*Build)(e2e::PlanWriter&);
    const char* Problem;
  };
  // An empty HOB list is accepted, so its expected problem is empty; every other case expects a
  // refusal.
  const Case Cases[] = {
      {"an empty HOB list", [](e2e::PlanWriter& W) { W.AddHobList(); }, ""},
      {"a HOB before the list", [](e2e::PlanWriter& W) { W.AddHob(TableGuid, {1}); },
       "a HOB before the HOB-list record"},
      {"two lists", [](e2e::PlanWriter& W) { W.AddHobList(); W.AddHobList(); }, "two HOB-list records"},
      {"too many HOBs",
       [](e2e::PlanWriter& W) {
         W.AddHobList();
         // The loop runs MaxPlanHobs + 1 times, one HOB past the limit.
         for (size_t I = 0; I <= e2e::MaxPlanHobs; I++) W.AddHob(TableGuid, {1});
       },
       "more HOBs than the harness holds"},
      {"HOB data too long",
       [](e2e::PlanWriter& W) {
         W.AddHobList();
         // One byte past the data limit; table entries share this limit and its text.
         W.AddHob(TableGuid, std::vector<uint8_t>(e2e::MaxPlanGuidData + 1));
       },
       "HOB or table data longer than the harness takes"},
      {"an entry in the HOB list's place", [](e2e::PlanWriter& W) { W.AddTableEntry(HobListGuid, {1}); },
       "a table entry in the HOB list's place"},
      {"two entries of one GUID",
       [](e2e::PlanWriter& W) {
         W.AddTableEntry(TableGuid, {1});
         W.AddTableEntry(TableGuid, {2});
       },
       "two table entries of one GUID"},
      {"too many entries",
       [](e2e::PlanWriter& W) {
         // Adds MaxPlanTableEntries + 1 entries, each with Data1 raised by its index. The GUIDs
         // stay distinct, so only the count check can refuse them.
         for (size_t I = 0; I <= e2e::MaxPlanTableEntries; I++) {
           EFI_GUID Guid = TableGuid;
           Guid.Data1 += static_cast<UINT32>(I);
           W.AddTableEntry(Guid, {});
         }
       },
       "more table entries than the harness holds"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    e2e::PlanWriter W("services");
    C.Build(W);
    auto P = std::make_unique<e2e::Plan>();
    EXPECT_EQ(Decode(W.Bytes(), P.get()), C.Problem);
    // A refusal leaves HobList false even when a HOB-list record came first.
    if (C.Problem[0] != 0) EXPECT_FALSE(P->HobList);  // nothing half-accepted
  }

  // Sizes that disagree, and a HOB-list record with a payload.
  e2e::PlanWriter W("sizes");
  W.AddHobList();
  W.AddHob(TableGuid, {1, 2, 3});
  std::vector<uint8_t> Bytes = W.Bytes();
  // The HOB is the last record: its three data bytes follow a PlanGuidDataRecord, so this offset
  // is the record's start.
  const size_t Hob = Bytes.size() - 3 - sizeof(e2e::PlanGuidDataRecord);
  // DataSize now says 2 while the record still carries 3 bytes.
  Bytes[Hob + offsetof(e2e::PlanGuidDataRecord, DataSize)] = 2;
  auto P = std::make_unique<e2e::Plan>();
  EXPECT_EQ(Decode(Bytes, P.get()), "a HOB or table record whose sizes disagree");
  Bytes = W.Bytes();
  // The HOB-list record is a bare header directly before the HOB record.
  const size_t List = Hob - sizeof(e2e::PlanRecordHeader);
  // Its size now claims one byte beyond the header, a payload the decoder refuses.
  Bytes[List + offsetof(e2e::PlanRecordHeader, Size)] = sizeof(e2e::PlanRecordHeader) + 1;
  EXPECT_EQ(Decode(Bytes, P.get()), "a HOB-list record with a payload");
}

TEST(Plan, EveryTruncationIsRefused) {
  const std::vector<uint8_t> Good = SmallPlan();
  auto P = std::make_unique<e2e::Plan>();
  // Every length from 0 up to one byte short of the full plan must give some problem.
  for (size_t Size = 0; Size < Good.size(); Size++) {
    // A copy of exactly Size bytes, so a read past them is caught by the sanitizers and tools.
    std::vector<uint8_t> Cut(Good.begin(), Good.begin() + static_cast<ptrdiff_t>(Size));
    EXPECT_NE(Decode(Cut, P.get()), "") << Size << " bytes";
  }
}

TEST(Plan, HarnessLimitsHold) {
  e2e::PlanWriter W("many");
  // Adds MaxPlanDevices + 1 devices with distinct names d0, d1 and so on. The count limit refuses
  // them, not the duplicate-name check.
  for (int Index = 0; Index <= static_cast<int>(e2e::MaxPlanDevices); Index++) {
    W.AddDevice("d" + std::to_string(Index), KeyboardPath, e2e::CarriesTextIn, e2e::NoDevice);
  }
  auto P = std::make_unique<e2e::Plan>();
  EXPECT_EQ(Decode(W.Bytes(), P.get()), "more devices than the harness holds");

  e2e::PlanWriter Twice("twice");
  Twice.AddDevice("kbd", KeyboardPath, e2e::CarriesTextIn, e2e::NoDevice);
  // The same name twice, in an otherwise valid plan.
  Twice.AddDevice("kbd", KeyboardPath, e2e::CarriesTextIn, e2e::NoDevice);
  EXPECT_EQ(Decode(Twice.Bytes(), P.get()), "two devices of one name");

  e2e::PlanWriter Large("large");
  // One byte more variable data than the harness takes.
  Large.AddVariable("Big", EfiGlobalVariableGuid, 7, std::vector<uint8_t>(e2e::MaxPlanVariableData + 1, 1),
                    e2e::PlanVariableInitial);
  EXPECT_EQ(Decode(Large.Bytes(), P.get()), "variable data longer than the harness takes");

  std::vector<uint8_t> Huge = SmallPlan();
  // Padding with zero bytes to one past MaxPlanBytes also breaks the total size. Even so, the size
  // limit must be the problem reported.
  Huge.resize(e2e::MaxPlanBytes + 1);
  EXPECT_EQ(Decode(Huge, P.get()), "larger than the harness takes");
}

TEST(Plan, SimulatorSideReportsARefusedPlanAsTheHarnessDoes) {
  std::vector<uint8_t> Bytes = SmallPlan();
  // The same magic damage as the first Damage case, this time seen through the simulator's report.
  Bytes[0] = 'X';
  const e2e::SimulatorRun Run = e2e::RunInSimulator(&Bytes);
  EXPECT_FALSE(Run.Passed);
  EXPECT_EQ(Run.Parsed.PlanProblem, "not a plan file (magic)");
  EXPECT_TRUE(Run.Parsed.Ended);
  EXPECT_EQ(Run.Parsed.Verdict, "fail");
  // A refused plan reports no steps at all.
  EXPECT_TRUE(Run.Parsed.Steps.empty());
}

TEST(Plan, SimulatorPlaysAPlanFile) {
  const std::vector<uint8_t> Bytes = SmallPlan();
  const e2e::SimulatorRun Run = e2e::RunInSimulator(&Bytes);
  EXPECT_TRUE(Run.Passed) << Run.Text;
  // The HOB list and the table entry were there for the driver: it published the HOB's rate.
  ASSERT_FALSE(Run.Parsed.Services.empty());
  // hob-list is the first service probed, and the plan's HOB list makes it present.
  EXPECT_EQ(Run.Parsed.Services[0], std::make_pair(std::string("hob-list"), true));
  ASSERT_TRUE(Run.Parsed.Tsc.has_value());
  EXPECT_EQ(Run.Parsed.Tsc->Source, "hob");
  EXPECT_EQ(Run.Parsed.Tsc->Rate, 1'800'000'000u);
  EXPECT_TRUE(Run.Parsed.Tsc->Within);
  ASSERT_EQ(Run.Parsed.TableEntries.size(), 1u);
  EXPECT_EQ(Run.Parsed.TableEntries[0], "272f1a5b1e0c4f4c9d9a3e2a7d5b9c01 5 yes yes");
  EXPECT_EQ(Run.Parsed.Platform, "small");
  // Two snapshot steps give two snapshots, and snapshot 1 is labelled action-1.
  ASSERT_EQ(Run.Parsed.Snapshots.size(), 2u);
  EXPECT_EQ(Run.Parsed.Snapshots[1].Label, "action-1");
  // The listed PS/2 keyboard is a console input, and the step deleted ConOut (never written).
  EXPECT_EQ(Run.Parsed.Snapshots[1].Devices.at("kbd").Tags, "in");
  // Snapshots write no step lines, so only the connect and the set-variable are counted; index 1
  // is the deletion of ConOut.
  ASSERT_EQ(Run.Parsed.Steps.size(), 2u);
  EXPECT_EQ(Run.Parsed.Steps[1].Action, "set-variable");
  EXPECT_EQ(Run.Parsed.Steps[1].Device, "ConOut");
  EXPECT_EQ(Run.Parsed.Steps[1].Status, 0x800000000000000EULL);  // EFI_NOT_FOUND
}

}  // namespace
