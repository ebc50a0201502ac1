// EFI_SMM_SYSTEM_TABLE2, written from the PI 1.8 specification (volume 4). Members the system
// never calls are kept as opaque pointers so the layout holds.
#pragma once

#include "uefi/SystemTable.h"

// Callback type for SmmRegisterProtocolNotify. It receives the protocol GUID, the new interface
// and the handle it was installed on, where the boot-services RegisterProtocolNotify signals an
// EFI_EVENT instead.
typedef EFI_STATUS(EFIAPI* EFI_SMM_NOTIFY_FN)(const EFI_GUID* Protocol, VOID* Interface,
                                              EFI_HANDLE Handle);

// Typed EFIAPI function pointers sit beside VOID* slots for services that are never called. Every
// pointer slot is 8 bytes on the 64-bit layout the asserts below assume, so retyping a VOID* into
// a real function pointer keeps every offset in place.
struct EFI_SMM_SYSTEM_TABLE2 {
  static constexpr UINT64 SIGNATURE = 0x54534d53ULL;  // "SMST"

  EFI_TABLE_HEADER Hdr;
  CHAR16* SmmFirmwareVendor;
  UINT32 SmmFirmwareRevision;
  VOID* SmmInstallConfigurationTable;
  // These four pointers stand in for the embedded CPU I/O protocol. They put SmmAllocatePool at
  // offset 80: 24 header + 8 vendor + 4 revision padded to 8 + 8 install-table slot = 48, then 48
  // + 4 × 8 = 80.
  VOID* SmmIo[4];  // EFI_SMM_CPU_IO2_PROTOCOL: memory read/write, I/O read/write
  EFI_STATUS(EFIAPI* SmmAllocatePool)(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID** Buffer);
  EFI_STATUS(EFIAPI* SmmFreePool)(VOID* Buffer);
  VOID* SmmAllocatePages;
  VOID* SmmFreePages;
  VOID* SmmStartupThisAp;
  UINTN CurrentlyExecutingCpu;
  UINTN NumberOfCpus;
  UINTN* CpuSaveStateSize;
  VOID** CpuSaveState;
  UINTN NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE* SmmConfigurationTable;
  EFI_STATUS(EFIAPI* SmmInstallProtocolInterface)(EFI_HANDLE* Handle, const EFI_GUID* Protocol,
                                                  EFI_INTERFACE_TYPE InterfaceType,
                                                  VOID* Interface);
  VOID* SmmUninstallProtocolInterface;
  VOID* SmmHandleProtocol;
  EFI_STATUS(EFIAPI* SmmRegisterProtocolNotify)(const EFI_GUID* Protocol,
                                                EFI_SMM_NOTIFY_FN Function, VOID** Registration);
  VOID* SmmLocateHandle;
  EFI_STATUS(EFIAPI* SmmLocateProtocol)(const EFI_GUID* Protocol, VOID* Registration,
                                        VOID** Interface);
  VOID* SmiManage;
  VOID* SmiHandlerRegister;
  VOID* SmiHandlerUnRegister;
};
// These checks pin the 64-bit layout. A member added, removed or changed in width shifts every
// later offset and fails compilation here, instead of making calls through wrongly placed function
// pointers.
static_assert(sizeof(EFI_SMM_SYSTEM_TABLE2) == 240);
static_assert(offsetof(EFI_SMM_SYSTEM_TABLE2, SmmFirmwareRevision) == 32 &&
              offsetof(EFI_SMM_SYSTEM_TABLE2, SmmAllocatePool) == 80 &&
              offsetof(EFI_SMM_SYSTEM_TABLE2, SmmFreePool) == 88 &&
              offsetof(EFI_SMM_SYSTEM_TABLE2, NumberOfTableEntries) == 152 &&
              offsetof(EFI_SMM_SYSTEM_TABLE2, SmmInstallProtocolInterface) == 168 &&
              offsetof(EFI_SMM_SYSTEM_TABLE2, SmmRegisterProtocolNotify) == 192 &&
              offsetof(EFI_SMM_SYSTEM_TABLE2, SmmLocateProtocol) == 208 &&
              offsetof(EFI_SMM_SYSTEM_TABLE2, SmiHandlerUnRegister) == 232);
