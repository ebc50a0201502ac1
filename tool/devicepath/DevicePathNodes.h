// What the device-path text parser and printer share: the node types they know, the tables of
// node names that stand for a particular value, little-endian loads and stores, and the parser's
// class, whose members are spread over DevicePathParse.cpp (the nodes) and DevicePathArgs.cpp
// (the arguments). Internal to the DevicePathText files; everyone else uses DevicePathText.h.
#pragma once

#include "tool/devicepath/DevicePathText.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pctool::devpath {

constexpr uint8_t kHardware = 0x01, kAcpi = 0x02, kMessaging = 0x03, kEnd = 0x7F;
constexpr uint8_t kHwPci = 0x01, kHwPcCard = 0x02, kHwVendor = 0x04, kHwController = 0x05;
constexpr uint8_t kAcpiHid = 0x01, kAcpiAdr = 0x03;
constexpr uint8_t kMsgUsb = 0x05, kMsgVendor = 0x0A, kMsgUart = 0x0E, kMsgUsbClass = 0x0F,
                  kMsgUsbWwid = 0x10, kMsgMac = 0x0B, kMsgIpv4 = 0x0C, kMsgIpv6 = 0x0D, kMsgSata = 0x12,
                  kMsgNvme = 0x17, kMsgUri = 0x18;
constexpr uint8_t kMedia = 0x04, kMediaHardDrive = 0x01;
constexpr const char* kIpv6Origins[] = {"Static", "StatelessAutoConfigure", "StatefulAutoConfigure"};
constexpr uint8_t kEndInstance = 0x01, kEndPath = 0xFF;

using Guid = std::array<uint8_t, 16>;  // in node byte order

// ACPI HIDs that have a node name of their own, as compressed EISA identifiers.
constexpr uint32_t PnpId(uint16_t Product) { return (uint32_t{Product} << 16) | 0x41D0; }
struct AcpiShortForm {
  const char* Name;
  uint32_t Hid;
};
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

// Terminal types: vendor-defined messaging nodes with a name of their own. The list ends with a
// form whose Name is null.
struct VendorForm {
  const char* Name;
  Guid Id;
};
const VendorForm* TerminalForms();

// Every node name the text form accepts, built from the same tables the parser uses.
std::string AcceptedNodeNames();

constexpr const char* kParityLetters = "DNEOMS";
constexpr const char* kStopBits[] = {"D", "1", "1.5", "2"};

inline uint32_t Load32(const uint8_t* P) {
  return uint32_t{P[0]} | uint32_t{P[1]} << 8 | uint32_t{P[2]} << 16 | uint32_t{P[3]} << 24;
}
inline uint16_t Load16(const uint8_t* P) { return static_cast<uint16_t>(P[0] | P[1] << 8); }
inline uint64_t Load64(const uint8_t* P) { return uint64_t{Load32(P)} | uint64_t{Load32(P + 4)} << 32; }
inline void Store(std::vector<uint8_t>& Out, uint64_t Value, int Bytes) {
  for (int I = 0; I < Bytes; I++) Out.push_back(static_cast<uint8_t>(Value >> (8 * I)));
}

// A text a node prints as it is: printable ASCII with its parentheses balanced.
bool PlainText(const uint8_t* D, size_t N);

// The text of one node other than an end node (Data: the N bytes after its header).
std::string NodeToText(uint8_t Type, uint8_t SubType, const uint8_t* D, size_t N);

// ---- Parser ----

struct Arg {
  std::string_view Text;
  size_t Offset;
};

class Parser {
 public:
  Parser(std::string_view Text, DevicePathTextError* Error) : Text_(Text), Error_(Error) {}

  std::optional<std::vector<uint8_t>> Parse();

 private:
  // The path and its nodes (DevicePathParse.cpp).
  size_t SkipSpace(size_t At) const;
  bool Fail(size_t Offset, std::string Message);
  bool ParseNode(size_t& At);
  Arg Trimmed(size_t From, size_t To) const;
  bool Count(const std::vector<Arg>& Args, size_t Min, size_t Max, const char* Form);
  bool Emit(uint8_t Type, uint8_t SubType, const std::vector<uint8_t>& Data);
  bool Build(std::string_view Name, const std::vector<Arg>& Args);
  bool EmitUsbClass(uint64_t Vid, uint64_t Pid, uint64_t Class, uint64_t Sub, uint64_t Protocol);

  // The arguments of a node (DevicePathArgs.cpp).
  bool Number(const Arg& A, uint64_t Max, const char* Field, uint64_t* Value);
  bool HexData(const Arg& A, const char* Field, std::vector<uint8_t>& Out);
  static int HexDigit(char C);
  bool GuidArg(const Arg& A, std::vector<uint8_t>& Out);
  bool HidArg(const Arg& A, uint64_t* Hid);
  bool Bytes(const Arg& A, const char* Field, size_t Count, char Separator, std::vector<uint8_t>& Out);
  bool ChoiceArg(const Arg& A, const char* Field, std::initializer_list<const char*> Words, uint64_t* Value);
  bool ProtocolArg(const Arg& A, uint64_t* Value);
  bool Ipv4Arg(const Arg& A, uint8_t* Address, uint64_t* Port);
  bool Ipv6Arg(const Arg& A, uint8_t* Address, uint64_t* Port);

  std::string_view Text_;
  DevicePathTextError* Error_;
  bool Failed_ = false;
  std::vector<uint8_t> Out_;
  std::string_view NodeName_;
  size_t NodeOffset_ = 0;
};

}  // namespace pctool::devpath
