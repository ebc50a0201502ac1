/*
 * Builds and reads UEFI device paths for the simulator. A DevicePath keeps its instances as byte
 * strings of nodes without end nodes; '/' appends nodes to the last instance, '+' and Join add
 * instances, and Bytes writes them out with an end-instance node between instances and an
 * end-entire node after the last. Parse reverses Bytes, and Text renders each node in a short
 * form. The node builders encode their fields little-endian through Raw, which sets the node
 * length from the data.
 */
#include "sim/DevicePathBuilder.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "uefi/protocol/DevicePath.h"

namespace sim {

namespace {

// Little-endian, as device-path fields are stored: 0x1234 gives 0x34 then 0x12.
void Put16(std::vector<uint8_t>& Out, uint16_t Value) {
  Out.push_back(static_cast<uint8_t>(Value));
  Out.push_back(static_cast<uint8_t>(Value >> 8));
}
void Put32(std::vector<uint8_t>& Out, uint32_t Value) {
  for (int Shift = 0; Shift < 32; Shift += 8) Out.push_back(static_cast<uint8_t>(Value >> Shift));
}
void Put64(std::vector<uint8_t>& Out, uint64_t Value) {
  for (int Shift = 0; Shift < 64; Shift += 8) Out.push_back(static_cast<uint8_t>(Value >> Shift));
}
void PutGuid(std::vector<uint8_t>& Out, const EFI_GUID& Guid) {
  const auto* Bytes = reinterpret_cast<const uint8_t*>(&Guid);
  Out.insert(Out.end(), Bytes, Bytes + sizeof Guid);
}
// P[3] is widened before the shift because the int that P[3] << 24 would give overflows for bytes
// of 0x80 and above.
uint32_t Get32(const uint8_t* P) { return P[0] | P[1] << 8 | P[2] << 16 | uint32_t(P[3]) << 24; }

// The low 16 bits hold 0x41D0 and the high 16 the product number: 0x0A03 gives 0x0A0341D0.
uint32_t EisaPnp(uint16_t PnpId) { return 0x41D0u | (uint32_t(PnpId) << 16); }

std::string Hex(uint64_t Value) {
  char Text[24];
  std::snprintf(Text, sizeof Text, "0x%llX", static_cast<unsigned long long>(Value));
  return Text;
}

// Each known node needs its exact length, except UsbClass, UsbWwid, Uart and vendor nodes, which
// are matched by type and subtype alone; anything else prints its type, subtype and length.
std::string NodeText(const uint8_t* N, size_t Length) {
  const uint8_t Type = N[0], Sub = N[1];
  const uint8_t* D = N + 4;
  if (Type == ACPI_DEVICE_PATH && Sub == ACPI_DP && Length == 12) {
    uint32_t Hid = Get32(D), Uid = Get32(D + 4);
    // Either of these two ids prints as PciRoot with only the UID.
    if (Hid == EisaPnp(0x0A03) || Hid == EisaPnp(0x0A08)) return "PciRoot(" + Hex(Uid) + ")";
    // Other PNP ids drop the 0x of the product number: AcpiPnp(0x0501, 1) prints Acpi(PNP501,0x1).
    if ((Hid & 0xFFFF) == 0x41D0) return "Acpi(PNP" + Hex(Hid >> 16).substr(2) + "," + Hex(Uid) + ")";
    return "Acpi(" + Hex(Hid) + "," + Hex(Uid) + ")";
  }
  if (Type == ACPI_DEVICE_PATH && Sub == ACPI_ADR_DP && Length >= 8) return "AcpiAdr(" + Hex(Get32(D)) + ")";
  // The node stores the function before the device, so Pci(31, 3) prints device first again, as
  // Pci(0x1F,0x3).
  if (Type == HARDWARE_DEVICE_PATH && Sub == HW_PCI_DP && Length == 6) return "Pci(" + Hex(D[1]) + "," + Hex(D[0]) + ")";
  if (Type == HARDWARE_DEVICE_PATH && Sub == HW_PCCARD_DP && Length == 5) return "PcCard(" + Hex(D[0]) + ")";
  if (Type == HARDWARE_DEVICE_PATH && Sub == HW_CONTROLLER_DP && Length == 8) return "Ctrl(" + Hex(Get32(D)) + ")";
  if (Type == MESSAGING_DEVICE_PATH && Sub == MSG_USB_DP && Length == 6) return "USB(" + Hex(D[0]) + "," + Hex(D[1]) + ")";
  if (Type == MESSAGING_DEVICE_PATH && Sub == MSG_USB_CLASS_DP) return "UsbClass(...)";
  if (Type == MESSAGING_DEVICE_PATH && Sub == MSG_USB_WWID_DP) return "UsbWwid(...)";
  if (Type == MESSAGING_DEVICE_PATH && Sub == MSG_UART_DP) return "Uart(...)";
  // The vendor subtype differs between hardware and messaging nodes, so it is picked by type
  // before the comparison.
  if (Sub == (Type == HARDWARE_DEVICE_PATH ? HW_VENDOR_DP : MSG_VENDOR_DP) &&
      (Type == HARDWARE_DEVICE_PATH || Type == MESSAGING_DEVICE_PATH)) {
    return Type == HARDWARE_DEVICE_PATH ? "VenHw(...)" : "VenMsg(...)";
  }
  return "Node(" + Hex(Type) + "," + Hex(Sub) + "," + std::to_string(Length) + ")";
}

}  // namespace

DevicePath DevicePath::FromNode(std::vector<uint8_t> Node) {
  DevicePath Path;
  Path.Instances_[0] = std::move(Node);
  return Path;
}

DevicePath DevicePath::operator/(const DevicePath& Next) const {
  if (Next.Instances_.size() != 1) throw std::invalid_argument("'/' takes a single-instance path");
  DevicePath Result = *this;
  // The right side's nodes extend the last instance, so PciRoot(0)/Pci(1,0) is one instance of two
  // nodes.
  auto& Last = Result.Instances_.back();
  Last.insert(Last.end(), Next.Instances_[0].begin(), Next.Instances_[0].end());
  return Result;
}

DevicePath DevicePath::operator+(const DevicePath& Other) const {
  DevicePath Result = *this;
  Result.Instances_.insert(Result.Instances_.end(), Other.Instances_.begin(), Other.Instances_.end());
  return Result;
}

std::vector<uint8_t> DevicePath::Bytes() const {
  std::vector<uint8_t> Out;
  for (size_t Index = 0; Index < Instances_.size(); Index++) {
    Out.insert(Out.end(), Instances_[Index].begin(), Instances_[Index].end());
    // A path of two instances A and B comes out as A, end-instance, B, end-entire.
    auto End = Index + 1 == Instances_.size() ? EndPathNode() : EndInstanceNode();
    Out.insert(Out.end(), End.begin(), End.end());
  }
  return Out;
}

std::vector<uint8_t> DevicePath::NodeBytes() const {
  if (Instances_.size() != 1) throw std::invalid_argument("NodeBytes takes a single-instance path");
  return Instances_[0];
}

DevicePath DevicePath::Instance(size_t Index) const {
  return FromNode(Instances_.at(Index));
}

std::string DevicePath::Text() const {
  std::string Out;
  for (size_t Index = 0; Index < Instances_.size(); Index++) {
    if (Index != 0) Out += ",";
    const auto& Nodes = Instances_[Index];
    size_t Offset = 0;
    bool First = true;
    while (Offset + 4 <= Nodes.size()) {
      // The length is little-endian and counts the 4-byte header; below 4 or past the instance
      // end, the rest shows as <malformed>, since no later node boundary can be trusted.
      size_t Length = Nodes[Offset + 2] | Nodes[Offset + 3] << 8;
      if (Length < 4 || Offset + Length > Nodes.size()) {
        Out += "<malformed>";
        break;
      }
      if (!First) Out += "/";
      Out += NodeText(&Nodes[Offset], Length);
      First = false;
      Offset += Length;
    }
    // An instance with no whole node prints End.
    if (First) Out += "End";
  }
  return Out;
}

DevicePath DevicePath::Parse(const void* Data, size_t Size) {
  const auto* Bytes = static_cast<const uint8_t*>(Data);
  DevicePath Path;
  size_t Offset = 0;
  while (Offset + 4 <= Size) {
    const uint8_t* Node = Bytes + Offset;
    size_t Length = Node[2] | Node[3] << 8;
    // A bad length ends the parse, keeping what was read so far.
    if (Length < 4 || Offset + Length > Size) break;
    if (Node[0] == END_DEVICE_PATH_TYPE) {
      // An end-entire node stops the parse, so any bytes after it are ignored; any other end node
      // opens a new instance.
      if (Node[1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) break;
      Path.Instances_.emplace_back();
    } else {
      Path.Instances_.back().insert(Path.Instances_.back().end(), Node, Node + Length);
    }
    Offset += Length;
  }
  return Path;
}

// Join of nothing gives a default path; otherwise the paths are combined with '+' in order.
DevicePath Join(std::initializer_list<DevicePath> Instances) {
  DevicePath Result;
  bool First = true;
  for (const DevicePath& Path : Instances) {
    Result = First ? Path : Result + Path;
    First = false;
  }
  return Result;
}

// DeclaredLength is written as given, not derived from Data, so a node can claim a length that
// disagrees with its bytes.
std::vector<uint8_t> RawNode(uint8_t Type, uint8_t SubType, uint16_t DeclaredLength,
                             const std::vector<uint8_t>& Data) {
  std::vector<uint8_t> Node{Type, SubType};
  Put16(Node, DeclaredLength);
  Node.insert(Node.end(), Data.begin(), Data.end());
  return Node;
}

DevicePath Raw(uint8_t Type, uint8_t SubType, const std::vector<uint8_t>& Data) {
  // The header's four bytes plus the data: an 8-byte Acpi payload gives length 12, which NodeText
  // requires; data over 65531 bytes wraps the 16-bit length.
  return DevicePath::FromNode(RawNode(Type, SubType, static_cast<uint16_t>(4 + Data.size()), Data));
}

std::vector<uint8_t> EndInstanceNode(uint16_t Length) {
  // Lengths above 4 pad the node with zeros so its bytes match its length; lengths of 4 or less
  // add no data.
  return RawNode(END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE, Length,
                 std::vector<uint8_t>(Length > 4 ? Length - 4 : 0, 0));
}

std::vector<uint8_t> EndPathNode(uint16_t Length) {
  return RawNode(END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, Length,
                 std::vector<uint8_t>(Length > 4 ? Length - 4 : 0, 0));
}

DevicePath Acpi(uint32_t Hid, uint32_t Uid) {
  std::vector<uint8_t> Data;
  Put32(Data, Hid);
  Put32(Data, Uid);
  return Raw(ACPI_DEVICE_PATH, ACPI_DP, Data);
}

DevicePath AcpiPnp(uint16_t PnpId, uint32_t Uid) { return Acpi(EisaPnp(PnpId), Uid); }
DevicePath PciRoot(uint32_t Uid) { return AcpiPnp(0x0A03, Uid); }

DevicePath AcpiAdr(uint32_t Adr) {
  std::vector<uint8_t> Data;
  Put32(Data, Adr);
  return Raw(ACPI_DEVICE_PATH, ACPI_ADR_DP, Data);
}

DevicePath Pci(uint8_t Device, uint8_t Function) {
  return Raw(HARDWARE_DEVICE_PATH, HW_PCI_DP, {Function, Device});
}

DevicePath PcCard(uint8_t Function) { return Raw(HARDWARE_DEVICE_PATH, HW_PCCARD_DP, {Function}); }

DevicePath Ctrl(uint32_t Controller) {
  std::vector<uint8_t> Data;
  Put32(Data, Controller);
  return Raw(HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP, Data);
}

DevicePath VenHw(const EFI_GUID& Guid, const std::vector<uint8_t>& Extra) {
  std::vector<uint8_t> Data;
  PutGuid(Data, Guid);
  Data.insert(Data.end(), Extra.begin(), Extra.end());
  return Raw(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, Data);
}

DevicePath Usb(uint8_t ParentPort, uint8_t Interface) {
  return Raw(MESSAGING_DEVICE_PATH, MSG_USB_DP, {ParentPort, Interface});
}

DevicePath UsbClass(uint16_t VendorId, uint16_t ProductId, uint8_t Class, uint8_t SubClass,
                    uint8_t Protocol) {
  std::vector<uint8_t> Data;
  Put16(Data, VendorId);
  Put16(Data, ProductId);
  Data.push_back(Class);
  Data.push_back(SubClass);
  Data.push_back(Protocol);
  return Raw(MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP, Data);
}

DevicePath UsbWwid(uint16_t Interface, uint16_t VendorId, uint16_t ProductId,
                   const std::u16string& Serial) {
  std::vector<uint8_t> Data;
  Put16(Data, Interface);
  Put16(Data, VendorId);
  Put16(Data, ProductId);
  // Each UTF-16 unit of Serial becomes two little-endian bytes, with no terminating zero.
  for (char16_t C : Serial) Put16(Data, C);
  return Raw(MESSAGING_DEVICE_PATH, MSG_USB_WWID_DP, Data);
}

DevicePath Uart(uint64_t Baud, uint8_t DataBits, uint8_t Parity, uint8_t StopBits) {
  std::vector<uint8_t> Data;
  // The four zero bytes fill the node's reserved field ahead of the baud rate.
  Put32(Data, 0);
  Put64(Data, Baud);
  Data.push_back(DataBits);
  Data.push_back(Parity);
  Data.push_back(StopBits);
  return Raw(MESSAGING_DEVICE_PATH, MSG_UART_DP, Data);
}

DevicePath VenMsg(const EFI_GUID& Guid, const std::vector<uint8_t>& Extra) {
  std::vector<uint8_t> Data;
  PutGuid(Data, Guid);
  Data.insert(Data.end(), Extra.begin(), Extra.end());
  return Raw(MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, Data);
}

// These helpers are vendor messaging nodes with fixed GUIDs and no extra data; Text shows each as
// VenMsg(...).
DevicePath VenPcAnsi() {
  return VenMsg({0xE0C14753, 0xF9BE, 0x11D2, {0x9A, 0x0C, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}});
}
DevicePath VenVt100() {
  return VenMsg({0xDFA66065, 0xB419, 0x11D3, {0x9A, 0x2D, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}});
}
DevicePath VenVt100Plus() {
  return VenMsg({0x7BAEC70B, 0x57E0, 0x4C76, {0x8E, 0x87, 0x2F, 0x9E, 0x28, 0x08, 0x83, 0x43}});
}
DevicePath VenUtf8() {
  return VenMsg({0xAD15A0D6, 0x8BEC, 0x4ACF, {0xA0, 0x73, 0xD0, 0x1D, 0xE7, 0x7E, 0x2D, 0x88}});
}

}  // namespace sim
