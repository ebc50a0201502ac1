#include "e2e/harness/SpiFlashModel.h"

#include "e2e/harness/RunShared.h"
#include "uefi/protocol/SpiFlash.h"

namespace e2e {
namespace {

struct SpiModelState {
  UINT32 JedecId;
  bool SfdpFails;
  const UINT8* Sfdp;  // in the plan's bytes
  UINTN SfdpSize;
  SpiModelRead Reads[MaxSpiModelReads];
  UINTN ReadCount;
};
SpiModelState SpiModel;

VOID SpiRecord(const SpiModelRead& Read) {
  // Calls past MaxSpiModelReads are dropped, so the log keeps the earliest calls and ReadCount
  // never passes the array's size.
  if (SpiModel.ReadCount < MaxSpiModelReads) SpiModel.Reads[SpiModel.ReadCount++] = Read;
}

EFI_STATUS EFIAPI SpiModelReadSfdp(SpiFlashProtocol*, UINT8, UINT32 Address, UINT32 Length, UINT8* Buffer) {
  // The plan's failure flag is checked first, so with SfdpFails set even a null Buffer gets
  // EFI_DEVICE_ERROR.
  EFI_STATUS Status = SpiModel.SfdpFails ? EFI_DEVICE_ERROR : Buffer == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
  if (Status == EFI_SUCCESS) {
    for (UINT64 Index = 0; Index < Length; Index++) {
      // The sum is taken in 64 bits, so it cannot wrap back into the SFDP bytes; any offset at or
      // past SfdpSize reads as 0xFF.
      const UINT64 At = static_cast<UINT64>(Address) + Index;
      Buffer[Index] = At < SpiModel.SfdpSize ? SpiModel.Sfdp[At] : 0xFF;
    }
  }
  // Failed calls are logged too; Mode is 0 because ReadSfdp ignores its mode argument.
  SpiRecord({true, 0, Address, Length, Status});
  return Status;
}

EFI_STATUS EFIAPI SpiModelReadId(SpiFlashProtocol*, UINT8, UINT8 Mode, UINT32* Id) {
  const EFI_STATUS Status = Id == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
  if (Id != nullptr) *Id = SpiModel.JedecId;
  SpiRecord({false, Mode, 0, 0, Status});
  return Status;
}

SpiFlashProtocol SpiModelProtocol = {nullptr, nullptr, nullptr, nullptr, SpiModelReadSfdp, SpiModelReadId};

}  // namespace

VOID SpiFlashModelReset() {
  Clear(SpiModel);
}

EFI_STATUS SpiFlashModelInstall(EFI_BOOT_SERVICES* Services, const PlanScreen& Screen) {
  SpiFlashModelReset();
  // Without a SPI part nothing is installed and the state stays cleared, so the log stays empty.
  if (!Screen.SpiPart) return EFI_SUCCESS;
  SpiModel.JedecId = Screen.SpiJedecId;
  SpiModel.SfdpFails = (Screen.SpiFlags & PlanSpiSfdpReadFails) != 0;
  SpiModel.Sfdp = Screen.Sfdp;
  SpiModel.SfdpSize = Screen.SfdpSize;
  return InstallOnNewHandle(Services, SpiFlashProtocol::Guid, &SpiModelProtocol);
}

// Count must not be null; the entries are in call order.
const SpiModelRead* SpiFlashModelReads(UINTN* Count) {
  *Count = SpiModel.ReadCount;
  return SpiModel.Reads;
}

}  // namespace e2e
