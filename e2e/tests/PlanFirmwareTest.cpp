// The harness's services of plan records 30 to 39 (the firmware's own services, the S3 script
// record other modules left and the records they published), played on the simulator side through
// the same run U-Boot gets; the records themselves are checked in PlanTest.cpp.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "e2e/host/Compare.h"
#include "e2e/harness/HarnessDxeServices.h"
#include "e2e/host/PlanWriter.h"
#include "e2e/harness/PlatformPlan.h"
#include "e2e/host/SimPlatform.h"
#include "sim/DxeServicesTable.h"
#include "sim/Firmware.h"
#include "uefi/DxeServices.h"
#include "uefi/SystemTable.h"

namespace {

const std::vector<uint8_t> SerialPath = {0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0x00, 0x00, 0x00,
                                         0x00, 0x01, 0x01, 0x06, 0x00, 0x00, 0x1F, 0x7F, 0xFF, 0x04, 0x00};
constexpr uint8_t AllServices = e2e::PlanServiceSmmBase | e2e::PlanServiceDxeServices |
                                e2e::PlanServicePointerConversion | e2e::PlanServicePlatformId |
                                e2e::PlanServiceLockBox | e2e::PlanServiceRuntimeImage;
const std::vector<uint8_t> Script = {0x01, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFE, 0x01, 0x00};

std::string DecodeFirmware(const std::vector<uint8_t>& Bytes, e2e::Plan* Out) {
  const CHAR8* Problem = e2e::DecodePlan(Bytes.data(), Bytes.size(), Out);
  return Problem == nullptr ? "" : Problem;
}

// A console on a serial port, and whatever Build adds.
std::vector<uint8_t> FirmwarePlan(const std::function<void(e2e::PlanWriter&)>& Build, bool Steps = false) {
  e2e::PlanWriter W("firmware");
  W.AddDevice("com1", SerialPath, e2e::CarriesTextIn | e2e::CarriesTextOut, e2e::NoDevice);
  W.AddVariable("ConOut", EfiGlobalVariableGuid, 7, SerialPath, e2e::PlanVariableInitial);
  Build(W);
  if (Steps) {
    W.AddStep(e2e::Action::Snapshot, 0);
    W.AddStep(e2e::Action::Connect, 0);
    W.AddStep(e2e::Action::Snapshot, 1);
  }
  return W.Bytes();
}

const e2e::ServiceFact* FactOf(const e2e::Report& R, const std::string& Record, const std::string& Moment = "started") {
  for (const e2e::ServiceFact& F : R.Facts) {
    if (F.Record == Record && F.Field("moment") == Moment) return &F;
  }
  return nullptr;
}

// Every service of the plan played in the simulator through the harness's own models: the
// driver, loaded as runtime code, asks SMM base where it runs and registers its pointers with the
// conversion service; the map reads back as given; the silent handler takes the lock point's
// requests and answers none.
TEST(PlanFirmware, SimulatorPlaysTheServices) {
  const std::vector<uint8_t> Bytes = FirmwarePlan(
      [](e2e::PlanWriter& W) {
        W.AddFirmwareServices(AllServices | e2e::PlanServiceLockBoxSilent, 5);
        W.AddMemorySpace(0xFF000000, 0x1000000, 3, 0x8000000000000001ULL, 1);
        W.AddMemorySpace(0, 0x80000000, 2, 0x800000000000000FULL, 8);
      },
      true);
  const e2e::SimulatorRun Run = e2e::RunInSimulator(&Bytes);
  EXPECT_TRUE(Run.Passed) << Run.Text;
  EXPECT_TRUE(Run.Parsed.Malformed.empty()) << Run.Parsed.Malformed.front();
  const e2e::ServiceFact* Smm = FactOf(Run.Parsed, "smm-base");
  ASSERT_NE(Smm, nullptr) << Run.Text;
  EXPECT_NE(Smm->Field("in-smm-calls"), "0");
  EXPECT_NE(Smm->Field("smst-calls"), "0");
  const e2e::ServiceFact* Dxe = FactOf(Run.Parsed, "dxe-services");
  ASSERT_NE(Dxe, nullptr);
  // The driver made the flash area uncached for runtime: one change, which split the I/O range.
  EXPECT_EQ(Dxe->Field("attribute-calls"), "1");
  EXPECT_EQ(Dxe->Field("attribute-failures"), "0");
  EXPECT_EQ(Dxe->Field("descriptors"), "3");
  const e2e::ServiceFact* Low = FactOf(Run.Parsed, "memory-space");
  ASSERT_NE(Low, nullptr);  // sorted by address
  EXPECT_EQ(Low->Field("base"), "0000000000000000");
  EXPECT_EQ(Low->Field("attributes"), "0000000000000008");
  const e2e::ServiceFact* Pointers = FactOf(Run.Parsed, "pointer-conversion");
  ASSERT_NE(Pointers, nullptr);
  EXPECT_NE(Pointers->Field("held"), "0");
  EXPECT_EQ(Pointers->Field("held"), Pointers->Field("register-calls"));
  ASSERT_NE(FactOf(Run.Parsed, "platform-id"), nullptr);
  EXPECT_EQ(FactOf(Run.Parsed, "platform-id")->Field("value"), "5");
  ASSERT_NE(FactOf(Run.Parsed, "image"), nullptr);
  EXPECT_EQ(FactOf(Run.Parsed, "image")->Field("code-type"), "5");  // EfiRuntimeServicesCode
  const e2e::ServiceFact* Box = FactOf(Run.Parsed, "lockbox-handler", "end");
  ASSERT_NE(Box, nullptr);
  EXPECT_EQ(Box->Field("silent"), "yes");
  // At the lock point: the table base's save and both set-attributes (with no table, its save is
  // refused before anything is sent).
  EXPECT_EQ(Box->Field("requests"), "3");
  EXPECT_TRUE(Run.Parsed.LockBoxes.empty());

  // A fact that differs is a difference of the comparison.
  e2e::Report Other = Run.Parsed;
  Other.Facts[0].Line += "0";
  bool Found = false;
  for (const std::string& D : e2e::CompareReports(Other, Run.Parsed)) Found = Found || D.rfind("smm-base started", 0) == 0;
  EXPECT_TRUE(Found);
}

// Without the services record the harness keeps its lock-box handler and installs nothing else;
// a boot-service image registers no pointer.
TEST(PlanFirmware, SimulatorWithoutTheRecordsKeepsTheHarnessesOwnServices) {
  const std::vector<uint8_t> Bytes = FirmwarePlan([](e2e::PlanWriter&) {}, true);
  const e2e::SimulatorRun Run = e2e::RunInSimulator(&Bytes);
  EXPECT_TRUE(Run.Passed) << Run.Text;
  EXPECT_TRUE(Run.Parsed.Facts.empty());
  EXPECT_FALSE(Run.Parsed.LockBoxes.empty());
  for (const auto& [Name, Present] : Run.Parsed.Services) {
    if (Name == "smm-base2" || Name == "dxe-services" || Name == "pointer-conversion") EXPECT_FALSE(Present) << Name;
  }
}

// The S3 script record: another module's, already locked, with a table behind it (the driver
// creates none and seals nothing); or the driver's own, behind which the writer puts its table
// right after start-up, closed at the lock point with the end record and saved in lock boxes.
TEST(PlanFirmware, SimulatorPlaysTheScriptRecordAndPublications) {
  {
    SCOPED_TRACE("another module's locked record, and its publications");
    const std::vector<uint8_t> Bytes = FirmwarePlan(
        [](e2e::PlanWriter& W) {
          W.AddFirmwareServices(e2e::PlanServiceSmmBase | e2e::PlanServiceLockBox, 0);
          W.AddScript(e2e::PlanScriptOutsideRecord | e2e::PlanScriptOutsideLocked | e2e::PlanScriptTable, 1, 13, Script);
          std::vector<uint8_t> Record(24, 0);
          Record[2] = Record[3] = Record[8] = 1;
          W.AddPublications(e2e::PlanPublishedAll, Record);
        },
        true);
    const e2e::SimulatorRun Run = e2e::RunInSimulator(&Bytes);
    EXPECT_TRUE(Run.Passed) << Run.Text;
    ASSERT_EQ(Run.Parsed.Script.size(), 2u);
    const e2e::ScriptRecordLine& Locked = Run.Parsed.Script[1];
    EXPECT_EQ(Locked.Origin, "other");
    EXPECT_EQ(Locked.Table, "script-table");
    EXPECT_EQ(Locked.TableTotal, 13u + Script.size());
    EXPECT_EQ(Locked.AfterScript, (std::vector<uint8_t>{0, 0, 0}));  // locked before: never closed again
    EXPECT_TRUE(Run.Parsed.LockBoxes.empty());
    ASSERT_EQ(Run.Parsed.Published.size(), 2u);
    EXPECT_EQ(Run.Parsed.Published[0].Origin, "other");
    EXPECT_EQ(Run.Parsed.Published[0].Data[8], 1);
    EXPECT_EQ(Run.Parsed.Published[1].Origin, "other");
    EXPECT_FALSE(Run.Parsed.AwaitedStatus.has_value());  // already there: not installed again
  }
  {
    SCOPED_TRACE("another module's record, not locked: that module's to seal");
    const std::vector<uint8_t> Bytes = FirmwarePlan(
        [](e2e::PlanWriter& W) {
          W.AddFirmwareServices(e2e::PlanServiceLockBox, 0);
          W.AddScript(e2e::PlanScriptOutsideRecord, 0, 0, {});
        },
        true);
    const e2e::SimulatorRun Run = e2e::RunInSimulator(&Bytes);
    EXPECT_TRUE(Run.Passed) << Run.Text;
    ASSERT_EQ(Run.Parsed.Script.size(), 2u);
    EXPECT_EQ(Run.Parsed.Script[1].Origin, "other");
    EXPECT_EQ(Run.Parsed.Script[1].Table, "none");
    EXPECT_EQ(Run.Parsed.Script[1].Data, std::vector<uint8_t>(24, 0));  // not locked by the driver
    EXPECT_TRUE(Run.Parsed.LockBoxes.empty());
  }
  {
    SCOPED_TRACE("the driver's record, a table written after start-up");
    const std::vector<uint8_t> Bytes = FirmwarePlan(
        [](e2e::PlanWriter& W) {
          W.AddFirmwareServices(e2e::PlanServiceSmmBase | e2e::PlanServiceLockBox, 0);
          W.AddScript(e2e::PlanScriptTable, 1, 13, Script);
        },
        true);
    const e2e::SimulatorRun Run = e2e::RunInSimulator(&Bytes);
    EXPECT_TRUE(Run.Passed) << Run.Text;
    ASSERT_EQ(Run.Parsed.Script.size(), 2u);
    EXPECT_EQ(Run.Parsed.Script[0].Origin, "driver");
    EXPECT_EQ(Run.Parsed.Script[0].Table, "script-table");
    EXPECT_EQ(Run.Parsed.Script[0].AfterScript, (std::vector<uint8_t>{0, 0, 0}));
    const e2e::ScriptRecordLine& Locked = Run.Parsed.Script[1];
    EXPECT_EQ(Locked.AfterScript, (std::vector<uint8_t>{0xFF, 0x00, 0x03}));
    EXPECT_EQ(Locked.TableTotal, 13u + Script.size() + 3);
    std::vector<std::string> Boxes;
    for (const e2e::LockBoxLine& L : Run.Parsed.LockBoxes) {
      if (L.Moment == "locked") Boxes.push_back(L.Name + " " + std::to_string(L.Size) + " " + std::to_string(L.Attributes));
    }
    EXPECT_EQ(Boxes, (std::vector<std::string>{"script-table 4096 1", "script-table-base 8 1"}));
    // The table box holds the header, the script and the end record; the base box names the table.
    const e2e::LockBoxLine& Table = Run.Parsed.LockBoxes[Run.Parsed.LockBoxes.size() - 2];
    EXPECT_EQ(Table.Used, 13u + Script.size() + 3);
    ASSERT_EQ(Table.Head.size(), 27u);
    EXPECT_EQ(Table.Head[1], 0xAA);
    EXPECT_EQ(Table.Head[26], 0x03);
    EXPECT_EQ(Run.Parsed.LockBoxes.back().Holds, "script-table");
  }
}

}  // namespace

namespace {

EFI_DXE_SERVICES* DxeTableOf(sim::Firmware& Fw) {
  EFI_SYSTEM_TABLE* St = Fw.SystemTable();
  for (UINTN Index = 0; Index < St->NumberOfTableEntries; Index++) {
    if (std::memcmp(&St->ConfigurationTable[Index].VendorGuid, &DxeServicesTableGuid, sizeof(EFI_GUID)) == 0) {
      return static_cast<EFI_DXE_SERVICES*>(St->ConfigurationTable[Index].VendorTable);
    }
  }
  return nullptr;
}

// The harness's DXE services answer as the simulator's: the same statuses, and the same map after
// each change (split at the range's ends), for a table of attribute changes.
TEST(PlanFirmware, HarnessDxeServicesAnswerAsTheSimulatorsTable) {
  struct Change {
    const char* Label;
    UINT64 Base, Length, Attributes;
  };
  const Change Changes[] = {
      {"inside one descriptor: split in three", 0xFF300000, 0xD00000, 0x8000000000000001ULL},
      {"the same range again", 0xFF300000, 0xD00000, 0x8000000000000001ULL},
      {"across two descriptors", 0x7FFFF000, 0x2000, 0x8},
      {"an attribute the capabilities lack", 0xFF000000, 0x1000, 0x8},
      {"a gap in the map", 0x80000000, 0x80000000, 0x1},
      {"no length", 0x1000, 0, 0x8},
      {"a range that wraps", 0xFFFFFFFFFFFFF000ULL, 0x2000, 0x8},
      {"a range ending at the top of the address space", 0xFFFFFFFFFFFFF000ULL, 0x1000, 0x8},
      {"a whole descriptor", 0x100000000ULL, 0x100000000ULL, 0x1},
      {"inside a descriptor that reaches the top", 0xFFFFFFFF00001000ULL, 0x1000, 0x1},
      {"across descriptors up to the one at the top", 0xFFFFFFFE00000000ULL, 0x100002000ULL, 0x1},
  };
  e2e::PlanWriter W("dxe");
  W.AddFirmwareServices(e2e::PlanServiceDxeServices, 0);
  W.AddMemorySpace(0, 0x80000000, 2, 0x800000000000000FULL, 0x8);
  W.AddMemorySpace(0x80000000, 0x1000, 2, 0x800000000000000FULL, 0x8);
  W.AddMemorySpace(0xFF000000, 0x1000000, 3, 0x8000000000000001ULL, 0x1);
  W.AddMemorySpace(0x100000000ULL, 0x100000000ULL, 2, 0x1, 0);
  W.AddMemorySpace(0xFFFFFFFE00000000ULL, 0x100000000ULL, 2, 0x1, 0);
  W.AddMemorySpace(0xFFFFFFFF00000000ULL, 0x100000000ULL, 2, 0x1, 0);  // ends at 2^64
  const std::vector<uint8_t> Bytes = W.Bytes();
  auto P = std::make_unique<e2e::Plan>();
  ASSERT_EQ(DecodeFirmware(Bytes, P.get()), "");

  // One firmware: the simulator's table replaces the harness's entry, and both stay callable.
  sim::Firmware Fw;
  e2e::DxeServicesReset();
  ASSERT_EQ(e2e::DxeServicesInstall(Fw.SystemTable()->BootServices, *P), EFI_SUCCESS);
  EFI_DXE_SERVICES* Ours = DxeTableOf(Fw);
  sim::DxeServicesTable Reference;
  for (UINTN Index = 0; Index < P->Firmware.MemorySpaceCount; Index++) {
    const e2e::PlanMemorySpace& M = P->Firmware.MemorySpaces[Index];
    Reference.AddMemorySpace(M.Base, M.Length, M.Type, M.Capabilities, M.Attributes);
  }
  Reference.Install(Fw);
  EFI_DXE_SERVICES* Theirs = DxeTableOf(Fw);
  ASSERT_NE(Ours, Theirs);
  ASSERT_NE(Ours, nullptr);
  ASSERT_NE(Theirs, nullptr);
  auto MapText = [](const std::vector<EFI_GCD_MEMORY_SPACE_DESCRIPTOR>& List) {
    std::string Text;
    for (const EFI_GCD_MEMORY_SPACE_DESCRIPTOR& D : List) {
      Text += std::to_string(D.BaseAddress) + "+" + std::to_string(D.Length) + ":" + std::to_string(D.Attributes) + " ";
    }
    return Text;
  };
  auto OurMap = [] {
    std::vector<EFI_GCD_MEMORY_SPACE_DESCRIPTOR> List;
    for (UINTN Index = 0; Index < e2e::DxeMemorySpaceCount(); Index++) List.push_back(e2e::DxeMemorySpaceAt(Index));
    return List;
  };
  for (const Change& C : Changes) {
    SCOPED_TRACE(C.Label);
    EXPECT_EQ(Ours->SetMemorySpaceAttributes(C.Base, C.Length, C.Attributes),
              Theirs->SetMemorySpaceAttributes(C.Base, C.Length, C.Attributes));
    EXPECT_EQ(MapText(OurMap()), MapText(Reference.Descriptors()));
    EFI_GCD_MEMORY_SPACE_DESCRIPTOR A{}, B{};
    EXPECT_EQ(Ours->GetMemorySpaceDescriptor(C.Base, &A), Theirs->GetMemorySpaceDescriptor(C.Base, &B));
    EXPECT_EQ(A.BaseAddress, B.BaseAddress);
    EXPECT_EQ(A.Length, B.Length);
  }
  EXPECT_EQ(e2e::DxeAttributeCalls(), std::size(Changes));
}

}  // namespace
