// The console variables: reading them, finding or removing a device path among a list's
// instances (two outputs of one graphics controller count as the same console), editing one path
// in a variable, and telling removable (hot-plug) devices apart.
//
// Variable contents are outside input (the operating system may write any of them): every walk
// over them is bounded by the size the variable store reported. Device paths handed over by the
// firmware through a protocol are trusted to be terminated.
#pragma once

#include "uefi/SystemTable.h"
#include "uefi/protocol/DevicePath.h"

enum ConsoleVarOp : UINT32 {
  VarCheck = 0,   // is the path listed?
  VarAppend = 1,  // add the path unless it is listed
  VarDelete = 2,  // remove the path and its graphics siblings
};

// Attributes of the device variables this driver writes: boot-service and runtime access.
inline constexpr UINT32 ConsoleVariableAttributes =
    EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// The variable's data (vendor EFI_GLOBAL_VARIABLE) in a new pool buffer and its size, or none
// when it is missing, unreadable or the pool is exhausted (Size is then 0).
VOID* ReadConsoleVariable(const CHAR16* Name, UINTN* Size);
// The same, telling why there is no data: EFI_NOT_FOUND for a missing variable,
// EFI_OUT_OF_RESOURCES when the pool refused, or the variable store's error.
EFI_STATUS ReadConsoleVariableStatus(const CHAR16* Name, VOID** Data, UINTN* Size);

// Looks for Path among the instances of List (ListSize bytes; nothing beyond is read). An
// instance matches when it is Path exactly or a graphics sibling of it; one closed by an end node
// longer than 4 bytes cannot stand alone as a path and matches nothing. The list is validated
// once and walked once, so the cost grows linearly with its size.
// Check mode: EFI_SUCCESS when one matches, EFI_NOT_FOUND when none does.
// Remove mode: stores the list of the instances that do not match (none when every instance
// matched) in *NewList and returns EFI_SUCCESS. Each is kept byte for byte with the separator
// that followed it; the last one kept is closed by an end-of-path node.
// A list that is not valid within ListSize is walked as an empty one. EFI_INVALID_PARAMETER for
// an absent list or path (or no place in remove mode); EFI_OUT_OF_RESOURCES when the pool gave
// out before the walk ended (nothing is stored then).
EFI_STATUS ConsoleVariableMatch(const EFI_DEVICE_PATH_PROTOCOL* List, UINTN ListSize,
                                const EFI_DEVICE_PATH_PROTOCOL* Path,
                                EFI_DEVICE_PATH_PROTOCOL** NewList, BOOLEAN Remove);

// True when both paths have a graphics address point (the first ACPI _ADR node, or a Controller
// node directly before one, before the first end node) behind equal prefixes.
BOOLEAN IsGraphicsSibling(const EFI_DEVICE_PATH_PROTOCOL* First,
                          const EFI_DEVICE_PATH_PROTOCOL* Second);
// The same walks, each kept within its path's size in bytes; a node that would cross the bound
// ends the walk as if the path had no address point there.
BOOLEAN IsGraphicsSiblingWithin(const EFI_DEVICE_PATH_PROTOCOL* First, UINTN FirstSize,
                                const EFI_DEVICE_PATH_PROTOCOL* Second, UINTN SecondSize);

// VarCheck: EFI_SUCCESS when the variable lists Path (or a graphics sibling of it), EFI_NOT_FOUND
// when it does not, EFI_INVALID_PARAMETER when the variable is missing.
// VarAppend: writes Path (which may itself be a list) as further instances unless it is listed.
// VarDelete: removes Path and its graphics siblings; a variable left without an instance is
// deleted.
EFI_STATUS EditConsoleVariable(const CHAR16* Name, const EFI_DEVICE_PATH_PROTOCOL* Path,
                               ConsoleVarOp Op);

// True when any node of any instance is a USB, USB Class, USB WWID or PC Card node.
BOOLEAN IsRemovableConsoleDevice(const EFI_DEVICE_PATH_PROTOCOL* Path);
BOOLEAN IsRemovableConsoleDeviceWithin(const EFI_DEVICE_PATH_PROTOCOL* Path, UINTN Size);
