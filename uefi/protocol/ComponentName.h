// EFI_COMPONENT_NAME_PROTOCOL (ISO 639-2 language codes) and EFI_COMPONENT_NAME2_PROTOCOL
// (RFC 4646 language codes). Both have the same layout and share the driver's functions.
#pragma once

#include "uefi/Base.h"

struct EFI_COMPONENT_NAME_PROTOCOL {
  static constexpr EFI_GUID Guid = {
      0x107A772C, 0xD5E1, 0x11D4, {0x9A, 0x46, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};

  EFI_STATUS(EFIAPI* GetDriverName)(EFI_COMPONENT_NAME_PROTOCOL* This, const CHAR8* Language,
                                    const CHAR16** DriverName);
  EFI_STATUS(EFIAPI* GetControllerName)(EFI_COMPONENT_NAME_PROTOCOL* This,
                                        EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
                                        const CHAR8* Language, const CHAR16** ControllerName);
  const CHAR8* SupportedLanguages;
};
static_assert(sizeof(EFI_COMPONENT_NAME_PROTOCOL) == 24);
static_assert(offsetof(EFI_COMPONENT_NAME_PROTOCOL, GetControllerName) == 8 &&
              offsetof(EFI_COMPONENT_NAME_PROTOCOL, SupportedLanguages) == 16);

// The second protocol is the same record under another GUID; the driver tells them apart by the
// identity of the record it is called with.
struct EFI_COMPONENT_NAME2_PROTOCOL : EFI_COMPONENT_NAME_PROTOCOL {
  static constexpr EFI_GUID Guid = {
      0x6A7A5CFF, 0xE8D9, 0x4F70, {0xBA, 0xDA, 0x75, 0xAB, 0x30, 0x25, 0xCE, 0x14}};
};
static_assert(sizeof(EFI_COMPONENT_NAME2_PROTOCOL) == 24);
