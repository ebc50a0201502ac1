/*
 * Renders what the scenario readers' messages echo and reads typed keys for them. The free
 * functions build JSON paths (Join for keys, Index for list members), escape and shorten a user's
 * text, and preview a value or name its type. Reader methods read one key of an object and record
 * each problem at its path in Errors instead of stopping. They return an empty optional or a
 * default, so callers skip the item and go on to report the rest.
 */
#include "tool/scenario/ScenarioReader.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "tool/devicepath/DevicePathText.h"
#include "tool/text/Text.h"

namespace pctool::scenario {

// Exact, case-sensitive match against six names.
bool IsConsoleVariable(std::string_view Name) {
  for (const char* Known : {"ConIn", "ConOut", "ErrOut", "ConInDev", "ConOutDev", "ErrOutDev"}) {
    if (Name == Known) return true;
  }
  return false;
}

// A user's text as messages echo it: control characters escaped, and cut short, so that one
// problem stays one readable line whatever the file holds.
std::string Cut(std::string_view Text, size_t Limit) { return Printable(Text, Limit); }
std::string Quoted(std::string_view Text, size_t Limit) {
  // Limit counts input characters: with the default 60, a 100-character text keeps its first 60,
  // escaped, then "... (100 characters)" after the closing quote.
  if (Text.size() > Limit) return "\"" + Cut(Text.substr(0, Limit)) + "\"... (" + std::to_string(Text.size()) + " characters)";
  return "\"" + Cut(Text) + "\"";
}

// An object key as a segment of a JSON path: as written when it is short and has no control
// characters.
std::string KeySegment(const std::string& Key) {
  // A key of 61 characters, or one holding a tab, goes through Quoted instead.
  bool Plain = Key.size() <= 60 && std::all_of(Key.begin(), Key.end(), [](char C) {
    unsigned char U = static_cast<unsigned char>(C);
    return U >= 0x20 && U != 0x7F;
  });
  return Plain ? Key : Quoted(Key);
}

std::string Join(const std::string& Where, const std::string& Key) {
  std::string Segment = KeySegment(Key);
  // An empty Where starts at the top: Join("variables", "ConOut") is "variables.ConOut", and
  // Join("", "variables") is just "variables".
  return Where.empty() ? Segment : Where + "." + Segment;
}
std::string Index(const std::string& Where, size_t I) { return Where + "[" + std::to_string(I) + "]"; }

// A value as messages echo it: short scalars as written, anything else by its type.
std::string Preview(const json& Value) {
  switch (Value.type()) {
    case json::value_t::string: return Quoted(Value.get_ref<const std::string&>());
    case json::value_t::object: return "an object of " + std::to_string(Value.size()) + " keys";
    case json::value_t::array: return "an array of " + std::to_string(Value.size()) + " values";
    default: {
      std::string Text = Value.dump();
      return Text.size() > 40 ? Text.substr(0, 40) + "..." : Text;
    }
  }
}

std::string TypeName(const json& Value) {
  switch (Value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::object: return "an object";
    case json::value_t::array: return "an array";
    case json::value_t::string: return "a string";
    case json::value_t::boolean: return "a boolean";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "an integer";
    case json::value_t::number_float: return "a number with a fraction";
    default: return "something else";
  }
}

// The nodes of a single-instance path without its end node.
std::vector<uint8_t> Nodes(const DevicePathSpec& Path) {
  return {Path.Bytes.begin(), Path.Bytes.end() - 4};
}

bool IsSingleInstance(const std::vector<uint8_t>& Bytes) {
  for (size_t At = 0; At + 4 <= Bytes.size();) {
    // 0x7F is the end-node type; subtype 0xFF ends the whole path and any other ends one instance
    // of several, so the first end node decides.
    if (Bytes[At] == 0x7F) return Bytes[At + 1] == 0xFF;
    // Bytes 2 and 3 hold the node's length, header included, little-endian: 0x18 0x00 steps 24
    // bytes.
    At += static_cast<size_t>(Bytes[At + 2] | Bytes[At + 3] << 8);
  }
  return false;
}

// Reports every key of Object that is not in Allowed.
void Reader::CheckKeys(const json& Object, const std::string& Where,
               std::initializer_list<const char*> Allowed) {
  for (const auto& Item : Object.items()) {
    const std::string& Key = Item.key();
    // Each unknown key is reported at its own path, and reading goes on.
    if (std::find_if(Allowed.begin(), Allowed.end(), [&](const char* A) { return Key == A; }) !=
        Allowed.end())
      continue;
    std::string List;
    for (const char* A : Allowed) List += (List.empty() ? "" : ", ") + std::string(A);
    Error(Join(Where, Key), "unknown key; expected one of " + List);
  }
}

std::optional<std::string> Reader::String(const json& Object, const std::string& Where, const char* Key,
                                  bool Required, const char* Expected) {
  auto It = Object.find(Key);
  // An absent optional key and a wrong type both give an empty result, but only the wrong type
  // records an error; callers that must tell them apart check contains().
  if (It == Object.end()) {
    if (Required) Error(Join(Where, Key), std::string("missing; expected ") + Expected);
    return std::nullopt;
  }
  if (!It->is_string()) {
    Error(Join(Where, Key), "expected " + std::string(Expected) + ", found " + TypeName(*It));
    return std::nullopt;
  }
  return It->get<std::string>();
}

bool Reader::Bool(const json& Object, const std::string& Where, const char* Key, bool Default) {
  auto It = Object.find(Key);
  if (It == Object.end()) return Default;
  if (!It->is_boolean()) {
    Error(Join(Where, Key), "expected true or false, found " + TypeName(*It));
    // The error is recorded, yet the default is returned so reading goes on.
    return Default;
  }
  return It->get<bool>();
}

std::optional<DevicePathSpec> Reader::Path(const std::string& Text, const std::string& Where,
                                   bool SingleInstance) {
  DevicePathTextError Problem;
  auto Bytes = ParseDevicePathText(Text, &Problem);
  if (!Bytes) {
    // Offset is zero-based and the message one-based: offset 0 reads "character 1".
    Error(Where, "malformed device path at character " + std::to_string(Problem.Offset + 1) +
                     ": " + Problem.Message);
    return std::nullopt;
  }
  if (SingleInstance && !IsSingleInstance(*Bytes)) {
    Error(Where, "expected the device path of one device, found several instances separated by ','");
    return std::nullopt;
  }
  return DevicePathSpec{Text, std::move(*Bytes)};
}

bool Reader::ValidName(const std::string& Name) {
  return !Name.empty() && std::all_of(Name.begin(), Name.end(), [](char C) {
    // The cast keeps bytes from 0x80 up from reaching isalnum as negative values.
    return std::isalnum(static_cast<unsigned char>(C)) || C == '-' || C == '_' || C == '.';
  });
}

// Variable names are UCS-2 in the firmware; scenarios keep to what converts unchanged.
bool Reader::ValidVariableName(const std::string& Name) {
  // Only 0x20 to 0x7E pass; bytes from 0x80 up fail whether char is signed or unsigned.
  return !Name.empty() && std::all_of(Name.begin(), Name.end(), [](char C) { return C >= 0x20 && C < 0x7F; });
}

}  // namespace pctool::scenario
