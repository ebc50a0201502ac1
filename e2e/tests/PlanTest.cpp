// The plan file the harness reads: what the host writes reads back whole, and any damage to it
// is refused before anything is played, without a read past its bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "e2e/host/Compare.h"
#include "e2e/host/PlanWriter.h"
#include "e2e/harness/PlatformPlan.h"
#include "e2e/tests/PlanTestSupport.h"
#include "e2e/host/SimPlatform.h"
#include "platform/TscRate.h"
#include "uefi/Hob.h"
#include "uefi/SystemTable.h"

namespace {

// OutputPath begins with the same 18 bytes as AdapterPath, so the output's path lies under the
// adapter's. This matches the parent link SmallPlan gives gpu-out, and the device-path checks take
// both as one well-formed instance each.
const std::vector<uint8_t> AdapterPath = {0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0x00, 0x00, 0x00, 0x00,
                                          0x01, 0x01, 0x06, 0x00, 0x00, 0x02, 0x7F, 0xFF, 0x04, 0x00};
const std::vector<uint8_t> OutputPath = {0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0x00, 0x00, 0x00, 0x00,
                                         0x01, 0x01, 0x06, 0x00, 0x00, 0x02, 0x02, 0x03, 0x08, 0x00, 0x00, 0x01,
                                         0x01, 0x80, 0x7F, 0xFF, 0x04, 0x00};

// Only this GUID's difference from TableGuid matters. It tags the HOB that carries no data, and it
// gives the second configuration space in which a token may repeat.
constexpr EFI_GUID DebugMarkerGuid = {0x11111111, 0x2222, 0x3333, {0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB}};
constexpr EFI_GUID TableGuid = {0x5B1A2F27, 0x0C1E, 0x4C4F, {0x9D, 0x9A, 0x3E, 0x2A, 0x7D, 0x5B, 0x9C, 0x01}};

// Builds the plan that the round-trip, damage, truncation and simulator tests share. The damage
// offsets count on its record order: the name record first, then the kbd device record.
std::vector<uint8_t> SmallPlan() {
  e2e::PlanWriter W("small");
  // kbd becomes device 0, and its record is the first device record. FirstDevice and every
  // device-field damage case point into this record.
  W.AddDevice("kbd", KeyboardPath, e2e::CarriesTextIn, e2e::NoDevice);
  // AddDevice returns the new device's index, here 1, which becomes gpu-out's parent. The
  // round-trip test reads that parent back as 1.
  const int Gpu = W.AddDevice("gpu", AdapterPath, e2e::CarriesPciIo, e2e::NoDevice);
  W.AddDevice("gpu-out", OutputPath, e2e::CarriesGop | e2e::CarriesTextOut, Gpu);
  std::vector<uint8_t> ConIn(KeyboardPath);
  W.AddVariable("ConIn", EfiGlobalVariableGuid, 7, ConIn, e2e::PlanVariableInitial);
  const int Delete = W.AddVariable("ConOut", EfiGlobalVariableGuid, 0, {}, e2e::PlanVariableStep);
  // Snapshot 0 reads back with the label "start", and snapshot 1 with "action-1".
  W.AddStep(e2e::Action::Snapshot, 0);
  W.AddStep(e2e::Action::Connect, 0);
  // A SetVariable step's target is a variable index, not a device index. The decoded step still
  // keeps it in its Device field.
  W.AddStep(e2e::Action::SetVariable, Delete);
  W.AddStep(e2e::Action::Snapshot, 1);
  // Platform services after the steps, so the offsets below hold.
  W.AddHobList();
  // Read little-endian, these eight bytes are 0x6B49D200 = 1,800,000,000. This is the rate the
  // simulator test expects the driver to publish from the HOB.
  W.AddHob(TscFrequencyGuid, {0x00, 0xD2, 0x49, 0x6B, 0x00, 0x00, 0x00, 0x00});  // 1.8 GHz
  // A HOB with no data decodes with DataSize 0 and a null Data pointer rather than a pointer into
  // the file.
  W.AddHob(DebugMarkerGuid, {});
  W.AddTableEntry(TableGuid, {1, 2, 3, 4, 5});
  return W.Bytes();
}

// Decodes SmallPlan and checks each kind of record it holds field by field. The checks include the
// parent link, the UTF-16 copy of the variable name, and the variable-indexed SetVariable step.
TEST(Plan, WhatTheHostWritesReadsBackWhole) {
  const std::vector<uint8_t> Bytes = SmallPlan();
  auto P = std::make_unique<e2e::Plan>();
  // An empty string from Decode means the plan was accepted. Any other string is the decoder's
  // problem text.
  ASSERT_EQ(Decode(Bytes, P.get()), "");
  EXPECT_STREQ(P->Name, "small");
  ASSERT_EQ(P->DeviceCount, 3u);
  EXPECT_STREQ(P->Devices[2].Name, "gpu-out");
  // The parent is the index that AddDevice returned for gpu, not a name.
  EXPECT_EQ(P->Devices[2].Parent, 1);
  EXPECT_EQ(P->Devices[2].Carries, e2e::CarriesGop | e2e::CarriesTextOut);
  EXPECT_EQ(std::vector<uint8_t>(P->Devices[2].Path, P->Devices[2].Path + P->Devices[2].PathSize), OutputPath);
  ASSERT_EQ(P->VariableCount, 2u);
  EXPECT_STREQ(P->Variables[0].AsciiName, "ConIn");
  // The decoder gives each variable both its ASCII name and a UTF-16 name, which is the form UEFI
  // variable services take.
  EXPECT_EQ(std::u16string(P->Variables[0].Name), u"ConIn");
  EXPECT_EQ(P->Variables[0].Attributes, 7u);
  EXPECT_TRUE(P->Variables[0].Initial);
  EXPECT_EQ(std::vector<uint8_t>(P->Variables[0].Data, P->Variables[0].Data + P->Variables[0].DataSize), KeyboardPath);
  // ConOut was added with PlanVariableStep, so it is not set at start-up and is only played by a
  // step.
  EXPECT_FALSE(P->Variables[1].Initial);
  EXPECT_EQ(P->Variables[1].DataSize, 0u);
  ASSERT_EQ(P->StepCount, 4u);
  EXPECT_EQ(P->Steps[2].What, e2e::Action::SetVariable);
  EXPECT_EQ(P->Steps[2].Device, 1);
  // SmallPlan writes no record that sets Expected, so the pointer stays null.
  EXPECT_EQ(P->Expected, nullptr);
  // AddHobList alone sets HobList. Each HOB that follows belongs to that list.
  EXPECT_TRUE(P->HobList);
  ASSERT_EQ(P->HobCount, 2u);
  EXPECT_EQ(std::memcmp(&P->Hobs[0].Guid, &TscFrequencyGuid, sizeof(EFI_GUID)), 0);
  ASSERT_EQ(P->Hobs[0].DataSize, 8u);
  EXPECT_EQ(P->Hobs[0].Data[1], 0xD2);
  EXPECT_EQ(P->Hobs[1].DataSize, 0u);
  EXPECT_EQ(P->Hobs[1].Data, nullptr);
  ASSERT_EQ(P->TableEntryCount, 1u);
  EXPECT_EQ(std::vector<uint8_t>(P->TableEntries[0].Data, P->TableEntries[0].Data + P->TableEntries[0].DataSize),
            (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  CHAR8 Label[16];
  // The label buffer is 16 bytes. Snapshot 0 gets "start", and any other number n gets "action-n",
  // so "action-12" needs 10 bytes with its terminator.
  e2e::PlanSnapshotLabel(*P, 0, Label);
  EXPECT_STREQ(Label, "start");
  e2e::PlanSnapshotLabel(*P, 12, Label);
  EXPECT_STREQ(Label, "action-12");
}

// Offsets in SmallPlan's bytes: the header is 24 bytes, the name record ("small") 14, and the
// first device record's fields follow its 8-byte header.
constexpr size_t FirstRecord = 24;
// Changing SmallPlan's name or its first device moves these offsets, and every Damage case with
// them.
constexpr size_t FirstDevice = FirstRecord + 14;

// One case overwrites a single byte of a good plan at Offset with Value and names the problem text
// the decoder must return.
struct Damage {
  const char* Label;
  size_t Offset;
  uint8_t Value;
  const char* Problem;
};

TEST(Plan, DamageIsRefusedBeforeAnythingIsPlayed) {
  // Header fields used here: magic at 0, version at 8, total size at 12 and record count at 16. A
  // record's type is at its byte 0 and its size starts at byte 4. Putting 0x10 in byte 5 makes the
  // size at least 0x1000, past SmallPlan's end. Putting 3 in byte 4 makes the size smaller than
  // the 8-byte header, and both cases report the same problem. In the device record, a parent of 0
  // names kbd itself, which is not an earlier device.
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
  // The good plan is built once, and each case damages its own copy.
  const std::vector<uint8_t> Good = SmallPlan();
  for (const Damage& Case : Cases) {
    SCOPED_TRACE(Case.Label);
    std::vector<uint8_t> Bytes = Good;
    // If SmallPlan shrinks, this guard makes the case fail plainly instead of writing past the
    // vector.
    ASSERT_LT(Case.Offset, Bytes.size());
    Bytes[Case.Offset] = Case.Value;
    auto P = std::make_unique<e2e::Plan>();
    EXPECT_EQ(Decode(Bytes, P.get()), Case.Problem);
    // A refused plan must leave the counts at zero. The decoder may not keep the records it read
    // before finding the damage.
    EXPECT_EQ(P->DeviceCount, 0u);  // nothing half-accepted
    EXPECT_EQ(P->StepCount, 0u);
  }
}

// Each plan here holds one device (index 0) and one initial variable (index 0). Connect 3 and
// Disconnect -1 therefore name no device, and SetVariable 0 names an initial rather than a step
// variable. Install's target is a protocol code, so 2 is one the harness does not play. Unload
// takes no target at all.
TEST(Plan, StepsNameWhatThePlanHolds) {
  struct Case {
    const char* Label;
    e2e::Action What;
    int Target;
    const char* Problem;
  };
  const Case Cases[] = {
      {"connect of no device", e2e::Action::Connect, 3, "a step naming no device"},
      {"disconnect of a negative device", e2e::Action::Disconnect, -1, "a step naming no device"},
      {"set-variable of an initial variable", e2e::Action::SetVariable, 0, "a set-variable step naming no step variable"},
      {"snapshot number", e2e::Action::Snapshot, 10000, "a snapshot number out of range"},
      {"unknown action", static_cast<e2e::Action>(40), 0, "a step of an unknown action"},
      {"install of an unknown protocol", e2e::Action::Install, 2, "an install of a protocol the harness does not play"},
      {"unload with a target", e2e::Action::Unload, 1, "an exit-boot-services or unload step with a target"},
  };
  // A fresh writer per case keeps each plan down to its one step.
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    e2e::PlanWriter W("steps");
    W.AddDevice("kbd", KeyboardPath, e2e::CarriesTextIn, e2e::NoDevice);
    W.AddVariable("ConIn", EfiGlobalVariableGuid, 7, KeyboardPath, e2e::PlanVariableInitial);
    W.AddStep(C.What, C.Target);
    auto P = std::make_unique<e2e::Plan>();
    EXPECT_EQ(Decode(W.Bytes(), P.get()), C.Problem);
  }
}

// Devices that come and go: which are installed is followed step by step, and a device's state
// names a device the plan holds.
TEST(Plan, PlugsUnplugsAndHeldDevicesAreCheckedStepByStep) {
  struct Step {
    e2e::Action What;
    int Target;
  };
  // Every case builds four devices: kbd 0, gpu 1, out 2 (gpu's child), and sol 3 with no path. The
  // three flag fields become state records written right after their devices.
  struct Case {
    const char* Label;
    uint8_t KeyboardFlags, GpuFlags, OutputFlags;
    int StateOf;  // the device the keyboard's state record names
    bool OutputWithoutPath;
    std::vector<Step> Steps;
    const char* Problem;  // empty: accepted
  };
  using A = e2e::Action;
  // Installation is followed step by step. A plug needs the device absent and its parent present,
  // and an unplug needs the device present and no child present. Connect and disconnect need the
  // device present at that point, so a disconnect after an unplug is refused.
  const Case Cases[] = {
      {"absent keyboard plugged, unplugged, plugged again", e2e::PlanDeviceAbsent, 0, 0, 0, false,
       {{A::Plug, 0}, {A::Connect, 0}, {A::Unplug, 0}, {A::Plug, 0}, {A::Disconnect, 0}}, ""},
      {"held keyboard", e2e::PlanDeviceHeld, 0, 0, 0, false, {{A::Connect, 0}}, ""},
      {"adapter and output plugged in order", 0, e2e::PlanDeviceAbsent, e2e::PlanDeviceAbsent, 0, false,
       {{A::Plug, 1}, {A::Plug, 2}, {A::Unplug, 2}, {A::Unplug, 1}}, ""},
      {"state of a later device", e2e::PlanDeviceAbsent, 0, 0, 5, false, {}, "a device state naming no earlier device"},
      {"unknown flag", 0x04, 0, 0, 0, false, {}, "a device state of an unknown flag"},
      {"adapter held", 0, e2e::PlanDeviceHeld, 0, 0, false, {}, "a device held by another driver without a console protocol"},
      {"connect of an absent device", e2e::PlanDeviceAbsent, 0, 0, 0, false, {{A::Connect, 0}},
       "a step naming a device that is not installed then"},
      {"disconnect after unplug", 0, 0, 0, 0, false, {{A::Unplug, 0}, {A::Disconnect, 0}},
       "a step naming a device that is not installed then"},
      {"plug of a present device", 0, 0, 0, 0, false, {{A::Plug, 0}}, "a plug of a device that is installed then"},
      {"plug of an output before its adapter", 0, e2e::PlanDeviceAbsent, e2e::PlanDeviceAbsent, 0, false,
       {{A::Plug, 2}}, "a plug of a device whose parent is not installed then"},
      {"unplug of an adapter with its output", 0, 0, 0, 0, false, {{A::Unplug, 1}},
       "an unplug of a device whose children are installed"},
      {"unplug of an absent device", e2e::PlanDeviceAbsent, 0, 0, 0, false, {{A::Unplug, 0}},
       "an unplug of a device that is not installed then"},
      {"present output of an absent adapter", 0, e2e::PlanDeviceAbsent, 0, 0, false, {},
       "a present device whose parent is absent"},
      {"output without a path", 0, 0, 0, 0, true, {}, "an output or controller without a device path"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    e2e::PlanWriter W("plugs");
    W.AddDevice("kbd", KeyboardPath, e2e::CarriesTextIn, e2e::NoDevice);
    // The keyboard's state record comes right after the keyboard and names StateOf, usually 0. An
    // index of a device not yet written (5) is refused.
    if (C.KeyboardFlags != 0) W.AddDeviceState(C.StateOf, C.KeyboardFlags);
    const int Gpu = W.AddDevice("gpu", AdapterPath, e2e::CarriesPciIo, e2e::NoDevice);
    if (C.GpuFlags != 0) W.AddDeviceState(Gpu, C.GpuFlags);
    // An empty path for out, which carries GOP, is refused. sol carries only text protocols and is
    // accepted without a path in every accepted case.
    const int Out = W.AddDevice("out", C.OutputWithoutPath ? std::vector<uint8_t>{} : OutputPath, e2e::CarriesGop, Gpu);
    if (C.OutputFlags != 0) W.AddDeviceState(Out, C.OutputFlags);
    W.AddDevice("sol", {}, e2e::CarriesTextIn | e2e::CarriesTextOut, e2e::NoDevice);  // no device path
    for (const Step& S : C.Steps) W.AddStep(S.What, S.Target);
    auto P = std::make_unique<e2e::Plan>();
    EXPECT_EQ(Decode(W.Bytes(), P.get()), C.Problem);
    // For accepted plans, the keyboard's flags read back as written (0 when no state record was
    // added), and the pathless sol decodes with a null path of size zero.
    if (std::string(C.Problem).empty()) {
      EXPECT_EQ(P->DeviceFlags[0], C.KeyboardFlags);
      EXPECT_EQ(P->Devices[3].Path, nullptr);
      EXPECT_EQ(P->Devices[3].PathSize, 0u);
    }
  }
}

// After ExitBootServices only snapshots may follow. A connect placed after it is refused, while
// the Install before it stays valid.
TEST(Plan, NothingButSnapshotsFollowsTheEndOfBootServices) {
  for (const bool Connect : {false, true}) {
    SCOPED_TRACE(Connect ? "a connect after it" : "only a snapshot after it");
    e2e::PlanWriter W("handover");
    W.AddDevice("kbd", KeyboardPath, e2e::CarriesTextIn, e2e::NoDevice);
    // The Install step's target is a protocol code, not a device index.
    W.AddStep(e2e::Action::Install, e2e::PlanProtocolAwaited);
    W.AddStep(e2e::Action::ExitBootServices, 0);
    W.AddStep(e2e::Action::Snapshot, 1);
    if (Connect) W.AddStep(e2e::Action::Connect, 0);
    auto P = std::make_unique<e2e::Plan>();
    EXPECT_EQ(Decode(W.Bytes(), P.get()), Connect ? "a step other than a snapshot after exit-boot-services" : "");
    // PlanInstalls is true for the protocol a step installs and false for one that no step names.
    if (!Connect) EXPECT_TRUE(e2e::PlanInstalls(*P, e2e::PlanProtocolAwaited));
    if (!Connect) EXPECT_FALSE(e2e::PlanInstalls(*P, e2e::PlanProtocolDxeReadyToLock));
  }
}

// The platform-service records: a HOB belongs to a list, one list, one entry per GUID, none in the
// HOB list's place, data within the harness's limits and sizes that agree.
TEST(Plan, ServiceRecordsAreChecked) {
  // A captureless lambda in the cases converts to this function pointer, which is why the database
  // test below calls its helper through a static.
  struct Case {
    const char* Label;
    void (*Build)(e2e::PlanWriter&);
    const char* Problem;
  };
  const Case Cases[] = {
      {"an empty HOB list", [](e2e::PlanWriter& W) { W.AddHobList(); }, ""},
      {"a HOB before the list", [](e2e::PlanWriter& W) { W.AddHob(TableGuid, {1}); },
       "a HOB before the HOB-list record"},
      {"two lists", [](e2e::PlanWriter& W) { W.AddHobList(); W.AddHobList(); }, "two HOB-list records"},
      {"too many HOBs",
       [](e2e::PlanWriter& W) {
         W.AddHobList();
         // The loop runs from 0 to MaxPlanHobs inclusive, so it writes one HOB more than the
         // harness holds.
         for (size_t I = 0; I <= e2e::MaxPlanHobs; I++) W.AddHob(TableGuid, {1});
       },
       "more HOBs than the harness holds"},
      {"HOB data too long",
       [](e2e::PlanWriter& W) {
         W.AddHobList();
         // The data is one byte over MaxPlanGuidData, so only the length check can fail.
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
         // This writes MaxPlanTableEntries + 1 entries. Each has a distinct GUID, so the
         // duplicate-GUID check never fires before the count limit.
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
    // On any refusal HobList stays false, even when the list record came before the bad record.
    if (C.Problem[0] != 0) EXPECT_FALSE(P->HobList);  // nothing half-accepted
  }

  // Sizes that disagree, and a HOB-list record with a payload.
  e2e::PlanWriter W("sizes");
  // The HOB-list record is header only, and the HOB record that follows it is the plan's last
  // record.
  W.AddHobList();
  W.AddHob(TableGuid, {1, 2, 3});
  std::vector<uint8_t> Bytes = W.Bytes();
  // The HOB record is its fixed part followed by 3 data bytes at the end of the file, so it starts
  // that far back from the end.
  const size_t Hob = Bytes.size() - 3 - sizeof(e2e::PlanGuidDataRecord);
  // The field now claims 2 bytes while 3 follow.
  Bytes[Hob + offsetof(e2e::PlanGuidDataRecord, DataSize)] = 2;
  auto P = std::make_unique<e2e::Plan>();
  EXPECT_EQ(Decode(Bytes, P.get()), "a HOB or table record whose sizes disagree");
  // A fresh copy undoes the DataSize damage, so only the list's size is wrong in the next case.
  Bytes = W.Bytes();
  // The header-only list record sits just before the HOB record.
  const size_t List = Hob - sizeof(e2e::PlanRecordHeader);
  // One byte more than a header claims a payload. That byte is the first byte of the HOB record,
  // so the file's total size is unchanged.
  Bytes[List + offsetof(e2e::PlanRecordHeader, Size)] = sizeof(e2e::PlanRecordHeader) + 1;
  // P is reused after a refusal. Decode must start from whatever the earlier call left.
  EXPECT_EQ(Decode(Bytes, P.get()), "a HOB-list record with a payload");
}

// The configuration database, the flash map and the hash service: what the host writes reads back.
TEST(Plan, DatabaseFlashAndHashRecordsReadBack) {
  // Writes one record of each kind: hash, scenario database, three values of the three kinds
  // across two spaces, and a flash map.
  e2e::PlanWriter W("database");
  W.AddHash();
  W.AddConfigDatabase(e2e::PlanConfigDatabaseScenario);
  W.AddConfigValue(TableGuid, 1, e2e::PlanConfigUint32, 115200, {});
  // A 64-bit value whose number does not fit in 32 bits reads back whole.
  W.AddConfigValue(TableGuid, 0x30000017, e2e::PlanConfigUint64, 0x123456789ABCull, {});
  W.AddConfigValue(DebugMarkerGuid, 1, e2e::PlanConfigBytes, 0, {1, 2, 3, 4, 5});
  // A 40-byte map and 24 bytes of flash. Both are above the minimums (28 and 8) that the checks
  // below enforce.
  std::vector<uint8_t> Map(40, 0x11);
  W.AddFlashMap(Map, std::vector<uint8_t>(24, 0xFF));
  auto P = std::make_unique<e2e::Plan>();
  ASSERT_EQ(Decode(W.Bytes(), P.get()), "");
  const e2e::PlanDatabaseAndFlash& D = P->DatabaseAndFlash;
  EXPECT_TRUE(D.Hash);
  EXPECT_EQ(D.Database, e2e::PlanConfigDatabaseScenario);
  ASSERT_EQ(D.ValueCount, 3u);
  EXPECT_EQ(D.Values[0].Kind, e2e::PlanConfigUint32);
  EXPECT_EQ(D.Values[0].Number, 115200u);
  EXPECT_EQ(D.Values[1].Token, 0x30000017u);
  EXPECT_EQ(D.Values[1].Number, 0x123456789ABCull);
  EXPECT_EQ(std::memcmp(&D.Values[2].Space, &DebugMarkerGuid, sizeof(EFI_GUID)), 0);
  EXPECT_EQ(std::vector<uint8_t>(D.Values[2].Data, D.Values[2].Data + D.Values[2].DataSize),
            (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  // ValueBytes totals only the bytes-kind values: the 5 bytes of token 1 in the second space.
  EXPECT_EQ(D.ValueBytes, 5u);
  ASSERT_EQ(D.MapSize, 40u);
  EXPECT_EQ(std::vector<uint8_t>(D.Map, D.Map + D.MapSize), Map);
  ASSERT_EQ(D.FlashSize, 24u);
  // The decoded flash bytes start right where the map's bytes end.
  EXPECT_EQ(D.Flash, D.Map + D.MapSize);

  // A platform that says it has no database, and one that says nothing (the harness's own).
  e2e::PlanWriter None("none");
  None.AddConfigDatabase(e2e::PlanConfigDatabaseNone);
  // P still holds the previous decode here. Reading back None, and then Harness from SmallPlan,
  // shows that each decode resets the database kind and the hash flag.
  ASSERT_EQ(Decode(None.Bytes(), P.get()), "");
  EXPECT_EQ(P->DatabaseAndFlash.Database, e2e::PlanConfigDatabaseNone);
  ASSERT_EQ(Decode(SmallPlan(), P.get()), "");
  // A plan with no database record gets the harness's own database. That kind cannot be named in a
  // record, as the check below shows.
  EXPECT_EQ(P->DatabaseAndFlash.Database, e2e::PlanConfigDatabaseHarness);
  EXPECT_FALSE(P->DatabaseAndFlash.Hash);
}

TEST(Plan, DatabaseFlashAndHashRecordsAreChecked) {
  struct Case {
    const char* Label;
    void (*Build)(e2e::PlanWriter&);
    const char* Problem;
  };
  // Copying the lambda into a static lets the captureless case lambdas call it without a capture.
  // They therefore still convert to the function pointer in Case.
  auto Database = [](e2e::PlanWriter& W) { W.AddConfigDatabase(e2e::PlanConfigDatabaseScenario); };
  static decltype(Database) Scenario = Database;
  // Token uniqueness is per space: one token in two spaces is accepted, while two values of one
  // token in one space are refused. The smallest map taken is 28 bytes and the smallest flash 8.
  // The map and flash, like the values, need the scenario's database.
  const Case Cases[] = {
      {"a value without its database", [](e2e::PlanWriter& W) { W.AddConfigValue(TableGuid, 1, e2e::PlanConfigUint32, 1, {}); },
       "a configuration value without the scenario's database"},
      {"a value of a platform without a database",
       [](e2e::PlanWriter& W) {
         W.AddConfigDatabase(e2e::PlanConfigDatabaseNone);
         W.AddConfigValue(TableGuid, 1, e2e::PlanConfigUint32, 1, {});
       },
       "a configuration value without the scenario's database"},
      {"two databases", [](e2e::PlanWriter& W) { Scenario(W); Scenario(W); }, "two configuration-database records"},
      {"a database of an unknown kind", [](e2e::PlanWriter& W) { W.AddConfigDatabase(3); },
       "a configuration database of an unknown kind"},
      {"the harness's database named", [](e2e::PlanWriter& W) { W.AddConfigDatabase(e2e::PlanConfigDatabaseHarness); },
       "a configuration database of an unknown kind"},
      {"a 32-bit value wider than 32 bits",
       [](e2e::PlanWriter& W) { Scenario(W); W.AddConfigValue(TableGuid, 1, e2e::PlanConfigUint32, 0x100000000ull, {}); },
       "a 32-bit configuration value wider than 32 bits"},
      {"a number with bytes",
       [](e2e::PlanWriter& W) { Scenario(W); W.AddConfigValue(TableGuid, 1, e2e::PlanConfigUint64, 1, {1}); },
       "a numeric configuration value with bytes"},
      {"bytes with a number",
       [](e2e::PlanWriter& W) { Scenario(W); W.AddConfigValue(TableGuid, 1, e2e::PlanConfigBytes, 1, {1}); },
       "a bytes configuration value with a number"},
      {"an unknown kind", [](e2e::PlanWriter& W) { Scenario(W); W.AddConfigValue(TableGuid, 1, 3, 0, {}); },
       "a configuration value of an unknown kind"},
      {"two values of one token",
       [](e2e::PlanWriter& W) {
         Scenario(W);
         W.AddConfigValue(TableGuid, 7, e2e::PlanConfigUint32, 1, {});
         W.AddConfigValue(TableGuid, 7, e2e::PlanConfigUint64, 2, {});
       },
       "two configuration values of one token"},
      {"one token in two spaces",
       [](e2e::PlanWriter& W) {
         Scenario(W);
         W.AddConfigValue(TableGuid, 7, e2e::PlanConfigUint32, 1, {});
         W.AddConfigValue(DebugMarkerGuid, 7, e2e::PlanConfigUint32, 2, {});
       },
       ""},
      {"a value longer than the harness takes",
       [](e2e::PlanWriter& W) {
         Scenario(W);
         W.AddConfigValue(TableGuid, 1, e2e::PlanConfigBytes, 0, std::vector<uint8_t>(e2e::MaxPlanConfigBytes + 1));
       },
       "a configuration value longer than the harness takes"},
      {"more bytes than the harness holds",
       [](e2e::PlanWriter& W) {
         Scenario(W);
         // Token runs from 0 to MaxPlanConfigByteTotal / MaxPlanConfigBytes inclusive. Each value
         // is exactly the per-value limit, so the quotient plus one full values exceed the total
         // while none is too long.
         for (size_t Token = 0; Token <= e2e::MaxPlanConfigByteTotal / e2e::MaxPlanConfigBytes; Token++) {
           W.AddConfigValue(TableGuid, Token, e2e::PlanConfigBytes, 0, std::vector<uint8_t>(e2e::MaxPlanConfigBytes));
         }
       },
       "more configuration bytes than the harness holds"},
      {"more values than the harness holds",
       [](e2e::PlanWriter& W) {
         Scenario(W);
         // This writes MaxPlanConfigValues + 1 small values under distinct tokens, so only the
         // count limit trips.
         for (size_t Token = 0; Token <= e2e::MaxPlanConfigValues; Token++) {
           W.AddConfigValue(TableGuid, Token, e2e::PlanConfigUint32, 0, {});
         }
       },
       "more configuration values than the harness holds"},
      {"a map without the scenario's database",
       [](e2e::PlanWriter& W) { W.AddFlashMap(std::vector<uint8_t>(28), std::vector<uint8_t>(8)); },
       "a flash map without the scenario's database to publish it"},
      {"two maps",
       [](e2e::PlanWriter& W) {
         Scenario(W);
         W.AddFlashMap(std::vector<uint8_t>(28), std::vector<uint8_t>(8));
         W.AddFlashMap(std::vector<uint8_t>(28), std::vector<uint8_t>(8));
       },
       "two flash maps"},
      {"a map shorter than its header",
       [](e2e::PlanWriter& W) { Scenario(W); W.AddFlashMap(std::vector<uint8_t>(27), std::vector<uint8_t>(8)); },
       "a flash map shorter than its header or longer than the harness takes"},
      {"a map longer than the harness takes",
       [](e2e::PlanWriter& W) {
         Scenario(W);
         W.AddFlashMap(std::vector<uint8_t>(e2e::MaxPlanFlashMapBytes + 1), std::vector<uint8_t>(8));
       },
       "a flash map shorter than its header or longer than the harness takes"},
      {"flash shorter than 8 bytes",
       [](e2e::PlanWriter& W) { Scenario(W); W.AddFlashMap(std::vector<uint8_t>(28), std::vector<uint8_t>(7)); },
       "flash shorter than 8 bytes or longer than the harness takes"},
      {"flash longer than the harness takes",
       [](e2e::PlanWriter& W) {
         Scenario(W);
         W.AddFlashMap(std::vector<uint8_t>(28), std::vector<uint8_t>(e2e::MaxPlanFlashBytes + 1));
       },
       "flash shorter than 8 bytes or longer than the harness takes"},
      {"two hash records", [](e2e::PlanWriter& W) { W.AddHash(); W.AddHash(); }, "two hash records"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    e2e::PlanWriter W("database");
    C.Build(W);
    auto P = std::make_unique<e2e::Plan>();
    EXPECT_EQ(Decode(W.Bytes(), P.get()), C.Problem);
    // Only refused plans are checked for leftovers. An accepted one, like "one token in two
    // spaces", keeps its values.
    if (C.Problem[0] != 0) {
      // Nothing half-accepted.
      EXPECT_EQ(P->DatabaseAndFlash.ValueCount, 0u);
      EXPECT_EQ(P->DatabaseAndFlash.Map, nullptr);
    }
  }

  // Sizes that disagree, records of the wrong size, and a type of the range nobody reads.
  e2e::PlanWriter W("sizes");
  W.AddHash();
  W.AddConfigDatabase(e2e::PlanConfigDatabaseScenario);
  W.AddConfigValue(TableGuid, 1, e2e::PlanConfigBytes, 0, {1, 2, 3});
  W.AddFlashMap(std::vector<uint8_t>(28), std::vector<uint8_t>(8));
  const std::vector<uint8_t> Good = W.Bytes();
  // The flash map is last: its fixed part, then 28 map bytes and 8 flash bytes (36). The records
  // before it sit back to back in write order.
  const size_t MapAt = Good.size() - 36 - sizeof(e2e::PlanFlashMapRecord);
  // The bytes value record holds 3 data bytes after its fixed part.
  const size_t ValueAt = MapAt - 3 - sizeof(e2e::PlanConfigValueRecord);
  const size_t DatabaseAt = ValueAt - sizeof(e2e::PlanConfigDatabaseRecord);
  // The hash record is a header with no payload.
  const size_t HashAt = DatabaseAt - sizeof(e2e::PlanRecordHeader);
  auto P = std::make_unique<e2e::Plan>();
  ASSERT_EQ(Decode(Good, P.get()), "");
  // A local Damage with no label, separate from the file-level one.
  struct Damage {
    size_t At;
    uint8_t Value;
    const char* Problem;
  };
  // Each change hits one field of the good plan. A DataSize of 2 disagrees with the 3 bytes that
  // follow, and a MapSize of 29 disagrees with the 28 bytes that follow. Size 13 is not the
  // database record's fixed size, and size 9 gives the hash record a payload.
  for (const Damage& Change : {
           Damage{ValueAt + offsetof(e2e::PlanConfigValueRecord, DataSize), 2, "a configuration-value record whose sizes disagree"},
           Damage{MapAt + offsetof(e2e::PlanFlashMapRecord, MapSize), 29, "a flash-map record whose sizes disagree"},
           Damage{DatabaseAt + offsetof(e2e::PlanRecordHeader, Size), 13, "a configuration-database record of the wrong size"},
           Damage{HashAt + offsetof(e2e::PlanRecordHeader, Size), 9, "a hash record with a payload"},
           Damage{HashAt + offsetof(e2e::PlanRecordHeader, Type), 29, "a record of an unknown type"},
       }) {
    std::vector<uint8_t> Bytes = Good;
    Bytes[Change.At] = Change.Value;
    // The same P is reused for every change, and each decode must refuse on its own.
    EXPECT_EQ(Decode(Bytes, P.get()), Change.Problem) << Change.Problem;
  }
}

// Every prefix shorter than the whole plan is refused, from zero bytes up to one byte short.
TEST(Plan, EveryTruncationIsRefused) {
  const std::vector<uint8_t> Good = SmallPlan();
  auto P = std::make_unique<e2e::Plan>();
  for (size_t Size = 0; Size < Good.size(); Size++) {
    // A copy of exactly Size bytes, so a read past them is caught by the sanitizers and tools.
    std::vector<uint8_t> Cut(Good.begin(), Good.begin() + static_cast<ptrdiff_t>(Size));
    EXPECT_NE(Decode(Cut, P.get()), "") << Size << " bytes";
  }
}

TEST(Plan, HarnessLimitsHold) {
  e2e::PlanWriter W("many");
  // This writes MaxPlanDevices + 1 devices under distinct names, so the count check and not the
  // duplicate-name check refuses it.
  for (int Index = 0; Index <= static_cast<int>(e2e::MaxPlanDevices); Index++) {
    W.AddDevice("d" + std::to_string(Index), KeyboardPath, e2e::CarriesTextIn, e2e::NoDevice);
  }
  auto P = std::make_unique<e2e::Plan>();
  EXPECT_EQ(Decode(W.Bytes(), P.get()), "more devices than the harness holds");

  e2e::PlanWriter Twice("twice");
  Twice.AddDevice("kbd", KeyboardPath, e2e::CarriesTextIn, e2e::NoDevice);
  Twice.AddDevice("kbd", KeyboardPath, e2e::CarriesTextIn, e2e::NoDevice);
  EXPECT_EQ(Decode(Twice.Bytes(), P.get()), "two devices of one name");

  e2e::PlanWriter Large("large");
  // Variable data one byte over MaxPlanVariableData.
  Large.AddVariable("Big", EfiGlobalVariableGuid, 7, std::vector<uint8_t>(e2e::MaxPlanVariableData + 1, 1),
                    e2e::PlanVariableInitial);
  EXPECT_EQ(Decode(Large.Bytes(), P.get()), "variable data longer than the harness takes");

  std::vector<uint8_t> Huge = SmallPlan();
  // Padding with zeros past MaxPlanBytes also leaves the header's total size wrong. The expected
  // message shows the size limit is checked first.
  Huge.resize(e2e::MaxPlanBytes + 1);
  EXPECT_EQ(Decode(Huge, P.get()), "larger than the harness takes");
}

// Records 30 to 33, the firmware's own services: a keyboard's plan with whatever Build adds.
constexpr uint8_t AllFirmwareServices = e2e::PlanServiceSmmBase | e2e::PlanServiceDxeServices |
                                        e2e::PlanServicePointerConversion | e2e::PlanServicePlatformId |
                                        e2e::PlanServiceLockBox | e2e::PlanServiceRuntimeImage;
// The script bytes several script cases use: 11 bytes. A 4085-byte header plus these fills a
// 4096-byte page exactly, and a header of 4086 is one byte over.
const std::vector<uint8_t> WriterScript = {0x01, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFE, 0x01, 0x00};

// A keyboard plan with no steps, so only the records Build adds can make Decode refuse.
std::vector<uint8_t> PlanWithFirmware(const std::function<void(e2e::PlanWriter&)>& Build) {
  e2e::PlanWriter W("firmware");
  W.AddDevice("kbd", KeyboardPath, e2e::CarriesTextIn, e2e::NoDevice);
  W.AddVariable("ConIn", EfiGlobalVariableGuid, 7, KeyboardPath, e2e::PlanVariableInitial);
  Build(W);
  return W.Bytes();
}

TEST(Plan, FirmwareRecordsAreCheckedWhole) {
  using W = e2e::PlanWriter;
  struct Case {
    const char* Label;
    std::function<void(W&)> Build;
    const char* Problem;  // empty: accepted
  };
  // Descriptors need the DXE-services flag in an earlier services record, a known type, and a
  // range that neither is empty nor passes 2^64. A range ending exactly at 2^64 is allowed. A
  // locked outside record needs the outside-record flag, and script bytes need a table. A table's
  // header length plus its script must fit its pages. The 24 start-up record bytes need the
  // start-up record flag, not another publication.
  const Case Cases[] = {
      {"every service", [](W& P) { P.AddFirmwareServices(AllFirmwareServices, 5); }, ""},
      {"two services records", [](W& P) { P.AddFirmwareServices(0, 0); P.AddFirmwareServices(0, 0); },
       "two firmware-services records"},
      {"an unknown service", [](W& P) { P.AddFirmwareServices(0x80, 0); }, "a firmware service of an unknown flag"},
      {"a silent handler without the handler", [](W& P) { P.AddFirmwareServices(e2e::PlanServiceLockBoxSilent, 0); },
       "a silent lock-box handler without the handler"},
      {"a descriptor without the DXE services",
       [](W& P) { P.AddFirmwareServices(e2e::PlanServiceSmmBase, 0); P.AddMemorySpace(0, 0x1000, 2, 0, 0); },
       "a memory-space descriptor without the DXE services before it"},
      {"a descriptor before the services record",
       [](W& P) { P.AddMemorySpace(0, 0x1000, 2, 0, 0); P.AddFirmwareServices(e2e::PlanServiceDxeServices, 0); },
       "a memory-space descriptor without the DXE services before it"},
      {"a descriptor of an unknown type",
       [](W& P) { P.AddFirmwareServices(e2e::PlanServiceDxeServices, 0); P.AddMemorySpace(0, 0x1000, 4, 0, 0); },
       "a memory-space descriptor of an unknown type"},
      {"an empty range",
       [](W& P) { P.AddFirmwareServices(e2e::PlanServiceDxeServices, 0); P.AddMemorySpace(0x1000, 0, 2, 0, 0); },
       "a memory-space range that is empty or wraps"},
      {"a range past the address space",
       [](W& P) { P.AddFirmwareServices(e2e::PlanServiceDxeServices, 0); P.AddMemorySpace(~0ULL, 2, 2, 0, 0); },
       "a memory-space range that is empty or wraps"},
      {"overlapping descriptors",
       [](W& P) {
         P.AddFirmwareServices(e2e::PlanServiceDxeServices, 0);
         P.AddMemorySpace(0x2000, 0x2000, 2, 0, 0);
         // This range ends at 0x2001, one byte into the descriptor at 0x2000. It is also given
         // after that descriptor, out of address order.
         P.AddMemorySpace(0x1000, 0x1001, 3, 0, 0);
       },
       "overlapping memory-space descriptors"},
      {"the last byte of the address space",
       [](W& P) { P.AddFirmwareServices(e2e::PlanServiceDxeServices, 0); P.AddMemorySpace(~0ULL, 1, 3, 1, 1); }, ""},
      {"more descriptors than the harness holds",
       [](W& P) {
         P.AddFirmwareServices(e2e::PlanServiceDxeServices, 0);
         // Adjacent 4 KiB ranges never overlap, so only the count limit trips.
         for (uint64_t I = 0; I <= e2e::MaxPlanMemorySpaces; I++) P.AddMemorySpace(I * 0x1000, 0x1000, 2, 0, 0);
       },
       "more memory-space descriptors than the harness holds"},
      {"a script record alone", [](W& P) { P.AddScript(0, 0, 0, {}); }, ""},
      {"a table filling its pages", [](W& P) { P.AddScript(e2e::PlanScriptTable, 1, 4096 - 11, WriterScript); }, ""},
      {"two script records", [](W& P) { P.AddScript(0, 0, 0, {}); P.AddScript(0, 0, 0, {}); }, "two s3-script records"},
      {"an unknown script flag", [](W& P) { P.AddScript(0x08, 0, 0, {}); }, "an s3-script record of an unknown flag"},
      {"locked with no record", [](W& P) { P.AddScript(e2e::PlanScriptOutsideLocked, 0, 0, {}); },
       "a locked script record that nobody created"},
      {"script bytes without a table", [](W& P) { P.AddScript(0, 0, 0, WriterScript); },
       "a script table's size or bytes without the table"},
      {"a table of no pages", [](W& P) { P.AddScript(e2e::PlanScriptTable, 0, 13, {}); },
       "a script table of no pages or more than the harness takes"},
      {"a table of too many pages", [](W& P) { P.AddScript(e2e::PlanScriptTable, e2e::MaxPlanScriptPages + 1, 13, {}); },
       "a script table of no pages or more than the harness takes"},
      {"a header too short", [](W& P) { P.AddScript(e2e::PlanScriptTable, 1, 8, {}); },
       "a script table header too short for its total length"},
      {"a table past its pages", [](W& P) { P.AddScript(e2e::PlanScriptTable, 1, 4096 - 10, WriterScript); },
       "a script table header and script larger than its pages"},
      {"a script longer than the harness takes",
       [](W& P) { P.AddScript(e2e::PlanScriptTable, 4, 13, std::vector<uint8_t>(e2e::MaxPlanScriptBytes + 1)); },
       "a script longer than the harness takes"},
      {"publications", [](W& P) { P.AddPublications(e2e::PlanPublishedAll, std::vector<uint8_t>(24, 7)); }, ""},
      {"two publications records", [](W& P) { P.AddPublications(0, {}); P.AddPublications(0, {}); },
       "two publications records"},
      {"an unknown publication", [](W& P) { P.AddPublications(0x08, {}); }, "a publication of an unknown flag"},
      {"start-up record bytes without the record",
       [](W& P) { P.AddPublications(e2e::PlanPublishedSharedList, std::vector<uint8_t>(24, 1)); },
       "start-up record bytes without the record"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    auto P = std::make_unique<e2e::Plan>();
    EXPECT_EQ(Decode(PlanWithFirmware(C.Build), P.get()), C.Problem);
    // A refusal must clear the firmware services and the devices decoded before them.
    if (C.Problem[0] != 0) {
      EXPECT_FALSE(P->Firmware.Services);  // nothing half-accepted
      EXPECT_EQ(P->DeviceCount, 0u);
    }
  }
}

// Record sizes that disagree with their fields, and every truncation of a plan holding all four
// kinds, are refused without a read past the bytes.
TEST(Plan, FirmwareRecordSizesAndTruncationsAreRefused) {
  // One record of each firmware kind, so the truncation loop below cuts through each.
  const auto All = [](e2e::PlanWriter& W) {
    W.AddFirmwareServices(AllFirmwareServices, 7);
    W.AddMemorySpace(0xFF000000, 0x1000000, 3, 1, 1);
    W.AddScript(e2e::PlanScriptOutsideRecord | e2e::PlanScriptTable, 1, 13, WriterScript);
    W.AddPublications(e2e::PlanPublishedStartupRecord, std::vector<uint8_t>(24, 9));
  };
  const std::vector<uint8_t> Good = PlanWithFirmware(All);
  auto P = std::make_unique<e2e::Plan>();
  ASSERT_EQ(Decode(Good, P.get()), "");
  // The platform id, the script length and the last start-up record byte read back as written.
  EXPECT_EQ(P->Firmware.PlatformId, 7);
  EXPECT_EQ(P->Firmware.ScriptSize, WriterScript.size());
  EXPECT_EQ(P->Firmware.StartupRecord[23], 9);
  for (size_t Size = 0; Size < Good.size(); Size++) {
    std::vector<uint8_t> Cut(Good.begin(), Good.begin() + static_cast<ptrdiff_t>(Size));
    EXPECT_NE(Decode(Cut, P.get()), "") << Size << " bytes";
  }
  // The script record is the one before the 36-byte publications record; its ScriptSize field
  // says one byte less than follows.
  std::vector<uint8_t> Bytes = Good;
  // The script record is its fixed part followed by the 11 script bytes. The memory-space record
  // precedes it.
  const size_t ScriptRecord = Bytes.size() - sizeof(e2e::PlanPublicationsRecord) - WriterScript.size() - sizeof(e2e::PlanScriptRecord);
  // ScriptSize now says 10 while 11 bytes follow.
  Bytes[ScriptRecord + offsetof(e2e::PlanScriptRecord, ScriptSize)] = static_cast<uint8_t>(WriterScript.size() - 1);
  EXPECT_EQ(Decode(Bytes, P.get()), "an s3-script record whose sizes disagree");
  // A services record one byte longer than its fields.
  Bytes = PlanWithFirmware([](e2e::PlanWriter& W) { W.AddFirmwareServices(0, 0); });
  // The services record is the plan's last, so the appended zero byte directly follows it.
  Bytes.push_back(0);
  const size_t Services = Bytes.size() - 1 - sizeof(e2e::PlanFirmwareServicesRecord);
  // The services record's size grows by one to cover the appended byte.
  Bytes[Services + offsetof(e2e::PlanRecordHeader, Size)] = sizeof(e2e::PlanFirmwareServicesRecord) + 1;
  // The total size at header offset 12 is little-endian and is rewritten so the file-size check
  // passes. The decoder then reaches the services record's own size check.
  Bytes[12] = static_cast<uint8_t>(Bytes.size());
  Bytes[13] = static_cast<uint8_t>(Bytes.size() >> 8);
  EXPECT_EQ(Decode(Bytes, P.get()), "a firmware-services record of the wrong size");
}

// The simulator side refuses the plan with the same problem text as the decoder. It still ends the
// run with a fail verdict and plays no step.
TEST(Plan, SimulatorSideReportsARefusedPlanAsTheHarnessDoes) {
  std::vector<uint8_t> Bytes = SmallPlan();
  Bytes[0] = 'X';
  const e2e::SimulatorRun Run = e2e::RunInSimulator(&Bytes);
  EXPECT_FALSE(Run.Passed);
  EXPECT_EQ(Run.Parsed.PlanProblem, "not a plan file (magic)");
  // The run still reaches its end and gives a verdict instead of stopping without one.
  EXPECT_TRUE(Run.Parsed.Ended);
  EXPECT_EQ(Run.Parsed.Verdict, "fail");
  EXPECT_TRUE(Run.Parsed.Steps.empty());
}

TEST(Plan, SimulatorPlaysAPlanFile) {
  const std::vector<uint8_t> Bytes = SmallPlan();
  const e2e::SimulatorRun Run = e2e::RunInSimulator(&Bytes);
  EXPECT_TRUE(Run.Passed) << Run.Text;
  // The HOB list and the table entry were there for the driver: it published the HOB's rate.
  ASSERT_FALSE(Run.Parsed.Services.empty());
  // The first service line reports the HOB list as present, since SmallPlan writes its record.
  EXPECT_EQ(Run.Parsed.Services[0], std::make_pair(std::string("hob-list"), true));
  ASSERT_TRUE(Run.Parsed.Tsc.has_value());
  EXPECT_EQ(Run.Parsed.Tsc->Source, "hob");
  // This is the 0x6B49D200 from the HOB's data, so the driver took its rate from the HOB.
  EXPECT_EQ(Run.Parsed.Tsc->Rate, 1'800'000'000u);
  EXPECT_TRUE(Run.Parsed.Tsc->Within);
  ASSERT_EQ(Run.Parsed.TableEntries.size(), 1u);
  // The GUID prints in its stored byte order: Data1 0x5B1A2F27 as 272f1a5b, Data2 as 1e0c and
  // Data3 as 4f4c, then Data4 as written. The 5 is the entry's five data bytes.
  EXPECT_EQ(Run.Parsed.TableEntries[0], "272f1a5b1e0c4f4c9d9a3e2a7d5b9c01 5 yes yes");
  EXPECT_EQ(Run.Parsed.Platform, "small");
  ASSERT_EQ(Run.Parsed.Snapshots.size(), 2u);
  EXPECT_EQ(Run.Parsed.Snapshots[1].Label, "action-1");
  // The listed PS/2 keyboard is a console input, and the step deleted ConOut (never written).
  EXPECT_EQ(Run.Parsed.Snapshots[1].Devices.at("kbd").Tags, "in");
  // Of the four plan steps only the connect and the set-variable are step lines. Snapshots are
  // reported on their own.
  ASSERT_EQ(Run.Parsed.Steps.size(), 2u);
  EXPECT_EQ(Run.Parsed.Steps[1].Action, "set-variable");
  EXPECT_EQ(Run.Parsed.Steps[1].Device, "ConOut");
  EXPECT_EQ(Run.Parsed.Steps[1].Status, 0x800000000000000EULL);  // EFI_NOT_FOUND
}

// Plug, unplug, a device held by another driver and one without a device path, played in the
// simulator through the same run the harness makes.
// The lock points, the end of boot services and an unload, played in the simulator through the
// same calls the harness makes in U-Boot.
TEST(Plan, SimulatorPlaysInstallsExitBootServicesAndUnload) {
  // The image is run once without an unload handler and once with one, declared by the image
  // record.
  for (const bool Unloadable : {false, true}) {
    SCOPED_TRACE(Unloadable ? "image with its unload function" : "shipped image");
    e2e::PlanWriter W("handover");
    if (Unloadable) W.AddImage(e2e::PlanImageUnloadHandler);
    W.AddDevice("kbd", KeyboardPath, e2e::CarriesTextIn, e2e::NoDevice);
    W.AddVariable("ConIn", EfiGlobalVariableGuid, 7, KeyboardPath, e2e::PlanVariableInitial);
    W.AddStep(e2e::Action::Snapshot, 0);
    W.AddStep(e2e::Action::Connect, 0);
    W.AddStep(e2e::Action::Install, e2e::PlanProtocolDxeReadyToLock);
    W.AddStep(e2e::Action::Install, e2e::PlanProtocolAwaited);
    // The unload comes after both installs and before the end of boot services. The later snapshot
    // shows what the unloaded image still holds.
    W.AddStep(e2e::Action::Unload, 0);
    W.AddStep(e2e::Action::Snapshot, 1);
    W.AddStep(e2e::Action::ExitBootServices, 0);
    W.AddStep(e2e::Action::Snapshot, 2);
    const std::vector<uint8_t> Bytes = W.Bytes();
    const e2e::SimulatorRun Run = e2e::RunInSimulator(&Bytes);
    EXPECT_TRUE(Run.Passed) << Run.Text;
    // Five step lines: connect, the two installs, the unload and exit-boot-services.
    ASSERT_EQ(Run.Parsed.Steps.size(), 5u);
    EXPECT_EQ(Run.Parsed.Steps[1].Action, "install");
    EXPECT_EQ(Run.Parsed.Steps[1].Device, "dxe-ready-to-lock");
    EXPECT_EQ(Run.Parsed.Steps[2].Device, "awaited");
    EXPECT_EQ(Run.Parsed.Steps[3].Action, "unload");
    // Without the handler the unload fails with EFI_UNSUPPORTED and the driver stays loaded.
    EXPECT_EQ(Run.Parsed.Steps[3].Status, Unloadable ? 0u : 0x8000000000000003ULL);  // EFI_UNSUPPORTED
    // The plan installs both itself: the start-up installs leave them to it.
    EXPECT_FALSE(Run.Parsed.AwaitedStatus.has_value());
    EXPECT_FALSE(Run.Parsed.ReadyToLockStatus.has_value());
    ASSERT_TRUE(Run.Parsed.ExitBoot.has_value());
    EXPECT_EQ(Run.Parsed.ExitBoot->Status, 0u);
    // Exit-boot-services succeeded, and the report counts no memory calls for it.
    EXPECT_EQ(Run.Parsed.ExitBoot->MemoryCalls, 0u);
    // Nothing is read back after boot services end.
    ASSERT_EQ(Run.Parsed.Snapshots.size(), 2u);
    // An unloaded image holds nothing open: the firmware closed its opens.
    const e2e::DeviceRecord& Kbd = Run.Parsed.Snapshots[1].Devices.at("kbd");
    EXPECT_EQ(Kbd.Tags, "in");
    bool HeldByDriver = false;
    // The in-binding open remains only when the image was not unloaded.
    for (const e2e::OpenRecordLine& Open : Kbd.Opens) HeldByDriver = HeldByDriver || Open.Agent == "in-binding";
    EXPECT_EQ(HeldByDriver, !Unloadable);
  }
}

// The driver's start-up calls through the tables, traced in the simulator the way the harness
// traces them in U-Boot, and a trace that differs is a difference of the comparison.
TEST(Plan, StartUpCallsAreTracedAndCompared) {
  // A run with no plan of its own, whose trace covers the driver's start-up calls.
  const e2e::SimulatorRun Run = e2e::RunInSimulator();
  ASSERT_GE(Run.Parsed.Trace.size(), 2u);
  EXPECT_EQ(Run.Parsed.Trace[0].Service, "AllocatePool");
  EXPECT_EQ(Run.Parsed.Trace[1].Service, "InstallConfigurationTable");
  EXPECT_EQ(Run.Parsed.Trace[1].What, "counter-rate");
  EXPECT_EQ(Run.Parsed.Trace.back().Service, "InstallMultipleProtocolInterfaces");
  EXPECT_EQ(Run.Parsed.Trace.back().What, "driver-binding");
  ASSERT_TRUE(Run.Parsed.Split.has_value());
  // The split counts every traced call, with none dropped.
  EXPECT_EQ(Run.Parsed.Split->Calls, Run.Parsed.Trace.size());
  EXPECT_EQ(Run.Parsed.Split->Dropped, 0u);
  EXPECT_GT(Run.Parsed.Split->WindowTicks, 0u);  // the 8254 measurement before the rate's publication
  // The entry's ticks cover at least the sum of the services', the window's, the HII wrapper's and
  // the harness's ticks.
  EXPECT_GE(Run.Parsed.Split->EntryTicks, Run.Parsed.Split->ServiceTicks + Run.Parsed.Split->WindowTicks +
                                              Run.Parsed.Split->HiiTicks + Run.Parsed.Split->HarnessTicks);
  EXPECT_GE(Run.Parsed.Split->HiiCalls, 1u);  // the package list's registration, through the HII wrapper

  e2e::Report Other = Run.Parsed;
  // Call 4 gets a zero status, and calls 2 and 3 trade places. Comparison is by position, so each
  // of the three positions differs.
  Other.Trace[4].Status = 0;
  std::swap(Other.Trace[2], Other.Trace[3]);
  std::vector<std::string> Findings;
  for (const std::string& D : e2e::CompareReports(Other, Run.Parsed)) {
    // Only each difference's prefix up to the colon is kept, such as "start-up call 2".
    if (D.rfind("start-up call", 0) == 0) Findings.push_back(D.substr(0, D.find(':')));
  }
  EXPECT_EQ(Findings, (std::vector<std::string>{"start-up call 2", "start-up call 3", "start-up call 4"}));
}

TEST(Plan, SimulatorPlaysPlugUnplugAndHeldDevices) {
  const std::vector<uint8_t> UsbKeyboardPath = {0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0x00, 0x00,
                                                0x00, 0x00, 0x01, 0x01, 0x06, 0x00, 0x00, 0x14, 0x03, 0x05,
                                                0x06, 0x00, 0x03, 0x00, 0x7F, 0xFF, 0x04, 0x00};
  e2e::PlanWriter W("plugs");
  // usb-kbd starts absent and appears only after its plug step.
  const int Usb = W.AddDevice("usb-kbd", UsbKeyboardPath, e2e::CarriesTextIn, e2e::NoDevice);
  W.AddDeviceState(Usb, e2e::PlanDeviceAbsent);
  // kbd, the keyboard ConIn names, is held by another driver from the start.
  const int Held = W.AddDevice("kbd", KeyboardPath, e2e::CarriesTextIn, e2e::NoDevice);
  W.AddDeviceState(Held, e2e::PlanDeviceHeld);
  // sol has no device path, so its connect finds no driver to start.
  const int Sol = W.AddDevice("sol", {}, e2e::CarriesTextIn | e2e::CarriesTextOut, e2e::NoDevice);
  W.AddVariable("ConIn", EfiGlobalVariableGuid, 7, KeyboardPath, e2e::PlanVariableInitial);
  // Five of these are step lines, snapshots aside: connect kbd, connect sol, plug, connect usb-kbd
  // and unplug.
  W.AddStep(e2e::Action::Snapshot, 0);
  W.AddStep(e2e::Action::Connect, Held);
  W.AddStep(e2e::Action::Connect, Sol);
  W.AddStep(e2e::Action::Plug, Usb);
  W.AddStep(e2e::Action::Connect, Usb);
  W.AddStep(e2e::Action::Snapshot, 1);
  W.AddStep(e2e::Action::Unplug, Usb);
  W.AddStep(e2e::Action::Snapshot, 2);
  const std::vector<uint8_t> Bytes = W.Bytes();
  const e2e::SimulatorRun Run = e2e::RunInSimulator(&Bytes);
  EXPECT_TRUE(Run.Passed) << Run.Text;
  ASSERT_EQ(Run.Parsed.Snapshots.size(), 3u);
  // Absent until plugged, tagged once connected (removable), gone after the unplug.
  EXPECT_EQ(Run.Parsed.Snapshots[0].Devices.count("usb-kbd"), 0u);
  EXPECT_EQ(Run.Parsed.Snapshots[1].Devices.at("usb-kbd").Tags, "in");
  EXPECT_EQ(Run.Parsed.Snapshots[2].Devices.count("usb-kbd"), 0u);
  // The keyboard ConIn lists is held by the other driver: the console driver gets no open and
  // installs no tag.
  const e2e::DeviceRecord& Kbd = Run.Parsed.Snapshots[1].Devices.at("kbd");
  EXPECT_EQ(Kbd.Tags, "-");
  ASSERT_FALSE(Kbd.Opens.empty());
  EXPECT_EQ(Kbd.Opens[0].Agent, "other-driver");
  // 0x10 is the UEFI BY_DRIVER open attribute: the other driver holds the keyboard as its driver.
  EXPECT_EQ(Kbd.Opens[0].Attributes & 0x10, 0x10u);
  ASSERT_EQ(Run.Parsed.Steps.size(), 5u);
  // EFI_NOT_FOUND: no driver started, the keyboard being held and the console having no path.
  EXPECT_EQ(Run.Parsed.Steps[0].Status, 0x800000000000000EULL);
  EXPECT_EQ(Run.Parsed.Steps[1].Status, 0x800000000000000EULL);
  EXPECT_EQ(Run.Parsed.Steps[2].Action, "plug");
  EXPECT_EQ(Run.Parsed.Steps[2].Status, 0u);
  EXPECT_EQ(Run.Parsed.Steps[4].Action, "unplug");
  EXPECT_EQ(Run.Parsed.Steps[4].Status, 0u);
}

}  // namespace
