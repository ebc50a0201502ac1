/*
 * Keeps a list of up to 32 distinct pointer addresses that modules register and unregister, and
 * counts calls to each. The counters include calls that fail.
 */
#include "e2e/harness/HarnessPointers.h"

#include "e2e/harness/RunShared.h"
#include "uefi/protocol/PointerConversion.h"

namespace e2e {
namespace {

constexpr UINTN PointerCapacity = 32;
VOID* PointersRegistered[PointerCapacity];
UINTN PointersRegisteredCount = 0;
UINTN PointerRegisterCount = 0;
UINTN PointerUnregisterCount = 0;

// PointerCapacity serves as the not-found value, since no stored index can reach it.
UINTN PointerFind(VOID* Address) {
  for (UINTN Index = 0; Index < PointersRegisteredCount; Index++) {
    if (PointersRegistered[Index] == Address) return Index;
  }
  return PointerCapacity;
}

EFI_STATUS EFIAPI PointerRegister(VOID* Address) {
  PointerRegisterCount++;
  if (Address == nullptr) return EFI_INVALID_PARAMETER;
  // A duplicate address is refused, so each address is held at most once.
  if (PointerFind(Address) != PointerCapacity) return EFI_ALREADY_STARTED;
  if (PointersRegisteredCount == PointerCapacity) return EFI_OUT_OF_RESOURCES;
  PointersRegistered[PointersRegisteredCount++] = Address;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PointerUnregister(VOID* Address) {
  PointerUnregisterCount++;
  if (Address == nullptr) return EFI_INVALID_PARAMETER;
  const UINTN Index = PointerFind(Address);
  if (Index == PointerCapacity) return EFI_NOT_FOUND;
  // The last entry fills the gap. For example, removing B from A, B, C leaves A, C with a count of
  // 2; order is not kept.
  PointersRegistered[Index] = PointersRegistered[--PointersRegisteredCount];
  return EFI_SUCCESS;
}

PointerConversionProtocol HarnessPointerConversion = {nullptr, nullptr, PointerRegister, PointerUnregister};

}  // namespace

// The entries are not erased, but a count of zero puts them out of PointerFind's reach.
VOID PointerConversionReset() {
  PointersRegisteredCount = 0;
  PointerRegisterCount = 0;
  PointerUnregisterCount = 0;
}

EFI_STATUS PointerConversionInstall(EFI_BOOT_SERVICES* Services) {
  return InstallOnNewHandle(Services, PointerConversionProtocol::Guid, &HarnessPointerConversion);
}

UINTN PointerRegisterCalls() { return PointerRegisterCount; }
UINTN PointerUnregisterCalls() { return PointerUnregisterCount; }
UINTN PointersHeld() { return PointersRegisteredCount; }

}  // namespace e2e
