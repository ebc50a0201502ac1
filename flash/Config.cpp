/*
 * Wraps the platform configuration database and memory-mapped register access. Each Config call
 * first finds the database through Pcd, which caches the located protocol in ModulePcdProtocol and
 * looks again while it is absent; without it, every call falls back to a fixed answer. The
 * register helpers place fences around each access, and the PCI Express helpers build addresses
 * inside the fixed configuration window.
 */
#include "flash/Config.h"

#include "base/Hw.h"
#include "core/Module.h"

EFI_PCD_PROTOCOL* ModulePcdProtocol = nullptr;

// Clears the cached database, so the next configuration operation locates it again.
VOID ConfigStateReset() { ModulePcdProtocol = nullptr; }

namespace {

// The database, located once; none while the firmware has not installed it.
EFI_PCD_PROTOCOL* Pcd() {
  if (ModulePcdProtocol == nullptr) {
    EFI_PCD_PROTOCOL* Found = nullptr;
    // Found is stored only on success, so a failed lookup leaves the cache empty and the next call
    // retries.
    if (!EFI_ERROR(ModuleBootServices->LocateProtocol(&EFI_PCD_PROTOCOL::Guid, nullptr,
                                                      reinterpret_cast<VOID**>(&Found)))) {
      ModulePcdProtocol = Found;
    }
  }
  return ModulePcdProtocol;
}

}  // namespace

UINT32 ConfigGet32(const EFI_GUID* TokenSpace, UINTN TokenNumber) {
  EFI_PCD_PROTOCOL* Service = Pcd();
  return Service == nullptr ? 0 : Service->Get32(TokenSpace, TokenNumber);
}

UINT64 ConfigGet64(const EFI_GUID* TokenSpace, UINTN TokenNumber) {
  EFI_PCD_PROTOCOL* Service = Pcd();
  return Service == nullptr ? 0 : Service->Get64(TokenSpace, TokenNumber);
}

VOID* ConfigGetPtr(const EFI_GUID* TokenSpace, UINTN TokenNumber) {
  EFI_PCD_PROTOCOL* Service = Pcd();
  return Service == nullptr ? nullptr : Service->GetPtr(TokenSpace, TokenNumber);
}

UINTN ConfigGetSize(const EFI_GUID* TokenSpace, UINTN TokenNumber) {
  EFI_PCD_PROTOCOL* Service = Pcd();
  return Service == nullptr ? 0 : Service->GetSize(TokenSpace, TokenNumber);
}

UINTN ConfigNextToken(const EFI_GUID* TokenSpace, UINTN TokenNumber) {
  EFI_PCD_PROTOCOL* Service = Pcd();
  if (Service == nullptr) {
    return 0;
  }
  // GetNextToken's status is ignored: a refusal that leaves Token untouched returns TokenNumber
  // itself, which callers can detect.
  UINTN Token = TokenNumber;
  Service->GetNextToken(TokenSpace, &Token);
  return Token;
}

UINT32 ConfigSet32(const EFI_GUID* TokenSpace, UINTN TokenNumber, UINT32 Value) {
  if (EFI_PCD_PROTOCOL* Service = Pcd()) {
    // Set32's status is discarded.
    Service->Set32(TokenSpace, TokenNumber, Value);
  }
  return Value;
}

EFI_STATUS ConfigSet64(const EFI_GUID* TokenSpace, UINTN TokenNumber, UINT64 Value) {
  EFI_PCD_PROTOCOL* Service = Pcd();
  return Service == nullptr ? EFI_NOT_FOUND : Service->Set64(TokenSpace, TokenNumber, Value);
}

UINT16 MappedRegRead16(UINT64 Address) {
  AccessFence();
  const UINT16 Value = MmioRead16(Address);
  AccessFence();
  return Value;
}

UINT32 MappedRegRead32(UINT64 Address) {
  AccessFence();
  const UINT32 Value = MmioRead32(Address);
  AccessFence();
  return Value;
}

UINT32 MappedRegWrite32(UINT64 Address, UINT32 Value) {
  AccessFence();
  MmioWrite32(Address, Value);
  AccessFence();
  return Value;
}

UINT32 MappedRegAndOr32(UINT64 Address, UINT32 AndMask, UINT32 OrMask) {
  // Example: reading 0x00F0 with AndMask 0xFF0F and OrMask 0x0001 writes (0x00F0 & 0xFF0F) |
  // 0x0001 = 0x0001.
  return MappedRegWrite32(Address, (MappedRegRead32(Address) & AndMask) | OrMask);
}

UINT32 PcieConfigRead32(UINT32 ConfigAddress) {
  return MappedRegRead32(PciExpressBase + static_cast<UINT64>(ConfigAddress));
}

UINT64 PcieFunctionBase(UINT32 Bus, UINT32 Device, UINT32 Function) {
  // Example: bus 2, device 3, function 1 gives 0x200000 + 0x18000 + 0x1000 = 0x219000, so
  // 0xE0219000.
  return PciExpressBase + static_cast<UINT32>(Bus << 20) + static_cast<UINT32>(Device << 15) +
         static_cast<UINT32>(Function << 12);
}
