#include "console/TextOut.h"

#include "console/ConsoleTags.h"
#include "console/ConsoleVariable.h"
#include "console/GraphicsOutput.h"
#include "console/TextIn.h"
#include "core/Module.h"
#include "uefi/protocol/DevicePath.h"
#include "uefi/protocol/SimpleTextOut.h"

EFI_STATUS EFIAPI TextOutSupported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                   EFI_DEVICE_PATH_PROTOCOL*) {
  return ConsoleDeviceSupported(This, Controller, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::Guid);
}

EFI_STATUS EFIAPI TextOutStart(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                               EFI_DEVICE_PATH_PROTOCOL*) {
  EFI_DEVICE_PATH_PROTOCOL* DevicePath = nullptr;
  EFI_STATUS Status =
      OpenConsoleDevice(This, Controller, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::Guid, &DevicePath);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  // From here on every status is ignored: the controller is the driver's either way.
  const BOOLEAN InConOut = !EFI_ERROR(EditConsoleVariable(u"ConOut", DevicePath, VarCheck));
  const BOOLEAN InErrOut = !EFI_ERROR(EditConsoleVariable(u"ErrOut", DevicePath, VarCheck));

  if (IsRemovableConsoleDevice(DevicePath)) {
    // A hot-plugged display is an active console output at once, never standard error.
    InstallConsoleTag(Controller, &ConsoleOutDeviceGuid);
    if (InConOut) {
      EditConsoleVariable(u"ConOutDev", DevicePath, VarAppend);
    }
    if (InErrOut) {
      EditConsoleVariable(u"ErrOutDev", DevicePath, VarAppend);
    }
    return EFI_SUCCESS;
  }

  if (!AppendGraphicsOutputPaths(DevicePath)) {
    EditConsoleVariable(u"ConOutDev", DevicePath, VarAppend);
    EditConsoleVariable(u"ErrOutDev", DevicePath, VarAppend);
  }
  BOOLEAN NeedClose = TRUE;
  if (InConOut) {
    InstallConsoleTag(Controller, &ConsoleOutDeviceGuid);
    NeedClose = FALSE;
  }
  if (InErrOut) {
    InstallConsoleTag(Controller, &StandardErrorDeviceGuid);
    NeedClose = FALSE;
  }
  if (NeedClose) {
    // Recorded as a candidate only; the driver does not manage it.
    ModuleBootServices->CloseProtocol(Controller, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::Guid,
                                      This->DriverBindingHandle, Controller);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextOutStop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, UINTN,
                              EFI_HANDLE*) {
  EFI_DEVICE_PATH_PROTOCOL* DevicePath = nullptr;
  if (!EFI_ERROR(ConsoleDevicePath(This, Controller, &DevicePath))) {
    // Deleting also removes the graphics siblings, so the adapter's other outputs go too.
    EditConsoleVariable(u"ConOutDev", DevicePath, VarDelete);
    EditConsoleVariable(u"ErrOutDev", DevicePath, VarDelete);
  }
  RemoveConsoleTag(This, Controller, &ConsoleOutDeviceGuid);
  RemoveConsoleTag(This, Controller, &StandardErrorDeviceGuid);
  ModuleBootServices->CloseProtocol(Controller, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::Guid,
                                    This->DriverBindingHandle, Controller);
  return EFI_SUCCESS;
}
