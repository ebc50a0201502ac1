// Small text forms the tool's reports and views share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pctool {

// "0x1F"; Digits pads with zeros: Hex(0x1F, 4) is "0x001F".
std::string Hex(uint64_t Value, int Digits = 0);
// Bytes as upper-case hex digits, two a byte, nothing between them.
std::string HexText(const uint8_t* Data, size_t Size);
std::string HexText(const std::vector<uint8_t>& Data);
// 2000000000 -> "2,000,000,000".
std::string Grouped(uint64_t Value);
// The little-endian 64-bit value at Data, which need not be aligned.
uint64_t Load64(const void* Data);
// The items with Separator between them.
std::string Join(const std::vector<std::string>& Items, const char* Separator);
// Outside text as a message may echo it: control characters written as \xHH, and anything past
// Limit characters replaced by a count, so that one problem stays one line on a terminal.
std::string Printable(std::string_view Text, size_t Limit = 200);
// Terminal colours of the reports and views (ANSI SGR sequences).
inline constexpr const char* kBold = "\x1b[1m";
inline constexpr const char* kDim = "\x1b[2m";
inline constexpr const char* kRed = "\x1b[31m";
inline constexpr const char* kGreen = "\x1b[32m";
inline constexpr const char* kYellow = "\x1b[33m";
inline constexpr const char* kReset = "\x1b[0m";
// "yes" or "no".
inline std::string YesNo(bool Value) { return Value ? "yes" : "no"; }
// A member of a list as a JSON path names it: At("devices", 2) is "devices[2]".
inline std::string At(const std::string& Where, size_t Index) { return Where + "[" + std::to_string(Index) + "]"; }
// A section heading on its own line, in bold when Colour is on.
std::string Heading(const std::string& Text, bool Colour);

}  // namespace pctool
