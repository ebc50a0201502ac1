// Arbitrary bytes as a flash part's SFDP space, read through the simulated SPI flash protocol by
// the generic part's probe: any length, any table pointer, any density. The driver's buffer
// must never be overrun (every read fits the header or nine words), and an accepted part always
// has an erase block size and a size that fit.
//
// Input: [flags][SFDP bytes]
//   flags bit 0: the generic part's configuration gives erase block size 0
//   flags bit 1: no SPI flash protocol
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/Module.h"
#include "flash/FlashPart.h"
#include "flash/SpiController.h"
#include "sim/ConfigDatabase.h"
#include "sim/SpiFlashPart.h"

namespace {

void Check(bool Condition, const char* What) {
  if (!Condition) {
    std::fprintf(stderr, "SfdpFuzz: %s\n", What);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1) return 0;
  const uint8_t Flags = Data[0];

  sim::Firmware Firmware;
  ModuleStateReset();
  ModuleSystemTable = Firmware.SystemTable();
  ModuleBootServices = Firmware.BootServices();
  ModuleRuntimeServices = Firmware.RuntimeServices();

  sim::SpiFlashPart Part(0, std::vector<uint8_t>(Data + 1, Data + Size));
  if ((Flags & 2) == 0) ModuleSpiFlash = Part.Protocol();

  sim::ConfigDatabase Config;
  std::vector<uint8_t> Base(16, 0);
  Base[0] = FlashIfSpi;
  std::memcpy(&Base[4], &SfdpDeviceId, 4);
  Base[12] = 16;
  Base[15] = 1;
  std::vector<uint8_t> Block(40, 0);
  const uint32_t Erase = (Flags & 1) != 0 ? 0 : 0x1000;
  std::memcpy(&Block[32], &Erase, 4);
  Config.PutBytes(FlashPartTokenSpaceGuid, SfdpPartToken, Base);
  Config.PutBytes(FlashPartCommandTokenSpaceGuid, SfdpPartToken, Block);
  Config.Install(Firmware);

  const FlashPartDescriptor* Found = FlashPartIdentify();
  for (const auto& Read : Part.SfdpReads()) {
    Check(Read.Length == 16 || (Read.Length % 4 == 0 && Read.Length <= 36), "read length");
  }
  Check(Part.SfdpReads().size() <= 2, "more than two reads");
  if ((Flags & 2) != 0) Check(Found == nullptr, "SPI part taken without the protocol");
  if (Found != nullptr) {
    const auto* Info = static_cast<const SpiPartInfo*>(ActiveFlashDevice->InterfaceData);
    Check(Info->EraseBlockSize != 0, "accepted with erase block size 0");
    Check(ActiveFlashDevice->SizeCode == FlashSizeClass(Info->Size), "size class");
    Check(ActiveFlashDevice->BlockCount == static_cast<uint16_t>(Info->Size / Info->EraseBlockSize),
          "block count");
  }
  return 0;
}
