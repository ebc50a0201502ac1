/*
 * Allocates and frees boot-services pool memory through the module's boot services table. The
 * zeroed and copying variants build on PoolAlloc and return null whenever it fails.
 */
#include "base/Primitives.h"
#include "core/Module.h"

VOID* PoolAlloc(UINTN Size) {
  VOID* Buffer = nullptr;
  EFI_STATUS Status = ModuleBootServices->AllocatePool(EfiBootServicesData, Size, &Buffer);
  // Whatever the firmware stored on failure is not a buffer.
  return EFI_ERROR(Status) ? nullptr : Buffer;
}

VOID* PoolAllocZero(UINTN Size) {
  VOID* Buffer = PoolAlloc(Size);
  return Buffer == nullptr ? nullptr : MemZero(Buffer, Size);
}

VOID* PoolAllocCopy(UINTN Size, const VOID* Source) {
  VOID* Buffer = PoolAlloc(Size);
  return Buffer == nullptr ? nullptr : MemCopy(Buffer, Source, Size);
}

EFI_STATUS PoolFree(VOID* Buffer) { return ModuleBootServices->FreePool(Buffer); }
