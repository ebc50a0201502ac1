// The platform services of a scenario built in the simulator: PlatformServices installs the
// described HOB list, configuration-table entries, configuration database, flash device map, timer
// and optional services before the driver loads, and reads back what the driver made of them.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "startup/Entry.h"
#include "sim/Firmware.h"
#include "tool/run/FlashPlatform.h"
#include "tool/report/PlatformReport.h"
#include "tool/platform/FlashMapBytes.h"
#include "tool/platform/PlatformSpec.h"
#include "tool/platform/PlatformTexts.h"

struct LIST_ENTRY;
struct ScriptControlRecord;
struct StartupRecord;

namespace sim {
class ConfigDatabase;
class LockBoxService;
class LockPoints;
class ScriptTableWriter;
class DxeServicesTable;
class FlashDeviceMap;
class HashService;
class HobList;
class Pit8254;
class PlatformIdService;
class PointerConversionService;
class SmmEnvironment;
}  // namespace sim

namespace pctool {

class PlatformServices {
 public:
  // Installs everything Spec describes in Fw; call before the driver loads.
  PlatformServices(sim::Firmware& Fw, const PlatformSpec& Spec);
  ~PlatformServices();
  PlatformServices(const PlatformServices&) = delete;
  PlatformServices& operator=(const PlatformServices&) = delete;

  // What the platform provides, and the flash map as the driver reads it (call after start-up,
  // before anything else runs: the reads go through the driver's own lookups).
  PlatformReport Describe();

  // What other modules do once the driver has started and before any action: a script writer
  // fills a table behind the record the driver created.
  void AfterStartup();
  // Installs Protocol as another module would; the boot services' status, or none for the SMM
  // database, whose installation reports nothing.
  std::optional<EFI_STATUS> Install(PlatformProtocol Protocol);
  // The records, lock boxes and waits as they stand.
  PlatformState State();
  // Lock-box requests sent since the first Mark ones.
  std::vector<LockBoxRequestReading> LockBoxRequests(size_t Mark) const;
  size_t LockBoxRequestCount() const;
  // Whether Record is one the platform laid out before the driver loaded (another module's).
  bool LeftByOthers(const void* Record) const;

  const PlatformSpec& Spec() const { return Spec_; }
  sim::ConfigDatabase* Config() { return Config_.get(); }
  sim::Pit8254* Timer() { return Timer_.get(); }
  sim::PointerConversionService* PointerConversion() { return Pointers_.get(); }
  sim::SmmEnvironment* Smm() { return Smm_.get(); }
  sim::DxeServicesTable* DxeServices() { return Dxe_.get(); }
  sim::FlashDeviceMap* FlashMap() { return Map_.get(); }
  // The lock-box service (none when the platform has none) and the script table a writer filled
  // (none when no writer did).
  const sim::LockBoxService* LockBox() const { return LockBox_.get(); }
  sim::ScriptTableWriter* ScriptTable() { return Table_.get(); }
  const FlashPlatform& Flash() const { return *Flash_; }

 private:
  FlashReading ReadFlashMap();

  const PlatformSpec& Spec_;
  sim::Firmware& Fw_;
  std::unique_ptr<sim::Pit8254> Timer_;
  std::unique_ptr<sim::HobList> Hobs_;
  std::vector<std::vector<uint64_t>> TableData_;  // what the configuration-table entries point at
  std::unique_ptr<sim::ConfigDatabase> Config_;
  std::unique_ptr<sim::FlashDeviceMap> Map_;
  std::unique_ptr<sim::HashService> Hash_;
  std::unique_ptr<sim::DxeServicesTable> Dxe_;
  std::unique_ptr<sim::SmmEnvironment> Smm_;
  std::unique_ptr<sim::PointerConversionService> Pointers_;
  std::unique_ptr<sim::PlatformIdService> PlatformId_;
  std::unique_ptr<sim::LockBoxService> LockBox_;
  std::unique_ptr<sim::LockPoints> LockPoints_;
  // What other modules left before the driver loads.
  std::unique_ptr<ScriptControlRecord> OutsideRecord_;
  std::unique_ptr<ScriptControlRecord> SmramRecord_;
  std::unique_ptr<sim::ScriptTableWriter> Table_;
  std::unique_ptr<LIST_ENTRY> SharedList_;
  std::unique_ptr<StartupRecord> StartupRecord_;
  char AwaitedInterface_ = 0;
  char VariableServiceInterface_ = 0;
  std::unique_ptr<FlashPlatform> Flash_;
};

}  // namespace pctool
