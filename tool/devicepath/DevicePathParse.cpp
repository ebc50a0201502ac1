// Device paths from text to bytes: the path, its instances and nodes, and the bytes of each node
// the text form names. The readers of single arguments are in DevicePathArgs.cpp.
#include "tool/devicepath/DevicePathNodes.h"
#include "tool/text/Text.h"

#include <cctype>
#include <cstring>

namespace pctool::devpath {

// Parses the whole text into one byte buffer: each node is appended by ParseNode through Build and
// Emit, a ',' appends an end-of-instance node, and an end-of-path node closes the buffer. A Parser
// is good for one call, since Out_ is moved out on success.
std::optional<std::vector<uint8_t>> Parser::Parse() {
  // Text that is empty or only blanks fails at offset 0 instead of reaching ParseNode.
  if (Text_.find_first_not_of(" \t") == std::string_view::npos) {
    Fail(0, "empty device path: expected at least one node such as PciRoot(0x0)");
    return std::nullopt;
  }
  size_t At = 0;
  for (;;) {
    At = SkipSpace(At);
    if (!ParseNode(At)) return std::nullopt;
    At = SkipSpace(At);
    // Blanks around separators are skipped, so "Pci(0x2,0x0) / Pci(0x1,0x0)" is accepted. After a
    // trailing '/' or ',', ParseNode fails at the end of the text.
    if (At == Text_.size()) break;
    if (Text_[At] == '/') {
      At++;
    } else if (Text_[At] == ',') {
      // An end-of-instance node is four bytes with no data: type, subtype and the length 4 in two
      // bytes.
      Out_.insert(Out_.end(), {kEnd, kEndInstance, 4, 0});
      At++;
    } else {
      Fail(At, std::string("unexpected '") + Printable(Text_.substr(At, 1)) + "' after a node: expected '/' before the "
               "next node, ',' before the next instance, or the end");
      return std::nullopt;
    }
  }
  // End nodes come only from Parse itself, because Build refuses an end type in Path(...). So the
  // buffer ends exactly once, with this node.
  Out_.insert(Out_.end(), {kEnd, kEndPath, 4, 0});
  return std::move(Out_);
}

size_t Parser::SkipSpace(size_t At) const {
  while (At < Text_.size() && (Text_[At] == ' ' || Text_[At] == '\t')) At++;
  return At;
}

// Only the first failure reaches *Error_, so the reported offset is where parsing first went
// wrong. Returning false lets callers write return Fail(...).
bool Parser::Fail(size_t Offset, std::string Message) {
  if (Error_ != nullptr && !Failed_) *Error_ = {Offset, std::move(Message)};
  Failed_ = true;
  return false;
}

// Reads a name of letters, digits and '_', then the arguments up to the closing ')', and leaves At
// just past that ')'. Each argument is trimmed and keeps its offset in Text_ for error messages.
bool Parser::ParseNode(size_t& At) {
  size_t Start = At;
  while (At < Text_.size() && (std::isalnum(static_cast<unsigned char>(Text_[At])) || Text_[At] == '_')) At++;
  if (At == Start) {
    return Fail(Start, At < Text_.size()
                           ? std::string("expected a node such as Pci(0x2,0x0), found '") + Printable(Text_.substr(At, 1)) + "'"
                           : "expected a node such as Pci(0x2,0x0) after the separator");
  }
  std::string_view Name = Text_.substr(Start, At - Start);
  // A name not followed at once by '(' fails, for example "Pci" alone or "Pci (0x2,0x0)", since no
  // blanks are skipped here.
  if (At >= Text_.size() || Text_[At] != '(') {
    return Fail(At, "expected '(' after the node name " + std::string(Name));
  }
  At++;
  std::vector<Arg> Args;
  size_t ArgStart = At;
  if (Name == "Uri") {
    // A URI holds commas and slashes of its own: it runs to the parenthesis that closes the node.
    int Depth = 0;
    // Example: in Uri(x(y)) the inner '(' raises Depth to 1 and its ')' brings it back to 0, so
    // only the last ')' ends the loop.
    for (;; At++) {
      if (At >= Text_.size()) return Fail(Start, "node Uri has no closing ')'");
      if (Text_[At] == '(') Depth++;
      if (Text_[At] == ')' && Depth-- == 0) break;
    }
    Args.push_back(Trimmed(ArgStart, At));
    At++;
    // NodeName_ and NodeOffset_ must be set before Build, because Count, Emit and the other
    // failures name the node through them.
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
    // Commas and ')' between double quotes do not end an argument, so a quoted UsbWwid serial may
    // hold them. The quotes themselves stay in the argument text.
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

// Blanks are removed from both ends and the offset moves to the first kept character. An all-blank
// range gives empty text at offset To.
Arg Parser::Trimmed(size_t From, size_t To) const {
  while (From < To && (Text_[From] == ' ' || Text_[From] == '\t')) From++;
  while (To > From && (Text_[To - 1] == ' ' || Text_[To - 1] == '\t')) To--;
  return {Text_.substr(From, To - From), From};
}

// The argument count must lie in Min..Max. Form is the accepted shape quoted in the message, as in
// "Pci takes (Device,Function), found 1 argument".
bool Parser::Count(const std::vector<Arg>& Args, size_t Min, size_t Max, const char* Form) {
  if (Args.size() >= Min && Args.size() <= Max) return true;
  return Fail(NodeOffset_, std::string(NodeName_) + " takes " + Form + ", found " +
                               std::to_string(Args.size()) + " argument" +
                               (Args.size() == 1 ? "" : "s"));
}

// Appends one node: type, subtype, a two-byte length that counts the four header bytes, then the
// data. The limit keeps Data.size() + 4 within that length field. Example: Pci's two data bytes
// give length 6.
bool Parser::Emit(uint8_t Type, uint8_t SubType, const std::vector<uint8_t>& Data) {
  if (Data.size() > 0xFFFF - 4) {
    return Fail(NodeOffset_, std::string(NodeName_) + ": the node is longer than 65535 bytes");
  }
  Out_.push_back(Type);
  Out_.push_back(SubType);
  Store(Out_, Data.size() + 4, 2);
  Out_.insert(Out_.end(), Data.begin(), Data.end());
  return true;
}

// Maps one node name and its arguments to node bytes through Emit. Each branch checks the count
// before indexing Args. V starts at zero, so omitted optional numbers are written as 0.
bool Parser::Build(std::string_view Name, const std::vector<Arg>& Args) {
  std::vector<uint8_t> D;
  uint64_t V[5] = {};
  if (Name == "Pci") {
    if (!Count(Args, 2, 2, "(Device,Function)") || !Number(Args[0], 0xFF, "Device", &V[0]) ||
        !Number(Args[1], 0xFF, "Function", &V[1]))
      return false;
    // The function byte comes before the device byte: Pci(0x2,0x1) gives data 01 02.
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
    // D holds the 16 GUID bytes, with any hex data appended after them.
    if (!Count(Args, 1, 2, "(GUID) or (GUID,HexData)") || !GuidArg(Args[0], D)) return false;
    if (Args.size() == 2 && !HexData(Args[1], "Data", D)) return false;
    return Emit(Name == "VenHw" ? kHardware : kMessaging, Name == "VenHw" ? kHwVendor : kMsgVendor, D);
  }
  // The terminal names take no arguments, and their data is just the 16 bytes of the form's Id.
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
  // A short form takes its HID from the table and only the UID from the text, giving the same
  // 8-byte data as Acpi.
  for (const auto& Form : kAcpiShortForms) {
    if (Name != Form.Name) continue;
    if (!Count(Args, 1, 1, "(UID)") || !Number(Args[0], 0xFFFFFFFF, "UID", &V[0])) return false;
    Store(D, Form.Hid, 4);
    Store(D, V[0], 4);
    return Emit(kAcpi, kAcpiHid, D);
  }
  if (Name == "AcpiAdr") {
    // The upper bound keeps the data within Emit's limit: 16000 addresses of 4 bytes each is 64000
    // bytes.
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
  for (const auto& Form : kUsbClassForms) {
    if (Name != Form.Name) continue;
    // When a form's SubClass is negative, the subclass is an argument. Otherwise the table fixes
    // it, and only the protocol follows the IDs.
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
    // The outer quotes are removed only when both are present. Unquoted text passes too, as long
    // as every character is printable and none is a quote.
    std::string_view Serial = Args[3].Text;
    if (Serial.size() >= 2 && Serial.front() == '"' && Serial.back() == '"') {
      Serial = Serial.substr(1, Serial.size() - 2);
    }
    for (char C : Serial) {
      if (C < 0x20 || C >= 0x7F || C == '"') {
        return Fail(Args[3].Offset, "UsbWwid: SerialNumber: expected printable ASCII text in quotes");
      }
    }
    // The data is the interface number, VID and PID, then each serial character widened to two
    // bytes. That is 6 bytes for an empty serial and 6 + 2n for n characters.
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
    // The parity byte is the letter's index in kParityLetters. The *Letter == 0 test rejects a NUL
    // character, which strchr matches at the terminator.
    const char* Letter = Parity.size() == 1 ? std::strchr(kParityLetters, Parity[0]) : nullptr;
    if (Letter == nullptr || *Letter == 0) {
      return Fail(Args[2].Offset, "Uart: Parity: expected one of D N E O M S, found '" +
                                      Printable(Parity, 60) + "'");
    }
    int Stop = -1;
    for (int I = 0; I < 4; I++) {
      // The stop-bits byte is the index of the matching text in kStopBits. Text not in the table
      // leaves Stop at -1.
      if (Args[3].Text == kStopBits[I]) Stop = I;
    }
    if (Stop < 0) {
      return Fail(Args[3].Offset, "Uart: StopBits: expected one of D 1 1.5 2, found '" +
                                      Printable(Args[3].Text, 60) + "'");
    }
    // The data is 4 zero bytes, the 8-byte baud rate, then data bits, parity and stop bits: 15
    // bytes, the length and zero prefix the printer checks for.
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
    // Three 2-byte fields give 6 bytes.
    for (int I = 0; I < 3; I++) Store(D, V[I], 2);
    return Emit(kMessaging, kMsgSata, D);
  }
  if (Name == "NVMe") {
    if (!Count(Args, 2, 2, "(NamespaceId,EUI-64)") || !Number(Args[0], 0xFFFFFFFF, "NamespaceId", &V[0])) return false;
    Store(D, V[0], 4);
    // The data is the 4-byte namespace ID, then the 8 EUI-64 bytes written with '-' between them:
    // 12 bytes.
    if (!Bytes(Args[1], "EUI-64", 8, '-', D)) return false;
    return Emit(kMessaging, kMsgNvme, D);
  }
  if (Name == "MAC") {
    if (!Count(Args, 1, 2, "(MacAddress[,IfType])")) return false;
    // IfType is checked before the address and stays 0 when omitted.
    if (Args.size() == 2 && !Number(Args[1], 0xFF, "IfType", &V[1])) return false;
    if (!HexData(Args[0], "MacAddress", D)) return false;
    if (D.empty() || D.size() > 32) {
      return Fail(Args[0].Offset, "MAC: MacAddress: expected 1 to 32 bytes of hex digits, found '" + Printable(Args[0].Text, 60) + "'");
    }
    // The address field is always 32 bytes, zero-padded. MAC(001122334455,0x1) gives 6 address
    // bytes, 26 zeros, then 01: 33 bytes in all.
    D.resize(32, 0);
    D.push_back(static_cast<uint8_t>(V[1]));
    return Emit(kMessaging, kMsgMac, D);
  }
  if (Name == "IPv4") {
    if (!Count(Args, 1, 6, "(RemoteIp[:Port][,Protocol,Type,LocalIp[:Port],GatewayIp,SubnetMask])")) return false;
    uint8_t Remote[4] = {}, Local[4] = {}, Gateway[4] = {}, Mask[4] = {};
    uint64_t RemotePort = 0, LocalPort = 0, Protocol = 0, Static = 0;
    // Only the remote address is required, and omitted fields stay zero. The bytes put the local
    // address first, though the text names the remote one first. That gives 23 bytes: local at 0,
    // remote at 4, local port at 8, remote port at 10, protocol at 12, type at 14, gateway at 15
    // and mask at 19.
    if (!Ipv4Arg(Args[0], Remote, &RemotePort)) return false;
    if (Args.size() > 1 && !ProtocolArg(Args[1], &Protocol)) return false;
    if (Args.size() > 2 && !ChoiceArg(Args[2], "Type", {"DHCP", "Static"}, &Static)) return false;
    if (Args.size() > 3 && !Ipv4Arg(Args[3], Local, &LocalPort)) return false;
    if (Args.size() > 4 && !Ipv4Arg(Args[4], Gateway, nullptr)) return false;
    if (Args.size() > 5 && !Ipv4Arg(Args[5], Mask, nullptr)) return false;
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
    // IPv6 has the same shape with 16-byte addresses: 56 bytes, with local at 0, remote at 16,
    // ports at 32 and 34, protocol at 36, origin at 38, prefix length at 39 and gateway at 40.
    if (!Ipv6Arg(Args[0], Remote, &RemotePort)) return false;
    if (Args.size() > 1 && !ProtocolArg(Args[1], &Protocol)) return false;
    if (Args.size() > 2 && !ChoiceArg(Args[2], "IpAddressOrigin", {kIpv6Origins[0], kIpv6Origins[1], kIpv6Origins[2]}, &Origin))
      return false;
    if (Args.size() > 3 && !Ipv6Arg(Args[3], Local, &LocalPort)) return false;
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
    // Only ParseNode's Uri branch gets here, and it always passes exactly one argument, so Args[0]
    // exists. PlainText also rejects an empty URI.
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
    // Choice 1 is MBR: its 32-bit signature fills the first 4 of the 16 signature bytes, and the
    // rest stay zero. Any other choice reads a GUID.
    if (V[1] == 1) {
      if (!Number(Args[2], 0xFFFFFFFF, "Signature", &V[2])) return false;
      Store(Signature, V[2], 4);
    } else if (!GuidArg(Args[2], Signature)) {
      return false;
    }
    Signature.resize(16, 0);
    // The data is the partition (4 bytes), start (8), size (8) and signature (16), then the format
    // and signature type bytes, 38 in all, with the signature at offset 20.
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
    // A Path(...) end node would cut the path short, because Parse writes the end nodes itself.
    if (V[0] == kEnd) {
      return Fail(Args[0].Offset, "Path: Type 0x7F is an end node: separate instances with ',' "
                                  "instead; the end of the path is implied");
    }
    if (Args.size() == 3 && !HexData(Args[2], "HexData", D)) return false;
    return Emit(static_cast<uint8_t>(V[0]), static_cast<uint8_t>(V[1]), D);
  }
  // Reached only when no name above matched. AcceptedNodeNames lists every form in the message.
  return Fail(NodeOffset_, "unknown node " + std::string(Name) + ": expected one of " + AcceptedNodeNames());
}

// VID and PID take two bytes each, followed by class, subclass and protocol: 7 bytes, the length
// the printer expects.
bool Parser::EmitUsbClass(uint64_t Vid, uint64_t Pid, uint64_t Class, uint64_t Sub, uint64_t Protocol) {
  std::vector<uint8_t> D;
  Store(D, Vid, 2);
  Store(D, Pid, 2);
  D.push_back(static_cast<uint8_t>(Class));
  D.push_back(static_cast<uint8_t>(Sub));
  D.push_back(static_cast<uint8_t>(Protocol));
  return Emit(kMessaging, kMsgUsbClass, D);
}

}  // namespace pctool::devpath
