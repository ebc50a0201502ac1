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
// Installs a tag (a GUID with no interface) on the controller; the status is the caller's to
// ignore.
EFI_STATUS InstallConsoleTag(EFI_HANDLE Controller, const EFI_GUID* Tag);
// Removes the tag when the controller carries it.
VOID RemoveConsoleTag(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                      const EFI_GUID* Tag);
