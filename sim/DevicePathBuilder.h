// Binary device paths for tests and scenarios, built node by node:
//
//   DevicePath Kbd = PciRoot(0) / Pci(0x14, 0) / Usb(1, 0) / Usb(2, 0);     // behind a hub
//   DevicePath Both = Kbd + (PciRoot(0) / Pci(2, 0) / AcpiAdr(0x80010100));  // two instances
//   std::vector<uint8_t> Bytes = Both.Bytes();   // end-of-instance between, end-of-path last
//
// Each builder returns a one-node path; '/' appends nodes to the last instance, '+' joins
// instances. Raw and RawNode build nodes of any type, with a wrong length if a test wants one.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "uefi/Base.h"

namespace sim {

class DevicePath {
 public:
  DevicePath() : Instances_(1) {}  // one empty instance: encodes as a lone end-of-path node

  // A one-node path from a whole node's bytes (header included).
  static DevicePath FromNode(std::vector<uint8_t> Node);

  // Appends Next's nodes to this path's last instance; Next must have one instance.
  DevicePath operator/(const DevicePath& Next) const;
  // This path's instances followed by Other's.
  DevicePath operator+(const DevicePath& Other) const;

  // Nodes joined by 4-byte end-of-instance nodes and closed by a 4-byte end-of-path node.
  std::vector<uint8_t> Bytes() const;
  // The nodes of the only instance, without an end node (for hand-made malformed paths).
  std::vector<uint8_t> NodeBytes() const;
  size_t InstanceCount() const { return Instances_.size(); }
  DevicePath Instance(size_t Index) const;
  // A readable rendering for failure messages: "PciRoot(0x0)/Pci(0x2,0x0)/AcpiAdr(0x80010100)".
  std::string Text() const;

  bool operator==(const DevicePath& Other) const { return Instances_ == Other.Instances_; }

  // Parses a terminated path; stops at malformed input (returns what was parsed).
  static DevicePath Parse(const void* Bytes, size_t Size);

 private:
  std::vector<std::vector<uint8_t>> Instances_;  // node bytes of each instance
};

// Joins paths as instances of one list.
DevicePath Join(std::initializer_list<DevicePath> Instances);

// Nodes (UEFI device-path node layouts).
DevicePath Raw(uint8_t Type, uint8_t SubType, const std::vector<uint8_t>& Data = {});
// A node whose Length field says DeclaredLength whatever the data is.
std::vector<uint8_t> RawNode(uint8_t Type, uint8_t SubType, uint16_t DeclaredLength,
                             const std::vector<uint8_t>& Data = {});
std::vector<uint8_t> EndInstanceNode(uint16_t Length = 4);
std::vector<uint8_t> EndPathNode(uint16_t Length = 4);

DevicePath Acpi(uint32_t Hid, uint32_t Uid);
// An ACPI node with an EISA PNP identifier, e.g. AcpiPnp(0x0303) for a PS/2 keyboard.
DevicePath AcpiPnp(uint16_t PnpId, uint32_t Uid = 0);
DevicePath PciRoot(uint32_t Uid);
DevicePath AcpiAdr(uint32_t Adr);
DevicePath Pci(uint8_t Device, uint8_t Function);
DevicePath PcCard(uint8_t Function);
DevicePath Ctrl(uint32_t Controller);
DevicePath VenHw(const EFI_GUID& Guid, const std::vector<uint8_t>& Data = {});
DevicePath Usb(uint8_t ParentPort, uint8_t Interface);
DevicePath UsbClass(uint16_t VendorId, uint16_t ProductId, uint8_t Class, uint8_t SubClass,
                    uint8_t Protocol);
DevicePath UsbWwid(uint16_t Interface, uint16_t VendorId, uint16_t ProductId,
                   const std::u16string& Serial);
DevicePath Uart(uint64_t Baud = 115200, uint8_t DataBits = 8, uint8_t Parity = 1,
                uint8_t StopBits = 1);
DevicePath VenMsg(const EFI_GUID& Guid, const std::vector<uint8_t>& Data = {});
// Terminal-type vendor messaging nodes that follow a Uart node.
DevicePath VenPcAnsi();
DevicePath VenVt100();
DevicePath VenVt100Plus();
DevicePath VenUtf8();

}  // namespace sim
