// The SPI controller and the flash part list as a whole start-up chain finds them, for the tests
// that run every step: one flash component, a listed part (identifier 0x000001) that is not the
// fitted one, the generic part identified by SFDP, and no part remembered, so the walk ends with
// the generic part.
#pragma once

#include <cstring>
#include <vector>

#include "flash/FlashPart.h"
#include "flash/SpiController.h"
#include "sim/ConfigDatabase.h"
#include "sim/SpiControllerModel.h"

// A base part record: an SPI part with the given identifier and 256 blocks of 4 KiB.
inline std::vector<uint8_t> PartRecord(uint32_t DeviceId) {
  std::vector<uint8_t> Bytes(16, 0);
  Bytes[0] = 3;  // SPI
  std::memcpy(&Bytes[4], &DeviceId, 4);
  Bytes[12] = 16;  // 4 KiB blocks
  Bytes[15] = 1;   // 256 of them
  return Bytes;
}

inline void ListFlashParts(sim::ConfigDatabase& Config, sim::SpiControllerModel& Controller) {
  Controller.SetComponents(1, 5, 0);
  Controller.SetFreg1(0x300);
  Config.Put32(FlashLayoutTokenSpaceGuid, BiosRegionMappedBaseToken, 0);
  Config.Put32(FlashPartTokenSpaceGuid, LastFlashPartToken, 0);
  Config.PutBytes(FlashPartTokenSpaceGuid, 0x100, PartRecord(0x1));
  Config.PutBytes(FlashPartCommandTokenSpaceGuid, 0x100, std::vector<uint8_t>(40, 0));
  Config.PutBytes(FlashPartTokenSpaceGuid, SfdpPartToken, PartRecord(SfdpDeviceId));
  Config.PutBytes(FlashPartCommandTokenSpaceGuid, SfdpPartToken, std::vector<uint8_t>(40, 0));
}
