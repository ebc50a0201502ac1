// Follows the driver's start-up and finaliser chains step by step through its observer, comparing
// the simulator and the driver's module state before and after each step.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "startup/Entry.h"
#include "sim/Firmware.h"
#include "tool/report/PlatformReport.h"
#include "tool/run/PlatformServices.h"

namespace pctool {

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
    size_t Calls = 0;  // records of the firmware's call log
    size_t Allocations = 0;
    uint64_t Now = 0;
    size_t Ports = 0;
    bool Interrupts = false;
    uint8_t SystemControl = 0, ControlWord = 0;
    uint16_t Count = 0;
    size_t SmmRegistrations = 0;
    size_t SmmPool = 0;
    size_t LockBoxRequests = 0;
    size_t PageAllocations = 0;
    size_t ConfigSets = 0;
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
