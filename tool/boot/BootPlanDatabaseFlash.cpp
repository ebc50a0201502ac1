/*
 * Checks and writes the harness plan's configuration database and flash device map for a scenario.
 * DatabaseValuesOf builds the value list that both the checker and the writer use: the scenario's
 * "config" values, plus the two S3 script record tokens as Uint64 entries when an S3 script is
 * set. CheckDatabaseAndFlash appends refusals for too many values, an oversized value or total, a
 * parallel flash part, or an oversized flash map. PlanDatabaseAndFlash then writes the hash,
 * database and map records. FromPartList separates the part list's values from the scenario's own,
 * so refusals and LeaveOutPartList treat them as one group.
 */
#include "tool/boot/BootPlanDatabaseFlash.h"

#include <algorithm>
#include <string>

#include "flash/FlashPart.h"
#include "platform/S3Script.h"
#include "sim/FlashDeviceMap.h"
#include "tool/platform/FlashMapBytes.h"
#include "tool/text/Text.h"

namespace pctool {
namespace {

// Part-list values can only live in these four token spaces.
bool InPartSpaces(const EFI_GUID& Space) {
  return Space == FlashPartTokenSpaceGuid || Space == FlashPartCommandTokenSpaceGuid ||
         Space == FlashPartInfoATokenSpaceGuid || Space == FlashPartInfoBTokenSpaceGuid;
}

// Whether a value is one the part list declared (the list's values follow "config"'s own).
bool FromPartList(const PlatformSpec& P, const ConfigValueSpec& V) {
  if (!P.FlashParts.List) return false;
  // The last-part token counts as the list's even though no entry names it.
  if (V.Space == FlashPartTokenSpaceGuid && V.Token == LastFlashPartToken) return true;
  // Any other value is the list's if its token matches an entry's token in any of the four spaces,
  // so a plain "config" value with such a token there is taken as the list's too.
  return InPartSpaces(V.Space) && std::any_of(P.FlashParts.List->Parts.begin(), P.FlashParts.List->Parts.end(),
                                              [&](const FlashPartEntrySpec& E) { return E.Token == V.Token; });
}

// The values the database holds: the scenario's, and the script record addresses, declared
// (as 0) so the first module to start can publish its record.
std::vector<ConfigValueSpec> DatabaseValuesOf(const PlatformSpec& P) {
  std::vector<ConfigValueSpec> Values = P.Config;
  // Any scenario value already at a record token is erased first, so each token appears once and
  // the declared entry replaces it.
  if (P.S3Script) {
    for (UINTN Token : {ScriptOutsideRecordToken, ScriptSmramRecordToken}) {
      std::erase_if(Values, [&](const ConfigValueSpec& V) { return V.Space == ScriptTokenSpaceGuid && V.Token == Token; });
      ConfigValueSpec V;
      V.Type = ConfigValueSpec::Kind::Uint64;
      V.Space = ScriptTokenSpaceGuid;
      V.Token = Token;
      Values.push_back(V);
    }
  }
  return Values;
}

}  // namespace

void CheckDatabaseAndFlash(const Scenario& S, std::vector<ScenarioError>& Errors) {
  const PlatformSpec& P = S.Platform;
  if (!P.HasConfigDatabase()) return;
  // The count includes the added record entries, so a scenario just under the limit with an S3
  // script can be refused here.
  const std::vector<ConfigValueSpec> Values = DatabaseValuesOf(P);
  if (Values.size() > e2e::MaxPlanConfigValues) {
    Errors.push_back({"config", std::to_string(Values.size()) + " configuration values (the part list's among them); "
                                "the harness holds " + std::to_string(e2e::MaxPlanConfigValues)});
  }
  size_t Bytes = 0;
  bool ListRefused = false, ConfigRefused = false;
  // Only the scenario's own values are walked, so Index matches the "config" JSON path.
  for (size_t Index = 0; Index < P.Config.size(); Index++) {
    const ConfigValueSpec& V = P.Config[Index];
    const bool Listed = FromPartList(P, V);
    // List values are blamed on "flash-parts", so `--partial` removes the whole list through
    // LeaveOutPartList rather than single entries.
    const std::string Where = Listed ? "flash-parts" : At("config", Index);
    Bytes += V.Bytes.size();
    if (V.Bytes.size() > e2e::MaxPlanConfigBytes) {
      Errors.push_back({Where, GuidName(V.Space, kTokenSpaceNames) + " token " + Hex(V.Token) + " holds " +
                                   std::to_string(V.Bytes.size()) + " bytes; the harness takes " +
                                   std::to_string(e2e::MaxPlanConfigBytes) + " a value"});
    }
    // A parallel part is probed by the driver itself, at the part's own addresses.
    const bool Parallel = V.Space == FlashPartTokenSpaceGuid && V.Type == ConfigValueSpec::Kind::Bytes &&
                          !V.Bytes.empty() && (V.Bytes[0] == FlashIfParallelUnlock || V.Bytes[0] == FlashIfParallelDirect);
    // Only the first parallel part from each source is reported, so the list and "config" raise at
    // most one error each.
    if (Parallel && !(Listed ? ListRefused : ConfigRefused)) {
      (Listed ? ListRefused : ConfigRefused) = true;
      Errors.push_back({Listed ? "flash-parts" : "config",
                        "flash-part token " + Hex(V.Token) + " is a parallel part, which the driver probes by writing "
                        "its unlock and identifier commands at the part's own addresses; under QEMU nothing but "
                        "U-Boot's ROM or RAM answers there, so the harness cannot play it"});
    }
  }
  // The total counts every value's bytes, including values already refused one by one.
  if (Bytes > e2e::MaxPlanConfigByteTotal) {
    Errors.push_back({"config", "the configuration values hold " + std::to_string(Bytes) + " bytes; the harness holds " +
                                    std::to_string(e2e::MaxPlanConfigByteTotal)});
  }
  if (P.Flash) {
    const auto Map = MakeFlashDeviceMap(*P.Flash);
    // The map is built as the simulator builds it and is checked on its encoded size and on its
    // regions' size.
    if (Map->Bytes().size() > e2e::MaxPlanFlashMapBytes || Map->Flash().size() > e2e::MaxPlanFlashBytes) {
      // Blamed on "versionTable" whenever the scenario has one, otherwise on "flash".
      Errors.push_back({S.VersionTable ? "versionTable" : "flash",
                        "the flash map takes " + std::to_string(Map->Bytes().size()) + " bytes and its regions " +
                            std::to_string(Map->Flash().size()) + "; the harness holds " +
                            std::to_string(e2e::MaxPlanFlashMapBytes) + " and " + std::to_string(e2e::MaxPlanFlashBytes)});
    }
  }
}

void PlanDatabaseAndFlash(const Scenario& S, e2e::PlanWriter& Writer) {
  const PlatformSpec& P = S.Platform;
  // The hash record is written whether or not there is a database.
  if (P.Services.Hash) Writer.AddHash();
  if (!P.HasConfigDatabase()) {
    // No database in the scenario is none in U-Boot either (without the record the harness
    // would bring its own, which is the built-in platform's).
    Writer.AddConfigDatabase(e2e::PlanConfigDatabaseNone);
    return;
  }
  Writer.AddConfigDatabase(e2e::PlanConfigDatabaseScenario);
  for (const ConfigValueSpec& V : DatabaseValuesOf(P)) {
    // Any type other than Uint32 or Uint64 is written as bytes. Byte values pass Number as 0, and
    // every value passes its Bytes.
    const uint8_t Kind = V.Type == ConfigValueSpec::Kind::Uint32   ? e2e::PlanConfigUint32
                         : V.Type == ConfigValueSpec::Kind::Uint64 ? e2e::PlanConfigUint64
                                                                   : e2e::PlanConfigBytes;
    Writer.AddConfigValue(V.Space, V.Token, Kind, Kind == e2e::PlanConfigBytes ? 0 : V.Number, V.Bytes);
  }
  // The map as the simulator lays it out; the harness moves it, with its FlashBase, to where it lands.
  if (P.Flash) {
    const auto Map = MakeFlashDeviceMap(*P.Flash);
    Writer.AddFlashMap(Map->Bytes(), Map->Flash());
  }
}

void LeaveOutPartList(PlatformSpec& P) {
  // Must run before List is reset: FromPartList returns false once the list is gone, so nothing
  // would be erased.
  std::erase_if(P.Config, [&](const ConfigValueSpec& V) { return FromPartList(P, V); });
  P.FlashParts.List.reset();
}

}  // namespace pctool
