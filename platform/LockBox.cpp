#include "platform/LockBox.h"

#include "base/Primitives.h"
#include "core/Module.h"
#include "uefi/protocol/SmmCommunication.h"

namespace {

constexpr UINTN CommunicationHeaderSize = sizeof(EFI_GUID) + sizeof(UINT64);

// Fills the shared part, sends the record and returns the status the handler left in it; the
// record keeps the rest of the answer. Without the transport, which is looked up on every call
// since it may arrive at any moment of the boot, nothing is sent: EFI_NOT_STARTED.
EFI_STATUS Send(LockBoxRequestHeader* Header, UINTN RecordSize, UINT32 Command,
                const EFI_GUID* Name, BOOLEAN* Sent) {
  *Sent = FALSE;
  EFI_SMM_COMMUNICATION_PROTOCOL* Communication = nullptr;
  if (EFI_ERROR(ModuleBootServices->LocateProtocol(&EFI_SMM_COMMUNICATION_PROTOCOL::Guid, nullptr,
                                                   reinterpret_cast<VOID**>(&Communication))) ||
      Communication == nullptr) {
    return EFI_NOT_STARTED;
  }
  GuidCopy(&Header->HeaderGuid, &LockBoxCommunicationGuid);
  Header->MessageLength = RecordSize - CommunicationHeaderSize;
  Header->Command = Command;
  Header->DataLength = static_cast<UINT32>(RecordSize - CommunicationHeaderSize);
  Header->ReturnStatus = LockBoxNoAnswer;
  GuidCopy(&Header->Name, Name);
  UINTN Size = RecordSize;
  *Sent = TRUE;
  // Only the handler's own status says what happened to the request.
  Communication->Communicate(Communication, Header, &Size);
  return Header->ReturnStatus;
}

}  // namespace

EFI_STATUS LockBoxSave(const EFI_GUID* Name, const VOID* Buffer, UINTN Length) {
  if (Name == nullptr || Buffer == nullptr || Length == 0) {
    return EFI_INVALID_PARAMETER;
  }
  LockBoxTransferRequest Request;
  Request.Buffer = reinterpret_cast<UINT64>(Buffer);
  Request.Length = Length;
  BOOLEAN Sent;
  return Send(&Request.Header, sizeof Request, LockBoxCommandSave, Name, &Sent);
}

EFI_STATUS LockBoxRestore(const EFI_GUID* Name, VOID* Buffer, UINTN* Length) {
  if (Name == nullptr || (Buffer == nullptr) != (Length == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  LockBoxTransferRequest Request;
  Request.Buffer = reinterpret_cast<UINT64>(Buffer);
  Request.Length = Length != nullptr ? *Length : 0;
  BOOLEAN Sent;
  const EFI_STATUS Status =
      Send(&Request.Header, sizeof Request, LockBoxCommandRestore, Name, &Sent);
  if (Sent && Length != nullptr) {
    *Length = Request.Length;
  }
  return Status;
}

EFI_STATUS LockBoxSetAttributes(const EFI_GUID* Name, UINT64 Attributes) {
  if (Name == nullptr || (Attributes & ~LockBoxRestoreInPlace) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  LockBoxAttributesRequest Request;
  Request.Attributes = Attributes;
  BOOLEAN Sent;
  return Send(&Request.Header, sizeof Request, LockBoxCommandSetAttributes, Name, &Sent);
}
