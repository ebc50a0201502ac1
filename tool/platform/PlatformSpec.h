// The platform services a scenario describes beside its console devices: what earlier boot
// phases left (HOBs, configuration-table entries, configuration values, the flash device map),
// the 8254 timer, and which optional firmware services exist. Read from the scenario's top-level
// keys and checked with the rest of the file; the format is in docs/scenario.md.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tool/platform/FlashPartSpec.h"
#include "uefi/Base.h"

namespace pctool {

struct ScenarioError;

// GUIDs a scenario may name by a word instead of the GUID text.
struct WellKnownGuid {
  const char* Name;
  EFI_GUID Guid;
};
// Region types of the flash device map: "id-keyed", "version", "variable-store".
extern const std::vector<WellKnownGuid> kRegionTypeNames;
// HOB and configuration-table names: "tsc-frequency", "debug-code".
extern const std::vector<WellKnownGuid> kEntryNames;
// Lock boxes: "script-table", "script-table-base", "script-boot-time", "script-control".
extern const std::vector<WellKnownGuid> kLockBoxNames;
// Token spaces: "flash-map", "s3-script", "flash-layout", "flash-part", "flash-part-command",
// "flash-part-info-a", "flash-part-info-b".
extern const std::vector<WellKnownGuid> kTokenSpaceNames;

// The name of a GUID this project declares (a protocol, a lock box, a region type, a token space,
// an event group): "hii-database", "spi-flash", "awaited"; none for any other.
std::optional<std::string> KnownGuidName(const EFI_GUID& Guid);
// The word for Guid in Names; else its known name with the GUID beside it; else the GUID text.
std::string GuidName(const EFI_GUID& Guid, const std::vector<WellKnownGuid>& Names);
std::optional<EFI_GUID> ParseGuid(std::string_view Text);

// A GUID-extension HOB, or a configuration-table entry pointing at Data.
struct GuidDataSpec {
  EFI_GUID Guid{};
  std::vector<uint8_t> Data;
};

struct ConfigValueSpec {
  enum class Kind { Uint32, Uint64, Bytes } Type = Kind::Uint32;
  EFI_GUID Space{};
  uint64_t Token = 0;
  uint64_t Number = 0;         // Uint32 and Uint64
  std::vector<uint8_t> Bytes;  // Bytes
};

struct FlashRegionSpec {
  EFI_GUID Type{};
  std::array<uint8_t, 16> Identity{};
  std::vector<uint8_t> Contents;
  uint32_t Attributes = 0;
  std::optional<std::vector<uint8_t>> Digest;  // none: SHA-256 of Contents
};

struct FlashSpec {
  std::vector<FlashRegionSpec> Regions;
  // Header values for malformed maps (none: the consistent value).
  uint8_t HashAlgorithm = 0;
  std::optional<uint32_t> EntrySize;
  std::optional<uint32_t> EntriesStart;
  std::optional<uint32_t> EntriesEnd;
  bool BadChecksum = false;
  bool BadSignature = false;
};

struct MemorySpaceSpec {
  uint64_t Base = 0;
  uint64_t Length = 0;
  uint32_t Type = 0;  // EFI_GCD_MEMORY_TYPE
  uint64_t Capabilities = 0;
  uint64_t Attributes = 0;
};

struct TimerSpec {
  bool Present = true;
  bool NeverCounts = false;
  std::optional<uint8_t> ControlWord;  // programmed (with Count) before the driver loads
  std::optional<uint16_t> Count;
};

enum class SmmMode { None, Outside, Inside };

struct SmmSpec {
  SmmMode Mode = SmmMode::None;
  bool VariableService = false;  // the SMM variable service is in the SMM database (inside SMM)
};

// What is left in memory of the shared S3 boot-script record before the driver loads.
struct ScriptTableSpec {
  uint16_t Pages = 1;
  uint32_t HeaderLength = 13;
  std::vector<uint8_t> Script;  // records a writer appends after the header
};

struct S3ScriptSpec {
  // Another module created the record outside SMRAM (configuration value 0x30000), and perhaps
  // already handled the lock point.
  bool OutsideRecord = false;
  bool OutsideLocked = false;
  // Another module inside SMM created the SMRAM record (0x30001), and perhaps sealed it.
  bool SmramRecord = false;
  bool SmramSealed = false;
  // A script writer's table behind the outside record: written before the driver loads into a
  // record another module made, or right after start-up into the one the driver made.
  std::optional<ScriptTableSpec> Table;
};

// The two records other modules may have published before the driver starts, and the protocol
// it waits for.
struct PublicationsSpec {
  bool SharedList = false;
  std::optional<std::vector<uint8_t>> StartupRecord;  // its 24 bytes
  bool Awaited = false;
};

struct ServicesSpec {
  bool Hash = false;
  bool DxeServices = false;
  std::vector<MemorySpaceSpec> MemorySpace;
  bool PointerConversion = false;
  bool RuntimeImage = false;  // the image is loaded as runtime-services code
  std::optional<bool> ConfigDatabase;  // none: present when "config" or "flash" is given
  std::optional<uint16_t> PlatformId;  // none: no platform-identifier service
  bool LockBox = false;         // EFI_SMM_COMMUNICATION_PROTOCOL with the lock-box handler
  bool LockBoxSilent = false;   // the handler leaves every request unanswered
  bool UnloadHandler = false;   // the image is built with its unload function installed
  bool PlatformServices = false;       // this firmware's platform services protocol
};

struct PlatformSpec {
  std::optional<std::vector<GuidDataSpec>> Hobs;  // none: the firmware publishes no HOB list
  std::vector<GuidDataSpec> ConfigurationTable;
  std::vector<ConfigValueSpec> Config;
  std::optional<FlashSpec> Flash;
  TimerSpec Timer;
  SmmSpec Smm;
  ServicesSpec Services;
  std::optional<S3ScriptSpec> S3Script;  // none: nothing of the script record exists beforehand
  PublicationsSpec Publications;
  FlashPlatformSpec FlashParts;  // SPI controller, fitted part, part list, console, graphics

  bool HasConfigDatabase() const {
    return Services.ConfigDatabase.value_or(!Config.empty() || Flash.has_value() || S3Script.has_value());
  }
};

// Protocols an install action puts in place at a chosen moment, as other firmware modules would.
enum class PlatformProtocol { DxeReadyToLock, SmmReadyToLock, SmmBootEndA, SmmBootEndB, Awaited, SmmVariableService };
struct PlatformProtocolWord {
  const char* Word;
  PlatformProtocol Protocol;
  bool Smm;  // installed in the SMM protocol database
};
// "dxe-ready-to-lock", "smm-ready-to-lock", "smm-boot-end-a", "smm-boot-end-b", "awaited",
// "smm-variable-service".
extern const std::vector<PlatformProtocolWord> kPlatformProtocols;
const char* PlatformProtocolName(PlatformProtocol Protocol);

// The top-level keys read here.
inline constexpr std::array<const char*, 9> kPlatformKeys = {
    "hobs", "configuration-table", "config", "flash", "timer", "smm", "services", "s3-script", "publications"};

// Reads the platform keys of a scenario's top-level object into Out, adding every problem, at
// its JSON path, to Errors.
void ReadPlatformKeys(const nlohmann::ordered_json& Root, PlatformSpec& Out,
                      std::vector<ScenarioError>& Errors);

// The checks the platform keys share, for readers of further keys: each problem is added, at its
// JSON path, to Errors, and the value is none.
class ValueReader {
 public:
  explicit ValueReader(std::vector<ScenarioError>& Errors) : Errors_(Errors) {}
  void Error(const std::string& Where, std::string Message);
  // Unknown keys of Object are problems; false when there was one.
  bool Keys(const nlohmann::ordered_json& Object, const std::string& Where, std::initializer_list<const char*> Allowed);
  bool Object(const nlohmann::ordered_json& Value, const std::string& Where, const char* What);
  // A non-negative integer up to Max, as a JSON number or as a "0x..." string.
  std::optional<uint64_t> Number(const nlohmann::ordered_json& Value, const std::string& Where, uint64_t Max, const char* What);
  std::optional<bool> Bool(const nlohmann::ordered_json& Value, const std::string& Where);
  // Hex digits, two a byte, at most Max bytes.
  std::optional<std::vector<uint8_t>> Hex(const nlohmann::ordered_json& Value, const std::string& Where, size_t Max);
  size_t ErrorCount() const;
  // "an object", "\"text\"", "null": a value as messages name it.
  static std::string Found(const nlohmann::ordered_json& Value);
  static std::string At(const std::string& Where, const std::string& Key);
  static std::string At(const std::string& Where, size_t Index);

 private:
  std::vector<ScenarioError>& Errors_;
};

}  // namespace pctool
