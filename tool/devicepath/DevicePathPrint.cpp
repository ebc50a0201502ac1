// Device paths from bytes to text: the text of each node the text form names, Path(...) for the
// rest.
#include "tool/devicepath/DevicePathNodes.h"
#include "tool/text/Text.h"

#include <cstdio>
#include <cstring>

namespace pctool::devpath {
namespace {

// The first three fields print as 32- and 16-bit numbers read by Load32 and Load16, and the last
// eight bytes print in stored order, matching what MakeGuid builds.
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
  uint16_t Vendor = Hid & 0xFFFF;
  char Letters[3];
  bool IsEisa = (Vendor & 0x8000) == 0;
  for (int I = 0; I < 3 && IsEisa; I++) {
    // The three 5-bit codes come from bits 14-10, 9-5 and 4-0, and each must be 1 to 26, giving
    // 'A' to 'Z'. Example: 0x0A0341D0 has vendor part 0x41D0 with codes 16, 14, 16, and prints
    // "PNP0A03".
    unsigned Code = (Vendor >> (10 - 5 * I)) & 0x1F;
    IsEisa = Code >= 1 && Code <= 26;
    Letters[I] = static_cast<char>('@' + Code);
  }
  if (!IsEisa) return Hex(Hid);
  char Buffer[12];
  std::snprintf(Buffer, sizeof Buffer, "%c%c%c%04X", Letters[0], Letters[1], Letters[2], Hid >> 16);
  return Buffer;
}

// Used for any node without a named form: type and subtype in decimal, data as hex text.
std::string Generic(uint8_t Type, uint8_t SubType, const uint8_t* Data, size_t Size) {
  return "Path(" + std::to_string(Type) + "," + std::to_string(SubType) + "," +
         HexText(Data, Size) + ")";
}

std::string Ipv4Text(const uint8_t* A) {
  return std::to_string(A[0]) + "." + std::to_string(A[1]) + "." + std::to_string(A[2]) + "." + std::to_string(A[3]);
}

// Eight groups of hex digits, the longest run of two or more zero groups written "::".
std::string Ipv6Text(const uint8_t* A) {
  uint16_t G[8];
  for (int I = 0; I < 8; I++) G[I] = static_cast<uint16_t>(A[2 * I] << 8 | A[2 * I + 1]);
  // The strict '>' keeps the first of equal runs. Example: groups 2001,db8,0,0,1,0,0,0 have runs
  // at 2 and 5, so the longer run at 5 wins and the text is "2001:db8:0:0:1::".
  int Best = -1, BestLength = 1;
  for (int I = 0; I < 8;) {
    int J = I;
    while (J < 8 && G[J] == 0) J++;
    if (J - I > BestLength) {
      Best = I;
      BestLength = J - I;
    }
    I = J == I ? I + 1 : J;
  }
  std::string Out;
  for (int I = 0; I < 8; I++) {
    if (I == Best) {
      Out += "::";
      I += BestLength - 1;
      continue;
    }
    // No ':' is added at the start or right after "::", so all-zero bytes print as "::".
    if (!Out.empty() && Out.back() != ':') Out += ":";
    char Group[8];
    std::snprintf(Group, sizeof Group, "%x", G[I]);
    Out += Group;
  }
  return Out;
}

std::string WithPort(const std::string& Address, uint16_t Port, bool Brackets) {
  // A zero port is left out. IPv6 addresses are bracketed before ":port" because they hold colons
  // themselves.
  if (Port == 0) return Address;
  return (Brackets ? "[" + Address + "]" : Address) + ":" + std::to_string(Port);
}

std::string ProtocolText(uint16_t Protocol) {
  if (Protocol == 6) return "TCP";
  if (Protocol == 17) return "UDP";
  return Hex(Protocol);
}

}  // namespace

// Turns N data bytes into text. A named form is used only when the length, and any field values
// checked, match what Build writes; every other node falls through to Generic, so each node gets
// some text.
std::string NodeToText(uint8_t Type, uint8_t SubType, const uint8_t* D, size_t N) {
  if (Type == kHardware) {
    // The device is the second byte and the function the first, mirroring the order Build writes.
    if (SubType == kHwPci && N == 2) return "Pci(" + Hex(D[1]) + "," + Hex(D[0]) + ")";
    if (SubType == kHwPcCard && N == 1) return "PcCard(" + Hex(D[0]) + ")";
    if (SubType == kHwController && N == 4) return "Ctrl(" + Hex(Load32(D)) + ")";
    if (SubType == kHwVendor && N >= 16) {
      std::string Text = "VenHw(" + GuidToText(D);
      if (N > 16) Text += "," + HexText(D + 16, N - 16);
      return Text + ")";
    }
  } else if (Type == kAcpi) {
    if (SubType == kAcpiHid && N == 8) {
      uint32_t Hid = Load32(D), Uid = Load32(D + 4);
      // A HID found in the short-form table prints by that name, with only the UID.
      for (const auto& Form : kAcpiShortForms) {
        if (Form.Hid == Hid) return std::string(Form.Name) + "(" + Hex(Uid) + ")";
      }
      return "Acpi(" + HidToText(Hid) + "," + Hex(Uid) + ")";
    }
    if (SubType == kAcpiAdr && N >= 4 && N % 4 == 0) {
      std::string Text = "AcpiAdr(";
      for (size_t At = 0; At < N; At += 4) Text += (At ? "," : "") + Hex(Load32(D + At));
      return Text + ")";
    }
  } else if (Type == kMessaging) {
    if (SubType == kMsgUsb && N == 2) return "USB(" + Hex(D[0]) + "," + Hex(D[1]) + ")";
    if (SubType == kMsgUsbClass && N == 7) {
      std::string Ids = Hex(Load16(D)) + "," + Hex(Load16(D + 2));
      uint8_t Class = D[4], Sub = D[5], Protocol = D[6];
      for (const auto& Form : kUsbClassForms) {
        // The first form with this class wins if it takes the subclass as an argument or fixes the
        // same subclass. Forms that fix another subclass are passed over.
        if (Form.Class != Class) continue;
        if (Form.SubClass < 0) {
          return std::string(Form.Name) + "(" + Ids + "," + Hex(Sub) + "," + Hex(Protocol) + ")";
        }
        if (Form.SubClass == Sub) return std::string(Form.Name) + "(" + Ids + "," + Hex(Protocol) + ")";
      }
      return "UsbClass(" + Ids + "," + Hex(Class) + "," + Hex(Sub) + "," + Hex(Protocol) + ")";
    }
    if (SubType == kMsgUsbWwid && N >= 6 && N % 2 == 0) {
      std::string Serial;
      bool Printable = true;
      // The loop stops at the first unprintable character or quote, and such a serial falls
      // through to Path(...).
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
    // The index bounds keep the kParityLetters and kStopBits reads inside the tables.
    if (SubType == kMsgUart && N == 15 && Load32(D) == 0 && D[13] <= 5 && D[14] <= 3) {
      return "Uart(" + std::to_string(Load64(D + 4)) + "," + std::to_string(D[12]) + "," +
             kParityLetters[D[13]] + "," + kStopBits[D[14]] + ")";
    }
    if (SubType == kMsgSata && N == 6) {
      return "Sata(" + Hex(Load16(D)) + "," + Hex(Load16(D + 2)) + "," + Hex(Load16(D + 4)) + ")";
    }
    if (SubType == kMsgNvme && N == 12) {
      char Eui[24];
      std::snprintf(Eui, sizeof Eui, "%02X-%02X-%02X-%02X-%02X-%02X-%02X-%02X", D[4], D[5], D[6], D[7], D[8], D[9], D[10], D[11]);
      return "NVMe(" + Hex(Load32(D)) + "," + Eui + ")";
    }
    if (SubType == kMsgMac && N == 33) {
      // Ethernet (interface type 0 or 1) addresses are six bytes; others use the whole field.
      const size_t Size = D[32] <= 1 ? 6 : 32;
      bool Padding = true;
      // The short form drops the bytes past Size, so it is used only when they are all zero;
      // otherwise Path(...) keeps them.
      for (size_t I = Size; I < 32; I++) Padding = Padding && D[I] == 0;
      if (Padding) return "MAC(" + HexText(D, Size) + "," + Hex(D[32]) + ")";
    }
    if (SubType == kMsgIpv4 && N == 23 && D[14] <= 1) {
      // The offsets follow Build's layout: remote at 4 with port at 10 comes first, then protocol
      // at 12, type at 14, local at 0 with port at 8, gateway at 15 and mask at 19.
      return "IPv4(" + WithPort(Ipv4Text(D + 4), Load16(D + 10), false) + "," + ProtocolText(Load16(D + 12)) + "," +
             (D[14] ? "Static" : "DHCP") + "," + WithPort(Ipv4Text(D), Load16(D + 8), false) + "," + Ipv4Text(D + 15) +
             "," + Ipv4Text(D + 19) + ")";
    }
    if (SubType == kMsgIpv6 && N == 56 && D[38] <= 2 && D[39] <= 128) {
      return "IPv6(" + WithPort(Ipv6Text(D + 16), Load16(D + 34), true) + "," + ProtocolText(Load16(D + 36)) + "," +
             kIpv6Origins[D[38]] + "," + WithPort(Ipv6Text(D), Load16(D + 32), true) + "," + std::to_string(D[39]) + "," +
             Ipv6Text(D + 40) + ")";
    }
    if (SubType == kMsgUri && PlainText(D, N)) return "Uri(" + std::string(reinterpret_cast<const char*>(D), N) + ")";
    if (SubType == kMsgVendor && N >= 16) {
      // A terminal name is used only for bare 16-byte data; any extra data prints as VenMsg.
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
  if (Type == kMedia && SubType == kMediaHardDrive && N == 38) {
    const uint8_t Format = D[36], SignatureType = D[37];
    const std::string Where = "," + Hex(Load64(D + 4)) + "," + Hex(Load64(D + 12)) + ")";
    bool Zero = true;
    // Bytes 24 to 35 are the part of the 16-byte signature that an MBR signature leaves zero. The
    // MBR form would drop them, so if any is set the node prints as Path(...).
    for (size_t I = 24; I < 36; I++) Zero = Zero && D[I] == 0;
    if (Format == 1 && SignatureType == 1 && Zero) return "HD(" + std::to_string(Load32(D)) + ",MBR," + Hex(Load32(D + 20)) + Where;
    if (Format == 2 && SignatureType == 2) return "HD(" + std::to_string(Load32(D)) + ",GPT," + GuidToText(D + 20) + Where;
  }
  return Generic(Type, SubType, D, N);
}

}  // namespace pctool::devpath
