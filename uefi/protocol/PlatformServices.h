// This firmware's platform services protocol. Its interface is large; the only member called is
// the debug-code console hook at byte offset 1164, which is not pointer-aligned and so is read
// with an unaligned load.
#pragma once

#include "uefi/protocol/SimpleTextOut.h"

typedef VOID(EFIAPI* DebugCodeConsoleHook)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Console,
                                           BOOLEAN Shown);

struct PlatformServicesProtocol {
  static constexpr EFI_GUID Guid = {
      0x754F7701, 0x3C51, 0x4F73, {0x8F, 0xEF, 0x31, 0x4F, 0xDF, 0xA6, 0xDC, 0x5B}};

  UINT8 Leading[1164];
  UINT8 DebugCodeConsole[sizeof(DebugCodeConsoleHook)];  // a DebugCodeConsoleHook, unaligned
};
static_assert(sizeof(PlatformServicesProtocol) == 1172 &&
              offsetof(PlatformServicesProtocol, DebugCodeConsole) == 1164);
