/*
 * Implements the text-input driver binding and the helpers the text-output binding also calls;
 * each helper opens with This->DriverBindingHandle as agent and Controller as controller, so every
 * close matches an earlier open. Supported only probes and leaves nothing open. Start opens the
 * device path and the input protocol BY_DRIVER, checks the path against ConIn, then records it in
 * ConInDev, tags it with ConsoleInDeviceGuid, or closes it again as a mere candidate. Stop undoes
 * all three whether or not Start kept the device.
 */
#include "console/TextIn.h"

#include "console/ConsoleTags.h"
#include "console/ConsoleVariable.h"
#include "core/Module.h"
#include "uefi/protocol/DevicePath.h"
#include "uefi/protocol/SimpleTextIn.h"

EFI_STATUS ConsoleDeviceSupported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                  const EFI_GUID* ConsoleProtocol) {
  const EFI_HANDLE Agent = This->DriverBindingHandle;
  // TEST_PROTOCOL with no interface pointer only checks that the path is there, so there is
  // nothing to close.
  EFI_STATUS Status = ModuleBootServices->OpenProtocol(Controller, &EFI_DEVICE_PATH_PROTOCOL::Guid,
                                                       nullptr, Agent, Controller,
                                                       EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The BY_DRIVER open refuses a controller this or another driver already manages.
  VOID* Interface = nullptr;
  Status = ModuleBootServices->OpenProtocol(Controller, ConsoleProtocol, &Interface, Agent,
                                            Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Closed at once so that Supported leaves the controller as it found it; Start opens it again.
  ModuleBootServices->CloseProtocol(Controller, ConsoleProtocol, Agent, Controller);
  return EFI_SUCCESS;
}

EFI_STATUS ConsoleDevicePath(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                             EFI_DEVICE_PATH_PROTOCOL** DevicePath) {
  *DevicePath = nullptr;
  // A GET_PROTOCOL open takes no close, so callers can use the path and simply return.
  return ModuleBootServices->OpenProtocol(Controller, &EFI_DEVICE_PATH_PROTOCOL::Guid,
                                          reinterpret_cast<VOID**>(DevicePath),
                                          This->DriverBindingHandle, Controller,
                                          EFI_OPEN_PROTOCOL_GET_PROTOCOL);
}

EFI_STATUS OpenConsoleDevice(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                             const EFI_GUID* ConsoleProtocol, EFI_DEVICE_PATH_PROTOCOL** DevicePath) {
  EFI_STATUS Status = ConsoleDevicePath(This, Controller, DevicePath);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  VOID* Interface = nullptr;
  // When this open fails, *DevicePath is already set but nothing is held, so the caller returns
  // without closing.
  return ModuleBootServices->OpenProtocol(Controller, ConsoleProtocol, &Interface,
                                          This->DriverBindingHandle, Controller,
                                          EFI_OPEN_PROTOCOL_BY_DRIVER);
}

VOID CloseConsoleDevice(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                        const EFI_GUID* ConsoleProtocol) {
  ModuleBootServices->CloseProtocol(Controller, ConsoleProtocol, This->DriverBindingHandle,
                                    Controller);
}

EFI_STATUS InstallConsoleTag(EFI_HANDLE Controller, const EFI_GUID* Tag) {
  // Copied because the install takes a pointer to the handle; the copy keeps Controller as passed.
  // The first nullptr is the tag's empty interface, the second ends the list.
  EFI_HANDLE Handle = Controller;
  return ModuleBootServices->InstallMultipleProtocolInterfaces(&Handle, Tag, nullptr, nullptr);
}

VOID RemoveConsoleTag(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                      const EFI_GUID* Tag) {
  EFI_STATUS Status = ModuleBootServices->OpenProtocol(
      Controller, Tag, nullptr, This->DriverBindingHandle, Controller,
      EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
  // Uninstalls only a tag that is present, so calling this on a controller Start never tagged does
  // nothing.
  if (!EFI_ERROR(Status)) {
    ModuleBootServices->UninstallMultipleProtocolInterfaces(Controller, Tag, nullptr, nullptr);
  }
}

EFI_STATUS EFIAPI TextInSupported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                  EFI_DEVICE_PATH_PROTOCOL*) {
  return ConsoleDeviceSupported(This, Controller, &EFI_SIMPLE_TEXT_INPUT_PROTOCOL::Guid);
}

EFI_STATUS EFIAPI TextInStart(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                              EFI_DEVICE_PATH_PROTOCOL*) {
  EFI_DEVICE_PATH_PROTOCOL* DevicePath = nullptr;
  EFI_STATUS Status =
      OpenConsoleDevice(This, Controller, &EFI_SIMPLE_TEXT_INPUT_PROTOCOL::Guid, &DevicePath);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  // A ConIn that could not be read for want of memory says nothing: taking the device as not
  // listed would release a chosen console. It is given back unchanged for a later connect.
  Status = EditConsoleVariable(u"ConIn", DevicePath, VarCheck);
  if (Status == EFI_OUT_OF_RESOURCES) {
    CloseConsoleDevice(This, Controller, &EFI_SIMPLE_TEXT_INPUT_PROTOCOL::Guid);
    return Status;
  }
  // Any other error from the check counts as not listed.
  const BOOLEAN Listed = !EFI_ERROR(Status);

  // From here on every status is ignored: the controller is the driver's either way.
  if (IsRemovableConsoleDevice(DevicePath)) {
    // A hot-plugged device is made active at once; it is recorded only when chosen.
    InstallConsoleTag(Controller, &ConsoleInDeviceGuid);
    // Removable device: the tag is always installed, but the ConInDev entry is added only when the
    // device is listed.
    if (Listed) {
      EditConsoleVariable(u"ConInDev", DevicePath, VarAppend);
    }
  } else {
    // Fixed device: the ConInDev entry is always added, but the tag is installed only when the
    // device is listed.
    EditConsoleVariable(u"ConInDev", DevicePath, VarAppend);
    if (Listed) {
      InstallConsoleTag(Controller, &ConsoleInDeviceGuid);
    } else {
      // Recorded as a candidate only; the driver does not manage it.
      CloseConsoleDevice(This, Controller, &EFI_SIMPLE_TEXT_INPUT_PROTOCOL::Guid);
    }
  }
  // Success is returned even when the device was closed again as a mere candidate.
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextInStop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, UINTN,
                             EFI_HANDLE*) {
  EFI_DEVICE_PATH_PROTOCOL* DevicePath = nullptr;
  if (!EFI_ERROR(ConsoleDevicePath(This, Controller, &DevicePath))) {
    // Without a device path the ConInDev entry is left alone, but the tag and the open are still
    // undone.
    EditConsoleVariable(u"ConInDev", DevicePath, VarDelete);
  }
  RemoveConsoleTag(This, Controller, &ConsoleInDeviceGuid);
  // Closing last matches Start's BY_DRIVER open; for a candidate Start already closed it, and the
  // ignored status covers that.
  CloseConsoleDevice(This, Controller, &EFI_SIMPLE_TEXT_INPUT_PROTOCOL::Guid);
  return EFI_SUCCESS;
}
