/*
 * Tests the console-variable routines against simulated firmware: the graphics-sibling and
 * removable-device tests on device paths, reading a variable into pool, and the check, append and
 * delete edits. Paths are handed over through ExactBytes, so the code sees buffers of exactly
 * their size. Each edit is judged by the stored variable afterwards, by whether a SetVariable call
 * was made, and by the live-allocation and bad-free counts. ConsoleVariableMatch, the walk behind
 * the edits, is compared with a reference built from DevicePathNextInstance and
 * DevicePathAppendInstance, and each allocation of an edit is made to fail in turn.
 */
#include "console/ConsoleVariable.h"

#include <random>

#include "base/Primitives.h"
#include "devicepath/DevicePath.h"
#include "support/Console.h"

using namespace sim;

namespace {

using ConsoleVariableTest = ConsoleFixture;

// One pair of paths and whether they count as graphics siblings.
struct SiblingCase {
  const char* Label;
  DevicePath First;
  DevicePath Second;
  bool Siblings;
};

// Each case is checked both ways round and through the size-bounded variant, so the relation must
// be symmetric and the same whether or not the sizes are given.
TEST_F(ConsoleVariableTest, GraphicsSiblingsShareThePrefixBeforeTheOutputAddress) {
  const SiblingCase Cases[] = {
      {"two outputs of one adapter", paths::Output(AdrA), paths::Output(AdrB), true},
      {"same output", paths::Output(AdrA), paths::Output(AdrA), true},
      {"controller before the address ends the prefix", paths::Output(AdrA),
       paths::Gpu() / Ctrl(0) / AcpiAdr(AdrB), true},
      {"other adapter", paths::Output(AdrA), paths::Output(AdrA, 3), false},
      {"no address node on one side", paths::Output(AdrA), paths::Gpu(), false},
      {"no address node on either side", paths::UsbKeyboard(), paths::UsbKeyboard(), false},
      {"controller not followed by an address", paths::Gpu() / Ctrl(1) / Pci(0, 0) / AcpiAdr(AdrA),
       paths::Output(AdrA), false},
      {"empty prefixes are equal", AcpiAdr(AdrA), AcpiAdr(AdrB), true},
      {"only the first instance counts", paths::UsbKeyboard() + paths::Output(AdrA),
       paths::Output(AdrB), false},
  };
  for (const auto& Case : Cases) {
    ExactBytes First(Case.First.Bytes()), Second(Case.Second.Bytes());
    // The routines return a nonzero value for true rather than exactly TRUE, hence the comparison
    // with zero.
    EXPECT_EQ(IsGraphicsSibling(First.Path(), Second.Path()) != 0, Case.Siblings) << Case.Label;
    EXPECT_EQ(IsGraphicsSibling(Second.Path(), First.Path()) != 0, Case.Siblings) << Case.Label;
    EXPECT_EQ(IsGraphicsSiblingWithin(First.Path(), First.Size(), Second.Path(), Second.Size()) != 0,
              Case.Siblings)
        << Case.Label;
  }
}

// A USB or PC Card node makes a path removable wherever it stands, even in a later instance; PS/2,
// serial and graphics paths are not removable.
TEST_F(ConsoleVariableTest, RemovableDevicesHaveAUsbOrPcCardNode) {
  const struct {
    const char* Label;
    DevicePath Path;
    bool Removable;
  } Cases[] = {
      {"PS/2 keyboard", paths::Ps2Keyboard(), false},
      {"serial terminal", paths::Serial(), false},
      {"graphics output", paths::Output(AdrA), false},
      {"USB keyboard", paths::UsbKeyboard(), true},
      {"USB keyboard behind a hub", paths::HubKeyboard(), true},
      {"USB class", PciRoot(0) / Pci(0x14, 0) / UsbClass(0xFFFF, 0xFFFF, 3, 1, 1), true},
      {"USB WWID", PciRoot(0) / Pci(0x14, 0) / UsbWwid(0, 0x046D, 0xC31C, u"K120"), true},
      {"PC Card", PciRoot(0) / Pci(0x1E, 0) / PcCard(0) / Uart(), true},
      {"USB node only in the second instance", paths::Ps2Keyboard() + paths::UsbKeyboard(), true},
  };
  for (const auto& Case : Cases) {
    ExactBytes Bytes(Case.Path.Bytes());
    EXPECT_EQ(IsRemovableConsoleDevice(Bytes.Path()) != 0, Case.Removable) << Case.Label;
    EXPECT_EQ(IsRemovableConsoleDeviceWithin(Bytes.Path(), Bytes.Size()) != 0, Case.Removable)
        << Case.Label;
  }
}

// A missing variable yields a null pointer and a size of 0; starting Size at 99 shows that the
// size is overwritten on a miss.
TEST_F(ConsoleVariableTest, ReadConsoleVariableHandsOnTheStoredSize) {
  const uint64_t Allocations = Firmware.AllocationCount();
  UINTN Size = 99;
  EXPECT_EQ(ReadConsoleVariable(u"ConIn", &Size), nullptr);
  EXPECT_EQ(Size, 0u);
  EXPECT_EQ(Firmware.AllocationCount(), Allocations) << "a missing variable costs no allocation";

  // Trailing bytes after the end node are part of the stored size.
  SetVarBytes(u"ConIn", Concat({paths::UsbKeyboard().Bytes(), {1, 2, 3}}));
  VOID* Data = ReadConsoleVariable(u"ConIn", &Size);
  ASSERT_NE(Data, nullptr);
  // The size is the stored size, so the three bytes past the end node are counted.
  EXPECT_EQ(Size, paths::UsbKeyboard().Bytes().size() + 3);
  EXPECT_EQ(PathBytes(static_cast<EFI_DEVICE_PATH_PROTOCOL*>(Data), Size), *VarBytes(u"ConIn"));
  // The caller owns the returned buffer and frees it with PoolFree.
  PoolFree(Data);

  // With the first allocation refused, the status call reports EFI_OUT_OF_RESOURCES and the out
  // pointer is still null.
  Firmware.FailAllocation(1);
  VOID* Refused = nullptr;
  EXPECT_EQ(ReadConsoleVariableStatus(u"ConIn", &Refused, &Size), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Refused, nullptr);
}

// One edit: the variable before, the path, the operation, and the status, stored result and write
// expected.
struct EditCase {
  const char* Label;
  std::optional<DevicePath> Before;  // nullopt: the variable does not exist
  DevicePath Path;
  ConsoleVarOp Op;
  EFI_STATUS Status;
  std::optional<DevicePath> After;
  bool Writes;  // a SetVariable call is expected
};

TEST_F(ConsoleVariableTest, EditChecksAppendsAndDeletes) {
  const DevicePath Kbd = paths::UsbKeyboard(), Ps2 = paths::Ps2Keyboard(), Com = paths::Serial();
  const DevicePath A = paths::Output(AdrA), B = paths::Output(AdrB), C = paths::Output(0x80010300);
  const DevicePath Other = paths::Output(AdrA, 3);
  // A listed graphics sibling counts as listed for check and append; an append whose first path
  // already has a listed sibling writes nothing, even if later paths are new; a delete that
  // removes nothing still rewrites the variable; a delete that leaves no instance removes the
  // variable; on a missing variable, check and delete report EFI_INVALID_PARAMETER while append
  // creates the variable.
  const EditCase Cases[] = {
      {"check: listed", Ps2 + Kbd, Kbd, VarCheck, EFI_SUCCESS, Ps2 + Kbd, false},
      {"check: graphics sibling listed", Kbd + A, B, VarCheck, EFI_SUCCESS, Kbd + A, false},
      {"check: not listed", Ps2 + A, Kbd, VarCheck, EFI_NOT_FOUND, Ps2 + A, false},
      {"check: other adapter's output is not listed", A, Other, VarCheck, EFI_NOT_FOUND, A, false},
      {"check: variable missing", std::nullopt, Kbd, VarCheck, EFI_INVALID_PARAMETER, std::nullopt, false},
      {"append: variable missing", std::nullopt, Kbd, VarAppend, EFI_SUCCESS, Kbd, true},
      {"append: new path", Ps2, Kbd, VarAppend, EFI_SUCCESS, Ps2 + Kbd, true},
      {"append: already listed", Ps2 + Kbd, Kbd, VarAppend, EFI_SUCCESS, Ps2 + Kbd, false},
      {"append: sibling already listed", A, B, VarAppend, EFI_SUCCESS, A, false},
      {"append: a list goes in whole", Ps2, A + B, VarAppend, EFI_SUCCESS, Ps2 + A + B, true},
      {"append: list whose first path has a listed sibling", C, A + Kbd, VarAppend, EFI_SUCCESS, C, false},
      {"delete: other instance kept", Ps2 + Kbd, Kbd, VarDelete, EFI_SUCCESS, Ps2, true},
      {"delete: siblings go too", A + Ps2 + B, C, VarDelete, EFI_SUCCESS, Ps2, true},
      {"delete: nothing removed rewrites the same", Ps2 + Com, Kbd, VarDelete, EFI_SUCCESS, Ps2 + Com, true},
      {"delete: only instance deletes the variable", Kbd, Kbd, VarDelete, EFI_SUCCESS, std::nullopt, true},
      {"delete: path and its only sibling delete the variable", A + B, A, VarDelete, EFI_SUCCESS, std::nullopt, true},
      {"delete: variable missing", std::nullopt, Kbd, VarDelete, EFI_INVALID_PARAMETER, std::nullopt, false},
  };
  for (const auto& Case : Cases) {
    if (Case.Before) {
      SetVar(u"ConOutDev", *Case.Before);
    } else {
      // The variable is created and then removed through SetVariable with size zero, so it is
      // absent whatever the previous case left, and that removal must succeed.
      Firmware.PutVariable(u"ConOutDev", EfiGlobalVariableGuid, ConsoleVariableAttributes, {1});
      EXPECT_EQ(Firmware.RuntimeServices()->SetVariable(u"ConOutDev", &EfiGlobalVariableGuid,
                                                         ConsoleVariableAttributes, 0, nullptr),
                EFI_SUCCESS);
    }
    // Clearing the call log leaves Updates with only this edit's writes.
    Firmware.ClearCalls();
    // The edit must free everything it allocates, whatever its outcome.
    const size_t Live = Firmware.LiveAllocationCount();
    ExactBytes Path(Case.Path.Bytes());

    EXPECT_EQ(EditConsoleVariable(u"ConOutDev", Path.Path(), Case.Op), Case.Status) << Case.Label;
    EXPECT_EQ(Describe(Var(u"ConOutDev")), Describe(Case.After)) << Case.Label;
    EXPECT_EQ(!Updates().empty(), Case.Writes) << Case.Label;
    EXPECT_EQ(Firmware.LiveAllocationCount(), Live) << Case.Label;
    // A stored result keeps the console variable attributes.
    if (auto Stored = Firmware.FindVariable(u"ConOutDev", EfiGlobalVariableGuid)) {
      EXPECT_EQ(Stored->Attributes, ConsoleVariableAttributes) << Case.Label;
    }
  }
  EXPECT_EQ(Firmware.BadFreeCount(), 0u);
}

// A store whose size query announces more than its read then fills (the variable shrank in
// between, its old bytes left behind in the buffer): the variable is what was filled. Stale bytes
// that would complete a list never make it listed, extended or rewritten.
TEST_F(ConsoleVariableTest, BytesAStoreAnnouncedButDidNotFillAreNotTheVariable) {
  const DevicePath Ps2 = paths::Ps2Keyboard(), Kbd = paths::UsbKeyboard(), Com = paths::Serial();
  const std::vector<uint8_t> Whole = Ps2.Bytes();
  // Ps2 closed by an end-of-instance node: no list on its own, Ps2 then Com with the stale bytes.
  const std::vector<uint8_t> Open = Concat({Ps2.NodeBytes(), EndInstanceNode()});
  // After holds the exact bytes expected in the store afterwards.
  struct Case {
    const char* Label;
    std::vector<uint8_t> Filled;
    DevicePath Path;
    ConsoleVarOp Op;
    EFI_STATUS Status;
    std::optional<std::vector<uint8_t>> After;  // nullopt: the variable is gone
  } Cases[] = {
      {"check: a path only in the stale bytes", Open, Com, VarCheck, EFI_NOT_FOUND, Open},
      {"append to what is no list", Open, Kbd, VarAppend, EFI_OUT_OF_RESOURCES, Open},
      {"delete from what is no list", Open, Ps2, VarDelete, EFI_SUCCESS, Open},
      {"append to a whole list", Whole, Kbd, VarAppend, EFI_SUCCESS, (Ps2 + Kbd).Bytes()},
      {"delete its only instance", Whole, Ps2, VarDelete, EFI_SUCCESS, std::nullopt},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    // Filled is stored as the variable, and the store's size query then announces more, with Com's
    // bytes left behind past the filled part.
    SetVarBytes(u"ConOutDev", C.Filled);
    Firmware.AnnounceStaleBytes(u"ConOutDev", EfiGlobalVariableGuid, Com.Bytes());
    VOID* Data = nullptr;
    UINTN Size = 0;
    ASSERT_EQ(ReadConsoleVariableStatus(u"ConOutDev", &Data, &Size), EFI_SUCCESS);
    // The read reports the size actually filled, not the size announced.
    EXPECT_EQ(Size, C.Filled.size());
    PoolFree(Data);

    ExactBytes Path(C.Path.Bytes());
    EXPECT_EQ(EditConsoleVariable(u"ConOutDev", Path.Path(), C.Op), C.Status);
    const auto Stored = VarBytes(u"ConOutDev");
    EXPECT_EQ(Stored, C.After);
  }
}

// Stored contents that are not a valid list, each in a buffer of exactly its size.
struct MalformedCase {
  const char* Label;
  std::vector<uint8_t> Bytes;
};

// Each entry fails a different way: no end node, a node whose length runs 200 bytes past the data,
// a zero-length node, an end node cut to two bytes, an end-of-path node of length 8, or only two
// bytes.
std::vector<MalformedCase> MalformedVariables() {
  const auto Kbd = paths::UsbKeyboard().NodeBytes();
  return {
      {"no end node", Kbd},
      {"node running past the data", Concat({Kbd, RawNode(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, 200)})},
      {"zero-length node", Concat({Kbd, RawNode(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, 0), EndPathNode()})},
      {"end node cut short", Concat({Kbd, std::vector<uint8_t>{0x7F, 0xFF}})},
      {"end-of-path node of length 8", Concat({Kbd, EndPathNode(8)})},
      {"two bytes", {0x7F, 0xFF}},
  };
}

// A malformed list behaves as an empty one: check finds nothing, append fails with
// EFI_OUT_OF_RESOURCES, delete succeeds, nothing is written and the stored bytes stay as they
// were.
TEST_F(ConsoleVariableTest, MalformedVariablesAreEmptyListsAndNeverReadPastTheirData) {
  const DevicePath Kbd = paths::UsbKeyboard();
  ExactBytes Path(Kbd.Bytes());
  for (const auto& Case : MalformedVariables()) {
    SetVarBytes(u"ConInDev", Case.Bytes);
    Firmware.ClearCalls();
    const size_t Live = Firmware.LiveAllocationCount();
    // The driver reads the variable into a pool buffer of exactly the stored size.
    EXPECT_EQ(EditConsoleVariable(u"ConInDev", Path.Path(), VarCheck), EFI_NOT_FOUND) << Case.Label;
    EXPECT_EQ(EditConsoleVariable(u"ConInDev", Path.Path(), VarAppend), EFI_OUT_OF_RESOURCES)
        << Case.Label;
    EXPECT_EQ(EditConsoleVariable(u"ConInDev", Path.Path(), VarDelete), EFI_SUCCESS) << Case.Label;
    EXPECT_TRUE(Updates().empty()) << Case.Label << ": nothing may be written";
    EXPECT_EQ(*VarBytes(u"ConInDev"), Case.Bytes) << Case.Label;
    EXPECT_EQ(Firmware.LiveAllocationCount(), Live) << Case.Label;

    ExactBytes List(Case.Bytes);
    // Kept starts at a non-null value, so the null seen afterwards shows the match wrote it.
    EFI_DEVICE_PATH_PROTOCOL* Kept = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(1);
    EXPECT_EQ(ConsoleVariableMatch(List.Path(), List.Size(), Path.Path(), nullptr, FALSE),
              EFI_NOT_FOUND)
        << Case.Label;
    EXPECT_EQ(ConsoleVariableMatch(List.Path(), List.Size(), Path.Path(), &Kept, TRUE), EFI_SUCCESS)
        << Case.Label;
    EXPECT_EQ(Kept, nullptr) << Case.Label;
  }
}

// An 8-byte end-of-instance node with data in its tail: valid in a list, but the instance it
// closes cannot be copied out as a path of its own.
std::vector<uint8_t> LongSeparator() { return {0x7F, 0x01, 8, 0, 0xA1, 0xA2, 0xA3, 0xA4}; }

// The list is Ps2 closed by the long separator, Com, then Kbd: Kbd matches, while Ps2, whose
// instance the long separator closes, matches nothing.
TEST_F(ConsoleVariableTest, AnInstanceThatCannotStandAloneMatchesNothingAndIsKept) {
  const DevicePath Kbd = paths::UsbKeyboard(), Ps2 = paths::Ps2Keyboard(), Com = paths::Serial();
  ExactBytes List(Concat({Ps2.NodeBytes(), LongSeparator(), Com.NodeBytes(), EndInstanceNode(),
                          Kbd.NodeBytes(), EndPathNode()}));
  ExactBytes Path(Kbd.Bytes()), Unlisted(Ps2.Bytes());
  EXPECT_EQ(ConsoleVariableMatch(List.Path(), List.Size(), Path.Path(), nullptr, FALSE), EFI_SUCCESS);
  EXPECT_EQ(ConsoleVariableMatch(List.Path(), List.Size(), Unlisted.Path(), nullptr, FALSE),
            EFI_NOT_FOUND);
  EFI_DEVICE_PATH_PROTOCOL* Kept = nullptr;
  ASSERT_EQ(ConsoleVariableMatch(List.Path(), List.Size(), Path.Path(), &Kept, TRUE), EFI_SUCCESS);
  ASSERT_NE(Kept, nullptr);
  // The kept list holds the first entry as it was stored, long separator and all, closed by Com's
  // end-of-path node.
  EXPECT_EQ(PathBytes(Kept, DevicePathSize(Kept)),
            Concat({Ps2.NodeBytes(), LongSeparator(), Com.Bytes()}));
  PoolFree(Kept);

  // A null list, a null path, or a request for the kept list without a place to put it is
  // rejected.
  EXPECT_EQ(ConsoleVariableMatch(nullptr, 0, Path.Path(), nullptr, FALSE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ConsoleVariableMatch(List.Path(), List.Size(), nullptr, nullptr, FALSE),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(ConsoleVariableMatch(List.Path(), List.Size(), Path.Path(), nullptr, TRUE),
            EFI_INVALID_PARAMETER);
}

// A delete removes the matching entries and nothing else: every other entry stays byte for
// byte, separators included; only the entry that ends up last is closed by an end-of-path node.
TEST_F(ConsoleVariableTest, DeleteKeepsEveryEntryThatDoesNotMatch) {
  const DevicePath Kbd = paths::UsbKeyboard(), Ps2 = paths::Ps2Keyboard(), Com = paths::Serial();
  const DevicePath A = paths::Output(AdrA), B = paths::Output(AdrB);
  const struct {
    const char* Label;
    std::vector<uint8_t> Before;
    DevicePath Path;
    std::vector<uint8_t> After;
  } Cases[] = {
      {"unrelated device: nothing changes",
       Concat({Ps2.NodeBytes(), LongSeparator(), Com.Bytes()}), Kbd,
       Concat({Ps2.NodeBytes(), LongSeparator(), Com.Bytes()})},
      {"entry after a long separator removed",
       Concat({Ps2.NodeBytes(), LongSeparator(), Kbd.Bytes()}), Kbd, Ps2.Bytes()},
      {"entry before a long separator removed",
       Concat({Kbd.NodeBytes(), EndInstanceNode(), Ps2.NodeBytes(), LongSeparator(), Com.Bytes()}),
       Kbd, Concat({Ps2.NodeBytes(), LongSeparator(), Com.Bytes()})},
      {"a long-separated entry equal to the path is not a match",
       Concat({Kbd.NodeBytes(), LongSeparator(), Com.Bytes()}), Com,
       Kbd.Bytes()},
      {"siblings in between go, the rest stays in order",
       Concat({A.NodeBytes(), EndInstanceNode(), Ps2.NodeBytes(), LongSeparator(), B.NodeBytes(),
               EndInstanceNode(), Com.Bytes()}),
       paths::Output(0x80010300), Concat({Ps2.NodeBytes(), LongSeparator(), Com.Bytes()})},
      {"empty instances are entries too",
       Concat({EndInstanceNode(), Kbd.NodeBytes(), EndInstanceNode(), EndPathNode()}), Kbd,
       Concat({EndInstanceNode(), EndPathNode()})},
  };
  // Each delete must succeed, leave exactly the After bytes and free everything it allocated.
  for (const auto& Case : Cases) {
    SetVarBytes(u"ConOutDev", Case.Before);
    const size_t Live = Firmware.LiveAllocationCount();
    ExactBytes Path(Case.Path.Bytes());
    EXPECT_EQ(EditConsoleVariable(u"ConOutDev", Path.Path(), VarDelete), EFI_SUCCESS) << Case.Label;
    EXPECT_EQ(VarBytes(u"ConOutDev"), std::optional(Case.After)) << Case.Label;
    EXPECT_EQ(Firmware.LiveAllocationCount(), Live) << Case.Label;
  }
  EXPECT_EQ(Firmware.BadFreeCount(), 0u);
}

// The one-pass walk gives the results of the instance-by-instance definition: copy each
// instance out, compare it with the path, and build the kept list by appending copies.
TEST_F(ConsoleVariableTest, MatchAgreesWithTheInstanceByInstanceDefinition) {
  // The last element is an empty path; the searched path is drawn from all but that last element,
  // so the empty path only ever appears as an instance.
  const std::vector<DevicePath> Pool = {
      paths::UsbKeyboard(), paths::Ps2Keyboard(), paths::Serial(), paths::Output(AdrA),
      paths::Output(AdrB), paths::Output(AdrA, 3), paths::Gpu() / Ctrl(0) / AcpiAdr(AdrB),
      paths::Gpu(), DevicePath()};
  // A fixed seed makes the 300 rounds the same on every run.
  std::mt19937 Random(1213);
  for (int Round = 0; Round < 300; Round++) {
    // Each round builds a list of one to six instances.
    std::vector<DevicePath> Instances(1 + Random() % 6);
    for (auto& Instance : Instances) Instance = Pool[Random() % Pool.size()];
    const DevicePath& Path = Pool[Random() % (Pool.size() - 1)];
    DevicePath All = Instances[0];
    for (size_t Index = 1; Index < Instances.size(); Index++) All = All + Instances[Index];
    ExactBytes List(All.Bytes()), Wanted(Path.Bytes());
    const std::string Label = All.Text() + " / " + Path.Text();

    bool Found = false;
    EFI_DEVICE_PATH_PROTOCOL* Expected = nullptr;
    // The reference copies each instance out in turn; the loop ends when DevicePathNextInstance
    // leaves the cursor null.
    for (const EFI_DEVICE_PATH_PROTOCOL* Cursor = List.Path(); Cursor != nullptr;) {
      UINTN Size = 0;
      EFI_DEVICE_PATH_PROTOCOL* Copy = DevicePathNextInstance(&Cursor, &Size);
      ASSERT_NE(Copy, nullptr) << Label;
      // An instance matches when it has the same size and bytes as the path, or when the path is
      // its graphics sibling.
      const bool Match = (Size == Wanted.Size() && std::memcmp(Copy, Wanted.Path(), Size) == 0) ||
                         IsGraphicsSibling(Wanted.Path(), Copy);
      Found |= Match;
      if (!Match) {
        // Appending to a null list starts a new one; each append returns a fresh list, so the
        // previous one is freed.
        EFI_DEVICE_PATH_PROTOCOL* Longer = DevicePathAppendInstance(Expected, Copy);
        if (Expected != nullptr) PoolFree(Expected);
        Expected = Longer;
      }
      PoolFree(Copy);
    }

    EXPECT_EQ(ConsoleVariableMatch(List.Path(), List.Size(), Wanted.Path(), nullptr, FALSE),
              Found ? EFI_SUCCESS : EFI_NOT_FOUND)
        << Label;
    EFI_DEVICE_PATH_PROTOCOL* Kept = nullptr;
    ASSERT_EQ(ConsoleVariableMatch(List.Path(), List.Size(), Wanted.Path(), &Kept, TRUE),
              EFI_SUCCESS)
        << Label;
    // Kept and Expected are null together, when every instance matched.
    ASSERT_EQ(Kept == nullptr, Expected == nullptr) << Label;
    if (Kept != nullptr) {
      EXPECT_EQ(PathBytes(Kept, DevicePathSize(Kept)), PathBytes(Expected, DevicePathSize(Expected)))
          << Label;
      PoolFree(Kept);
      PoolFree(Expected);
    }
  }
}

// Every allocation of each edit fails in turn: the variable is left as it was or holds exactly
// the result of an undisturbed edit, and the pool is balanced.
TEST_F(ConsoleVariableTest, EditsSurviveEachAllocationFailing) {
  // The variable starts with four instances.
  const DevicePath Before = Join({paths::Ps2Keyboard(), paths::Output(AdrA), paths::Serial(),
                                  paths::UsbKeyboard(1)});
  const struct {
    const char* Label;
    DevicePath Path;
    ConsoleVarOp Op;
  } Cases[] = {
      {"check", paths::Serial(), VarCheck},
      {"append", paths::UsbKeyboard(2), VarAppend},
      {"append list", paths::Output(0x10, 4) + paths::Output(0x20, 4), VarAppend},
      {"delete", paths::Output(AdrB), VarDelete},
      {"delete last", paths::UsbKeyboard(1), VarDelete},
  };
  for (const auto& Case : Cases) {
    ExactBytes Path(Case.Path.Bytes());
    SetVar(u"ConOutDev", Before);
    // An undisturbed run gives the reference result and Total, the number of allocations the edit
    // makes; each later run fails the K-th of them.
    const uint64_t Start = Firmware.AllocationCount();
    const EFI_STATUS CleanStatus = EditConsoleVariable(u"ConOutDev", Path.Path(), Case.Op);
    const uint64_t Total = Firmware.AllocationCount() - Start;
    const auto Clean = Var(u"ConOutDev");
    ASSERT_GT(Total, 0u) << Case.Label;
    for (uint64_t K = 1; K <= Total; K++) {
      SetVar(u"ConOutDev", Before);
      const size_t Live = Firmware.LiveAllocationCount();
      Firmware.FailAllocation(K);
      const EFI_STATUS Status = EditConsoleVariable(u"ConOutDev", Path.Path(), Case.Op);
      Firmware.FailAllocation(0);
      const auto After = Var(u"ConOutDev");
      // A failed edit leaves either the original variable or the undisturbed result, reports
      // either the undisturbed status or EFI_OUT_OF_RESOURCES, and frees all it allocated.
      EXPECT_TRUE(After == std::optional<DevicePath>(Before) || After == Clean)
          << Case.Label << " k=" << K << ": " << Describe(After);
      EXPECT_TRUE(Status == CleanStatus || Status == EFI_OUT_OF_RESOURCES) << Case.Label << " k=" << K;
      EXPECT_EQ(Firmware.LiveAllocationCount(), Live) << Case.Label << " k=" << K;
    }
  }
  EXPECT_EQ(Firmware.BadFreeCount(), 0u);
}

}  // namespace
