// The firmware's SPI flash protocol: access to the flash part behind the SPI controller. Only
// the fifth and sixth members are called; the others are kept opaque so the layout holds.
#pragma once

#include "uefi/Base.h"

struct SpiFlashProtocol {
  static constexpr EFI_GUID Guid = {
      0x00C7D289, 0x1347, 0x4DE0, {0xBF, 0x42, 0x0E, 0x26, 0x9D, 0x0E, 0xF3, 0x4A}};

  VOID* Member1;
  VOID* Member2;
  VOID* Member3;
  VOID* Member4;
  // Length bytes of the part's SFDP space from Address into Buffer.
  EFI_STATUS(EFIAPI* ReadSfdp)(SpiFlashProtocol* This, UINT8 Component, UINT32 Address,
                               UINT32 Length, UINT8* Buffer);
  // The part's identifier, read with one of the eight identifier-read modes.
  EFI_STATUS(EFIAPI* ReadId)(SpiFlashProtocol* This, UINT8 Component, UINT8 Mode, UINT32* Id);
};
static_assert(sizeof(SpiFlashProtocol) == 48 && offsetof(SpiFlashProtocol, ReadSfdp) == 32 &&
              offsetof(SpiFlashProtocol, ReadId) == 40);
