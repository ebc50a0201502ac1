// The text-output console binding.
#pragma once

#include "uefi/protocol/DriverBinding.h"

EFI_STATUS EFIAPI TextOutSupported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                   EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath);
// Works like TextInStart, but checks both ConOut and ErrOut; a fixed display on a graphics adapter
// is recorded as the adapter's output paths instead of its own.
EFI_STATUS EFIAPI TextOutStart(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                               EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath);
EFI_STATUS EFIAPI TextOutStop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                              UINTN NumberOfChildren, EFI_HANDLE* ChildHandleBuffer);
