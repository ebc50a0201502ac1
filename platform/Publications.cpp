/*
 * Sets up the meeting points other modules share. SharedListPublish reuses an installed list
 * anchor or creates one: it goes through the SMM system table when running in SMRAM, otherwise
 * through boot services. StartupRecordPublish does the same for the start-up record, using boot
 * services only. AwaitedProtocolWatch arms a notification that stores the awaited protocol's
 * interface and then closes its own event. AwaitedProtocolFinalise closes that event if it is
 * still open.
 */
#include "platform/Publications.h"

#include "core/Module.h"
#include "core/ProtocolNotify.h"
#include "platform/Environment.h"

LIST_ENTRY* SharedListAnchor = nullptr;
StartupRecord* ModuleStartupRecord = nullptr;
EFI_EVENT AwaitedProtocolEvent = nullptr;
VOID* AwaitedProtocolInterface = nullptr;

namespace {

VOID* AwaitedProtocolRegistration = nullptr;
BOOLEAN AwaitedProtocolFound = FALSE;  // its interface may be none

// Both the boot-services and the SMM install function are passed as this type, so SharedListCreate
// serves either setting.
typedef EFI_STATUS(EFIAPI* INSTALL_PROTOCOL)(EFI_HANDLE* Handle, const EFI_GUID* Protocol,
                                             EFI_INTERFACE_TYPE InterfaceType, VOID* Interface);

// A new empty anchor installed on a new handle by Install; none is left behind when that fails.
EFI_STATUS SharedListCreate(INSTALL_PROTOCOL Install) {
  auto* Anchor = static_cast<LIST_ENTRY*>(PoolAlloc(sizeof(LIST_ENTRY)));
  if (Anchor == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  ListHeadInit(Anchor);
  EFI_HANDLE Handle = nullptr;
  const EFI_STATUS Status = Install(&Handle, &SharedListProtocolGuid, EFI_NATIVE_INTERFACE, Anchor);
  if (EFI_ERROR(Status)) {
    PoolFree(Anchor);
    return Status;
  }
  // The global is set only after the install succeeds, so a failed install leaves SharedListAnchor
  // unchanged.
  SharedListAnchor = Anchor;
  return EFI_SUCCESS;
}

}  // namespace

VOID PublicationsStateReset() {
  SharedListAnchor = nullptr;
  ModuleStartupRecord = nullptr;
  AwaitedProtocolEvent = nullptr;
  AwaitedProtocolInterface = nullptr;
  AwaitedProtocolRegistration = nullptr;
  AwaitedProtocolFound = FALSE;
}

EFI_STATUS SharedListPublish(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  VOID* Found = nullptr;
  if (QueryInSmm()) {
    EFI_SMM_SYSTEM_TABLE2* Smst = nullptr;
    const EFI_STATUS Status = SmmSystemTableLocate(&Smst);
    // A success status that still yields no table is reported as EFI_NOT_FOUND.
    if (EFI_ERROR(Status) || Smst == nullptr) {
      return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
    }
    // Looking first means every module uses the anchor installed by the first one; a new anchor is
    // made only when none is found.
    if (!EFI_ERROR(Smst->SmmLocateProtocol(&SharedListProtocolGuid, nullptr, &Found))) {
      SharedListAnchor = static_cast<LIST_ENTRY*>(Found);
      return EFI_SUCCESS;
    }
    return SharedListCreate(Smst->SmmInstallProtocolInterface);
  }
  if (!EFI_ERROR(ModuleBootServices->LocateProtocol(&SharedListProtocolGuid, nullptr, &Found))) {
    SharedListAnchor = static_cast<LIST_ENTRY*>(Found);
    return EFI_SUCCESS;
  }
  return SharedListCreate(ModuleBootServices->InstallProtocolInterface);
}

EFI_STATUS StartupRecordPublish() {
  VOID* Found = nullptr;
  if (!EFI_ERROR(ModuleBootServices->LocateProtocol(&StartupRecordProtocolGuid, nullptr, &Found))) {
    ModuleStartupRecord = static_cast<StartupRecord*>(Found);
    return EFI_SUCCESS;
  }
  auto* Record = static_cast<StartupRecord*>(PoolAllocZero(sizeof(StartupRecord)));
  if (Record == nullptr) {
    // Any earlier value is cleared, so a failed publish leaves no stale record pointer.
    ModuleStartupRecord = nullptr;
    return EFI_OUT_OF_RESOURCES;
  }
  // The record starts zeroed, so only these two fields need setting to reach the initial values
  // the header lists.
  Record->Byte2 = 1;
  Record->Byte3 = 1;
  EFI_HANDLE Handle = nullptr;
  const EFI_STATUS Status = ModuleBootServices->InstallProtocolInterface(
      &Handle, &StartupRecordProtocolGuid, EFI_NATIVE_INTERFACE, Record);
  if (EFI_ERROR(Status)) {
    PoolFree(Record);
    ModuleStartupRecord = nullptr;
    return Status;
  }
  ModuleStartupRecord = Record;
  return EFI_SUCCESS;
}

VOID EFIAPI AwaitedProtocolNotify(EFI_EVENT Event, VOID*) {
  VOID* Interface = nullptr;
  // A failed locate keeps the event open, and the next install of the protocol signals it again.
  if (EFI_ERROR(ModuleBootServices->LocateProtocol(&AwaitedProtocolGuid, nullptr, &Interface))) {
    return;
  }
  AwaitedProtocolInterface = Interface;
  // This flag is set before the event closes, so AwaitedProtocolWatch can tell when the first
  // signal, during creation, already found the protocol.
  AwaitedProtocolFound = TRUE;
  ProtocolNotifyEventClose(Event);
  AwaitedProtocolEvent = nullptr;
}

VOID AwaitedProtocolWatch() {
  const EFI_EVENT Event = CreateProtocolNotifyEvent(&AwaitedProtocolGuid, TPL_CALLBACK,
                                                    AwaitedProtocolNotify, nullptr,
                                                    &AwaitedProtocolRegistration);
  // The initial signal may already have found the protocol and closed the event.
  AwaitedProtocolEvent = AwaitedProtocolFound ? nullptr : Event;
}

EFI_STATUS AwaitedProtocolFinalise(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  if (AwaitedProtocolEvent != nullptr) {
    ModuleBootServices->CloseEvent(AwaitedProtocolEvent);
    AwaitedProtocolEvent = nullptr;
  }
  return EFI_SUCCESS;
}
