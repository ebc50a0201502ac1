// The reasons the report gives, one case per row of the driver's two decision tables
// (docs/decisions.md) and per kind of refusal: each must name the answer the driver's own
// predicates gave and the outcome that followed.
#include <gtest/gtest.h>

#include "tool/scenario/Explain.h"
#include "tool/run/Runner.h"
#include "tool/scenario/Scenario.h"

namespace {

using namespace pctool;

// kKbd and kCom share the prefix PciRoot(0x0)/Pci(0x1F,0x0). The two USB paths carry a USB node,
// which the cases below expect to make a device removable.
const char* const kKbd = "PciRoot(0x0)/Pci(0x1F,0x0)/Acpi(PNP0303,0x0)";
const char* const kUsbKbd = "PciRoot(0x0)/Pci(0x14,0x0)/USB(0x3,0x0)";
const char* const kCom = "PciRoot(0x0)/Pci(0x1F,0x0)/Serial(0x0)";
const char* const kUsbDisplay = "PciRoot(0x0)/Pci(0x14,0x0)/USB(0x4,0x0)";

// Builds one device object. A null Path writes JSON null. Extra goes in just before the closing
// brace, so it must begin with a comma, as in `, "held-by": "KvmDriver"`. Device("k", "keyboard",
// kKbd) gives {"name": "k", "kind": "keyboard", "path":
// "PciRoot(0x0)/Pci(0x1F,0x0)/Acpi(PNP0303,0x0)"}.
std::string Device(const char* Name, const char* Kind, const char* Path, const char* Extra = "") {
  return std::string(R"J({"name": ")J") + Name + R"J(", "kind": ")J" + Kind + R"J(", "path": )J" +
         (Path ? "\"" + std::string(Path) + "\"" : "null") + Extra + "}";
}

// One adapter with two outputs, dp (text) and hdmi, both under the adapter's own path. The cases
// treat an entry naming either output as a graphics sibling of the other.
const char* const kGpu = R"J({"name": "gpu", "kind": "graphics-adapter", "path": "PciRoot(0x0)/Pci(0x2,0x0)",
  "outputs": [{"name": "dp", "path": "PciRoot(0x0)/Pci(0x2,0x0)/AcpiAdr(0x80010100)", "text": true},
              {"name": "hdmi", "path": "PciRoot(0x0)/Pci(0x2,0x0)/AcpiAdr(0x80010200)"}]})J";

// Each case is a one-device scenario with a single connect action. The test checks the reason on
// the first dispatch row for the given handle and binding that has one: a summary fragment, the
// removable flag, the present listings, and whether a refusal is given.
TEST(Explain, EachDecisionTableRowAndRefusalIsNamed) {
  struct Case {
    const char* Label;
    std::string Variables;  // the "variables" object
    std::string Device;     // one device
    const char* Handle;     // the handle whose row is checked
    const char* Binding;
    std::optional<bool> Removable;
    const char* Listing;     // "ConIn:1:exact", "ConOut:0:", ... (variable:instance:match), or ""
    // Matched as a substring of the summary, not the whole text.
    const char* SummaryPart;
  } Cases[] = {
      // Text input.
      {"input, fixed, listed", std::string(R"J({"ConIn": ")J") + kKbd + "\"}", Device("k", "keyboard", kKbd), "k",
       "text-input", false, "ConIn:1:exact", "recorded in ConInDev and made a console (ConsoleIn)"},
      {"input, fixed, not listed", std::string(R"J({"ConIn": ")J") + kCom + "\"}", Device("k", "keyboard", kKbd), "k",
       "text-input", false, "ConIn:0:", "recorded in ConInDev as a candidate only and released: not a console"},
      {"input, fixed, ConIn absent", "{}", Device("k", "keyboard", kKbd), "k", "text-input", false, "",
       "ConIn is absent: recorded in ConInDev as a candidate only"},
      {"input, removable, listed", std::string(R"J({"ConIn": ")J") + kUsbKbd + "\"}", Device("k", "keyboard", kUsbKbd), "k",
       "text-input", true, "ConIn:1:exact", "removable (USB(0x3,0x0)); ConIn instance 1 matches exactly: a console at once (ConsoleIn), and recorded in ConInDev"},
      {"input, removable, class entry only", R"J({"ConIn": "UsbHID(0xFFFF,0xFFFF,0x1,0x1)"})J", Device("k", "keyboard", kUsbKbd),
       "k", "text-input", true, "ConIn:0:", "as every hot-plugged input is; not recorded in ConInDev"},
      // Text output.
      {"output, fixed, ConOut and ErrOut", std::string(R"J({"ConOut": ")J") + kCom + R"J(", "ErrOut": ")J" + kCom + "\"}",
       Device("c", "serial-terminal", kCom), "c", "text-output", false, "ConOut:1:exact ErrOut:1:exact",
       "made a console output (ConsoleOut) and standard error (StandardError)"},
      {"output, fixed, ConOut only", std::string(R"J({"ConOut": ")J") + kCom + "\"}", Device("c", "serial-terminal", kCom), "c",
       "text-output", false, "ConOut:1:exact", "ErrOut is absent: recorded in ConOutDev and ErrOutDev, and made a console output (ConsoleOut)"},
      {"output, fixed, ErrOut only", std::string(R"J({"ErrOut": ")J") + kCom + "\"}", Device("c", "serial-terminal", kCom), "c",
       "text-output", false, "ErrOut:1:exact", "and made standard error (StandardError)"},
      {"output, fixed, neither", "{}", Device("c", "serial-terminal", kCom), "c", "text-output", false, "",
       "as a candidate only, and released: not a console"},
      {"output, removable, listed", std::string(R"J({"ConOut": ")J") + kUsbDisplay + "\"}",
       Device("u", "text-display", kUsbDisplay), "u", "text-output", true, "ConOut:1:exact",
       "a console output at once (ConsoleOut), never standard error; recorded in ConOutDev"},
      {"output, removable, not listed", "{}", Device("u", "text-display", kUsbDisplay), "u", "text-output", true, "",
       "recorded in neither ConOutDev nor ErrOutDev"},
      {"output on an adapter, listed by a sibling", R"J({"ConOut": "PciRoot(0x0)/Pci(0x2,0x0)/AcpiAdr(0x80010200)"})J", kGpu,
       "dp", "text-output", false, "ConOut:1:graphics sibling",
       "PciRoot(0x0)/Pci(0x2,0x0)/AcpiAdr(0x80010200) is a graphics sibling (another output of the same adapter); "
       "ErrOut is absent: recorded in ConOutDev and ErrOutDev as every graphics output of gpu"},
      // Refusals.
      {"refused: no device path", "{}", Device("s", "serial-terminal", nullptr), "s", "text-input", std::nullopt, "",
       "refused: no device path"},
      {"refused: held by another driver", "{}", Device("k", "keyboard", kKbd, R"J(, "held-by": "KvmDriver")J"), "k",
       "text-input", std::nullopt, "", "refused: the simple text input protocol is held by KvmDriver (opened BY_DRIVER)"},
      {"refused: not a console protocol", "{}", Device("k", "keyboard", kKbd), "k", "text-output", std::nullopt, "",
       "refused: not a console for this binding: no simple text output protocol"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    // The variables object and the device are spliced into a fixed scenario whose only action is
    // connect.
    std::string Json = R"J({"variables": )J" + C.Variables + R"J(, "devices": [)J" + C.Device +
                       R"J(], "actions": [{"action": "connect"}]})J";
    ScenarioLoad Load = ParseScenario(Json);
    ASSERT_TRUE(Load.Value.has_value()) << FormatScenarioError("case", Load.Errors.front());
    Report R = RunScenario(*Load.Value);
    const DispatchReport* Row = nullptr;
    // The !Row test keeps the first matching row, even if later rows for the same handle and
    // binding also carry a reason.
    for (const DispatchReport& D : R.Actions.at(0).Dispatch) {
      if (D.Device == C.Handle && D.Binding == C.Binding && D.Why && !Row) Row = &D;
    }
    ASSERT_NE(Row, nullptr);
    const ReasonReport& Why = *Row->Why;
    EXPECT_NE(Why.Summary.find(C.SummaryPart), std::string::npos) << Why.Summary;
    EXPECT_EQ(Why.Removable, C.Removable);
    std::string Listings;
    for (const ListingReport& L : Why.Listings) {
      // Listings not marked present are skipped, so a variable missing from "variables" adds
      // nothing and an empty string is expected.
      if (!L.Present) continue;
      // Present listings are joined with single spaces in report order. A terminal listed in both
      // ConOut and ErrOut gives "ConOut:1:exact ErrOut:1:exact".
      Listings += (Listings.empty() ? "" : " ") + L.Variable + ":" + std::to_string(L.Instance) + ":" + L.Match;
    }
    EXPECT_EQ(Listings, C.Listing);
    // A refusal text must appear exactly when the case gives no removable value.
    EXPECT_EQ(Why.Refusal.empty(), C.Removable.has_value());
  }
}

TEST(Explain, RemovableNodeAndInstancesFollowTheDriver) {
  // Parses a scenario whose only content is variable X, so RemovableNode and PathInstances get the
  // same binary device path the parser produces for console variables.
  auto Bytes = [](const char* Text) {
    ScenarioLoad L = ParseScenario(std::string(R"J({"variables": {"X": ")J") + Text + "\"}}");
    return L.Value->Variables.at(0).Data;
  };
  // With both a PcCard and a USB node in the path, the PcCard node is the one reported. An entry
  // made only of UsbWwid is reported with its quotes unescaped. The fixed keyboard path has no
  // removable node.
  EXPECT_EQ(RemovableNode(Bytes("PciRoot(0x0)/Pci(0x1C,0x0)/PcCard(0x0)/USB(0x1,0x0)")), "PcCard(0x0)");
  EXPECT_EQ(RemovableNode(Bytes("UsbWwid(0x46B,0xFF10,0x0,\\\"B\\\")")), "UsbWwid(0x46B,0xFF10,0x0,\"B\")");
  EXPECT_EQ(RemovableNode(Bytes(kKbd)), std::nullopt);
  // Commas split a variable into instances, so three entries give three instances.
  EXPECT_EQ(PathInstances(Bytes("USB(0x1,0x0),USB(0x2,0x0),Pci(0x1,0x0)")).size(), 3u);
  // A node running past the data ends the walk; what came before still counts.
  std::vector<uint8_t> Cut = Bytes("USB(0x1,0x0),USB(0x2,0x0)");
  // Cutting 6 bytes from the end leaves the second instance's last node claiming more bytes than
  // remain. The walk stops there, and only the first instance counts.
  Cut.resize(Cut.size() - 6);
  EXPECT_EQ(PathInstances(Cut).size(), 1u);
}

// ConIn's second instance is a USB class entry and is warned about at variables.ConIn. The
// ConInDev entry draws no warning in the two checked. The ConOut set by the action is warned at
// actions[0].value.
TEST(Explain, UnmatchedConsoleEntriesAreWarnedAtTheirPath) {
  ScenarioLoad Load = ParseScenario(std::string(R"J({
    "variables": {"ConIn": ")J") + kKbd + R"J(,UsbHID(0xFFFF,0xFFFF,0x1,0x1)",
                  "ConInDev": "USB(0x9,0x0)",
                  "ErrOut": "PciRoot(0x0)/Pci(0x2,0x0)/AcpiAdr(0x80010300)"},
    "devices": [)J" + Device("k", "keyboard", kKbd) + "," + kGpu + R"J(],
    "actions": [{"action": "set-variable", "name": "ConOut", "value": "Pci(0x7,0x0)"}]})J");
  ASSERT_TRUE(Load.Value.has_value());
  // Exactly two warnings, in this order: the ConIn entry first, then the action's value.
  ASSERT_EQ(Load.Warnings.size(), 2u);
  EXPECT_EQ(Load.Warnings[0].Where, "variables.ConIn");
  EXPECT_NE(Load.Warnings[0].Message.find("instance 2 UsbHID(0xFFFF,0xFFFF,0x1,0x1) matches no device"), std::string::npos);
  EXPECT_NE(Load.Warnings[0].Message.find("a USB class entry never matches"), std::string::npos);
  // ErrOut's third output of the adapter is a sibling of the two that exist: no warning.
  EXPECT_EQ(Load.Warnings[1].Where, "actions[0].value");
  EXPECT_EQ(Load.Warnings[1].Message.find("USB class"), std::string::npos);
  // The same warnings are also kept on the loaded scenario itself.
  EXPECT_EQ(Load.Value->Warnings.size(), 2u);
}

// A near miss names the closest device and the first node where the two part; a device that is
// never on the platform is warned about, and its entries match nothing.
TEST(Explain, NearMissesNameTheClosestDeviceAndTheNodeThatDiffers) {
  // The terminal's path has five nodes, with VenVt100() as node 5. The cases count nodes from 1:
  // an entry that stops after Serial(0x0) leaves the device going on at node 4.
  const std::string Uart = "PciRoot(0x0)/Pci(0x1F,0x0)/Serial(0x0)/Uart(115200,8,N,1)/VenVt100()";
  struct Case {
    const char* Label;
    std::string Entry;
    const char* Present;  // the terminal's "present"
    std::vector<std::string> Warnings;  // "WHERE: part of the message"
  } Cases[] = {
      {"another terminal type", "PciRoot(0x0)/Pci(0x1F,0x0)/Serial(0x0)/Uart(115200,8,N,1)/VenPcAnsi()", "true",
       {"variables.ConOut: closest: uart2, differs at node 5: VenPcAnsi() vs VenVt100()"}},
      {"an entry that stops short", "PciRoot(0x0)/Pci(0x1F,0x0)/Serial(0x0)", "true",
       {"variables.ConOut: closest: uart2, whose path goes on at node 4 with Uart(115200,8,N,1)"}},
      {"an entry that goes on", Uart + "/Ctrl(0x1)", "true",
       {"variables.ConOut: closest: uart2, whose path ends where the entry goes on with Ctrl(0x1)"}},
      {"nothing in common", "PciRoot(0x1)/Pci(0x3,0x0)", "true", {"variables.ConOut: no device shares even its first node"}},
      {"the exact device, never present", Uart, "false",
       {"devices[0].present: \"uart2\" is never present", "variables.ConOut: instance 1"}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    // One serial terminal named uart2 is always on this path. Only its "present" flag and the
    // ConOut entry change between cases.
    ScenarioLoad Load = ParseScenario(R"J({"variables": {"ConOut": ")J" + C.Entry + R"J("},
      "devices": [{"name": "uart2", "kind": "serial-terminal", "present": )J" + C.Present + R"J(, "path": ")J" + Uart + R"J("}]})J");
    ASSERT_TRUE(Load.Value.has_value());
    std::vector<std::string> Lines;
    for (const ScenarioError& W : Load.Warnings) Lines.push_back(W.Where + ": " + W.Message);
    // The warning count must match the case, so the never-present case must give both its
    // warnings, in the listed order.
    ASSERT_EQ(Lines.size(), C.Warnings.size());
    for (size_t I = 0; I < Lines.size(); I++) {
      const std::string& Want = C.Warnings[I];
      // Each wanted line is split at its first ": ". The part before it must be the start of the
      // warning line, and the rest must appear somewhere in it. For example, the location
      // "devices[0].present" is checked together with the fragment "\"uart2\" is never present".
      const size_t Colon = Want.find(": ");
      EXPECT_EQ(Lines[I].rfind(Want.substr(0, Colon), 0), 0u) << Lines[I];
      EXPECT_NE(Lines[I].find(Want.substr(Colon + 2)), std::string::npos) << Lines[I];
    }
  }
}

// The final state's console table: each instance of ConIn, ConOut and ErrOut with the devices it
// lists and whether each is up ("ConOut #1 -> dp, up; #2 -> nothing").
TEST(Explain, ConsoleTableListsEachInstanceWithItsDevicesAndTheirState) {
  // The two outputs of kGpu. An entry naming Hdmi is expected to be shown against dp as a graphics
  // sibling.
  const std::string Dp = "PciRoot(0x0)/Pci(0x2,0x0)/AcpiAdr(0x80010100)";
  const std::string Hdmi = "PciRoot(0x0)/Pci(0x2,0x0)/AcpiAdr(0x80010200)";
  struct Case {
    const char* Label;
    std::string Variables;
    std::string Devices;
    std::string Actions;
    // Variables with no instance appear as "Var absent". An instance that matches nothing appears
    // as "Var #N -> nothing".
    std::string Want;  // "Var #N -> device (match) state; ..." joined by " | "
  } Cases[] = {
      {"listed and up, then nothing", R"J({"ConOut": ")J" + Dp + "," + kCom + R"J(", "ConIn": ")J" + kKbd + "\"}",
       kGpu + std::string(",") + Device("k", "keyboard", kKbd), R"J([{"action": "connect"}])J",
       "ConIn #1 -> k (exact) up | ConOut #1 -> dp (exact) up | ConOut #2 -> nothing | ErrOut absent"},
      {"a sibling output listed", R"J({"ConOut": ")J" + Hdmi + "\"}", kGpu, R"J([{"action": "connect"}])J",
       "ConIn absent | ConOut #1 -> dp (graphics sibling) up | ErrOut absent"},
      {"listed but never connected", std::string(R"J({"ConIn": ")J") + kKbd + "\"}", Device("k", "keyboard", kKbd), "[]",
       "ConIn #1 -> k (exact) present, not tagged | ConOut absent | ErrOut absent"},
      {"listed but held by another driver", std::string(R"J({"ConIn": ")J") + kKbd + "\"}",
       Device("k", "keyboard", kKbd, R"J(, "held-by": "KvmDriver")J"), R"J([{"action": "connect"}])J",
       "ConIn #1 -> k (exact) held by KvmDriver, not tagged | ConOut absent | ErrOut absent"},
      {"listed but unplugged", std::string(R"J({"ConIn": ")J") + kUsbKbd + "\"}", Device("k", "keyboard", kUsbKbd),
       R"J([{"action": "connect"}, {"action": "unplug", "device": "k"}])J",
       "ConIn #1 -> k (exact) absent | ConOut absent | ErrOut absent"},
      {"a text input is no ConOut device", std::string(R"J({"ConOut": ")J") + kKbd + "\"}", Device("k", "keyboard", kKbd),
       R"J([{"action": "connect"}])J", "ConIn absent | ConOut #1 -> nothing | ErrOut absent"},
      {"both ends of a terminal", std::string(R"J({"ConIn": ")J") + kCom + R"J(", "ErrOut": ")J" + kCom + "\"}",
       Device("c", "serial-terminal", kCom), R"J([{"action": "connect"}])J",
       "ConIn #1 -> c (exact) up | ConOut absent | ErrOut #1 -> c (exact) up"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    std::string Json = R"J({"variables": )J" + C.Variables + R"J(, "devices": [)J" + C.Devices +
                       R"J(], "actions": )J" + C.Actions + "}";
    ScenarioLoad Load = ParseScenario(Json);
    ASSERT_TRUE(Load.Value.has_value()) << FormatScenarioError("case", Load.Errors.front());
    Report R = RunScenario(*Load.Value);
    std::string Got;
    for (const ConsoleInstanceReport& I : R.Consoles) {
      Got += Got.empty() ? "" : " | ";
      // Instance 0 stands for a variable that is not set at all, rendered as "absent". ConIn,
      // ConOut and ErrOut each appear even when absent.
      if (I.Instance == 0) {
        Got += I.Variable + " absent";
        continue;
      }
      Got += I.Variable + " #" + std::to_string(I.Instance) + " -> ";
      // An instance that lists no device renders "nothing". Examples are kCom in the first case,
      // where no serial device exists, and a keyboard path listed in ConOut, since a text input is
      // no ConOut device.
      if (I.Devices.empty()) Got += "nothing";
      for (size_t D = 0; D < I.Devices.size(); D++) {
        // Several devices under one instance are joined with "; ", each shown as name, match kind
        // and state.
        Got += (D ? "; " : "") + I.Devices[D].Device + " (" + I.Devices[D].Match + ") " + I.Devices[D].State;
      }
    }
    EXPECT_EQ(Got, C.Want);
    // The text and JSON carry the same rows.
    EXPECT_EQ(RenderJson(R)["final"]["consoles"].size(), R.Consoles.size());
    EXPECT_NE(RenderText(R, false).find("Console variables, instance by instance"), std::string::npos);
  }
}

// A Stop of a text display that took its siblings out of ConOutDev and ErrOutDev says why; a
// Stop that removed only its own path says nothing.
TEST(Explain, StopThatRemovesSiblingsSaysWhy) {
  struct Case {
    const char* Label;
    std::string Devices;
    const char* Stopped;
    std::string Listed;  // ConOut
    // An empty string means the Stop row must carry no reason at all.
    const char* Why;  // part of the Stop row's summary; empty: no Why
  } Cases[] = {
      {"display on an adapter", kGpu, "dp", "PciRoot(0x0)/Pci(0x2,0x0)/AcpiAdr(0x80010100)",
       "its graphics siblings left ConOutDev and ErrOutDev with it: hdmi PciRoot(0x0)/Pci(0x2,0x0)/AcpiAdr(0x80010200); "
       "a text display that stops"},
      {"terminal", Device("c", "serial-terminal", kCom), "c", kCom, ""},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    // Connect brings the device up, and the second action stops it, so its Stop row is among the
    // dispatch rows of action index 1.
    ScenarioLoad Load = ParseScenario(R"J({"variables": {"ConOut": ")J" + C.Listed + R"J("}, "devices": [)J" + C.Devices +
                                      R"J(], "actions": [{"action": "connect"},
      {"action": "disconnect", "device": ")J" + C.Stopped + R"J("}]})J");
    ASSERT_TRUE(Load.Value.has_value()) << FormatScenarioError("case", Load.Errors.front());
    Report R = RunScenario(*Load.Value);
    const DispatchReport* Stop = nullptr;
    for (const DispatchReport& D : R.Actions.at(1).Dispatch) {
      // Unlike the reason search above, a later matching Stop row replaces an earlier one, so the
      // last Stop for this device and binding is checked.
      if (D.Device == C.Stopped && D.Binding == "text-output" && D.Stop) Stop = &D;
    }
    ASSERT_NE(Stop, nullptr);
    if (std::string(C.Why).empty()) {
      // The streamed summary is read only when the expectation fails, and then a reason is
      // present.
      EXPECT_FALSE(Stop->Why.has_value()) << Stop->Why->Summary;
    } else {
      ASSERT_TRUE(Stop->Why.has_value());
      // Only dp's sibling hdmi is expected to be named, since it left ConOutDev and ErrOutDev
      // together with dp.
      EXPECT_NE(Stop->Why->Summary.find(C.Why), std::string::npos) << Stop->Why->Summary;
    }
  }
}

}  // namespace
