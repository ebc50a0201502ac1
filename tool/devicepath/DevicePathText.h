// The UEFI text form of device paths, for scenario files and reports: a parser (text to the
// binary node layout) and a printer (binary to text). Instances of a multi-instance path are
// separated by ','. Nodes the printer does not name print as Path(type,subtype,hexdata), which
// the parser accepts too, so every well-formed binary path survives a round trip.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pctool {

struct DevicePathTextError {
  size_t Offset = 0;    // byte offset into the text where the problem starts
  std::string Message;  // what was found and what was expected
};

// Text to bytes: the nodes of every instance, end-of-instance nodes between instances and one
// end-of-path node at the end. Returns nothing and fills Error when the text is malformed.
std::optional<std::vector<uint8_t>> ParseDevicePathText(std::string_view Text,
                                                        DevicePathTextError* Error = nullptr);

// Bytes to text. Every node must lie inside Bytes and the path must end with an end-of-path node
// exactly at the end of Bytes; otherwise returns nothing and, when given, says why in Why.
std::optional<std::string> DevicePathToText(std::span<const uint8_t> Bytes,
                                            std::string* Why = nullptr);

// The text of a device path read from outside (a variable), or a description of why it is not
// one ("<not a device path: ...>"), for reports.
std::string DevicePathTextOrReason(std::span<const uint8_t> Bytes);

}  // namespace pctool
