// The runner on small platforms: removal of held devices and whole adapters, variables that are
// not device paths, and writes that find nothing to change.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/Pcon.h"
#include "support/ToolRun.h"
#include "tool/cli/DefaultPlatform.h"
#include "tool/run/Runner.h"
#include "tool/scenario/Scenario.h"

namespace {

using namespace pctool;

const ActionReport& Action(const Report& R, size_t Index) { return R.Actions.at(Index - 1); }

TEST(Runner, UnplugReleasesHeldDevicesAndTakesAdaptersApartChildrenFirst) {
  Report R = RunJson(R"J({
    "variables": {"ConOut": "PciRoot(0x0)/Pci(0x2,0x0)/AcpiAdr(0x1)"},
    "devices": [
      {"name": "held", "kind": "keyboard", "path": "PciRoot(0x0)/Pci(0x1F,0x0)/Acpi(PNP0303,0x0)", "held-by": "Other"},
      {"name": "gpu", "kind": "graphics-adapter", "path": "PciRoot(0x0)/Pci(0x2,0x0)",
       "outputs": [{"name": "out", "path": "PciRoot(0x0)/Pci(0x2,0x0)/AcpiAdr(0x1)", "text": true}],
       "controllers": [{"name": "hub", "path": "PciRoot(0x0)/Pci(0x2,0x0)/Ctrl(0x0)",
                        "outputs": [{"name": "deep", "path": "PciRoot(0x0)/Pci(0x2,0x0)/Ctrl(0x0)/AcpiAdr(0x2)"}]}]}
    ],
    "actions": [
      {"action": "connect"},
      {"action": "unplug", "device": "held"},
      {"action": "unplug", "device": "gpu"},
      {"action": "plug", "device": "gpu"}
    ]
  })J");
  ASSERT_EQ(R.Actions.size(), 4u);
  const ActionReport& Connect = Action(R, 1);
  ASSERT_FALSE(Connect.Holders.empty());
  EXPECT_EQ(Connect.Holders[0].Device, "held");
  EXPECT_EQ(Connect.Holders[0].HeldBy, "Other");
  EXPECT_EQ(Connect.Dispatch[0].Supported, "EFI_ACCESS_DENIED");

  EXPECT_EQ(Action(R, 2).Status, "EFI_SUCCESS");
  EXPECT_TRUE(Action(R, 2).Dispatch.empty());  // the other driver is not ours to stop

  const ActionReport& Unplug = Action(R, 3);
  EXPECT_EQ(Unplug.Status, "EFI_SUCCESS");
  ASSERT_EQ(Unplug.Dispatch.size(), 1u);
  EXPECT_EQ(Unplug.Dispatch[0].Device, "out");
  EXPECT_EQ(Unplug.Dispatch[0].Stop, "EFI_SUCCESS");
  EXPECT_EQ(Unplug.Dispatch[0].TagsRemoved, std::vector<std::string>{"ConsoleOut"});
  EXPECT_EQ(Unplug.Dispatch[0].VariablesWritten, (std::vector<std::string>{"ConOutDev", "ErrOutDev"}));
  EXPECT_EQ(Unplug.Dispatch[0].KeepsOpen, std::nullopt);
  ASSERT_EQ(Unplug.Tags.size(), 1u);
  EXPECT_EQ(Unplug.Tags[0].Tag, "ConsoleOut");
  EXPECT_FALSE(Unplug.Tags[0].Installed);
  EXPECT_TRUE(Unplug.Holders.empty());  // the handle is gone
  // Both outputs are graphics siblings of the stopped display, so both device variables empty
  // out and are deleted.
  ASSERT_EQ(Unplug.Variables.size(), 2u);
  EXPECT_EQ(Unplug.Variables[0].Before, "PciRoot(0x0)/Pci(0x2,0x0)/AcpiAdr(0x1),PciRoot(0x0)/Pci(0x2,0x0)/Ctrl(0x0)/AcpiAdr(0x2)");
  EXPECT_EQ(Unplug.Variables[0].After, std::nullopt);

  // Plugged again, the adapter gets new handles and the display is chosen again.
  const ActionReport& Plug = Action(R, 4);
  ASSERT_EQ(Plug.Tags.size(), 1u);
  EXPECT_EQ(Plug.Tags[0].Device, "out");
  EXPECT_NE(Plug.Tags[0].Handle, Unplug.Tags[0].Handle);
  ASSERT_EQ(R.Tags.size(), 1u);
  EXPECT_EQ(R.Tags[0].Device, "out");
  EXPECT_EQ(R.Pool.AtEnd, R.Pool.AfterStartup);
}

TEST(Runner, VariablesThatAreNotDevicePathsAndWritesThatChangeNothing) {
  Report R = RunJson(R"J({
    "variables": {"ConIn": {"hex": "01010100"}},
    "devices": [{"name": "kbd", "kind": "keyboard", "path": "PciRoot(0x0)/Pci(0x1F,0x0)/Acpi(PNP0303,0x0)"}],
    "actions": [
      {"action": "connect"},
      {"action": "set-variable", "name": "Nothing", "value": null},
      {"action": "set-variable", "name": "ConIn", "value": {"hex": "7F"}}
    ]
  })J");
  ASSERT_EQ(R.Actions.size(), 3u);
  // A ConIn that is not a device path lists nothing: the fixed keyboard is recorded and released.
  const ActionReport& Connect = Action(R, 1);
  EXPECT_TRUE(Connect.Tags.empty());
  ASSERT_EQ(Connect.Variables.size(), 1u);
  EXPECT_EQ(Connect.Variables[0].Name, "ConInDev");
  EXPECT_EQ(Connect.Variables[0].After, "PciRoot(0x0)/Pci(0x1F,0x0)/Acpi(PNP0303,0x0)");
  EXPECT_EQ(Connect.Holders.at(0).HeldBy, "");
  EXPECT_EQ(Connect.Dispatch.at(0).Start, "EFI_SUCCESS");
  EXPECT_EQ(Connect.Dispatch.at(0).VariablesWritten, std::vector<std::string>{"ConInDev"});
  EXPECT_EQ(Connect.Dispatch.at(0).KeepsOpen, false);

  const ActionReport& Delete = Action(R, 2);
  EXPECT_EQ(Delete.Status, "EFI_NOT_FOUND");
  ASSERT_EQ(Delete.Variables.size(), 1u);
  EXPECT_EQ(Delete.Variables[0].Name, "Nothing");
  EXPECT_EQ(Delete.Variables[0].Writes, 1u);
  EXPECT_FALSE(Delete.Variables[0].Before || Delete.Variables[0].After);

  const ActionReport& Raw = Action(R, 3);
  ASSERT_EQ(Raw.Variables.size(), 1u);
  EXPECT_EQ(Raw.Variables[0].Before, "hex 01010100 (not a device path: node length 1 below 4 at byte 0)");
  EXPECT_EQ(Raw.Variables[0].After, "hex 7F (not a device path: no end-of-path node at byte 0)");
  ASSERT_FALSE(R.Variables.empty());
  EXPECT_EQ(R.Variables[0].Name, "ConIn");
  EXPECT_FALSE(R.Variables[0].IsDevicePath);
  EXPECT_EQ(R.Variables[0].Value, "7F");
}

}  // namespace

namespace {

// Each step's call, in this order (others may come between), in its phase and with its status.
struct TraceStep {
  const char* Label;
  const char* Phase;
  const char* CallPart;
  const char* Status;
};
void ExpectTraceInOrder(const pctool::Report& R, const std::vector<TraceStep>& Steps) {
  size_t At = 0;
  for (const TraceStep& S : Steps) {
    SCOPED_TRACE(S.Label);
    while (At < R.Trace.size() && !(R.Trace[At].Phase == S.Phase && R.Trace[At].Call.find(S.CallPart) != std::string::npos)) At++;
    ASSERT_LT(At, R.Trace.size()) << S.CallPart;
    EXPECT_EQ(R.Trace[At].Status, S.Status) << R.Trace[At].Call;
  }
}

// --trace: the simulator's log, in order, named as the report names things, each with its status.
TEST(Runner, TraceListsTheLoggedCallsInOrderWithTheirStatus) {
  pctool::ScenarioLoad Load = pctool::ParseScenario(R"J({
    "variables": {"ConIn": "PciRoot(0x0)/Pci(0x1F,0x0)/Acpi(PNP0303,0x0)"},
    "devices": [{"name": "kbd", "kind": "keyboard", "path": "PciRoot(0x0)/Pci(0x1F,0x0)/Acpi(PNP0303,0x0)"}],
    "actions": [{"action": "connect"}, {"action": "disconnect", "device": "kbd"}]})J");
  ASSERT_TRUE(Load.Value.has_value());
  EXPECT_TRUE(pctool::RunScenario(*Load.Value).Trace.empty()) << "only when asked";
  EXPECT_FALSE(pctool::RenderJson(pctool::RunScenario(*Load.Value)).contains("trace"));

  const pctool::Report R = pctool::RunScenario(*Load.Value, std::nullopt, true);
  // Each of these in this order (others may come between).
  ExpectTraceInOrder(R, {
      {"the driver publishes its binding", "start-up", "InstallMultipleProtocolInterfaces(h3 text-input binding, DriverBinding, ComponentName, ComponentName2)", "EFI_SUCCESS"},
      {"the keyboard appears", "platform", "InstallProtocolInterface(h", "EFI_SUCCESS"},
      {"Supported tests the path", "Action 1", "OpenProtocol(h9 kbd, device-path, agent h3 text-input binding, TEST_PROTOCOL)", "EFI_SUCCESS"},
      {"Start records the keyboard", "Action 1", "SetVariable(ConInDev, global, BS+RT)", "EFI_SUCCESS"},
      {"Start tags it", "Action 1", "InstallProtocolInterface(h9 kbd, ConsoleIn)", "EFI_SUCCESS"},
      {"the binding call, as it returns", "Action 1", "DriverBinding.Start(text-input, h9 kbd)", "EFI_SUCCESS"},
      {"the output binding is refused", "Action 1", "OpenProtocol(h9 kbd, text-output, agent h6 text-output binding, BY_DRIVER)", "EFI_UNSUPPORTED"},
      {"Stop removes the tag", "Action 2", "UninstallProtocolInterface(h9 kbd, ConsoleIn)", "EFI_SUCCESS"},
      {"Stop releases the keyboard", "Action 2", "CloseProtocol(h9 kbd, text-input, agent h3 text-input binding)", "EFI_SUCCESS"},
      {"Stop itself", "Action 2", "DriverBinding.Stop(text-input, h9 kbd)", "EFI_SUCCESS"},
  });
  // Every SetVariable the report counts is in the trace, and no other.
  size_t Writes = 0, Traced = 0;
  for (const pctool::ActionReport& A : R.Actions) {
    for (const pctool::VariableChange& V : A.Variables) Writes += V.Writes;
  }
  for (const pctool::TraceEntry& T : R.Trace) Traced += T.Call.rfind("SetVariable(", 0) == 0 && T.Phase != "start-up";
  EXPECT_EQ(Traced, Writes);
  EXPECT_NE(pctool::RenderText(R, false).find("Trace: firmware-service calls in order"), std::string::npos);
  EXPECT_EQ(pctool::RenderJson(R)["trace"].size(), R.Trace.size());
}

// The trace holds every service of the firmware's tables the driver calls, not only installs,
// opens and SetVariable: the desktop's start-up looks protocols up and creates its events, and
// each Start reads ConIn (its size first) into pool it frees again.
TEST(Runner, TraceHoldsEveryServiceTheDriverCalls) {
  pctool::ScenarioLoad Load = pctool::ParseScenario(pctool::BuiltInDesktopScenario());
  ASSERT_TRUE(Load.Value.has_value());
  const pctool::Report R = pctool::RunScenario(*Load.Value, std::nullopt, true);
  ExpectTraceInOrder(R, {
      {"the HII string protocol is found", "start-up", "LocateProtocol(hii-string)", "EFI_SUCCESS"},
      {"no SMM here", "start-up", "LocateProtocol(smm-base)", "EFI_NOT_FOUND"},
      {"a notification event", "start-up", "CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK): event 1", "EFI_SUCCESS"},
      {"registered for its protocol", "start-up", "RegisterProtocolNotify(pointer-conversion, event 1)", "EFI_SUCCESS"},
      {"signalled once at once", "start-up", "SignalEvent(event 1)", "EFI_SUCCESS"},
      {"the exit-boot member", "start-up", "CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, group exit-boot-services): event 2", "EFI_SUCCESS"},
      {"Start asks ConIn's size", "Action 1", "GetVariable(ConIn, global, 0-byte buffer): 122 bytes", "EFI_BUFFER_TOO_SMALL"},
      {"takes pool for it", "Action 1", "AllocatePool(EfiBootServicesData, 122 bytes)", "EFI_SUCCESS"},
      {"reads it", "Action 1", "GetVariable(ConIn, global, 122-byte buffer): 122 bytes", "EFI_SUCCESS"},
      {"frees the pool", "Action 1", "FreePool(122 bytes of EfiBootServicesData)", "EFI_SUCCESS"},
      {"no ConInDev yet", "Action 1", "GetVariable(ConInDev, global, 0-byte buffer)", "EFI_NOT_FOUND"},
      {"records the keyboard", "Action 1", "SetVariable(ConInDev, global, BS+RT)", "EFI_SUCCESS"},
      {"the Start returns", "Action 1", "DriverBinding.Start(text-input, h9 ps2-keyboard)", "EFI_SUCCESS"},
  });
  // The driver gives back, in the same action, the pool it takes and the buffers the firmware
  // hands it (open information, protocol lists, handle lists), and each free is of a live buffer.
  size_t Allocations = 0, Handed = 0, Frees = 0;
  for (const pctool::TraceEntry& T : R.Trace) {
    if (T.Phase != "Action 1") continue;
    Allocations += T.Call.rfind("AllocatePool(", 0) == 0;
    Handed += (T.Call.rfind("OpenProtocolInformation(", 0) == 0 || T.Call.rfind("ProtocolsPerHandle(", 0) == 0 ||
               T.Call.rfind("LocateHandleBuffer(", 0) == 0) && T.Status == "EFI_SUCCESS";
    if (T.Call.rfind("FreePool(", 0) == 0) {
      Frees++;
      EXPECT_EQ(T.Status, "EFI_SUCCESS") << T.Call;
    }
  }
  EXPECT_GT(Allocations, 0u);
  EXPECT_GT(Handed, 0u);
  EXPECT_EQ(Frees, Allocations + Handed);
}

// Calls of the platform's protocols are traced too (names, never values, which may be addresses),
// and the tool's own reads of the flash map through the driver's lookups are not.
TEST(Runner, TraceHoldsProtocolCallsButNotTheToolsOwnReads) {
  PconResult Run = Pcon({"run", Example("platform-services.json"), "--trace", "--json"});
  ASSERT_EQ(Run.Status, 0) << Run.Err;
  const nlohmann::json Trace = nlohmann::json::parse(Run.Out)["trace"];
  struct Expected {
    const char* Call;
    const char* Status;
  } Calls[] = {
      {"configuration-database.Get64(flash-map, 0x30000017)", "-"},
      {"hash.GetHashSize(sha256)", "EFI_SUCCESS"},
      {"hash.Hash(sha256, 15 bytes)", "EFI_SUCCESS"},
      {"hii-database.NewPackageList(string-package-list)", "EFI_SUCCESS"},
  };
  for (const Expected& E : Calls) {
    SCOPED_TRACE(E.Call);
    bool Seen = false;
    for (const auto& T : Trace) {
      if (T["call"] != E.Call || T["when"] != "start-up") continue;
      Seen = true;
      EXPECT_EQ(T["status"], E.Status);
    }
    EXPECT_TRUE(Seen);
  }
  // While the devices are created only their protocols are installed (and opened by their
  // drivers): the report's reading of the flash map after start-up leaves nothing here.
  for (const auto& T : Trace) {
    if (T["when"] != "platform") continue;
    const std::string Call = T["call"];
    EXPECT_TRUE(Call.rfind("InstallProtocolInterface(", 0) == 0 || Call.rfind("OpenProtocol(", 0) == 0) << Call;
  }
}

}  // namespace
