// Pool and pages: an account of every live allocation, the switch that fails the k-th request, and
// detection of bad frees.
#include "sim/FirmwareImpl.h"
#include "sim/ExitBootRule.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

namespace sim {

// Runs on every allocating request. It first tells the exit-boot rule that a memory service was
// used, then advances the sequence. FailAt_ holds an absolute sequence number and is cleared on a
// hit, so each FailAllocation fails exactly one request.
bool Firmware::Impl::AllocationFails() {
  Firmware& Fw = F();
  ExitBootRuleOf(Fw).NoteMemoryService("an allocation (pool, pages, event, handle)");
  Fw.AllocationSequence_++;
  if (Fw.FailAt_ != 0 && Fw.AllocationSequence_ == Fw.FailAt_) {
    Fw.FailAt_ = 0;
    return true;
  }
  return false;
}

namespace {

// Bytes of 0xAF behind every pool buffer, so that in a plain build a read past the end meets
// neither a terminator nor the next buffer's contents. Under AddressSanitizer the buffer is
// exact, and such a read is reported instead.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PC_POOL_EXACT 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(PC_POOL_EXACT)
constexpr size_t PoolGuardBytes = 0;
#else
constexpr size_t PoolGuardBytes = 16;
#endif

}  // namespace

void* Firmware::Impl::HostPool(size_t Size, EFI_MEMORY_TYPE Type) {
  Firmware& Fw = F();
  if (AllocationFails()) return nullptr;
  // Keeps Size + PoolGuardBytes below from wrapping size_t.
  if (Size > SIZE_MAX - PoolGuardBytes) return nullptr;
  // With no guard bytes, a zero-size request asks for one byte, so that it still gets a real
  // buffer to key Pool_ by.
  void* Buffer = std::malloc(Size == 0 && PoolGuardBytes == 0 ? 1 : Size + PoolGuardBytes);
  if (Buffer == nullptr) return nullptr;
  // No caller may rely on fresh pool being zero.
  std::memset(Buffer, 0xAF, Size + PoolGuardBytes);
  // The entry keeps the requested Size, so LiveAllocationBytes leaves the guard bytes out, plus
  // the sequence and call numbers that identify which request made it.
  Fw.Pool_[Buffer] = Allocation{Size, Type, Fw.AllocationSequence_, NextCallNumber()};
  return Buffer;
}

EFI_STATUS EFIAPI Firmware::Impl::AllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID** Buffer) {
  // Arguments are checked before HostPool, so a rejected call neither consumes an allocation
  // sequence number nor triggers a scheduled failure.
  if (Buffer == nullptr || Type > EfiACPIMemoryNVS + 5) return EFI_INVALID_PARAMETER;
  void* Memory = HostPool(Size, Type);
  if (Memory == nullptr) return EFI_OUT_OF_RESOURCES;
  *Buffer = Memory;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Firmware::Impl::FreePool(VOID* Buffer) {
  Firmware& Fw = F();
  ExitBootRuleOf(Fw).NoteMemoryService("FreePool");
  auto It = Fw.Pool_.find(Buffer);
  // Any pointer not in Pool_ is counted in BadFrees_ and not handed to free. This covers pointers
  // never allocated, already freed, or pointing inside a buffer.
  if (It == Fw.Pool_.end()) {
    Fw.BadFrees_++;
    return EFI_INVALID_PARAMETER;
  }
  // Only the Size bytes are overwritten before release, not the guard.
  std::memset(Buffer, 0xDF, It->second.Size);
  std::free(Buffer);
  Fw.Pool_.erase(It);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Firmware::Impl::AllocatePages(
    EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages, EFI_PHYSICAL_ADDRESS* Memory) {
  // Argument checks come before AllocationFails, so invalid calls do not use up a sequence number.
  if (Memory == nullptr || Pages == 0 || Type > AllocateAddress) return EFI_INVALID_PARAMETER;
  if (AllocationFails()) return EFI_OUT_OF_RESOURCES;
  // For example, 3 pages of 4096 bytes map 12288 bytes.
  size_t Size = Pages * EFI_PAGE_SIZE;
  int Flags = MAP_PRIVATE | MAP_ANONYMOUS;
  void* Hint = nullptr;
  // MAP_32BIT only asks for low memory; the limit is still checked after mapping.
  if (Type == AllocateMaxAddress && *Memory < 0x100000000ULL) Flags |= MAP_32BIT;
  if (Type == AllocateAddress) {
    if (*Memory % EFI_PAGE_SIZE != 0) return EFI_NOT_FOUND;
    // With this flag, mmap fails instead of replacing an existing mapping. The base check below
    // still rejects any other address returned.
    Flags |= MAP_FIXED_NOREPLACE;
    Hint = reinterpret_cast<void*>(*Memory);
  }
  void* Address = mmap(Hint, Size, PROT_READ | PROT_WRITE, Flags, -1, 0);
  if (Address == MAP_FAILED) return EFI_OUT_OF_RESOURCES;
  uint64_t Base = reinterpret_cast<uint64_t>(Address);
  // For example, with a limit of 0xFFFFFFFF, two pages mapped at 0xFFFFF000 end at 0x100000FFF,
  // past the limit. They are unmapped and the call returns EFI_NOT_FOUND.
  if ((Type == AllocateMaxAddress && Base + Size - 1 > *Memory) ||
      (Type == AllocateAddress && Base != *Memory)) {
    munmap(Address, Size);
    return EFI_NOT_FOUND;
  }
  F().Pages_[Address] = PageAllocation{Pages, MemoryType, F().AllocationSequence_, NextCallNumber()};
  *Memory = Base;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Firmware::Impl::FreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) {
  ExitBootRuleOf(F()).NoteMemoryService("FreePages");
  auto& Map = F().Pages_;
  auto It = Map.find(reinterpret_cast<void*>(Memory));
  // The page count must equal the one recorded at allocation. A wrong count or an unknown address
  // is refused without unmapping anything.
  if (It == Map.end() || It->second.Pages != Pages) return EFI_NOT_FOUND;
  munmap(It->first, Pages * EFI_PAGE_SIZE);
  Map.erase(It);
  return EFI_SUCCESS;
}

size_t Firmware::LiveAllocationBytes() const {
  size_t Total = 0;
  for (auto& [Buffer, Info] : Pool_) Total += Info.Size;
  return Total;
}

bool Firmware::AllocationRequestFails() { return Impl::AllocationFails(); }

// K counts from the next request. With the sequence at 10, FailAllocation(1) sets FailAt_ to 11,
// so the very next request fails; a K of 0 cancels.
void Firmware::FailAllocation(uint64_t K) { FailAt_ = K == 0 ? 0 : AllocationSequence_ + K; }

}  // namespace sim
