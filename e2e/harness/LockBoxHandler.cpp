/*
 * Answers lock-box save and set-attributes requests that the driver sends through an SMM
 * communication protocol installed on a new handle, and records each saved box in a fixed table of
 * eight. LockBoxHandlerReset clears the count, the request counter and the silent switch.
 * LockBoxHandlerInstall then sets the switch and installs the protocol. HarnessCommunicate fills
 * the table as the driver calls it, and the accessors read the table back for the report. Every
 * well-formed request is counted, including in silent mode, where the header is left untouched.
 */
#include "e2e/harness/LockBoxHandler.h"

#include "e2e/harness/RunShared.h"
#include "platform/LockBox.h"
#include "platform/S3Script.h"
#include "uefi/protocol/SmmCommunication.h"

namespace e2e {
namespace {

// Boxes are appended in save order and only removed by the reset; a ninth distinct save is
// answered EFI_OUT_OF_RESOURCES.
constexpr UINTN HarnessLockBoxLimit = 8;
HarnessLockBox HarnessLockBoxes[HarnessLockBoxLimit];
UINTN HarnessLockBoxCount = 0;
UINTN HarnessLockBoxRequests = 0;
bool HarnessLockBoxSilent = false;

HarnessLockBox* HarnessLockBoxFind(const EFI_GUID& Name) {
  for (UINTN Index = 0; Index < HarnessLockBoxCount; Index++) {
    if (SameGuid(HarnessLockBoxes[Index].Name, Name)) return &HarnessLockBoxes[Index];
  }
  return nullptr;
}

// Answers saves and set-attributes requests; restores are not part of this run.
EFI_STATUS EFIAPI HarnessCommunicate(const EFI_SMM_COMMUNICATION_PROTOCOL*, VOID* Buffer,
                                     UINTN* Size) {
  // A buffer too small for the header fails the call itself and is not counted. Any other buffer
  // gets EFI_SUCCESS from the call, with the lock-box outcome in Header->ReturnStatus.
  if (Buffer == nullptr || Size == nullptr || *Size < sizeof(LockBoxRequestHeader)) {
    return EFI_INVALID_PARAMETER;
  }
  HarnessLockBoxRequests++;
  if (HarnessLockBoxSilent) return EFI_SUCCESS;
  auto* Header = static_cast<LockBoxRequestHeader*>(Buffer);
  // A message for another handler is counted but left unanswered.
  if (!SameGuid(Header->HeaderGuid, LockBoxCommunicationGuid)) return EFI_SUCCESS;
  HarnessLockBox* Box = HarnessLockBoxFind(Header->Name);
  // The exact size ties each command to its request layout; a save or set-attributes of any other
  // size is answered EFI_UNSUPPORTED.
  if (Header->Command == LockBoxCommandSave && *Size == sizeof(LockBoxTransferRequest)) {
    const auto* Request = static_cast<const LockBoxTransferRequest*>(Buffer);
    if (Request->Buffer == 0 || Request->Length == 0) {
      Header->ReturnStatus = EFI_INVALID_PARAMETER;
    } else if (Box != nullptr) {
      Header->ReturnStatus = EFI_ALREADY_STARTED;
    } else if (HarnessLockBoxCount == HarnessLockBoxLimit) {
      Header->ReturnStatus = EFI_OUT_OF_RESOURCES;
    } else {
      HarnessLockBox& New = HarnessLockBoxes[HarnessLockBoxCount++];
      New = {Header->Name, Request->Length, 0, 0, {}};
      const auto* Saved = reinterpret_cast<const UINT8*>(Request->Buffer);
      // Used ends just past the last non-zero byte. For a 16-byte buffer whose bytes 3 and 9 are
      // non-zero, Used is 10 and Head keeps those 10 bytes. An all-zero buffer leaves Used 0 and
      // copies nothing.
      for (UINT64 Index = 0; Index < Request->Length; Index++) {
        if (Saved[Index] != 0) New.Used = Index + 1;
      }
      CopyBytes(New.Head, Saved, New.Used < LockBoxHeadBytes ? New.Used : LockBoxHeadBytes);
      Header->ReturnStatus = EFI_SUCCESS;
    }
  } else if (Header->Command == LockBoxCommandSetAttributes &&
             *Size == sizeof(LockBoxAttributesRequest)) {
    // Attributes go only to a box saved earlier in the run; a later set overwrites an earlier one.
    if (Box == nullptr) {
      Header->ReturnStatus = EFI_NOT_FOUND;
    } else {
      Box->Attributes = static_cast<const LockBoxAttributesRequest*>(Buffer)->Attributes;
      Header->ReturnStatus = EFI_SUCCESS;
    }
  } else {
    Header->ReturnStatus = EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}

EFI_SMM_COMMUNICATION_PROTOCOL HarnessCommunication = {HarnessCommunicate};

// Only the four S3 script boxes have names; every other GUID reports as "other".
const CHAR8* LockBoxName(const EFI_GUID& Name) {
  if (SameGuid(Name, ScriptTableLockBoxGuid)) return "script-table";
  if (SameGuid(Name, ScriptTableBaseLockBoxGuid)) return "script-table-base";
  if (SameGuid(Name, ScriptBootTimeLockBoxGuid)) return "script-boot-time";
  if (SameGuid(Name, ScriptControlLockBoxGuid)) return "script-control";
  return "other";
}

}  // namespace

// Only the count is cleared, not the entries, so LockBoxAt is meaningful only below LockBoxCount.
VOID LockBoxHandlerReset() {
  HarnessLockBoxCount = 0;
  HarnessLockBoxRequests = 0;
  HarnessLockBoxSilent = false;
}

EFI_STATUS LockBoxHandlerInstall(EFI_BOOT_SERVICES* Services, bool Silent) {
  HarnessLockBoxSilent = Silent;
  return InstallOnNewHandle(Services, EFI_SMM_COMMUNICATION_PROTOCOL::Guid, &HarnessCommunication);
}

UINTN LockBoxCount() { return HarnessLockBoxCount; }
UINTN LockBoxRequests() { return HarnessLockBoxRequests; }
const HarnessLockBox& LockBoxAt(UINTN Index) { return HarnessLockBoxes[Index]; }
const HarnessLockBox* LockBoxFind(const EFI_GUID& Name) { return HarnessLockBoxFind(Name); }
const CHAR8* LockBoxNameOf(const EFI_GUID& Name) { return LockBoxName(Name); }

}  // namespace e2e
