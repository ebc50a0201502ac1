// Device path nodes and instances: validation, measuring, copying, appending an instance to a list
// and taking a list apart. Nodes may start at any byte address; no operation changes its inputs,
// and every path returned is a new pool buffer the caller frees with PoolFree.
#pragma once

#include "uefi/protocol/DevicePath.h"

// Largest number of nodes a valid path may have, its end node included; 0 means no limit.
inline constexpr UINT32 MaxDevicePathNodes = 0;

inline UINT8 NodeType(const EFI_DEVICE_PATH_PROTOCOL* Node) { return Node->Type; }
inline UINT8 NodeSubType(const EFI_DEVICE_PATH_PROTOCOL* Node) { return Node->SubType; }
UINT16 NodeLength(const EFI_DEVICE_PATH_PROTOCOL* Node);
const EFI_DEVICE_PATH_PROTOCOL* NextNode(const EFI_DEVICE_PATH_PROTOCOL* Node);
EFI_DEVICE_PATH_PROTOCOL* NextNode(EFI_DEVICE_PATH_PROTOCOL* Node);
inline BOOLEAN IsEndNode(const EFI_DEVICE_PATH_PROTOCOL* Node) {
  return Node->Type == END_DEVICE_PATH_TYPE;
}
inline BOOLEAN IsEndOfPath(const EFI_DEVICE_PATH_PROTOCOL* Node) {
  return Node->Type == END_DEVICE_PATH_TYPE && Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}

// True when Path is a well-formed (possibly multi-instance) path that ends, end node included,
// within MaxSize bytes. MaxSize 0 means no bound: the path must then be terminated.
BOOLEAN DevicePathIsValid(const EFI_DEVICE_PATH_PROTOCOL* Path, UINTN MaxSize);
// The same with the node limit as a parameter (0 for none), for configurations other than the
// built one.
BOOLEAN DevicePathIsValidWithLimit(const EFI_DEVICE_PATH_PROTOCOL* Path, UINTN MaxSize,
                                   UINT32 NodeLimit);

// Size in bytes including the end-of-path node; 0 for an absent or invalid path.
UINTN DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL* Path);
EFI_DEVICE_PATH_PROTOCOL* DevicePathDuplicate(const EFI_DEVICE_PATH_PROTOCOL* Path);
// First's instances followed by all of Second's; none when Second is absent, either is invalid or
// the pool is exhausted. A copy of Second when First is absent.
EFI_DEVICE_PATH_PROTOCOL* DevicePathAppendInstance(const EFI_DEVICE_PATH_PROTOCOL* First,
                                                   const EFI_DEVICE_PATH_PROTOCOL* Second);
// A copy of the instance at *Cursor, closed by an end-of-path node, and its size (end node
// included). Moves *Cursor to the next instance, or to none after the last one.
EFI_DEVICE_PATH_PROTOCOL* DevicePathNextInstance(const EFI_DEVICE_PATH_PROTOCOL** Cursor,
                                                 UINTN* Size);
