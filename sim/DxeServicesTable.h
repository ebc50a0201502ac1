// The DXE services table with a memory-space map: GetMemorySpaceDescriptor and
// SetMemorySpaceAttributes behave as PI defines them (a range must lie inside known memory space
// and its capabilities must allow the attributes; setting them splits descriptors). The other
// members are not served. Published as the DXE services configuration table.
#pragma once

#include <vector>

#include "sim/Firmware.h"
#include "uefi/DxeServices.h"

namespace sim {

class DxeServicesTable {
 public:
  DxeServicesTable();
  void AddMemorySpace(EFI_PHYSICAL_ADDRESS Base, UINT64 Length, EFI_GCD_MEMORY_TYPE Type,
                      UINT64 Capabilities, UINT64 Attributes);
  ~DxeServicesTable();
  void Install(Firmware& Fw);

  const std::vector<EFI_GCD_MEMORY_SPACE_DESCRIPTOR>& Descriptors() const { return Map_; }
  struct AttributeCall {
    EFI_PHYSICAL_ADDRESS Base;
    UINT64 Length;
    UINT64 Attributes;
    EFI_STATUS Status;
  };
  const std::vector<AttributeCall>& AttributeCalls() const { return AttributeCalls_; }

  struct Impl;

 private:
  EFI_STATUS SetAttributes(EFI_PHYSICAL_ADDRESS Base, UINT64 Length, UINT64 Attributes);

  EFI_DXE_SERVICES Table_{};
  std::vector<EFI_GCD_MEMORY_SPACE_DESCRIPTOR> Map_;  // sorted, not overlapping
  std::vector<AttributeCall> AttributeCalls_;
};

}  // namespace sim
