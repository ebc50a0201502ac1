/*
 * Walks, checks and copies device paths as chains of byte offsets: each node's 16-bit Length, read
 * without alignment, gives the step to the next node. Every measuring or copying call first runs
 * DevicePathIsValid with no size bound, so the unchecked walks after it stop at an end node that
 * validation has already reached. Multi-instance paths hold end-instance nodes as separators.
 * IsEndOfPath matches only the end-entire node, so walks that use it pass over separators, while
 * IsEndNode stops at either.
 */
#include "devicepath/DevicePath.h"

#include "base/Primitives.h"

UINT16 NodeLength(const EFI_DEVICE_PATH_PROTOCOL* Node) { return UnalignedLoad16(Node->Length); }

const EFI_DEVICE_PATH_PROTOCOL* NextNode(const EFI_DEVICE_PATH_PROTOCOL* Node) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(
      reinterpret_cast<const UINT8*>(Node) + NodeLength(Node));
}

EFI_DEVICE_PATH_PROTOCOL* NextNode(EFI_DEVICE_PATH_PROTOCOL* Node) {
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(reinterpret_cast<UINT8*>(Node) +
                                                     NodeLength(Node));
}

BOOLEAN DevicePathIsValidWithLimit(const EFI_DEVICE_PATH_PROTOCOL* Path, UINTN MaxSize,
                                   UINT32 NodeLimit) {
  // MaxSize 0 becomes the largest UINTN, so the bound never binds and only the end node stops the
  // walk.
  const UINTN Limit = MaxSize == 0 ? ~static_cast<UINTN>(0) : MaxSize;
  if (Path == nullptr || Limit < END_DEVICE_PATH_LENGTH) {
    return FALSE;
  }
  // Every node header read lies within the bound: the running total never passes Limit - 4.
  UINTN Total = 0;
  UINT32 Count = 0;
  const EFI_DEVICE_PATH_PROTOCOL* Node = Path;
  while (!IsEndOfPath(Node)) {
    const UINTN Length = NodeLength(Node);
    if (Length < END_DEVICE_PATH_LENGTH) {
      return FALSE;
    }
    // Refuses a length that would wrap Total before it is added.
    if (Length > ~static_cast<UINTN>(0) - Total) {
      return FALSE;
    }
    Total += Length;
    // Room for the end node is kept: with MaxSize 24 a 20-byte node passes (20 ≤ 20) and a 21-byte
    // one fails.
    if (Total > Limit - END_DEVICE_PATH_LENGTH) {
      return FALSE;
    }
    if (NodeLimit != 0) {
      Count++;
      // Only nodes before the end are counted, so with NodeLimit 3 two such nodes pass and a third
      // fails, leaving the end node as the third.
      if (Count >= NodeLimit) {
        return FALSE;
      }
    }
    Node = NextNode(Node);
  }
  // The end-entire node must be exactly 4 bytes long.
  return NodeLength(Node) == END_DEVICE_PATH_LENGTH ? TRUE : FALSE;
}

BOOLEAN DevicePathIsValid(const EFI_DEVICE_PATH_PROTOCOL* Path, UINTN MaxSize) {
  return DevicePathIsValidWithLimit(Path, MaxSize, MaxDevicePathNodes);
}

UINTN DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  if (Path == nullptr || !DevicePathIsValid(Path, 0)) {
    return 0;
  }
  const EFI_DEVICE_PATH_PROTOCOL* Node = Path;
  while (!IsEndOfPath(Node)) {
    Node = NextNode(Node);
  }
  // Offset of the end node plus its 4 bytes: nodes of 12 and 8 bytes give 20 + 4 = 24.
  return static_cast<UINTN>(reinterpret_cast<const UINT8*>(Node) -
                            reinterpret_cast<const UINT8*>(Path)) +
         END_DEVICE_PATH_LENGTH;
}

EFI_DEVICE_PATH_PROTOCOL* DevicePathDuplicate(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  const UINTN Size = DevicePathSize(Path);
  if (Size == 0) {
    return nullptr;
  }
  return static_cast<EFI_DEVICE_PATH_PROTOCOL*>(PoolAllocCopy(Size, Path));
}

EFI_DEVICE_PATH_PROTOCOL* DevicePathAppendInstance(const EFI_DEVICE_PATH_PROTOCOL* First,
                                                   const EFI_DEVICE_PATH_PROTOCOL* Second) {
  // With both absent, or Second invalid, the result is none as well.
  if (First == nullptr) {
    return DevicePathDuplicate(Second);
  }
  if (Second == nullptr) {
    return nullptr;
  }
  const UINTN FirstSize = DevicePathSize(First);
  const UINTN SecondSize = DevicePathSize(Second);
  if (FirstSize == 0 || SecondSize == 0) {
    return nullptr;
  }
  // No extra room is needed: First's 4-byte end node is reused as the separator and Second brings
  // its own end node, so 24 + 16 bytes give a 40-byte result.
  auto* Result = static_cast<UINT8*>(PoolAlloc(FirstSize + SecondSize));
  if (Result == nullptr) {
    return nullptr;
  }
  MemCopy(Result, First, FirstSize);
  // First's own end-of-path node becomes the separator; earlier separators are passed over.
  auto* Node = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(Result);
  while (!IsEndOfPath(Node)) {
    Node = NextNode(Node);
  }
  Node->SubType = END_INSTANCE_DEVICE_PATH_SUBTYPE;
  MemCopy(NextNode(Node), Second, SecondSize);
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(Result);
}

EFI_DEVICE_PATH_PROTOCOL* DevicePathNextInstance(const EFI_DEVICE_PATH_PROTOCOL** Cursor,
                                                 UINTN* Size) {
  if (Cursor == nullptr || *Cursor == nullptr) {
    if (Size != nullptr) {
      *Size = 0;
    }
    return nullptr;
  }
  const EFI_DEVICE_PATH_PROTOCOL* Start = *Cursor;
  // An invalid path returns none and leaves *Cursor and *Size as they were.
  if (!DevicePathIsValid(Start, 0)) {
    return nullptr;
  }
  const EFI_DEVICE_PATH_PROTOCOL* End = Start;
  // Stops at the first end node of either subtype, the one closing this instance.
  while (!IsEndNode(End)) {
    End = NextNode(End);
  }
  const UINTN InstanceSize = static_cast<UINTN>(reinterpret_cast<const UINT8*>(End) -
                                                reinterpret_cast<const UINT8*>(Start)) +
                             END_DEVICE_PATH_LENGTH;
  if (Size != nullptr) {
    *Size = InstanceSize;
  }
  const BOOLEAN Last = IsEndOfPath(End);
  const UINTN EndLength = NodeLength(End);
  *Cursor = Last ? nullptr : NextNode(End);

  // An instance closed by an end node longer than 4 bytes has no valid copy; the walk goes on.
  if (EndLength != END_DEVICE_PATH_LENGTH) {
    return nullptr;
  }
  auto* Copy = static_cast<EFI_DEVICE_PATH_PROTOCOL*>(PoolAllocCopy(InstanceSize, Start));
  if (Copy == nullptr) {
    return nullptr;
  }
  auto* CopyEnd = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(reinterpret_cast<UINT8*>(Copy) +
                                                             InstanceSize - END_DEVICE_PATH_LENGTH);
  // The separator copied from the list becomes an end-entire node, so the copy is a whole path: a
  // 12-byte node and its separator give a 16-byte copy with the end at offset 12.
  CopyEnd->SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  return Copy;
}
