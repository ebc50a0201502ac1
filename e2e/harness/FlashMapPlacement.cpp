/*
 * Copies the plan's flash device map and flash image into boot-services pool memory, then points
 * the map's FlashBase at the flash copy. It then publishes the map's address as the configuration
 * database's flash-map value.
 */
#include "e2e/harness/FlashMapPlacement.h"

#include "e2e/harness/ConfigDatabase.h"
#include "e2e/harness/RunShared.h"
#include "flash/FlashMap.h"

namespace e2e {

EFI_STATUS FlashMapPlace(EFI_BOOT_SERVICES* Services, const Plan& Platform) {
  const PlanDatabaseAndFlash& Wanted = Platform.DatabaseAndFlash;
  if (Wanted.Map == nullptr) return EFI_SUCCESS;
  VOID* Map = nullptr;
  VOID* Flash = nullptr;
  EFI_STATUS Status = Services->AllocatePool(EfiBootServicesData, Wanted.MapSize, &Map);
  if (!EFI_ERROR(Status)) Status = Services->AllocatePool(EfiBootServicesData, Wanted.FlashSize, &Flash);
  if (EFI_ERROR(Status)) return Status;
  auto* MapBytes = static_cast<UINT8*>(Map);
  CopyBytes(MapBytes, Wanted.Map, Wanted.MapSize);
  CopyBytes(static_cast<UINT8*>(Flash), Wanted.Flash, Wanted.FlashSize);
  // The new FlashBase, and the checksum byte moved by as much as the header's sum changed.
  constexpr UINTN BaseAt = offsetof(FlashMapHeader, FlashBase);
  constexpr UINTN ChecksumAt = 17;
  static_assert(BaseAt + 8 <= sizeof(FlashMapHeader) && ChecksumAt < BaseAt);
  const UINT64 Base = reinterpret_cast<UINTN>(Flash);
  UINT8 Change = 0;
  for (UINTN Index = 0; Index < 8; Index++) {
    const UINT8 Byte = static_cast<UINT8>(Base >> (8 * Index));
    // Change gathers, modulo 256, how much the header's byte sum grows; subtracting it from the
    // checksum byte keeps the sum as the plan had it. Example: a base byte going from 0x00 to 0x10
    // gives Change 0x10, and the checksum drops by 0x10.
    Change = static_cast<UINT8>(Change + Byte - MapBytes[BaseAt + Index]);
    MapBytes[BaseAt + Index] = Byte;
  }
  MapBytes[ChecksumAt] = static_cast<UINT8>(MapBytes[ChecksumAt] - Change);
  return ConfigDatabaseDeclare64(FlashMapTokenSpaceGuid, FlashDeviceMapAddressToken, reinterpret_cast<UINTN>(Map));
}

}  // namespace e2e
