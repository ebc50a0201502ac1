// The DXE services table and the memory-space descriptor, written from the PI 1.8 specification
// (volume 2). Members the system never calls are kept as opaque pointers so the layout holds.
#pragma once

#include "uefi/SystemTable.h"

// The GUID under which the DXE services table is listed in the system table's configuration table.
inline constexpr EFI_GUID DxeServicesTableGuid = {
    0x05AD34BA, 0x6F02, 0x4214, {0x95, 0x2E, 0x4D, 0xA0, 0x39, 0x8E, 0x2B, 0xB9}};

// Memory attribute: the range must be mapped for runtime use.
inline constexpr UINT64 EFI_MEMORY_RUNTIME = 0x8000000000000000ULL;

// The first values of the GCD memory type enumeration, in its order; no others are named.
typedef UINT32 EFI_GCD_MEMORY_TYPE;
inline constexpr EFI_GCD_MEMORY_TYPE EfiGcdMemoryTypeNonExistent = 0;
inline constexpr EFI_GCD_MEMORY_TYPE EfiGcdMemoryTypeReserved = 1;
inline constexpr EFI_GCD_MEMORY_TYPE EfiGcdMemoryTypeSystemMemory = 2;
inline constexpr EFI_GCD_MEMORY_TYPE EfiGcdMemoryTypeMemoryMappedIo = 3;

// The 32-bit GcdMemoryType at offset 32 is followed by four bytes of padding, so ImageHandle sits
// 8-aligned at 40 and the descriptor is 56 bytes.
struct EFI_GCD_MEMORY_SPACE_DESCRIPTOR {
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64 Length;
  UINT64 Capabilities;
  UINT64 Attributes;
  EFI_GCD_MEMORY_TYPE GcdMemoryType;
  EFI_HANDLE ImageHandle;
  EFI_HANDLE DeviceHandle;
};
static_assert(sizeof(EFI_GCD_MEMORY_SPACE_DESCRIPTOR) == 56);
static_assert(offsetof(EFI_GCD_MEMORY_SPACE_DESCRIPTOR, Length) == 8 &&
              offsetof(EFI_GCD_MEMORY_SPACE_DESCRIPTOR, Capabilities) == 16 &&
              offsetof(EFI_GCD_MEMORY_SPACE_DESCRIPTOR, Attributes) == 24 &&
              offsetof(EFI_GCD_MEMORY_SPACE_DESCRIPTOR, GcdMemoryType) == 32 &&
              offsetof(EFI_GCD_MEMORY_SPACE_DESCRIPTOR, ImageHandle) == 40 &&
              offsetof(EFI_GCD_MEMORY_SPACE_DESCRIPTOR, DeviceHandle) == 48);

struct EFI_DXE_SERVICES {
  static constexpr UINT64 SIGNATURE = 0x565245535f455844ULL;  // "DXE_SERV"

  // Hdr is 24 bytes and each slot is an 8-byte pointer, so GetMemorySpaceDescriptor, after four
  // slots, lands at 24 + 32 = 56.
  EFI_TABLE_HEADER Hdr;
  // The opaque slots hold their places: removing one would shift every later entry and break the
  // offsets asserted below.
  VOID* AddMemorySpace;
  VOID* AllocateMemorySpace;
  VOID* FreeMemorySpace;
  VOID* RemoveMemorySpace;
  EFI_STATUS(EFIAPI* GetMemorySpaceDescriptor)(EFI_PHYSICAL_ADDRESS BaseAddress,
                                               EFI_GCD_MEMORY_SPACE_DESCRIPTOR* Descriptor);
  EFI_STATUS(EFIAPI* SetMemorySpaceAttributes)(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length,
                                               UINT64 Attributes);
  VOID* GetMemorySpaceMap;
  VOID* AddIoSpace;
  VOID* AllocateIoSpace;
  VOID* FreeIoSpace;
  VOID* RemoveIoSpace;
  VOID* GetIoSpaceDescriptor;
  VOID* GetIoSpaceMap;
  VOID* Dispatch;
  VOID* Schedule;
  VOID* Trust;
  VOID* ProcessFirmwareVolume;
  VOID* SetMemorySpaceCapabilities;
};
// 24 bytes for the header plus 18 slots of 8 bytes gives 168; the last slot is at 24 + 17 × 8 =
// 160.
static_assert(sizeof(EFI_DXE_SERVICES) == 168);
static_assert(offsetof(EFI_DXE_SERVICES, GetMemorySpaceDescriptor) == 56 &&
              offsetof(EFI_DXE_SERVICES, SetMemorySpaceAttributes) == 64 &&
              offsetof(EFI_DXE_SERVICES, SetMemorySpaceCapabilities) == 160);
