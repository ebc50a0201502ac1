/*
 * Serves SMRAM pool requests from the C heap, tracking each by address with its size, type and
 * serial number; an unknown address passed to Free only counts as a bad free.
 */
#include "sim/SmmPool.h"

#include <cstdlib>
#include <cstring>

namespace sim {

SmmPool::~SmmPool() {
  for (auto& [Buffer, Record] : Live_) std::free(Buffer);
}

EFI_STATUS SmmPool::Allocate(EFI_MEMORY_TYPE Type, UINTN Size, VOID** Buffer) {
  if (Buffer == nullptr || Type > EfiACPIMemoryNVS + 5) return EFI_INVALID_PARAMETER;
  // The firmware's failure switch is checked first, so a forced failure allocates nothing.
  if (Firmware::Current().AllocationRequestFails()) return EFI_OUT_OF_RESOURCES;
  void* Memory = std::malloc(Size == 0 ? 1 : Size);
  if (Memory == nullptr) return EFI_OUT_OF_RESOURCES;
  std::memset(Memory, 0xAF, Size);  // as the boot-services pool: never zero on arrival
  Live_[Memory] = Allocation{Size, Type, ++Served_};
  *Buffer = Memory;
  return EFI_SUCCESS;
}

EFI_STATUS SmmPool::Free(VOID* Buffer) {
  auto It = Live_.find(Buffer);
  if (It == Live_.end()) {
    BadFrees_++;
    return EFI_INVALID_PARAMETER;
  }
  // Freed bytes are filled with 0xDF before release.
  std::memset(Buffer, 0xDF, It->second.Size);
  std::free(Buffer);
  Live_.erase(It);
  return EFI_SUCCESS;
}

}  // namespace sim
