// The firmware's pointer-conversion service: it keeps registered module pointers valid when
// runtime addressing changes. Only the third and fourth members are called; the first two are
// kept opaque so the layout holds.
#pragma once

#include "uefi/SystemTable.h"

struct PointerConversionProtocol {
  static constexpr EFI_GUID Guid = {
      0x1C2E4602, 0xE3BA, 0x4B07, {0xE3, 0xB8, 0x35, 0x55, 0xA5, 0x1C, 0x61, 0x3A}};

  VOID* Reserved1;
  VOID* Reserved2;
  // Address of a pointer-sized module variable; no interface pointer is passed.
  EFI_STATUS(EFIAPI* RegisterPointer)(VOID* PointerAddress);
  EFI_STATUS(EFIAPI* UnregisterPointer)(VOID* PointerAddress);
};
static_assert(sizeof(PointerConversionProtocol) == 32 &&
              offsetof(PointerConversionProtocol, RegisterPointer) == 16 &&
              offsetof(PointerConversionProtocol, UnregisterPointer) == 24);
