// The harness's configuration database, flash map and hash service, on the simulator side: the
// SHA-256 of its own against the FIPS 180 vectors, the database answering as the simulator's does,
// and a plan's map placed where the driver finds, verifies and reads it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "e2e/harness/ConfigDatabase.h"
#include "e2e/host/PlanWriter.h"
#include "e2e/host/SimPlatform.h"
#include "e2e/harness/Sha256.h"
#include "hii/VersionInfo.h"
#include "sim/ConfigDatabase.h"
#include "sim/FlashDeviceMap.h"
#include "sim/HashService.h"
#include "sim/VersionTable.h"
#include "uefi/protocol/Pcd.h"

namespace {

std::string DigestHex(const uint8_t* Digest) {
  std::string Text;
  for (size_t Index = 0; Index < e2e::Sha256DigestSize; Index++) {
    static const char Digits[] = "0123456789abcdef";
    Text += Digits[Digest[Index] >> 4];
    Text += Digits[Digest[Index] & 0xF];
  }
  return Text;
}

std::string HarnessSha256(const std::string& Message) {
  UINT8 Digest[e2e::Sha256DigestSize];
  e2e::Sha256Digest(reinterpret_cast<const UINT8*>(Message.data()), Message.size(), Digest);
  return DigestHex(Digest);
}

TEST(HarnessSha256, MatchesTheFipsVectorsAndOpenSsl) {
  struct Vector {
    const char* Label;
    std::string Message;
    const char* Digest;
  };
  const Vector Vectors[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"896 bits",
       "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {"a million a", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Vector& V : Vectors) EXPECT_EQ(HarnessSha256(V.Message), V.Digest) << V.Label;
  // Every length around the block and padding boundaries, against the simulator's OpenSSL.
  std::string Message;
  for (size_t Length = 0; Length <= 200; Length++) {
    const std::vector<uint8_t> Expected = sim::HashService::Sha256(Message.data(), Message.size());
    EXPECT_EQ(HarnessSha256(Message), DigestHex(Expected.data())) << Length << " bytes";
    Message += static_cast<char>(Length * 37 + 11);
  }
}

constexpr EFI_GUID SpaceA = {0x5B1A2F27, 0x0C1E, 0x4C4F, {0x9D, 0x9A, 0x3E, 0x2A, 0x7D, 0x5B, 0x9C, 0x01}};
constexpr EFI_GUID SpaceB = {0x11111111, 0x2222, 0x3333, {0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB}};
constexpr EFI_GUID SpaceEmpty = {0x22222222, 0x2222, 0x3333, {0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB}};

// The answers a driver sees from one database, as text.
std::string Answers(EFI_PCD_PROTOCOL* Pcd) {
  std::string Out;
  auto Add = [&](const std::string& What, uint64_t Value) { Out += What + "=" + std::to_string(Value) + " "; };
  for (const EFI_GUID* Space : {&SpaceA, &SpaceB, &SpaceEmpty}) {
    // A walk from 0, and one from a token the space does not hold.
    for (UINTN Start : {UINTN{0}, UINTN{99}}) {
      UINTN Token = Start;
      for (int Step = 0; Step < 6; Step++) {
        const EFI_STATUS Status = Pcd->GetNextToken(Space, &Token);
        Add("next", Token);
        Add("status", Status);
        if (EFI_ERROR(Status)) break;
        Add("size", Pcd->GetSize(Space, Token));
        Add("get32", Pcd->Get32(Space, Token));
        Add("get64", Pcd->Get64(Space, Token));
        const auto* Bytes = static_cast<const uint8_t*>(Pcd->GetPtr(Space, Token));
        Add("ptr", Bytes == nullptr ? 0 : Bytes[0] + 1);
      }
    }
  }
  Add("set32 of a 32-bit value", Pcd->Set32(&SpaceA, 1, 7));
  Add("reads back", Pcd->Get32(&SpaceA, 1));
  Add("set64 of a 32-bit value", Pcd->Set64(&SpaceA, 1, 7));
  Add("set64 of a 64-bit value", Pcd->Set64(&SpaceA, 3, 0x123456789));
  Add("reads back", Pcd->Get64(&SpaceA, 3));
  Add("set32 of bytes", Pcd->Set32(&SpaceB, 5, 1));
  Add("set32 of an undeclared token", Pcd->Set32(&SpaceB, 6, 1));
  Add("set with no space", Pcd->Set64(nullptr, 3, 1));
  Add("next with no space", Pcd->GetNextToken(nullptr, nullptr));
  Add("get of an undeclared token", Pcd->Get64(&SpaceEmpty, 1));
  return Out;
}

// The same values in the harness's database and in the simulator's answer every member alike.
TEST(HarnessConfigDatabase, AnswersAsTheSimulatorDatabaseDoes) {
  e2e::PlanWriter W("database");
  W.AddConfigDatabase(e2e::PlanConfigDatabaseScenario);
  W.AddConfigValue(SpaceA, 3, e2e::PlanConfigUint64, 0xFFFFFFFF00000001ull, {});
  W.AddConfigValue(SpaceA, 1, e2e::PlanConfigUint32, 115200, {});
  W.AddConfigValue(SpaceB, 5, e2e::PlanConfigBytes, 0, {9, 8, 7});
  W.AddConfigValue(SpaceB, 0, e2e::PlanConfigUint32, 4, {});
  const std::vector<uint8_t> Bytes = W.Bytes();
  auto P = std::make_unique<e2e::Plan>();
  ASSERT_EQ(e2e::DecodePlan(Bytes.data(), Bytes.size(), P.get()), nullptr);

  std::string Harness, Simulated;
  {
    sim::Firmware Fw;
    e2e::ConfigDatabaseReset();
    ASSERT_EQ(e2e::ConfigDatabaseInstall(Fw.SystemTable()->BootServices, *P), EFI_SUCCESS);
    VOID* Pcd = nullptr;
    ASSERT_EQ(Fw.SystemTable()->BootServices->LocateProtocol(&EFI_PCD_PROTOCOL::Guid, nullptr, &Pcd), EFI_SUCCESS);
    Harness = Answers(static_cast<EFI_PCD_PROTOCOL*>(Pcd));
    EXPECT_FALSE(e2e::ConfigDatabaseIsHarness());
    ASSERT_EQ(e2e::ConfigDatabaseSetCallCount(), 5u);  // the null space is refused before any value is looked at
    EXPECT_EQ(e2e::ConfigDatabaseSetCallAt(3).Width, 32);
    EXPECT_EQ(e2e::ConfigDatabaseSetCallAt(3).Status, EFI_INVALID_PARAMETER);
  }
  {
    sim::Firmware Fw;
    sim::ConfigDatabase Database;
    Database.Put64(SpaceA, 3, 0xFFFFFFFF00000001ull);
    Database.Put32(SpaceA, 1, 115200);
    Database.PutBytes(SpaceB, 5, {9, 8, 7});
    Database.Put32(SpaceB, 0, 4);
    Database.Install(Fw);
    VOID* Pcd = nullptr;
    ASSERT_EQ(Fw.SystemTable()->BootServices->LocateProtocol(&EFI_PCD_PROTOCOL::Guid, nullptr, &Pcd), EFI_SUCCESS);
    Simulated = Answers(static_cast<EFI_PCD_PROTOCOL*>(Pcd));
  }
  EXPECT_EQ(Harness, Simulated);
  EXPECT_NE(Harness.find("next=0 status=9223372036854775822"), std::string::npos);  // walks end with EFI_NOT_FOUND
}

// A plan with a version table in its flash map: the harness places the map, the driver finds it
// through the database, verifies the region with the harness's hash and writes the table's texts
// into its strings; a wrong digest or header checksum leaves the packaged texts.
TEST(HarnessFlashMap, TheDriverFindsVerifiesAndReadsThePlacedMap) {
  std::string Error;
  sim::VersionTableFields Fields;
  Fields.Item2 = "G.20";
  Fields.Item4 = "06.24.01";
  const auto Table = sim::BuildVersionTable(Fields, Error);
  ASSERT_TRUE(Table.has_value()) << Error;
  struct Case {
    const char* Label;
    bool WrongDigest, WrongChecksum;
    const char16_t *String21, *String23;
    bool Hashed;
  };
  for (const Case& C : {Case{"a good map", false, false, u"G.20", u"06.24.01", true},
                        Case{"a wrong digest", true, false, u"F.19", u"05.23.04", true},
                        Case{"a wrong header checksum", false, true, u"F.19", u"05.23.04", false}}) {
    SCOPED_TRACE(C.Label);
    sim::FlashRegion Region;
    Region.Type = VersionTableRegionGuid;
    Region.Contents = *Table;
    if (C.WrongDigest) Region.Digest = std::vector<uint8_t>(32, 0);
    sim::FlashMapLayout Layout;
    Layout.BadChecksum = C.WrongChecksum;
    sim::FlashDeviceMap Map({Region}, Layout);
    e2e::PlanWriter W("flash");
    W.AddHash();
    W.AddConfigDatabase(e2e::PlanConfigDatabaseScenario);
    W.AddFlashMap(Map.Bytes(), Map.Flash());
    W.AddStep(e2e::Action::Snapshot, 0);
    const std::vector<uint8_t> Bytes = W.Bytes();
    const e2e::SimulatorRun Run = e2e::RunInSimulator(&Bytes);
    EXPECT_TRUE(Run.Passed) << Run.Text;
    EXPECT_EQ(Run.Parsed.DatabaseAndFlash.Kind, "scenario");
    ASSERT_TRUE(Run.Parsed.DatabaseAndFlash.Hash.has_value());
    EXPECT_EQ(Run.Parsed.DatabaseAndFlash.Hash->first != 0, C.Hashed);
    std::u16string Strings[2];
    for (const e2e::HiiStringRecord& S : Run.Parsed.Hii.Strings) {
      if (S.Language == "en-US" && S.Id == 21) Strings[0] = S.Text;
      if (S.Language == "en-US" && S.Id == 23) Strings[1] = S.Text;
    }
    EXPECT_EQ(Strings[0], C.String21);
    EXPECT_EQ(Strings[1], C.String23);
  }
}

}  // namespace
