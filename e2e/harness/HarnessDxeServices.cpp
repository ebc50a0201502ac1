#include "e2e/harness/HarnessDxeServices.h"

#include "e2e/harness/RunShared.h"

namespace e2e {
namespace {

// Each attribute change splits at most one descriptor into three.
constexpr UINTN DxeMapCapacity = MaxPlanMemorySpaces * 3;
EFI_GCD_MEMORY_SPACE_DESCRIPTOR DxeMap[DxeMapCapacity];
UINTN DxeMapCount = 0;
UINTN DxeDescriptorCount = 0;
UINTN DxeAttributeCount = 0;
UINTN DxeAttributeFailureCount = 0;

UINT64 DxeEnd(const EFI_GCD_MEMORY_SPACE_DESCRIPTOR& D) { return D.BaseAddress + (D.Length - 1); }

EFI_STATUS EFIAPI DxeGetDescriptor(EFI_PHYSICAL_ADDRESS Base, EFI_GCD_MEMORY_SPACE_DESCRIPTOR* Out) {
  DxeDescriptorCount++;
  if (Out == nullptr) return EFI_INVALID_PARAMETER;
  for (UINTN Index = 0; Index < DxeMapCount; Index++) {
    if (Base >= DxeMap[Index].BaseAddress && Base <= DxeEnd(DxeMap[Index])) {
      *Out = DxeMap[Index];
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

// The descriptors are sorted and do not overlap. Cutting at Address leaves a descriptor starting
// there, when Address lies inside one; false when the map is full.
bool DxeCutAt(UINT64 Address) {
  for (UINTN Index = 0; Index < DxeMapCount; Index++) {
    EFI_GCD_MEMORY_SPACE_DESCRIPTOR& D = DxeMap[Index];
    if (Address <= D.BaseAddress || Address > DxeEnd(D)) continue;
    if (DxeMapCount == DxeMapCapacity) return false;
    for (UINTN Move = DxeMapCount; Move > Index + 1; Move--) DxeMap[Move] = DxeMap[Move - 1];
    DxeMap[Index + 1] = D;
    DxeMap[Index + 1].BaseAddress = Address;
    DxeMap[Index + 1].Length = D.Length - (Address - D.BaseAddress);
    D.Length = Address - D.BaseAddress;
    DxeMapCount++;
    return true;
  }
  return true;
}

EFI_STATUS DxeSetAttributes(EFI_PHYSICAL_ADDRESS Base, UINT64 Length, UINT64 Attributes) {
  // A range that wraps, or ends exactly at the top of the address space, is refused, as the
  // simulator's table refuses it.
  if (Length == 0 || Base + Length < Base) return EFI_INVALID_PARAMETER;
  const UINT64 Last = Base + (Length - 1);
  // The whole range must be known memory space whose capabilities allow the attributes.
  UINT64 Covered = Base;
  bool Whole = false;
  for (UINTN Index = 0; Index < DxeMapCount && !Whole; Index++) {
    const EFI_GCD_MEMORY_SPACE_DESCRIPTOR& D = DxeMap[Index];
    if (DxeEnd(D) < Covered || D.BaseAddress > Covered) continue;
    if ((D.Capabilities & Attributes) != Attributes) return EFI_UNSUPPORTED;
    if (DxeEnd(D) >= Last) Whole = true;
    else Covered = DxeEnd(D) + 1;
  }
  if (!Whole) return EFI_NOT_FOUND;
  if (!DxeCutAt(Base) || !DxeCutAt(Last + 1)) return EFI_OUT_OF_RESOURCES;
  for (UINTN Index = 0; Index < DxeMapCount; Index++) {
    if (DxeMap[Index].BaseAddress >= Base && DxeMap[Index].BaseAddress <= Last) DxeMap[Index].Attributes = Attributes;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DxeSetMemorySpaceAttributes(EFI_PHYSICAL_ADDRESS Base, UINT64 Length, UINT64 Attributes) {
  DxeAttributeCount++;
  const EFI_STATUS Status = DxeSetAttributes(Base, Length, Attributes);
  if (EFI_ERROR(Status)) DxeAttributeFailureCount++;
  return Status;
}

EFI_DXE_SERVICES HarnessDxeTable = {
    {EFI_DXE_SERVICES::SIGNATURE, 0, sizeof(EFI_DXE_SERVICES), 0, 0},
    nullptr, nullptr, nullptr, nullptr, DxeGetDescriptor, DxeSetMemorySpaceAttributes,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

}  // namespace

VOID DxeServicesReset() {
  DxeMapCount = 0;
  DxeDescriptorCount = 0;
  DxeAttributeCount = 0;
  DxeAttributeFailureCount = 0;
}

EFI_STATUS DxeServicesInstall(EFI_BOOT_SERVICES* Services, const Plan& Platform) {
  const PlanFirmware& F = Platform.Firmware;
  // Sorted by address as they come in; the plan's descriptors do not overlap.
  for (UINTN Index = 0; Index < F.MemorySpaceCount; Index++) {
    const PlanMemorySpace& M = F.MemorySpaces[Index];
    EFI_GCD_MEMORY_SPACE_DESCRIPTOR D;
    Clear(D);
    D.BaseAddress = M.Base;
    D.Length = M.Length;
    D.Capabilities = M.Capabilities;
    D.Attributes = M.Attributes;
    D.GcdMemoryType = M.Type;
    UINTN At = DxeMapCount;
    while (At > 0 && DxeMap[At - 1].BaseAddress > D.BaseAddress) {
      DxeMap[At] = DxeMap[At - 1];
      At--;
    }
    DxeMap[At] = D;
    DxeMapCount++;
  }
  return Services->InstallConfigurationTable(&DxeServicesTableGuid, &HarnessDxeTable);
}

UINTN DxeMemorySpaceCount() { return DxeMapCount; }
const EFI_GCD_MEMORY_SPACE_DESCRIPTOR& DxeMemorySpaceAt(UINTN Index) { return DxeMap[Index]; }
UINTN DxeDescriptorCalls() { return DxeDescriptorCount; }
UINTN DxeAttributeCalls() { return DxeAttributeCount; }
UINTN DxeAttributeFailures() { return DxeAttributeFailureCount; }

}  // namespace e2e
