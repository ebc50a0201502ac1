// Device paths from text to bytes: the readers of a node's arguments (numbers, hex data, GUIDs,
// EISA identifiers, choices, IP addresses), each naming the node and field when it fails.
#include "tool/devicepath/DevicePathNodes.h"
#include "tool/text/Text.h"

namespace pctool::devpath {

bool Parser::Number(const Arg& A, uint64_t Max, const char* Field, uint64_t* Value) {
  std::string_view T = A.Text;
  // A 0x or 0X prefix means hex only when something follows it, so "0x" alone is read as decimal
  // and fails on the x.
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
    // Checked before each step, so values past 64 bits fail instead of wrapping; "0x1F" gives 31,
    // and with Max 255, "256" is refused.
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

bool Parser::HexData(const Arg& A, const char* Field, std::vector<uint8_t>& Out) {
  std::string_view T = A.Text;
  // An odd length fails before any byte is appended. Each pair becomes one byte, high digit first:
  // "0aFF" appends 0x0A, 0xFF.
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

int Parser::HexDigit(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

bool Parser::GuidArg(const Arg& A, std::vector<uint8_t>& Out) {
  // 8-4-4-4-12 hex digits; the first three groups are stored little-endian.
  std::string_view T = A.Text;
  static constexpr size_t Groups[] = {8, 4, 4, 4, 12};
  // 36 characters is 32 hex digits plus 4 dashes, so the loop never indexes past the end.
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
  // Reverses the first four-byte group and swaps each two-byte group: E0C14753-F9BE-11D2-9A0C-...
  // is stored as 53 47 C1 E0 BE F9 D2 11 9A 0C ...
  const uint8_t Order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  for (uint8_t Index : Order) Out.push_back(Raw[Index]);
  return true;
}

bool Parser::HidArg(const Arg& A, uint64_t* Hid) {
  std::string_view T = A.Text;
  // The EISA form is three capital letters and four hex digits; anything else is accepted only as
  // a 0x number up to 32 bits, so a plain decimal HID is refused.
  bool Eisa = T.size() == 7;
  for (size_t I = 0; I < 3 && Eisa; I++) Eisa = T[I] >= 'A' && T[I] <= 'Z';
  for (size_t I = 3; I < 7 && Eisa; I++) Eisa = HexDigit(T[I]) >= 0;
  if (!Eisa) {
    if (T.size() > 2 && T[0] == '0' && (T[1] == 'x' || T[1] == 'X')) return Number(A, 0xFFFFFFFF, "HID", Hid);
    return Fail(A.Offset, std::string(NodeName_) +
                              ": HID: expected an EISA identifier such as PNP0303 or a hex number, found '" +
                              Printable(T, 60) + "'");
  }
  // Each letter minus '@' gives 1 to 26 in five bits: PNP gives 16<<10 | 14<<5 | 16 = 0x41D0, and
  // product 0303 fills the high half, giving 0x030341D0, the value PnpId builds.
  uint32_t Vendor = uint32_t(T[0] - '@') << 10 | uint32_t(T[1] - '@') << 5 | uint32_t(T[2] - '@');
  uint32_t Product = 0;
  for (size_t I = 3; I < 7; I++) Product = Product << 4 | static_cast<uint32_t>(HexDigit(T[I]));
  *Hid = Product << 16 | Vendor;
  return true;
}

// Count bytes of two hex digits each, Separator between them.
bool Parser::Bytes(const Arg& A, const char* Field, size_t Count, char Separator, std::vector<uint8_t>& Out) {
  std::string_view T = A.Text;
  // Each byte takes three characters, less the final separator: six bytes such as
  // 00:11:22:33:44:55 need 17.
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

bool Parser::ChoiceArg(const Arg& A, const char* Field, std::initializer_list<const char*> Words, uint64_t* Value) {
  uint64_t I = 0;
  std::string List;
  for (const char* Word : Words) {
    // An empty word keeps its index but never matches and is left out of the listed choices: with
    // {"A", "", "B"}, "B" gives 2.
    if (*Word != 0 && A.Text == Word) {
      *Value = I;
      return true;
    }
    if (*Word != 0) List += (List.empty() ? "" : " ") + std::string(Word);
    I++;
  }
  return Fail(A.Offset, std::string(NodeName_) + ": " + Field + ": expected one of " + List + ", found '" + Printable(A.Text, 60) + "'");
}

bool Parser::ProtocolArg(const Arg& A, uint64_t* Value) {
  // TCP and UDP stand for their IP protocol numbers 6 and 17; anything else must be a number up to
  // 0xFFFF.
  if (A.Text == "TCP") *Value = 6;
  else if (A.Text == "UDP") *Value = 17;
  else return Number(A, 0xFFFF, "Protocol (TCP, UDP or a number)", Value);
  return true;
}

// "192.168.0.1" or, where Port is wanted, "192.168.0.1:8080".
bool Parser::Ipv4Arg(const Arg& A, uint8_t* Address, uint64_t* Port) {
  std::string_view T = A.Text;
  size_t At = 0;
  bool Ok = true;
  for (int I = 0; I < 4 && Ok; I++) {
    size_t Start = At;
    unsigned Value = 0;
    while (At < T.size() && T[At] >= '0' && T[At] <= '9' && At - Start < 3) Value = Value * 10 + unsigned(T[At++] - '0');
    // Each octet takes one to three digits and must be at most 255; a dot must follow each of the
    // first three.
    Ok = At > Start && Value <= 255 && (I == 3 || (At < T.size() && T[At++] == '.'));
    Address[I] = static_cast<uint8_t>(Value);
  }
  // A ':' after the fourth octet starts a port only when the caller asks for one, with the offset
  // moved past the colon. Otherwise the colon, like any leftover character, fails the length check
  // below.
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
bool Parser::Ipv6Arg(const Arg& A, uint8_t* Address, uint64_t* Port) {
  std::string_view T = A.Text;
  auto Bad = [&] {
    return Fail(A.Offset, std::string(NodeName_) + ": expected an IPv6 address such as fe80::1" +
                              (Port != nullptr ? " (or [address]:port)" : "") + ", found '" + Printable(T, 60) + "'");
  };
  // The bracketed form is read only when a port is wanted; the port is parsed first, and T is then
  // narrowed to the address between the brackets.
  if (Port != nullptr && !T.empty() && T[0] == '[') {
    const size_t Close = T.find(']');
    if (Close == std::string_view::npos || Close + 1 >= T.size() || T[Close + 1] != ':') return Bad();
    if (!Number({T.substr(Close + 2), A.Offset + Close + 2}, 0xFFFF, "Port", Port)) return false;
    T = T.substr(1, Close - 1);
  }
  std::vector<uint16_t> Head, Tail;
  bool Gap = false;
  size_t At = 0;
  // A leading "::" opens the gap at once; groups after the gap go to Tail, and groups before it go
  // to Head.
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
    // A second colon marks the gap, which is allowed once. A single colon at the very end is
    // refused, while a trailing "::" ends the loop with an empty Tail.
    if (At < T.size() && T[At] == ':') {
      if (Gap) return Bad();
      Gap = true;
      At++;
    } else if (At == T.size()) {
      return Bad();
    }
  }
  const size_t Groups = Head.size() + Tail.size();
  // With a gap, at most seven groups are allowed, since the gap stands for at least one zero
  // group; without a gap, exactly eight are needed.
  if (Gap ? Groups > 7 : Groups != 8) return Bad();
  std::vector<uint16_t> All = Head;
  // Zeros fill the space between Head and Tail, and each group is stored high byte first:
  // "fe80::1" gives fe80, six zero groups, then 1.
  All.resize(8 - Tail.size(), 0);
  All.insert(All.end(), Tail.begin(), Tail.end());
  for (int I = 0; I < 8; I++) {
    Address[2 * I] = static_cast<uint8_t>(All[I] >> 8);
    Address[2 * I + 1] = static_cast<uint8_t>(All[I]);
  }
  return true;
}

}  // namespace pctool::devpath
