/*
 * Keeps the module's view of its environment in globals: whether it runs in SMRAM, whether it was
 * loaded as runtime code, the located pointer-conversion service, the SMM system table and whether
 * ExitBootServices has been signalled. The initialisers have matching finalisers.
 * RuntimeImageInitialise finds the pointer service at once or arms a protocol-notify event to find
 * it later. Pointer addresses are registered with that service only when the image is a runtime
 * image. SmmExitBootInitialise records the SMM system table inside SMRAM and creates an
 * ExitBootServices event outside it.
 */
#include "platform/Environment.h"

#include "core/Module.h"
#include "core/ProtocolNotify.h"
#include "flash/FlashPart.h"
#include "uefi/protocol/LoadedImage.h"
#include "uefi/protocol/SmmBase2.h"

// Set only by LocatePointerService and null until the service is found.
PointerConversionProtocol* ModulePointerConversion = nullptr;
BOOLEAN IsRuntimeImage = FALSE;
EFI_EVENT PointerServiceEvent = nullptr;
EFI_SMM_SYSTEM_TABLE2* ModuleSmst = nullptr;
EFI_EVENT ExitBootServicesEvent = nullptr;
BOOLEAN ExitBootServicesSeen = FALSE;

namespace {

// Filled by CreateProtocolNotifyEvent; cleared by EnvironmentStateReset.
VOID* PointerServiceRegistration = nullptr;

// The SMM base protocol, or none; *InSmm tells whether the caller runs in SMRAM.
EFI_SMM_BASE2_PROTOCOL* LocateSmmBase(BOOLEAN* InSmm) {
  *InSmm = FALSE;
  EFI_SMM_BASE2_PROTOCOL* SmmBase = nullptr;
  if (EFI_ERROR(ModuleBootServices->LocateProtocol(&EFI_SMM_BASE2_PROTOCOL::Guid, nullptr,
                                                   reinterpret_cast<VOID**>(&SmmBase))) ||
      SmmBase == nullptr) {
    // *InSmm stays FALSE here, so QueryInSmm reports "not in SMRAM" when the SMM base protocol is
    // absent.
    return nullptr;
  }
  SmmBase->InSmm(SmmBase, InSmm);
  return SmmBase;
}

BOOLEAN LocatePointerService() {
  PointerConversionProtocol* Service = nullptr;
  if (EFI_ERROR(ModuleBootServices->LocateProtocol(&PointerConversionProtocol::Guid, nullptr,
                                                   reinterpret_cast<VOID**>(&Service))) ||
      Service == nullptr) {
    return FALSE;
  }
  ModulePointerConversion = Service;
  return TRUE;
}

}  // namespace

// Returns every global, including the private registration, to its initial value, so the
// initialisers start from a known state.
VOID EnvironmentStateReset() {
  ModulePointerConversion = nullptr;
  IsRuntimeImage = FALSE;
  PointerServiceEvent = nullptr;
  PointerServiceRegistration = nullptr;
  ModuleSmst = nullptr;
  ExitBootServicesEvent = nullptr;
  ExitBootServicesSeen = FALSE;
}

BOOLEAN QueryInSmm() {
  BOOLEAN InSmm;
  LocateSmmBase(&InSmm);
  return InSmm;
}

EFI_STATUS SmmSystemTableLocate(EFI_SMM_SYSTEM_TABLE2** Smst) {
  EFI_SMM_BASE2_PROTOCOL* SmmBase = nullptr;
  const EFI_STATUS Status = ModuleBootServices->LocateProtocol(
      &EFI_SMM_BASE2_PROTOCOL::Guid, nullptr, reinterpret_cast<VOID**>(&SmmBase));
  if (EFI_ERROR(Status) || SmmBase == nullptr) {
    // A success with a null interface becomes EFI_NOT_FOUND, so a caller never gets success
    // without a table.
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  return SmmBase->GetSmstLocation(SmmBase, Smst);
}

EFI_STATUS RuntimePointerRegister(VOID* PointerAddress) {
  // Registration needs both the service and a runtime image; otherwise the result is EFI_ABORTED,
  // which the callers in this file ignore.
  if (ModulePointerConversion == nullptr || !IsRuntimeImage) {
    return EFI_ABORTED;
  }
  return ModulePointerConversion->RegisterPointer(PointerAddress);
}

EFI_STATUS RuntimePointerUnregister(VOID* PointerAddress) {
  if (ModulePointerConversion == nullptr || !IsRuntimeImage) {
    return EFI_ABORTED;
  }
  return ModulePointerConversion->UnregisterPointer(PointerAddress);
}

VOID EFIAPI PointerServiceNotify(EFI_EVENT Event, VOID*) {
  // The first, self-triggered signal usually finds nothing: keep waiting.
  if (!LocatePointerService()) {
    return;
  }
  if (IsRuntimeImage) {
    RuntimePointerRegister(&ModulePointerConversion);
  }
  // Once the service is found, the event is closed so it stops firing. Clearing
  // PointerServiceEvent sends RuntimeImageFinalise down its unregister branch rather than closing
  // the event a second time.
  ProtocolNotifyEventClose(Event);
  PointerServiceEvent = nullptr;
}

EFI_STATUS RuntimeImageInitialise(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE*) {
  // Inside SMRAM nothing is set up: IsRuntimeImage keeps its value and no event is created.
  if (QueryInSmm()) {
    return EFI_SUCCESS;
  }

  EFI_LOADED_IMAGE_PROTOCOL* LoadedImage = nullptr;
  // The image counts as runtime only when the loader placed its code in EfiRuntimeServicesCode
  // memory.
  IsRuntimeImage =
      !EFI_ERROR(ModuleBootServices->HandleProtocol(ImageHandle, &EFI_LOADED_IMAGE_PROTOCOL::Guid,
                                                    reinterpret_cast<VOID**>(&LoadedImage))) &&
      LoadedImage != nullptr && LoadedImage->ImageCodeType == EfiRuntimeServicesCode;

  if (LocatePointerService()) {
    // The service also keeps this module's own pointer to it valid.
    RuntimePointerRegister(&ModulePointerConversion);
  } else {
    PointerServiceEvent =
        CreateProtocolNotifyEvent(&PointerConversionProtocol::Guid, TPL_CALLBACK,
                                  PointerServiceNotify, nullptr, &PointerServiceRegistration);
  }
  return EFI_SUCCESS;
}

// Runs inside ExitBootServices, after the caller has read the memory map: no memory service may
// be used here, CloseEvent included (it frees). The event stays; the finaliser closes it.
VOID EFIAPI ExitBootServicesNotify(EFI_EVENT, VOID*) { ExitBootServicesSeen = TRUE; }

EFI_STATUS SmmExitBootInitialise(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  BOOLEAN InSmm;
  EFI_SMM_BASE2_PROTOCOL* SmmBase = LocateSmmBase(&InSmm);
  // InSmm can be TRUE only after the SMM base protocol was found, so SmmBase is non-null on the
  // SMRAM path below.
  if (!InSmm) {
    ModuleBootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, ExitBootServicesNotify,
                                      nullptr, &EfiEventExitBootServicesGuid,
                                      &ExitBootServicesEvent);
    return EFI_SUCCESS;
  }
  // Fills ModuleSmst with the SMM system table's location.
  return SmmBase->GetSmstLocation(SmmBase, &ModuleSmst);
}

EFI_STATUS FlashPointerInitialise(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  // The variable's address is what is registered, so the part need not be identified yet.
  RuntimePointerRegister(&ActiveFlashDevice);
  return EFI_SUCCESS;
}

EFI_STATUS FlashPointerFinalise(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  RuntimePointerUnregister(&ActiveFlashDevice);
  return EFI_SUCCESS;
}

EFI_STATUS ExitBootFinalise(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  if (ExitBootServicesEvent != nullptr) {
    ModuleBootServices->CloseEvent(ExitBootServicesEvent);
    ExitBootServicesEvent = nullptr;
  }
  return EFI_SUCCESS;
}

EFI_STATUS RuntimeImageFinalise(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  // The two branches match the two outcomes of initialisation. Either the event is still pending
  // because the service was never found, or the service was found and the pointer registered if
  // the image is runtime. PointerServiceNotify clears the event, so the two states never hold
  // together.
  if (PointerServiceEvent != nullptr) {
    ModuleBootServices->CloseEvent(PointerServiceEvent);
    PointerServiceEvent = nullptr;
  } else if (ModulePointerConversion != nullptr && IsRuntimeImage) {
    RuntimePointerUnregister(&ModulePointerConversion);
  }
  return EFI_SUCCESS;
}
