// Scenario files: a platform (variables and devices) and the actions to play on it, read from
// JSON and checked as a whole before anything runs. The format is described in docs/scenario.md.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tool/platform/PlatformSpec.h"
#include "uefi/Base.h"

namespace pctool {

inline constexpr int kScenarioVersion = 1;

// Bounds on what a scenario file may be: far beyond any platform (a 64 KiB console variable
// written as text takes a few hundred KiB), and low enough that a hostile file is refused in one
// line instead of exhausting memory or the stack.
inline constexpr size_t kMaxScenarioBytes = size_t{16} << 20;
inline constexpr size_t kMaxScenarioNesting = 64;
// Bounds on the platform a scenario describes, far beyond any real one: every graphics output
// the tool builds holds a frame buffer.
inline constexpr size_t kMaxDevices = 64;          // top-level devices
inline constexpr size_t kMaxControllers = 8;       // intermediate controllers of one adapter
inline constexpr size_t kMaxOutputs = 16;          // outputs of one adapter or controller
inline constexpr size_t kMaxGraphicsOutputs = 64;  // outputs of all adapters together

enum class DeviceKind { Keyboard, SerialTerminal, TextDisplay, GraphicsAdapter };
const char* DeviceKindName(DeviceKind Kind);

struct DevicePathSpec {
  std::string Text;           // as written in the scenario
  std::vector<uint8_t> Bytes;  // parsed, ending with an end-of-path node
};

// A graphics output of an adapter (a child handle whose path normally ends with AcpiAdr).
struct OutputSpec {
  std::string Name;
  DevicePathSpec Path;
  bool GraphicsOutput = true;  // carries the graphics-output protocol
  bool TextDisplay = false;    // a text console runs on this output
};

// An intermediate controller child of an adapter (path ending with Ctrl) with outputs below it.
struct ControllerSpec {
  std::string Name;
  DevicePathSpec Path;
  std::vector<OutputSpec> Outputs;
};

struct DeviceSpec {
  std::string Name;
  DeviceKind Kind = DeviceKind::Keyboard;
  std::optional<DevicePathSpec> Path;  // none: the device has no device path
  bool TextIn = false;                 // carries the simple text input protocol
  bool TextOut = false;                // carries the simple text output protocol
  std::string HeldBy;                  // another driver holding the console protocols, or empty
  bool Present = true;                 // false: absent until a plug action
  std::vector<OutputSpec> Outputs;     // graphics adapters only
  std::vector<ControllerSpec> Controllers;
};

struct VariableSpec {
  std::string Name;
  EFI_GUID Guid{};
  UINT32 Attributes = 0;
  bool IsDevicePath = true;    // false: raw bytes given in hex
  std::vector<uint8_t> Data;   // empty with Delete
  bool Delete = false;         // set-variable only: remove the variable
};

enum class ActionKind { Connect, Disconnect, Plug, Unplug, SetVariable, Install, ExitBootServices, Unload };
const char* ActionKindName(ActionKind Kind);

struct ActionSpec {
  ActionKind Kind = ActionKind::Connect;
  std::string Device;  // empty for connect/disconnect: every present device
  VariableSpec Variable;  // set-variable only
  PlatformProtocol Protocol = PlatformProtocol::DxeReadyToLock;  // install only
};

struct ScenarioError {
  std::string Where;    // JSON path of the field, e.g. devices[2].path; empty for the whole file
  std::string Message;  // what is wrong and what was expected
};

struct Scenario {
  int Version = kScenarioVersion;
  std::string Name;
  std::string Description;
  std::vector<VariableSpec> Variables;
  std::vector<DeviceSpec> Devices;
  std::vector<ActionSpec> Actions;
  // The bytes of a firmware version table, placed in a flash region of its own; none: the
  // platform has no version table.
  std::optional<std::vector<uint8_t>> VersionTable;
  PlatformSpec Platform;  // HOBs, configuration values, flash map, timer, services
  std::vector<ScenarioError> Warnings;  // valid, but probably not what was meant
};

struct ScenarioLoad {
  std::optional<Scenario> Value;        // present only when Errors is empty
  std::vector<ScenarioError> Errors;    // every problem found, in file order
  std::vector<ScenarioError> Warnings;  // valid, but probably not what was meant
};

// Reads and checks a whole scenario; nothing is half-accepted.
ScenarioLoad ParseScenario(std::string_view Json);

// "FILE: WHERE: MESSAGE" on one line.
std::string FormatScenarioError(const std::string& File, const ScenarioError& Error);

// The attributes a scenario variable gets when it names none: the device variables the driver
// maintains are volatile (6); every other variable is non-volatile (7).
UINT32 DefaultVariableAttributes(std::string_view Name);

}  // namespace pctool
