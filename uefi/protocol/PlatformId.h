// The firmware's platform-identifier service. Only the third member is called: it answers the
// current platform's 16-bit identifier. The first two are kept opaque so the layout holds.
#pragma once

#include "uefi/SystemTable.h"

struct PlatformIdProtocol {
  static constexpr EFI_GUID Guid = {
      0x5BE40F57, 0xFA68, 0x4610, {0xBB, 0xBF, 0xE9, 0xC5, 0xFC, 0xDA, 0xD3, 0x65}};

  VOID* Reserved1;
  VOID* Reserved2;
  UINT16(EFIAPI* CurrentPlatformId)();
};
static_assert(sizeof(PlatformIdProtocol) == 24 &&
              offsetof(PlatformIdProtocol, CurrentPlatformId) == 16);
