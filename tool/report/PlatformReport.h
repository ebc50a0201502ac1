// The report's platform-service sections: what the scenario's platform provided, the start-up
// chain step by step (what each step found, published or registered, and its status), and the
// flash device map as the driver reads it once started. Rendered as text and as JSON beside the
// rest of the report (schema in docs/report.md).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tool/report/FlashPartReport.h"

namespace pctool {

struct ChainStepReport {
  std::string Step;
  std::string Status;
  std::vector<std::string> Summary;    // what it found, published or registered, in words
  std::vector<std::string> Published;  // configuration-table entries added ("tsc-frequency = 2000000000")
  std::vector<std::string> Registered;    // module pointers registered for runtime conversion
  std::vector<std::string> Unregistered;
  std::vector<std::string> Located;  // protocols looked up, "hash (present)" / "hash (absent)"
  int EventsCreated = 0;             // net events opened by the step (negative: closed)
  long long Allocations = 0;         // net live pool allocations the step left
};

struct ChainReport {
  std::vector<ChainStepReport> Initialisers;
  // Run when publishing the driver failed, or at an unload action when the image has its
  // unload function.
  std::vector<ChainStepReport> Finalisers;
  std::string FinalisersRan;  // when they ran: "publishing the driver failed", "at action 6 (unload)"
};

struct FlashEntryReading {
  size_t Index = 0;  // 1-based position in the scenario's regions
  std::string Type;  // well-known name or GUID
  unsigned Instance = 0;
  std::string Identity;  // "platform 5, region 0x0007" for id-keyed entries, else hex
  uint64_t Size = 0;
  uint32_t Attributes = 0;
  std::string Digest;  // "computed" or "given"
  std::string Status;  // FlashMapFindEntry
  std::optional<size_t> Found;  // the region the driver's answer points at (1-based)
};

struct FlashIdReading {
  uint16_t Region = 0;
  unsigned Instance = 0;
  std::string Status;  // FlashRegionLocateById
  std::optional<size_t> Found;
};

// One item of the version table as the driver's VersionInfoGet answers it.
struct VersionItemReading {
  std::string Item;    // "buildDate", "buildTime", "item2" ... "releaseDate"
  std::string Status;  // VersionInfoGet
  std::optional<std::string> Text;
};

struct FlashReading {
  std::string CountStatus;  // FlashMapEntryCount
  std::optional<unsigned> Count;
  uint16_t PlatformId = 0;  // the identifier the lookups ran for
  std::vector<FlashEntryReading> Entries;
  std::vector<FlashIdReading> IdLookups;
  std::vector<VersionItemReading> VersionItems;  // every kind, when the map has a version region
};

struct PlatformReport {
  // Services present, in words: "hash", "configuration database", "SMM (outside)", ...
  std::vector<std::string> Present;
  std::vector<std::string> Absent;
  std::string Image;  // "boot-service" or "runtime"
  std::string Timer;  // "8254 present", "8254 that never counts", "none"
  std::vector<std::string> Hobs;                // "tsc-frequency: 8 bytes"; none: no HOB list
  bool HobList = false;
  std::vector<std::string> ConfigurationTable;  // entries the platform published beforehand
  std::vector<std::string> Config;              // "flash-map 0x30000017 uint64 = 0x..."
  std::optional<FlashReading> Flash;
  FlashDiagnosticsReport Diagnostics;  // SPI controller, part identification, post codes, screen
  // Real firmware only: what it cannot show in these sections and the chain, at its JSON path.
  std::vector<Unobserved> NotObserved;
};

// A shared S3 boot-script control record as it stands, field by field. Addresses are left out
// (they differ from run to run); what they point at is named instead.
struct ScriptRecordReading {
  std::string Record;  // "outside" or "SMRAM"
  std::string Origin;  // "created by the driver" or "another module's"
  std::string Table;   // "none", "the script table", or "another address"
  uint32_t TableLength = 0;
  uint16_t TablePages = 0;
  bool SmramCopy = false;
  bool BootTimeSealed = false;
  uint32_t BootTimeLength = 0;
  bool Locked = false;
  bool SavedCopy = false;
  std::optional<uint32_t> HeaderLength;  // the table header's total length, when there is a table
  std::optional<std::string> AfterScript;  // the three bytes after the script, in hex ("FF0003": the end record)
};

struct LockBoxReading {
  std::string Name;  // "script-table", ... or the GUID
  uint64_t Size = 0;
  uint64_t Attributes = 0;
  std::string Contents;  // what the saved bytes are, in words or hex
};

// One request the lock-box client sent through SMM communication, and the handler's answer.
struct LockBoxRequestReading {
  std::string Command;  // "save", "restore", "set-attributes" or the code
  std::string Name;
  std::string Detail;   // "4096 bytes", "in place", "attributes 0x1"
  std::string Status;
};

struct PublicationReading {
  std::string Protocol;  // "shared list anchor", "start-up record"
  std::string Origin;    // "created by the driver", "another module's", "none"
  std::string Database;  // "boot services" or "SMM"
  std::string Contents;  // "empty", or the record's bytes in hex
};

// The records, lock boxes and waits of the platform-service layers, as they stand at one moment.
struct PlatformState {
  std::vector<ScriptRecordReading> ScriptRecords;
  std::optional<std::vector<LockBoxReading>> LockBoxes;  // none: no lock-box service
  std::vector<PublicationReading> Publications;
  std::string Awaited;             // "taken", "waited for", "not waited for"
  std::string SmmVariableService;  // inside SMM: "taken", "waited for"; else empty
  bool ExitBootSeen = false;          // ExitBootServicesSeen
  bool VariableExitBootSeen = false;  // VariableExitBootSeen
};

// Each fact of a state on a line: "outside script record: locked: yes".
std::vector<std::pair<std::string, std::string>> PlatformStateFacts(const PlatformState& State);
// What changed from Before to After, one line each.
std::vector<std::string> PlatformStateChanges(const PlatformState& Before, const PlatformState& After);

// Empty for a report without a chain.
std::string RenderPlatformText(const PlatformReport& Platform, const ChainReport& Chain, bool Colour);
nlohmann::ordered_json RenderPlatformJson(const PlatformReport& Platform);
nlohmann::ordered_json RenderChainJson(const ChainReport& Chain);
std::string RenderPlatformStateText(const PlatformState& State, bool Colour);
nlohmann::ordered_json RenderPlatformStateJson(const PlatformState& State);
nlohmann::ordered_json LockBoxRequestsJson(const std::vector<LockBoxRequestReading>& Requests);

}  // namespace pctool
