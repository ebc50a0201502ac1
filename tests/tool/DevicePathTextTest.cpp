// Device-path text: every node kind against hand-assembled bytes, round trips, the short forms
// and the generic form, and malformed text and bytes.
#include <gtest/gtest.h>

#include <random>

#include "tool/devicepath/DevicePathText.h"

namespace {

using pctool::DevicePathTextError;
using pctool::DevicePathToText;
using pctool::ParseDevicePathText;
using Bytes = std::vector<uint8_t>;

// The four-byte node every binary path ends with. Printed on its own it gives an empty string, as
// checked at the end of the malformed-bytes test.
const Bytes kEndPath = {0x7F, 0xFF, 0x04, 0x00};

// Joins the given nodes and appends kEndPath, so each case lists only its own nodes. The node
// bytes themselves are not checked here.
Bytes Path(std::initializer_list<Bytes> Nodes) {
  Bytes Out;
  for (const Bytes& Node : Nodes) Out.insert(Out.end(), Node.begin(), Node.end());
  Out.insert(Out.end(), kEndPath.begin(), kEndPath.end());
  return Out;
}

// The bytes of PciRoot(0x0), as its own case shows. It is reused as the first node of longer
// paths.
const Bytes kPciRoot0 = {0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0x00, 0x00, 0x00, 0x00};
// The bytes of Pci(0x2,0x0), which the AcpiAdr case prints under that name.
const Bytes kPci2_0 = {0x01, 0x01, 0x06, 0x00, 0x00, 0x02};
// Placed between instances of a multi-instance path, where the text form uses ','.
const Bytes kEndInstance = {0x7F, 0x01, 0x04, 0x00};

// One node kind with its canonical text and the exact bytes it stands for.
struct NodeCase {
  const char* Label;
  // Canonical means printing Expected must give Text exactly. Other accepted spellings belong in
  // the alternative-spellings test.
  const char* Text;  // canonical: prints back exactly
  Bytes Expected;
};

// Checked in both directions by the first test, so every entry must parse to its bytes and print
// back unchanged.
const NodeCase kNodeCases[] = {
    {"PciRoot", "PciRoot(0x0)", Path({kPciRoot0})},
    {"Pci", "PciRoot(0x0)/Pci(0x1F,0x3)", Path({kPciRoot0, {0x01, 0x01, 0x06, 0x00, 0x03, 0x1F}})},
    {"PcieRoot", "PcieRoot(0x1)",
     Path({{0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x08, 0x0A, 0x01, 0x00, 0x00, 0x00}})},
    {"Acpi PNP keyboard", "Acpi(PNP0303,0x0)",
     Path({{0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x03, 0x00, 0x00, 0x00, 0x00}})},
    {"Acpi other EISA vendor", "Acpi(ABC0001,0x1)",
     Path({{0x02, 0x01, 0x0C, 0x00, 0x43, 0x04, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00}})},
    {"Acpi numeric HID", "Acpi(0x80000001,0x2)",
     Path({{0x02, 0x01, 0x0C, 0x00, 0x01, 0x00, 0x00, 0x80, 0x02, 0x00, 0x00, 0x00}})},
    {"Keyboard short form", "Keyboard(0x0)",
     Path({{0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00}})},
    {"Serial short form", "Serial(0x1)",
     Path({{0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x01, 0x05, 0x01, 0x00, 0x00, 0x00}})},
    {"AcpiAdr", "PciRoot(0x0)/Pci(0x2,0x0)/AcpiAdr(0x80010100)",
     Path({kPciRoot0, kPci2_0, {0x02, 0x03, 0x08, 0x00, 0x00, 0x01, 0x01, 0x80}})},
    {"AcpiAdr two outputs", "AcpiAdr(0x80010100,0x80010200)",
     Path({{0x02, 0x03, 0x0C, 0x00, 0x00, 0x01, 0x01, 0x80, 0x00, 0x02, 0x01, 0x80}})},
    {"Ctrl", "Ctrl(0x1)", Path({{0x01, 0x05, 0x08, 0x00, 0x01, 0x00, 0x00, 0x00}})},
    {"PcCard", "PcCard(0x2)", Path({{0x01, 0x02, 0x05, 0x00, 0x02}})},
    {"USB behind a hub", "USB(0x1,0x0)/USB(0x2,0x0)",
     Path({{0x03, 0x05, 0x06, 0x00, 0x01, 0x00}, {0x03, 0x05, 0x06, 0x00, 0x02, 0x00}})},
    {"UsbClass vendor class", "UsbClass(0x46D,0xC31C,0xFF,0x1,0x2)",
     Path({{0x03, 0x0F, 0x0B, 0x00, 0x6D, 0x04, 0x1C, 0xC3, 0xFF, 0x01, 0x02}})},
    {"UsbHID", "UsbHID(0xFFFF,0xFFFF,0x1,0x1)",
     Path({{0x03, 0x0F, 0x0B, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x03, 0x01, 0x01}})},
    {"UsbTestAndMeasurement", "UsbTestAndMeasurement(0x1,0x2,0x1)",
     Path({{0x03, 0x0F, 0x0B, 0x00, 0x01, 0x00, 0x02, 0x00, 0xFE, 0x03, 0x01}})},
    {"UsbWwid", "UsbWwid(0x46D,0xC31C,0x0,\"A,1\")",
     Path({{0x03, 0x10, 0x10, 0x00, 0x00, 0x00, 0x6D, 0x04, 0x1C, 0xC3, 0x41, 0x00, 0x2C, 0x00, 0x31,
            0x00}})},
    {"UsbWwid empty serial", "UsbWwid(0x1,0x2,0x3,\"\")",
     Path({{0x03, 0x10, 0x0A, 0x00, 0x03, 0x00, 0x01, 0x00, 0x02, 0x00}})},
    {"Uart", "Uart(115200,8,N,1)",
     Path({{0x03, 0x0E, 0x13, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC2, 0x01, 0x00, 0x00, 0x00, 0x00,
            0x00, 0x08, 0x01, 0x01}})},
    {"Uart even parity, 1.5 stop bits", "Uart(9600,7,E,1.5)",
     Path({{0x03, 0x0E, 0x13, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x25, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x00, 0x07, 0x02, 0x02}})},
    {"VenPcAnsi", "VenPcAnsi()",
     Path({{0x03, 0x0A, 0x14, 0x00, 0x53, 0x47, 0xC1, 0xE0, 0xBE, 0xF9, 0xD2, 0x11, 0x9A, 0x0C, 0x00,
            0x90, 0x27, 0x3F, 0xC1, 0x4D}})},
    {"VenVt100", "VenVt100()",
     Path({{0x03, 0x0A, 0x14, 0x00, 0x65, 0x60, 0xA6, 0xDF, 0x19, 0xB4, 0xD3, 0x11, 0x9A, 0x2D, 0x00,
            0x90, 0x27, 0x3F, 0xC1, 0x4D}})},
    {"VenMsg with data", "VenMsg(E0C14753-F9BE-11D2-9A0C-0090273FC14D,01)",
     Path({{0x03, 0x0A, 0x15, 0x00, 0x53, 0x47, 0xC1, 0xE0, 0xBE, 0xF9, 0xD2, 0x11, 0x9A, 0x0C, 0x00,
            0x90, 0x27, 0x3F, 0xC1, 0x4D, 0x01}})},
    {"VenHw with data", "VenHw(12345678-9ABC-DEF0-1122-334455667788,0AFF)",
     Path({{0x01, 0x04, 0x16, 0x00, 0x78, 0x56, 0x34, 0x12, 0xBC, 0x9A, 0xF0, 0xDE, 0x11, 0x22, 0x33,
            0x44, 0x55, 0x66, 0x77, 0x88, 0x0A, 0xFF}})},
    // Storage and network nodes, laid out field by field.
    {"Sata", "Sata(0x1,0xFFFF,0x0)", Path({{0x03, 0x12, 0x0A, 0x00, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0x00}})},
    {"NVMe", "NVMe(0x1,00-25-38-B5-71-B1-23-45)",
     Path({{0x03, 0x17, 0x10, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x25, 0x38, 0xB5, 0x71, 0xB1, 0x23, 0x45}})},
    {"HD on GPT", "HD(1,GPT,0FC63DAF-8483-4772-8E79-3D69D8477DE4,0x800,0x100000)",
     Path({{0x04, 0x01, 0x2A, 0x00, 0x01, 0x00, 0x00, 0x00,                          // partition 1
            0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                          // start
            0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00,                          // size
            0xAF, 0x3D, 0xC6, 0x0F, 0x83, 0x84, 0x72, 0x47, 0x8E, 0x79, 0x3D, 0x69,  // signature
            0xD8, 0x47, 0x7D, 0xE4, 0x02, 0x02}})},
    {"HD on MBR", "HD(2,MBR,0x1234ABCD,0x3F,0x3E800)",
     Path({{0x04, 0x01, 0x2A, 0x00, 0x02, 0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x00, 0xE8, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0xCD, 0xAB, 0x34, 0x12, 0x00, 0x00, 0x00, 0x00,
            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01}})},
    {"MAC", "MAC(525400123456,0x1)",
     [] {
       // The length byte 0x25 is 37: a 4-byte header, 32 address bytes and 1 trailing byte. The
       // six address bytes given are padded with zeros below.
       Bytes B = {0x03, 0x0B, 0x25, 0x00, 0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
       // Pads the header and the six given bytes with zeros up to 4 + 32 = 36 bytes.
       B.resize(4 + 32, 0);
       // The last byte is the 0x1 after the address in the text.
       B.push_back(0x01);
       return Path({B});
     }()},
    {"IPv4 with ports", "IPv4(192.168.1.10:69,UDP,Static,192.168.1.2:1024,192.168.1.1,255.255.255.0)",
     Path({{0x03, 0x0C, 0x1B, 0x00, 192, 168, 1, 2, 192, 168, 1, 10, 0x00, 0x04, 69, 0x00, 17, 0x00, 0x01,
            192, 168, 1, 1, 255, 255, 255, 0}})},
    {"IPv6", "IPv6([2001:db8::10]:80,TCP,StatefulAutoConfigure,fe80::1,64,fe80::fffe)",
     Path({{0x03, 0x0D, 0x3C, 0x00,
            0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01,            // local
            0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10,      // remote
            0x00, 0x00, 80, 0x00, 6, 0x00, 0x02, 64,                            // ports, protocol, origin, prefix
            0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFE}})},    // gateway
    {"Uri with commas and parentheses", "Uri(http://boot.example/a,b(1).efi)",
     Path({{0x03, 0x18, 0x22, 0x00, 'h', 't', 't', 'p', ':', '/', '/', 'b', 'o', 'o', 't', '.', 'e', 'x', 'a', 'm', 'p',
            'l', 'e', '/', 'a', ',', 'b', '(', '1', ')', '.', 'e', 'f', 'i'}})},
    {"network boot path", "PciRoot(0x0)/Pci(0x2,0x0)/MAC(001122334455,0x1)/IPv4(0.0.0.0,0x0,DHCP,0.0.0.0,0.0.0.0,0.0.0.0)",
     [] {
       // Four nodes built from shared pieces. The MAC node is laid out as in the MAC case, and the
       // IPv4 node is all zero apart from its header.
       Bytes B = kPciRoot0;
       B.insert(B.end(), kPci2_0.begin(), kPci2_0.end());
       Bytes Mac = {0x03, 0x0B, 0x25, 0x00, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
       Mac.resize(4 + 32, 0);
       Mac.push_back(0x01);
       B.insert(B.end(), Mac.begin(), Mac.end());
       Bytes Ip(27, 0);
       // The comma operator sets the three header bytes in one statement; the fourth header byte
       // stays zero.
       Ip[0] = 0x03, Ip[1] = 0x0C, Ip[2] = 0x1B;
       B.insert(B.end(), Ip.begin(), Ip.end());
       return Path({B});
     }()},
    {"generic node", "Path(4,1,0102)", Path({{0x04, 0x01, 0x06, 0x00, 0x01, 0x02}})},
    {"generic node without data", "Path(5,9,)", Path({{0x05, 0x09, 0x04, 0x00}})},
    {"known node of unexpected size", "Path(1,1,000200)", Path({{0x01, 0x01, 0x07, 0x00, 0x00, 0x02, 0x00}})},
    {"Uart with reserved bits set", "Path(3,14,010000000000000000000000080101)",
     Path({{0x03, 0x0E, 0x13, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x00, 0x08, 0x01, 0x01}})},
    {"multi-instance", "PciRoot(0x0)/Pci(0x2,0x0),USB(0x1,0x0)",
     [] {
       // The first instance is followed by kEndInstance, and Path adds the final kEndPath after
       // the second instance.
       Bytes B = kPciRoot0;
       B.insert(B.end(), kPci2_0.begin(), kPci2_0.end());
       B.insert(B.end(), kEndInstance.begin(), kEndInstance.end());
       return Path({B, {0x03, 0x05, 0x06, 0x00, 0x01, 0x00}});
     }()},
};

// Parsing each canonical text must give its bytes, and printing those bytes must give back the
// same text.
TEST(DevicePathText, EveryNodeKindParsesToItsBytesAndPrintsBack) {
  for (const NodeCase& Case : kNodeCases) {
    SCOPED_TRACE(Case.Label);
    DevicePathTextError Error;
    auto Parsed = ParseDevicePathText(Case.Text, &Error);
    // Printed on failure so that the parse error's message and offset name the case's fault.
    ASSERT_TRUE(Parsed.has_value()) << Error.Message << " at " << Error.Offset;
    EXPECT_EQ(*Parsed, Case.Expected);
    std::string Why;
    auto Printed = DevicePathToText(Case.Expected, &Why);
    ASSERT_TRUE(Printed.has_value()) << Why;
    EXPECT_EQ(*Printed, Case.Text);
  }
}

// Each input parses, but printing its bytes gives the canonical spelling, so these rows cannot be
// round trips.
TEST(DevicePathText, AlternativeSpellingsPrintInTheirCanonicalForm) {
  struct Case {
    const char* Label;
    const char* Input;
    const char* Canonical;
  } Cases[] = {
      {"Acpi PNP0A03 is PciRoot", "Acpi(PNP0A03,0x0)", "PciRoot(0x0)"},
      {"decimal numbers", "PciRoot(0)/Pci(31,2)", "PciRoot(0x0)/Pci(0x1F,0x2)"},
      {"UsbClass of class 3 is UsbHID", "UsbClass(0x46D,0xC31C,0x3,0x1,0x1)", "UsbHID(0x46D,0xC31C,0x1,0x1)"},
      {"generic form of a known node", "Path(1,1,0002)", "Pci(0x2,0x0)"},
      {"generic form in hex", "Path(0x2,0x3,00010180)", "AcpiAdr(0x80010100)"},
      {"terminal GUID in VenMsg, lower case", "VenMsg(e0c14753-f9be-11d2-9a0c-0090273fc14d)", "VenPcAnsi()"},
      {"unquoted serial", "UsbWwid(0x1,0x2,0x0,SN7)", "UsbWwid(0x1,0x2,0x0,\"SN7\")"},
      {"blanks around separators and arguments", " PciRoot( 0x0 ) / Pci(0x2, 0x0) , USB(1,0) ",
       "PciRoot(0x0)/Pci(0x2,0x0),USB(0x1,0x0)"},
      {"default parity and stop bits", "Uart(0,8,D,D)", "Uart(0,8,D,D)"},
      {"IPv4 remote address only", "IPv4(10.0.0.1)", "IPv4(10.0.0.1,0x0,DHCP,0.0.0.0,0.0.0.0,0.0.0.0)"},
      {"IPv4 protocol by number", "IPv4(10.0.0.1,6,Static)", "IPv4(10.0.0.1,TCP,Static,0.0.0.0,0.0.0.0,0.0.0.0)"},
      {"IPv6 written out in full", "IPv6(2001:0db8:0000:0000:0000:0000:0000:0005)", "IPv6(2001:db8::5,0x0,Static,::,0,::)"},
      {"MAC without interface type", "MAC(001122334455)", "MAC(001122334455,0x0)"},
      {"HD partition in hex", "HD(0x1,MBR,0x1,0x0,0x1)", "HD(1,MBR,0x1,0x0,0x1)"},
      {"NVMe EUI in lower case", "NVMe(1,00-25-38-b5-71-b1-23-45)", "NVMe(0x1,00-25-38-B5-71-B1-23-45)"},
      {"HD without a known signature type", "Path(4,1,0100000000000000000000000000000000000000000000000000000000000000000000000100)",
       "Path(4,1,0100000000000000000000000000000000000000000000000000000000000000000000000100)"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    DevicePathTextError Error;
    auto Parsed = ParseDevicePathText(C.Input, &Error);
    ASSERT_TRUE(Parsed.has_value()) << Error.Message;
    // value_or turns a print failure into a visible mismatch instead of an exception from an empty
    // optional.
    EXPECT_EQ(DevicePathToText(*Parsed).value_or("<none>"), C.Canonical);
  }
}

// Offset is the character index in the text where the error is placed. In
// "PciRoot(0x0)/Pcx(0x2,0x0)", "PciRoot(0x0)" takes characters 0 to 11 and '/' is at 12, so the
// unknown Pcx is reported at 13. An unclosed node is reported at the node's start, not at the end
// of the text.
TEST(DevicePathText, MalformedTextSaysWhereAndWhatWasExpected) {
  struct Case {
    const char* Label;
    const char* Text;
    size_t Offset;
    const char* MessagePart;
  } Cases[] = {
      {"empty", "", 0, "empty device path"},
      {"unknown node", "PciRoot(0x0)/Pcx(0x2,0x0)", 13, "unknown node Pcx"},
      {"missing parenthesis", "PciRoot(0x0)/Pci", 16, "expected '(' after the node name Pci"},
      {"unclosed node", "PciRoot(0x0)/Pci(0x2,0x0", 13, "no closing ')'"},
      {"too few arguments", "Pci(0x2)", 0, "Pci takes (Device,Function), found 1 argument"},
      {"too many arguments", "USB(1,2,3)", 0, "USB takes (Port,Interface), found 3 arguments"},
      {"number too large", "Pci(0x100,0x0)", 4, "Device: expected a number from 0 to 0xFF"},
      {"not a number", "Ctrl(one)", 5, "Controller: expected a number"},
      {"hex digits without 0x", "Ctrl(1F)", 5, "found '1F'"},
      {"64-bit overflow", "Uart(99999999999999999999,8,N,1)", 5, "BaudRate"},
      {"bad GUID", "VenHw(1234-5678)", 6, "expected a GUID"},
      {"odd hex data", "VenHw(12345678-9ABC-DEF0-1122-334455667788,ABC)", 43, "even number of hex digits"},
      {"non-hex data", "Path(4,1,0G)", 9, "expected hex digits"},
      {"bad parity", "Uart(115200,8,X,1)", 14, "Parity: expected one of D N E O M S"},
      {"bad stop bits", "Uart(115200,8,N,3)", 16, "StopBits: expected one of D 1 1.5 2"},
      {"bad EISA id", "Acpi(PN0303,0x0)", 5, "expected an EISA identifier"},
      {"empty instance", "Pci(0x1,0x0),,Pci(0x2,0x0)", 13, "expected a node"},
      {"trailing separator", "Pci(0x1,0x0)/", 13, "expected a node such as Pci(0x2,0x0) after the separator"},
      {"text after a node", "Pci(0x1,0x0)x", 12, "unexpected 'x' after a node"},
      {"end node written out", "Pci(0x1,0x0)/Path(127,255)", 18, "Type 0x7F is an end node"},
      {"arguments to a terminal type", "VenPcAnsi(1)", 0, "VenPcAnsi takes no arguments"},
      {"serial with a control character", "UsbWwid(1,2,3,\"a\tb\")", 14, "printable ASCII"},
      {"Sata short of a field", "Sata(0x0,0xFFFF)", 0, "Sata takes (HBAPortNumber,PortMultiplierPortNumber,LogicalUnitNumber)"},
      {"Sata port too large", "Sata(0x10000,0x0,0x0)", 5, "HBAPortNumber: expected a number from 0 to 0xFFFF"},
      {"NVMe EUI too short", "NVMe(0x1,00-25-38)", 9, "EUI-64: expected 8 bytes of two hex digits separated by '-'"},
      {"HD of an unknown type", "HD(1,XYZ,0x1,0x0,0x0)", 5, "Type: expected one of MBR GPT"},
      {"HD on GPT without a GUID", "HD(1,GPT,0x1,0x0,0x0)", 9, "expected a GUID"},
      {"MAC too long", "MAC(00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF00)", 4, "expected 1 to 32 bytes"},
      {"IPv4 octet too large", "IPv4(192.168.1.300)", 5, "expected an IPv4 address such as 192.168.0.1"},
      {"IPv4 port too large", "IPv4(10.0.0.1:70000)", 14, "Port: expected a number from 0 to 0xFFFF"},
      {"IPv4 unknown address type", "IPv4(10.0.0.1,UDP,BOOTP)", 18, "Type: expected one of DHCP Static"},
      {"IPv6 with two gaps", "IPv6(fe80::1::2)", 5, "expected an IPv6 address such as fe80::1"},
      {"IPv6 with nine groups", "IPv6(1:2:3:4:5:6:7:8:9)", 5, "expected an IPv6 address"},
      {"IPv6 prefix too long", "IPv6(::1,TCP,Static,::,129,::)", 23, "PrefixLength: expected a number from 0 to 0x80"},
      {"Uri with a blank", "Uri(http://a b)", 4, "Uri: expected a URI of printable characters without blanks"},
      {"Uri never closed", "PciRoot(0x0)/Uri(http://x", 13, "node Uri has no closing ')'"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    DevicePathTextError Error;
    // Malformed text must give no bytes at all, not a partial path.
    EXPECT_FALSE(ParseDevicePathText(C.Text, &Error).has_value());
    EXPECT_EQ(Error.Offset, C.Offset);
    // Only a distinctive part of the message is fixed, so the wording around it can change.
    EXPECT_NE(Error.Message.find(C.MessagePart), std::string::npos) << Error.Message;
  }
}

// Each row is a binary path that breaks one rule, such as a node length, the end node or an empty
// instance, with the reason expected for it.
TEST(DevicePathText, MalformedBytesAreRefusedWithoutReadingPastThem) {
  struct Case {
    const char* Label;
    Bytes Data;
    const char* WhyPart;
  } Cases[] = {
      {"no data", {}, "no end-of-path node at byte 0"},
      {"truncated header", {0x01, 0x01, 0x06}, "no end-of-path node"},
      {"node shorter than its header", {0x01, 0x01, 0x03, 0x00, 0x7F, 0xFF, 0x04, 0x00}, "length 3 below 4"},
      {"node past the data", {0x01, 0x01, 0x06, 0x00, 0x00}, "runs past the data"},
      {"no end node", {0x01, 0x01, 0x06, 0x00, 0x00, 0x02}, "no end-of-path node at byte 6"},
      {"end node too long", {0x7F, 0xFF, 0x08, 0x00, 0, 0, 0, 0}, "end node length 8"},
      {"data after the end", {0x7F, 0xFF, 0x04, 0x00, 0x00}, "data after the end-of-path node"},
      {"unknown end subtype", {0x7F, 0x02, 0x04, 0x00, 0x7F, 0xFF, 0x04, 0x00}, "unknown end node subtype"},
      {"empty first instance", {0x7F, 0x01, 0x04, 0x00, 0x01, 0x02, 0x05, 0x00, 0x00, 0x7F, 0xFF, 0x04, 0x00},
       "empty instance at byte 0"},
      {"empty last instance", {0x01, 0x02, 0x05, 0x00, 0x00, 0x7F, 0x01, 0x04, 0x00, 0x7F, 0xFF, 0x04, 0x00},
       "empty instance at byte 9"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    // An exact-size copy so that a read past the end is seen by the address sanitizer.
    std::unique_ptr<uint8_t[]> Exact(new uint8_t[C.Data.size()]);
    // Copies into the exact-size buffer. Its size can be zero for the "no data" row.
    std::copy(C.Data.begin(), C.Data.end(), Exact.get());
    std::string Why;
    // Built from the pointer and size of the exact copy, so the function sees only those bytes.
    EXPECT_FALSE(DevicePathToText({Exact.get(), C.Data.size()}, &Why).has_value());
    EXPECT_NE(Why.find(C.WhyPart), std::string::npos) << Why;
    // The reason-giving form never fails. For bad bytes it returns text that starts with "<not a
    // device path: ".
    EXPECT_EQ(pctool::DevicePathTextOrReason({Exact.get(), C.Data.size()}).rfind("<not a device path: ", 0), 0u);
  }
  // A path holding only the end node is well formed and prints as the empty string.
  EXPECT_EQ(DevicePathToText(kEndPath).value_or("<none>"), "");
}

// Any well-formed binary path prints as text that parses back to the same bytes, whatever its
// node kinds and sizes.
TEST(DevicePathText, RandomPathsSurviveARoundTrip) {
  // A fixed seed gives the same paths on every run, so the round number in a failure message
  // identifies the failing path.
  std::mt19937 Random(20261213);
  // Type 0x7F is left out, since that is the end-node type and would end or split the path.
  const uint8_t Types[] = {0x01, 0x02, 0x03, 0x04, 0x05};
  for (int Round = 0; Round < 3000; Round++) {
    Bytes Data;
    // One to three instances, with kEndInstance placed between them.
    int Instances = 1 + static_cast<int>(Random() % 3);
    for (int I = 0; I < Instances; I++) {
      if (I > 0) Data.insert(Data.end(), kEndInstance.begin(), kEndInstance.end());
      // Each instance holds one to four nodes.
      int Nodes = 1 + static_cast<int>(Random() % 4);
      for (int N = 0; N < Nodes; N++) {
        uint8_t Type = Types[Random() % 5];
        // Subtypes run from 0 to 0x11.
        uint8_t SubType = static_cast<uint8_t>(Random() % 0x12);
        // A payload of 0 to 23 bytes. Named node kinds often get a size they do not have, and
        // those print in the generic Path(...) form, as the "known node of unexpected size" case
        // shows.
        size_t Size = Random() % 24;
        Data.push_back(Type);
        Data.push_back(SubType);
        // The length counts the 4 header bytes, so it is at most 23 + 4 = 27 and its high byte,
        // pushed next, is always 0.
        Data.push_back(static_cast<uint8_t>(Size + 4));
        Data.push_back(0);
        for (size_t B = 0; B < Size; B++) {
          // Mostly printable bytes, so that USB WWID serial numbers take their named form too.
          Data.push_back(static_cast<uint8_t>(Random() % 4 ? 0x20 + Random() % 0x5F : Random() % 256));
        }
      }
    }
    Data.insert(Data.end(), kEndPath.begin(), kEndPath.end());
    std::string Why;
    // Any well-formed path must print, whatever its node kinds, sizes and contents.
    auto Text = DevicePathToText(Data, &Why);
    ASSERT_TRUE(Text.has_value()) << "round " << Round << ": " << Why;
    DevicePathTextError Error;
    auto Back = ParseDevicePathText(*Text, &Error);
    ASSERT_TRUE(Back.has_value()) << "round " << Round << ": " << *Text << ": " << Error.Message;
    // Parsing the printed text must give back exactly the original bytes, including nodes printed
    // in the generic form.
    ASSERT_EQ(*Back, Data) << "round " << Round << ": " << *Text;
  }
}

}  // namespace

namespace {

// Every node name the parser accepts is offered when a name is unknown.
TEST(DevicePathText, UnknownNodeListsEveryAcceptedName) {
  // Mouse is not a node name the parser accepts, so the error message should list the names it
  // does accept.
  pctool::DevicePathTextError Problem;
  ASSERT_FALSE(pctool::ParseDevicePathText("Mouse(0x1)", &Problem).has_value());
  for (const char* Name : {"Pci", "PcCard", "Ctrl", "VenHw", "Acpi", "PciRoot", "PcieRoot", "Floppy", "Keyboard", "Serial",
                           "ParallelPort", "AcpiAdr", "USB", "UsbClass", "UsbAudio", "UsbHID", "UsbHub", "UsbWireless",
                           "UsbDeviceFirmwareUpdate", "UsbIrdaBridge", "UsbTestAndMeasurement", "UsbWwid", "Uart", "VenMsg",
                           "VenPcAnsi", "VenVt100", "VenVt100Plus", "VenUtf8", "Path(Type,SubType[,HexData])"}) {
    // Each accepted name, including the generic form with its argument pattern, must appear after
    // a blank in the one error message.
    EXPECT_NE(Problem.Message.find(std::string(" ") + Name), std::string::npos)
        << Name << " missing from: " << Problem.Message;
  }
}

}  // namespace
