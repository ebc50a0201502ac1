// The platform services of a scenario built in the simulator, and what the driver makes of them:
// PlatformServices installs the described HOB list, configuration-table entries, configuration
// database, flash device map, timer and optional services before the driver loads;
// ChainWatcher follows the driver's start-up chain step by step through its observer, comparing
// the simulator and the driver's module state before and after each step.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <vector>

#include "core/Entry.h"
#include "sim/Firmware.h"
#include "tool/FlashPlatform.h"
#include "tool/PlatformReport.h"
#include "tool/PlatformSpec.h"

namespace sim {
class ConfigDatabase;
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

  const PlatformSpec& Spec() const { return Spec_; }
  sim::Pit8254* Timer() { return Timer_.get(); }
  sim::PointerConversionService* PointerConversion() { return Pointers_.get(); }
  sim::SmmEnvironment* Smm() { return Smm_.get(); }
  sim::DxeServicesTable* DxeServices() { return Dxe_.get(); }
  sim::FlashDeviceMap* FlashMap() { return Map_.get(); }
  const FlashPlatform& Flash() const { return *Flash_; }

 private:
  FlashReading ReadFlashMap();

  const PlatformSpec& Spec_;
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
  std::unique_ptr<FlashPlatform> Flash_;
};

// Watches one start of the driver: pass Observer() to host::LoadAndStartDriver.
class ChainWatcher {
 public:
  ChainWatcher(sim::Firmware& Fw, PlatformServices& Services);
  const LibraryStepObserver& Observer() const { return Observer_; }
  const ChainReport& Report() const { return Report_; }

  struct Snapshot {
    std::vector<std::pair<EFI_GUID, void*>> Table;
    std::set<EFI_EVENT> Events;  // open events
    size_t PointerCalls = 0;
    std::map<std::string, size_t> Locates;
    size_t Allocations = 0;
    uint64_t Now = 0;
    size_t Ports = 0;
    bool Interrupts = false;
    uint8_t SystemControl = 0, ControlWord = 0;
    uint16_t Count = 0;
  };

 private:
  static VOID Observe(VOID* Context, const LibraryChainStep* Step, const EFI_STATUS* Status);
  Snapshot Take() const;
  ChainStepReport Compare(const LibraryChainStep& Step, EFI_STATUS Status, const Snapshot& After, bool Initialiser);

  sim::Firmware& Fw_;
  PlatformServices& Services_;
  LibraryStepObserver Observer_{};
  Snapshot Before_;
  ChainReport Report_;
};

}  // namespace pctool
