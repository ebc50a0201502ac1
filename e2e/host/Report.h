// The end-to-end report as the host reads it: the records of e2e/harness/PlatformRun.h parsed from
// console text (U-Boot's serial output, or the simulator run's collected text).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

struct BindingRecord {
  std::string Role;    // "in" or "out"
  std::string Handle;  // "image" or "new"
  uint32_t Version = 0;
};

struct NameRecord {
  std::string Role, Protocol, Language;
  std::optional<uint64_t> Status;  // none when the protocol was absent
  std::string Languages, Text;
};

struct StepRecord {
  int Index = 0;
  std::string Action, Device;
  uint64_t Status = 0;
};

// One firmware-service call of the driver's start-up, and the split of its time.
struct TraceLine {
  int Index = 0;
  std::string Service, What;
  uint64_t Status = 0;
  uint64_t Ticks = 0;
};
struct TraceSplit {
  uint64_t EntryTicks = 0, ServiceTicks = 0, WindowTicks = 0, Calls = 0, Dropped = 0;
  // The firmware's HII services and the harness's own time inside the entry point (0 in records
  // made before they were split out).
  uint64_t HiiTicks = 0, HiiCalls = 0, HarnessTicks = 0;
};

// ExitBootServices as the run called it.
struct ExitBootLine {
  uint64_t Status = 0;
  uint64_t Attempts = 0;
  uint64_t MemoryCalls = 0;
};

struct VariableRecord {
  uint64_t Status = 0;
  uint32_t Attributes = 0;
  std::vector<uint8_t> Data;
};

struct OpenRecordLine {
  std::string Protocol, Agent, Controller;
  uint32_t Attributes = 0;
  uint32_t Count = 0;
  bool operator==(const OpenRecordLine&) const = default;
};

struct DeviceRecord {
  std::string Tags;  // "in,out,err" subset, or "-"
  std::vector<OpenRecordLine> Opens;
};

struct SnapshotRecord {
  std::string Label;
  std::map<std::string, VariableRecord> Variables;  // by variable name
  std::map<std::string, DeviceRecord> Devices;      // by device name
  std::vector<std::string> DeviceOrder;
};

// The driver's HII strings as the run found them.
struct HiiStringRecord {
  std::string Action;  // "get" or "set" (probes); empty for a plain read
  std::string Language;
  int Id = 0;
  uint64_t Status = 0;
  std::u16string Text;
};

struct HiiRecord {
  bool Registered = false;  // the wrapper saw the driver's NewPackageList
  uint64_t RegisterStatus = 0;
  std::string Guid;         // "package-list" when it was the driver's list
  uint64_t Expanded = 0;    // skipped IDs the firmware was handed as empty strings
  std::optional<uint64_t> ListStatus;
  bool Found = false;
  std::optional<uint64_t> LanguagesStatus;
  std::string Languages;
  std::vector<HiiStringRecord> Strings;
  std::vector<HiiStringRecord> Probes;
};

struct TscRecord {
  bool Published = false;
  bool Within = false;
  uint64_t TolerancePpm = 0, DriftPpm = 0;
  uint64_t Rate = 0, Reference = 0;  // Hz
  uint64_t ReferenceStalls = 0;       // steps the reference left out: the emulator stood still
  // Where the expected rate came from: "measured" (the reference), "hob" or "table" (the
  // platform's, which the driver must publish exactly).
  std::string Source = "measured";
  // Not judged: off the reference because the host paused the emulator inside the driver's
  // measurement (TscPausedInWindow), which is neither the driver's failure nor a pass.
  bool Paused = false;
};

// A record the driver published for other modules, as read back.
struct PublishedRecord {
  std::string Name;
  bool Present = false;
  std::vector<uint8_t> Data;  // startup-record
  std::string Empty;          // shared-list: "yes" or "no"
  std::string Origin;         // "driver", "other" (published before the driver) or "-"
  bool operator==(const PublishedRecord&) const = default;
};

// The shared S3 script record at one moment, and the lock boxes saved by then.
struct ScriptRecordLine {
  std::string Moment;  // "started" or "locked"
  bool Present = false, Below4GiB = false;
  std::vector<uint8_t> Data;  // the table base zeroed when it is the script writer's table
  std::string Origin;         // "driver", "other" (made before the driver) or "-"
  std::string Table;          // "none", "script-table" (the writer's) or "other"
  std::optional<uint64_t> TableTotal;  // the writer's table: its header's total length
  std::vector<uint8_t> AfterScript;    // and the three bytes after the script
  bool operator==(const ScriptRecordLine&) const = default;
};

// A record of the firmware services a plan names (smm-base, dxe-services, memory-space,
// pointer-conversion, platform-id, lockbox-handler, image): its kind, its fields and the line.
struct ServiceFact {
  std::string Record;
  std::map<std::string, std::string> Fields;
  std::string Line;  // as printed, for comparison
  std::string Field(const std::string& Key) const {
    auto It = Fields.find(Key);
    return It == Fields.end() ? std::string() : It->second;
  }
};
struct LockBoxLine {
  std::string Moment, Name;
  uint64_t Size = 0, Attributes = 0;
  // What it holds: for the script table's base "zero", "script-table" or "address"; otherwise
  // Used (bytes up to the last non-zero one) and the first of them.
  std::string Holds;
  std::optional<uint64_t> Used;
  std::vector<uint8_t> Head;
  bool operator==(const LockBoxLine&) const = default;
};

// CMOS index 0x73 before the driver started (the harness's sentinel) and after.
struct PostCodeLine {
  uint64_t Before = 0;
  uint64_t After = 0;
};

// The screen, the platform services hook and the SPI part, for a plan that plays them (or leaves
// the debug-code display's marker HOB): what each saw while the driver started.
struct SpiReadLine {
  bool Sfdp = false;  // ReadSfdp; otherwise ReadId
  uint64_t Mode = 0, Address = 0, Length = 0, Status = 0;
};
struct HookCallLine {
  bool Shown = false;
  std::string Console;  // "model", "conout", "other" or "none"
};
struct ModeSetLine {
  uint64_t Mode = 0, Status = 0;
};
struct ScreenRecords {
  bool Seen = false;  // the report has the debug-code record
  std::vector<SpiReadLine> SpiReads;
  std::vector<HookCallLine> HookCalls;
  std::vector<ModeSetLine> TextModeSets, GraphicsModeSets;
  std::optional<std::array<uint64_t, 3>> Text;      // mode, columns, rows
  std::map<uint64_t, std::string> TextRows;         // the rows that are not blank
  std::optional<std::array<uint64_t, 3>> Graphics;  // mode, width, height
  std::optional<std::vector<uint8_t>> DebugCode;    // H19DebugCode's bytes; none when absent
  std::optional<uint32_t> DebugCodeAttributes;      // its attributes, when read back
};

// The configuration database the driver found, the values it set there while it started ("space
// token width value status" each), and the hash calls it made (none without the hash service).
struct DatabaseFlashRecord {
  std::string Kind;  // "harness", "scenario" or "none"
  uint64_t Sets = 0;
  std::vector<std::string> SetCalls;
  std::optional<std::pair<uint64_t, uint64_t>> Hash;  // calls, bytes
};
struct Report {
  bool Begun = false;
  bool Ended = false;
  std::string Platform;     // the begin record's platform name
  std::string PlanProblem;  // why the harness refused its plan file; empty when it did not
  std::string Verdict;  // "pass" or "fail" from the end record
  int Errors = -1, Mismatches = -1;
  std::optional<uint64_t> LoadStatus, EntryStatus;
  std::vector<BindingRecord> Bindings;
  std::vector<NameRecord> Names;
  std::map<std::string, uint64_t> SelectionStatus;
  std::vector<std::pair<std::string, bool>> Services;  // in report order: name, present
  std::optional<TscRecord> Tsc;
  // The plan's configuration-table entries after start-up: "GUID-bytes size present same" each.
  std::vector<std::string> TableEntries;
  std::optional<PostCodeLine> PostCode;
  ScreenRecords Screen;
  std::vector<PublishedRecord> Published;
  std::optional<uint64_t> AwaitedStatus;
  std::optional<ExitBootLine> ExitBoot;  // a plan that ends boot services
  std::vector<TraceLine> Trace;          // the driver's start-up calls
  std::optional<TraceSplit> Split;
  DatabaseFlashRecord DatabaseAndFlash;
  std::vector<ScriptRecordLine> Script;
  std::vector<LockBoxLine> LockBoxes;
  std::optional<uint64_t> ReadyToLockStatus;
  std::vector<ServiceFact> Facts;  // in report order
  std::vector<StepRecord> Steps;
  std::vector<SnapshotRecord> Snapshots;
  HiiRecord Hii;
  std::vector<std::string> ErrorLines;     // the error records, as printed
  std::vector<std::string> MismatchLines;  // the mismatch records, as printed
  std::vector<std::string> Malformed;      // report lines that did not parse

  const SnapshotRecord* Snapshot(std::string_view Label) const;
};

// Reads every report record in Text; other lines (the firmware's own output) are skipped.
Report ParseReport(std::string_view Text);

}  // namespace e2e
