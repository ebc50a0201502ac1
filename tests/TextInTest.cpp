/*
 * Checks the text-input console binding against a simulated firmware. The tests cover which
 * keyboards Start tags, keeps open and records in ConInDev, what Supported and Start refuse, and
 * how Stop undoes a partial set-up. Each decision-table row builds its own ConsoleRig, so
 * variables and handles cannot carry over between rows, while the other tests share the
 * ConsoleFixture's Devices and Firmware. Calls are cleared just before the action under test, so
 * the update list shows only that action's tag changes ("+In", "-In") and variable writes, in
 * order. The table and repeat-connect tests also compare live allocations before and after, so
 * Start and Stop must keep no memory.
 */
#include "console/TextIn.h"

#include "support/Console.h"

using namespace sim;

namespace {

using TextInTest = ConsoleFixture;

// Exact appends the keyboard's own path to ConIn, Sibling lists a different path that still counts
// as listed, NotListed holds only an unrelated path, and NoConIn leaves the variable unset.
enum class Listing { Exact, Sibling, NotListed, NoConIn };

// Tag is the console-in tag on the handle after Start, Recorded says whether ConInDev gains the
// keyboard's path, and StaysOpen says whether the binding still holds the input protocol.
struct InputStartRow {
  const char* Label;
  DevicePath Path;
  Listing InConIn;
  bool Tag;
  bool Recorded;
  bool StaysOpen;
  std::vector<std::string> Order;  // tag installations and variable writes, in order
};

TEST_F(TextInTest, StartFollowsTheDecisionTable) {
  const DevicePath Usb = paths::UsbKeyboard(), Ps2 = paths::Ps2Keyboard();
  // A keyboard listed only through a graphics sibling: a keyboard on a display's address.
  const DevicePath Panel = paths::Gpu() / Ctrl(0) / AcpiAdr(0x80010300);
  // The rows follow one rule. A removable keyboard is always tagged and kept, and is recorded in
  // ConInDev only when listed, after the tag. A fixed keyboard is always recorded first, and is
  // tagged and kept only when listed; otherwise it is released.
  const InputStartRow Rows[] = {
      {"removable, listed", Usb, Listing::Exact, true, true, true, {"+In", "ConInDev"}},
      {"removable, not listed", Usb, Listing::NotListed, true, false, true, {"+In"}},
      {"removable, no ConIn", Usb, Listing::NoConIn, true, false, true, {"+In"}},
      {"fixed, listed", Ps2, Listing::Exact, true, true, true, {"ConInDev", "+In"}},
      {"fixed, listed through a graphics sibling", Panel, Listing::Sibling, true, true, true,
       {"ConInDev", "+In"}},
      {"fixed, not listed", Ps2, Listing::NotListed, false, true, false, {"ConInDev"}},
      {"fixed, no ConIn", Ps2, Listing::NoConIn, false, true, false, {"ConInDev"}},
  };
  for (const auto& Row : Rows) {
    ConsoleRig Rig;
    sim::Firmware& Fresh = Rig.Firmware;
    sim::Platform& Board = Rig.Devices;
    const DevicePath Unrelated = paths::Other();
    switch (Row.InConIn) {
      // The keyboard's path is the second instance, so a match cannot rely on it being first.
      case Listing::Exact: SetVarOn(Fresh, u"ConIn", Unrelated + Row.Path); break;
      // ConIn holds only paths::Output(0x80010100), not the panel keyboard's own path, yet the row
      // expects it to be tagged and kept as listed.
      case Listing::Sibling: SetVarOn(Fresh, u"ConIn", paths::Output(0x80010100)); break;
      case Listing::NotListed: SetVarOn(Fresh, u"ConIn", Unrelated); break;
      case Listing::NoConIn: break;
    }
    // ConInDev starts with an unrelated entry, so the test can see that Start appends to it and
    // that Stop removes only the keyboard's part.
    SetVarOn(Fresh, u"ConInDev", Unrelated);
    Device& Kbd = Board.AddKeyboard(Row.Path);
    // Clearing after the set-up writes leaves only Start's tag installs and variable writes in
    // UpdatesOn.
    Fresh.ClearCalls();
    const size_t Live = Fresh.LiveAllocationCount();

    EXPECT_EQ(Fresh.ConnectController(Kbd.Handle()), EFI_SUCCESS) << Row.Label;
    EXPECT_EQ(Fresh.HasProtocol(Kbd.Handle(), ConsoleInDeviceGuid), Row.Tag) << Row.Label;
    EXPECT_EQ(Describe(VarOn(Fresh, u"ConInDev")), (Row.Recorded ? Unrelated + Row.Path : Unrelated).Text())
        << Row.Label;
    EXPECT_EQ(OpenBy(Fresh, Kbd.Handle(), EFI_SIMPLE_TEXT_INPUT_PROTOCOL::Guid,
                     TextInBinding.DriverBindingHandle),
              Row.StaysOpen)
        << Row.Label;
    EXPECT_EQ(UpdatesOn(Fresh), Row.Order) << Row.Label;
    EXPECT_EQ(Fresh.LiveAllocationCount(), Live) << Row.Label << ": the driver keeps no memory";

    // Stop undoes what Start did (a released controller is not stopped by the firmware).
    Fresh.ClearCalls();
    EXPECT_EQ(Fresh.DisconnectController(Kbd.Handle()), EFI_SUCCESS) << Row.Label;
    EXPECT_FALSE(Fresh.HasProtocol(Kbd.Handle(), ConsoleInDeviceGuid)) << Row.Label;
    EXPECT_FALSE(OpenBy(Fresh, Kbd.Handle(), EFI_SIMPLE_TEXT_INPUT_PROTOCOL::Guid,
                        TextInBinding.DriverBindingHandle))
        << Row.Label;
    // Only a controller that is still held gets a Stop from the disconnect, so a released fixed
    // keyboard keeps its ConInDev record and is not checked here.
    if (Row.StaysOpen) {
      EXPECT_EQ(Describe(VarOn(Fresh, u"ConInDev")), Unrelated.Text()) << Row.Label;
    }
    EXPECT_EQ(Fresh.LiveAllocationCount(), Live) << Row.Label;
    EXPECT_EQ(Fresh.BadFreeCount(), 0u) << Row.Label;
  }
}

// Supported may open the protocol to probe it but must close it again: after a successful check no
// open record remains, so Start can open it by driver.
TEST_F(TextInTest, SupportedRefusesWhatItCannotManageAndLeavesNothingOpen) {
  Device& Usb = Devices->AddKeyboard(paths::UsbKeyboard());
  DeviceSpec NoPath = Platform::DefaultSpec(DeviceKind::Keyboard, paths::Ps2Keyboard());
  NoPath.WithDevicePath = false;
  Device& Pathless = Devices->Add(NoPath);
  Device& Taken = Devices->AddKeyboard(paths::HubKeyboard());
  // Another driver holds the input protocol by driver, so the binding's own open of it is refused
  // with EFI_ACCESS_DENIED.
  ASSERT_EQ(Devices->HoldByForeignDriver(Taken, EFI_SIMPLE_TEXT_INPUT_PROTOCOL::Guid), EFI_SUCCESS);
  Device& Display = Devices->AddTextDisplay(paths::Serial());

  EXPECT_EQ(TextInBinding.Supported(&TextInBinding, Usb.Handle(), nullptr), EFI_SUCCESS);
  EXPECT_TRUE(Firmware.OpenRecords(Usb.Handle(), EFI_SIMPLE_TEXT_INPUT_PROTOCOL::Guid).empty());
  EXPECT_EQ(TextInBinding.Supported(&TextInBinding, Pathless.Handle(), nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(TextInBinding.Supported(&TextInBinding, Taken.Handle(), nullptr), EFI_ACCESS_DENIED);
  // A text display has no input protocol to open, so it is refused.
  EXPECT_EQ(TextInBinding.Supported(&TextInBinding, Display.Handle(), nullptr), EFI_UNSUPPORTED);

  // Start reports the failing open and changes nothing.
  Firmware.ClearCalls();
  EXPECT_EQ(TextInBinding.Start(&TextInBinding, Pathless.Handle(), nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(TextInBinding.Start(&TextInBinding, Taken.Handle(), nullptr), EFI_ACCESS_DENIED);
  // Neither failing Start installs a tag or writes a variable, and ConInDev is not even created.
  EXPECT_TRUE(Updates().empty());
  EXPECT_FALSE(Firmware.FindVariable(u"ConInDev", EfiGlobalVariableGuid));

  // Once started, the controller is refused as already managed.
  ASSERT_EQ(TextInBinding.Start(&TextInBinding, Usb.Handle(), nullptr), EFI_SUCCESS);
  // A successful Start holds the protocol by driver, so the next Supported reports
  // EFI_ALREADY_STARTED.
  EXPECT_EQ(TextInBinding.Supported(&TextInBinding, Usb.Handle(), nullptr), EFI_ALREADY_STARTED);
}

TEST_F(TextInTest, StopOnPartlySetUpControllers) {
  // No tag: Stop still closes the protocol and succeeds.
  Device& Ps2 = Devices->AddKeyboard(paths::Ps2Keyboard());
  void* Interface = nullptr;
  // Opens the input protocol by driver under the binding's agent without installing a tag, so Stop
  // finds only an open to close.
  ASSERT_EQ(Firmware.OpenProtocol(Ps2.Handle(), EFI_SIMPLE_TEXT_INPUT_PROTOCOL::Guid, &Interface,
                                  InAgent(), Ps2.Handle(), EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_SUCCESS);
  EXPECT_EQ(TextInBinding.Stop(&TextInBinding, Ps2.Handle(), 0, nullptr), EFI_SUCCESS);
  EXPECT_FALSE(OpenByDriver(Ps2.Handle(), EFI_SIMPLE_TEXT_INPUT_PROTOCOL::Guid, InAgent()));

  // No device path: the tag still goes.
  DeviceSpec NoPath = Platform::DefaultSpec(DeviceKind::Keyboard, paths::UsbKeyboard());
  NoPath.WithDevicePath = false;
  Device& Pathless = Devices->Add(NoPath);
  EFI_HANDLE Handle = Pathless.Handle();
  // The handle has a tag, and ConInDev holds the USB path, but the handle has no device path to
  // match. Stop therefore removes the tag and leaves ConInDev unwritten, giving only "-In".
  ASSERT_EQ(InstallConsoleTag(Handle, &ConsoleInDeviceGuid), EFI_SUCCESS);
  SetVar(u"ConInDev", paths::UsbKeyboard());
  Firmware.ClearCalls();
  EXPECT_EQ(TextInBinding.Stop(&TextInBinding, Handle, 0, nullptr), EFI_SUCCESS);
  EXPECT_FALSE(HasTag(Handle, ConsoleInDeviceGuid));
  EXPECT_EQ(Updates(), std::vector<std::string>{"-In"});
}

// No ConIn is set, so the fixed keyboard is released after each Start, and each connect runs Start
// again. Only the first round writes ConInDev, because the path is already there afterwards.
TEST_F(TextInTest, AReleasedControllerIsRecordedOnce) {
  Device& Ps2 = Devices->AddKeyboard(paths::Ps2Keyboard());
  const size_t Live = Firmware.LiveAllocationCount();
  for (int Round = 0; Round < 3; Round++) {
    Firmware.ClearCalls();
    ASSERT_EQ(Firmware.ConnectController(Ps2.Handle()), EFI_SUCCESS);
    EXPECT_EQ(Updates(), Round == 0 ? std::vector<std::string>{"ConInDev"} : std::vector<std::string>{})
        << "round " << Round;
  }
  // Exactly one instance of the path is left after three rounds, so repeated Starts append no
  // duplicates.
  EXPECT_EQ(Describe(Var(u"ConInDev")), paths::Ps2Keyboard().Text());
  EXPECT_EQ(Firmware.LiveAllocationCount(), Live);
}

}  // namespace
