// SMRAM pool behind SmmAllocatePool and SmmFreePool: every live allocation accounted, bad frees
// counted, and requests counted in the firmware's allocation sequence so that its failure switch
// reaches them too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

#include "sim/Firmware.h"

namespace sim {

class SmmPool {
 public:
  SmmPool() = default;
  ~SmmPool();
  SmmPool(const SmmPool&) = delete;
  SmmPool& operator=(const SmmPool&) = delete;

  EFI_STATUS Allocate(EFI_MEMORY_TYPE Type, UINTN Size, VOID** Buffer);
  EFI_STATUS Free(VOID* Buffer);

  size_t LiveCount() const { return Live_.size(); }
  const std::map<void*, Allocation>& Live() const { return Live_; }
  uint64_t BadFreeCount() const { return BadFrees_; }

 private:
  std::map<void*, Allocation> Live_;
  uint64_t Served_ = 0;
  uint64_t BadFrees_ = 0;
};

}  // namespace sim
