// Connects and disconnects with each pool allocation failing in turn: no crash, no leak, each
// device variable either unchanged or holding exactly what an undisturbed run leaves, each binding
// holding the controller as an undisturbed Start does or not at all (and then having changed
// nothing), and nothing held after the disconnect.
#include <functional>

#include "support/Console.h"

using namespace sim;

namespace {

// One case of the test: a label for failure messages, and a builder that runs again on each fresh
// rig, so every attempt starts from the same variables and devices.
struct Scenario {
  const char* Label;
  // Builds the platform and variables on a fresh rig; returns the controller to connect.
  std::function<EFI_HANDLE(ConsoleRig&)> Build;
};

using Snapshot = std::vector<std::optional<std::vector<uint8_t>>>;

// A variable that is missing is kept as an empty optional, so it compares equal only to another
// missing one.
Snapshot DeviceVariables(const sim::Firmware& F) {
  Snapshot Out;
  for (const char16_t* Name : {u"ConInDev", u"ConOutDev", u"ErrOutDev"}) {
    Out.push_back(VarBytesOn(F, Name));
  }
  return Out;
}

// Each variable equals its value in one of the allowed snapshots and is a valid list.
void ExpectEachVariableIn(const sim::Firmware& F, std::initializer_list<const Snapshot*> Allowed,
                          const std::string& Where) {
  const Snapshot Now = DeviceVariables(F);
  const char* Names[] = {"ConInDev", "ConOutDev", "ErrOutDev"};
  for (size_t Index = 0; Index < Now.size(); Index++) {
    bool Found = false;
    // A variable passes if it matches that slot in any allowed snapshot; two optionals also
    // compare equal when both are missing.
    for (const Snapshot* S : Allowed) Found |= (*S)[Index] == Now[Index];
    // On failure the bytes are shown as device-path text, for reading.
    EXPECT_TRUE(Found) << Where << ": " << Names[Index] << " is "
                       << (Now[Index] ? DevicePath::Parse(Now[Index]->data(), Now[Index]->size()).Text()
                                      : std::string("(missing)"));
    if (Now[Index]) {
      ExactBytes Bytes(*Now[Index]);
      EXPECT_TRUE(ValidWithin(Bytes)) << Where << ": " << Names[Index] << " is not a valid list";
    }
  }
}

// What each binding holds of the controller: its tags and its BY_DRIVER open.
struct Holding {
  // InTag, OutTag and ErrTag come from the console device GUIDs on the controller; the opens are
  // the bindings' BY_DRIVER opens of the text protocols.
  bool InTag, InOpen;
  bool OutTag, ErrTag, OutOpen;
  // Input and Output tell whether a binding holds anything at all; SameInput and SameOutput
  // compare all of its flags with another holding.
  bool Input() const { return InTag || InOpen; }
  bool Output() const { return OutTag || ErrTag || OutOpen; }
  bool SameInput(const Holding& O) const { return InTag == O.InTag && InOpen == O.InOpen; }
  bool SameOutput(const Holding& O) const {
    return OutTag == O.OutTag && ErrTag == O.ErrTag && OutOpen == O.OutOpen;
  }
};

Holding HoldingOf(const sim::Firmware& F, EFI_HANDLE Controller) {
  return {F.HasProtocol(Controller, ConsoleInDeviceGuid),
          OpenBy(F, Controller, EFI_SIMPLE_TEXT_INPUT_PROTOCOL::Guid, TextInBinding.DriverBindingHandle),
          F.HasProtocol(Controller, ConsoleOutDeviceGuid),
          F.HasProtocol(Controller, StandardErrorDeviceGuid),
          OpenBy(F, Controller, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::Guid, TextOutBinding.DriverBindingHandle)};
}

// After a connect with one allocation failing, each binding holds the controller as an
// undisturbed Start does, or holds nothing and has changed none of its variables (it could not
// tell whether the device is listed and gave it back).
void ExpectStartedOrUntouched(const sim::Firmware& F, EFI_HANDLE Controller, const Holding& Started,
                              const Snapshot& Before, const std::string& Where) {
  // Each binding must hold exactly what the undisturbed Start held, or nothing. A partial hold,
  // such as the output tag without ErrTag, fails. When a binding does not match, its variables
  // must still be as they were before the connect.
  const Holding Now = HoldingOf(F, Controller);
  const Snapshot Variables = DeviceVariables(F);
  EXPECT_TRUE(Now.SameInput(Started) || !Now.Input()) << Where << ": the input binding's tag or open";
  if (!Now.SameInput(Started)) {
    EXPECT_EQ(Variables[0], Before[0]) << Where << ": ConInDev changed by a Start that gave the device back";
  }
  EXPECT_TRUE(Now.SameOutput(Started) || !Now.Output()) << Where << ": the output binding's tags or open";
  if (!Now.SameOutput(Started)) {
    EXPECT_EQ(Variables[1], Before[1]) << Where << ": ConOutDev changed by a Start that gave the device back";
    EXPECT_EQ(Variables[2], Before[2]) << Where << ": ErrOutDev changed by a Start that gave the device back";
  }
}

// After disconnect neither binding may hold a tag or an open, whatever happened earlier.
void ExpectReleased(const sim::Firmware& F, EFI_HANDLE Controller, const std::string& Where) {
  const Holding Now = HoldingOf(F, Controller);
  EXPECT_FALSE(Now.Input() || Now.Output()) << Where << ": a tag or an open is left after disconnect";
}

// ConIn lists the keyboard's path only when Listed, and then after another entry; ConInDev is
// preset to a list that Start may change.
EFI_HANDLE Keyboard(ConsoleRig& Rig, const DevicePath& Path, bool Listed) {
  SetVarOn(Rig.Firmware, u"ConIn", Listed ? paths::Other() + Path : paths::Other());
  SetVarOn(Rig.Firmware, u"ConInDev", paths::Other() + paths::UsbKeyboard(7));
  return Rig.Devices.AddKeyboard(Path).Handle();
}

// ConOut holds the path alone or paths::Other(), and ErrOut appends the path to paths::Other();
// the device variables are preset, so any change shows against Before.
EFI_HANDLE Display(ConsoleRig& Rig, const DevicePath& Path, bool InConOut, bool InErrOut) {
  SetVarOn(Rig.Firmware, u"ConOut", InConOut ? Path : paths::Other());
  SetVarOn(Rig.Firmware, u"ErrOut", InErrOut ? paths::Other() + Path : paths::Other());
  SetVarOn(Rig.Firmware, u"ConOutDev", paths::Other() + paths::Ps2Keyboard());
  SetVarOn(Rig.Firmware, u"ErrOutDev", paths::Other());
  return Rig.Devices.AddTextDisplay(Path).Handle();
}

const DevicePath UsbDisplay = PciRoot(0) / Pci(0x14, 0) / Usb(4, 0);

std::vector<Scenario> Scenarios() {
  return {
      {"keyboard: removable, listed", [](ConsoleRig& R) { return Keyboard(R, paths::HubKeyboard(), true); }},
      {"keyboard: removable, not listed", [](ConsoleRig& R) { return Keyboard(R, paths::UsbKeyboard(), false); }},
      {"keyboard: fixed, listed", [](ConsoleRig& R) { return Keyboard(R, paths::Ps2Keyboard(), true); }},
      {"keyboard: fixed, not listed", [](ConsoleRig& R) { return Keyboard(R, paths::Ps2Keyboard(), false); }},
      {"display: removable, ConOut and ErrOut", [](ConsoleRig& R) { return Display(R, UsbDisplay, true, true); }},
      {"display: removable, neither", [](ConsoleRig& R) { return Display(R, UsbDisplay, false, false); }},
      {"display: fixed, ConOut and ErrOut", [](ConsoleRig& R) { return Display(R, paths::Serial(), true, true); }},
      {"display: fixed, ConOut only", [](ConsoleRig& R) { return Display(R, paths::Serial(), true, false); }},
      {"display: fixed, ErrOut only", [](ConsoleRig& R) { return Display(R, paths::Serial(), false, true); }},
      {"display: fixed, neither", [](ConsoleRig& R) { return Display(R, paths::Serial(), false, false); }},
      {"serial terminal on both bindings",
       [](ConsoleRig& R) {
         // The terminal is named in ConIn and ErrOut but not in ConOut, and ConOutDev starts with
         // a keyboard path, so the two bindings meet it with differently prepared lists.
         SetVarOn(R.Firmware, u"ConIn", paths::Serial());
         SetVarOn(R.Firmware, u"ErrOut", paths::Serial());
         SetVarOn(R.Firmware, u"ConOutDev", paths::UsbKeyboard());
         return R.Devices.AddSerialTerminal(paths::Serial()).Handle();
       }},
      {"graphics adapter with four outputs",
       [](ConsoleRig& R) {
         // The adapter is given three outputs and controller 0 a fourth. ConOut names
         // paths::Output with a value that none of these four uses, and the display is attached to
         // child 1.
         Device& Gpu = R.Devices.AddGraphicsAdapter(
             paths::Gpu(), {AcpiAdr(0x80010100), AcpiAdr(0x80010200), AcpiAdr(0x80010300)});
         Gpu.AddController(0).AddOutput(AcpiAdr(0x80010400));
         SetVarOn(R.Firmware, u"ConOut", paths::Output(0x80010900));
         SetVarOn(R.Firmware, u"ConOutDev", paths::Serial());
         return Gpu.Child(1).AttachTextDisplay().Handle();
       }},
      // More controllers than the search's first record of them holds, so that record grows.
      {"graphics adapter with nine controllers",
       [](ConsoleRig& R) {
         Device& Gpu = R.Devices.AddGraphicsAdapter(paths::Gpu(), {AcpiAdr(0x80010100)});
         for (uint32_t Number = 0; Number < 9; Number++) {
           Gpu.AddController(Number).AddOutput(AcpiAdr(0x80010200 + Number));
         }
         SetVarOn(R.Firmware, u"ErrOut", paths::Output(0x80010100));
         return Gpu.Child(0).AttachTextDisplay().Handle();
       }},
  };
}

// For each scenario, one undisturbed run counts the allocations of connect and of disconnect. Each
// count then drives a loop that reruns the scenario with one allocation made to fail.
TEST(AllocationFailure, EveryAllocationOfConnectAndDisconnectFailsInTurn) {
  for (const Scenario& Case : Scenarios()) {
    // An undisturbed run gives the allocation totals and the expected variables.
    uint64_t StartTotal = 0, StopTotal = 0;
    Snapshot Before, Started, Stopped;
    Holding StartedHolding{};
    {
      ConsoleRig Rig;
      EFI_HANDLE Controller = Case.Build(Rig);
      Before = DeviceVariables(Rig.Firmware);
      uint64_t Count = Rig.Firmware.AllocationCount();
      ASSERT_EQ(Rig.Firmware.ConnectController(Controller), EFI_SUCCESS) << Case.Label;
      StartTotal = Rig.Firmware.AllocationCount() - Count;
      Started = DeviceVariables(Rig.Firmware);
      StartedHolding = HoldingOf(Rig.Firmware, Controller);
      Count = Rig.Firmware.AllocationCount();
      Rig.Firmware.DisconnectController(Controller);
      StopTotal = Rig.Firmware.AllocationCount() - Count;
      Stopped = DeviceVariables(Rig.Firmware);
      // A connect that allocated nothing would leave the connect loop empty and the case untested;
      // a disconnect total of 0 only skips its loop.
      ASSERT_GT(StartTotal, 0u) << Case.Label;
    }

    for (uint64_t K = 1; K <= StartTotal; K++) {
      const std::string Where = std::string(Case.Label) + ", connect, allocation " +
                                std::to_string(K) + " of " + std::to_string(StartTotal);
      ConsoleRig Rig;
      EFI_HANDLE Controller = Case.Build(Rig);
      // Taken after Build and before the connect, so equality later means the connect, and then
      // the disconnect, left nothing allocated.
      const size_t Live = Rig.Firmware.LiveAllocationCount();
      Rig.Firmware.FailAllocation(K);
      Rig.Firmware.ConnectController(Controller);
      // Set back to 0 right after the connect, before the checks and the disconnect.
      Rig.Firmware.FailAllocation(0);
      // After a connect with a failed allocation, each variable may be as before or as the
      // undisturbed connect left it, and nothing else.
      ExpectEachVariableIn(Rig.Firmware, {&Before, &Started}, Where);
      ExpectStartedOrUntouched(Rig.Firmware, Controller, StartedHolding, Before, Where);
      EXPECT_EQ(Rig.Firmware.LiveAllocationCount(), Live) << Where;
      Rig.Firmware.DisconnectController(Controller);
      // After disconnect, each variable must match Before or the undisturbed disconnect's result.
      ExpectEachVariableIn(Rig.Firmware, {&Before, &Stopped}, Where + ", after disconnect");
      ExpectReleased(Rig.Firmware, Controller, Where);
      EXPECT_EQ(Rig.Firmware.LiveAllocationCount(), Live) << Where << ", after disconnect";
      EXPECT_EQ(Rig.Firmware.BadFreeCount(), 0u) << Where;
    }

    for (uint64_t K = 1; K <= StopTotal; K++) {
      const std::string Where = std::string(Case.Label) + ", disconnect, allocation " +
                                std::to_string(K) + " of " + std::to_string(StopTotal);
      ConsoleRig Rig;
      EFI_HANDLE Controller = Case.Build(Rig);
      const size_t Live = Rig.Firmware.LiveAllocationCount();
      // Here the connect must succeed undisturbed; only the disconnect has an allocation fail, and
      // it must still return EFI_SUCCESS.
      ASSERT_EQ(Rig.Firmware.ConnectController(Controller), EFI_SUCCESS) << Where;
      Rig.Firmware.FailAllocation(K);
      EXPECT_EQ(Rig.Firmware.DisconnectController(Controller), EFI_SUCCESS) << Where;
      Rig.Firmware.FailAllocation(0);
      // A disconnect hit by a failure may leave the variables as the connect left them or as an
      // undisturbed disconnect does, but it must still release everything.
      ExpectEachVariableIn(Rig.Firmware, {&Started, &Stopped}, Where);
      ExpectReleased(Rig.Firmware, Controller, Where);
      EXPECT_EQ(Rig.Firmware.LiveAllocationCount(), Live) << Where;
      EXPECT_EQ(Rig.Firmware.BadFreeCount(), 0u) << Where;
    }
    // Prints each scenario's totals: the label padded to 40 columns, then the two counts in
    // two-digit fields.
    std::printf("%-40s connect: %2llu allocations, disconnect: %2llu allocations\n", Case.Label,
                static_cast<unsigned long long>(StartTotal), static_cast<unsigned long long>(StopTotal));
  }
}

}  // namespace
