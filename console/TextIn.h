// The text-input console binding, and the two routines both console bindings share.
#pragma once

#include "uefi/protocol/DriverBinding.h"

EFI_STATUS EFIAPI TextInSupported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                  EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath);
EFI_STATUS EFIAPI TextInStart(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                              EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath);
EFI_STATUS EFIAPI TextInStop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                             UINTN NumberOfChildren, EFI_HANDLE* ChildHandleBuffer);

// Succeeds when the controller has a device path and its console protocol can be opened
// BY_DRIVER by This; leaves nothing open.
EFI_STATUS ConsoleDeviceSupported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                  const EFI_GUID* ConsoleProtocol);
// The controller's device path, opened GET_PROTOCOL by This (nothing to close).
EFI_STATUS ConsoleDevicePath(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                             EFI_DEVICE_PATH_PROTOCOL** DevicePath);
// What Start needs before it decides anything: the device path, and the console protocol opened
// BY_DRIVER by This. The error of the first open that fails.
EFI_STATUS OpenConsoleDevice(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                             const EFI_GUID* ConsoleProtocol, EFI_DEVICE_PATH_PROTOCOL** DevicePath);
// Gives up This's BY_DRIVER open of the console protocol.
VOID CloseConsoleDevice(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                        const EFI_GUID* ConsoleProtocol);
// Installs a tag (a GUID with no interface) on the controller; the status is the caller's to
// ignore.
EFI_STATUS InstallConsoleTag(EFI_HANDLE Controller, const EFI_GUID* Tag);
// Removes the tag when the controller carries it.
VOID RemoveConsoleTag(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                      const EFI_GUID* Tag);
