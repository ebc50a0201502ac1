/*
 * Exposes a flash part through an SpiFlashProtocol with ReadSfdp and ReadId set and the other
 * listed entries null. Each entry finds its part from This, records the request, answers from the
 * stored JEDEC identifier or SFDP bytes, and logs its status with the firmware.
 */
#include "sim/SpiFlashPart.h"

namespace sim {

SpiFlashPart::SpiFlashPart(uint32_t JedecId, std::vector<uint8_t> Sfdp)
    : Record_{{nullptr, nullptr, nullptr, nullptr, ReadSfdp, ReadId}, this},
      JedecId_(JedecId),
      Sfdp_(std::move(Sfdp)) {}

void SpiFlashPart::Install(Firmware& Fw) {
  EFI_HANDLE Handle = nullptr;
  Fw.InstallProtocol(&Handle, SpiFlashProtocol::Guid, Protocol());
}

SpiFlashPart& SpiFlashPart::From(SpiFlashProtocol* This) {
  // Works because Protocol is Record's first member, so This is also the Record's address.
  return *reinterpret_cast<Record*>(This)->Owner;
}

EFI_STATUS EFIAPI SpiFlashPart::ReadSfdp(SpiFlashProtocol* This, UINT8, UINT32 Address,
                                         UINT32 Length, UINT8* Buffer) {
  const EFI_STATUS Answer = [&]() -> EFI_STATUS {
  auto& Self = From(This);
  // The read is recorded before any check, so failed calls also appear in SfdpReads; a forced
  // status is returned even when the buffer is null.
  Self.SfdpReads_.push_back({Address, Length});
  if (EFI_ERROR(Self.SfdpStatus_)) return Self.SfdpStatus_;
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  for (uint64_t Index = 0; Index < Length; Index++) {
    // 64-bit arithmetic keeps Address + Index from wrapping.
    const uint64_t At = static_cast<uint64_t>(Address) + Index;
    Buffer[Index] = At < Self.Sfdp_.size() ? Self.Sfdp_[At] : 0xFF;
  }
  return EFI_SUCCESS;
  }();
  Firmware::NoteProtocolCall(SpiFlashProtocol::Guid, "ReadSfdp", Answer, {}, Address, Length);
  return Answer;
}

EFI_STATUS EFIAPI SpiFlashPart::ReadId(SpiFlashProtocol* This, UINT8, UINT8 Mode, UINT32* Id) {
  const EFI_STATUS Answer = [&]() -> EFI_STATUS {
  auto& Self = From(This);
  // The mode is recorded even when Id is null.
  Self.IdModes_.push_back(Mode);
  if (Id == nullptr) return EFI_INVALID_PARAMETER;
  *Id = Self.JedecId_;
  return EFI_SUCCESS;
  }();
  Firmware::NoteProtocolCall(SpiFlashProtocol::Guid, "ReadId", Answer, {}, Mode);
  return Answer;
}

}  // namespace sim
