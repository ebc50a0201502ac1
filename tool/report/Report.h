// What a run of the driver did, as data: filled by the runner, printed as aligned text for
// people or as JSON for machines (schema in docs/report.md). Both renderers show the same content.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tool/report/PlatformReport.h"

namespace pctool {

// Bumped whenever a field is removed or changes meaning; new fields may appear without a bump.
inline constexpr int kReportSchema = 1;

struct DriverName {
  std::string Protocol;  // ComponentName or ComponentName2
  std::string Language;
  std::optional<std::string> Name;  // none: the record refused the language
};

struct BindingReport {
  std::string Handle;
  std::string Binding;  // "text-input" or "text-output"
  uint32_t Version = 0;
  bool ImageHandle = false;
  std::vector<std::string> Protocols;
  std::vector<DriverName> Names;
};

struct DriverReport {
  std::string EntryStatus;
  std::vector<BindingReport> Bindings;
};

// A controller handle of the platform: a device, an output or an intermediate controller.
struct HandleReport {
  std::string Device;
  std::string Kind;    // device kind, or "output" / "controller"
  std::string Parent;  // the adapter or controller it belongs to, or empty
  std::string Handle;  // empty while the device is absent
  std::optional<std::string> Path;  // none: no device path
  std::vector<std::string> Protocols;  // "text-input", "text-output", "graphics-output", "pci-io"
  std::string HeldBy;  // another driver holding its console protocols
};

// Where a console variable lists the device a Start was given.
struct ListingReport {
  std::string Variable;       // ConIn, ConOut or ErrOut
  bool Present = false;       // the variable existed when the action began
  size_t Instances = 0;
  size_t Instance = 0;        // 1-based instance that matched; 0: none
  std::string Path;           // that instance
  std::string Match;          // "exact", "graphics sibling", or empty
};

// Why a binding refused a controller, or why its Start decided what it did (docs/decisions.md).
struct ReasonReport {
  std::string Summary;                     // one sentence, in the driver's terms
  std::optional<bool> Removable;           // Start only
  std::string RemovableNode;               // the node that made it removable
  std::vector<ListingReport> Listings;     // ConIn for text input; ConOut and ErrOut for output
  std::string ExpandedTo;                  // the adapter whose outputs were recorded instead
  std::string Refusal;                     // Supported only: why the binding refused
};

// One offer of a controller to a driver binding (Supported, then Start when it accepted), or
// one Stop.
struct DispatchReport {
  std::string Device;
  std::string Handle;
  std::string Binding;  // "text-input", "text-output", or the other driver's name
  std::optional<std::string> Supported;
  std::optional<std::string> Start;
  std::optional<std::string> Stop;
  // What the driver did inside that Start or Stop, in order.
  std::vector<std::string> TagsInstalled;     // ConsoleIn, ConsoleOut, StandardError
  std::vector<std::string> TagsRemoved;
  std::vector<std::string> VariablesWritten;  // SetVariable calls, each name once
  std::optional<bool> KeepsOpen;              // after a successful Start: protocol still held
  std::optional<ReasonReport> Why;            // this driver's bindings: refusals and Starts
};

struct TagChange {
  std::string Device;
  std::string Handle;
  std::string Tag;  // ConsoleIn, ConsoleOut, StandardError
  bool Installed = true;
};

struct VariableChange {
  std::string Name;
  std::optional<std::string> Before;  // none: absent
  std::optional<std::string> After;
  size_t Writes = 0;  // SetVariable calls for the variable during the action
};

// Who has a console protocol of a controller open BY_DRIVER after the action.
struct HolderReport {
  std::string Device;
  std::string Handle;
  std::string Protocol;  // "text-input" or "text-output"
  std::string HeldBy;    // "text-input binding", "text-output binding", another driver, or empty
  bool Released = false;  // nobody holds it, and one of this driver's bindings closed it in the action
};

struct ActionReport {
  size_t Index = 0;  // 1-based, in scenario order
  std::string Action;
  std::string Target;  // device name, variable name, or empty for every device
  std::string Status;  // what the firmware service returned, or empty when it has none
  std::vector<DispatchReport> Dispatch;
  std::vector<TagChange> Tags;
  std::vector<HolderReport> Holders;
  std::vector<VariableChange> Variables;
  // What changed in the platform-service layers: records, lock boxes, publications, waits.
  std::vector<std::string> Platform;
  std::vector<LockBoxRequestReading> LockBoxRequests;  // sent during the action
};

struct VariableState {
  std::string Name;
  std::string Guid;
  uint32_t Attributes = 0;
  std::string Value;  // device-path text, or hex for data that is not a device path
  bool IsDevicePath = true;
  std::vector<uint8_t> Data;  // the bytes, for the variable view
};

// The firmware's state at the end of a run, for the shell-style views (pcon vars, devtree,
// handles, bindings, screen). Not part of the report's text or JSON.
struct OpenerView {
  std::string Agent;       // who opened it: a binding, a driver, or a handle name
  std::string Controller;  // the controller it was opened for
  uint32_t Attributes = 0;
  uint32_t Count = 0;
};
struct ProtocolView {
  std::string Name;  // short name, or the GUID
  std::string Guid;
  std::vector<OpenerView> Openers;
};
struct HandleView {
  std::string Handle;  // "h7"
  std::string Name;    // scenario device name, or what the handle is ("text-input binding")
  std::string Kind;
  std::optional<std::string> Path;
  std::vector<ProtocolView> Protocols;
  std::vector<std::string> Children;  // handles opened BY_CHILD_CONTROLLER on this one
};
struct BindingView {
  std::string Handle;
  std::string Name;  // "text-input binding", "graphics driver"
  bool DriverBinding = true;  // false: an agent of opens without a driver binding
  uint32_t Version = 0;
  std::vector<std::string> Manages;  // controllers it has open BY_DRIVER
};
struct ScreenView {
  std::string Name;  // "system console" or the device's name
  std::string Handle;
  int Columns = 0;
  int Rows = 0;
  std::vector<std::u16string> Lines;  // every row, trailing blanks removed
  int CursorColumn = 0;
  int CursorRow = 0;
  int32_t Attribute = 0;
};
// A driver as a firmware shell's "drivers" lists it.
struct DriverView {
  std::string Handle;
  uint32_t Version = 0;
  std::string Type;  // "bus" (it has children) or "device"
  size_t Devices = 0;   // controllers it manages
  size_t Children = 0;  // child handles it created
  std::string Name;     // its component name, or what the handle is
  std::string Image;
};
// A live pool allocation, in the order the firmware served them.
struct MemoryView {
  uint64_t Sequence = 0;
  std::string Type;  // "EfiBootServicesData", ...
  size_t Size = 0;
};
// Bytes the hex view dumps: a flash region as placed, the S3 script table, a lock box's saved bytes.
struct HexBlockView {
  std::string Kind;   // "flash", "script-table", "lock-boxes"
  std::string Name;   // "region 2", "script-table", the lock box's name
  std::string Title;  // "Flash region 2", "S3 script table", "Lock box script-table-base"
  std::string About;  // what and where: "version, instance 1, at flash offset 0x200, 0x100 bytes"
  uint64_t Offset = 0;  // the first byte's offset (in the flash for a region)
  std::vector<uint8_t> Bytes;
  size_t Used = 0;  // the bytes in use, shown unless every byte is asked for (the script table's memory)
};
struct HexViewData {
  std::vector<HexBlockView> Blocks;
  std::vector<std::pair<std::string, std::string>> Missing;  // kind, the line that says why there is none
};
struct FirmwareViews {
  HexViewData Hex;
  std::vector<DriverView> Drivers;
  std::vector<MemoryView> Memory;
  std::vector<HandleView> Handles;
  std::vector<BindingView> Bindings;
  std::vector<ScreenView> Screens;
};

struct TagState {
  std::string Device;
  std::string Handle;
  std::vector<std::string> Tags;
};

// One instance of ConIn, ConOut or ErrOut at the end of a run, with the console devices it lists
// (the driver's test: the device's path exactly, or a graphics sibling of it).
struct ConsoleMatch {
  std::string Device;
  std::string Handle;  // empty: absent at the end
  std::string Match;   // "exact" or "graphics sibling"
  std::string State;   // "up" (tagged for the variable), "absent", "held by ...", "present, not tagged"
};
struct ConsoleInstanceReport {
  std::string Variable;
  size_t Instance = 0;  // 1-based; 0: the variable is absent
  std::string Path;
  std::vector<ConsoleMatch> Devices;  // empty: the instance lists nothing on this platform
};

struct PoolReport {
  size_t AfterStartup = 0;  // live allocations once the driver had started
  size_t AtEnd = 0;
  size_t BytesAtEnd = 0;
  uint64_t BadFrees = 0;
};

// The package list the driver registered with the HII database: its languages in the order the
// firmware reports them, and each string ID with its text per language, readable: the glyph
// markers U+FFF1 and U+FFF0 shown as {wide} and {narrow}, the no-break space as {nbsp}.
struct HiiStringRow {
  uint16_t Id = 0;
  std::vector<std::optional<std::string>> Texts;  // per language; none where it has no text
  bool Rewritten = false;  // written at start-up from the version table
};

struct HiiListReport {
  std::string Guid;
  std::vector<std::string> Languages;
  std::vector<HiiStringRow> Strings;
};

struct WarningReport {
  std::string Where;  // JSON path in the scenario
  std::string Message;
};

// One firmware-service call of the simulator's log (--trace), in order, named as the report
// names handles, protocols and variables.
struct TraceEntry {
  std::string Phase;  // "start-up", "platform", "Action N"
  std::string Call;   // "OpenProtocol(h9 keyboard, text-input, agent h3 text-input binding, BY_DRIVER)"
  std::string Status;
};

struct Report {
  // Empty: the simulator ran the driver. Otherwise the real firmware the run came from ("U-Boot
  // in QEMU"), where the binding calls and the pool are not observed: the report says so.
  std::string Firmware;
  std::string Scenario;
  std::string Description;
  std::vector<WarningReport> Warnings;
  DriverReport Driver;
  PlatformReport Platform;  // what the platform provided, and the flash map as the driver reads it
  ChainReport Chain;        // the start-up chain, step by step
  std::vector<HandleReport> Handles;
  std::vector<ActionReport> Actions;
  std::vector<VariableState> Variables;  // the whole store, runtime or not
  bool BootServicesExited = false;       // ExitBootServices ran: only runtime variables remain visible
  std::vector<TagState> Tags;
  std::vector<ConsoleInstanceReport> Consoles;  // ConIn, ConOut, ErrOut instance by instance
  std::optional<HiiListReport> Hii;  // none when the driver registered no package list
  PlatformState PlatformEnd;  // records, lock boxes and publications at the end of the run
  PoolReport Pool;
  FirmwareViews Views;
  std::vector<TraceEntry> Trace;  // empty unless asked for
};

// A UCS-2 text as UTF-8 with the glyph markers and the no-break space made visible.
std::string ReadableHiiText(const std::u16string& Text);

// Aligned text; Colour adds ANSI colours (for terminals). Of the HII strings only those rewritten
// from the version table are listed unless AllStrings.
std::string RenderText(const Report& Report, bool Colour, bool AllStrings = false);
// The report without the trace, and the trace on its own.
std::string RenderReportText(const Report& Report, bool Colour, bool AllStrings = false);
std::string RenderTraceText(const std::vector<TraceEntry>& Trace, bool Colour);
nlohmann::ordered_json RenderJson(const Report& Report);

// The console-variable table of the final state ("ConOut #1  edp  up  PciRoot(...)"), text and JSON.
std::string RenderConsolesText(const std::vector<ConsoleInstanceReport>& Consoles, bool Colour);
nlohmann::ordered_json RenderConsolesJson(const std::vector<ConsoleInstanceReport>& Consoles);

}  // namespace pctool
