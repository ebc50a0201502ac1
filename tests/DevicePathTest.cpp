/*
 * Exercises the device-path helpers: validity against a size bound and node limit, size and
 * duplication, instance appending, and the instance walker. Paths are built as raw byte vectors
 * with Concat, RawNode and the end-node builders, then wrapped in ExactBytes, whose Path and Size
 * are what the calls receive. Every path the helpers return is copied out and released through
 * Take, so no test leaves pool memory live. The allocation-failure cases arm
 * Firmware.FailAllocation and compare the live allocation count before and after the call, which
 * shows that a failed call leaves nothing allocated.
 */
#include "devicepath/DevicePath.h"

#include "base/Primitives.h"
#include "support/Console.h"

using namespace sim;

namespace {

struct DevicePathTest : ConsoleFixture {
  // Frees a returned path and hands back its bytes.
  std::vector<uint8_t> Take(EFI_DEVICE_PATH_PROTOCOL* Path, size_t Size) {
    std::vector<uint8_t> Bytes = PathBytes(Path, Size);
    PoolFree(Path);
    return Bytes;
  }
};

// Builds a vendor hardware node whose length field says Length. The payload holds Length - 4
// filler bytes, or none when Length is under the 4-byte header. So Node(0), Node(1) and Node(3)
// claim to be shorter than their own header. Node(6), for example, is a header plus two 0x5A
// bytes.
std::vector<uint8_t> Node(uint16_t Length) {
  return RawNode(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, Length,
                 std::vector<uint8_t>(Length > 4 ? Length - 4 : 0, 0x5A));
}

struct ValidityCase {
  const char* Label;
  std::vector<uint8_t> Bytes;
  UINTN MaxSize;  // 0: the buffer's own size
  // Only the two "limit 3" rows set a nonzero limit. The fifty-node row shows that 0 means no
  // limit.
  UINT32 NodeLimit;
  bool Valid;
};

TEST_F(DevicePathTest, ValidityFollowsLengthsBoundAndNodeLimit) {
  const std::vector<uint8_t> End = EndPathNode();
  std::vector<uint8_t> Fifty;
  // Fifty 4-byte nodes with no terminator. Appending End to them shows that a long path passes
  // when no limit is set.
  for (int Index = 0; Index < 50; Index++) Fifty = Concat({Fifty, Node(4)});
  // The bound rows follow from the sizes. Node(4) plus End is 8 bytes and fits a bound of 8, while
  // Node(8) plus End is 12 bytes and does not. A bound of 1 to 3 rejects even a lone end node,
  // because the bound cannot hold a header. An end-of-path node of length 8 is refused. With limit
  // 3, two data nodes plus the end node pass but three do not.
  const ValidityCase Cases[] = {
      {"end node alone", End, 0, 0, true},
      {"node of length 0", Concat({Node(0), End}), 0, 0, false},
      {"node of length 1", Concat({Node(1), End}), 0, 0, false},
      {"node of length 3", Concat({Node(3), End}), 0, 0, false},
      {"zero-length node after a good one", Concat({Node(6), Node(0), End}), 0, 0, false},
      {"end-of-path node of length 8", Concat({Node(4), EndPathNode(8)}), 0, 0, false},
      {"end-of-instance node is walked like any node", Concat({Node(4), EndInstanceNode(), Node(4), End}), 0, 0, true},
      {"4-byte node and end within 8", Concat({Node(4), End}), 8, 0, true},
      {"8-byte node and end beyond 8", Concat({Node(8), End}), 8, 0, false},
      {"maximum 1", End, 1, 0, false},
      {"maximum 2", End, 2, 0, false},
      {"maximum 3", End, 3, 0, false},
      {"no end node within the buffer", Concat({Node(4), Node(4)}), 0, 0, false},
      {"node running past the buffer", Concat({Node(4), RawNode(1, 4, 40)}), 0, 0, false},
      {"limit 3: two nodes", Concat({Node(4), Node(4), End}), 0, 3, true},
      {"limit 3: three nodes", Concat({Node(4), Node(4), Node(4), End}), 0, 3, false},
      {"no limit: fifty nodes", Concat({Fifty, End}), 0, 0, true},
  };
  for (const auto& Case : Cases) {
    // Odd offset: nodes are read at any alignment.
    ExactBytes Buffer(Case.Bytes, 1);
    // Rows with an explicit bound test the bound itself rather than the end of the buffer.
    const UINTN Max = Case.MaxSize != 0 ? Case.MaxSize : Buffer.Size();
    // The helper's return is compared through != 0, so any nonzero value counts as valid.
    EXPECT_EQ(DevicePathIsValidWithLimit(Buffer.Path(), Max, Case.NodeLimit) != 0, Case.Valid)
        << Case.Label;
  }
  // The built configuration has no node limit.
  ExactBytes Many(Concat({Fifty, End}));
  EXPECT_TRUE(DevicePathIsValid(Many.Path(), Many.Size()));
}

TEST_F(DevicePathTest, SizeAndDuplicate) {
  ExactBytes EndOnly(EndPathNode());
  // A lone end node is the smallest valid path, at 4 bytes.
  EXPECT_EQ(DevicePathSize(EndOnly.Path()), 4u);
  EFI_DEVICE_PATH_PROTOCOL* Copy = DevicePathDuplicate(EndOnly.Path());
  ASSERT_NE(Copy, nullptr);
  EXPECT_EQ(Take(Copy, 4), EndPathNode());

  const DevicePath List = paths::UsbKeyboard() + paths::Ps2Keyboard();
  ExactBytes Two(List.Bytes());
  // The size runs through the end-of-instance separator to the final end node, so it covers both
  // instances.
  EXPECT_EQ(DevicePathSize(Two.Path()), Two.Size()) << "a list's size spans all instances";
  Copy = DevicePathDuplicate(Two.Path());
  ASSERT_NE(Copy, nullptr);
  EXPECT_EQ(Take(Copy, Two.Size()), List.Bytes());

  EXPECT_EQ(DevicePathSize(nullptr), 0u);
  EXPECT_EQ(DevicePathDuplicate(nullptr), nullptr);
  ExactBytes Broken(Concat({Node(2), EndPathNode()}));
  // A node length of 2 is shorter than a header. Size reports 0 rather than a partial length, and
  // duplication refuses the path.
  EXPECT_EQ(DevicePathSize(Broken.Path()), 0u);
  EXPECT_EQ(DevicePathDuplicate(Broken.Path()), nullptr);

  const size_t Live = Firmware.LiveAllocationCount();
  // With the allocation armed to fail, the unchanged live count shows that the failed duplicate
  // leaves nothing allocated.
  Firmware.FailAllocation(1);
  EXPECT_EQ(DevicePathDuplicate(Two.Path()), nullptr);
  EXPECT_EQ(Firmware.LiveAllocationCount(), Live);
}

TEST_F(DevicePathTest, AppendInstance) {
  const DevicePath A = paths::Ps2Keyboard();
  const DevicePath B = paths::UsbKeyboard(1) + paths::UsbKeyboard(2);
  ExactBytes ABytes(A.Bytes()), BBytes(B.Bytes());
  // A snapshot of the second input, compared after the call to show that the call only reads it.
  const std::vector<uint8_t> Before = BBytes.Bytes();

  EFI_DEVICE_PATH_PROTOCOL* Result = DevicePathAppendInstance(ABytes.Path(), BBytes.Path());
  ASSERT_NE(Result, nullptr);
  const size_t Size = ABytes.Size() + BBytes.Size();
  EXPECT_EQ(DevicePathSize(Result), Size);
  // A's end node becomes the separator: the size is the sum of both sizes.
  EXPECT_EQ(Take(Result, Size), (A + B).Bytes());
  EXPECT_EQ(BBytes.Bytes(), Before) << "inputs are never changed";

  // The call is not symmetric. A null first path yields a copy of the second alone, but a null
  // second path, or two nulls, yields null.
  Result = DevicePathAppendInstance(nullptr, ABytes.Path());
  ASSERT_NE(Result, nullptr);
  EXPECT_EQ(Take(Result, ABytes.Size()), A.Bytes());
  EXPECT_EQ(DevicePathAppendInstance(ABytes.Path(), nullptr), nullptr);
  EXPECT_EQ(DevicePathAppendInstance(nullptr, nullptr), nullptr);

  // A zero-length node in either argument makes the append return null.
  ExactBytes Broken(Concat({Node(0), EndPathNode()}));
  EXPECT_EQ(DevicePathAppendInstance(Broken.Path(), ABytes.Path()), nullptr);
  EXPECT_EQ(DevicePathAppendInstance(ABytes.Path(), Broken.Path()), nullptr);

  const size_t Live = Firmware.LiveAllocationCount();
  // The same check as for duplicating: a failed allocation leaves the live count unchanged.
  Firmware.FailAllocation(1);
  EXPECT_EQ(DevicePathAppendInstance(ABytes.Path(), BBytes.Path()), nullptr);
  EXPECT_EQ(Firmware.LiveAllocationCount(), Live);
}

// Each call returns a pool copy of the instance under the cursor, sets Size to the copy's length
// and moves the cursor on. Each copy must match the standalone instance byte for byte. After the
// third instance the cursor is null.
TEST_F(DevicePathTest, NextInstanceWalksAListCopyByCopy) {
  const DevicePath List = Join({paths::Ps2Keyboard(), paths::UsbKeyboard(), paths::Serial()});
  ExactBytes Bytes(List.Bytes());
  const EFI_DEVICE_PATH_PROTOCOL* Cursor = Bytes.Path();
  for (size_t Index = 0; Index < 3; Index++) {
    UINTN Size = 0;
    EFI_DEVICE_PATH_PROTOCOL* Copy = DevicePathNextInstance(&Cursor, &Size);
    ASSERT_NE(Copy, nullptr) << "instance " << Index;
    const DevicePath Expected = List.Instance(Index);
    EXPECT_EQ(Size, Expected.Bytes().size()) << "instance " << Index;
    EXPECT_EQ(Take(Copy, Size), Expected.Bytes()) << "instance " << Index;
  }
  EXPECT_EQ(Cursor, nullptr);
  // Size starts at 99, so the check proves that a call on a null cursor writes 0 rather than
  // leaving Size alone.
  UINTN Size = 99;
  EXPECT_EQ(DevicePathNextInstance(&Cursor, &Size), nullptr);
  EXPECT_EQ(Size, 0u);
  // Walking the list copies instances and leaves the source bytes unchanged.
  EXPECT_EQ(Bytes.Bytes(), List.Bytes());
}

// Here the first instance ends in an end-instance node of length 8. The first call returns no
// copy, yet it reports First.size() + 4, the size with a 4-byte terminator. It also moves the
// cursor past all 8 bytes of the long node, so the next call still yields the second instance.
TEST_F(DevicePathTest, NextInstanceSkipsAnInstanceWithALongEndNodeAndStopsOnInvalidInput) {
  const auto First = paths::Ps2Keyboard().NodeBytes();
  const auto Second = paths::UsbKeyboard().NodeBytes();
  ExactBytes Bytes(Concat({First, EndInstanceNode(8), Second, EndPathNode()}));
  const EFI_DEVICE_PATH_PROTOCOL* Cursor = Bytes.Path();
  UINTN Size = 0;
  EXPECT_EQ(DevicePathNextInstance(&Cursor, &Size), nullptr);
  EXPECT_EQ(Size, First.size() + 4);
  ASSERT_EQ(reinterpret_cast<const uint8_t*>(Cursor),
            reinterpret_cast<const uint8_t*>(Bytes.Path()) + First.size() + 8);
  EFI_DEVICE_PATH_PROTOCOL* Copy = DevicePathNextInstance(&Cursor, &Size);
  ASSERT_NE(Copy, nullptr);
  EXPECT_EQ(Take(Copy, Size), paths::UsbKeyboard().Bytes());

  // With a 2-byte node the whole path is invalid. The call returns null and leaves both the cursor
  // and Size (77) untouched, whereas an exhausted cursor has Size set to 0.
  ExactBytes Broken(Concat({First, Node(2), EndPathNode()}));
  Cursor = Broken.Path();
  Size = 77;
  EXPECT_EQ(DevicePathNextInstance(&Cursor, &Size), nullptr);
  EXPECT_EQ(Cursor, Broken.Path()) << "the cursor stays on an invalid path";
  EXPECT_EQ(Size, 77u);
}

}  // namespace
