/*
 * Converts between binary device paths and their text form, such as PciRoot(0x0)/Pci(0x2,0x0). A
 * binary path is a chain of nodes, each headed by a type byte, a subtype byte and a little-endian
 * 16-bit total length. DevicePathToText walks the nodes, checks their lengths and end nodes, and
 * hands each node's data to NodeToText. NodeToText picks a named form when the size and contents
 * fit, and falls back to the generic Path(Type,SubType,HexData) otherwise. ParseDevicePathText
 * runs a Parser, whose ParseNode splits each node into name and arguments, Build turns them into
 * node data and Emit appends header plus data. Printer and parser share the same constant tables,
 * so every named form the printer writes is a name Build accepts.
 */
#include "tool/DevicePathText.h"
#include "tool/Text.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace pctool {
namespace {

// Node type codes for the header's first byte; kEnd marks both the end of an instance and the end
// of the whole path, told apart by the subtypes kEndInstance and kEndPath.
constexpr uint8_t kHardware = 0x01, kAcpi = 0x02, kMessaging = 0x03, kEnd = 0x7F;
constexpr uint8_t kHwPci = 0x01, kHwPcCard = 0x02, kHwVendor = 0x04, kHwController = 0x05;
constexpr uint8_t kAcpiHid = 0x01, kAcpiAdr = 0x03;
constexpr uint8_t kMsgUsb = 0x05, kMsgVendor = 0x0A, kMsgUart = 0x0E, kMsgUsbClass = 0x0F,
                  kMsgUsbWwid = 0x10, kMsgMac = 0x0B, kMsgIpv4 = 0x0C, kMsgIpv6 = 0x0D, kMsgSata = 0x12,
                  kMsgNvme = 0x17, kMsgUri = 0x18;
constexpr uint8_t kMedia = 0x04, kMediaHardDrive = 0x01;
// Indexed by the IPv6 node's origin byte, so the printer prints the named form only for values 0
// to 2, and ChoiceArg returns the same index when parsing.
constexpr const char* kIpv6Origins[] = {"Static", "StatelessAutoConfigure", "StatefulAutoConfigure"};
constexpr uint8_t kEndInstance = 0x01, kEndPath = 0xFF;

using Guid = std::array<uint8_t, 16>;  // in node byte order

// ACPI HIDs that have a node name of their own, as compressed EISA identifiers.
constexpr uint32_t PnpId(uint16_t Product) { return (uint32_t{Product} << 16) | 0x41D0; }
// Hid holds the value as it sits in the node's first four data bytes: product in the high 16 bits,
// compressed vendor in the low 16.
struct AcpiShortForm {
  const char* Name;
  uint32_t Hid;
};
// Searched in order by both NodeToText and Build; an ACPI node whose HID appears here prints under
// that name with only the UID as its argument.
constexpr AcpiShortForm kAcpiShortForms[] = {
    {"PciRoot", PnpId(0x0A03)},  {"PcieRoot", PnpId(0x0A08)}, {"Floppy", PnpId(0x0604)},
    {"Keyboard", PnpId(0x0301)}, {"Serial", PnpId(0x0501)},   {"ParallelPort", PnpId(0x0401)},
};

// USB class nodes with a name for their class (and, for class 0xFE, their subclass).
struct UsbClassForm {
  const char* Name;
  uint8_t Class;
  int SubClass;  // -1: the subclass is an argument
};
// The printer takes the first match: an entry with SubClass -1 matches any subclass of its class,
// while the 0xFE entries match only their own subclass, so a 0xFE node with another subclass
// prints as UsbClass(...).
constexpr UsbClassForm kUsbClassForms[] = {
    {"UsbAudio", 0x01, -1},        {"UsbCDCControl", 0x02, -1},
    {"UsbHID", 0x03, -1},          {"UsbImage", 0x06, -1},
    {"UsbPrinter", 0x07, -1},      {"UsbMassStorage", 0x08, -1},
    {"UsbHub", 0x09, -1},          {"UsbCDCData", 0x0A, -1},
    {"UsbSmartCard", 0x0B, -1},    {"UsbVideo", 0x0E, -1},
    {"UsbDiagnostic", 0xDC, -1},   {"UsbWireless", 0xE0, -1},
    {"UsbDeviceFirmwareUpdate", 0xFE, 1}, {"UsbIrdaBridge", 0xFE, 2},
    {"UsbTestAndMeasurement", 0xFE, 3},
};

// Terminal types: vendor-defined messaging nodes with a name of their own.
struct VendorForm {
  const char* Name;
  Guid Id;
};
// Lays out a GUID the way node data holds it, with the 32-bit field and the two 16-bit fields
// little-endian and the last eight bytes as given, so memcmp against node bytes and GuidToText see
// the same layout.
Guid MakeGuid(uint32_t A, uint16_t B, uint16_t C, std::array<uint8_t, 8> D) {
  Guid G{};
  for (int I = 0; I < 4; I++) G[I] = static_cast<uint8_t>(A >> (8 * I));
  for (int I = 0; I < 2; I++) G[4 + I] = static_cast<uint8_t>(B >> (8 * I));
  for (int I = 0; I < 2; I++) G[6 + I] = static_cast<uint8_t>(C >> (8 * I));
  for (int I = 0; I < 8; I++) G[8 + I] = D[I];
  return G;
}
// Kept as a function-local static because MakeGuid is not constexpr and so cannot fill a constexpr
// table; the list ends with a null Name, which every loop over it uses as its stop.
const VendorForm* TerminalForms() {
  static const VendorForm Forms[] = {
      {"VenPcAnsi", MakeGuid(0xE0C14753, 0xF9BE, 0x11D2, {0x9A, 0x0C, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D})},
      {"VenVt100", MakeGuid(0xDFA66065, 0xB419, 0x11D3, {0x9A, 0x2D, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D})},
      {"VenVt100Plus", MakeGuid(0x7BAEC70B, 0x57E0, 0x4C76, {0x8E, 0x87, 0x2F, 0x9E, 0x28, 0x08, 0x83, 0x43})},
      {"VenUtf8", MakeGuid(0xAD15A0D6, 0x8BEC, 0x4ACF, {0xA0, 0x73, 0xD0, 0x1D, 0xE7, 0x7E, 0x2D, 0x88})},
      {nullptr, {}},
  };
  return Forms;
}

// Every node name the text form accepts, built from the same tables the parser uses.
std::string AcceptedNodeNames() {
  // Used only for Build's unknown-node message, so the list has to name every form Build accepts;
  // the tables are appended in place so new table entries show up without edits here.
  std::string Out = "Pci, PcCard, Ctrl, VenHw, Acpi";
  for (const AcpiShortForm& F : kAcpiShortForms) Out += std::string(", ") + F.Name;
  Out += ", AcpiAdr, USB, UsbClass";
  for (const UsbClassForm& F : kUsbClassForms) Out += std::string(", ") + F.Name;
  Out += ", UsbWwid, Uart, VenMsg, Sata, NVMe, MAC, IPv4, IPv6, Uri, HD";
  for (const VendorForm* F = TerminalForms(); F->Name != nullptr; F++) Out += std::string(", ") + F->Name;
  return Out + ", or Path(Type,SubType[,HexData])";
}

// A parity code is the index of its letter here, so the Uart parity byte ranges 0 to 5; Build
// finds the index by pointer difference from strchr.
constexpr const char* kParityLetters = "DNEOMS";
// Stop-bit codes index this table from 0 to 3; the printer checks the byte is at most 3 before
// looking it up.
constexpr const char* kStopBits[] = {"D", "1", "1.5", "2"};

// Node fields are little-endian; these loaders build each value from single bytes, so alignment
// and host byte order do not matter.
uint32_t Load32(const uint8_t* P) {
  return uint32_t{P[0]} | uint32_t{P[1]} << 8 | uint32_t{P[2]} << 16 | uint32_t{P[3]} << 24;
}
uint16_t Load16(const uint8_t* P) { return static_cast<uint16_t>(P[0] | P[1] << 8); }
uint64_t Load64(const uint8_t* P) { return uint64_t{Load32(P)} | uint64_t{Load32(P + 4)} << 32; }
// Appends the low Bytes bytes of Value, least significant first, and drops any higher bits, so
// callers range-check values with Number before storing them.
void Store(std::vector<uint8_t>& Out, uint64_t Value, int Bytes) {
  for (int I = 0; I < Bytes; I++) Out.push_back(static_cast<uint8_t>(Value >> (8 * I)));
}

// Prints the first three fields from their little-endian bytes and the last eight bytes in stored
// order, giving 36 characters in the 8-4-4-4-12 form; the 40-byte buffer leaves room for the
// terminator.
std::string GuidToText(const uint8_t* G) {
  char Buffer[40];
  std::snprintf(Buffer, sizeof Buffer, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                Load32(G), Load16(G + 4), Load16(G + 6), G[8], G[9], G[10], G[11], G[12], G[13],
                G[14], G[15]);
  return Buffer;
}

// A compressed EISA identifier prints as three letters and four hex digits when its vendor part
// is made of letters; anything else prints as a number.
std::string HidToText(uint32_t Hid) {
  // A set bit 15 rules out the EISA form; otherwise three 5-bit letter codes sit in bits 14-10,
  // 9-5 and 4-0, and each must be 1 to 26 to map onto 'A' to 'Z'. Example: 0x12340443 has vendor
  // 0x0443, codes 1, 2 and 3, and prints ABC1234.
  uint16_t Vendor = Hid & 0xFFFF;
  char Letters[3];
  bool IsEisa = (Vendor & 0x8000) == 0;
  for (int I = 0; I < 3 && IsEisa; I++) {
    unsigned Code = (Vendor >> (10 - 5 * I)) & 0x1F;
    IsEisa = Code >= 1 && Code <= 26;
    Letters[I] = static_cast<char>('@' + Code);
  }
  if (!IsEisa) return Hex(Hid);
  char Buffer[12];
  // The product is the high 16 bits, printed as four uppercase hex digits, so the text is seven
  // characters plus the terminator.
  std::snprintf(Buffer, sizeof Buffer, "%c%c%c%04X", Letters[0], Letters[1], Letters[2], Hid >> 16);
  return Buffer;
}

// ---- Printer ----

std::string Generic(uint8_t Type, uint8_t SubType, const uint8_t* Data, size_t Size) {
  // The fallback for any node that no named form fits; Build's Path case reads it back and treats
  // a third argument of zero hex digits as no data.
  return "Path(" + std::to_string(Type) + "," + std::to_string(SubType) + "," +
         HexText(Data, Size) + ")";
}

// Addresses are in network order, so the four bytes print as decimal octets in stored order.
std::string Ipv4Text(const uint8_t* A) {
  return std::to_string(A[0]) + "." + std::to_string(A[1]) + "." + std::to_string(A[2]) + "." + std::to_string(A[3]);
}

// Eight groups of hex digits, the longest run of two or more zero groups written "::".
std::string Ipv6Text(const uint8_t* A) {
  uint16_t G[8];
  // Groups are big-endian in the node, unlike the little-endian integer fields elsewhere.
  for (int I = 0; I < 8; I++) G[I] = static_cast<uint16_t>(A[2 * I] << 8 | A[2 * I + 1]);
  // BestLength starts at 1, so only runs of two or more zero groups can win; on a tie the earlier
  // run stays because the test is strictly greater.
  int Best = -1, BestLength = 1;
  for (int I = 0; I < 8;) {
    int J = I;
    while (J < 8 && G[J] == 0) J++;
    if (J - I > BestLength) {
      Best = I;
      BestLength = J - I;
    }
    // Jumps past a whole zero run at once, or steps one group past a nonzero one.
    I = J == I ? I + 1 : J;
  }
  std::string Out;
  // Example: fe80,0,0,0,0,0,0,1 gives Best 1 and BestLength 6. Group 0 prints fe80, group 1 prints
  // :: and jumps to group 7, which prints 1 with no extra colon because Out already ends in ':',
  // giving fe80::1. All eight zero gives ::.
  for (int I = 0; I < 8; I++) {
    if (I == Best) {
      Out += "::";
      I += BestLength - 1;
      continue;
    }
    if (!Out.empty() && Out.back() != ':') Out += ":";
    char Group[8];
    // %x prints lowercase without leading zeros; at most four digits plus the terminator fit.
    std::snprintf(Group, sizeof Group, "%x", G[I]);
    Out += Group;
  }
  return Out;
}

// Port 0 is what Build stores when no port is given, so it prints nothing. IPv6 addresses are
// bracketed so the port's colon is not read as part of the address, matching the [address]:port
// form Ipv6Arg takes.
std::string WithPort(const std::string& Address, uint16_t Port, bool Brackets) {
  if (Port == 0) return Address;
  return (Brackets ? "[" + Address + "]" : Address) + ":" + std::to_string(Port);
}

// 6 and 17 print as the words ProtocolArg maps back to those numbers; any other value prints as a
// number.
std::string ProtocolText(uint16_t Protocol) {
  if (Protocol == 6) return "TCP";
  if (Protocol == 17) return "UDP";
  return Hex(Protocol);
}

// A text a node prints as it is: printable ASCII with its parentheses balanced.
bool PlainText(const uint8_t* D, size_t N) {
  int Depth = 0;
  for (size_t I = 0; I < N; I++) {
    // Only bytes 0x21 to 0x7E pass: no spaces, control bytes or bytes above ASCII. Balance matters
    // because ParseNode ends a Uri argument at the ')' matching the node's own '(', so an
    // unbalanced URI would not read back.
    if (D[I] < 0x21 || D[I] >= 0x7F) return false;
    if (D[I] == '(') Depth++;
    if (D[I] == ')' && --Depth < 0) return false;
  }
  // Empty text is rejected, so a Uri node with no data prints through Generic.
  return Depth == 0 && N > 0;
}

// Each branch requires its form's exact data size or size rule, plus any value ranges its tables
// need. When no branch returns, control reaches the end and the node prints generically, so every
// node yields text and no lookup reads past N.
std::string NodeToText(uint8_t Type, uint8_t SubType, const uint8_t* D, size_t N) {
  if (Type == kHardware) {
    // The node stores Function then Device, so the bytes print reversed to give
    // Pci(Device,Function).
    if (SubType == kHwPci && N == 2) return "Pci(" + Hex(D[1]) + "," + Hex(D[0]) + ")";
    if (SubType == kHwPcCard && N == 1) return "PcCard(" + Hex(D[0]) + ")";
    if (SubType == kHwController && N == 4) return "Ctrl(" + Hex(Load32(D)) + ")";
    if (SubType == kHwVendor && N >= 16) {
      std::string Text = "VenHw(" + GuidToText(D);
      if (N > 16) Text += "," + HexText(D + 16, N - 16);
      return Text + ")";
    }
  } else if (Type == kAcpi) {
    // A HID found in kAcpiShortForms prints under its own name with the UID alone; any other HID
    // prints through HidToText.
    if (SubType == kAcpiHid && N == 8) {
      uint32_t Hid = Load32(D), Uid = Load32(D + 4);
      for (const auto& Form : kAcpiShortForms) {
        if (Form.Hid == Hid) return std::string(Form.Name) + "(" + Hex(Uid) + ")";
      }
      return "Acpi(" + HidToText(Hid) + "," + Hex(Uid) + ")";
    }
    // One or more 32-bit values, each becoming an argument in stored order.
    if (SubType == kAcpiAdr && N >= 4 && N % 4 == 0) {
      std::string Text = "AcpiAdr(";
      for (size_t At = 0; At < N; At += 4) Text += (At ? "," : "") + Hex(Load32(D + At));
      return Text + ")";
    }
  } else if (Type == kMessaging) {
    if (SubType == kMsgUsb && N == 2) return "USB(" + Hex(D[0]) + "," + Hex(D[1]) + ")";
    // Data is VID and PID, 16 bits each, then one byte each for class, subclass and protocol.
    if (SubType == kMsgUsbClass && N == 7) {
      std::string Ids = Hex(Load16(D)) + "," + Hex(Load16(D + 2));
      uint8_t Class = D[4], Sub = D[5], Protocol = D[6];
      for (const auto& Form : kUsbClassForms) {
        if (Form.Class != Class) continue;
        if (Form.SubClass < 0) {
          return std::string(Form.Name) + "(" + Ids + "," + Hex(Sub) + "," + Hex(Protocol) + ")";
        }
        if (Form.SubClass == Sub) return std::string(Form.Name) + "(" + Ids + "," + Hex(Protocol) + ")";
      }
      return "UsbClass(" + Ids + "," + Hex(Class) + "," + Hex(Sub) + "," + Hex(Protocol) + ")";
    }
    // Layout: interface number, VID, PID, then the serial as 16-bit characters. The serial must be
    // printable ASCII without '"' because the text puts it between quotes. Any other character
    // stops the loop, and the node then falls through to print as Path(...).
    if (SubType == kMsgUsbWwid && N >= 6 && N % 2 == 0) {
      std::string Serial;
      bool Printable = true;
      for (size_t At = 6; At < N && Printable; At += 2) {
        uint16_t Char = Load16(D + At);
        Printable = Char >= 0x20 && Char < 0x7F && Char != '"';
        Serial += static_cast<char>(Char);
      }
      if (Printable) {
        return "UsbWwid(" + Hex(Load16(D + 2)) + "," + Hex(Load16(D + 4)) + "," + Hex(Load16(D)) +
               ",\"" + Serial + "\")";
      }
    }
    // Layout: four bytes that must be zero, a 64-bit baud rate, then data bits, parity code and
    // stop-bit code. The checks on D[13] and D[14] keep the two table lookups in bounds.
    if (SubType == kMsgUart && N == 15 && Load32(D) == 0 && D[13] <= 5 && D[14] <= 3) {
      return "Uart(" + std::to_string(Load64(D + 4)) + "," + std::to_string(D[12]) + "," +
             kParityLetters[D[13]] + "," + kStopBits[D[14]] + ")";
    }
    if (SubType == kMsgSata && N == 6) {
      return "Sata(" + Hex(Load16(D)) + "," + Hex(Load16(D + 2)) + "," + Hex(Load16(D + 4)) + ")";
    }
    // A 32-bit namespace ID, then eight EUI-64 bytes printed in stored order with dashes; the 23
    // characters fit the 24-byte buffer with its terminator.
    if (SubType == kMsgNvme && N == 12) {
      char Eui[24];
      std::snprintf(Eui, sizeof Eui, "%02X-%02X-%02X-%02X-%02X-%02X-%02X-%02X", D[4], D[5], D[6], D[7], D[8], D[9], D[10], D[11]);
      return "NVMe(" + Hex(Load32(D)) + "," + Eui + ")";
    }
    // The node holds 32 address bytes and an interface type byte. Bytes past the printed address
    // must be zero, or the node prints generically, so no nonzero byte is left out of the text.
    if (SubType == kMsgMac && N == 33) {
      // Ethernet (interface type 0 or 1) addresses are six bytes; others use the whole field.
      const size_t Size = D[32] <= 1 ? 6 : 32;
      bool Padding = true;
      for (size_t I = Size; I < 32; I++) Padding = Padding && D[I] == 0;
      if (Padding) return "MAC(" + HexText(D, Size) + "," + Hex(D[32]) + ")";
    }
    // 23 bytes: local address, remote address, local port, remote port, protocol, static flag,
    // gateway and mask. The flag must be 0 or 1 to print DHCP or Static. The remote address prints
    // first, the argument order Build takes.
    if (SubType == kMsgIpv4 && N == 23 && D[14] <= 1) {
      return "IPv4(" + WithPort(Ipv4Text(D + 4), Load16(D + 10), false) + "," + ProtocolText(Load16(D + 12)) + "," +
             (D[14] ? "Static" : "DHCP") + "," + WithPort(Ipv4Text(D), Load16(D + 8), false) + "," + Ipv4Text(D + 15) +
             "," + Ipv4Text(D + 19) + ")";
    }
    // 56 bytes: local and remote addresses, local and remote ports, protocol, origin, prefix
    // length and gateway. The origin must index kIpv6Origins, and the prefix length may not exceed
    // 128, the same limit Build checks.
    if (SubType == kMsgIpv6 && N == 56 && D[38] <= 2 && D[39] <= 128) {
      return "IPv6(" + WithPort(Ipv6Text(D + 16), Load16(D + 34), true) + "," + ProtocolText(Load16(D + 36)) + "," +
             kIpv6Origins[D[38]] + "," + WithPort(Ipv6Text(D), Load16(D + 32), true) + "," + std::to_string(D[39]) + "," +
             Ipv6Text(D + 40) + ")";
    }
    if (SubType == kMsgUri && PlainText(D, N)) return "Uri(" + std::string(reinterpret_cast<const char*>(D), N) + ")";
    // Only a bare 16-byte GUID can name a terminal type; a VenMsg with extra data prints with its
    // GUID even when that GUID is a terminal one.
    if (SubType == kMsgVendor && N >= 16) {
      if (N == 16) {
        for (const VendorForm* Form = TerminalForms(); Form->Name; Form++) {
          if (std::memcmp(Form->Id.data(), D, 16) == 0) return std::string(Form->Name) + "()";
        }
      }
      std::string Text = "VenMsg(" + GuidToText(D);
      if (N > 16) Text += "," + HexText(D + 16, N - 16);
      return Text + ")";
    }
  }
  // 38 bytes: partition number, start, size, a 16-byte signature, then format and signature type.
  // MBR (both 1) needs the signature's last 12 bytes zero because only four are printed. GPT (both
  // 2) prints the full GUID. Any other combination falls through to Generic.
  if (Type == kMedia && SubType == kMediaHardDrive && N == 38) {
    const uint8_t Format = D[36], SignatureType = D[37];
    const std::string Where = "," + Hex(Load64(D + 4)) + "," + Hex(Load64(D + 12)) + ")";
    bool Zero = true;
    for (size_t I = 24; I < 36; I++) Zero = Zero && D[I] == 0;
    if (Format == 1 && SignatureType == 1 && Zero) return "HD(" + std::to_string(Load32(D)) + ",MBR," + Hex(Load32(D + 20)) + Where;
    if (Format == 2 && SignatureType == 2) return "HD(" + std::to_string(Load32(D)) + ",GPT," + GuidToText(D + 20) + Where;
  }
  return Generic(Type, SubType, D, N);
}

// ---- Parser ----

struct Arg {
  std::string_view Text;
  // Where Text starts in the whole input after trimming, so errors point at the argument itself.
  size_t Offset;
};

// Out_ and Failed_ are never reset, so each Parser runs Parse once, as ParseDevicePathText does.
class Parser {
 public:
  Parser(std::string_view Text, DevicePathTextError* Error) : Text_(Text), Error_(Error) {}

  std::optional<std::vector<uint8_t>> Parse() {
    // Text of only spaces and tabs is rejected, even though DevicePathToText prints a bare
    // end-of-path node as the empty string.
    if (Text_.find_first_not_of(" \t") == std::string_view::npos) {
      Fail(0, "empty device path: expected at least one node such as PciRoot(0x0)");
      return std::nullopt;
    }
    size_t At = 0;
    // '/' joins nodes within an instance and ',' starts a new instance; PciRoot(0x0),PciRoot(0x1)
    // gives an ACPI node, an end-instance node, a second ACPI node and then the end-path node.
    for (;;) {
      At = SkipSpace(At);
      if (!ParseNode(At)) return std::nullopt;
      At = SkipSpace(At);
      if (At == Text_.size()) break;
      if (Text_[At] == '/') {
        At++;
      } else if (Text_[At] == ',') {
        // Four bytes: type 0x7F, the subtype, and the little-endian length 4.
        Out_.insert(Out_.end(), {kEnd, kEndInstance, 4, 0});
        At++;
      } else {
        Fail(At, std::string("unexpected '") + Printable(Text_.substr(At, 1)) + "' after a node: expected '/' before the "
                 "next node, ',' before the next instance, or the end");
        return std::nullopt;
      }
    }
    Out_.insert(Out_.end(), {kEnd, kEndPath, 4, 0});
    return std::move(Out_);
  }

 private:
  // Only spaces and tabs count as blanks; any other whitespace is reported as an unexpected
  // character.
  size_t SkipSpace(size_t At) const {
    while (At < Text_.size() && (Text_[At] == ' ' || Text_[At] == '\t')) At++;
    return At;
  }

  // Only the first failure is stored in *Error_, because Failed_ keeps later calls from
  // overwriting it. A null Error_ drops the message. It always returns false, so callers return
  // its result directly.
  bool Fail(size_t Offset, std::string Message) {
    if (Error_ != nullptr && !Failed_) *Error_ = {Offset, std::move(Message)};
    Failed_ = true;
    return false;
  }

  // Reads a name of letters, digits and '_', then the arguments up to the closing ')', leaving At
  // just past it. Commas split arguments except inside double quotes, so a UsbWwid serial may hold
  // ',' or ')'. NodeName_ and NodeOffset_ are set before Build so its errors name the node.
  bool ParseNode(size_t& At) {
    size_t Start = At;
    while (At < Text_.size() && (std::isalnum(static_cast<unsigned char>(Text_[At])) || Text_[At] == '_')) At++;
    if (At == Start) {
      return Fail(Start, At < Text_.size()
                             ? std::string("expected a node such as Pci(0x2,0x0), found '") + Printable(Text_.substr(At, 1)) + "'"
                             : "expected a node such as Pci(0x2,0x0) after the separator");
    }
    std::string_view Name = Text_.substr(Start, At - Start);
    if (At >= Text_.size() || Text_[At] != '(') {
      return Fail(At, "expected '(' after the node name " + std::string(Name));
    }
    At++;
    std::vector<Arg> Args;
    size_t ArgStart = At;
    // Uri skips comma splitting and takes a single trimmed argument, which Build then checks with
    // PlainText.
    if (Name == "Uri") {
      // A URI holds commas and slashes of its own: it runs to the parenthesis that closes the node.
      int Depth = 0;
      for (;; At++) {
        if (At >= Text_.size()) return Fail(Start, "node Uri has no closing ')'");
        if (Text_[At] == '(') Depth++;
        // Depth-- == 0 tests before decrementing: a ')' at depth 0 closes the node, while a deeper
        // one closes an inner '('.
        if (Text_[At] == ')' && Depth-- == 0) break;
      }
      Args.push_back(Trimmed(ArgStart, At));
      At++;
      NodeName_ = Name;
      NodeOffset_ = Start;
      return Build(Name, Args);
    }
    bool Quoted = false;
    for (;; At++) {
      if (At >= Text_.size()) {
        return Fail(Start, "node " + std::string(Name) + " has no closing ')'");
      }
      char C = Text_[At];
      // The quote toggles quoting and stays in the argument text; Build's UsbWwid case strips the
      // outer pair.
      if (C == '"') Quoted = !Quoted;
      if (Quoted) continue;
      if (C == ',' || C == ')') {
        Args.push_back(Trimmed(ArgStart, At));
        ArgStart = At + 1;
        if (C == ')') break;
      }
    }
    At++;
    // "Name()" has no arguments rather than one empty one.
    if (Args.size() == 1 && Args[0].Text.empty()) Args.clear();
    NodeName_ = Name;
    NodeOffset_ = Start;
    return Build(Name, Args);
  }

  // The returned Offset is taken after the leading blanks, so error positions land on the first
  // real character.
  Arg Trimmed(size_t From, size_t To) const {
    while (From < To && (Text_[From] == ' ' || Text_[From] == '\t')) From++;
    while (To > From && (Text_[To - 1] == ' ' || Text_[To - 1] == '\t')) To--;
    return {Text_.substr(From, To - From), From};
  }

  // Min and Max are inclusive; Form is the argument pattern shown in the error, which is reported
  // at the node's start.
  bool Count(const std::vector<Arg>& Args, size_t Min, size_t Max, const char* Form) {
    if (Args.size() >= Min && Args.size() <= Max) return true;
    return Fail(NodeOffset_, std::string(NodeName_) + " takes " + Form + ", found " +
                                 std::to_string(Args.size()) + " argument" +
                                 (Args.size() == 1 ? "" : "s"));
  }

  // Decimal unless the text is 0x or 0X followed by at least one digit, so a bare 0x is read as
  // decimal and fails on the x. No sign or blank is accepted. Max then bounds the field: Pci's
  // Device 0x1FF is 511, above 0xFF, and fails.
  bool Number(const Arg& A, uint64_t Max, const char* Field, uint64_t* Value) {
    std::string_view T = A.Text;
    bool IsHex = T.size() > 2 && T[0] == '0' && (T[1] == 'x' || T[1] == 'X');
    std::string_view Digits = IsHex ? T.substr(2) : T;
    uint64_t Result = 0;
    bool Ok = !Digits.empty();
    for (char C : Digits) {
      int D;
      if (C >= '0' && C <= '9') D = C - '0';
      else if (IsHex && C >= 'a' && C <= 'f') D = C - 'a' + 10;
      else if (IsHex && C >= 'A' && C <= 'F') D = C - 'A' + 10;
      else { Ok = false; break; }
      uint64_t Base = IsHex ? 16 : 10;
      // Result * Base + D fits in 64 bits only if Result <= (UINT64_MAX - D) / Base, so the test
      // runs before the multiply.
      if (Result > (UINT64_MAX - D) / Base) { Ok = false; break; }
      Result = Result * Base + D;
    }
    if (!Ok || Result > Max) {
      return Fail(A.Offset, std::string(NodeName_) + ": " + Field + ": expected a number from 0 to " +
                                Hex(Max) + " (decimal, or hex with 0x), found '" + Printable(T, 60) + "'");
    }
    *Value = Result;
    return true;
  }

  // Appends one byte per two digits, first digit high. An empty text is allowed and appends
  // nothing. The error offset points at the bad pair.
  bool HexData(const Arg& A, const char* Field, std::vector<uint8_t>& Out) {
    std::string_view T = A.Text;
    if (T.size() % 2 != 0) {
      return Fail(A.Offset, std::string(NodeName_) + ": " + Field +
                                ": expected an even number of hex digits, found '" + Printable(T, 60) + "'");
    }
    for (size_t I = 0; I < T.size(); I += 2) {
      int Hi = HexDigit(T[I]), Lo = HexDigit(T[I + 1]);
      if (Hi < 0 || Lo < 0) {
        return Fail(A.Offset + I, std::string(NodeName_) + ": " + Field +
                                      ": expected hex digits, found '" + Printable(T, 60) + "'");
      }
      Out.push_back(static_cast<uint8_t>(Hi << 4 | Lo));
    }
    return true;
  }

  static int HexDigit(char C) {
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    return -1;
  }

  bool GuidArg(const Arg& A, std::vector<uint8_t>& Out) {
    // 8-4-4-4-12 hex digits; the first three groups are stored little-endian.
    std::string_view T = A.Text;
    static constexpr size_t Groups[] = {8, 4, 4, 4, 12};
    // Checking the length of 36 first keeps every index below inside T.
    bool Ok = T.size() == 36;
    uint8_t Raw[16];
    size_t At = 0, Byte = 0;
    for (size_t G = 0; G < 5 && Ok; G++) {
      for (size_t I = 0; I < Groups[G] && Ok; I += 2, At += 2) {
        int Hi = HexDigit(T[At]), Lo = HexDigit(T[At + 1]);
        Ok = Hi >= 0 && Lo >= 0;
        if (Ok) Raw[Byte++] = static_cast<uint8_t>(Hi << 4 | Lo);
      }
      if (G < 4 && Ok) Ok = T[At++] == '-';
    }
    if (!Ok) {
      return Fail(A.Offset, std::string(NodeName_) +
                                ": expected a GUID such as E0C14753-F9BE-11D2-9A0C-0090273FC14D, found '" +
                                Printable(T, 60) + "'");
    }
    // Raw holds bytes in text order; this order reverses the first four and each following pair.
    // So 00112233-4455-6677-8899-AABBCCDDEEFF is stored as 33 22 11 00 55 44 77 66 88 99 AA BB CC
    // DD EE FF, the layout GuidToText reads.
    const uint8_t Order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    for (uint8_t Index : Order) Out.push_back(Raw[Index]);
    return true;
  }

  // Accepts three uppercase letters and four hex digits, or a 0x number taken as the raw 32-bit
  // value. The letters become 5-bit codes packed into the low 16 bits and the digits fill the high
  // 16, the inverse of HidToText. ABC1234 gives vendor 1<<10 | 2<<5 | 3 = 0x443 and HID
  // 0x12340443.
  bool HidArg(const Arg& A, uint64_t* Hid) {
    std::string_view T = A.Text;
    bool Eisa = T.size() == 7;
    for (size_t I = 0; I < 3 && Eisa; I++) Eisa = T[I] >= 'A' && T[I] <= 'Z';
    for (size_t I = 3; I < 7 && Eisa; I++) Eisa = HexDigit(T[I]) >= 0;
    if (!Eisa) {
      if (T.size() > 2 && T[0] == '0' && (T[1] == 'x' || T[1] == 'X')) return Number(A, 0xFFFFFFFF, "HID", Hid);
      return Fail(A.Offset, std::string(NodeName_) +
                                ": HID: expected an EISA identifier such as PNP0303 or a hex number, found '" +
                                Printable(T, 60) + "'");
    }
    uint32_t Vendor = uint32_t(T[0] - '@') << 10 | uint32_t(T[1] - '@') << 5 | uint32_t(T[2] - '@');
    uint32_t Product = 0;
    for (size_t I = 3; I < 7; I++) Product = Product << 4 | static_cast<uint32_t>(HexDigit(T[I]));
    *Hid = Product << 16 | Vendor;
    return true;
  }

  // The length field counts the four header bytes, so data may be at most 0xFFFB bytes. Nothing is
  // appended on failure.
  bool Emit(uint8_t Type, uint8_t SubType, const std::vector<uint8_t>& Data) {
    if (Data.size() > 0xFFFF - 4) {
      return Fail(NodeOffset_, std::string(NodeName_) + ": the node is longer than 65535 bytes");
    }
    Out_.push_back(Type);
    Out_.push_back(SubType);
    Store(Out_, Data.size() + 4, 2);
    Out_.insert(Out_.end(), Data.begin(), Data.end());
    return true;
  }

  // Dispatches on the node name. Each branch checks the argument count, converts arguments with
  // range checks, and lays out data in the order NodeToText reads it before emitting one node. V
  // holds up to five converted numbers. A name matching no branch fails with the full list of
  // names.
  bool Build(std::string_view Name, const std::vector<Arg>& Args) {
    std::vector<uint8_t> D;
    uint64_t V[5] = {};
    if (Name == "Pci") {
      if (!Count(Args, 2, 2, "(Device,Function)") || !Number(Args[0], 0xFF, "Device", &V[0]) ||
          !Number(Args[1], 0xFF, "Function", &V[1]))
        return false;
      // Function first, then Device, the byte order NodeToText reverses when printing.
      return Emit(kHardware, kHwPci, {static_cast<uint8_t>(V[1]), static_cast<uint8_t>(V[0])});
    }
    if (Name == "PcCard") {
      if (!Count(Args, 1, 1, "(Function)") || !Number(Args[0], 0xFF, "Function", &V[0])) return false;
      return Emit(kHardware, kHwPcCard, {static_cast<uint8_t>(V[0])});
    }
    if (Name == "Ctrl") {
      if (!Count(Args, 1, 1, "(Controller)") || !Number(Args[0], 0xFFFFFFFF, "Controller", &V[0]))
        return false;
      Store(D, V[0], 4);
      return Emit(kHardware, kHwController, D);
    }
    if (Name == "VenHw" || Name == "VenMsg") {
      if (!Count(Args, 1, 2, "(GUID) or (GUID,HexData)") || !GuidArg(Args[0], D)) return false;
      if (Args.size() == 2 && !HexData(Args[1], "Data", D)) return false;
      return Emit(Name == "VenHw" ? kHardware : kMessaging, Name == "VenHw" ? kHwVendor : kMsgVendor, D);
    }
    // Terminal names take no arguments and emit their fixed GUID as a 16-byte VenMsg node, the
    // case NodeToText prints back under the name.
    for (const VendorForm* Form = TerminalForms(); Form->Name; Form++) {
      if (Name != Form->Name) continue;
      if (!Count(Args, 0, 0, "no arguments")) return false;
      return Emit(kMessaging, kMsgVendor, {Form->Id.begin(), Form->Id.end()});
    }
    if (Name == "Acpi") {
      if (!Count(Args, 2, 2, "(HID,UID)") || !HidArg(Args[0], &V[0]) ||
          !Number(Args[1], 0xFFFFFFFF, "UID", &V[1]))
        return false;
      Store(D, V[0], 4);
      Store(D, V[1], 4);
      return Emit(kAcpi, kAcpiHid, D);
    }
    for (const auto& Form : kAcpiShortForms) {
      if (Name != Form.Name) continue;
      if (!Count(Args, 1, 1, "(UID)") || !Number(Args[0], 0xFFFFFFFF, "UID", &V[0])) return false;
      Store(D, Form.Hid, 4);
      Store(D, V[0], 4);
      return Emit(kAcpi, kAcpiHid, D);
    }
    if (Name == "AcpiAdr") {
      // 16000 values of four bytes each stay below Emit's 0xFFFB-byte limit.
      if (!Count(Args, 1, 16000, "(DisplayDevice[,DisplayDevice...])")) return false;
      for (const Arg& A : Args) {
        if (!Number(A, 0xFFFFFFFF, "DisplayDevice", &V[0])) return false;
        Store(D, V[0], 4);
      }
      return Emit(kAcpi, kAcpiAdr, D);
    }
    if (Name == "USB") {
      if (!Count(Args, 2, 2, "(Port,Interface)") || !Number(Args[0], 0xFF, "Port", &V[0]) ||
          !Number(Args[1], 0xFF, "Interface", &V[1]))
        return false;
      return Emit(kMessaging, kMsgUsb, {static_cast<uint8_t>(V[0]), static_cast<uint8_t>(V[1])});
    }
    if (Name == "UsbClass") {
      if (!Count(Args, 5, 5, "(VID,PID,Class,SubClass,Protocol)") ||
          !Number(Args[0], 0xFFFF, "VID", &V[0]) || !Number(Args[1], 0xFFFF, "PID", &V[1]) ||
          !Number(Args[2], 0xFF, "Class", &V[2]) || !Number(Args[3], 0xFF, "SubClass", &V[3]) ||
          !Number(Args[4], 0xFF, "Protocol", &V[4]))
        return false;
      return EmitUsbClass(V[0], V[1], V[2], V[3], V[4]);
    }
    // Named class forms fix the class, and the 0xFE forms also fix the subclass, so they take one
    // argument fewer.
    for (const auto& Form : kUsbClassForms) {
      if (Name != Form.Name) continue;
      bool SubArg = Form.SubClass < 0;
      if (!Count(Args, SubArg ? 4 : 3, SubArg ? 4 : 3,
                 SubArg ? "(VID,PID,SubClass,Protocol)" : "(VID,PID,Protocol)") ||
          !Number(Args[0], 0xFFFF, "VID", &V[0]) || !Number(Args[1], 0xFFFF, "PID", &V[1]))
        return false;
      if (SubArg) {
        if (!Number(Args[2], 0xFF, "SubClass", &V[3]) || !Number(Args[3], 0xFF, "Protocol", &V[4]))
          return false;
      } else {
        V[3] = static_cast<uint64_t>(Form.SubClass);
        if (!Number(Args[2], 0xFF, "Protocol", &V[4])) return false;
      }
      return EmitUsbClass(V[0], V[1], Form.Class, V[3], V[4]);
    }
    if (Name == "UsbWwid") {
      if (!Count(Args, 4, 4, "(VID,PID,InterfaceNumber,\"SerialNumber\")") ||
          !Number(Args[0], 0xFFFF, "VID", &V[0]) || !Number(Args[1], 0xFFFF, "PID", &V[1]) ||
          !Number(Args[2], 0xFFFF, "InterfaceNumber", &V[2]))
        return false;
      std::string_view Serial = Args[3].Text;
      // Quotes are optional, and if present the outer pair is dropped; each remaining character is
      // then stored as 16 bits.
      if (Serial.size() >= 2 && Serial.front() == '"' && Serial.back() == '"') {
        Serial = Serial.substr(1, Serial.size() - 2);
      }
      for (char C : Serial) {
        if (C < 0x20 || C >= 0x7F || C == '"') {
          return Fail(Args[3].Offset, "UsbWwid: SerialNumber: expected printable ASCII text in quotes");
        }
      }
      Store(D, V[2], 2);
      Store(D, V[0], 2);
      Store(D, V[1], 2);
      for (char C : Serial) Store(D, static_cast<uint8_t>(C), 2);
      return Emit(kMessaging, kMsgUsbWwid, D);
    }
    if (Name == "Uart") {
      if (!Count(Args, 4, 4, "(BaudRate,DataBits,Parity,StopBits)") ||
          !Number(Args[0], UINT64_MAX, "BaudRate", &V[0]) || !Number(Args[1], 0xFF, "DataBits", &V[1]))
        return false;
      std::string_view Parity = Args[2].Text;
      // strchr also finds the terminating NUL, so a NUL character is caught by the *Letter test;
      // otherwise the letter's index is the parity code.
      const char* Letter = Parity.size() == 1 ? std::strchr(kParityLetters, Parity[0]) : nullptr;
      if (Letter == nullptr || *Letter == 0) {
        return Fail(Args[2].Offset, "Uart: Parity: expected one of D N E O M S, found '" +
                                        Printable(Parity, 60) + "'");
      }
      int Stop = -1;
      for (int I = 0; I < 4; I++) {
        // Whole-string comparison, so 1.5 maps to 2 and 1 to 1 without clashing.
        if (Args[3].Text == kStopBits[I]) Stop = I;
      }
      if (Stop < 0) {
        return Fail(Args[3].Offset, "Uart: StopBits: expected one of D 1 1.5 2, found '" +
                                        Printable(Args[3].Text, 60) + "'");
      }
      // Four zero bytes precede the baud rate; NodeToText prints the named form only when they are
      // zero.
      Store(D, 0, 4);
      Store(D, V[0], 8);
      D.push_back(static_cast<uint8_t>(V[1]));
      D.push_back(static_cast<uint8_t>(Letter - kParityLetters));
      D.push_back(static_cast<uint8_t>(Stop));
      return Emit(kMessaging, kMsgUart, D);
    }
    if (Name == "Sata") {
      if (!Count(Args, 3, 3, "(HBAPortNumber,PortMultiplierPortNumber,LogicalUnitNumber)") ||
          !Number(Args[0], 0xFFFF, "HBAPortNumber", &V[0]) || !Number(Args[1], 0xFFFF, "PortMultiplierPortNumber", &V[1]) ||
          !Number(Args[2], 0xFFFF, "LogicalUnitNumber", &V[2]))
        return false;
      for (int I = 0; I < 3; I++) Store(D, V[I], 2);
      return Emit(kMessaging, kMsgSata, D);
    }
    if (Name == "NVMe") {
      if (!Count(Args, 2, 2, "(NamespaceId,EUI-64)") || !Number(Args[0], 0xFFFFFFFF, "NamespaceId", &V[0])) return false;
      Store(D, V[0], 4);
      // Exactly eight dash-separated pairs, such as 00-11-22-33-44-55-66-77.
      if (!Bytes(Args[1], "EUI-64", 8, '-', D)) return false;
      return Emit(kMessaging, kMsgNvme, D);
    }
    if (Name == "MAC") {
      if (!Count(Args, 1, 2, "(MacAddress[,IfType])")) return false;
      // IfType defaults to 0 when absent.
      if (Args.size() == 2 && !Number(Args[1], 0xFF, "IfType", &V[1])) return false;
      if (!HexData(Args[0], "MacAddress", D)) return false;
      if (D.empty() || D.size() > 32) {
        return Fail(Args[0].Offset, "MAC: MacAddress: expected 1 to 32 bytes of hex digits, found '" + Printable(Args[0].Text, 60) + "'");
      }
      // The address is padded with zeros to the 32-byte field, then the interface type byte
      // follows.
      D.resize(32, 0);
      D.push_back(static_cast<uint8_t>(V[1]));
      return Emit(kMessaging, kMsgMac, D);
    }
    if (Name == "IPv4") {
      if (!Count(Args, 1, 6, "(RemoteIp[:Port][,Protocol,Type,LocalIp[:Port],GatewayIp,SubnetMask])")) return false;
      uint8_t Remote[4] = {}, Local[4] = {}, Gateway[4] = {}, Mask[4] = {};
      // Optional arguments left out stay zero: no ports, protocol 0, DHCP, and all-zero addresses.
      uint64_t RemotePort = 0, LocalPort = 0, Protocol = 0, Static = 0;
      if (!Ipv4Arg(Args[0], Remote, &RemotePort)) return false;
      if (Args.size() > 1 && !ProtocolArg(Args[1], &Protocol)) return false;
      if (Args.size() > 2 && !ChoiceArg(Args[2], "Type", {"DHCP", "Static"}, &Static)) return false;
      if (Args.size() > 3 && !Ipv4Arg(Args[3], Local, &LocalPort)) return false;
      if (Args.size() > 4 && !Ipv4Arg(Args[4], Gateway, nullptr)) return false;
      if (Args.size() > 5 && !Ipv4Arg(Args[5], Mask, nullptr)) return false;
      // Field order differs from argument order: the local address comes first in the node.
      D.insert(D.end(), Local, Local + 4);
      D.insert(D.end(), Remote, Remote + 4);
      Store(D, LocalPort, 2);
      Store(D, RemotePort, 2);
      Store(D, Protocol, 2);
      D.push_back(static_cast<uint8_t>(Static));
      D.insert(D.end(), Gateway, Gateway + 4);
      D.insert(D.end(), Mask, Mask + 4);
      return Emit(kMessaging, kMsgIpv4, D);
    }
    if (Name == "IPv6") {
      if (!Count(Args, 1, 6, "(RemoteIp[,Protocol,IpAddressOrigin,LocalIp,PrefixLength,GatewayIp])")) return false;
      uint8_t Remote[16] = {}, Local[16] = {}, Gateway[16] = {};
      uint64_t RemotePort = 0, LocalPort = 0, Protocol = 0, Origin = 0, Prefix = 0;
      if (!Ipv6Arg(Args[0], Remote, &RemotePort)) return false;
      if (Args.size() > 1 && !ProtocolArg(Args[1], &Protocol)) return false;
      if (Args.size() > 2 && !ChoiceArg(Args[2], "IpAddressOrigin", {kIpv6Origins[0], kIpv6Origins[1], kIpv6Origins[2]}, &Origin))
        return false;
      if (Args.size() > 3 && !Ipv6Arg(Args[3], Local, &LocalPort)) return false;
      // PrefixLength may be up to 128, matching the printer's check.
      if (Args.size() > 4 && !Number(Args[4], 128, "PrefixLength", &Prefix)) return false;
      if (Args.size() > 5 && !Ipv6Arg(Args[5], Gateway, nullptr)) return false;
      D.insert(D.end(), Local, Local + 16);
      D.insert(D.end(), Remote, Remote + 16);
      Store(D, LocalPort, 2);
      Store(D, RemotePort, 2);
      Store(D, Protocol, 2);
      D.push_back(static_cast<uint8_t>(Origin));
      D.push_back(static_cast<uint8_t>(Prefix));
      D.insert(D.end(), Gateway, Gateway + 16);
      return Emit(kMessaging, kMsgIpv6, D);
    }
    if (Name == "Uri") {
      // Args[0] exists because ParseNode always gives Uri one argument, possibly empty; PlainText
      // rejects the empty one.
      if (!PlainText(reinterpret_cast<const uint8_t*>(Args[0].Text.data()), Args[0].Text.size())) {
        return Fail(Args[0].Offset, "Uri: expected a URI of printable characters without blanks, found '" +
                                        Printable(Args[0].Text, 60) + "'");
      }
      D.assign(Args[0].Text.begin(), Args[0].Text.end());
      return Emit(kMessaging, kMsgUri, D);
    }
    if (Name == "HD") {
      if (!Count(Args, 5, 5, "(Partition,MBR|GPT,Signature,Start,Size)") || !Number(Args[0], 0xFFFFFFFF, "Partition", &V[0]) ||
          !ChoiceArg(Args[1], "Type", {"", "MBR", "GPT"}, &V[1]))
        return false;
      Store(D, V[0], 4);
      std::vector<uint8_t> Signature;
      // ChoiceArg returns 1 for MBR and 2 for GPT, the same codes as the node's format byte; the
      // leading empty word only holds index 0.
      if (V[1] == 1) {
        if (!Number(Args[2], 0xFFFFFFFF, "Signature", &V[2])) return false;
        Store(Signature, V[2], 4);
      } else if (!GuidArg(Args[2], Signature)) {
        return false;
      }
      // An MBR signature fills the first four bytes and the rest of the 16-byte field stays zero,
      // which the printer requires.
      Signature.resize(16, 0);
      if (!Number(Args[3], UINT64_MAX, "Start", &V[3]) || !Number(Args[4], UINT64_MAX, "Size", &V[4])) return false;
      Store(D, V[3], 8);
      Store(D, V[4], 8);
      D.insert(D.end(), Signature.begin(), Signature.end());
      D.push_back(static_cast<uint8_t>(V[1]));
      D.push_back(static_cast<uint8_t>(V[1]));  // MBR: a 32-bit signature; GPT: a GUID
      return Emit(kMedia, kMediaHardDrive, D);
    }
    if (Name == "Path") {
      if (!Count(Args, 2, 3, "(Type,SubType[,HexData])") || !Number(Args[0], 0xFF, "Type", &V[0]) ||
          !Number(Args[1], 0xFF, "SubType", &V[1]))
        return false;
      // End nodes come only from ',' and the implied path end, so a Path node can never end an
      // instance or the path early when the bytes are walked.
      if (V[0] == kEnd) {
        return Fail(Args[0].Offset, "Path: Type 0x7F is an end node: separate instances with ',' "
                                    "instead; the end of the path is implied");
      }
      if (Args.size() == 3 && !HexData(Args[2], "HexData", D)) return false;
      return Emit(static_cast<uint8_t>(V[0]), static_cast<uint8_t>(V[1]), D);
    }
    return Fail(NodeOffset_, "unknown node " + std::string(Name) + ": expected one of " + AcceptedNodeNames());
  }

  // Count bytes of two hex digits each, Separator between them.
  bool Bytes(const Arg& A, const char* Field, size_t Count, char Separator, std::vector<uint8_t>& Out) {
    std::string_view T = A.Text;
    // Count pairs with Count - 1 separators need 3 * Count - 1 characters, 23 for Count 8; the
    // length check keeps the indexing below in range.
    bool Ok = T.size() == Count * 3 - 1;
    for (size_t I = 0; I < Count && Ok; I++) {
      int Hi = HexDigit(T[3 * I]), Lo = HexDigit(T[3 * I + 1]);
      Ok = Hi >= 0 && Lo >= 0 && (I + 1 == Count || T[3 * I + 2] == Separator);
      if (Ok) Out.push_back(static_cast<uint8_t>(Hi << 4 | Lo));
    }
    if (!Ok) {
      return Fail(A.Offset, std::string(NodeName_) + ": " + Field + ": expected " + std::to_string(Count) +
                                " bytes of two hex digits separated by '" + Separator + "', found '" + Printable(T, 60) + "'");
    }
    return true;
  }

  // Value is the word's position in Words. Empty words keep their position but never match, and
  // they are left out of the error list.
  bool ChoiceArg(const Arg& A, const char* Field, std::initializer_list<const char*> Words, uint64_t* Value) {
    uint64_t I = 0;
    std::string List;
    for (const char* Word : Words) {
      if (*Word != 0 && A.Text == Word) {
        *Value = I;
        return true;
      }
      if (*Word != 0) List += (List.empty() ? "" : " ") + std::string(Word);
      I++;
    }
    return Fail(A.Offset, std::string(NodeName_) + ": " + Field + ": expected one of " + List + ", found '" + Printable(A.Text, 60) + "'");
  }

  bool ProtocolArg(const Arg& A, uint64_t* Value) {
    if (A.Text == "TCP") *Value = 6;
    else if (A.Text == "UDP") *Value = 17;
    else return Number(A, 0xFFFF, "Protocol (TCP, UDP or a number)", Value);
    return true;
  }

  // "192.168.0.1" or, where Port is wanted, "192.168.0.1:8080".
  bool Ipv4Arg(const Arg& A, uint8_t* Address, uint64_t* Port) {
    std::string_view T = A.Text;
    size_t At = 0;
    bool Ok = true;
    for (int I = 0; I < 4 && Ok; I++) {
      size_t Start = At;
      unsigned Value = 0;
      while (At < T.size() && T[At] >= '0' && T[At] <= '9' && At - Start < 3) Value = Value * 10 + unsigned(T[At++] - '0');
      Ok = At > Start && Value <= 255 && (I == 3 || (At < T.size() && T[At++] == '.'));
      Address[I] = static_cast<uint8_t>(Value);
    }
    // A port follows only when the caller wants one; Number then checks everything after the
    // colon, with its offset pointing past the colon.
    if (Ok && At < T.size() && T[At] == ':' && Port != nullptr) {
      return Number({T.substr(At + 1), A.Offset + At + 1}, 0xFFFF, "Port", Port);
    }
    if (!Ok || At != T.size()) {
      return Fail(A.Offset, std::string(NodeName_) + ": expected an IPv4 address such as 192.168.0.1" +
                                (Port != nullptr ? "[:port]" : "") + ", found '" + Printable(T, 60) + "'");
    }
    return true;
  }

  // Eight groups of up to four hex digits, "::" once for a run of zero groups; with Port, the
  // address may be written "[address]:port".
  bool Ipv6Arg(const Arg& A, uint8_t* Address, uint64_t* Port) {
    std::string_view T = A.Text;
    auto Bad = [&] {
      return Fail(A.Offset, std::string(NodeName_) + ": expected an IPv6 address such as fe80::1" +
                                (Port != nullptr ? " (or [address]:port)" : "") + ", found '" + Printable(T, 60) + "'");
    };
    // The bracketed form needs ':' and a port right after ']', and the address inside the brackets
    // is then parsed as usual.
    if (Port != nullptr && !T.empty() && T[0] == '[') {
      const size_t Close = T.find(']');
      if (Close == std::string_view::npos || Close + 1 >= T.size() || T[Close + 1] != ':') return Bad();
      if (!Number({T.substr(Close + 2), A.Offset + Close + 2}, 0xFFFF, "Port", Port)) return false;
      T = T.substr(1, Close - 1);
    }
    // Groups before a '::' go to Head and those after it to Tail; the zeros between them are
    // filled in at the end.
    std::vector<uint16_t> Head, Tail;
    bool Gap = false;
    size_t At = 0;
    if (T.substr(0, 2) == "::") {
      Gap = true;
      At = 2;
    }
    while (At < T.size()) {
      size_t Start = At;
      unsigned Value = 0;
      while (At < T.size() && HexDigit(T[At]) >= 0 && At - Start < 4) Value = Value << 4 | unsigned(HexDigit(T[At++]));
      if (At == Start) return Bad();
      (Gap ? Tail : Head).push_back(static_cast<uint16_t>(Value));
      if (At == T.size()) break;
      if (T[At] != ':') return Bad();
      At++;
      // A second '::' is an error, and so is a single trailing ':'.
      if (At < T.size() && T[At] == ':') {
        if (Gap) return Bad();
        Gap = true;
        At++;
      } else if (At == T.size()) {
        return Bad();
      }
    }
    const size_t Groups = Head.size() + Tail.size();
    // With '::' at most seven explicit groups are allowed, so it stands for one or more zeros;
    // without it exactly eight are needed. fe80::1 gives Head fe80, Tail 1, and six zero groups
    // between.
    if (Gap ? Groups > 7 : Groups != 8) return Bad();
    std::vector<uint16_t> All = Head;
    All.resize(8 - Tail.size(), 0);
    All.insert(All.end(), Tail.begin(), Tail.end());
    // Groups are stored big-endian, as Ipv6Text reads them.
    for (int I = 0; I < 8; I++) {
      Address[2 * I] = static_cast<uint8_t>(All[I] >> 8);
      Address[2 * I + 1] = static_cast<uint8_t>(All[I]);
    }
    return true;
  }

  // Shared by UsbClass and the named class forms, so both produce the seven-byte layout NodeToText
  // expects.
  bool EmitUsbClass(uint64_t Vid, uint64_t Pid, uint64_t Class, uint64_t Sub, uint64_t Protocol) {
    std::vector<uint8_t> D;
    Store(D, Vid, 2);
    Store(D, Pid, 2);
    D.push_back(static_cast<uint8_t>(Class));
    D.push_back(static_cast<uint8_t>(Sub));
    D.push_back(static_cast<uint8_t>(Protocol));
    return Emit(kMessaging, kMsgUsbClass, D);
  }

  // A view into the caller's text, which must outlive the Parser; Arg offsets index into it.
  std::string_view Text_;
  DevicePathTextError* Error_;
  bool Failed_ = false;
  // Node bytes built so far, appended by Emit and by Parse's end nodes.
  std::vector<uint8_t> Out_;
  // Name and start offset of the node being built, used in the messages from Count, Number and the
  // other checks.
  std::string_view NodeName_;
  size_t NodeOffset_ = 0;
};

}  // namespace

// Returns the bytes ending in an end-of-path node, or nullopt with the first error's offset and
// message in *Error when Error is not null.
std::optional<std::vector<uint8_t>> ParseDevicePathText(std::string_view Text,
                                                        DevicePathTextError* Error) {
  return Parser(Text, Error).Parse();
}

// Walks the nodes in order; each must have a length of at least 4 that fits in the remaining
// bytes. End-instance nodes become ',' and must follow a nonempty instance. The end-path node must
// be the last four bytes, and a path of only that node gives the empty string. Failures return
// nullopt, with reason and byte offset in *Why.
std::optional<std::string> DevicePathToText(std::span<const uint8_t> Bytes, std::string* Why) {
  auto Reject = [&](size_t At, const std::string& Reason) -> std::optional<std::string> {
    if (Why != nullptr) *Why = Reason + " at byte " + std::to_string(At);
    return std::nullopt;
  };
  std::string Text;
  bool InstanceEmpty = true;
  size_t At = 0;
  for (;;) {
    // At never passes Bytes.size() because each Length is checked against the remaining bytes, so
    // this subtraction cannot wrap.
    if (Bytes.size() - At < 4) return Reject(At, "no end-of-path node");
    const uint8_t* Node = Bytes.data() + At;
    size_t Length = Load16(Node + 2);
    if (Length < 4) return Reject(At, "node length " + std::to_string(Length) + " below 4");
    if (Length > Bytes.size() - At) return Reject(At, "node runs past the data");
    if (Node[0] == kEnd) {
      if (Length != 4) return Reject(At, "end node length " + std::to_string(Length) + " is not 4");
      if (Node[1] == kEndPath) {
        if (At + 4 != Bytes.size()) return Reject(At + 4, "data after the end-of-path node");
        // InstanceEmpty with nonempty Text means the text ends in ',' and the last instance was
        // empty; with Text still empty the path was only the end node.
        if (InstanceEmpty && !Text.empty()) return Reject(At, "empty instance");
        return Text;
      }
      if (Node[1] != kEndInstance) return Reject(At, "unknown end node subtype");
      if (InstanceEmpty) return Reject(At, "empty instance");
      Text += ",";
      InstanceEmpty = true;
    } else {
      // '/' joins nodes within an instance; the first node at the start or after a ',' gets none.
      if (!InstanceEmpty) Text += "/";
      Text += NodeToText(Node[0], Node[1], Node + 4, Length - 4);
      InstanceEmpty = false;
    }
    At += Length;
  }
}

// Always returns text: a bad input gives a bracketed message with the reason in place of the path
// text.
std::string DevicePathTextOrReason(std::span<const uint8_t> Bytes) {
  std::string Why;
  if (auto Text = DevicePathToText(Bytes, &Why)) return *Text;
  return "<not a device path: " + Why + ">";
}

}  // namespace pctool
