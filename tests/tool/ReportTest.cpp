// The report renderers on a small synthetic report: the text layout, colour only on request, and
// the JSON schema.
#include <gtest/gtest.h>

#include <regex>

#include "tool/report/Report.h"

namespace {

using namespace pctool;

// Builds one small Report by hand and checks RenderText and RenderJson against it. SampleReport
// fills each section with a case worth showing: a component name without a name, a device with no
// handle or path, dispatch rows lacking Start or Stop, a variable created from nothing, one
// rewritten to the same value, and one shown as hex. The text test compares the whole output, the
// colour test strips escape codes back to that text, and the JSON test checks field names, nulls
// and top-level key order.
Report SampleReport() {
  Report R;
  R.Scenario = "tiny";
  // The description is long enough to wrap: the text renderer breaks at word boundaries to keep
  // lines within 100 characters.
  R.Description = "One keyboard, and a description long enough to be wrapped: the text report fills words into "
                  "lines of at most one hundred characters.";
  R.Driver.EntryStatus = "EFI_SUCCESS";
  // Version 0x0A renders as 0xA in text and 10 in JSON; the second component name is empty and
  // renders as "(unsupported)" in text and null in JSON.
  R.Driver.Bindings.push_back({"h2", "text-input", 0x0A, true, {"DriverBinding", "LoadedImage"},
                               {{"ComponentName", "eng", "Platform Console Management Driver"},
                                {"ComponentName2", "fr", std::nullopt}}});
  R.Handles.push_back({"kbd", "keyboard", "", "h4", "PciRoot(0x0)/Pci(0x1F,0x0)/Acpi(PNP0303,0x0)", {"text-input"}, ""});
  // An empty handle and no path render as "absent" and "(none)", with the holder Other added to
  // the protocols column; in JSON both become null.
  R.Handles.push_back({"late", "keyboard", "", "", std::nullopt, {"text-input"}, "Other"});
  ActionReport A;
  A.Index = 1;
  A.Action = "connect";
  A.Target = "kbd";
  A.Status = "EFI_SUCCESS";
  DispatchReport In;
  In.Device = "kbd";
  In.Handle = "h4";
  In.Binding = "text-input";
  // The chained assignment sets Supported and Start together.
  In.Supported = In.Start = "EFI_SUCCESS";
  In.VariablesWritten = {"ConInDev"};
  In.TagsInstalled = {"ConsoleIn"};
  In.KeepsOpen = true;
  // Out and Stop start as copies of the row before them and clear what does not apply; an empty
  // optional renders as "-".
  DispatchReport Out = In;
  Out.Binding = "text-output";
  Out.Supported = "EFI_UNSUPPORTED";
  Out.Start = std::nullopt;
  Out.VariablesWritten.clear();
  Out.TagsInstalled.clear();
  // With KeepsOpen unset, the decision column omits "holds it" and the JSON gives null.
  Out.KeepsOpen = std::nullopt;
  DispatchReport Stop = Out;
  Stop.Supported = std::nullopt;
  Stop.Stop = "EFI_SUCCESS";
  // A removed tag shows as "-ConsoleIn" in the decision column.
  Stop.TagsRemoved = {"ConsoleIn"};
  A.Dispatch = {In, Out, Stop};
  // true marks the tag as installed, shown as "+" in text and as change "installed" in JSON.
  A.Tags.push_back({"kbd", "h4", "ConsoleIn", true});
  A.Holders.push_back({"kbd", "h4", "text-input", "text-input binding"});
  // No before value renders as "(absent)" with change "created"; the after list splits at its
  // commas onto separate lines.
  A.Variables.push_back({"ConInDev", std::nullopt, "USB(0x1,0x0),USB(0x2,0x0)", 1});
  R.Actions.push_back(A);
  ActionReport B;
  B.Index = 2;
  B.Action = "set-variable";
  B.Target = "ConIn";
  // Equal before and after values render as "rewritten unchanged".
  B.Variables.push_back({"ConIn", "USB(0x1,0x0)", "USB(0x1,0x0)", 1});
  R.Actions.push_back(B);
  // The true flag shows the value as device paths under "path"; Raw's false flag shows "hex 01FF"
  // in text and a "hex" key with no "path" in JSON. In the text, Raw's GUID is printed on a line
  // of its own, while ConInDev's is not.
  R.Variables.push_back({"ConInDev", "8BE4DF61-93CA-11D2-AA0D-00E098032B8C", 6, "USB(0x1,0x0),USB(0x2,0x0)", true, {}});
  R.Variables.push_back({"Raw", "12345678-9ABC-DEF0-1122-334455667788", 7, "01FF", false, {}});
  R.Tags.push_back({"kbd", "h4", {"ConsoleIn"}});
  // 0 live allocations after start-up and 1 at the end, 48 bytes, which the text reports as +1
  // allocations.
  R.Pool = {0, 1, 48, 0};
  return R;
}

TEST(Report, TextIsAlignedAndComplete) {
  const char* Expected = R"(Platform console driver on "tiny"
One keyboard, and a description long enough to be wrapped: the text report fills words into lines of
at most one hundred characters.

Driver
  Entry point returned EFI_SUCCESS
  HANDLE  BINDING     VERSION  IMAGE HANDLE  PROTOCOLS
  h2      text-input  0xA      yes           DriverBinding, LoadedImage

  HANDLE  PROTOCOL        LANGUAGE  DRIVER NAME
  h2      ComponentName   eng       Platform Console Management Driver
  h2      ComponentName2  fr        (unsupported)

Platform
  DEVICE  KIND      HANDLE  PROTOCOLS                  DEVICE PATH
  kbd     keyboard  h4      text-input                 PciRoot(0x0)/Pci(0x1F,0x0)/Acpi(PNP0303,0x0)
  late    keyboard  absent  text-input, held by Other  (none)

Action 1: connect kbd  EFI_SUCCESS
  Driver bindings called:
    DEVICE  HANDLE  BINDING      SUPPORTED        START        STOP         DECISION
    kbd     h4      text-input   EFI_SUCCESS      EFI_SUCCESS  -            writes ConInDev, +ConsoleIn, holds it
    kbd     h4      text-output  EFI_UNSUPPORTED  -            -
    kbd     h4      text-output  -                -            EFI_SUCCESS  -ConsoleIn
  Tags installed (+) and removed (-):
       TAG        DEVICE  HANDLE
    +  ConsoleIn  kbd     h4
  Console protocols afterwards:
    DEVICE  HANDLE  PROTOCOL    HELD BY
    kbd     h4      text-input  text-input binding
  Variables written:
    VARIABLE  CHANGE           DEVICE PATHS
    ConInDev  created  before  (absent)
                       after   USB(0x1,0x0),
                               USB(0x2,0x0)

Action 2: set-variable ConIn
  No driver binding was called.
  No tag installed or removed.
  Variables written:
    VARIABLE  CHANGE                       DEVICE PATHS
    ConIn     rewritten unchanged  before  USB(0x1,0x0)
                                   after   USB(0x1,0x0)

Final state
  VARIABLE                              ATTRIBUTES  VALUE
  ConInDev                              6           USB(0x1,0x0),
                                                    USB(0x2,0x0)
  Raw                                   7           hex 01FF
  12345678-9ABC-DEF0-1122-334455667788

  DEVICE  HANDLE  TAGS
  kbd     h4      ConsoleIn

  Pool: 0 live allocations after start-up, 1 at the end (48 bytes); +1 allocations
)";
  // The whole plain text must match exactly, spacing and blank lines included.
  EXPECT_EQ(RenderText(SampleReport(), false), Expected);
}

TEST(Report, ColourOnlyWhenAskedAndOtherwiseTheSameText) {
  Report R = SampleReport();
  std::string Plain = RenderText(R, false);
  std::string Coloured = RenderText(R, true);
  // Without colour, no escape byte appears at all.
  EXPECT_EQ(Plain.find('\x1b'), std::string::npos);
  // Colour wraps values: green for success, yellow for unsupported, and red for allocation growth,
  // each followed by a reset.
  EXPECT_NE(Coloured.find("\x1b[32mEFI_SUCCESS\x1b[0m"), std::string::npos);
  EXPECT_NE(Coloured.find("\x1b[33mEFI_UNSUPPORTED\x1b[0m"), std::string::npos);
  EXPECT_NE(Coloured.find("\x1b[31m+1 allocations\x1b[0m"), std::string::npos);
  // Stripping every escape sequence from the coloured text gives the plain text, so colour never
  // changes the layout.
  EXPECT_EQ(std::regex_replace(Coloured, std::regex("\x1b\\[[0-9]+m"), ""), Plain);
}

TEST(Report, JsonCarriesTheSameContentUnderAStableSchema) {
  nlohmann::ordered_json J = RenderJson(SampleReport());
  EXPECT_EQ(J["schema"], kReportSchema);
  EXPECT_EQ(J["scenario"], "tiny");
  EXPECT_EQ(J["driver"]["entryStatus"], "EFI_SUCCESS");
  const auto& Binding = J["driver"]["bindings"][0];
  EXPECT_EQ(Binding["handle"], "h2");
  // The version is a JSON number, not the hex text used in the text report.
  EXPECT_EQ(Binding["version"], 10);
  EXPECT_EQ(Binding["imageHandle"], true);
  EXPECT_TRUE(Binding["names"][1]["name"].is_null());

  EXPECT_EQ(J["devices"][0]["path"], "PciRoot(0x0)/Pci(0x1F,0x0)/Acpi(PNP0303,0x0)");
  EXPECT_TRUE(J["devices"][1]["handle"].is_null());
  EXPECT_TRUE(J["devices"][1]["path"].is_null());
  EXPECT_EQ(J["devices"][1]["heldBy"], "Other");

  const auto& Action = J["actions"][0];
  EXPECT_EQ(Action["index"], 1);
  EXPECT_EQ(Action["action"], "connect");
  EXPECT_EQ(Action["target"], "kbd");
  EXPECT_EQ(Action["dispatch"][1]["supported"], "EFI_UNSUPPORTED");
  EXPECT_TRUE(Action["dispatch"][1]["start"].is_null());
  EXPECT_EQ(Action["dispatch"][0]["variablesWritten"][0], "ConInDev");
  EXPECT_EQ(Action["dispatch"][0]["tagsInstalled"][0], "ConsoleIn");
  EXPECT_EQ(Action["dispatch"][0]["keepsOpen"], true);
  EXPECT_TRUE(Action["dispatch"][1]["keepsOpen"].is_null());
  EXPECT_EQ(Action["dispatch"][2]["tagsRemoved"][0], "ConsoleIn");
  EXPECT_EQ(Action["tags"][0]["change"], "installed");
  EXPECT_EQ(Action["holders"][0]["heldBy"], "text-input binding");
  EXPECT_TRUE(Action["variables"][0]["before"].is_null());
  EXPECT_EQ(Action["variables"][0]["after"], "USB(0x1,0x0),USB(0x2,0x0)");
  EXPECT_TRUE(J["actions"][1]["status"].is_null());

  EXPECT_EQ(J["final"]["variables"][0]["path"], "USB(0x1,0x0),USB(0x2,0x0)");
  EXPECT_EQ(J["final"]["variables"][1]["hex"], "01FF");
  // contains is needed because J is not const: operator[] on a missing key inserts a null, so
  // is_null alone cannot tell an absent key from a null one.
  EXPECT_FALSE(J["final"]["variables"][1].contains("path"));
  EXPECT_EQ(J["final"]["tags"][0]["tags"][0], "ConsoleIn");
  EXPECT_EQ(J["final"]["pool"]["atEnd"], 1);

  // Key order is part of the schema's presentation: stable across runs.
  std::vector<std::string> TopKeys;
  // ordered_json keeps keys in insertion order, so items() yields them in the order the renderer
  // wrote them.
  for (const auto& Item : J.items()) TopKeys.push_back(Item.key());
  EXPECT_EQ(TopKeys, (std::vector<std::string>{"schema", "scenario", "description", "warnings", "driver", "platform",
                                                "chain", "devices", "actions", "final"}));
}

}  // namespace
