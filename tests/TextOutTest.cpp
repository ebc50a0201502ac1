/*
 * Checks the text-output console binding against a simulated firmware. The decision table covers
 * which displays Start tags for console output and standard error, which it keeps open, what it
 * records in ConOutDev and ErrOutDev, and that Stop undoes all of it. It covers a removable USB
 * display, a fixed serial display and a text display on one output of a graphics adapter, each row
 * on a fresh ConsoleRig. Other tests use the shared ConsoleFixture to check a terminal bound by
 * both bindings, Stop after a partial set-up, and refusals by Supported and Start. Separate tests
 * cover a Start that runs out of memory and the tags' byte values.
 */
#include "console/TextOut.h"

#include <algorithm>
#include <cstring>

#include "console/TextIn.h"
#include "support/Console.h"

using namespace sim;

namespace {

using TextOutTest = ConsoleFixture;

// A removable USB display, a fixed serial display, and a text display on the second output of a
// two-output graphics adapter.
enum class Kind { UsbDisplay, Serial, GpuDisplay };

// OutTag and ErrTag are the console-out and standard-error tags after Start. The two Gains fields
// say whether ConOutDev and ErrOutDev gain the device's record. Order lists tag installs and
// variable writes in the order they happen.
struct OutputStartRow {
  const char* Label;
  Kind Device;
  bool InConOut;
  bool InErrOut;
  bool OutTag;
  bool ErrTag;
  bool ConOutDevGains;
  bool ErrOutDevGains;
  bool StaysOpen;
  std::vector<std::string> Order;
};

TEST_F(TextOutTest, StartFollowsTheDecisionTable) {
  // A removable display is always tagged for output and never for standard error. It is recorded,
  // after the tag, only in the variables that list it, and is always kept. Fixed and graphics
  // displays are always recorded in both ConOutDev and ErrOutDev first. They are then tagged for
  // each variable that lists them, and released when neither does.
  const OutputStartRow Rows[] = {
      {"removable, ConOut and ErrOut", Kind::UsbDisplay, true, true, true, false, true, true, true,
       {"+Out", "ConOutDev", "ErrOutDev"}},
      {"removable, ConOut only", Kind::UsbDisplay, true, false, true, false, true, false, true,
       {"+Out", "ConOutDev"}},
      {"removable, ErrOut only", Kind::UsbDisplay, false, true, true, false, false, true, true,
       {"+Out", "ErrOutDev"}},
      {"removable, neither", Kind::UsbDisplay, false, false, true, false, false, false, true, {"+Out"}},
      {"fixed, ConOut and ErrOut", Kind::Serial, true, true, true, true, true, true, true,
       {"ConOutDev", "ErrOutDev", "+Out", "+Err"}},
      {"fixed, ConOut only", Kind::Serial, true, false, true, false, true, true, true,
       {"ConOutDev", "ErrOutDev", "+Out"}},
      {"fixed, ErrOut only", Kind::Serial, false, true, false, true, true, true, true,
       {"ConOutDev", "ErrOutDev", "+Err"}},
      {"fixed, neither", Kind::Serial, false, false, false, false, true, true, false,
       {"ConOutDev", "ErrOutDev"}},
      {"graphics display, ConOut and ErrOut", Kind::GpuDisplay, true, true, true, true, true, true,
       true, {"ConOutDev", "ErrOutDev", "+Out", "+Err"}},
      {"graphics display, ConOut only", Kind::GpuDisplay, true, false, true, false, true, true, true,
       {"ConOutDev", "ErrOutDev", "+Out"}},
      {"graphics display, ErrOut only", Kind::GpuDisplay, false, true, false, true, true, true, true,
       {"ConOutDev", "ErrOutDev", "+Err"}},
      {"graphics display, neither", Kind::GpuDisplay, false, false, false, false, true, true, false,
       {"ConOutDev", "ErrOutDev"}},
  };
  for (const auto& Row : Rows) {
    ConsoleRig Rig;
    sim::Firmware& F = Rig.Firmware;
    const DevicePath Unrelated = paths::Other();
    DevicePath Own;
    DevicePath Recorded;
    EFI_HANDLE Handle = nullptr;
    switch (Row.Device) {
      case Kind::UsbDisplay:
        Own = PciRoot(0) / Pci(0x14, 0) / Usb(3, 0);
        Recorded = Own;
        Handle = Rig.Devices.AddTextDisplay(Own).Handle();
        break;
      case Kind::Serial:
        Own = paths::Serial();
        Recorded = Own;
        Handle = Rig.Devices.AddTextDisplay(Own).Handle();
        break;
      case Kind::GpuDisplay: {
        // The adapter has two outputs, and only the text display on child 1 (AdrB) is connected.
        Device& Gpu = Rig.Devices.AddGraphicsAdapter(paths::Gpu(), {AcpiAdr(AdrA), AcpiAdr(AdrB)});
        Own = paths::Output(AdrB);
        // The expected record holds both of the adapter's outputs, AdrA before AdrB, even though
        // only the AdrB child is started.
        Recorded = paths::Output(AdrA) + paths::Output(AdrB);
        Handle = Gpu.Child(1).AttachTextDisplay().Handle();
        break;
      }
    }
    // Own is the last instance in ConOut and the first in ErrOut, so a match is tested at both
    // ends of a multi-instance variable.
    SetVarOn(F, u"ConOut", Row.InConOut ? Unrelated + Own : Unrelated);
    SetVarOn(F, u"ErrOut", Row.InErrOut ? Own + Unrelated : Unrelated);
    SetVarOn(F, u"ConOutDev", Unrelated);
    SetVarOn(F, u"ErrOutDev", Unrelated);
    // Clearing after the set-up writes leaves only Start's tag installs and variable writes in
    // UpdatesOn.
    F.ClearCalls();
    const size_t Live = F.LiveAllocationCount();

    EXPECT_EQ(F.ConnectController(Handle), EFI_SUCCESS) << Row.Label;
    EXPECT_EQ(F.HasProtocol(Handle, ConsoleOutDeviceGuid), Row.OutTag) << Row.Label;
    EXPECT_EQ(F.HasProtocol(Handle, StandardErrorDeviceGuid), Row.ErrTag) << Row.Label;
    EXPECT_EQ(Describe(VarOn(F, u"ConOutDev")),
              (Row.ConOutDevGains ? Unrelated + Recorded : Unrelated).Text())
        << Row.Label;
    EXPECT_EQ(Describe(VarOn(F, u"ErrOutDev")),
              (Row.ErrOutDevGains ? Unrelated + Recorded : Unrelated).Text())
        << Row.Label;
    EXPECT_EQ(OpenBy(F, Handle, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::Guid,
                     TextOutBinding.DriverBindingHandle),
              Row.StaysOpen)
        << Row.Label;
    EXPECT_EQ(UpdatesOn(F), Row.Order) << Row.Label;
    EXPECT_EQ(F.LiveAllocationCount(), Live) << Row.Label;

    // Stop removes the records, siblings included, and both tags.
    EXPECT_EQ(F.DisconnectController(Handle), EFI_SUCCESS) << Row.Label;
    EXPECT_FALSE(F.HasProtocol(Handle, ConsoleOutDeviceGuid)) << Row.Label;
    EXPECT_FALSE(F.HasProtocol(Handle, StandardErrorDeviceGuid)) << Row.Label;
    // Only a display that is still held gets a Stop from the disconnect. A released one keeps its
    // records, so the variables are compared only here.
    if (Row.StaysOpen) {
      EXPECT_EQ(Describe(VarOn(F, u"ConOutDev")), Unrelated.Text()) << Row.Label;
      EXPECT_EQ(Describe(VarOn(F, u"ErrOutDev")), Unrelated.Text()) << Row.Label;
    }
    EXPECT_FALSE(OpenBy(F, Handle, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::Guid,
                        TextOutBinding.DriverBindingHandle))
        << Row.Label;
    EXPECT_EQ(F.LiveAllocationCount(), Live) << Row.Label;
    EXPECT_EQ(F.BadFreeCount(), 0u) << Row.Label;
  }
}

// With neither ConOut nor ErrOut set, a fixed serial display behaves like the "neither" rows: it
// is recorded in both Dev variables, left untagged and released.
TEST_F(TextOutTest, WithoutSelectionVariablesEveryDeviceIsListedInNeither) {
  Device& Com = Devices->AddTextDisplay(paths::Serial());
  ASSERT_EQ(Firmware.ConnectController(Com.Handle()), EFI_SUCCESS);
  EXPECT_FALSE(HasTag(Com.Handle(), ConsoleOutDeviceGuid));
  EXPECT_FALSE(HasTag(Com.Handle(), StandardErrorDeviceGuid));
  EXPECT_EQ(Describe(Var(u"ConOutDev")), paths::Serial().Text());
  EXPECT_EQ(Describe(Var(u"ErrOutDev")), paths::Serial().Text());
  EXPECT_FALSE(OpenByDriver(Com.Handle(), EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::Guid, OutAgent()));
}

// The terminal carries both text protocols. Because ConIn and ConOut list it, both bindings tag
// and hold it. ErrOut is unset, so it gets no standard-error tag.
TEST_F(TextOutTest, SerialTerminalIsBoundByBothDrivers) {
  Device& Com = Devices->AddSerialTerminal(paths::Serial());
  SetVar(u"ConIn", paths::Serial());
  SetVar(u"ConOut", paths::Serial());
  ASSERT_EQ(Firmware.ConnectController(Com.Handle()), EFI_SUCCESS);
  EXPECT_TRUE(HasTag(Com.Handle(), ConsoleInDeviceGuid));
  EXPECT_TRUE(HasTag(Com.Handle(), ConsoleOutDeviceGuid));
  EXPECT_FALSE(HasTag(Com.Handle(), StandardErrorDeviceGuid));
  EXPECT_TRUE(OpenByDriver(Com.Handle(), EFI_SIMPLE_TEXT_INPUT_PROTOCOL::Guid, InAgent()));
  EXPECT_TRUE(OpenByDriver(Com.Handle(), EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::Guid, OutAgent()));
  EXPECT_EQ(Describe(Var(u"ConInDev")), paths::Serial().Text());

  // The terminal still works for its users while the console manager holds it.
  Com.Keyboard()->Type(u"ok");
  EFI_INPUT_KEY Key{};
  auto* In = static_cast<EFI_SIMPLE_TEXT_INPUT_PROTOCOL*>(
      Firmware.Interface(Com.Handle(), EFI_SIMPLE_TEXT_INPUT_PROTOCOL::Guid));
  ASSERT_EQ(In->ReadKeyStroke(In, &Key), EFI_SUCCESS);
  EXPECT_EQ(Key.UnicodeChar, u'o');
  auto* Out = static_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*>(
      Firmware.Interface(Com.Handle(), EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::Guid));
  Out->OutputString(Out, u"Boot\r\n> ");
  EXPECT_EQ(Narrow(Com.Screen()->Line(0).c_str()), "Boot");
  EXPECT_EQ(Com.Screen()->Mode().CursorRow, 1);

  ASSERT_EQ(Firmware.DisconnectController(Com.Handle()), EFI_SUCCESS);
  EXPECT_FALSE(HasTag(Com.Handle(), ConsoleInDeviceGuid));
  EXPECT_FALSE(HasTag(Com.Handle(), ConsoleOutDeviceGuid));
  // Each Dev variable held only the serial path, so removing that path deletes the variable
  // instead of leaving it empty.
  EXPECT_FALSE(Var(u"ConInDev"));
  EXPECT_FALSE(Var(u"ConOutDev"));
  EXPECT_FALSE(Var(u"ErrOutDev"));
}

// Sets up a half-finished Start by hand: the output protocol is opened by driver and only the
// standard-error tag is installed.
TEST_F(TextOutTest, StopRemovesBothTagsWhicheverArePresent) {
  Device& Com = Devices->AddTextDisplay(paths::Serial());
  void* Interface = nullptr;
  ASSERT_EQ(Firmware.OpenProtocol(Com.Handle(), EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::Guid, &Interface,
                                  OutAgent(), Com.Handle(), EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_SUCCESS);
  ASSERT_EQ(InstallConsoleTag(Com.Handle(), &StandardErrorDeviceGuid), EFI_SUCCESS);
  Firmware.ClearCalls();
  EXPECT_EQ(TextOutBinding.Stop(&TextOutBinding, Com.Handle(), 0, nullptr), EFI_SUCCESS);
  // Only "-Err" appears: Stop removes whichever tag is present, reports nothing for the missing
  // console-out tag and writes no variable.
  EXPECT_EQ(Updates(), std::vector<std::string>{"-Err"});
  EXPECT_FALSE(OpenByDriver(Com.Handle(), EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::Guid, OutAgent()));
  // Nothing left to remove: still a success.
  EXPECT_EQ(TextOutBinding.Stop(&TextOutBinding, Com.Handle(), 0, nullptr), EFI_SUCCESS);
}

// A device held by another driver gives EFI_ACCESS_DENIED, and one with no device path or no
// output protocol gives EFI_UNSUPPORTED. Start repeats the first two answers without touching tags
// or variables.
TEST_F(TextOutTest, SupportedRefusesHeldAndPathlessDevices) {
  Device& Held = Devices->AddTextDisplay(paths::Serial(1));
  ASSERT_EQ(Devices->HoldByForeignDriver(Held, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::Guid), EFI_SUCCESS);
  DeviceSpec NoPath = Platform::DefaultSpec(DeviceKind::TextDisplay, paths::Serial(2));
  NoPath.WithDevicePath = false;
  Device& Pathless = Devices->Add(NoPath);
  Device& Kbd = Devices->AddKeyboard(paths::Ps2Keyboard());
  EXPECT_EQ(TextOutBinding.Supported(&TextOutBinding, Held.Handle(), nullptr), EFI_ACCESS_DENIED);
  EXPECT_EQ(TextOutBinding.Supported(&TextOutBinding, Pathless.Handle(), nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(TextOutBinding.Supported(&TextOutBinding, Kbd.Handle(), nullptr), EFI_UNSUPPORTED);
  Firmware.ClearCalls();
  EXPECT_EQ(TextOutBinding.Start(&TextOutBinding, Held.Handle(), nullptr), EFI_ACCESS_DENIED);
  EXPECT_EQ(TextOutBinding.Start(&TextOutBinding, Pathless.Handle(), nullptr), EFI_UNSUPPORTED);
  EXPECT_TRUE(Updates().empty());
}

// When a Start cannot read a selection variable for want of memory, it cannot tell whether the
// device is a chosen console: it gives the device back with nothing changed and says so, and the
// firmware's next connect decides it as usual. A missing or unlisting variable keeps its meaning.
TEST(ConsoleStartOutOfMemory, GivesTheDeviceBackUnchanged) {
  struct Case {
    const char* Label;
    bool Display;          // the text-output binding; otherwise the text-input one
    uint64_t Failing;      // the Start's allocation that fails: 1 reads the first variable
  } Cases[] = {
      {"fixed keyboard listed in ConIn", false, 1},
      {"fixed display in ConOut and ErrOut, ConOut unread", true, 1},
      {"fixed display in ConOut and ErrOut, ErrOut unread", true, 2},
  };
  // Each case lists the device in the variables that make it a chosen console, so only the failed
  // read keeps Start from treating it as one.
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    ConsoleRig Rig;
    sim::Firmware& F = Rig.Firmware;
    const DevicePath Path = C.Display ? paths::Serial() : paths::Ps2Keyboard();
    const char16_t* Recorded = C.Display ? u"ConOutDev" : u"ConInDev";
    if (C.Display) {
      SetVarOn(F, u"ConOut", Path);
      SetVarOn(F, u"ErrOut", paths::Other() + Path);
    } else {
      SetVarOn(F, u"ConIn", paths::Other() + Path);
    }
    SetVarOn(F, Recorded, paths::Other());
    Device& Dev = C.Display ? Rig.Devices.AddTextDisplay(Path) : Rig.Devices.AddKeyboard(Path);
    EFI_DRIVER_BINDING_PROTOCOL& Binding = C.Display ? TextOutBinding : TextInBinding;
    const EFI_GUID& Protocol =
        C.Display ? EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::Guid : EFI_SIMPLE_TEXT_INPUT_PROTOCOL::Guid;
    const EFI_GUID& Tag = C.Display ? ConsoleOutDeviceGuid : ConsoleInDeviceGuid;
    const size_t Live = F.LiveAllocationCount();

    // The failure is armed just before Start, so set-up allocations do not use up the count.
    // Passing 0 afterwards disarms it, so the reconnect below runs normally.
    F.FailAllocation(C.Failing);
    EXPECT_EQ(Binding.Start(&Binding, Dev.Handle(), nullptr), EFI_OUT_OF_RESOURCES);
    F.FailAllocation(0);
    // No tag is left even in the third case, where ConOut had already been read and listed the
    // display before the ErrOut read failed.
    EXPECT_FALSE(F.HasProtocol(Dev.Handle(), Tag));
    EXPECT_FALSE(F.HasProtocol(Dev.Handle(), StandardErrorDeviceGuid));
    EXPECT_FALSE(OpenBy(F, Dev.Handle(), Protocol, Binding.DriverBindingHandle));
    EXPECT_EQ(Describe(VarOn(F, Recorded)), paths::Other().Text());
    // The live count is back where it was, so nothing allocated by the failed Start is kept.
    EXPECT_EQ(F.LiveAllocationCount(), Live);

    // Without the failure, the same device is handled as a listed fixed device: it is tagged, held
    // and appended to its Dev variable. A display also gets the standard-error tag because ErrOut
    // lists it.
    ASSERT_EQ(F.ConnectController(Dev.Handle()), EFI_SUCCESS);
    EXPECT_TRUE(F.HasProtocol(Dev.Handle(), Tag));
    EXPECT_EQ(F.HasProtocol(Dev.Handle(), StandardErrorDeviceGuid), C.Display);
    EXPECT_TRUE(OpenBy(F, Dev.Handle(), Protocol, Binding.DriverBindingHandle));
    EXPECT_EQ(Describe(VarOn(F, Recorded)), (paths::Other() + Path).Text());
  }
}

// The tags' values as every console splitter knows them, in their bytes as they lie in memory,
// written out here rather than taken from the driver's declarations (a wrong byte there would
// move every other test's expectation with it).
TEST(ConsoleTags, InstalledTagsHaveTheWellKnownValues) {
  // Copies the sixteen listed bytes, in memory order, into an EFI_GUID, so the expected values do
  // not depend on the driver's declarations.
  auto Guid = [](std::initializer_list<uint8_t> Bytes) {
    EFI_GUID Out;
    std::memcpy(&Out, std::data(Bytes), sizeof Out);
    return Out;
  };
  // D3B36F2B-D551-11D4-9A46-0090273FC14D, ...2C..., ...2D...
  const EFI_GUID In = Guid({0x2B, 0x6F, 0xB3, 0xD3, 0x51, 0xD5, 0xD4, 0x11, 0x9A, 0x46, 0x00, 0x90,
                            0x27, 0x3F, 0xC1, 0x4D});
  const EFI_GUID Out = Guid({0x2C, 0x6F, 0xB3, 0xD3, 0x51, 0xD5, 0xD4, 0x11, 0x9A, 0x46, 0x00,
                             0x90, 0x27, 0x3F, 0xC1, 0x4D});
  const EFI_GUID Err = Guid({0x2D, 0x6F, 0xB3, 0xD3, 0x51, 0xD5, 0xD4, 0x11, 0x9A, 0x46, 0x00,
                             0x90, 0x27, 0x3F, 0xC1, 0x4D});
  ConsoleRig Rig;
  // Listing the terminal in all three selection variables makes the two bindings install all three
  // tags on its handle.
  for (const char16_t* Name : {u"ConIn", u"ConOut", u"ErrOut"}) SetVarOn(Rig.Firmware, Name, paths::Serial());
  Device& Com = Rig.Devices.AddSerialTerminal(paths::Serial());
  ASSERT_EQ(Rig.Firmware.ConnectController(Com.Handle()), EFI_SUCCESS);
  const std::vector<EFI_GUID> On = Rig.Firmware.Protocols(Com.Handle());
  // Checks only that each tag is present among the handle's protocols, not their order or how many
  // there are.
  for (const auto& [Label, Tag] : {std::pair{"ConsoleIn", In}, {"ConsoleOut", Out}, {"StandardError", Err}}) {
    EXPECT_NE(std::find(On.begin(), On.end(), Tag), On.end()) << Label;
  }
}

}  // namespace
