/*
 * Publishes the boot flash's mapped address and prepares the flash for runtime use. The
 * initialiser reads two flash-descriptor words through the SPI controller's observability window
 * and the BIOS region register, and publishes the BIOS region's mapped address as a configuration
 * value. It then widens the flash area's memory attributes for runtime, where DXE services allow,
 * and looks up the SPI flash protocol. The three globals are registered for pointer conversion,
 * and the finaliser unregisters the same three. The state reset zeroes all four globals.
 */
#include "flash/SpiController.h"

#include "core/Module.h"
#include "flash/Config.h"
#include "platform/Environment.h"
#include "platform/Lookup.h"

UINT64 ModuleFlashAreaBase = 0;
UINT64 ModuleFlashAreaSize = 0;
UINT64 SpiBar = 0;
SpiFlashProtocol* ModuleSpiFlash = nullptr;

UINT32 SpiComponentSize(UINT32 DensityCode) {
  // Shifted in 32 bits on purpose: codes 13 and above (absent components) come out as 0.
  return static_cast<UINT32>(0x80000ULL << (DensityCode & 0xF));
}

// Only a component code of 1 counts a second component; 0, 2 and 3 leave Size2 at 0. Example: code
// 1, density codes 5 and 5 (16 MiB each), and BIOS base field 0x100 give 0x100000000 - 0x2000000 +
// 0x100000 = 0xFE100000.
UINT64 SpiBiosMappedBase(UINT32 MapDword1, UINT32 ComponentDword0, UINT32 Freg1) {
  const UINT32 ComponentCode = (MapDword1 >> 8) & 0x3;
  const UINT64 Size1 = SpiComponentSize(ComponentDword0 & 0xF);
  const UINT64 Size2 = ComponentCode == 1 ? SpiComponentSize((ComponentDword0 >> 4) & 0xF) : 0;
  const UINT64 BiosStart = static_cast<UINT64>(Freg1 & 0x7FFF) * 4096;
  return 0x100000000ULL - Size1 - Size2 + BiosStart;
}

EFI_STATUS FlashRuntimeSetup() {
  // Inside SMM nothing is touched; SpiControllerInit ignores this status and registers its
  // pointers anyway.
  if (QueryInSmm()) return EFI_NOT_READY;

  // The base is rounded down and the size up to 4 KiB pages; a size of 0xD00001 would become
  // 0xD01000.
  const UINT64 Base = ModuleFlashAreaBase & ~0xFFFULL;
  const UINT64 Length = (ModuleFlashAreaSize + 0xFFF) & ~0xFFFULL;
  // Without DXE services the attributes stay as the firmware set them.
  if (ModuleDxeServices != nullptr) {
    EFI_GCD_MEMORY_SPACE_DESCRIPTOR Descriptor;
    // If the range has no descriptor, the attributes are left alone and setup goes on.
    if (!EFI_ERROR(ModuleDxeServices->GetMemorySpaceDescriptor(Base, &Descriptor))) {
      ModuleDxeServices->SetMemorySpaceAttributes(Base, Length,
                                                  Descriptor.Attributes | EFI_MEMORY_RUNTIME);
    }
  }

  VOID* Interface = nullptr;
  // A missing protocol leaves ModuleSpiFlash null, and the result is still EFI_SUCCESS.
  if (EFI_ERROR(ModuleBootServices->LocateProtocol(&SpiFlashProtocol::Guid, nullptr, &Interface))) {
    Interface = nullptr;
  }
  ModuleSpiFlash = static_cast<SpiFlashProtocol*>(Interface);
  return EFI_SUCCESS;
}

EFI_STATUS SpiControllerInit(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  ModuleFlashAreaBase = FlashAreaBase;
  ModuleFlashAreaSize = FlashAreaSize;
  SpiBar = 0;
  ModuleSpiFlash = nullptr;

  // A board without the controller answers all ones (or a base nobody set): programming FDOC
  // there would write to whatever answers at that address, possibly the flash itself.
  const UINT64 Function = PcieFunctionBase(SpiBus, SpiDevice, SpiFunction);
  if (MappedRegRead16(Function) != 0xFFFF) {
    const UINT32 Bar = MappedRegRead32(Function + SpiBarRegister) & SpiBarMask;
    // A BAR of 0 or with every mask bit set is treated as unprogrammed, and SpiBar stays 0.
    if (Bar != 0 && Bar != SpiBarMask) {
      SpiBar = Bar;
      // Each FDOD read returns the word FDOC last selected, so every selection must come right
      // before its read; SpiFdocKeep preserves the control bits outside the selector.
      MappedRegAndOr32(SpiBar + SpiFdoc, SpiFdocKeep, SpiFdocMapDword1);
      // Sixteen bits are enough here, since only bits 9..8 of this word are used.
      const UINT32 MapDword1 = MappedRegRead16(SpiBar + SpiFdod);
      MappedRegAndOr32(SpiBar + SpiFdoc, SpiFdocKeep, SpiFdocComponentDword0);
      const UINT32 ComponentDword0 = MappedRegRead32(SpiBar + SpiFdod);
      const UINT32 Freg1 = MappedRegRead32(SpiBar + SpiFreg1);
      const UINT64 Mapped = SpiBiosMappedBase(MapDword1, ComponentDword0, Freg1);
      ConfigSet32(&FlashLayoutTokenSpaceGuid, BiosRegionMappedBaseToken,
                  static_cast<UINT32>(Mapped));
    }
  }

  FlashRuntimeSetup();
  // Only these addresses are converted; ModuleFlashAreaSize is a length and needs no conversion.
  RuntimePointerRegister(&ModuleFlashAreaBase);
  RuntimePointerRegister(&SpiBar);
  RuntimePointerRegister(&ModuleSpiFlash);
  return EFI_SUCCESS;
}

EFI_STATUS SpiControllerFini(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  RuntimePointerUnregister(&ModuleFlashAreaBase);
  RuntimePointerUnregister(&SpiBar);
  RuntimePointerUnregister(&ModuleSpiFlash);
  return EFI_SUCCESS;
}

VOID SpiControllerStateReset() {
  ModuleFlashAreaBase = 0;
  ModuleFlashAreaSize = 0;
  SpiBar = 0;
  ModuleSpiFlash = nullptr;
}
