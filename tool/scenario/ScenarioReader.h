// What the scenario readers share: the JSON document type, the forms in which messages echo the
// user's text, JSON paths, and the Reader that gathers every problem at its path. Each family of
// keys has its reader in a file of its own (ScenarioVariables, ScenarioDevices, ScenarioActions,
// ScenarioVersionTable; the platform keys in PlatformSpec and FlashPartSpec).
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tool/scenario/Scenario.h"
#include "uefi/Base.h"

namespace pctool::scenario {

// Ordered, so that variables are stored and problems reported in file order.
using json = nlohmann::ordered_json;

inline constexpr EFI_GUID kGlobalVariableGuid = {
    0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};

bool IsConsoleVariable(std::string_view Name);

// A user's text as messages echo it: control characters escaped, and cut short, so that one
// problem stays one readable line whatever the file holds.
std::string Cut(std::string_view Text, size_t Limit = 200);
std::string Quoted(std::string_view Text, size_t Limit = 60);
// An object key as a segment of a JSON path: as written when it is short and has no control
// characters.
std::string KeySegment(const std::string& Key);
std::string Join(const std::string& Where, const std::string& Key);
std::string Index(const std::string& Where, size_t I);
// A value as messages echo it: short scalars as written, anything else by its type.
std::string Preview(const json& Value);
std::string TypeName(const json& Value);

// The nodes of a single-instance path without its end node.
std::vector<uint8_t> Nodes(const DevicePathSpec& Path);
bool IsSingleInstance(const std::vector<uint8_t>& Bytes);

class Reader {
 public:
  std::vector<ScenarioError> Errors;
  std::vector<ScenarioError> Warnings;

  void Warn(const std::string& Where, std::string Message) { Warnings.push_back({Where, std::move(Message)}); }

  void Error(const std::string& Where, std::string Message) {
    Errors.push_back({Where, std::move(Message)});
  }

  // Reports every key of Object that is not in Allowed.
  void CheckKeys(const json& Object, const std::string& Where,
                 std::initializer_list<const char*> Allowed);
  std::optional<std::string> String(const json& Object, const std::string& Where, const char* Key,
                                    bool Required, const char* Expected);
  bool Bool(const json& Object, const std::string& Where, const char* Key, bool Default);
  std::optional<DevicePathSpec> Path(const std::string& Text, const std::string& Where,
                                     bool SingleInstance);

  bool ValidName(const std::string& Name);
  // Variable names are UCS-2 in the firmware; scenarios keep to what converts unchanged.
  bool ValidVariableName(const std::string& Name);

  // A variable's value: "text" (a device path), or {"path"|"hex", "guid", "attributes"}.
  std::optional<VariableSpec> VariableValue(const std::string& Name, const json& Value,
                                            const std::string& Where);
  std::optional<OutputSpec> Output(const json& Value, const std::string& Where,
                                   const std::optional<DevicePathSpec>& Parent, const char* ParentWhat);
  std::optional<DevicePathSpec> ChildPath(const std::string& Text, const std::string& Where,
                                          const std::optional<DevicePathSpec>& Parent, const char* ParentWhat);
  std::optional<DeviceSpec> Device(const json& Value, const std::string& Where);
};

// Every named handle of the platform: top-level devices, their outputs and controllers.
struct NamedHandle {
  size_t Device;  // index of the top-level device it belongs to
  bool TopLevel;
};
using DeviceNames = std::map<std::string, NamedHandle>;

// The readers of the top-level keys, each adding what it reads to S and its problems to R.
void ReadVariables(const json& Root, Reader& R, Scenario& S);
void ReadDevices(const json& Root, Reader& R, Scenario& S, DeviceNames& Names);
void ReadActions(const json& Root, Reader& R, Scenario& S, const DeviceNames& Names);
// The version table: {"hex": bytes} or its fields (docs/scenario.md).
std::optional<std::vector<uint8_t>> ReadVersionTable(Reader& R, const json& Value);

}  // namespace pctool::scenario
