// The harness's SPI flash part behind the firmware's SPI flash protocol: ReadId answers the
// plan's JEDEC identifier, ReadSfdp reads the plan's SFDP space (0xFF past it), or fails with
// EFI_DEVICE_ERROR when the plan says so. Each call is recorded. Freestanding.
#pragma once

#include "e2e/harness/PlatformPlan.h"
#include "uefi/SystemTable.h"

namespace e2e {

inline constexpr UINTN MaxSpiModelReads = 64;

struct SpiModelRead {
  bool Sfdp;      // ReadSfdp; otherwise ReadId
  UINT8 Mode;     // ReadId's identifier-read mode
  UINT32 Address, Length;  // ReadSfdp's
  EFI_STATUS Status;
};

EFI_STATUS SpiFlashModelInstall(EFI_BOOT_SERVICES* Services, const PlanScreen& Screen);
const SpiModelRead* SpiFlashModelReads(UINTN* Count);
VOID SpiFlashModelReset();

}  // namespace e2e
