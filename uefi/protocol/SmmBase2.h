// EFI_SMM_BASE2_PROTOCOL, written from the PI 1.8 specification (volume 4).
#pragma once

#include "uefi/SmmSystemTable.h"

struct EFI_SMM_BASE2_PROTOCOL {
  static constexpr EFI_GUID Guid = {
      0xF4CCBFB7, 0xF6E0, 0x47FD, {0x9D, 0xD4, 0x10, 0xA8, 0xF1, 0x50, 0xC1, 0x91}};

  // InSmm sets *InSmram to TRUE when the caller is running inside SMM.
  EFI_STATUS(EFIAPI* InSmm)(const EFI_SMM_BASE2_PROTOCOL* This, BOOLEAN* InSmram);
  // GetSmstLocation yields the SMM system table and only succeeds when called from inside SMM.
  EFI_STATUS(EFIAPI* GetSmstLocation)(const EFI_SMM_BASE2_PROTOCOL* This,
                                      EFI_SMM_SYSTEM_TABLE2** Smst);
};
static_assert(sizeof(EFI_SMM_BASE2_PROTOCOL) == 16 &&
              offsetof(EFI_SMM_BASE2_PROTOCOL, GetSmstLocation) == 8);
