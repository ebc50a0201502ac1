// Flash-part identification: the size classes, SFDP decoding, the walk over the platform's part
// list, the device records, the parallel and SPI probes and the generic SFDP part.
#include <algorithm>
#include <cstring>
#include <vector>

#include "diag/PostCode.h"
#include "flash/FlashPart.h"
#include "flash/SpiController.h"
#include "sim/ConfigDatabase.h"
#include "sim/ParallelFlash.h"
#include "sim/PostCodePort.h"
#include "sim/Sfdp.h"
#include "sim/SpiFlashPart.h"
#include "support/Module.h"

namespace {

// Lays out the 16-byte base record in host byte order: the interface type at byte 0, the
// identifier at bytes 4 to 7, Aux at 8 to 11, Units at 12 to 13 and Count at 14 to 15. Bytes 1 to
// 3 stay zero.
std::vector<uint8_t> BaseRecord(uint8_t Type, uint32_t Id, uint16_t Units, uint16_t Count,
                                uint32_t Aux = 0) {
  std::vector<uint8_t> Bytes(16, 0);
  Bytes[0] = Type;
  std::memcpy(&Bytes[4], &Id, 4);
  std::memcpy(&Bytes[8], &Aux, 4);
  std::memcpy(&Bytes[12], &Units, 2);
  std::memcpy(&Bytes[14], &Count, 2);
  return Bytes;
}

// An SPI command block whose identifier-read mode tells the attempts apart.
std::vector<uint8_t> SpiBlock(uint8_t Mode, uint32_t EraseBlockSize = 0x1000) {
  // 40 bytes is the full SPI command-block length. The short-record test cuts it to 39 to show
  // that anything less counts as missing.
  std::vector<uint8_t> Bytes(40, 0);
  // Fills the twelve opcodes at bytes 4 to 15 with 0x10 to 0x1B, so the device-record test can
  // check that the first and last are copied.
  for (int Index = 0; Index < 12; Index++) Bytes[4 + Index] = static_cast<uint8_t>(0x10 + Index);
  // Byte 20 carries the identifier-read mode that the simulated SPI part logs for each probe. Only
  // its low three bits reach the part: 0x0D is seen as mode 5.
  Bytes[20] = Mode;
  // The erase block size sits at bytes 32 to 35. The generic part falls back to it when SFDP gives
  // no usable table, and a value of 0 there makes that fallback refuse.
  std::memcpy(&Bytes[32], &EraseBlockSize, 4);
  return Bytes;
}

// Builds the 28-byte parallel command block: the identifier address at byte 4 and the two command
// addresses at bytes 12 and 20, each stored as 8 bytes.
std::vector<uint8_t> ParallelBlock(uint64_t IdAddress, uint64_t A, uint64_t B) {
  std::vector<uint8_t> Bytes(28, 0);
  std::memcpy(&Bytes[4], &IdAddress, 8);
  std::memcpy(&Bytes[12], &A, 8);
  std::memcpy(&Bytes[20], &B, 8);
  return Bytes;
}

// Only powers of two from 0x20000 (class 1) to 0x4000000 (class 10) have a class. Each doubling
// adds one. Zero, 0x10000, 0x8000000 and non-powers such as 0x300000 all give 0xFF.
TEST(FlashSizeClass, TableAndOthers) {
  struct Case {
    UINT32 Size;
    UINT8 Class;
  } Cases[] = {{0x20000, 1},   {0x40000, 2},    {0x80000, 3},     {0x100000, 4},
               {0x200000, 5},  {0x400000, 6},   {0x800000, 7},    {0x1000000, 8},
               {0x2000000, 9}, {0x4000000, 10}, {0, 0xFF},        {0x10000, 0xFF},
               {0x8000000, 0xFF}, {0x300000, 0xFF}, {0x20000000, 0xFF}};
  for (const Case& C : Cases) EXPECT_EQ(FlashSizeClass(C.Size), C.Class) << std::hex << C.Size;
}

// The density word with its top bit clear holds bits minus one: 0x00FFFFFF + 1 = 2^24 bits = 2
// MiB. With the top bit set, it holds the exponent: 0x80000022 gives 2^34 bits = 2 GiB. 0x80000023
// would need 4 GiB and is refused, as is 0x80000002, which is under one byte.
TEST(SfdpDecode, BasicTable) {
  struct Case {
    const char* Label;
    uint8_t First;
    uint8_t Erase;
    uint32_t Density;
    EFI_STATUS Status;
    UINT32 Size;
    UINT32 Flags;  // expected Flags, starting from 0x7F3
  } Cases[] = {
      {"16 Mbit - 1: 2 MiB", 0xE5, 0x20, 0x00FFFFFF, EFI_SUCCESS, 0x200000, 0x7F3 | 0x8 | 0x400},
      {"2^32 bits: 512 MiB", 0xE5, 0x20, 0x80000020, EFI_SUCCESS, 0x20000000, 0x7FB | 0x400},
      {"2^34 bits: 2 GiB, protection volatile", 0xF9, 0xD7, 0x80000022, EFI_SUCCESS, 0x80000000,
       0x3F3},
      {"2^35 bits does not fit", 0xE5, 0x20, 0x80000023, EFI_UNSUPPORTED, 0, 0x7F3},
      {"2^2 bits: under a byte", 0xE5, 0x20, 0x80000002, EFI_UNSUPPORTED, 0, 0x7F3},
      {"largest plain density", 0xE5, 0x20, 0x7FFFFFFF, EFI_SUCCESS, 0x10000000, 0x7FB | 0x400},
      {"no uniform 4 KiB erase", 0xE4, 0x20, 0x00FFFFFF, EFI_UNSUPPORTED, 0, 0x7F3},
      {"erase bits 11", 0xE7, 0x20, 0x00FFFFFF, EFI_UNSUPPORTED, 0, 0x7F3},
      {"erase instruction 0xFF", 0xE5, 0xFF, 0x00FFFFFF, EFI_UNSUPPORTED, 0, 0x7F3},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    // The first byte's low two bits select uniform 4 KiB erase (0xE4 and 0xE7 are refused), and
    // byte 1 is the erase instruction. Bytes 4 to 7 hold the density.
    uint8_t Table[8] = {C.First, C.Erase, 0xFF, 0xFF};
    std::memcpy(&Table[4], &C.Density, 4);
    SpiPartInfo Info{};
    // Flags and Opcodes[1] start from known values, so a refusal can be seen to leave Info
    // untouched.
    Info.Flags = 0x7F3;
    Info.Opcodes[1] = 0xAB;
    // On success the decoder sets Size, a 4 KiB EraseBlockSize and Opcodes[1] = the erase
    // instruction, and it sets 0x8 and 0x400 in Flags. The 0xF9/0xD7 case instead clears 0x400
    // (0x7F3 becomes 0x3F3) and leaves 0x8 unset.
    EXPECT_EQ(SfdpBasicTableApply(Table, sizeof Table, &Info), C.Status);
    EXPECT_EQ(Info.Flags, C.Flags);
    EXPECT_EQ(Info.Size, C.Size);
    EXPECT_EQ(Info.EraseBlockSize, C.Status == EFI_SUCCESS ? 0x1000u : 0u);
    EXPECT_EQ(Info.Opcodes[1], C.Status == EFI_SUCCESS ? C.Erase : 0xAB);
  }
  // A 4-byte table cannot hold the density word, so it is refused whatever its first bytes say.
  uint8_t Short[4] = {0xE5, 0x20, 0, 0};
  SpiPartInfo Info{};
  EXPECT_EQ(SfdpBasicTableApply(Short, sizeof Short, &Info), EFI_UNSUPPORTED);
}

// The header gives the first table's length in words, 20 here, and writes its address through the
// pointer argument.
TEST(SfdpDecode, HeaderSignatureLengthAndPointer) {
  sim::SfdpLayout Layout;
  Layout.TableWords = 20;
  Layout.TablePointer = 0x1234;
  auto Image = sim::SfdpImage(Layout);
  UINT32 Address = 7;
  EXPECT_EQ(SfdpFirstTableLength(Image.data(), &Address), 20u);
  // Only the low byte of the pointer is used: 0x1234 gives 0x34.
  EXPECT_EQ(Address, 0x34u) << "only the pointer's low byte is used";
  // Changing the fourth signature byte makes the header invalid. The length and the address are
  // then both reported as 0, and the 7 written before is overwritten.
  Image[3] = 'Q';
  EXPECT_EQ(SfdpFirstTableLength(Image.data(), &Address), 0u);
  EXPECT_EQ(Address, 0u);
}

// A fresh module on Fw, for cases that each need a firmware of their own.
void StartOn(sim::Firmware& Fw) {
  // Clears whatever an earlier case left in the module before pointing it at Fw's tables. Without
  // this, a case would see the fixture's firmware or a previous case's state.
  ModuleStateReset();
  ModuleSystemTable = Fw.SystemTable();
  ModuleBootServices = Fw.BootServices();
  ModuleRuntimeServices = Fw.RuntimeServices();
}

constexpr UINTN PartX = 0x100;
constexpr UINTN PartY = 0x30000000;
// The identifier the simulated SPI part answers with. A base record carrying it identifies; any
// other identifier is a mismatch.
constexpr uint32_t FittedId = 0x1840EF;

// Gives each test a config database and a SPI part installed on the fixture's firmware, plus a
// port that records post codes. Cases needing different contents build their own firmware through
// StartOn.
struct FlashPartTest : ModuleFixture {
  sim::ConfigDatabase Config;
  sim::PostCodePort Port{Firmware};
  sim::SpiFlashPart Spi{FittedId, sim::SfdpImage({})};

  void SetUp() override {
    ModuleFixture::SetUp();
    Config.Install(Firmware);
    Spi.Install(Firmware);
    // Makes the simulated part the module's SPI protocol. Tests that need no SPI access set this
    // back to null.
    ModuleSpiFlash = Spi.Protocol();
  }
  // A part is a base record in one token space plus a command block in another, both under the
  // same token.
  void AddPart(UINTN Token, std::vector<uint8_t> Base, std::vector<uint8_t> Block) {
    Config.PutBytes(FlashPartTokenSpaceGuid, Token, std::move(Base));
    Config.PutBytes(FlashPartCommandTokenSpaceGuid, Token, std::move(Block));
  }
  // The generic part: 4 KiB blocks, identified by SFDP.
  void AddGenericPart(uint32_t EraseBlockSize = 0x1000) {
    AddPart(SfdpPartToken, BaseRecord(3, SfdpDeviceId, 16, 256), SpiBlock(7, EraseBlockSize));
  }
  // Stores the token that identification reads back to decide which part to try first.
  void Remember(uint32_t Token) { Config.Put32(FlashPartTokenSpaceGuid, LastFlashPartToken, Token); }
  // Keeps only the writes of the remembered token, ignoring any other setting the module may
  // write.
  std::vector<uint64_t> RememberedWrites() const {
    std::vector<uint64_t> Values;
    for (const auto& Call : Config.SetCalls()) {
      if (Call.Space == FlashPartTokenSpaceGuid && Call.Token == LastFlashPartToken) {
        Values.push_back(Call.Value);
      }
    }
    return Values;
  }
};

// Each case builds the list X, generic part, remembered-token entry, Y, and checks which parts
// were probed and which token was written back. A remembered token that no longer identifies
// resumes the walk after it, never before it. The generic part is tried last.
TEST_F(FlashPartTest, WalkOrders) {
  struct Case {
    const char* Label;
    uint32_t Remembered;
    uint32_t XId, YId;
    std::vector<uint8_t> Attempts;  // identifier-read modes: X 1, Y 2; the generic part reads SFDP
    bool Generic;
    uint32_t Written;
  } Cases[] = {
      {"nothing remembered, nothing matches: X, Y, then the generic part", 0, 1, 2, {1, 2}, true,
       SfdpPartToken},
      {"nothing remembered, X matches", 0, FittedId, 2, {1}, false, PartX},
      {"remembered Y matches: the only part tried", PartY, FittedId, FittedId, {2}, false, PartY},
      {"remembered X is stale: Y after it", PartX, 1, FittedId, {1, 2}, false, PartY},
      {"remembered Y is stale: X before it is not tried", PartY, FittedId, 1, {2}, true,
       SfdpPartToken},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    sim::Firmware Fw;
    StartOn(Fw);
    sim::ConfigDatabase Database;
    sim::SpiFlashPart Part(FittedId, sim::SfdpImage({}));
    ModuleSpiFlash = Part.Protocol();
    // Enumerated as X, the generic part, the remembered-token value, Y.
    Database.PutBytes(FlashPartTokenSpaceGuid, PartX, BaseRecord(3, C.XId, 16, 256));
    Database.PutBytes(FlashPartCommandTokenSpaceGuid, PartX, SpiBlock(1));
    Database.PutBytes(FlashPartTokenSpaceGuid, PartY, BaseRecord(3, C.YId, 16, 256));
    Database.PutBytes(FlashPartCommandTokenSpaceGuid, PartY, SpiBlock(2));
    Database.PutBytes(FlashPartTokenSpaceGuid, SfdpPartToken, BaseRecord(3, SfdpDeviceId, 16, 256));
    Database.PutBytes(FlashPartCommandTokenSpaceGuid, SfdpPartToken, SpiBlock(7));
    Database.Put32(FlashPartTokenSpaceGuid, LastFlashPartToken, C.Remembered);
    Database.Install(Fw);

    FlashPartDescriptor* Found = FlashPartIdentify();
    EXPECT_NE(Found, nullptr);
    // Each attempt is seen as its identifier-read mode, so {1, 2} means X then Y were probed, in
    // that order.
    EXPECT_EQ(Part.IdReadModes(), C.Attempts);
    // SFDP is read only when the generic part is tried, so empty SfdpReads means no fallback took
    // place.
    EXPECT_EQ(Part.SfdpReads().empty(), !C.Generic);
    // Exactly one write of the remembered token per identification, including when the fallback is
    // what was found.
    ASSERT_EQ(Database.SetCalls().size(), 1u);
    EXPECT_EQ(Database.SetCalls()[0].Value, C.Written);
    EXPECT_EQ(ActiveFlashDevice->DeviceId, C.Generic ? SfdpDeviceId : FittedId);
  }
}

// A remembered token the list no longer holds, with a database that then leaves the number as it
// was: the walk ends and the generic part is tried, instead of asking about that token forever.
TEST_F(FlashPartTest, RememberedTokenGoneFromTheListEndsTheWalk) {
  // Run with the database answering 0 for an unknown token, and with it answering the same token
  // back. Both must end the walk rather than repeat the query.
  for (bool Keep : {false, true}) {
    SCOPED_TRACE(Keep ? "database leaves the number" : "database answers 0");
    sim::Firmware Fw;
    StartOn(Fw);
    sim::ConfigDatabase Database;
    Database.KeepUnknownTokens(Keep);
    sim::SpiFlashPart Part(FittedId, sim::SfdpImage({}));
    ModuleSpiFlash = Part.Protocol();
    Database.PutBytes(FlashPartTokenSpaceGuid, PartX, BaseRecord(3, FittedId, 16, 256));
    Database.PutBytes(FlashPartCommandTokenSpaceGuid, PartX, SpiBlock(1));
    Database.PutBytes(FlashPartTokenSpaceGuid, SfdpPartToken, BaseRecord(3, SfdpDeviceId, 16, 256));
    Database.PutBytes(FlashPartCommandTokenSpaceGuid, SfdpPartToken, SpiBlock(7));
    // 0x7000 is not any listed part, so the walk has nothing to resume after.
    Database.Put32(FlashPartTokenSpaceGuid, LastFlashPartToken, 0x7000);  // not in the list
    Database.Install(Fw);

    FlashPartDescriptor* Found = FlashPartIdentify();
    ASSERT_NE(Found, nullptr);
    EXPECT_EQ(ActiveFlashDevice->DeviceId, SfdpDeviceId);
    // The walk would resume after the remembered token, and nothing follows a token that is
    // absent, so X is skipped. Only the generic part is probed.
    EXPECT_TRUE(Part.IdReadModes().empty()) << "X lies before the remembered token";
    ASSERT_EQ(Database.SetCalls().size(), 1u);
    EXPECT_EQ(Database.SetCalls()[0].Value, SfdpPartToken);
  }
}

// The generic part is the last resort. When its SFDP decode fails, identification returns null,
// yet its token is still written. The device record is left as that last attempt built it.
TEST_F(FlashPartTest, FailedFallbackIsRememberedAndGivesNone) {
  AddPart(PartX, BaseRecord(3, 0x1, 16, 256), SpiBlock(1));
  AddPart(SfdpPartToken, BaseRecord(3, SfdpDeviceId, 16, 256), SpiBlock(7));
  sim::SfdpLayout NoErase;
  // Clearing the erase flags removes uniform 4 KiB erase, which makes SfdpBasicTableApply refuse
  // the table.
  NoErase.EraseFlags = 0x00;
  Spi.SetSfdp(sim::SfdpImage(NoErase));
  EXPECT_EQ(FlashPartIdentify(), nullptr);
  EXPECT_EQ(RememberedWrites(), (std::vector<uint64_t>{SfdpPartToken}));
  // The storage holds the last part tried: the generic one.
  EXPECT_EQ(ActiveFlashDevice->DeviceId, SfdpDeviceId);
}

// With no SPI protocol, the SPI candidate X is refused without any probe. The walk continues to
// the parallel part Y, which is found and remembered instead of the generic part.
TEST_F(FlashPartTest, SpiCandidateWithoutTheProtocolIsRefusedAndTheWalkGoesOn) {
  ModuleSpiFlash = nullptr;
  sim::ParallelFlash Parallel(Firmware, {});
  AddPart(PartX, BaseRecord(3, FittedId, 16, 256), SpiBlock(1));
  AddPart(PartY, BaseRecord(0, 0x00BF, 16, 256),
          ParallelBlock(0xFFF00000, 0xFFF05555, 0xFFF02AAA));
  AddGenericPart();
  FlashPartDescriptor* Found = FlashPartIdentify();
  ASSERT_NE(Found, nullptr);
  // Type 0 in the base record selects the parallel interface that sends the unlock sequence.
  EXPECT_EQ(Found->BaseRecord.InterfaceType, FlashIfParallelUnlock);
  EXPECT_EQ(RememberedWrites(), (std::vector<uint64_t>{PartY}));
  // The fixture's SPI part was never the module's protocol here, so it logs no probes.
  EXPECT_TRUE(Spi.IdReadModes().empty());
}

// Token 0x10 has no command block, 0x20 has interface type 4, which is not handled, and 0x30 has a
// type-2 interface that sends no probe. Only 0x40 is probed, with mode 5, and it is found.
TEST_F(FlashPartTest, MissingRecordsAndUnknownInterfacesArePassedOver) {
  Config.PutBytes(FlashPartTokenSpaceGuid, 0x10, BaseRecord(3, FittedId, 16, 256));  // no block
  AddPart(0x20, BaseRecord(4, FittedId, 16, 256), SpiBlock(1));
  AddPart(0x30, BaseRecord(2, 0x00BF, 16, 256), ParallelBlock(0xFFF00000, 0, 0));  // no probe
  AddPart(0x40, BaseRecord(3, FittedId, 16, 4096, 0xA5A5), SpiBlock(5));
  FlashPartDescriptor* Found = FlashPartIdentify();
  ASSERT_NE(Found, nullptr);
  // The test expects the descriptor to span the 16-byte base record plus 12 bytes.
  EXPECT_EQ(Found->Length, 16u + 12u);
  EXPECT_EQ(Spi.IdReadModes(), (std::vector<uint8_t>{5}));
  EXPECT_EQ(RememberedWrites(), (std::vector<uint64_t>{0x40}));
  // The Aux value at base-record bytes 8 to 11 is carried into the device record unchanged.
  EXPECT_EQ(ActiveFlashDevice->AuxValue, 0xA5A5u);
}

// FlashPartTry builds the full device record before comparing identifiers, so a mismatch still
// leaves ActiveFlashDevice filled. The test reads every field of it.
TEST_F(FlashPartTest, DeviceRecordFromTheDescriptor) {
  std::vector<uint8_t> Block = SpiBlock(0);
  // Bytes 16 to 23 are folded into Flags. The expected value shows byte 20's low bits (5) landing
  // at bit 4 and byte 21's low bits (6) at bit 7.
  Block[16] = 0xFF;  // bit 0 only
  Block[17] = 0x00;
  Block[18] = 0x03;
  Block[19] = 0x01;
  Block[20] = 0x0D;  // bits 2..0 = 5
  Block[21] = 0xFE;  // bits 2..0 = 6
  Block[22] = 0x01;
  Block[23] = 0xFF;
  const uint8_t Extra[4] = {0xE1, 0xE2, 0xE3, 0xE4};
  std::memcpy(&Block[24], Extra, 4);
  const uint32_t Tail = 0xCAFEF00D;
  std::memcpy(&Block[36], &Tail, 4);
  AddPart(PartX, BaseRecord(3, 0x99, 16, 4096, 7), Block);
  // InfoA supplies 40 bytes but only 32 are copied. InfoB supplies 3, and the rest of its 32 stays
  // zero.
  Config.PutBytes(FlashPartInfoATokenSpaceGuid, PartX, std::vector<uint8_t>(40, 0xAA));
  Config.PutBytes(FlashPartInfoBTokenSpaceGuid, PartX, {1, 2, 3});
  const UINTN Token = PartX;
  EXPECT_EQ(FlashPartTry(&Token), nullptr);  // identifier mismatch, the record is built anyway

  const FlashDevice& Device = *ActiveFlashDevice;
  EXPECT_EQ(Device.InterfaceType, FlashIfSpi);
  EXPECT_EQ(Device.DeviceId, 0x99u);
  EXPECT_EQ(Device.AuxValue, 7u);
  // 16 units x 4096 blocks x 256 bytes = 16 MiB = 0x1000000, which is class 8 in the size table.
  EXPECT_EQ(Device.SizeCode, 8);
  EXPECT_EQ(Device.BlockUnits, 16);
  EXPECT_EQ(Device.BlockCount, 4096);
  EXPECT_EQ(Device.Reserved, 0xFFFF);
  EXPECT_EQ(std::vector<uint8_t>(Device.InfoA, Device.InfoA + 32), std::vector<uint8_t>(32, 0xAA));
  std::vector<uint8_t> InfoB(32, 0);
  InfoB[0] = 1, InfoB[1] = 2, InfoB[2] = 3;
  EXPECT_EQ(std::vector<uint8_t>(Device.InfoB, Device.InfoB + 32), InfoB);
  const auto& Info = *static_cast<const SpiPartInfo*>(Device.InterfaceData);
  EXPECT_EQ(Info.Flags, 0x1u | 0x4u | 0x8u | (5u << 4) | (6u << 7) | 0x400u);
  EXPECT_EQ(Info.Opcodes[0], 0x10);
  EXPECT_EQ(Info.Opcodes[11], 0x1B);
  EXPECT_EQ(std::memcmp(Info.Extra, Extra, 4), 0);
  EXPECT_EQ(Info.Size, 0x1000000u);
  EXPECT_EQ(Info.EraseBlockSize, 0x1000u);
  EXPECT_EQ(Info.Tail, Tail);
  EXPECT_EQ(Spi.IdReadModes(), (std::vector<uint8_t>{5}));

  // 16 x 3000 blocks is no size class.
  AddPart(PartY, BaseRecord(3, 0x99, 16, 3000), SpiBlock(0));
  const UINTN Other = PartY;
  FlashPartTry(&Other);
  EXPECT_EQ(ActiveFlashDevice->SizeCode, 0xFF);
  // Both setters reject a null argument instead of changing the active device.
  EXPECT_EQ(FlashDeviceSet(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FlashDeviceBuild(nullptr, ActiveFlashDevice), EFI_INVALID_PARAMETER);
}

// Type 0 sends the unlock sequence AA/55/90 and then F0 through the two command addresses, with a
// fence after each store. Type 1 writes 90 and then FF at the identifier address, with no fences.
// A part that needs the unlock sequence does not identify under the direct probe.
TEST_F(FlashPartTest, ParallelProbesThroughTheFacade) {
  struct Case {
    const char* Label;
    sim::ParallelFlash::Sequence Kind;
    uint8_t Type;
    uint16_t Expected;
    EFI_STATUS Status;
  } Cases[] = {
      {"unlock sequence, matching", sim::ParallelFlash::Sequence::Unlock, 0, 0x00BF, EFI_SUCCESS},
      {"unlock sequence, other part", sim::ParallelFlash::Sequence::Unlock, 0, 0x1234,
       EFI_UNSUPPORTED},
      {"direct, matching", sim::ParallelFlash::Sequence::Direct, 1, 0x00BF, EFI_SUCCESS},
      {"direct probe of an unlocking part", sim::ParallelFlash::Sequence::Unlock, 1, 0x00BF,
       EFI_UNSUPPORTED},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    sim::Firmware Fw;
    StartOn(Fw);
    sim::ParallelFlash::Layout Layout;
    Layout.Kind = C.Kind;
    sim::ParallelFlash Flash(Fw, Layout);
    sim::PostCodePort Codes(Fw);
    sim::ConfigDatabase Database;
    // The 0xAB in bits 16 to 23 does not prevent a match, so only the identifier's low 16 bits are
    // compared.
    Database.PutBytes(FlashPartTokenSpaceGuid, 1, BaseRecord(C.Type, 0xAB0000u | C.Expected, 1, 1));
    Database.PutBytes(FlashPartCommandTokenSpaceGuid, 1,
                      ParallelBlock(Layout.IdAddress, Layout.CommandA, Layout.CommandB));
    Database.Install(Fw);
    const UINTN Token = 1;
    EXPECT_EQ(FlashPartTry(&Token) != nullptr, C.Status == EFI_SUCCESS);
    // Each probe ends by returning the part to read mode, whether or not it matched.
    EXPECT_FALSE(Flash.InIdMode()) << "back in read mode";
    EXPECT_TRUE(Codes.Codes().empty()) << "parallel candidates emit no post code";
    const auto& Writes = Flash.Writes();
    if (C.Type == 0) {
      ASSERT_EQ(Writes.size(), 4u);
      const uint64_t Addresses[] = {Layout.CommandA, Layout.CommandB, Layout.CommandA,
                                    Layout.CommandA};
      const uint8_t Values[] = {0xAA, 0x55, 0x90, 0xF0};
      for (size_t Index = 0; Index < 4; Index++) {
        EXPECT_EQ(Writes[Index].Address, Addresses[Index]);
        EXPECT_EQ(Writes[Index].Value, Values[Index]);
        if (Index > 0) {
          EXPECT_EQ(Writes[Index].FencesBefore, Writes[Index - 1].FencesBefore + 1)
              << "a fence after each command store";
        }
      }
    } else {
      ASSERT_EQ(Writes.size(), 2u);
      EXPECT_EQ(Writes[0].Value, 0x90);
      EXPECT_EQ(Writes[1].Value, 0xFF);
      EXPECT_EQ(Writes[0].Address, Layout.IdAddress);
      EXPECT_EQ(Writes[1].FencesBefore, Writes[0].FencesBefore) << "the direct probe has no fences";
    }
  }
}

// Configured as 16 units x 256 blocks, the generic part takes its size and 4 KiB erase from SFDP
// when the header and first table decode. With no signature or a one-word table, it keeps the
// configured size and erase block. An oversize density, an erase instruction of 0xFF, or a
// configured erase block of 0 refuses it, and the configured record is left in place.
TEST_F(FlashPartTest, GenericPartFromSfdp) {
  struct Case {
    const char* Label;
    sim::SfdpLayout Layout;
    uint32_t ConfiguredErase;
    EFI_STATUS Status;
    uint8_t SizeCode;
    uint16_t BlockUnits, BlockCount;
    std::vector<uint32_t> ReadLengths;
  };
  sim::SfdpLayout Plain;
  sim::SfdpLayout Long = Plain;
  Long.TableWords = 20;
  sim::SfdpLayout Huge = Plain;
  Huge.Density = 0x80000020;
  sim::SfdpLayout OneWord = Plain;
  OneWord.TableWords = 1;
  sim::SfdpLayout Unsigned = Plain;
  Unsigned.Signature = "SFDQ";
  sim::SfdpLayout TooLarge = Plain;
  TooLarge.Density = 0x80000023;
  sim::SfdpLayout NoErase = Plain;
  NoErase.EraseInstruction = 0xFF;
  // For 2 MiB with 4 KiB blocks: 4096 / 256 = 16 units and 2 MiB / 4 KiB = 512 blocks, class 5.
  // For 512 MiB, 131072 blocks truncated to 16 bits gives 0. The one-word case keeps 1 MiB with 64
  // KiB blocks: 256 units x 16 blocks, class 4.
  const Case Cases[] = {
      {"16 Mbit", Plain, 0x1000, EFI_SUCCESS, 5, 16, 512, {16, 36}},
      {"a first table of 20 words: 9 read", Long, 0x1000, EFI_SUCCESS, 5, 16, 512, {16, 36}},
      {"512 MiB: no class, block count cut to 16 bits", Huge, 0x1000, EFI_SUCCESS, 0xFF, 16, 0,
       {16, 36}},
      {"one-word table: as configured (1 MiB, 64 KiB blocks)", OneWord, 0x10000, EFI_SUCCESS, 4,
       256, 16, {16}},
      {"no signature: as configured", Unsigned, 0x10000, EFI_SUCCESS, 4, 256, 16, {16}},
      {"as configured with erase block 0: refused", Unsigned, 0, EFI_UNSUPPORTED, 4, 16, 256, {16}},
      {"4 GiB or more: refused", TooLarge, 0x1000, EFI_UNSUPPORTED, 4, 16, 256, {16, 36}},
      {"erase instruction 0xFF: refused", NoErase, 0x1000, EFI_UNSUPPORTED, 4, 16, 256, {16, 36}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    sim::Firmware Fw;
    StartOn(Fw);
    sim::SpiFlashPart Part(FittedId, sim::SfdpImage(C.Layout));
    ModuleSpiFlash = Part.Protocol();
    sim::ConfigDatabase Database;
    // Configured as 1 MiB (16 units x 256 blocks).
    Database.PutBytes(FlashPartTokenSpaceGuid, SfdpPartToken, BaseRecord(3, SfdpDeviceId, 16, 256));
    // Mode 0 is the identifier-read mode; the configured erase block size varies per case.
    Database.PutBytes(FlashPartCommandTokenSpaceGuid, SfdpPartToken, SpiBlock(0, C.ConfiguredErase));
    Database.Install(Fw);
    const UINTN Token = SfdpPartToken;
    EXPECT_EQ(FlashPartTry(&Token) != nullptr, C.Status == EFI_SUCCESS);
    std::vector<uint32_t> Lengths;
    for (const auto& Read : Part.SfdpReads()) Lengths.push_back(Read.Length);
    // The 16-byte header is read first, then at most 9 words (36 bytes) of the first table. Even a
    // 20-word table is read only that far, and a one-word table is not read at all.
    EXPECT_EQ(Lengths, C.ReadLengths);
    // The table is read from 0x30, the address the default SFDP image's header points to.
    if (Lengths.size() > 1) EXPECT_EQ(Part.SfdpReads()[1].Address, 0x30u);
    // FlashDeviceProbe repeats the identification on the active device, so it must give the same
    // status as the try that set it up.
    EXPECT_EQ(FlashDeviceProbe(), C.Status) << "probing again gives the same answer";
    EXPECT_EQ(ActiveFlashDevice->SizeCode, C.SizeCode);
    EXPECT_EQ(ActiveFlashDevice->BlockUnits, C.BlockUnits);
    EXPECT_EQ(ActiveFlashDevice->BlockCount, C.BlockCount);
  }
}

// An SFDP read failure is returned as the probe's status rather than being replaced with
// EFI_UNSUPPORTED.
TEST_F(FlashPartTest, SfdpReadErrorIsTheProbesResult) {
  AddGenericPart();
  Spi.FailSfdpReads(EFI_DEVICE_ERROR);
  const UINTN Token = SfdpPartToken;
  EXPECT_EQ(FlashPartTry(&Token), nullptr);
  EXPECT_EQ(FlashDeviceProbe(), EFI_DEVICE_ERROR);
}

// X, Y and the generic part are all SPI candidates, so each writes one post code when tried,
// giving three identical bytes.
TEST_F(FlashPartTest, PostCodeOncePerSpiCandidate) {
  AddPart(PartX, BaseRecord(3, 0x1, 16, 256), SpiBlock(1));
  AddPart(PartY, BaseRecord(3, 0x2, 16, 256), SpiBlock(2));
  AddGenericPart();
  FlashPartIdentify();
  EXPECT_EQ(Port.Port80Bytes(), (std::vector<uint8_t>{0x41, 0x41, 0x41}));
}

}  // namespace

namespace {

// Records every store and load that reaches low memory, where a probe built from a short record
// would send its commands (addresses left 0).
struct LowMemoryWatch {
  // Addresses of every load and store in 0 to 0xFFFF, in the order they happened.
  std::vector<uint64_t> Accesses;
  explicit LowMemoryWatch(sim::Firmware& Fw) {
    // The load handler answers 0xFFFF, so a stray identifier read from low memory matches no
    // configured part.
    Fw.MapMmio(0, 0xFFFF, sim::MmioDevice{[this](uint64_t Address, int) -> uint64_t {
                                            Accesses.push_back(Address);
                                            return 0xFFFF;
                                          },
                                          [this](uint64_t Address, int, uint64_t) {
                                            Accesses.push_back(Address);
                                          }});
  }
};

}  // namespace

// A base record shorter than 16 bytes, or a command block shorter than a parallel part's 28 or
// an SPI part's 40, is treated as missing: nothing of an earlier attempt fills the rest, no probe
// is sent anywhere, and the walk goes on.
TEST_F(FlashPartTest, ShortRecordsAreMissing) {
  // X, when present, is tried first and does not identify. Y is short in one of its two records. A
  // short record must not be filled from X's buffers, and Y must never be probed or remembered.
  struct Case {
    const char* Label;
    std::vector<uint8_t> XBase, XBlock;  // part X, tried first, not identified
    std::vector<uint8_t> YBase, YBlock;  // part Y, the short one
  };
  // Truncates a copy of a full record to Size bytes, keeping its leading fields.
  const auto Short = [](std::vector<uint8_t> Bytes, size_t Size) {
    Bytes.resize(Size);
    return Bytes;
  };
  const sim::ParallelFlash::Layout Layout;
  const Case Cases[] = {
      {"4-byte parallel command block first", {}, {},
       BaseRecord(0, Layout.Id, 1, 1), Short(ParallelBlock(Layout.IdAddress, Layout.CommandA,
                                                           Layout.CommandB), 4)},
      {"27-byte parallel command block after a parallel part X",
       BaseRecord(0, 0x1234, 1, 1), ParallelBlock(Layout.IdAddress, Layout.CommandA, Layout.CommandB),
       BaseRecord(0, Layout.Id, 1, 1),
       Short(ParallelBlock(Layout.IdAddress, Layout.CommandA, Layout.CommandB), 27)},
      {"39-byte SPI command block after an SPI part X", BaseRecord(3, 0x1, 16, 256), SpiBlock(1),
       BaseRecord(3, FittedId, 16, 256), Short(SpiBlock(2), 39)},
      {"4-byte base record after X, whose identifier it would inherit",
       BaseRecord(3, FittedId, 16, 256), {},  // X has no command block: passed over
       Short(BaseRecord(3, FittedId, 16, 256), 4), SpiBlock(2)},
      {"15-byte base record", {}, {}, Short(BaseRecord(3, FittedId, 16, 256), 15), SpiBlock(2)},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    sim::Firmware Fw;
    StartOn(Fw);
    // Accesses to unmapped addresses then complete instead of failing, so only probes into the
    // watched low range are counted.
    Fw.SetUnmappedMmioOpenBus(true);
    LowMemoryWatch Low(Fw);
    sim::ParallelFlash Flash(Fw, Layout);
    sim::ConfigDatabase Database;
    sim::SpiFlashPart Part(FittedId, sim::SfdpImage({}));
    ModuleSpiFlash = Part.Protocol();
    if (!C.XBase.empty()) Database.PutBytes(FlashPartTokenSpaceGuid, PartX, C.XBase);
    if (!C.XBlock.empty()) Database.PutBytes(FlashPartCommandTokenSpaceGuid, PartX, C.XBlock);
    Database.PutBytes(FlashPartTokenSpaceGuid, PartY, C.YBase);
    Database.PutBytes(FlashPartCommandTokenSpaceGuid, PartY, C.YBlock);
    Database.Install(Fw);

    EXPECT_EQ(FlashPartIdentify(), nullptr);
    // The failure message is built only when the expectation fails, so front() is read only when
    // Accesses holds an address.
    EXPECT_TRUE(Low.Accesses.empty()) << "a probe reached address " << Low.Accesses.front();
    // A parallel X sends one identifier read to the simulated flash. An SPI X or an absent X sends
    // none, and Y's short record must add none.
    EXPECT_EQ(Flash.IdReads(), C.XBase.empty() || C.XBase[0] == 3 ? 0u : 1u)
        << "only X's own probe reaches the parallel part";
    const auto Modes = Part.IdReadModes();
    // Mode 2 belongs only to Y's command block.
    EXPECT_EQ(std::count(Modes.begin(), Modes.end(), 2), 0) << "Y is never probed";
    ASSERT_EQ(Database.SetCalls().size(), 1u);
    EXPECT_EQ(Database.SetCalls()[0].Value, SfdpPartToken) << "Y is not remembered";
  }
}

// The generic part's token remembered after a fallback is tried first, as any remembered part:
// a board only the generic part describes probes nothing else. When it no longer identifies, it
// is no part to resume the walk after: the listed parts are tried again from the first, and the
// fallback comes last as ever.
TEST_F(FlashPartTest, RememberedGenericPartIsTriedFirst) {
  // The remembered token is the generic part's. Each case sets whether its SFDP decodes, and which
  // of X and Y match. GenericTries counts SFDP identifications: 2 when the remembered fallback
  // fails, nothing listed matches, and the fallback is tried again at the end.
  struct Case {
    const char* Label;
    bool GenericIdentifies;
    uint32_t XId, YId;
    std::vector<uint8_t> Attempts;  // identifier-read modes: X 1, Y 2
    size_t GenericTries;            // SFDP identifications attempted
    uint32_t Written;
    uint32_t Active;
  } Cases[] = {
      {"generic identifies: the only part tried", true, 1, 2, {}, 1, SfdpPartToken, SfdpDeviceId},
      {"generic identifies though X would too", true, FittedId, 2, {}, 1, SfdpPartToken,
       SfdpDeviceId},
      {"generic fails: the list from the first, X found", false, FittedId, 2, {1}, 1, PartX,
       FittedId},
      {"generic fails: Y found after X", false, 1, FittedId, {1, 2}, 1, PartY, FittedId},
      {"generic fails, nothing listed matches: the fallback again", false, 1, 2, {1, 2}, 2,
       SfdpPartToken, SfdpDeviceId},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    sim::Firmware Fw;
    StartOn(Fw);
    sim::ConfigDatabase Database;
    sim::SfdpLayout Sfdp;
    // Without uniform 4 KiB erase, the SFDP decode fails, so the remembered generic part does not
    // identify.
    if (!C.GenericIdentifies) Sfdp.EraseFlags = 0x00;
    sim::SpiFlashPart Part(FittedId, sim::SfdpImage(Sfdp));
    ModuleSpiFlash = Part.Protocol();
    // Enumerated as X, the generic part, Y: X lies before the generic part's token.
    Database.PutBytes(FlashPartTokenSpaceGuid, PartX, BaseRecord(3, C.XId, 16, 256));
    Database.PutBytes(FlashPartCommandTokenSpaceGuid, PartX, SpiBlock(1));
    Database.PutBytes(FlashPartTokenSpaceGuid, SfdpPartToken, BaseRecord(3, SfdpDeviceId, 16, 256));
    Database.PutBytes(FlashPartCommandTokenSpaceGuid, SfdpPartToken, SpiBlock(7));
    Database.PutBytes(FlashPartTokenSpaceGuid, PartY, BaseRecord(3, C.YId, 16, 256));
    Database.PutBytes(FlashPartCommandTokenSpaceGuid, PartY, SpiBlock(2));
    Database.Put32(FlashPartTokenSpaceGuid, LastFlashPartToken, SfdpPartToken);
    Database.Install(Fw);

    FlashPartDescriptor* Found = FlashPartIdentify();
    // Null is expected only when the generic part fails both as the remembered part and as the
    // final fallback.
    EXPECT_EQ(Found == nullptr, !C.GenericIdentifies && C.Written == SfdpPartToken);
    EXPECT_EQ(Part.IdReadModes(), C.Attempts);
    // Each generic attempt reads SFDP twice, the header and then the first table.
    EXPECT_EQ(Part.SfdpReads().size(), 2 * C.GenericTries) << "the header and first table, each try";
    EXPECT_EQ(ActiveFlashDevice->DeviceId, C.Active);
    ASSERT_EQ(Database.SetCalls().size(), 1u);
    EXPECT_EQ(Database.SetCalls()[0].Value, C.Written);
  }
}

// A database whose enumeration loops ends the walk as one that found nothing: the generic part
// is tried, and no token is asked about more than a few times.
TEST_F(FlashPartTest, LoopingEnumerationEndsTheWalk) {
  // The database is made to answer a next-token query with a token already visited, so the
  // enumeration would cycle. The walk must stop and fall back to the generic part, within the
  // bounds checked below.
  struct Case {
    const char* Label;
    UINTN After, Next;  // the answer that closes the loop
  } Cases[] = {
      {"Y leads back to X", 0x200, PartX},
      {"Y leads to itself", 0x200, 0x200},
      {"through the two special tokens", LastFlashPartToken, SfdpPartToken},
  };
  // How many times the looping answer is given before the database stops repeating it.
  constexpr size_t Safety = 100000;  // so a walk that never ends still returns here
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    sim::Firmware Fw;
    StartOn(Fw);
    sim::ConfigDatabase Database;
    sim::SpiFlashPart Part(FittedId, sim::SfdpImage({}));
    ModuleSpiFlash = Part.Protocol();
    Database.PutBytes(FlashPartTokenSpaceGuid, PartX, BaseRecord(3, 0x1, 16, 256));
    Database.PutBytes(FlashPartCommandTokenSpaceGuid, PartX, SpiBlock(1));
    Database.PutBytes(FlashPartTokenSpaceGuid, 0x200, BaseRecord(3, 0x2, 16, 256));
    Database.PutBytes(FlashPartCommandTokenSpaceGuid, 0x200, SpiBlock(2));
    Database.PutBytes(FlashPartTokenSpaceGuid, SfdpPartToken, BaseRecord(3, SfdpDeviceId, 16, 256));
    Database.PutBytes(FlashPartCommandTokenSpaceGuid, SfdpPartToken, SpiBlock(7));
    Database.Put32(FlashPartTokenSpaceGuid, LastFlashPartToken, 0);
    // When asked for the token after C.After, the database answers C.Next, up to Safety times.
    Database.AnswerNextToken(FlashPartTokenSpaceGuid, C.After, C.Next, Safety);
    // Pairs the two special tokens so each leads to the other, closing a loop made only of them.
    if (C.After == LastFlashPartToken) {
      Database.AnswerNextToken(FlashPartTokenSpaceGuid, SfdpPartToken, LastFlashPartToken, Safety);
    }
    Database.Install(Fw);

    FlashPartDescriptor* Found = FlashPartIdentify();
    ASSERT_NE(Found, nullptr);
    EXPECT_EQ(ActiveFlashDevice->DeviceId, SfdpDeviceId) << "the generic part";
    EXPECT_FALSE(Part.SfdpReads().empty());
    // At most 8 identifier reads and 32 next-token queries in total, so each token is asked about
    // only a few times before the walk ends.
    EXPECT_LE(Part.IdReadModes().size(), 8u);
    size_t Asked = 0;
    for (const auto& Call : Database.GetCalls()) Asked += Call.Member == sim::ConfigDatabase::Read::NextToken;
    EXPECT_LE(Asked, 32u);
    ASSERT_EQ(Database.SetCalls().size(), 1u);
    EXPECT_EQ(Database.SetCalls()[0].Value, SfdpPartToken);
  }
}
