/*
 * Renders numbers and bytes as text for the tool's messages and reports: hex numbers and dumps,
 * escaped user text, grouped digits, joined lists and headings, plus an unaligned 64-bit load.
 */
#include "tool/text/Text.h"

#include <cstdio>
#include <cstring>

namespace pctool {

std::string Hex(uint64_t Value, int Digits) {
  char Text[24];
  // The zero padding counts only digits, since "0x" is literal, and Digits 0 pads nothing:
  // Hex(255) is "0xFF".
  std::snprintf(Text, sizeof Text, "0x%0*llX", Digits, static_cast<unsigned long long>(Value));
  return Text;
}

std::string HexText(const uint8_t* Data, size_t Size) {
  static const char Digits[] = "0123456789ABCDEF";
  std::string Text;
  Text.reserve(2 * Size);
  for (size_t I = 0; I < Size; I++) {
    Text += Digits[Data[I] >> 4];
    Text += Digits[Data[I] & 15];
  }
  return Text;
}

std::string HexText(const std::vector<uint8_t>& Data) { return HexText(Data.data(), Data.size()); }

std::string Printable(std::string_view Text, size_t Limit) {
  std::string Out;
  for (size_t I = 0; I < Text.size(); I++) {
    // Limit counts input characters, not output ones; each control character grows to four, so a
    // tab becomes \x09.
    if (I == Limit) return Out + "... (" + std::to_string(Text.size()) + " characters)";
    unsigned char C = static_cast<unsigned char>(Text[I]);
    if (C < 0x20 || C == 0x7F) {
      char Escape[8];
      std::snprintf(Escape, sizeof Escape, "\\x%02X", C);
      Out += Escape;
    } else {
      Out += static_cast<char>(C);
    }
  }
  return Out;
}

std::string Grouped(uint64_t Value) {
  std::string Digits = std::to_string(Value), Out;
  for (size_t I = 0; I < Digits.size(); I++) {
    // A comma goes before each digit that has a multiple of three digits after it: 1234567 gives
    // 1,234,567.
    if (I != 0 && (Digits.size() - I) % 3 == 0) Out += ',';
    Out += Digits[I];
  }
  return Out;
}

uint64_t Load64(const void* Data) {
  uint64_t Value;
  std::memcpy(&Value, Data, sizeof Value);
  return Value;
}

std::string Join(const std::vector<std::string>& Items, const char* Separator) {
  std::string Out;
  for (const auto& Item : Items) Out += (Out.empty() ? "" : Separator) + Item;
  return Out;
}

std::string Heading(const std::string& Text, bool Colour) {
  return Colour ? "\x1b[1m" + Text + "\x1b[0m\n" : Text + "\n";
}

}  // namespace pctool
