#include "console/GraphicsOutput.h"

#include "base/Primitives.h"
#include "devicepath/DevicePath.h"
#include "support/Console.h"

using namespace sim;

namespace {

using GraphicsOutputTest = ConsoleFixture;

constexpr uint32_t AdrA = 0x80010100;
constexpr uint32_t AdrB = 0x80010200;
constexpr uint32_t AdrC = 0x80010300;

std::string Collected(EFI_HANDLE Controller) {
  EFI_DEVICE_PATH_PROTOCOL* List = CollectGraphicsOutputPaths(Controller);
  if (List == nullptr) return "(none)";
  std::string Text = DevicePath::Parse(List, DevicePathSize(List)).Text();
  PoolFree(List);
  return Text;
}

TEST_F(GraphicsOutputTest, CollectsOutputsInTheOrderFound) {
  Device& Gpu = Devices->AddGraphicsAdapter(paths::Gpu(), {AcpiAdr(AdrA), AcpiAdr(AdrB)});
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
  EXPECT_TRUE(AppendGraphicsOutputPaths(Own.Path()));
  const std::string Both = (paths::Output(AdrA) + paths::Output(AdrB)).Text();
  EXPECT_EQ(Describe(Var(u"ConOutDev")), Both);
  EXPECT_EQ(Describe(Var(u"ErrOutDev")), Both);

  // A serial terminal is not a graphics console: the binding records its own path.
  ExactBytes Serial(paths::Serial().Bytes());
  Firmware.ClearCalls();
  EXPECT_FALSE(AppendGraphicsOutputPaths(Serial.Path()));
  EXPECT_TRUE(Updates().empty());
}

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
  EXPECT_EQ(Describe(Var(u"ConOutDev")), Join({paths::Serial(), paths::Output(AdrA), paths::Output(AdrB)}).Text());
  EXPECT_EQ(Describe(Var(u"ErrOutDev")), (paths::Output(AdrA) + paths::Output(AdrB)).Text());
  ASSERT_EQ(Firmware.DisconnectController(Display.Handle()), EFI_SUCCESS);
  EXPECT_EQ(Describe(Var(u"ConOutDev")), paths::Serial().Text());
  EXPECT_FALSE(Var(u"ErrOutDev")) << "a device variable left empty is deleted";
}

}  // namespace
