#include "platform/VariableAccess.h"

#include "base/Primitives.h"
#include "core/Module.h"
#include "flash/FlashMap.h"
#include "platform/Environment.h"

UINT64 VariableRegionBase = 0;
UINT64 VariableRegionLength = 0;
UINT64 VariableStoreStart = 0;
EFI_RUNTIME_SERVICES* VariableRuntimeServices = nullptr;
EFI_EVENT VariableExitBootEvent = nullptr;
BOOLEAN VariableExitBootSeen = FALSE;
EFI_SMM_SYSTEM_TABLE2* VariableSmst = nullptr;
VOID* SmmVariableService = nullptr;

namespace {

// The store follows the firmware-volume header of the region with identifier 0xFFFF. Without
// that region, or in one too short to hold the header's length field, the start stays absent.
UINT64 VariableStoreLocate() {
  UINTN Region = 0;
  UINT64 Size = 0;
  if (EFI_ERROR(FlashRegionLocateById(VariableStoreRegionId, 1, &Region, &Size)) || Region == 0 ||
      Size < FirmwareVolumeHeaderLengthOffset + sizeof(UINT16)) {
    return 0;
  }
  return Region + UnalignedLoad16(reinterpret_cast<const UINT8*>(Region) +
                                  FirmwareVolumeHeaderLengthOffset);
}

}  // namespace

VOID VariableAccessStateReset() {
  VariableRegionBase = 0;
  VariableRegionLength = 0;
  VariableStoreStart = 0;
  VariableRuntimeServices = nullptr;
  VariableExitBootEvent = nullptr;
  VariableExitBootSeen = FALSE;
  VariableSmst = nullptr;
  SmmVariableService = nullptr;
}

// Runs inside ExitBootServices: only the flag is set, since no memory service (CloseEvent frees)
// may be used there. The event stays; the finaliser closes it.
VOID EFIAPI VariableExitBootNotify(EFI_EVENT, VOID*) { VariableExitBootSeen = TRUE; }

EFI_STATUS EFIAPI SmmVariableServiceNotify(const EFI_GUID*, VOID*, EFI_HANDLE) {
  return VariableSmst->SmmLocateProtocol(&SmmVariableServiceGuid, nullptr, &SmmVariableService);
}

EFI_STATUS VariableAccessInitialise(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  VariableRegionBase = FlashRegionAddress(&VariableRegionTypeGuid, 1);
  VariableRegionLength = FlashRegionSize(&VariableRegionTypeGuid, 1);
  VariableStoreStart = VariableStoreLocate();

  if (QueryInSmm()) {
    if (EFI_ERROR(SmmSystemTableLocate(&VariableSmst)) || VariableSmst == nullptr) {
      VariableSmst = nullptr;
      return EFI_SUCCESS;
    }
    if (!EFI_ERROR(VariableSmst->SmmLocateProtocol(&SmmVariableServiceGuid, nullptr,
                                                   &SmmVariableService))) {
      return EFI_SUCCESS;
    }
    SmmVariableService = nullptr;
    // Never withdrawn: the service is awaited for the life of SMM.
    VOID* Registration = nullptr;
    VariableSmst->SmmRegisterProtocolNotify(&SmmVariableServiceGuid, SmmVariableServiceNotify,
                                            &Registration);
    return EFI_SUCCESS;
  }

  VariableRuntimeServices = ModuleRuntimeServices;
  RuntimePointerRegister(&VariableRuntimeServices);
  RuntimePointerRegister(&VariableRegionBase);
  RuntimePointerRegister(&VariableStoreStart);
  ModuleBootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, VariableExitBootNotify,
                                    nullptr, &EfiEventExitBootServicesGuid,
                                    &VariableExitBootEvent);
  return EFI_SUCCESS;
}

EFI_STATUS VariableAccessFinalise(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  if (VariableExitBootEvent != nullptr) {
    ModuleBootServices->CloseEvent(VariableExitBootEvent);
    VariableExitBootEvent = nullptr;
  }
  if (VariableRuntimeServices != nullptr) {
    RuntimePointerUnregister(&VariableRuntimeServices);
    RuntimePointerUnregister(&VariableRegionBase);
    RuntimePointerUnregister(&VariableStoreStart);
  }
  return EFI_SUCCESS;
}
