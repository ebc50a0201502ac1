// Platform services in scenarios: the keys read into the model, bad input refused at its JSON
// path, and the flash device map as the driver reads it.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "startup/Entry.h"
#include "core/Module.h"
#include "flash/FlashMap.h"
#include "platform/TscRate.h"
#include "support/ToolRun.h"
#include "tool/run/PlatformServices.h"
#include "tool/report/Report.h"
#include "tool/run/Runner.h"
#include "tool/scenario/Scenario.h"

namespace {

using namespace pctool;

// Drives scenario JSON through the parser and runner to check platform services. A parsed
// Scenario's PlatformSpec holds HOBs, configuration-table entries, config values, a flash map, the
// timer, SMM and service settings, and the tests check each lands in its field. Refusal cases name
// the JSON path where each error must be reported, and a whole file reports every fault rather
// than stopping at the first. ReadMap fills header fields into the kMap template, runs it, and
// returns the FlashReading that the flash tests compare status by status. Example files and the
// text and JSON renderers close the file.
TEST(PlatformScenario, EveryKeyReadsIntoTheModel) {
  // The JSON sets every platform key at once, so one parse checks them all; hex strings and plain
  // integers both parse as numbers, and the word "tsc-frequency" stands for a named GUID.
  Scenario S = ParseAccepted(R"J({
    "hobs": [{"guid": "tsc-frequency", "value": 1800000000},
             {"guid": "12345678-9ABC-DEF0-1122-334455667788", "hex": "0102"}],
    "configuration-table": [{"guid": "tsc-frequency", "value": "0x8F0D1800"}],
    "config": [{"space": "flash-map", "token": 5, "type": "uint32", "value": 7},
               {"space": "5B1A2F27-0C1E-4C4F-9D9A-3E2A7D5B9C01", "token": "0x10", "type": "bytes", "hex": "AABB"}],
    "flash": {"regions": [{"type": "id-keyed", "platform": 5, "region": "0x0102", "flags": "0x8000", "text": "ab"},
                          {"type": "version", "identity": "01020304", "hex": "00FF", "attributes": 1,
                           "digest": "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F"}],
              "hash-algorithm": 1, "entry-size": 100, "entries-start": 32, "entries-end": 232, "bad-checksum": true},
    "timer": {"never-counts": true, "control-word": "0xB0", "count": 4660},
    "smm": "inside",
    "services": {"hash": true, "config-database": true, "pointer-conversion": true, "platform-id": 5,
                 "image": "runtime",
                 "dxe-services": {"memory-space": [{"base": "0xFF000000", "length": "0x1000000",
                                                    "type": "memory-mapped-io", "capabilities": 1}]}}
  })J");
  const PlatformSpec& P = S.Platform;
  ASSERT_TRUE(P.Hobs.has_value());
  ASSERT_EQ(P.Hobs->size(), 2u);
  EXPECT_EQ(std::memcmp(&(*P.Hobs)[0].Guid, &TscFrequencyGuid, sizeof(EFI_GUID)), 0);
  // 1800000000 is 0x6B49D200, and a "value" becomes eight bytes, lowest first: 00 D2 49 6B
  // followed by four zero bytes.
  EXPECT_EQ((*P.Hobs)[0].Data, (std::vector<uint8_t>{0x00, 0xD2, 0x49, 0x6B, 0, 0, 0, 0}));  // little-endian
  // A textual GUID fills its fields in order: Data1 takes the first eight hex digits and the last
  // Data4 byte the final two (0x88).
  EXPECT_EQ((*P.Hobs)[1].Guid.Data1, 0x12345678u);
  EXPECT_EQ((*P.Hobs)[1].Guid.Data4[7], 0x88);
  ASSERT_EQ(P.ConfigurationTable.size(), 1u);
  // The string "0x8F0D1800" is read as a number, not as hex bytes, so it is stored like an
  // integer: 00 18 0D 8F, then zeros.
  EXPECT_EQ(P.ConfigurationTable[0].Data, (std::vector<uint8_t>{0x00, 0x18, 0x0D, 0x8F, 0, 0, 0, 0}));
  ASSERT_EQ(P.Config.size(), 2u);
  // The word "flash-map" in "space" maps to FlashMapTokenSpaceGuid; the second entry names its
  // space by GUID text and its token by the string "0x10".
  EXPECT_EQ(std::memcmp(&P.Config[0].Space, &FlashMapTokenSpaceGuid, sizeof(EFI_GUID)), 0);
  EXPECT_EQ(P.Config[0].Type, ConfigValueSpec::Kind::Uint32);
  EXPECT_EQ(P.Config[1].Token, 0x10u);
  // A "bytes" entry takes its data from "hex", two digits per byte.
  EXPECT_EQ(P.Config[1].Bytes, (std::vector<uint8_t>{0xAA, 0xBB}));
  ASSERT_TRUE(P.Flash.has_value());
  ASSERT_EQ(P.Flash->Regions.size(), 2u);
  const auto& Id = P.Flash->Regions[0];
  EXPECT_EQ(std::memcmp(&Id.Type, &IdKeyedRegionTypeGuid, sizeof(EFI_GUID)), 0);
  // An id-keyed region built from platform, region and flags packs each as 16 bits, lowest byte
  // first, into the 16-byte identity: 5 gives 05 00, 0x0102 gives 02 01, 0x8000 gives 00 80, and
  // the remaining bytes stay zero. "text" supplies the contents as its characters.
  EXPECT_EQ(Id.Identity, (std::array<uint8_t, 16>{5, 0, 0x02, 0x01, 0x00, 0x80}));
  EXPECT_EQ(Id.Contents, (std::vector<uint8_t>{'a', 'b'}));
  // Without a "digest" key the optional stays empty.
  EXPECT_FALSE(Id.Digest.has_value());
  const auto& Version = P.Flash->Regions[1];
  EXPECT_EQ(Version.Type.Data1, 0x32415DFCu);
  // An explicit "identity" hex string shorter than 16 bytes is padded with zeros at the end.
  EXPECT_EQ(Version.Identity, (std::array<uint8_t, 16>{1, 2, 3, 4}));
  EXPECT_EQ(Version.Attributes, 1u);
  ASSERT_TRUE(Version.Digest.has_value());
  // The 64 hex digits fill 32 bytes, so the last index is 31.
  EXPECT_EQ(Version.Digest->at(31), 0x1F);
  EXPECT_EQ(P.Flash->HashAlgorithm, 1);
  EXPECT_EQ(P.Flash->EntrySize, 100u);
  EXPECT_EQ(P.Flash->EntriesStart, 32u);
  EXPECT_EQ(P.Flash->EntriesEnd, 232u);
  EXPECT_TRUE(P.Flash->BadChecksum);
  // Map flags left out of the JSON default to false.
  EXPECT_FALSE(P.Flash->BadSignature);
  // Giving a "timer" object marks the timer present without a "present" key; 4660 is 0x1234.
  EXPECT_TRUE(P.Timer.Present);
  EXPECT_TRUE(P.Timer.NeverCounts);
  EXPECT_EQ(P.Timer.ControlWord, 0xB0);
  EXPECT_EQ(P.Timer.Count, 0x1234);
  EXPECT_EQ(P.Smm.Mode, SmmMode::Inside);
  EXPECT_TRUE(P.Services.Hash);
  EXPECT_TRUE(P.Services.PointerConversion);
  // "image": "runtime" is what sets RuntimeImage.
  EXPECT_TRUE(P.Services.RuntimeImage);
  EXPECT_EQ(P.Services.PlatformId, 5);
  // A "dxe-services" object switches DxeServices on and carries the memory-space descriptors.
  EXPECT_TRUE(P.Services.DxeServices);
  ASSERT_EQ(P.Services.MemorySpace.size(), 1u);
  EXPECT_EQ(P.Services.MemorySpace[0].Base, 0xFF000000u);
  EXPECT_EQ(P.Services.MemorySpace[0].Capabilities, 1u);
  // True here both from the explicit flag and from the flash map being present.
  EXPECT_TRUE(P.HasConfigDatabase());
}

// Without an explicit flag, the database exists exactly when a flash map is given; an explicit
// false wins over the map. An empty "hobs" array differs from a missing key: the list exists but
// holds nothing.
TEST(PlatformScenario, TheConfigurationDatabaseComesWithConfigValuesOrAFlashMap) {
  EXPECT_FALSE(ParseAccepted("{}").Platform.HasConfigDatabase());
  EXPECT_TRUE(ParseAccepted(R"J({"flash": {"regions": []}})J").Platform.HasConfigDatabase());
  EXPECT_TRUE(ParseAccepted(R"J({"services": {"config-database": true}})J").Platform.HasConfigDatabase());
  EXPECT_FALSE(ParseAccepted(R"J({"flash": {"regions": []}, "services": {"config-database": false}})J").Platform.HasConfigDatabase());
  EXPECT_FALSE(ParseAccepted("{}").Platform.Hobs.has_value());  // no HOB list at all
  EXPECT_TRUE(ParseAccepted(R"J({"hobs": []})J").Platform.Hobs.has_value());  // an empty one
}

// Each case gives a label, the JSON, the dotted path where the error must be reported, and a
// fragment the message must contain, so only that fragment of the wording is fixed by the test.
TEST(PlatformScenario, BadInputIsRefusedAtItsField) {
  // Paths use the scenario's own keys with array indices, such as flash.regions[0].digest. Errors
  // about how keys combine (both identity forms, text with hex, a HOB with value and hex) are
  // reported at the enclosing object, not at one key. Limits shown: region and platform
  // identifiers are 16-bit (65536 and 70000 refused), the entry size is at most 0x10000, an
  // identity is at most 16 bytes, and a digest is exactly 32 bytes.
  const RefusalCase Cases[] = {
      {"digest of the wrong length",
       R"J({"flash": {"regions": [{"type": "version", "text": "x", "digest": "0011"}]}})J",
       "flash.regions[0].digest", "expected a SHA-256 digest of 32 bytes (64 hex digits), found 2 bytes"},
      {"digest not hex", R"J({"flash": {"regions": [{"type": "version", "digest": "XYZ"}]}})J",
       "flash.regions[0].digest", "expected an even number of hex digits"},
      {"GUID that does not parse", R"J({"hobs": [{"guid": "DBA6A7E3-BB57-4BE7-8AF8", "value": 1}]})J",
       "hobs[0].guid", "expected a GUID such as"},
      {"unknown region type word", R"J({"flash": {"regions": [{"type": "bios"}]}})J", "flash.regions[0].type",
       "or one of id-keyed, version, variable-store, found \"bios\""},
      {"map without regions", R"J({"flash": {}})J", "flash.regions", "missing; expected an array of regions"},
      {"map as an array", R"J({"flash": []})J", "flash", "expected an object with \"regions\""},
      {"entry size too large", R"J({"flash": {"regions": [], "entry-size": 70000}})J", "flash.entry-size",
       "expected a header value in bytes: an integer from 0 to 0x10000"},
      {"negative entries start", R"J({"flash": {"regions": [], "entries-start": -1}})J", "flash.entries-start",
       "found -1"},
      {"checksum flag as text", R"J({"flash": {"regions": [], "bad-checksum": "yes"}})J", "flash.bad-checksum",
       "expected true or false"},
      {"identity twice", R"J({"flash": {"regions": [{"type": "id-keyed", "identity": "01", "region": 1}]}})J",
       "flash.regions[0]", "not both"},
      {"id fields on another type", R"J({"flash": {"regions": [{"type": "version", "region": 1}]}})J",
       "flash.regions[0]", "describe an id-keyed region"},
      {"id-keyed without its region", R"J({"flash": {"regions": [{"type": "id-keyed", "platform": 1}]}})J",
       "flash.regions[0].region", "missing; expected the 16-bit region identifier"},
      {"region identifier too wide", R"J({"flash": {"regions": [{"type": "id-keyed", "region": 65536}]}})J",
       "flash.regions[0].region", "an integer from 0 to 0xFFFF"},
      {"identity longer than 16 bytes",
       R"J({"flash": {"regions": [{"type": "version", "identity": "000102030405060708090A0B0C0D0E0F10"}]}})J",
       "flash.regions[0].identity", "at most 16 bytes"},
      {"contents twice", R"J({"flash": {"regions": [{"type": "version", "text": "a", "hex": "00"}]}})J",
       "flash.regions[0]", "at most one of \"text\" and \"hex\""},
      {"unknown region key", R"J({"flash": {"regions": [{"type": "version", "size": 4}]}})J",
       "flash.regions[0].size", "unknown key"},
      {"HOB with value and hex", R"J({"hobs": [{"guid": "tsc-frequency", "value": 1, "hex": "00"}]})J", "hobs[0]",
       "exactly one of \"value\""},
      {"HOBs as an object", R"J({"hobs": {}})J", "hobs", "expected an array of GUID HOBs"},
      {"HOB list GUID in the table",
       R"J({"configuration-table": [{"guid": "7739F24C-93D7-11D4-9A3A-0090273FC14D", "value": 0}]})J",
       "configuration-table[0].guid", "made from \"hobs\""},
      {"table entry twice",
       R"J({"configuration-table": [{"guid": "tsc-frequency", "value": 1}, {"guid": "tsc-frequency", "value": 2}]})J",
       "configuration-table[1].guid", "one entry per GUID"},
      {"config type unknown", R"J({"config": [{"space": "flash-map", "token": 1, "type": "uint16", "value": 1}]})J",
       "config[0].type", "one of uint32, uint64, bytes, found \"uint16\""},
      {"config value too wide", R"J({"config": [{"space": "flash-map", "token": 1, "type": "uint32", "value": 4294967296}]})J",
       "config[0].value", "a 32-bit value"},
      {"config bytes as value", R"J({"config": [{"space": "flash-map", "token": 1, "type": "bytes", "value": 1}]})J",
       "config[0].value", "given as \"hex\""},
      {"config token twice",
       R"J({"config": [{"space": "flash-map", "token": 1, "type": "uint32", "value": 1},
                       {"space": "flash-map", "token": "0x1", "type": "uint64", "value": 1}]})J",
       "config[1].token", "already given by config[0]"},
      {"map address beside a map",
       R"J({"flash": {"regions": []}, "config": [{"space": "flash-map", "token": "0x30000017", "type": "uint64", "value": 0}]})J",
       "config[0].token", "published from \"flash\""},
      {"map address pointing anywhere",
       R"J({"config": [{"space": "flash-map", "token": "0x30000017", "type": "uint64", "value": "0x1000"}]})J",
       "config[0]", "only a uint64 value 0 (no map)"},
      {"config without the database",
       R"J({"config": [{"space": "flash-map", "token": 1, "type": "uint32", "value": 1}], "services": {"config-database": false}})J",
       "services.config-database", "need the configuration database"},
      {"SMM as a boolean", R"J({"smm": true})J", "smm", "expected \"outside\" or \"inside\""},
      {"timer control word of channel 0", R"J({"timer": {"control-word": "0x36"}})J", "timer.control-word",
       "a control word for channel 2"},
      {"absent timer that never counts", R"J({"timer": {"present": false, "never-counts": true}})J",
       "timer.never-counts", "this platform has none"},
      {"unknown service", R"J({"services": {"hashes": true}})J", "services.hashes", "unknown key; expected one of hash"},
      {"image type unknown", R"J({"services": {"image": "driver"}})J", "services.image", "\"boot-service\" or \"runtime\""},
      {"platform identifier too wide", R"J({"services": {"platform-id": 70000}})J", "services.platform-id",
       "16-bit platform identifier"},
      {"overlapping memory space",
       R"J({"services": {"dxe-services": {"memory-space": [
             {"base": "0x1000", "length": "0x2000", "type": "reserved"},
             {"base": "0x2000", "length": "0x1000", "type": "reserved"}]}}})J",
       "services.dxe-services.memory-space[1]", "overlaps an earlier descriptor"},
      {"memory space of unknown type",
       R"J({"services": {"dxe-services": {"memory-space": [{"base": 0, "length": 1, "type": "ram"}]}}})J",
       "services.dxe-services.memory-space[0].type", "expected one of non-existent"},
      {"empty memory space",
       R"J({"services": {"dxe-services": {"memory-space": [{"base": 0, "length": 0, "type": "reserved"}]}}})J",
       "services.dxe-services.memory-space[0]", "non-empty range"},
  };
  // SCOPED_TRACE adds the label to any failure inside this iteration, so a failing case is named
  // in the output.
  for (const RefusalCase& C : Cases) {
    SCOPED_TRACE(C.Label);
    EXPECT_TRUE(RefusedAt(C.Json, C.Where, C.MessagePart));
  }
}

// ParseScenario returns a load holding an optional scenario and a list of errors, so the test can
// see every error at once.
TEST(PlatformScenario, TheWholeFileIsCheckedBeforeAnythingRuns) {
  ScenarioLoad Load = ParseScenario(R"J({
    "hobs": [{"guid": "not-a-guid", "value": 1}],
    "flash": {"regions": [{"type": "version", "digest": "00"}, {"type": "id-keyed", "region": "0x10000"}]},
    "devices": [{"name": "a", "kind": "mouse", "path": null}]
  })J");
  // Any error leaves no scenario to run.
  EXPECT_FALSE(Load.Value.has_value());
  std::vector<std::string> Where;
  for (const ScenarioError& E : Load.Errors) Where.push_back(E.Where);
  // Errors come in document order, one per bad field, across hobs, flash and devices; the second
  // region is still checked after the first one failed.
  EXPECT_EQ(Where, (std::vector<std::string>{"hobs[0].guid", "flash.regions[0].digest", "flash.regions[1].region",
                                             "devices[0].kind"}));
}

// Template for the flash tests: %HEADER% is replaced, ahead of "regions", by header fields ending
// in a comma, or by nothing. The five entries are the version table, a common region 7 for
// platform 0, platform 5's own region 7, a region 8 with flags 0x8000, and a variable store. The
// services line must match the Default string in ReadMap character for character.
const char* kMap = R"J({
  "services": {"hash": true, "platform-id": 5},
  "flash": {%HEADER% "regions": [
    {"type": "version", "text": "version table"},
    {"type": "id-keyed", "platform": 0, "region": 7, "text": "common"},
    {"type": "id-keyed", "platform": 5, "region": 7, "text": "board"},
    {"type": "id-keyed", "platform": 5, "region": 8, "flags": "0x8000", "text": "retired"},
    {"type": "variable-store", "hex": "00", "attributes": 1,
     "digest": "0000000000000000000000000000000000000000000000000000000000000000"}
  ]}
})J";

// Header is raw JSON text; a non-empty Services replaces the whole default "services" member and
// so must itself be a complete member.
FlashReading ReadMap(const std::string& Header, const std::string& Services = "") {
  std::string Json = kMap;
  // 8 is the length of "%HEADER%".
  Json.replace(Json.find("%HEADER%"), 8, Header);
  const std::string Default = "\"services\": {\"hash\": true, \"platform-id\": 5}";
  // If kMap's services text ever differs from Default, find returns npos and replace throws
  // std::out_of_range.
  if (!Services.empty()) Json.replace(Json.find(Default), Default.size(), Services);
  Report R = RunScenario(ParseAccepted(Json));
  // Live allocations at the end must equal those after start-up, so running the map leaves no new
  // allocation behind.
  EXPECT_EQ(R.Pool.AtEnd, R.Pool.AfterStartup);
  // A report without a flash reading yields an empty FlashReading, so later checks fail through
  // their assertions instead of reading an empty optional.
  return R.Platform.Flash.value_or(FlashReading{});
}

// Collects each entry's status in map order, to compare against a whole expected list.
std::vector<std::string> Statuses(const FlashReading& F) {
  std::vector<std::string> Out;
  for (const auto& E : F.Entries) Out.push_back(E.Status);
  return Out;
}

TEST(PlatformFlash, AWellFormedMapIsReadEntryByEntry) {
  // An empty header leaves the map's default header values in place.
  FlashReading F = ReadMap("");
  EXPECT_EQ(F.CountStatus, "EFI_SUCCESS");
  EXPECT_EQ(F.Count, 5u);
  ASSERT_EQ(F.Entries.size(), 5u);
  for (size_t I = 0; I < 5; I++) {
    EXPECT_EQ(F.Entries[I].Status, "EFI_SUCCESS") << I;
    EXPECT_EQ(F.Entries[I].Found, I + 1) << I;
  }
  EXPECT_EQ(F.Entries[2].Instance, 2u);  // the second id-keyed entry
  EXPECT_EQ(F.Entries[2].Identity, "platform 5, region 0x0007");
  EXPECT_EQ(F.Entries[3].Identity, "platform 5, region 0x0008, flags 0x8000");
  EXPECT_EQ(F.Entries[4].Digest, "given");  // wrong, but the entry waives verification
  // Platform 5's own region 7 is found; each pass counts its instances afresh, so the common
  // region 7 never becomes instance 2. The disabled region 8 is never found.
  ASSERT_EQ(F.IdLookups.size(), 3u);
  // The first lookup asks for region 7 and resolves to map entry 3, platform 5's own.
  EXPECT_EQ(F.IdLookups[0].Region, 7);
  EXPECT_EQ(F.IdLookups[0].Found, 3u);
  EXPECT_EQ(F.IdLookups[1].Instance, 2u);
  EXPECT_EQ(F.IdLookups[1].Status, "EFI_NOT_FOUND");
  EXPECT_EQ(F.IdLookups[2].Region, 8);
  EXPECT_EQ(F.IdLookups[2].Status, "EFI_NOT_FOUND");
}

TEST(PlatformFlash, MalformedMapsAndMissingServicesAsTheDriverAnswersThem) {
  // Every builds the expected list for cases where all five entries share one status.
  auto Every = [](const char* Status) { return std::vector<std::string>(5, Status); };
  // Each case alters one header field or the services member, and gives the status of the count
  // query and of each of the five entry reads.
  struct Case {
    const char* Label;
    std::string Header;
    std::string Services;
    const char* CountStatus;
    std::vector<std::string> Entries;
  } Cases[] = {
      {"bad checksum", "\"bad-checksum\": true,", "", "EFI_SECURITY_VIOLATION", Every("EFI_SECURITY_VIOLATION")},
      {"bad signature", "\"bad-signature\": true,", "", "EFI_NOT_FOUND", Every("EFI_NOT_FOUND")},
      {"entry size 0", "\"entry-size\": 0,", "", "EFI_NOT_FOUND", Every("EFI_NOT_FOUND")},
      {"entry size short of the digest", "\"entry-size\": 60,", "", "EFI_NOT_FOUND", Every("EFI_NOT_FOUND")},
      {"entry area ends after two entries", "\"entries-end\": 196,", "", "EFI_SUCCESS",
       {"EFI_SUCCESS", "EFI_SUCCESS", "EFI_NOT_FOUND", "EFI_NOT_FOUND", "EFI_NOT_FOUND"}},
      {"unknown hash algorithm", "\"hash-algorithm\": 1,", "", "EFI_SUCCESS",
       {"EFI_SECURITY_VIOLATION", "EFI_SECURITY_VIOLATION", "EFI_SECURITY_VIOLATION", "EFI_SECURITY_VIOLATION", "EFI_SUCCESS"}},
      {"no hash service", "", "\"services\": {\"platform-id\": 5}", "EFI_SUCCESS", Every("EFI_NOT_READY")},
      {"no configuration database", "", "\"services\": {\"hash\": true, \"config-database\": false}", "EFI_NOT_FOUND",
       Every("EFI_NOT_FOUND")},
  };
  // Header faults that make the map unreadable (checksum, signature, entry size 0 or 60) fail the
  // count and every entry alike. A short entries-end cuts off only the entries past it. Hash
  // algorithm 1 fails every verified entry, while the fifth, which waives verification, still
  // succeeds. Without a hash service the count works but each entry is EFI_NOT_READY; without the
  // database nothing is found.
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    FlashReading F = ReadMap(C.Header, C.Services);
    EXPECT_EQ(F.CountStatus, C.CountStatus);
    EXPECT_EQ(Statuses(F), C.Entries);
  }
}

// Without a "platform-id" service the driver reads platform 0, so region 7 resolves to the common
// entry 2 and the second lookup finds nothing.
TEST(PlatformFlash, WithoutThePlatformIdentifierOnlyCommonRegionsAreFound) {
  FlashReading F = ReadMap("", "\"services\": {\"hash\": true}");
  EXPECT_EQ(F.PlatformId, 0);
  ASSERT_FALSE(F.IdLookups.empty());
  EXPECT_EQ(F.IdLookups[0].Status, "EFI_SUCCESS");
  EXPECT_EQ(F.IdLookups[0].Found, 2u);  // the common region 7
  EXPECT_EQ(F.IdLookups[1].Status, "EFI_NOT_FOUND");
}

// Reads a file from the examples directory named by the PC_EXAMPLES_DIR macro, then parses and
// runs it.
Report RunExample(const char* Name) {
  std::ifstream In(std::string(PC_EXAMPLES_DIR) + "/" + Name + ".json");
  std::stringstream Text;
  Text << In.rdbuf();
  return RunScenario(ParseAccepted(Text.str()));
}

// The examples' chains, beside their reviewed reports: what each one is there to show.
TEST(PlatformExamples, TheChainShowsWhatEachPlatformOffers) {
  Report Board = RunExample("platform-services");
  // The platform-services example's HOB list carries one GUID HOB, and TscFrequency publishes its
  // rate from it.
  EXPECT_EQ(StepSummary(InitialiserStep(Board, "HobList")), "found the HOB list: 1 GUID HOB (tsc-frequency)");
  EXPECT_EQ(StepSummary(InitialiserStep(Board, "TscFrequency")), "published 1,800,000,000 Hz taken from the HOB");
  // rfind with position 0 can only match at the start, so this checks that the summary begins with
  // the text.
  EXPECT_EQ(StepSummary(InitialiserStep(Board, "SmmExitBoot")).rfind("outside SMM; exit-boot event created", 0), 0u);
  ASSERT_TRUE(Board.Platform.Flash.has_value());
  EXPECT_EQ(Board.Platform.Flash->PlatformId, 5);
  // On this board every entry is found at its own index.
  for (const FlashEntryReading& E : Board.Platform.Flash->Entries) EXPECT_EQ(E.Found, E.Index) << E.Index;
  ASSERT_FALSE(Board.Platform.Flash->IdLookups.empty());
  EXPECT_EQ(Board.Platform.Flash->IdLookups[0].Found, 3u);  // the board's own region 7

  // The runtime example shows the failing paths: TscFrequency ends in EFI_DEVICE_ERROR with
  // nothing published, while the RuntimeImage and FlashDevicePointer steps each register one item.
  Report Runtime = RunExample("runtime-platform");
  EXPECT_EQ(InitialiserStep(Runtime, "TscFrequency").Status, "EFI_DEVICE_ERROR");
  EXPECT_TRUE(InitialiserStep(Runtime, "TscFrequency").Published.empty());
  EXPECT_EQ(InitialiserStep(Runtime, "RuntimeImage").Registered, std::vector<std::string>{"ModulePointerConversion"});
  EXPECT_EQ(InitialiserStep(Runtime, "FlashDevicePointer").Registered, std::vector<std::string>{"ActiveFlashDevice"});
  ASSERT_TRUE(Runtime.Platform.Flash.has_value());
  EXPECT_EQ(Runtime.Platform.Flash->Entries[0].Status, "EFI_SECURITY_VIOLATION");  // the tampered digest
  EXPECT_EQ(Runtime.Platform.Flash->Entries[1].Status, "EFI_SUCCESS");             // verification waived
}

TEST(PlatformReportText, TheChainAndTheMapAreShownToPeople) {
  // Two temporary copies of kMap are made, the find running on one and the replace on the other;
  // this works because both hold the same text. An empty header keeps the defaults.
  Report R = RunScenario(ParseAccepted(std::string(kMap).replace(std::string(kMap).find("%HEADER%"), 8, "")));
  std::string Text = RenderText(R, false);
  // Each heading is searched with its surrounding newlines, so "\nPlatform\n" matches only the
  // device section, not "Platform services".
  size_t Services = Text.find("\nPlatform services\n"), Chain = Text.find("\nStart-up chain\n"),
         Map = Text.find("\nFlash device map as the driver reads it\n"), Devices = Text.find("\nPlatform\n");
  ASSERT_NE(Services, std::string::npos) << Text;
  // The sections must appear in this order: services, chain, map, then the device table.
  EXPECT_LT(Services, Chain);
  EXPECT_LT(Chain, Map);
  EXPECT_LT(Map, Devices);
  EXPECT_NE(Text.find("  Present: configuration database, hash, platform identifier (5)\n"), std::string::npos) << Text;
  size_t Flash = Text.find("\n  FlashDevicePointer  ");
  ASSERT_NE(Flash, std::string::npos) << Text;
  // Cuts out the FlashDevicePointer row, from just after its leading newline up to but not
  // including the next newline.
  std::string Line = Text.substr(Flash + 1, Text.find('\n', Flash + 1) - Flash - 1);
  EXPECT_NE(Line.find(" EFI_SUCCESS "), std::string::npos) << Line;
  // In this run the step itself succeeds while its ActiveFlashDevice item is not registered, and
  // the row shows both.
  EXPECT_NE(Line.find("ActiveFlashDevice not registered (EFI_ABORTED"), std::string::npos) << Line;
  // Columns line up: the status column starts where the header's does.
  size_t Header = Text.find("\n  STEP ");
  ASSERT_NE(Header, std::string::npos);
  // Header points at the newline before "  STEP", so subtracting Header and 1 gives the STATUS
  // column's offset within its line, which must equal where EFI_SUCCESS starts in the row.
  EXPECT_EQ(Line.find("EFI_SUCCESS"), Text.find("STATUS", Header) - Header - 1);
  nlohmann::ordered_json Json = RenderJson(R);
  // The JSON chain lists one entry per library initialiser.
  EXPECT_EQ(Json["chain"]["initialisers"].size(), LibraryInitialiserCount);
  // "finds" is the JSON name for Found: the third entry is found at position 3.
  EXPECT_EQ(Json["platform"]["flash"]["entries"][2]["finds"], 3);
}

}  // namespace
