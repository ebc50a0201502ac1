// The text-input console binding.
#pragma once

#include "uefi/protocol/DriverBinding.h"

EFI_STATUS EFIAPI TextInSupported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                  EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath);
EFI_STATUS EFIAPI TextInStart(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                              EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath);
EFI_STATUS EFIAPI TextInStop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                             UINTN NumberOfChildren, EFI_HANDLE* ChildHandleBuffer);
