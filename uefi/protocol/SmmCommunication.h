// EFI_SMM_COMMUNICATION_PROTOCOL, written from the PI 1.8 specification (volume 4): hands a
// request record to the SMM handler named by the record's header GUID.
#pragma once

#include "uefi/SystemTable.h"

struct EFI_SMM_COMMUNICATION_PROTOCOL {
  static constexpr EFI_GUID Guid = {
      0xC68ED8E2, 0x9DC6, 0x4CBD, {0x9D, 0x94, 0xDB, 0x65, 0xAC, 0xC5, 0xC3, 0x32}};

  // CommBuffer begins with the header GUID and the 64-bit message length; *CommSize is the whole
  // buffer's size.
  EFI_STATUS(EFIAPI* Communicate)(const EFI_SMM_COMMUNICATION_PROTOCOL* This, VOID* CommBuffer,
                                  UINTN* CommSize);
};
static_assert(sizeof(EFI_SMM_COMMUNICATION_PROTOCOL) == 8 &&
              offsetof(EFI_SMM_COMMUNICATION_PROTOCOL, Communicate) == 0);
