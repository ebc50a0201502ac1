// The start-up side of the variable-access layer: the variable region and the store start from
// the flash map, a copy of the runtime services pointer kept valid for runtime use, the end of
// boot services, and inside SMM the SMM variable service.
#pragma once

#include "uefi/SmmSystemTable.h"

inline constexpr EFI_GUID VariableRegionTypeGuid = {
    0xD9DDACA2, 0x0816, 0x48F3, {0xAD, 0xED, 0x6B, 0x71, 0x65, 0x6B, 0x24, 0x8A}};
inline constexpr EFI_GUID SmmVariableServiceGuid = {
    0xED32D533, 0x99E6, 0x4209, {0x9C, 0xC0, 0x2D, 0x72, 0xCD, 0xD9, 0x98, 0xA7}};

// The region holding the store begins with a firmware-volume header; its 16-bit HeaderLength.
inline constexpr UINT16 VariableStoreRegionId = 0xFFFF;
inline constexpr UINTN FirmwareVolumeHeaderLengthOffset = 0x30;

extern UINT64 VariableRegionBase;
extern UINT64 VariableRegionLength;
extern UINT64 VariableStoreStart;  // 0 without a region with identifier 0xFFFF
extern EFI_RUNTIME_SERVICES* VariableRuntimeServices;
extern EFI_EVENT VariableExitBootEvent;
extern BOOLEAN VariableExitBootSeen;
extern EFI_SMM_SYSTEM_TABLE2* VariableSmst;
extern VOID* SmmVariableService;

EFI_STATUS VariableAccessInitialise(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
EFI_STATUS VariableAccessFinalise(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

// Notification functions (exposed for tests).
VOID EFIAPI VariableExitBootNotify(EFI_EVENT Event, VOID* Context);
EFI_STATUS EFIAPI SmmVariableServiceNotify(const EFI_GUID* Protocol, VOID* Interface,
                                           EFI_HANDLE Handle);

VOID VariableAccessStateReset();
