// An SPI flash part behind the firmware's SPI flash protocol: it answers ReadId with its JEDEC
// identifier and ReadSfdp from its SFDP space (bytes past the stored image read as 0xFF).
#pragma once

#include <cstdint>
#include <vector>

#include "sim/Firmware.h"
#include "uefi/protocol/SpiFlash.h"

namespace sim {

class SpiFlashPart {
 public:
  SpiFlashPart(uint32_t JedecId, std::vector<uint8_t> Sfdp);
  SpiFlashPart(const SpiFlashPart&) = delete;
  SpiFlashProtocol* Protocol() { return &Record_.Protocol; }
  // Installs the protocol on a new handle of Fw.
  void Install(Firmware& Fw);
  void SetSfdp(std::vector<uint8_t> Sfdp) { Sfdp_ = std::move(Sfdp); }
  // ReadSfdp answers Status without reading (EFI_SUCCESS: normal behaviour).
  void FailSfdpReads(EFI_STATUS Status) { SfdpStatus_ = Status; }

  struct SfdpRead {
    uint32_t Address;
    uint32_t Length;
  };
  const std::vector<SfdpRead>& SfdpReads() const { return SfdpReads_; }
  const std::vector<uint8_t>& IdReadModes() const { return IdModes_; }

 private:
  struct Record {
    SpiFlashProtocol Protocol;  // first: This points here
    SpiFlashPart* Owner;
  };
  static SpiFlashPart& From(SpiFlashProtocol* This);
  static EFI_STATUS EFIAPI ReadSfdp(SpiFlashProtocol* This, UINT8 Component, UINT32 Address,
                                    UINT32 Length, UINT8* Buffer);
  static EFI_STATUS EFIAPI ReadId(SpiFlashProtocol* This, UINT8 Component, UINT8 Mode, UINT32* Id);

  Record Record_;
  uint32_t JedecId_;
  std::vector<uint8_t> Sfdp_;
  EFI_STATUS SfdpStatus_ = EFI_SUCCESS;
  std::vector<SfdpRead> SfdpReads_;
  std::vector<uint8_t> IdModes_;
};

}  // namespace sim
