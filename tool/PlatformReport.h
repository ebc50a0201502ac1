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

#include "tool/FlashPartReport.h"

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
  std::vector<ChainStepReport> Finalisers;  // run only when publishing the driver failed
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

struct FlashReading {
  std::string CountStatus;  // FlashMapEntryCount
  std::optional<unsigned> Count;
  uint16_t PlatformId = 0;  // the identifier the lookups ran for
  std::vector<FlashEntryReading> Entries;
  std::vector<FlashIdReading> IdLookups;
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
};

// Empty for a report without a chain.
std::string RenderPlatformText(const PlatformReport& Platform, const ChainReport& Chain, bool Colour);
nlohmann::ordered_json RenderPlatformJson(const PlatformReport& Platform);
nlohmann::ordered_json RenderChainJson(const ChainReport& Chain);

}  // namespace pctool
