// Memory, pool, GUID, string and arithmetic primitives.
#include <cstring>
#include <numeric>

#include "base/Hw.h"
#include "base/Primitives.h"
#include "core/Module.h"
#include "support/Platform.h"

namespace {

// Fills the buffer with 1, 2, 3 and so on, so every byte of a 64-byte buffer is distinct and
// nonzero and a misplaced or skipped byte changes the comparison.
std::vector<uint8_t> Ramp(size_t Count) {
  std::vector<uint8_t> Bytes(Count);
  std::iota(Bytes.begin(), Bytes.end(), 1);
  return Bytes;
}

TEST(MemCopy, OverlappingMovesInBothDirections) {
  // Every length around the word size, shifted by one byte each way, against memmove.
  for (size_t Length : {1u, 7u, 8u, 9u, 16u, 17u, 31u}) {
    for (int Shift : {-9, -1, 1, 9}) {
      SCOPED_TRACE(testing::Message() << "length " << Length << " shift " << Shift);
      auto Buffer = Ramp(64);
      auto Expected = Buffer;
      // The source sits at offset 20 of 64, so the largest shift and length, 9 and 31, keep every
      // access within offsets 11 to 60. memmove on a copy gives the expected bytes for both
      // overlap directions.
      uint8_t* Source = Buffer.data() + 20;
      std::memmove(Expected.data() + 20 + Shift, Expected.data() + 20, Length);
      void* Result = MemCopy(Source + Shift, Source, Length);
      // MemCopy returns its destination.
      EXPECT_EQ(Result, Source + Shift);
      EXPECT_EQ(Buffer, Expected);
    }
  }
}

TEST(MemCopy, ZeroLengthAndSameAddressDoNothing) {
  auto Buffer = Ramp(16);
  auto Before = Buffer;
  // A null source is accepted when the length is 0. Copying a range onto itself returns the
  // destination and changes nothing.
  EXPECT_EQ(MemCopy(Buffer.data(), nullptr, 0), Buffer.data());
  EXPECT_EQ(MemCopy(Buffer.data() + 3, Buffer.data() + 3, 8), Buffer.data() + 3);
  EXPECT_EQ(Buffer, Before);
}

TEST(MemFillAndZero, ExactSpan) {
  for (size_t Length : {0u, 1u, 8u, 13u}) {
    SCOPED_TRACE(Length);
    std::vector<uint8_t> Buffer(24, 0x5A);
    // MemZero returns its start pointer. The loop checks that exactly Length bytes from offset 2
    // are zero and that every other byte keeps 0x5A; Length 0 changes nothing.
    EXPECT_EQ(MemZero(Buffer.data() + 2, Length), Buffer.data() + 2);
    for (size_t Index = 0; Index < Buffer.size(); Index++) {
      EXPECT_EQ(Buffer[Index], Index >= 2 && Index < 2 + Length ? 0 : 0x5A) << Index;
    }
    std::vector<uint8_t> Filled(24, 0);
    // MemFill takes the length before the fill value. Here 0xC3 covers offsets 1 up to 1 + Length.
    MemFill(Filled.data() + 1, Length, 0xC3);
    for (size_t Index = 0; Index < Filled.size(); Index++) {
      EXPECT_EQ(Filled[Index], Index >= 1 && Index < 1 + Length ? 0xC3 : 0) << Index;
    }
  }
}

TEST(MemCompare, ResultIsTheUnsignedByteDifference) {
  const uint8_t A[] = {1, 2, 3, 0x01};
  const uint8_t B[] = {1, 2, 3, 0xFF};
  const uint8_t C[] = {1, 9, 3, 0x01};
  // The result is the difference of the first unequal bytes read as unsigned: 0x01 - 0xFF gives
  // -254. A length that stops before the differing byte gives 0, and a null pointer with length 0
  // is accepted.
  EXPECT_EQ(MemCompare(A, B, 4), -254);
  EXPECT_EQ(MemCompare(B, A, 4), 254);
  EXPECT_EQ(MemCompare(A, B, 3), 0);
  EXPECT_EQ(MemCompare(A, C, 4), 2 - 9);
  EXPECT_EQ(MemCompare(A, nullptr, 0), 0);
  EXPECT_EQ(MemCompare(A, A, 4), 0);
}

TEST(Guid, EqualityAndCopyAtAnyAlignment) {
  const EFI_GUID G = {0x32415DFC, 0xD106, 0x48C7, {0x9E, 0xB5, 0x80, 0x6C, 0x11, 0x4D, 0xD1, 0x07}};
  alignas(8) uint8_t Storage[40] = {};
  // Offset 3 into an 8-aligned array gives an odd address, so GuidCopy and GuidEqual must not
  // depend on EFI_GUID alignment. Bytes 2 and 19, just outside the 16-byte copy, must stay zero.
  auto* Unaligned = reinterpret_cast<EFI_GUID*>(Storage + 3);
  EXPECT_EQ(GuidCopy(Unaligned, &G), Unaligned);
  EXPECT_EQ(std::memcmp(Storage + 3, &G, 16), 0);
  EXPECT_EQ(Storage[2], 0);
  EXPECT_EQ(Storage[19], 0);
  EXPECT_TRUE(GuidEqual(Unaligned, &G));
  // Flipping one bit in each byte in turn shows that all 16 bytes take part in GuidEqual.
  for (int Byte = 0; Byte < 16; Byte++) {
    EFI_GUID Other = G;
    reinterpret_cast<uint8_t*>(&Other)[Byte] ^= 0x10;
    EXPECT_FALSE(GuidEqual(&Other, &G)) << "byte " << Byte;
  }
}

TEST(Unaligned, LoadsAndStores) {
  const uint8_t Bytes[] = {0xEE, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  // Loads read little-endian from the odd offset 1, so the three bytes 01 02 03 give 0x030201.
  EXPECT_EQ(UnalignedLoad24(Bytes + 1), 0x030201u);
  EXPECT_EQ(UnalignedLoad16(Bytes + 1), 0x0201u);
  EXPECT_EQ(UnalignedLoad32(Bytes + 1), 0x04030201u);
  EXPECT_EQ(UnalignedLoad64(Bytes + 1), 0x0807060504030201ull);
  uint8_t Out[10] = {};
  // UnalignedStore64 returns the stored value. The low byte lands at Out[1], the high byte at
  // Out[8], and Out[9] stays untouched.
  EXPECT_EQ(UnalignedStore64(Out + 1, 0x1122334455667788ull), 0x1122334455667788ull);
  EXPECT_EQ(Out[1], 0x88);
  EXPECT_EQ(Out[8], 0x11);
  EXPECT_EQ(Out[9], 0);
}

TEST(ListHead, EmptyAnchorPointsAtItself) {
  LIST_ENTRY Anchor{nullptr, nullptr};
  // Init returns the anchor, and both links then point back at it, which marks the list as empty.
  EXPECT_EQ(ListHeadInit(&Anchor), &Anchor);
  EXPECT_EQ(Anchor.ForwardLink, &Anchor);
  EXPECT_EQ(Anchor.BackLink, &Anchor);
}

TEST(Arithmetic, MultiplyAndDivide) {
  // 0x100000001 times 0x10 is 0x1000000010. The next line shows that only the low 64 bits of a
  // larger product are kept.
  EXPECT_EQ(Mul64x32(0x100000001ull, 0x10), 0x1000000010ull);
  EXPECT_EQ(Mul64x32(0xFFFFFFFFFFFFFFFFull, 2), 0xFFFFFFFFFFFFFFFEull);  // low 64 bits
  UINT32 Remainder = 99;
  // 1234567890123 / 1000 gives quotient 1234567890 and remainder 123. Remainder starts at 99 so
  // the store is visible, and the following call shows that a null remainder pointer is accepted.
  EXPECT_EQ(DivRem64x32(1234567890123ull, 1000, &Remainder), 1234567890ull);
  EXPECT_EQ(Remainder, 123u);
  EXPECT_EQ(DivRem64x32(7, 2, nullptr), 3u);
}

TEST(Strings, LengthsAndComparisons) {
  EXPECT_EQ(AsciiLength("abc"), 3u);
  // AsciiSize counts the terminator, so the empty string has size 1.
  EXPECT_EQ(AsciiSize("abc"), 4u);
  EXPECT_EQ(AsciiSize(""), 1u);

  // The bounded length is the smaller of the bound and the string length, and 0 for a null
  // pointer.
  EXPECT_EQ(AsciiLengthBounded("abc", 3), 3u);
  EXPECT_EQ(AsciiLengthBounded("abc", 2), 2u);
  EXPECT_EQ(AsciiLengthBounded("abc", 4), 3u);
  EXPECT_EQ(AsciiLengthBounded("", 4), 0u);
  EXPECT_EQ(AsciiLengthBounded("abc", 0), 0u);
  EXPECT_EQ(AsciiLengthBounded(nullptr, 4), 0u);
  EXPECT_EQ(WideLengthBounded(u"abc", 2), 2u);
  EXPECT_EQ(WideLengthBounded(u"abc", 9), 3u);
  EXPECT_EQ(WideLengthBounded(nullptr, 9), 0u);

  // The bound is respected: no character past it is looked at.
  char Unterminated[3] = {'x', 'y', 'z'};
  EXPECT_EQ(AsciiLengthBounded(Unterminated, 3), 3u);

  EXPECT_EQ(AsciiCompareN("abc", "abd", 2), 0);
  // AsciiCompareN returns the difference of the first unequal characters, so 'c' - 'd' gives -1. A
  // shorter string compares with its terminator, giving 0 - 'c', and a count of 0 gives 0.
  EXPECT_EQ(AsciiCompareN("abc", "abd", 3), -1);
  EXPECT_EQ(AsciiCompareN("abc", "abd", 0), 0);
  EXPECT_EQ(AsciiCompareN("ab", "abc", 5), -'c');
  EXPECT_EQ(AsciiCompareN("abc", "abc", 9), 0);
  // Characters compare as signed bytes.
  EXPECT_EQ(AsciiCompareN("\x80", "\x01", 1), -128 - 1);
}

TEST(Pool, AllocationsAreBootServicesDataAndFailureReadsNothing) {
  sim::Firmware Firmware;
  ModuleStateReset();
  // ModuleStateReset and ModuleBootServices point the pool routines at this Firmware.
  ModuleBootServices = Firmware.BootServices();

  void* Zeroed = PoolAllocZero(24);
  ASSERT_NE(Zeroed, nullptr);
  // Each allocation is recorded with type EfiBootServicesData.
  EXPECT_EQ(Firmware.LiveAllocations().at(Zeroed).Type, EfiBootServicesData);
  EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(Zeroed), static_cast<uint8_t*>(Zeroed) + 24),
            std::vector<uint8_t>(24, 0));

  const char Source[] = "console";
  void* Copy = PoolAllocCopy(sizeof Source, Source);
  ASSERT_NE(Copy, nullptr);
  EXPECT_STREQ(static_cast<char*>(Copy), "console");

  // A refused allocation gives no buffer and does not touch the source (an invalid pointer here).
  Firmware.FailAllocation(1);
  // FailAllocation(1) is armed before each refused call. The source 0x10 cannot be read, so
  // getting null back without a fault shows the copy is skipped once allocation fails.
  EXPECT_EQ(PoolAllocCopy(16, reinterpret_cast<void*>(0x10)), nullptr);
  Firmware.FailAllocation(1);
  EXPECT_EQ(PoolAllocZero(16), nullptr);

  EXPECT_EQ(PoolFree(Zeroed), EFI_SUCCESS);
  EXPECT_EQ(PoolFree(Copy), EFI_SUCCESS);
  // After both frees no allocation is live, which the third free then relies on.
  EXPECT_EQ(Firmware.LiveAllocationCount(), 0u);
  EXPECT_EQ(PoolFree(Copy), EFI_INVALID_PARAMETER);  // the firmware notices a double free
}

TEST(HardwareFacade, HostBackendReachesTheDeviceModels) {
  sim::Firmware Firmware;
  uint8_t Latch = 0;
  // Port 0x80 alone is routed to the two lambdas, so a read returns the last byte written.
  Firmware.MapPorts(0x80, 0x80, {[&](uint16_t, int) -> uint32_t { return Latch; },
                                 [&](uint16_t, int, uint32_t Value) { Latch = Value; }});
  IoWrite8(0x80, 0x41);
  EXPECT_EQ(IoRead8(0x80), 0x41);
  EXPECT_EQ(IoRead8(0x81), 0xFF);  // nothing behind the port
  // Unmapped reads return all ones at the access width.
  EXPECT_EQ(IoRead32(0x81), 0xFFFFFFFFu);
  // Reads are logged as well, so the log holds at least the write and the mapped read; entry 0 is
  // the write of 0x41.
  ASSERT_GE(Firmware.PortLog().size(), 2u);
  EXPECT_TRUE(Firmware.PortLog()[0].IsWrite);
  EXPECT_EQ(Firmware.PortLog()[0].Value, 0x41u);

  // The simulated interrupt flag starts enabled. InterruptsOff and InterruptsOn clear and set
  // FlagsInterruptEnable.
  EXPECT_TRUE(FlagsRead() & FlagsInterruptEnable);
  InterruptsOff();
  EXPECT_FALSE(FlagsRead() & FlagsInterruptEnable);
  InterruptsOn();
  EXPECT_TRUE(FlagsRead() & FlagsInterruptEnable);

  UINT64 Before = TscRead();
  Firmware.Advance(1'000'000);  // 1 ms at 2 GHz
  UINT64 After = TscRead();
  // 1,000,000 ns at 2 GHz is 2,000,000 ticks. The upper bound allows up to 1,000 ticks beyond
  // that.
  EXPECT_GE(After - Before, 2'000'000u);
  EXPECT_LT(After - Before, 2'001'000u);

  uint32_t Register = 0;
  Firmware.MapMmio(0xFED00000, 0xFED00FFF,
                   {[&](uint64_t, int) -> uint64_t { return Register; },
                    [&](uint64_t, int, uint64_t Value) { Register = static_cast<uint32_t>(Value); }});
  // A write inside the mapped window reaches the lambda, and the read comes back from it.
  MmioWrite32(0xFED00010, 0xCAFEF00D);
  EXPECT_EQ(Register, 0xCAFEF00Du);
  EXPECT_EQ(MmioRead32(0xFED00010), 0xCAFEF00Du);
  uint32_t Plain = 7;
  // Outside any mapped window, with open bus off, the access reaches host memory, so Plain becomes
  // 9.
  MmioWrite32(reinterpret_cast<UINTN>(&Plain), 9);
  EXPECT_EQ(Plain, 9u);
}

// With addresses from outside input, nothing unmapped reaches host memory: an open bus.
TEST(HardwareFacade, OpenBusKeepsUnmappedAccessesOffHostMemory) {
  sim::Firmware Firmware;
  // With open bus on, unmapped writes, FlashStore8 included, leave Plain at 7. Unmapped reads
  // return all ones at their width: 0xFFFFFFFF for 32 bits and 0xFFFF for 16.
  Firmware.SetUnmappedMmioOpenBus(true);
  uint32_t Plain = 7;
  const UINTN Address = reinterpret_cast<UINTN>(&Plain);
  MmioWrite32(Address, 9);
  FlashStore8(Address, 0x90);
  EXPECT_EQ(Plain, 7u);
  EXPECT_EQ(MmioRead32(Address), 0xFFFFFFFFu);
  EXPECT_EQ(MmioRead16(Address), 0xFFFFu);
  EXPECT_EQ(FlashLoad16(Address), 0xFFFFu);
  // Mapped windows answer as before.
  uint32_t Register = 0x1234;
  Firmware.MapMmio(0xFED00000, 0xFED00FFF, {[&](uint64_t, int) -> uint64_t { return Register; },
                                            [&](uint64_t, int, uint64_t V) { Register = static_cast<uint32_t>(V); }});
  EXPECT_EQ(MmioRead32(0xFED00000), 0x1234u);
}

}  // namespace
