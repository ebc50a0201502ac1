#include "e2e/ConfigDatabase.h"

#include "e2e/RunShared.h"
#include "flash/FlashPart.h"
#include "platform/S3Script.h"
#include "uefi/protocol/Pcd.h"

namespace e2e {
namespace {

// With this database and the lock-box handler real firmware runs the driver's script-record
// path: a page below 4 GiB, a protocol wait signalled when the harness installs the DXE
// ready-to-lock protocol after start-up, the lock boxes saved. The SPI part is probed with a post
// code, which reaches QEMU's CMOS; U-Boot has no SPI flash protocol, so the part is refused and
// the walk ends with no part.

constexpr UINTN HarnessPartToken = 0x100;
// Interface 3 (SPI), identifier EF4018, 256 blocks of 16 × 256 bytes.
constexpr UINT8 HarnessPartRecord[16] = {3, 0, 0, 0, 0x18, 0x40, 0xEF, 0, 0, 0, 0, 0, 16, 0, 0, 1};
constexpr UINT8 HarnessPartCommands[40] = {};

bool HarnessPartValue(const EFI_GUID* Space, UINTN Token, const VOID** Data, UINTN* Size) {
  if (Space == nullptr || Token != HarnessPartToken) return false;
  if (SameGuid(*Space, FlashPartTokenSpaceGuid)) {
    *Data = HarnessPartRecord;
    *Size = sizeof HarnessPartRecord;
    return true;
  }
  if (SameGuid(*Space, FlashPartCommandTokenSpaceGuid)) {
    *Data = HarnessPartCommands;
    *Size = sizeof HarnessPartCommands;
    return true;
  }
  return false;
}

struct HarnessValue {
  UINTN Token;
  UINT64 Value;
};
HarnessValue HarnessValues[] = {{ScriptOutsideRecordToken, 0}, {ScriptSmramRecordToken, 0}};

HarnessValue* HarnessValueFind(const EFI_GUID* Space, UINTN Token) {
  if (Space == nullptr || !SameGuid(*Space, ScriptTokenSpaceGuid)) return nullptr;
  for (HarnessValue& Value : HarnessValues) {
    if (Value.Token == Token) return &Value;
  }
  return nullptr;
}

VOID EFIAPI PcdSetSku(UINTN) {}
UINT8 EFIAPI PcdGet8(const EFI_GUID*, UINTN) { return 0; }
UINT16 EFIAPI PcdGet16(const EFI_GUID*, UINTN) { return 0; }
UINT32 EFIAPI PcdGet32(const EFI_GUID*, UINTN) { return 0; }
UINT64 EFIAPI PcdGet64(const EFI_GUID* Space, UINTN Token) {
  const HarnessValue* Value = HarnessValueFind(Space, Token);
  return Value != nullptr ? Value->Value : 0;
}
VOID* EFIAPI PcdGetPtr(const EFI_GUID* Space, UINTN Token) {
  const VOID* Data = nullptr;
  UINTN Size = 0;
  return HarnessPartValue(Space, Token, &Data, &Size) ? const_cast<VOID*>(Data) : nullptr;
}
BOOLEAN EFIAPI PcdGetBool(const EFI_GUID*, UINTN) { return FALSE; }
UINTN EFIAPI PcdGetSize(const EFI_GUID* Space, UINTN Token) {
  const VOID* Data = nullptr;
  UINTN Size = 0;
  if (HarnessPartValue(Space, Token, &Data, &Size)) return Size;
  return HarnessValueFind(Space, Token) != nullptr ? sizeof(UINT64) : 0;
}
EFI_STATUS EFIAPI PcdSet8(const EFI_GUID*, UINTN, UINT8) { return EFI_NOT_FOUND; }
EFI_STATUS EFIAPI PcdSet16(const EFI_GUID*, UINTN, UINT16) { return EFI_NOT_FOUND; }
EFI_STATUS EFIAPI PcdSet32(const EFI_GUID*, UINTN, UINT32) { return EFI_NOT_FOUND; }
EFI_STATUS EFIAPI PcdSet64(const EFI_GUID* Space, UINTN Token, UINT64 Value) {
  HarnessValue* Found = HarnessValueFind(Space, Token);
  if (Found == nullptr) return EFI_NOT_FOUND;
  Found->Value = Value;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI PcdSetPtr(const EFI_GUID*, UINTN, UINTN*, VOID*) { return EFI_NOT_FOUND; }
EFI_STATUS EFIAPI PcdSetBool(const EFI_GUID*, UINTN, BOOLEAN) { return EFI_NOT_FOUND; }
// The part list holds one token; every other space is empty.
EFI_STATUS EFIAPI PcdGetNextToken(const EFI_GUID* Space, UINTN* Token) {
  if (Space == nullptr || Token == nullptr) return EFI_INVALID_PARAMETER;
  const bool First = SameGuid(*Space, FlashPartTokenSpaceGuid) && *Token == 0;
  *Token = First ? HarnessPartToken : 0;
  return First ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_PCD_PROTOCOL HarnessPcd = {PcdSetSku, PcdGet8,   PcdGet16,  PcdGet32,  PcdGet64,  PcdGetPtr,
                               PcdGetBool, PcdGetSize, PcdSet8,  PcdSet16,  PcdSet32,  PcdSet64,
                               PcdSetPtr, PcdSetBool, nullptr,   nullptr,   PcdGetNextToken, nullptr};

}  // namespace

VOID ConfigDatabaseReset() {
  for (HarnessValue& Value : HarnessValues) Value.Value = 0;
}

EFI_STATUS ConfigDatabaseInstall(EFI_BOOT_SERVICES* Services) {
  EFI_HANDLE Handle = nullptr;
  return Services->InstallProtocolInterface(&Handle, &EFI_PCD_PROTOCOL::Guid, EFI_NATIVE_INTERFACE, &HarnessPcd);
}

UINT64 ConfigDatabaseScriptRecord() { return HarnessValues[0].Value; }

}  // namespace e2e
