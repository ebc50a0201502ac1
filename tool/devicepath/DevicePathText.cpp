/*
 * Holds the two public entry points and the tables both directions share. ParseDevicePathText
 * hands the text to a one-use Parser. DevicePathToText walks the node headers itself, leaves each
 * node's data to NodeToText, and joins nodes with '/' and instances with ','. TerminalForms and
 * PlainText serve both directions, while AcceptedNodeNames feeds the parser's unknown-node
 * message.
 */
#include "tool/devicepath/DevicePathText.h"
#include "tool/devicepath/DevicePathNodes.h"
#include "tool/text/Text.h"

// The pieces: DevicePathNodes.h (what they share), DevicePathPrint.cpp (bytes to text),
// DevicePathParse.cpp and DevicePathArgs.cpp (text to bytes).

namespace pctool {
namespace devpath {
namespace {

// A, B and C are stored low byte first, followed by D in order, which is the layout GuidToText
// prints.
Guid MakeGuid(uint32_t A, uint16_t B, uint16_t C, std::array<uint8_t, 8> D) {
  Guid G{};
  for (int I = 0; I < 4; I++) G[I] = static_cast<uint8_t>(A >> (8 * I));
  for (int I = 0; I < 2; I++) G[4 + I] = static_cast<uint8_t>(B >> (8 * I));
  for (int I = 0; I < 2; I++) G[6 + I] = static_cast<uint8_t>(C >> (8 * I));
  for (int I = 0; I < 8; I++) G[8 + I] = D[I];
  return G;
}

}  // namespace

const VendorForm* TerminalForms() {
  // The entry with a null Name ends the table, and the loops over TerminalForms stop on it.
  static const VendorForm Forms[] = {
      {"VenPcAnsi", MakeGuid(0xE0C14753, 0xF9BE, 0x11D2, {0x9A, 0x0C, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D})},
      {"VenVt100", MakeGuid(0xDFA66065, 0xB419, 0x11D3, {0x9A, 0x2D, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D})},
      {"VenVt100Plus", MakeGuid(0x7BAEC70B, 0x57E0, 0x4C76, {0x8E, 0x87, 0x2F, 0x9E, 0x28, 0x08, 0x83, 0x43})},
      {"VenUtf8", MakeGuid(0xAD15A0D6, 0x8BEC, 0x4ACF, {0xA0, 0x73, 0xD0, 0x1D, 0xE7, 0x7E, 0x2D, 0x88})},
      {nullptr, {}},
  };
  return Forms;
}

std::string AcceptedNodeNames() {
  std::string Out = "Pci, PcCard, Ctrl, VenHw, Acpi";
  for (const AcpiShortForm& F : kAcpiShortForms) Out += std::string(", ") + F.Name;
  Out += ", AcpiAdr, USB, UsbClass";
  for (const UsbClassForm& F : kUsbClassForms) Out += std::string(", ") + F.Name;
  Out += ", UsbWwid, Uart, VenMsg, Sata, NVMe, MAC, IPv4, IPv6, Uri, HD";
  for (const VendorForm* F = TerminalForms(); F->Name != nullptr; F++) Out += std::string(", ") + F->Name;
  return Out + ", or Path(Type,SubType[,HexData])";
}

// A text a node prints as it is: printable ASCII with its parentheses balanced.
bool PlainText(const uint8_t* D, size_t N) {
  // Every byte must lie in 0x21..0x7E, so a blank fails, and no ')' may close more than was
  // opened. The Uri parser finds its end by this balance, so text that passes prints as Uri(...)
  // and reads back as one argument. Empty text returns false.
  int Depth = 0;
  for (size_t I = 0; I < N; I++) {
    if (D[I] < 0x21 || D[I] >= 0x7F) return false;
    if (D[I] == '(') Depth++;
    if (D[I] == ')' && --Depth < 0) return false;
  }
  return Depth == 0 && N > 0;
}

}  // namespace devpath

std::optional<std::vector<uint8_t>> ParseDevicePathText(std::string_view Text,
                                                        DevicePathTextError* Error) {
  return devpath::Parser(Text, Error).Parse();
}

std::optional<std::string> DevicePathToText(std::span<const uint8_t> Bytes, std::string* Why) {
  auto Reject = [&](size_t At, const std::string& Reason) -> std::optional<std::string> {
    if (Why != nullptr) *Why = Reason + " at byte " + std::to_string(At);
    return std::nullopt;
  };
  std::string Text;
  bool InstanceEmpty = true;
  size_t At = 0;
  for (;;) {
    // At never passes Bytes.size(), since each node's length is checked against what remains, so
    // this subtraction cannot wrap.
    if (Bytes.size() - At < 4) return Reject(At, "no end-of-path node");
    const uint8_t* Node = Bytes.data() + At;
    size_t Length = devpath::Load16(Node + 2);
    // A length below 4 would not move At past the header, and the loop would never end.
    if (Length < 4) return Reject(At, "node length " + std::to_string(Length) + " below 4");
    if (Length > Bytes.size() - At) return Reject(At, "node runs past the data");
    if (Node[0] == devpath::kEnd) {
      if (Length != 4) return Reject(At, "end node length " + std::to_string(Length) + " is not 4");
      if (Node[1] == devpath::kEndPath) {
        if (At + 4 != Bytes.size()) return Reject(At + 4, "data after the end-of-path node");
        // This rejects an end-of-path right after ','. A lone end-of-path node gives an empty
        // string.
        if (InstanceEmpty && !Text.empty()) return Reject(At, "empty instance");
        return Text;
      }
      if (Node[1] != devpath::kEndInstance) return Reject(At, "unknown end node subtype");
      if (InstanceEmpty) return Reject(At, "empty instance");
      Text += ",";
      InstanceEmpty = true;
    } else {
      if (!InstanceEmpty) Text += "/";
      Text += devpath::NodeToText(Node[0], Node[1], Node + 4, Length - 4);
      InstanceEmpty = false;
    }
    At += Length;
  }
}

// Always returns text, with the reason inside the brackets when the bytes are rejected.
std::string DevicePathTextOrReason(std::span<const uint8_t> Bytes) {
  std::string Why;
  if (auto Text = DevicePathToText(Bytes, &Why)) return *Text;
  return "<not a device path: " + Why + ">";
}

}  // namespace pctool
