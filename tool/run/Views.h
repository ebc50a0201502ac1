// Shell-style views of the firmware after a run: the variable dump, the device tree, each
// handle's protocols with their openers, the driver bindings with the controllers each manages,
// and the screens. Each view prints as text or as JSON.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "tool/report/Report.h"

namespace pctool {

// "NV+BS+RT"; unknown bits as hex.
std::string VariableAttributeNames(uint32_t Attributes);
// "BY_DRIVER|EXCLUSIVE"; unknown bits as hex.
std::string OpenAttributeNames(uint32_t Attributes);
// "EfiBootServicesData"; an unknown type as hex.
std::string MemoryTypeName(uint64_t Type);

// Name: only the variables with that name; empty for all. Once boot services have ended only the
// variables with the runtime attribute are shown (the text says how many are hidden), unless
// Store asks for the whole store.
std::string RenderVarsText(const Report& R, const std::string& Name, bool Store = false);
nlohmann::ordered_json RenderVarsJson(const Report& R, const std::string& Name, bool Store = false);

std::string RenderDevtreeText(const Report& R);
nlohmann::ordered_json RenderDevtreeJson(const Report& R);

// Handle: "h7" or a device name; empty for every handle.
std::string RenderHandlesText(const Report& R, const std::string& Handle);
nlohmann::ordered_json RenderHandlesJson(const Report& R, const std::string& Handle);

std::string RenderBindingsText(const Report& R);
// The drivers as a firmware shell's "drivers" lists them: handle, version, bus or device driver,
// controllers managed, children created, driver name, image name.
std::string RenderDriversText(const Report& R);
nlohmann::ordered_json RenderDriversJson(const Report& R);
// The live pool allocations by memory type, then one by one in the order they were served.
std::string RenderMemoryText(const Report& R);
nlohmann::ordered_json RenderMemoryJson(const Report& R);
nlohmann::ordered_json RenderBindingsJson(const Report& R);

std::string RenderScreensText(const Report& R);
nlohmann::ordered_json RenderScreensJson(const Report& R);

// A device path given as hex (bytes, blanks allowed) or as text, converted to the other form.
struct DevicePathConversion {
  bool FromHex = false;
  std::string Text;   // canonical text
  std::string Hex;    // upper-case hex, no blanks
  std::string Error;  // why it could not be converted; the rest is empty then
};
// Direction: "auto" (hex when the input is only hex digits and blanks), "text" or "hex" (the
// form the input is in).
DevicePathConversion ConvertDevicePath(const std::string& Input, const std::string& From);

}  // namespace pctool
