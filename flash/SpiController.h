// The SPI flash controller (PCI bus 0, device 31, function 5) and the memory-mapped boot flash:
// the flash descriptor read through the controller, the BIOS region's mapped address published
// as a configuration value, the flash area made usable at runtime, and the SPI flash protocol
// located for the flash-part identification.
#pragma once

#include "uefi/SystemTable.h"
#include "uefi/protocol/SpiFlash.h"

inline constexpr UINT32 FlashAreaBase = 0xFF300000;
inline constexpr UINT32 FlashAreaSize = 0x00D00000;  // base plus size is 4 GiB

inline constexpr EFI_GUID FlashLayoutTokenSpaceGuid = {
    0xFFD4675E, 0xFF47, 0x46D9, {0xAC, 0x24, 0x8B, 0x33, 0x1F, 0x93, 0x77, 0x37}};
inline constexpr UINTN BiosRegionMappedBaseToken = 0x101026;

inline constexpr UINT32 SpiBus = 0;
inline constexpr UINT32 SpiDevice = 31;
inline constexpr UINT32 SpiFunction = 5;
inline constexpr UINT32 SpiBarRegister = 0x10;
inline constexpr UINT32 SpiBarMask = 0xFFFFF000;
inline constexpr UINT32 SpiFreg1 = 0x58;  // BIOS region
inline constexpr UINT32 SpiFdoc = 0xB4;   // descriptor observability control
inline constexpr UINT32 SpiFdod = 0xB8;   // descriptor observability data
inline constexpr UINT32 SpiFdocKeep = 0xFFFF8003;
inline constexpr UINT32 SpiFdocMapDword1 = 0x4;         // section 0, dword 1
inline constexpr UINT32 SpiFdocComponentDword0 = 0x1000;  // section 1, dword 0

extern UINT64 ModuleFlashAreaBase;
extern UINT64 ModuleFlashAreaSize;
extern UINT64 SpiBar;  // 0 while no controller answers
extern SpiFlashProtocol* ModuleSpiFlash;

// Descriptor arithmetic, free of register access. A component's size is 512 KiB shifted left by
// its density code, in 32 bits (codes 13 to 15 give 0).
UINT32 SpiComponentSize(UINT32 DensityCode);
// Where the BIOS region's first byte is mapped: the components together end at 4 GiB.
// MapDword1 is descriptor-map dword 1 (bits 9..8: components minus one), ComponentDword0 the
// component section's dword 0 (density codes), Freg1 the BIOS region register.
UINT64 SpiBiosMappedBase(UINT32 MapDword1, UINT32 ComponentDword0, UINT32 Freg1);

EFI_STATUS FlashRuntimeSetup();

// Chain step and finaliser.
EFI_STATUS SpiControllerInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
EFI_STATUS SpiControllerFini(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

VOID SpiControllerStateReset();
