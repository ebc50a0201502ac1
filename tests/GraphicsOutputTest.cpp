/*
 * Exercises CollectGraphicsOutputPaths, which gathers the device paths of graphics outputs found
 * below a display adapter or one of its controllers into one multi-instance list, and
 * AppendGraphicsOutputPaths, which records those paths in ConOutDev and ErrOutDev for a text
 * display attached to one of them. Adapters, nested controllers and outputs are built in the
 * simulated platform, and children are found through OpenProtocolInformation on the parent. The
 * tests check the order of outputs, and that children without graphics output, with a malformed
 * path or with a failing query are passed over. They also check that controller loops are searched
 * once and that the depth bound stops the search. Allocation counts are compared before and after
 * each collection to show the list and every buffer used to build it are freed.
 */
#include "console/GraphicsOutput.h"

#include "base/Primitives.h"
#include "devicepath/DevicePath.h"
#include "support/Console.h"
#include "uefi/protocol/GraphicsOutput.h"
#include "uefi/protocol/PciIo.h"

using namespace sim;

namespace {

using GraphicsOutputTest = ConsoleFixture;

constexpr uint32_t AdrC = 0x80010300;

// Renders the collected list as text, or "(none)" when nothing was found. It frees the list so
// that allocation counts return to their earlier value.
std::string Collected(EFI_HANDLE Controller) {
  EFI_DEVICE_PATH_PROTOCOL* List = CollectGraphicsOutputPaths(Controller);
  if (List == nullptr) return "(none)";
  std::string Text = DevicePath::Parse(List, DevicePathSize(List)).Text();
  PoolFree(List);
  return Text;
}

TEST_F(GraphicsOutputTest, CollectsOutputsInTheOrderFound) {
  // Outputs are expected in the order found: the adapter's own outputs, then each controller's,
  // then outputs added to the adapter later, as with 0x30.
  Device& Gpu = Devices->AddGraphicsAdapter(paths::Gpu(), {AcpiAdr(AdrA), AcpiAdr(AdrB)});
  // An output without graphics output is not collected, and neither is controller 1's output.
  Gpu.AddOutput(AcpiAdr(AdrC), /*WithGraphics=*/false);  // an address without graphics output
  Device& Ctrl0 = Gpu.AddController(0);
  Ctrl0.AddOutput(AcpiAdr(0x10));
  Gpu.AddController(1).AddOutput(AcpiAdr(0x20), false);  // contributes nothing
  Gpu.AddOutput(AcpiAdr(0x30));
  const size_t Live = Firmware.LiveAllocationCount();

  EXPECT_EQ(Collected(Gpu.Handle()),
            Join({paths::Output(AdrA), paths::Output(AdrB), paths::Gpu() / Ctrl(0) / AcpiAdr(0x10),
                  paths::Output(0x30)})
                .Text());
  // Collecting from a controller gives only what lies below that controller.
  EXPECT_EQ(Collected(Ctrl0.Handle()), (paths::Gpu() / Ctrl(0) / AcpiAdr(0x10)).Text());
  Device& Bare = Devices->AddGraphicsAdapter(paths::Gpu(3));
  EXPECT_EQ(Collected(Bare.Handle()), "(none)");
  EXPECT_EQ(Firmware.LiveAllocationCount(), Live);
  EXPECT_EQ(Firmware.BadFreeCount(), 0u);
}

TEST_F(GraphicsOutputTest, DisplayOnAnAdapterRecordsEveryOutput) {
  Device& Gpu = Devices->AddGraphicsAdapter(paths::Gpu(), {AcpiAdr(AdrA), AcpiAdr(AdrB)});
  Device& Display = Gpu.Child(0).AttachTextDisplay();
  ExactBytes Own(Display.PathBytes());
  // A display on one output records all of its adapter's graphics outputs, not only its own path.
  EXPECT_TRUE(AppendGraphicsOutputPaths(Own.Path()));
  const std::string Both = (paths::Output(AdrA) + paths::Output(AdrB)).Text();
  EXPECT_EQ(Describe(Var(u"ConOutDev")), Both);
  EXPECT_EQ(Describe(Var(u"ErrOutDev")), Both);

  // A serial terminal is not a graphics console: the binding records its own path.
  ExactBytes Serial(paths::Serial().Bytes());
  Firmware.ClearCalls();
  // The serial path is not below a graphics adapter, so nothing is appended and no variable is
  // written.
  EXPECT_FALSE(AppendGraphicsOutputPaths(Serial.Path()));
  EXPECT_TRUE(Updates().empty());
}

// ConOutDev already lists AdrC, a sibling of the adapter's outputs, so none of the adapter's
// outputs are added there. ErrOutDev is still updated, and it is the only variable written.
TEST_F(GraphicsOutputTest, ListedSiblingOfTheFirstOutputBlocksTheWholeList) {
  Device& Gpu = Devices->AddGraphicsAdapter(paths::Gpu(), {AcpiAdr(AdrA), AcpiAdr(AdrB)});
  Device& Display = Gpu.Child(1).AttachTextDisplay();
  SetVar(u"ConOutDev", paths::Output(AdrC));
  ExactBytes Own(Display.PathBytes());
  Firmware.ClearCalls();
  EXPECT_TRUE(AppendGraphicsOutputPaths(Own.Path()));
  EXPECT_EQ(Updates(), std::vector<std::string>{"ErrOutDev"});
  EXPECT_EQ(Describe(Var(u"ConOutDev")), paths::Output(AdrC).Text());
}

TEST_F(GraphicsOutputTest, StoppingTheDisplayRemovesEveryOutputOfItsAdapter) {
  Device& Gpu = Devices->AddGraphicsAdapter(paths::Gpu(), {AcpiAdr(AdrA), AcpiAdr(AdrB)});
  Device& Display = Gpu.Child(0).AttachTextDisplay();
  SetVar(u"ConOut", paths::Output(AdrA));
  SetVar(u"ConOutDev", paths::Serial());
  ASSERT_EQ(Firmware.ConnectController(Display.Handle()), EFI_SUCCESS);
  // Connecting adds the adapter's outputs after the entries already present.
  EXPECT_EQ(Describe(Var(u"ConOutDev")), Join({paths::Serial(), paths::Output(AdrA), paths::Output(AdrB)}).Text());
  EXPECT_EQ(Describe(Var(u"ErrOutDev")), (paths::Output(AdrA) + paths::Output(AdrB)).Text());
  // Disconnecting removes every output of the display's adapter, leaving only the serial entry.
  // ErrOutDev, now empty, is deleted.
  ASSERT_EQ(Firmware.DisconnectController(Display.Handle()), EFI_SUCCESS);
  EXPECT_EQ(Describe(Var(u"ConOutDev")), paths::Serial().Text());
  EXPECT_FALSE(Var(u"ErrOutDev")) << "a device variable left empty is deleted";
}

// A child handle of Parent made by hand: Path (none: no device path protocol) with graphics
// output, opening Parent's Protocol BY_CHILD_CONTROLLER as a graphics driver would.
EFI_HANDLE AddRawChild(sim::Firmware& F, sim::Platform& Devices, EFI_HANDLE Parent,
                       const EFI_GUID& Protocol, const std::vector<uint8_t>* Path) {
  // The graphics interface only needs a distinct address, so one static byte serves every child.
  static uint8_t Graphics;  // the interface is never called
  EFI_HANDLE Child = nullptr;
  if (Path != nullptr) {
    // The vector's bytes are installed as the device path interface without copying, so Path must
    // outlive the child handle.
    EXPECT_EQ(F.InstallProtocol(&Child, EFI_DEVICE_PATH_PROTOCOL::Guid, const_cast<uint8_t*>(Path->data())),
              EFI_SUCCESS);
  }
  EXPECT_EQ(F.InstallProtocol(&Child, EFI_GRAPHICS_OUTPUT_PROTOCOL::Guid, &Graphics), EFI_SUCCESS);
  void* Interface = nullptr;
  // Opening BY_CHILD_CONTROLLER under the graphics driver makes Child appear in Parent's
  // open-protocol information, which is how the collector finds it.
  EXPECT_EQ(F.OpenProtocol(Parent, Protocol, &Interface, Devices.GraphicsDriverHandle(), Child,
                           EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER),
            EFI_SUCCESS);
  return Child;
}

TEST_F(GraphicsOutputTest, AMalformedChildCostsOnlyItself) {
  Device& Gpu = Devices->AddGraphicsAdapter(paths::Gpu(), {AcpiAdr(AdrA)});
  // Opened BY_CHILD_CONTROLLER between the adapter's two good outputs.
  AddRawChild(Firmware, *Devices, Gpu.Handle(), EFI_PCI_IO_PROTOCOL::Guid, nullptr);
  // A path whose end node is malformed, so it cannot be used as an output path.
  const std::vector<uint8_t> Invalid =
      Concat({paths::Gpu().NodeBytes(), AcpiAdr(AdrC).NodeBytes(), EndPathNode(8)});
  AddRawChild(Firmware, *Devices, Gpu.Handle(), EFI_PCI_IO_PROTOCOL::Guid, &Invalid);
  Gpu.AddOutput(AcpiAdr(AdrB));
  const size_t Live = Firmware.LiveAllocationCount();

  const std::string Both = (paths::Output(AdrA) + paths::Output(AdrB)).Text();
  // Both malformed children are skipped, and neither the good outputs before them nor those after
  // them are lost.
  EXPECT_EQ(Collected(Gpu.Handle()), Both);
  Device& Display = Gpu.Child(0).AttachTextDisplay();
  ExactBytes Own(Display.PathBytes());
  EXPECT_TRUE(AppendGraphicsOutputPaths(Own.Path()));
  EXPECT_EQ(Describe(Var(u"ConOutDev")), Both);
  EXPECT_EQ(Describe(Var(u"ErrOutDev")), Both);
  EXPECT_EQ(Firmware.LiveAllocationCount(), Live);
  EXPECT_EQ(Firmware.BadFreeCount(), 0u);
}

// OpenProtocolInformation answers with a given status for one protocol and normally otherwise.
struct FailingInformation {
  static inline EFI_GUID Protocol{};
  static inline EFI_STATUS Status = EFI_SUCCESS;
  static inline decltype(EFI_BOOT_SERVICES::OpenProtocolInformation) Original = nullptr;
  static EFI_STATUS EFIAPI Call(EFI_HANDLE Handle, const EFI_GUID* Guid,
                                EFI_OPEN_PROTOCOL_INFORMATION_ENTRY** Buffer, UINTN* Count) {
    if (Guid != nullptr && *Guid == Protocol) return Status;
    return Original(Handle, Guid, Buffer, Count);
  }
};

// The rogue child opened the adapter's device path, and the good outputs opened its PCI I/O.
// Failing the query for one protocol hides only the children found through that protocol. Running
// out of pool makes the whole collection return nothing rather than a partial list.
TEST_F(GraphicsOutputTest, OpenProtocolInformationFailingForOneProtocolPassesOverIt) {
  Device& Gpu = Devices->AddGraphicsAdapter(paths::Gpu(), {AcpiAdr(AdrA), AcpiAdr(AdrB)});
  // One output opened the adapter's device path instead of its PCI I/O.
  const std::vector<uint8_t> OnPath = paths::Output(AdrC).Bytes();
  AddRawChild(Firmware, *Devices, Gpu.Handle(), EFI_DEVICE_PATH_PROTOCOL::Guid, &OnPath);
  const struct {
    const char* Label;
    EFI_GUID Protocol;
    EFI_STATUS Status;
    std::string Expected;
  } Cases[] = {
      {"PCI I/O unanswered", EFI_PCI_IO_PROTOCOL::Guid, EFI_NOT_FOUND, paths::Output(AdrC).Text()},
      {"device path unanswered", EFI_DEVICE_PATH_PROTOCOL::Guid, EFI_INVALID_PARAMETER,
       (paths::Output(AdrA) + paths::Output(AdrB)).Text()},
      {"pool exhausted: none rather than some", EFI_DEVICE_PATH_PROTOCOL::Guid,
       EFI_OUT_OF_RESOURCES, "(none)"},
  };
  auto* Services = Firmware.BootServices();
  FailingInformation::Original = Services->OpenProtocolInformation;
  for (const auto& Case : Cases) {
    FailingInformation::Protocol = Case.Protocol;
    FailingInformation::Status = Case.Status;
    // The hook is installed only around the collection, and removed before allocations are
    // counted.
    Services->OpenProtocolInformation = FailingInformation::Call;
    const size_t Live = Firmware.LiveAllocationCount();
    EXPECT_EQ(Collected(Gpu.Handle()), Case.Expected) << Case.Label;
    Services->OpenProtocolInformation = FailingInformation::Original;
    EXPECT_EQ(Firmware.LiveAllocationCount(), Live) << Case.Label;
  }
  // The adapter's device path was installed before its PCI I/O: its child comes first.
  EXPECT_EQ(Collected(Gpu.Handle()),
            Join({paths::Output(AdrC), paths::Output(AdrA), paths::Output(AdrB)}).Text());
}

// First and Second are each other's children. The search must visit each controller once and list
// Second's output once, wherever the collection starts.
TEST_F(GraphicsOutputTest, ControllersThatAreEachOthersChildrenAreSearchedOnce) {
  Device& Gpu = Devices->AddGraphicsAdapter(paths::Gpu(), {AcpiAdr(AdrA)});
  Device& First = Gpu.AddController(0);
  Device& Second = First.AddController(1);
  Second.AddOutput(AcpiAdr(0x10));
  // The loop: First is also a child of Second.
  void* Interface = nullptr;
  ASSERT_EQ(Firmware.OpenProtocol(Second.Handle(), DisplayBusProtocolGuid, &Interface,
                                  Devices->GraphicsDriverHandle(), First.Handle(),
                                  EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER),
            EFI_SUCCESS);
  const size_t Live = Firmware.LiveAllocationCount();

  // The expected output is reached through both controllers, in that order.
  const DevicePath Deep = paths::Gpu() / Ctrl(0) / Ctrl(1) / AcpiAdr(0x10);
  const std::string Below = Deep.Text();
  EXPECT_EQ(Collected(Gpu.Handle()), (paths::Output(AdrA) + Deep).Text());
  EXPECT_EQ(Collected(First.Handle()), Below);
  EXPECT_EQ(Collected(Second.Handle()), Below);
  EXPECT_EQ(Firmware.LiveAllocationCount(), Live);
  EXPECT_EQ(Firmware.BadFreeCount(), 0u);
}

// Builds a chain of MaxGraphicsControllerDepth + 1 nested controllers, each with one output. Only
// the first MaxGraphicsControllerDepth levels are searched, so the deepest output is left out.
TEST_F(GraphicsOutputTest, ControllersBeyondTheDepthBoundContributeNothing) {
  Device& Gpu = Devices->AddGraphicsAdapter(paths::Gpu());
  Device* Level = &Gpu;
  for (UINTN Depth = 1; Depth <= MaxGraphicsControllerDepth + 1; Depth++) {
    Level = &Level->AddController(static_cast<uint32_t>(Depth));
    Level->AddOutput(AcpiAdr(static_cast<uint32_t>(Depth)));
  }
  EFI_DEVICE_PATH_PROTOCOL* List = CollectGraphicsOutputPaths(Gpu.Handle());
  ASSERT_NE(List, nullptr);
  const DevicePath Found = DevicePath::Parse(List, DevicePathSize(List));
  PoolFree(List);
  ASSERT_EQ(Found.InstanceCount(), MaxGraphicsControllerDepth);
  // Level is the controller one past the bound. Its parent's first child is the output added at
  // the deepest level searched.
  EXPECT_EQ(Found.Instance(MaxGraphicsControllerDepth - 1).Text(),
            Level->Parent()->Child(0).Path().Text())
      << "the output at the deepest level searched is the last one listed";
}

}  // namespace
