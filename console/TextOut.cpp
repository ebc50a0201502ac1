// Interim: the console bindings arrive with the console manager. Until then the bindings accept
// no controller.
#include "console/TextOut.h"

EFI_STATUS EFIAPI TextOutSupported(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE,
                                  EFI_DEVICE_PATH_PROTOCOL*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI TextOutStart(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI TextOutStop(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE, UINTN, EFI_HANDLE*) {
  return EFI_SUCCESS;
}
