// EFI_PCD_PROTOCOL: the platform configuration database, written from the PI 1.8 specification
// (volume 3). Values are named by a token-space GUID and a token number.
#pragma once

#include "uefi/SystemTable.h"

struct EFI_PCD_PROTOCOL {
  static constexpr EFI_GUID Guid = {
      0x13A3F0F6, 0x264A, 0x3EF0, {0xF2, 0xE0, 0xDE, 0xC5, 0x12, 0x34, 0x2F, 0x34}};

  VOID(EFIAPI* SetSku)(UINTN SkuId);
  UINT8(EFIAPI* Get8)(const EFI_GUID* TokenSpace, UINTN TokenNumber);
  UINT16(EFIAPI* Get16)(const EFI_GUID* TokenSpace, UINTN TokenNumber);
  UINT32(EFIAPI* Get32)(const EFI_GUID* TokenSpace, UINTN TokenNumber);
  UINT64(EFIAPI* Get64)(const EFI_GUID* TokenSpace, UINTN TokenNumber);
  VOID*(EFIAPI* GetPtr)(const EFI_GUID* TokenSpace, UINTN TokenNumber);
  BOOLEAN(EFIAPI* GetBool)(const EFI_GUID* TokenSpace, UINTN TokenNumber);
  UINTN(EFIAPI* GetSize)(const EFI_GUID* TokenSpace, UINTN TokenNumber);
  EFI_STATUS(EFIAPI* Set8)(const EFI_GUID* TokenSpace, UINTN TokenNumber, UINT8 Value);
  EFI_STATUS(EFIAPI* Set16)(const EFI_GUID* TokenSpace, UINTN TokenNumber, UINT16 Value);
  EFI_STATUS(EFIAPI* Set32)(const EFI_GUID* TokenSpace, UINTN TokenNumber, UINT32 Value);
  EFI_STATUS(EFIAPI* Set64)(const EFI_GUID* TokenSpace, UINTN TokenNumber, UINT64 Value);
  EFI_STATUS(EFIAPI* SetPtr)(const EFI_GUID* TokenSpace, UINTN TokenNumber, UINTN* SizeOfValue,
                             VOID* Value);
  EFI_STATUS(EFIAPI* SetBool)(const EFI_GUID* TokenSpace, UINTN TokenNumber, BOOLEAN Value);
  VOID* CallbackOnSet;
  VOID* CancelCallback;
  // On input the token before the one wanted (0: before the first); on output the next token of
  // the space, or 0 when none is left.
  EFI_STATUS(EFIAPI* GetNextToken)(const EFI_GUID* TokenSpace, UINTN* TokenNumber);
  VOID* GetNextTokenSpace;
};
static_assert(sizeof(EFI_PCD_PROTOCOL) == 144);
static_assert(offsetof(EFI_PCD_PROTOCOL, Get32) == 24 && offsetof(EFI_PCD_PROTOCOL, Get64) == 32 &&
              offsetof(EFI_PCD_PROTOCOL, GetPtr) == 40 &&
              offsetof(EFI_PCD_PROTOCOL, GetSize) == 56 &&
              offsetof(EFI_PCD_PROTOCOL, Set32) == 80 && offsetof(EFI_PCD_PROTOCOL, Set64) == 88 &&
              offsetof(EFI_PCD_PROTOCOL, GetNextToken) == 128);
