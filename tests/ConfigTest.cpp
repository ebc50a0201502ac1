// Configuration values through the configuration database, and fenced register and PCI Express
// configuration access.
#include <vector>

#include "flash/Config.h"
#include "sim/ConfigDatabase.h"
#include "support/Module.h"

namespace {

// The two spaces differ only in their last byte, so tokens of one must never be reported for the
// other.
constexpr EFI_GUID Space = {0xA1B2C3D4, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID OtherSpace = {0xA1B2C3D4, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 9}};

struct ConfigTest : ModuleFixture {
  sim::ConfigDatabase Database;
};

// A locate count of one after all these reads shows the database is located on first use and then
// kept.
TEST_F(ConfigTest, ValuesComeFromTheDatabaseLocatedOnce) {
  Database.Put32(Space, 3, 0xCAFE);
  Database.Put64(Space, 7, 0x1122334455667788ULL);
  Database.PutBytes(Space, 9, {1, 2, 3, 4, 5});
  Database.Install(Firmware);

  EXPECT_EQ(ConfigGet32(&Space, 3), 0xCAFEu);
  EXPECT_EQ(ConfigGet64(&Space, 7), 0x1122334455667788ULL);
  auto* Bytes = static_cast<const uint8_t*>(ConfigGetPtr(&Space, 9));
  ASSERT_NE(Bytes, nullptr);
  EXPECT_EQ(Bytes[4], 5);
  EXPECT_EQ(ConfigGetSize(&Space, 9), 5u);
  EXPECT_EQ(ConfigGetPtr(&Space, 10), nullptr) << "a token the database does not hold";
  EXPECT_EQ(Firmware.LocateProtocolCount(EFI_PCD_PROTOCOL::Guid), 1u);
}

// Enumeration starts at token 0, yields the space's tokens in ascending order regardless of
// insertion order, and ends by returning 0; the size guard stops a walk that never ends, and token
// 5 of the other space must not appear.
TEST_F(ConfigTest, TokensAreEnumeratedFromZeroToZero) {
  Database.Put32(Space, 12, 0);
  Database.Put32(Space, 4, 0);
  Database.Put64(Space, 30, 0);
  Database.Put32(OtherSpace, 5, 0);
  Database.Install(Firmware);
  std::vector<UINTN> Tokens;
  for (UINTN Token = ConfigNextToken(&Space, 0); Token != 0 && Tokens.size() < 10;
       Token = ConfigNextToken(&Space, Token)) {
    Tokens.push_back(Token);
  }
  EXPECT_EQ(Tokens, (std::vector<UINTN>{4, 12, 30}));
}

// Set32 returns the value it was given and Set64 the database's status, so only Set64 can show a
// refusal.
TEST_F(ConfigTest, SetsReportTheirOwnWay) {
  Database.Put32(Space, 1, 0);
  Database.Put64(Space, 2, 0);
  Database.Install(Firmware);
  EXPECT_EQ(ConfigSet32(&Space, 1, 0x1234), 0x1234u);
  EXPECT_EQ(ConfigGet32(&Space, 1), 0x1234u);
  EXPECT_EQ(ConfigSet64(&Space, 2, 0xABCDEF0123ULL), EFI_SUCCESS);
  EXPECT_EQ(ConfigGet64(&Space, 2), 0xABCDEF0123ULL);

  // A refused set: Set32 still gives back its value, Set64 the database's status.
  Database.RefuseSets(EFI_WRITE_PROTECTED);
  EXPECT_EQ(ConfigSet32(&Space, 1, 0x5678), 0x5678u);
  EXPECT_EQ(ConfigGet32(&Space, 1), 0x1234u);
  EXPECT_EQ(ConfigSet64(&Space, 2, 1), EFI_WRITE_PROTECTED);
  EXPECT_EQ(ConfigSet32(&Space, 99, 7), 7u) << "an undeclared token";
}

// With no database each call looks for it again: the seven calls give a count of seven and nothing
// is kept; once installed, the next read locates it (count 8) and the following one reuses it.
TEST_F(ConfigTest, WithoutTheDatabaseNothingIsReadOrStoredAndItIsLookedForAgain) {
  EXPECT_EQ(ConfigGet32(&Space, 1), 0u);
  EXPECT_EQ(ConfigGet64(&Space, 1), 0u);
  EXPECT_EQ(ConfigGetPtr(&Space, 1), nullptr);
  EXPECT_EQ(ConfigGetSize(&Space, 1), 0u);
  EXPECT_EQ(ConfigNextToken(&Space, 0), 0u);
  EXPECT_EQ(ConfigSet32(&Space, 1, 0x77), 0x77u);
  EXPECT_EQ(ConfigSet64(&Space, 1, 0x77), EFI_NOT_FOUND);
  EXPECT_EQ(ModulePcdProtocol, nullptr);
  EXPECT_EQ(Firmware.LocateProtocolCount(EFI_PCD_PROTOCOL::Guid), 7u);

  Database.Put32(Space, 1, 0x99);
  Database.Install(Firmware);
  EXPECT_EQ(ConfigGet32(&Space, 1), 0x99u);
  EXPECT_EQ(ConfigGet32(&Space, 1), 0x99u);
  EXPECT_EQ(Firmware.LocateProtocolCount(EFI_PCD_PROTOCOL::Guid), 8u);
}

// A register window that records every access.
struct RegisterSpy {
  // One logged access: address, width in bits, direction, and the value read or written.
  struct Access {
    uint64_t Address;
    int Width;
    bool IsWrite;
    uint64_t Value;
  };
  std::vector<Access> Log;
  uint64_t Value = 0;
  // Reads log and return Value whatever the address; writes log and replace it, so a
  // read-modify-write shows as one read then one write.
  void Map(sim::Firmware& Fw, uint64_t First, uint64_t Last) {
    Fw.MapMmio(First, Last,
               sim::MmioDevice{[this](uint64_t A, int W) {
                                 Log.push_back({A, W, false, Value});
                                 return Value;
                               },
                               [this](uint64_t A, int W, uint64_t V) {
                                 Log.push_back({A, W, true, V});
                                 Value = V;
                               }});
  }
};

TEST_F(ConfigTest, RegisterAccess) {
  // The expected bases fit 0xE0000000 plus bus shifted by 20, device by 15 and function by 12: for
  // 0, 31, 5 that adds 0xF8000 and 0x5000, giving 0xE00FD000.
  EXPECT_EQ(PcieFunctionBase(0, 31, 5), 0xE00FD000u);
  EXPECT_EQ(PcieFunctionBase(255, 31, 7), 0xEFFFF000u);
  EXPECT_EQ(PcieFunctionBase(1, 0, 0), 0xE0100000u);

  RegisterSpy Spy;
  // The window is the 4 KiB of bus 0, device 31, function 4; PcieConfigRead32 takes an offset from
  // 0xE0000000, so 0xFC020 lands inside it.
  Spy.Map(Firmware, 0xE00FC000, 0xE00FCFFF);
  Spy.Value = 0x8086A324;
  EXPECT_EQ(PcieConfigRead32(0xFC020), 0x8086A324u);
  ASSERT_EQ(Spy.Log.size(), 1u);
  EXPECT_EQ(Spy.Log[0].Address, 0xE00FC020u);
  EXPECT_EQ(Spy.Log[0].Width, 32);

  Spy.Log.clear();
  Spy.Value = 0x0000FFFF;
  // 0x0000FFFF AND 0xFFFF8003 gives 0x00008003, and OR 0x4 gives 0x00008007, the value written
  // back.
  EXPECT_EQ(MappedRegAndOr32(0xE00FC040, 0xFFFF8003, 0x4), 0x00008007u);
  ASSERT_EQ(Spy.Log.size(), 2u);
  EXPECT_FALSE(Spy.Log[0].IsWrite);
  EXPECT_TRUE(Spy.Log[1].IsWrite);
  EXPECT_EQ(Spy.Log[1].Value, 0x00008007u);
  EXPECT_EQ(Spy.Log[1].Width, 32);

  Spy.Log.clear();
  Spy.Value = 0xBEEF1234;
  // The spy answers with all 32 bits, so the 16-bit read yields the low half, 0x1234; the write
  // hands back the value it stored.
  EXPECT_EQ(MappedRegRead16(0xE00FC002), 0x1234u);
  EXPECT_EQ(MappedRegWrite32(0xE00FC010, 0x55), 0x55u);
  ASSERT_EQ(Spy.Log.size(), 2u);
  EXPECT_EQ(Spy.Log[0].Width, 16);
  EXPECT_EQ(Spy.Log[1].Address, 0xE00FC010u);
}

}  // namespace
