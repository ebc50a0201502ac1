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

  // A selection variable that could not be read for want of memory says nothing: taking the
  // device as not listed would release a chosen console. It is given back unchanged for a later
  // connect.
  const EFI_STATUS ConOutCheck = EditConsoleVariable(u"ConOut", DevicePath, VarCheck);
  const EFI_STATUS ErrOutCheck = EditConsoleVariable(u"ErrOut", DevicePath, VarCheck);
  if (ConOutCheck == EFI_OUT_OF_RESOURCES || ErrOutCheck == EFI_OUT_OF_RESOURCES) {
    CloseConsoleDevice(This, Controller, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::Guid);
    return EFI_OUT_OF_RESOURCES;
  }
  const BOOLEAN InConOut = !EFI_ERROR(ConOutCheck);
  const BOOLEAN InErrOut = !EFI_ERROR(ErrOutCheck);

  // From here on every status is ignored: the controller is the driver's either way.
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
    CloseConsoleDevice(This, Controller, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::Guid);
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
  CloseConsoleDevice(This, Controller, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::Guid);
  return EFI_SUCCESS;
}
