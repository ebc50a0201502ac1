// Scenario files: the model read from a full scenario, and every kind of bad input reported with
// the field's JSON path, before anything could run.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tool/devicepath/DevicePathText.h"
#include "tool/scenario/Scenario.h"

namespace {

using namespace pctool;

// Parses device-path text into the bytes the scenario model stores. The result of
// ParseDevicePathText is taken with value() and never checked, so every text passed here must be
// one the parser accepts.
std::vector<uint8_t> PathBytes(const char* Text) { return ParseDevicePathText(Text).value(); }

// Reads one scenario that uses every feature and checks, field by field, the model ParseScenario
// builds: variables, all five device kinds and shapes, and all action kinds.
TEST(Scenario, FullScenarioReadsIntoTheModel) {
  const char* Json = R"J({
    "version": 1,
    "name": "sample",
    "description": "every feature once",
    "variables": {
      "ConOut": "PciRoot(0x0)/Pci(0x2,0x0)/AcpiAdr(0x80010100),PciRoot(0x0)/Pci(0x1F,0x0)/Serial(0x0)",
      "ConInDev": "USB(0x1,0x0)",
      "Odd": {"hex": "01FF", "guid": "12345678-9ABC-DEF0-1122-334455667788", "attributes": 3}
    },
    "devices": [
      {"name": "kbd", "kind": "keyboard", "path": "PciRoot(0x0)/Pci(0x1F,0x0)/Acpi(PNP0303,0x0)"},
      {"name": "com1", "kind": "serial-terminal", "path": "PciRoot(0x0)/Pci(0x1F,0x0)/Serial(0x0)",
       "held-by": "OtherConsoleDriver"},
      {"name": "lone", "kind": "text-display", "path": null, "protocols": ["text-in", "text-out"]},
      {"name": "usb", "kind": "keyboard", "path": "PciRoot(0x0)/Pci(0x14,0x0)/USB(0x1,0x0)", "present": false},
      {"name": "gpu", "kind": "graphics-adapter", "path": "PciRoot(0x0)/Pci(0x2,0x0)",
       "outputs": [{"name": "dp", "path": "PciRoot(0x0)/Pci(0x2,0x0)/AcpiAdr(0x80010100)", "text": true},
                   {"name": "vga", "path": "PciRoot(0x0)/Pci(0x2,0x0)/AcpiAdr(0x80010200)", "graphics": false}],
       "controllers": [{"name": "mux", "path": "PciRoot(0x0)/Pci(0x2,0x0)/Ctrl(0x0)",
                        "outputs": [{"name": "lvds", "path": "PciRoot(0x0)/Pci(0x2,0x0)/Ctrl(0x0)/AcpiAdr(0x80010300)"}]}]}
    ],
    "actions": [
      {"action": "connect"},
      {"action": "plug", "device": "usb"},
      {"action": "disconnect", "device": "dp"},
      {"action": "unplug", "device": "usb"},
      {"action": "set-variable", "name": "ConIn", "value": "USB(0x2,0x0)"},
      {"action": "set-variable", "name": "ConOut", "value": null}
    ]
  })J";
  // The streamed message after the assertion is only built when it fails, that is when Errors has
  // an entry, so front() always has an error to format.
  ScenarioLoad Load = ParseScenario(Json);
  ASSERT_TRUE(Load.Errors.empty()) << FormatScenarioError("sample.json", Load.Errors.front());
  ASSERT_TRUE(Load.Value.has_value());
  const Scenario& S = *Load.Value;
  EXPECT_EQ(S.Name, "sample");
  EXPECT_EQ(S.Description, "every feature once");

  // Variables stay in the order the file gives them, so index 0 is ConOut, 1 is ConInDev and 2 is
  // Odd.
  ASSERT_EQ(S.Variables.size(), 3u);  // in file order
  EXPECT_EQ(S.Variables[0].Name, "ConOut");
  // ConOut is given as plain path text with no "attributes" key, yet it is stored with 7.
  EXPECT_EQ(S.Variables[0].Attributes, 7u);
  EXPECT_EQ(S.Variables[0].Data,
            PathBytes("PciRoot(0x0)/Pci(0x2,0x0)/AcpiAdr(0x80010100),PciRoot(0x0)/Pci(0x1F,0x0)/Serial(0x0)"));
  // ConOut names no "guid", so this checks the first field of the default GUID the parser fills
  // in.
  EXPECT_EQ(S.Variables[0].Guid.Data1, 0x8BE4DF61u);
  EXPECT_EQ(S.Variables[1].Name, "ConInDev");
  // ConInDev also has no "attributes" key but gets 6, not the 7 that ConOut gets, so the default
  // depends on the variable's name.
  EXPECT_EQ(S.Variables[1].Attributes, 6u);  // as the driver writes it, so its writes succeed
  EXPECT_FALSE(S.Variables[2].IsDevicePath);
  // The hex string "01FF" becomes two bytes, one for each pair of digits.
  EXPECT_EQ(S.Variables[2].Data, (std::vector<uint8_t>{0x01, 0xFF}));
  EXPECT_EQ(S.Variables[2].Attributes, 3u);
  // The GUID text "12345678-9ABC-DEF0-1122-334455667788" splits into fields. Data1 is the first
  // eight digits and Data2 the next four. Data4[7] is the last byte, 0x88.
  EXPECT_EQ(S.Variables[2].Guid.Data1, 0x12345678u);
  EXPECT_EQ(S.Variables[2].Guid.Data2, 0x9ABCu);
  EXPECT_EQ(S.Variables[2].Guid.Data4[7], 0x88u);

  ASSERT_EQ(S.Devices.size(), 5u);
  const DeviceSpec& Kbd = S.Devices[0];
  // A keyboard gets only the text-in protocol from its kind. The serial terminal gets both
  // protocols, also from its kind alone.
  EXPECT_EQ(Kbd.Kind, DeviceKind::Keyboard);
  EXPECT_TRUE(Kbd.TextIn);
  EXPECT_FALSE(Kbd.TextOut);
  ASSERT_TRUE(Kbd.Path.has_value());
  EXPECT_EQ(Kbd.Path->Bytes, PathBytes("PciRoot(0x0)/Pci(0x1F,0x0)/Acpi(PNP0303,0x0)"));
  EXPECT_TRUE(Kbd.Present);
  const DeviceSpec& Com = S.Devices[1];
  EXPECT_TRUE(Com.TextIn && Com.TextOut);
  EXPECT_EQ(Com.HeldBy, "OtherConsoleDriver");
  // "lone" has a null path and takes its protocols from the explicit "protocols" list rather than
  // from its kind.
  const DeviceSpec& Lone = S.Devices[2];
  EXPECT_FALSE(Lone.Path.has_value());
  EXPECT_TRUE(Lone.TextIn && Lone.TextOut);
  EXPECT_FALSE(S.Devices[3].Present);
  const DeviceSpec& Gpu = S.Devices[4];
  // The adapter itself carries no console protocol; only its outputs can.
  EXPECT_FALSE(Gpu.TextIn || Gpu.TextOut);
  ASSERT_EQ(Gpu.Outputs.size(), 2u);
  // "dp" sets only "text": true and "vga" sets only "graphics": false. So an output's graphics
  // flag defaults to true and its text flag defaults to false.
  EXPECT_TRUE(Gpu.Outputs[0].TextDisplay && Gpu.Outputs[0].GraphicsOutput);
  EXPECT_FALSE(Gpu.Outputs[1].TextDisplay || Gpu.Outputs[1].GraphicsOutput);
  ASSERT_EQ(Gpu.Controllers.size(), 1u);
  ASSERT_EQ(Gpu.Controllers[0].Outputs.size(), 1u);
  // Outputs under a controller are kept on that controller, not in the adapter's own Outputs list.
  EXPECT_EQ(Gpu.Controllers[0].Outputs[0].Name, "lvds");

  ASSERT_EQ(S.Actions.size(), 6u);
  EXPECT_EQ(S.Actions[0].Kind, ActionKind::Connect);
  // A connect without a "device" key is stored with an empty device name.
  EXPECT_EQ(S.Actions[0].Device, "");
  EXPECT_EQ(S.Actions[1].Kind, ActionKind::Plug);
  EXPECT_EQ(S.Actions[2].Device, "dp");
  EXPECT_EQ(S.Actions[3].Kind, ActionKind::Unplug);
  EXPECT_EQ(S.Actions[4].Kind, ActionKind::SetVariable);
  // A set-variable value given as path text is parsed into bytes the same way as a variable in the
  // "variables" block. It also gets attributes 7.
  EXPECT_EQ(S.Actions[4].Variable.Data, PathBytes("USB(0x2,0x0)"));
  EXPECT_EQ(S.Actions[4].Variable.Attributes, 7u);
  // A null value marks the action as a delete rather than a write of empty data.
  EXPECT_TRUE(S.Actions[5].Variable.Delete);
}

// An empty object is a valid scenario: every top-level key is optional, and each list starts out
// empty.
TEST(Scenario, EmptyObjectIsAnEmptyPlatform) {
  ScenarioLoad Load = ParseScenario("{}");
  ASSERT_TRUE(Load.Value.has_value());
  EXPECT_TRUE(Load.Value->Devices.empty() && Load.Value->Actions.empty() && Load.Value->Variables.empty());
}

// Each case is a whole file with one problem; the problem is reported at its JSON path and the
// scenario is refused.
TEST(Scenario, BadInputIsReportedAtItsField) {
  // This keyboard object is complete and can be spliced whole into a "devices" array.
  const std::string Kbd = R"J({"name": "kbd", "kind": "keyboard", "path": "PciRoot(0x0)/Pci(0x1F,0x0)/Acpi(PNP0303,0x0)"})J";
  // This adapter object is left without its closing brace. Each case that uses it appends
  // "outputs", "controllers" or "held-by" and closes the object itself.
  const std::string Gpu = R"J({"name": "gpu", "kind": "graphics-adapter", "path": "PciRoot(0x0)/Pci(0x2,0x0)")J";
  struct Case {
    const char* Label;
    std::string Json;
    const char* Where;
    // The message is matched as a substring, so a case pins only the part of the text it cares
    // about.
    const char* MessagePart;
  } Cases[] = {
      {"not JSON", "{\"devices\": [", "", "not valid JSON"},
      {"not an object", "[1, 2]", "", "expected a JSON object at the top level, found an array"},
      {"duplicate key", R"J({"devices": [{"name": "a", "name": "b"}]})J", "devices[0].name", "given twice"},
      {"duplicate variable", R"J({"variables": {"ConIn": "USB(0x1,0x0)", "ConIn": "USB(0x2,0x0)"}})J",
       "variables.ConIn", "given twice"},
      {"unknown top-level key", R"J({"device": []})J", "device", "unknown key; expected one of version"},
      {"the former SPI key", R"J({"spi": {}})J", "spi", "unknown key; expected one of version"},
      {"unknown key lists the flash keys", R"J({"spi": true})J", "spi",
       "spi-controller, flash-part, flash-parts, text-console, graphics-output"},
      {"newer version", R"J({"version": 2})J", "version", "unsupported version 2"},
      {"version as text", R"J({"version": "1"})J", "version", "unsupported version \"1\""},
      {"unknown device kind", R"J({"devices": [{"name": "x", "kind": "mouse", "path": null}]})J",
       "devices[0].kind", "unknown device kind \"mouse\"; expected one of keyboard"},
      {"missing kind", R"J({"devices": [{"name": "x", "path": null}]})J", "devices[0].kind", "missing"},
      {"malformed device path", R"J({"devices": [{"name": "x", "kind": "keyboard", "path": "PciRoot(0x0)/Pci(0x2)"}]})J",
       "devices[0].path", "malformed device path at character 14: Pci takes (Device,Function)"},
      {"two instances for one device",
       R"J({"devices": [{"name": "x", "kind": "keyboard", "path": "USB(0x1,0x0),USB(0x2,0x0)"}]})J",
       "devices[0].path", "several instances"},
      {"path left out", R"J({"devices": [{"name": "x", "kind": "keyboard"}]})J", "devices[0].path", "or null for a device without one"},
      {"path of the wrong type", R"J({"devices": [{"name": "x", "kind": "keyboard", "path": 5}]})J",
       "devices[0].path", "found an integer"},
      {"adapter without a path", R"J({"devices": [{"name": "g", "kind": "graphics-adapter", "path": null}]})J",
       "devices[0].path", "a graphics adapter needs a device path"},
      {"output of a keyboard",
       R"J({"devices": [{"name": "x", "kind": "keyboard", "path": null, "outputs": []}]})J",
       "devices[0].outputs", "only a graphics-adapter has outputs; this device is a keyboard"},
      {"controller of an adapter without a path",
       R"J({"devices": [{"name": "g", "kind": "graphics-adapter", "path": null,
           "controllers": [{"name": "c", "path": "Ctrl(0x0)", "outputs": [{"name": "o", "path": "Ctrl(0x0)/AcpiAdr(0x1)"}]}]}]})J",
       "devices[0].path", "a graphics adapter needs a device path"},
      {"output outside its adapter",
       R"J({"devices": [)J" + Gpu + R"J(, "outputs": [{"name": "o", "path": "PciRoot(0x0)/Pci(0x3,0x0)/AcpiAdr(0x1)"}]}]})J",
       "devices[0].outputs[0].path", "extends the adapter's path PciRoot(0x0)/Pci(0x2,0x0)"},
      {"output with the adapter's own path",
       R"J({"devices": [)J" + Gpu + R"J(, "outputs": [{"name": "o", "path": "PciRoot(0x0)/Pci(0x2,0x0)"}]}]})J",
       "devices[0].outputs[0].path", "by at least one node"},
      {"output outside its controller",
       R"J({"devices": [)J" + Gpu + R"J(, "controllers": [{"name": "c", "path": "PciRoot(0x0)/Pci(0x2,0x0)/Ctrl(0x0)",
           "outputs": [{"name": "o", "path": "PciRoot(0x0)/Pci(0x2,0x0)/AcpiAdr(0x1)"}]}]}]})J",
       "devices[0].controllers[0].outputs[0].path", "extends the controller's path"},
      {"controller deeper than one Ctrl node",
       R"J({"devices": [)J" + Gpu + R"J(, "controllers": [{"name": "c", "path": "PciRoot(0x0)/Pci(0x2,0x0)/Ctrl(0x0)/Ctrl(0x1)"}]}]})J",
       "devices[0].controllers[0].path", "followed by one Ctrl node"},
      {"controller ending in another node",
       R"J({"devices": [)J" + Gpu + R"J(, "controllers": [{"name": "c", "path": "PciRoot(0x0)/Pci(0x2,0x0)/AcpiAdr(0x1)"}]}]})J",
       "devices[0].controllers[0].path", "followed by one Ctrl node"},
      {"output flag of the wrong type",
       R"J({"devices": [)J" + Gpu + R"J(, "outputs": [{"name": "o", "path": "PciRoot(0x0)/Pci(0x2,0x0)/AcpiAdr(0x1)", "text": "yes"}]}]})J",
       "devices[0].outputs[0].text", "expected true or false"},
      {"unknown device key", R"J({"devices": [{"name": "x", "kind": "keyboard", "path": null, "colour": 1}]})J",
       "devices[0].colour", "unknown key"},
      {"unknown protocol", R"J({"devices": [{"name": "x", "kind": "keyboard", "path": null, "protocols": ["gop"]}]})J",
       "devices[0].protocols[0]", "expected \"text-in\" or \"text-out\""},
      {"adapter held by another driver", R"J({"devices": [)J" + Gpu + R"J(, "held-by": "Other"}]})J",
       "devices[0].held-by", "only a device with a console protocol"},
      {"duplicate names", R"J({"devices": [)J" + Kbd + "," + Gpu +
                              R"J(, "outputs": [{"name": "kbd", "path": "PciRoot(0x0)/Pci(0x2,0x0)/AcpiAdr(0x1)"}]}]})J",
       "devices[1].outputs[0].name", "the name \"kbd\" is already used"},
      {"duplicate device paths",
       R"J({"devices": [)J" + Kbd + R"J(, {"name": "k2", "kind": "keyboard", "path": "PciRoot(0x0)/Pci(0x1F,0x0)/Acpi(PNP0303,0x0)"}]})J",
       "devices[1].path", "is already used by \"kbd\""},
      {"name with a blank", R"J({"devices": [{"name": "my kbd", "kind": "keyboard", "path": null}]})J",
       "devices[0].name", "expected letters, digits"},
      {"action on an unknown device", R"J({"devices": [)J" + Kbd + R"J(], "actions": [{"action": "connect", "device": "kbd2"}]})J",
       "actions[0].device", "no device is named \"kbd2\""},
      {"unknown action", R"J({"actions": [{"action": "reboot"}]})J", "actions[0].action", "unknown action \"reboot\""},
      {"action without a kind", R"J({"actions": [{"device": "kbd"}]})J", "actions[0].action", "missing"},
      {"plug without a device", R"J({"actions": [{"action": "plug"}]})J", "actions[0].device", "missing"},
      {"plug of a present device", R"J({"devices": [)J" + Kbd + R"J(], "actions": [{"action": "plug", "device": "kbd"}]})J",
       "actions[0].device", "already present"},
      {"connect after unplug",
       R"J({"devices": [)J" + Kbd + R"J(], "actions": [{"action": "unplug", "device": "kbd"}, {"action": "connect", "device": "kbd"}]})J",
       "actions[1].device", "is not present at this point"},
      {"unplug of an output",
       R"J({"devices": [)J" + Gpu + R"J(, "outputs": [{"name": "o", "path": "PciRoot(0x0)/Pci(0x2,0x0)/AcpiAdr(0x1)"}]}],
           "actions": [{"action": "unplug", "device": "o"}]})J",
       "actions[0].device", "\"o\" is part of \"gpu\""},
      {"set-variable without a value", R"J({"actions": [{"action": "set-variable", "name": "ConIn"}]})J",
       "actions[0].value", "missing"},
      {"set-variable with a bad path", R"J({"actions": [{"action": "set-variable", "name": "ConIn", "value": "USB(1)"}]})J",
       "actions[0].value", "malformed device path"},
      {"variable name outside ASCII", "{\"variables\": {\"Con\u00e9\": \"USB(0x1,0x0)\"}}", "variables.Con\u00e9",
       "printable ASCII"},
      {"set-variable with an empty name", R"J({"actions": [{"action": "set-variable", "name": "", "value": null}]})J",
       "actions[0].name", "printable ASCII"},
      {"variable of the wrong type", R"J({"variables": {"ConIn": 7}})J", "variables.ConIn", "found an integer"},
      {"variable with path and hex", R"J({"variables": {"X": {"path": "USB(0x1,0x0)", "hex": "00"}}})J", "variables.X",
       "exactly one of"},
      {"variable with odd hex", R"J({"variables": {"X": {"hex": "ABC"}}})J", "variables.X.hex", "even number of hex digits"},
      {"variable with a bad GUID", R"J({"variables": {"X": {"hex": "00", "guid": "not-a-guid"}}})J", "variables.X.guid",
       "expected a GUID"},
      {"variable with attributes 0", R"J({"variables": {"X": {"hex": "00", "attributes": 0}}})J", "variables.X.attributes",
       "positive 32-bit integer"},
  };
  // A case passes when the scenario is refused and at least one error has exactly the expected
  // path and contains the expected text. Other errors in the same load are allowed.
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    ScenarioLoad Load = ParseScenario(C.Json);
    EXPECT_FALSE(Load.Value.has_value());
    ASSERT_FALSE(Load.Errors.empty());
    bool Found = false;
    for (const ScenarioError& E : Load.Errors) {
      if (E.Where == C.Where && E.Message.find(C.MessagePart) != std::string::npos) Found = true;
    }
    std::string All;
    // On failure every error is printed in its formatted form, so the actual path and message can
    // be compared with the case.
    for (const ScenarioError& E : Load.Errors) All += FormatScenarioError("f.json", E) + "\n";
    EXPECT_TRUE(Found) << All;
  }
}

// One file with four independent problems. Parsing goes on past each of them, and every problem
// comes back as a separate error.
TEST(Scenario, EveryProblemIsReportedOnItsOwnLine) {
  ScenarioLoad Load = ParseScenario(R"J({
    "spi": {},
    "devices": [{"name": "a", "kind": "mouse", "path": "Pci(0x1)"}],
    "actions": [{"action": "connect", "device": "b"}]
  })J");
  EXPECT_FALSE(Load.Value.has_value());
  ASSERT_EQ(Load.Errors.size(), 4u);
  // Errors follow the order of the file: the unknown top-level key first, then the device's kind
  // and path, then the action. The formatted line starts with the file name, then the JSON path,
  // then the message.
  EXPECT_EQ(FormatScenarioError("plat.json", Load.Errors[0]).rfind("plat.json: spi: unknown key; expected one of version, ", 0), 0u);
  EXPECT_EQ(Load.Errors[1].Where, "devices[0].kind");
  // "Pci(0x1)" gives Pci one argument instead of (Device,Function), so the path is refused as well
  // as the kind.
  EXPECT_EQ(Load.Errors[2].Where, "devices[0].path");
  EXPECT_EQ(Load.Errors[3].Where, "actions[0].device");
  for (const ScenarioError& E : Load.Errors) {
    EXPECT_EQ(FormatScenarioError("plat.json", E).find('\n'), std::string::npos);
  }
  // An error with an empty path, such as invalid JSON, is formatted as file name and message with
  // no path part between them.
  EXPECT_EQ(FormatScenarioError("plat.json", {"", "not valid JSON: x"}), "plat.json: not valid JSON: x");
}

// A platform of Count graphics adapters with Outputs outputs each, or of Count keyboards.
std::string Devices(size_t Count, size_t Outputs) {
  // Builds a JSON scenario text. Device D gets the path PciRoot(0xD)/Pci(0x2,0x0), with D written
  // in decimal digits, so every device's path is distinct.
  std::string Json = "{\"devices\": [";
  for (size_t D = 0; D < Count; D++) {
    std::string Path = "PciRoot(0x" + std::to_string(D) + ")/Pci(0x2,0x0)";
    Json += std::string(D ? "," : "") + "{\"name\": \"d" + std::to_string(D) + "\", \"path\": \"" + Path + "\", \"kind\": ";
    // With Outputs equal to 0 each device is a keyboard, and the output loop is skipped.
    if (Outputs == 0) {
      Json += "\"keyboard\"}";
      continue;
    }
    Json += "\"graphics-adapter\", \"outputs\": [";
    for (size_t O = 0; O < Outputs; O++) {
      // Output O of device D is named dDoO and extends its adapter's path by AcpiAdr(0xO+1). For
      // example, Devices(1, 2) gives d0o0 at .../AcpiAdr(0x1) and d0o1 at .../AcpiAdr(0x2).
      Json += std::string(O ? "," : "") + "{\"name\": \"d" + std::to_string(D) + "o" + std::to_string(O) + "\", \"path\": \"" +
              Path + "/AcpiAdr(0x" + std::to_string(O + 1) + ")\"}";
    }
    Json += "]}";
  }
  return Json + "]}";
}
// Builds one adapter with Count controllers c0, c1 and so on, each one Ctrl node below the adapter
// and without outputs.
std::string Controllers(size_t Count) {
  std::string Json = R"J({"devices": [{"name": "gpu", "kind": "graphics-adapter", "path": "PciRoot(0x0)/Pci(0x2,0x0)", "controllers": [)J";
  for (size_t C = 0; C < Count; C++) {
    Json += std::string(C ? "," : "") + "{\"name\": \"c" + std::to_string(C) + "\", \"path\": \"PciRoot(0x0)/Pci(0x2,0x0)/Ctrl(0x" +
            std::to_string(C) + ")\"}";
  }
  return Json + "]}]}";
}

// Hostile files: each is refused in one short line at its path, never by an exception, a deep
// recursion or a message as long as the file.
TEST(Scenario, HostileFilesAreRefusedInOneShortLine) {
  // Builds a "devices" value of Depth nested arrays. The top object adds one level, so Nested(64)
  // is 65 levels, one past the limit.
  auto Nested = [](size_t Depth) { return "{\"devices\": " + std::string(Depth, '[') + std::string(Depth, ']') + "}"; };
  struct Case {
    const char* Label;
    std::string Json;
    std::string Where;
    const char* MessagePart;
  } Cases[] = {
      {"number beyond a double", R"J({"version": 1e400})J", "version", "a number out of range"},
      {"400-digit integer", "{\"version\": " + std::string(400, '9') + "}", "version", "a number out of range"},
      {"huge number inside an array", R"J({"devices": [{"name": "k"}, -1e999]})J", "devices[1]", "a number out of range"},
      {"huge number in a variable", R"J({"variables": {"X": {"hex": "00", "attributes": 1e400}}})J",
       "variables.X.attributes", "a number out of range"},
      {"nested 100,000 deep", Nested(100000), "", "nested more than 64 levels deep at character 76"},
      {"nested 1,000,000 deep", Nested(1000000), "", "nested more than 64 levels deep"},
      {"nested just past the limit", Nested(64), "", "nested more than 64 levels"},
      {"long protocol value", R"J({"devices": [{"name": "x", "kind": "keyboard", "path": null, "protocols": [)J" +
                                  Nested(40) + "]}]}",
       "devices[0].protocols[0]", "found an object of 1 keys"},
      {"long kind", R"J({"devices": [{"name": "x", "path": null, "kind": ")J" + std::string(200000, 'k') + "\"}]}",
       "devices[0].kind", "... (200000 characters)"},
      {"control characters in a kind", R"J({"devices": [{"name": "x", "path": null, "kind": "a\nb"}]})J", "devices[0].kind",
       "\"a\\x0Ab\""},
      {"long unknown key", "{\"" + std::string(5000, 'q') + "\": 1}", "\"" + std::string(60, 'q') + "\"... (5000 characters)",
       "unknown key"},
      {"oversized file", std::string(kMaxScenarioBytes + 1, ' '), "", "a scenario may be at most 16 MiB"},
      {"a NUL byte ends nothing", std::string("{\"version\":1}\0{{{{ not json", 27), "", "a NUL byte at character 14"},
      {"control characters in a timer string", "{\"timer\": \"\\u001b[31m\\nred\"}", "timer",
       "found \"\\x1B[31m\\x0Ared\""},
      {"control characters in an unknown key", "{\"a\\u001b[2Jb\": 1}", "\"a\\x1B[2Jb\"", "unknown key"},
      {"control characters in a platform key", "{\"timer\": {\"c\\u0007\": 1}}", "timer.\"c\\x07\"", "unknown key"},
      {"control characters in a device path", R"J({"devices": [{"name": "x", "kind": "keyboard", "path": "Uart(115200,8,\u001b[5m,1)"}]})J",
       "devices[0].path", "found '\\x1B[5m'"},
      {"65 devices", Devices(65, 0), "devices[64]", "more than 64 devices"},
      {"17 outputs on an adapter", Devices(1, 17), "devices[0].outputs[16]", "more than 16 outputs on one adapter"},
      {"9 controllers on an adapter", Controllers(9), "devices[0].controllers[8]", "more than 8 controllers"},
      {"80 graphics outputs on the platform", Devices(5, 16), "devices[4]", "more than 64 graphics outputs"},
      {"a report given as a scenario", R"J({"schema": 1, "scenario": "x", "driver": {}, "devices": [], "final": {}})J", "",
       "this is a pcon report (schema 1), not a scenario"},
  };
  // On top of the matching rule of the earlier table, each case must not throw. Every formatted
  // error line must stay under 400 characters, have no newline and contain no byte below 0x20.
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    ScenarioLoad Load;
    ASSERT_NO_THROW(Load = ParseScenario(C.Json));
    EXPECT_FALSE(Load.Value.has_value());
    ASSERT_FALSE(Load.Errors.empty());
    bool Found = false;
    for (const ScenarioError& E : Load.Errors) {
      if (E.Where == C.Where && E.Message.find(C.MessagePart) != std::string::npos) Found = true;
      std::string Line = FormatScenarioError("f.json", E);
      EXPECT_LT(Line.size(), 400u);
      EXPECT_EQ(Line.find('\n'), std::string::npos);
      EXPECT_TRUE(std::none_of(Line.begin(), Line.end(), [](char C) { return static_cast<unsigned char>(C) < 0x20; })) << Line;
    }
    std::string All;
    // Failure output cuts each line to 300 characters, so a case that fails cannot flood the log
    // with a very long message.
    for (const ScenarioError& E : Load.Errors) All += FormatScenarioError("f.json", E).substr(0, 300) + "\n";
    EXPECT_TRUE(Found) << All;
  }
}

// What a real platform may hold stays valid: the limits are far from it.
TEST(Scenario, PlatformsAtTheLimitsAreAccepted) {
  // Each platform sits exactly at a limit the hostile cases go one past: 64 devices, 4×16 = 64
  // graphics outputs, and 8 controllers on one adapter.
  for (const auto& [Label, Json] : {std::pair{"64 keyboards", Devices(64, 0)}, std::pair{"4 adapters of 16 outputs", Devices(4, 16)},
                                    std::pair{"8 controllers", Controllers(8)}}) {
    SCOPED_TRACE(Label);
    ScenarioLoad Load = ParseScenario(Json);
    EXPECT_TRUE(Load.Errors.empty()) << (Load.Errors.empty() ? "" : Load.Errors[0].Where + ": " + Load.Errors[0].Message);
  }
}

TEST(Scenario, LargestConsoleVariableIsStillAScenario) {
  std::string Hex;
  // Sixteen thousand three hundred eighty-three four-byte nodes plus a final one make 16384 nodes,
  // 16384 × 4 = 65536 bytes.
  for (int I = 0; I < 16383; I++) Hex += "7F010400";  // an empty instance, then the next
  Hex += "7FFF0400";
  std::string Paths;
  // 16384 comma-separated instances of one Pci node each. The expectation below counts ten bytes
  // per instance once the text is parsed.
  for (int I = 0; I < 16384; I++) Paths += (I ? "," : "") + std::string("Pci(0x1,0x0)");
  ScenarioLoad Load = ParseScenario(R"J({"variables": {"ConOut": {"hex": ")J" + Hex + R"J("}, "ConIn": ")J" + Paths +
                                    R"J("}, "devices": [{"name": "k", "kind": "keyboard", "path": "Pci(0x1,0x0)"}]})J");
  ASSERT_TRUE(Load.Value.has_value()) << FormatScenarioError("f.json", Load.Errors.front());
  // A 65536-byte variable in hex form is accepted, so the size limit on variable data is at least
  // this large.
  EXPECT_EQ(Load.Value->Variables[0].Data.size(), 65536u);
  EXPECT_EQ(Load.Value->Variables[1].Data.size(), 16384u * 10);
  // Sixty-three levels is within bounds.
  std::string Deep = R"J({"name": )J" + std::string(62, '[') + std::string(62, ']') + "}";
  ScenarioLoad Nested = ParseScenario(Deep);
  ASSERT_EQ(Nested.Errors.size(), 1u);
  EXPECT_EQ(Nested.Errors[0].Where, "name");
}

// A set-variable of a name that is not a console variable is loaded and only warned about. ConOut
// draws no warning, and the warning on Timeout does not refuse the scenario.
TEST(Scenario, SetVariableOfAnotherVariableIsWarnedAbout) {
  ScenarioLoad Load = ParseScenario(R"J({"actions": [{"action": "set-variable", "name": "ConOut", "value": null},
                                                    {"action": "set-variable", "name": "Timeout", "value": {"hex": "0500"}}]})J");
  ASSERT_TRUE(Load.Value.has_value());
  ASSERT_EQ(Load.Warnings.size(), 1u);
  EXPECT_EQ(Load.Warnings[0].Where, "actions[1].name");
  EXPECT_NE(Load.Warnings[0].Message.find("\"Timeout\" is not a console variable"), std::string::npos);
}

}  // namespace
