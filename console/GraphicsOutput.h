// Graphics-output candidate expansion: a text display on a PCI graphics adapter is recorded as
// the device paths of all the adapter's graphics outputs, so that every connector becomes a
// console candidate.
#pragma once

#include "uefi/SystemTable.h"
#include "uefi/protocol/DevicePath.h"

// True when the device sits on a PCI adapter with graphics output; the adapter's output paths
// have then been appended to ConOutDev and ErrOutDev (or nothing, when none could be gathered)
// and the device's own path is not to be recorded.
BOOLEAN AppendGraphicsOutputPaths(const EFI_DEVICE_PATH_PROTOCOL* DevicePath);

// Levels of intermediate controllers searched below the adapter; deeper ones contribute nothing.
inline constexpr UINTN MaxGraphicsControllerDepth = 8;

// The device paths of the controller's graphics-output children, searched through intermediate
// controllers (each once, however often it is met), as one list in the order found. A child
// without a device path or with an invalid one is passed over. None when there are none or the
// pool gave out.
EFI_DEVICE_PATH_PROTOCOL* CollectGraphicsOutputPaths(EFI_HANDLE Controller);
