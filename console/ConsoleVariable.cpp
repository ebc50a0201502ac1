#include "console/ConsoleVariable.h"

#include "base/Primitives.h"
#include "core/Module.h"
#include "devicepath/DevicePath.h"

namespace {

constexpr UINTN Unbounded = ~static_cast<UINTN>(0);

const EFI_DEVICE_PATH_PROTOCOL* NodeAt(const EFI_DEVICE_PATH_PROTOCOL* Path, UINTN Offset) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(reinterpret_cast<const UINT8*>(Path) +
                                                           Offset);
}

BOOLEAN IsAcpiAdr(const EFI_DEVICE_PATH_PROTOCOL* Node) {
  return NodeType(Node) == ACPI_DEVICE_PATH && NodeSubType(Node) == ACPI_ADR_DP;
}

// Length of the prefix before the graphics address point of the path's first instance. The walk
// reads no node header beyond Size bytes and stops at a node that would run past them.
BOOLEAN GraphicsPrefix(const EFI_DEVICE_PATH_PROTOCOL* Path, UINTN Size, UINTN* PrefixLength) {
  if (Size < END_DEVICE_PATH_LENGTH) {
    return FALSE;
  }
  for (UINTN Offset = 0; Offset <= Size - END_DEVICE_PATH_LENGTH;) {
    const EFI_DEVICE_PATH_PROTOCOL* Node = NodeAt(Path, Offset);
    if (IsEndNode(Node)) {
      return FALSE;
    }
    const UINTN Length = NodeLength(Node);
    if (Length < END_DEVICE_PATH_LENGTH || Length > Size - Offset) {
      return FALSE;
    }
    if (IsAcpiAdr(Node)) {
      *PrefixLength = Offset;
      return TRUE;
    }
    // A controller of the adapter directly before the output address belongs to the address.
    if (NodeType(Node) == HARDWARE_DEVICE_PATH && NodeSubType(Node) == HW_CONTROLLER_DP &&
        Length <= Size - Offset - END_DEVICE_PATH_LENGTH && IsAcpiAdr(NodeAt(Path, Offset + Length))) {
      *PrefixLength = Offset;
      return TRUE;
    }
    Offset += Length;
  }
  return FALSE;
}

// Bytes of List up to and including its end-of-path node when it is a valid list within
// ListSize; 0 when it is not.
UINTN ValidListSize(const EFI_DEVICE_PATH_PROTOCOL* List, UINTN ListSize) {
  if (List == nullptr || ListSize < END_DEVICE_PATH_LENGTH || !DevicePathIsValid(List, ListSize)) {
    return 0;
  }
  UINTN Offset = 0;
  while (!IsEndOfPath(NodeAt(List, Offset))) {
    Offset += NodeLength(NodeAt(List, Offset));
  }
  return Offset + END_DEVICE_PATH_LENGTH;
}

// The instance's closing end node (either kind). Only for lists already validated: every node
// is then at least a header long and an end-of-path node comes before the bound.
const EFI_DEVICE_PATH_PROTOCOL* InstanceEnd(const EFI_DEVICE_PATH_PROTOCOL* Instance) {
  while (!IsEndNode(Instance)) {
    Instance = NextNode(Instance);
  }
  return Instance;
}

// The walk behind ConsoleVariableMatch over a list known to be valid within ListSize bytes (0:
// an invalid list, walked as empty). Each instance is looked at in place, once; a remove builds
// its result in one buffer, so the cost grows with the list's size and no more.
EFI_STATUS MatchInList(const EFI_DEVICE_PATH_PROTOCOL* List, UINTN ListSize,
                       const EFI_DEVICE_PATH_PROTOCOL* Path, UINTN PathSize,
                       EFI_DEVICE_PATH_PROTOCOL** NewList, BOOLEAN Remove) {
  UINT8* Kept = nullptr;
  UINTN KeptSize = 0;
  UINTN LastKeptEnd = 0;  // offset in Kept of the end node closing the last instance kept
  for (UINTN Offset = 0; Offset < ListSize;) {
    const EFI_DEVICE_PATH_PROTOCOL* Instance = NodeAt(List, Offset);
    const EFI_DEVICE_PATH_PROTOCOL* End = InstanceEnd(Instance);
    const UINTN NodesSize = static_cast<UINTN>(reinterpret_cast<const UINT8*>(End) -
                                               reinterpret_cast<const UINT8*>(Instance));
    const UINTN EndSize = NodeLength(End);
    // An instance closed by an end node longer than its header cannot stand alone as a path:
    // it matches nothing, and a remove keeps it like any other entry that does not match.
    const UINTN Size = NodesSize + END_DEVICE_PATH_LENGTH;
    const BOOLEAN Match =
        EndSize == END_DEVICE_PATH_LENGTH &&
        ((Size == PathSize && MemCompare(Path, Instance, NodesSize) == 0) ||
         IsGraphicsSiblingWithin(Path, PathSize, Instance, Size));
    if (!Remove) {
      if (Match) {
        return EFI_SUCCESS;
      }
    } else if (!Match) {
      if (Kept == nullptr) {
        // What is kept fits in what is left of the list.
        Kept = static_cast<UINT8*>(PoolAlloc(ListSize - Offset));
        if (Kept == nullptr) {
          return EFI_OUT_OF_RESOURCES;
        }
      }
      // The entry goes over byte for byte, its separator included.
      MemCopy(Kept + KeptSize, Instance, NodesSize + EndSize);
      LastKeptEnd = KeptSize + NodesSize;
      KeptSize += NodesSize + EndSize;
    }
    if (IsEndOfPath(End)) {
      break;
    }
    Offset += NodesSize + EndSize;
  }

  if (!Remove) {
    return EFI_NOT_FOUND;
  }
  if (Kept != nullptr) {
    // The last entry kept closes the list; an end-of-path node is always a bare header.
    auto* Close = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(Kept + LastKeptEnd);
    Close->Type = END_DEVICE_PATH_TYPE;
    Close->SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE;
    Close->Length[0] = END_DEVICE_PATH_LENGTH;
    Close->Length[1] = 0;
  }
  *NewList = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(Kept);
  return EFI_SUCCESS;
}

// ConsoleVariableMatch with the list's valid size (0 for an invalid list) and the path's size
// measured by the caller.
EFI_STATUS Match(const EFI_DEVICE_PATH_PROTOCOL* List, UINTN ListSize,
                 const EFI_DEVICE_PATH_PROTOCOL* Path, UINTN PathSize,
                 EFI_DEVICE_PATH_PROTOCOL** NewList, BOOLEAN Remove) {
  if (List == nullptr || Path == nullptr || PathSize == 0 || (Remove && NewList == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  return MatchInList(List, ListSize, Path, PathSize, NewList, Remove);
}

}  // namespace

EFI_STATUS ReadConsoleVariableStatus(const CHAR16* Name, VOID** Data, UINTN* Size) {
  *Data = nullptr;
  *Size = 0;
  UINTN Needed = 0;
  EFI_STATUS Status = ModuleRuntimeServices->GetVariable(Name, &EfiGlobalVariableGuid, nullptr,
                                                         &Needed, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    // A variable with no data cannot exist; a store that claims one is not answering sensibly.
    return EFI_ERROR(Status) ? Status : EFI_DEVICE_ERROR;
  }
  VOID* Buffer = PoolAlloc(Needed);
  if (Buffer == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Filled = Needed;
  Status = ModuleRuntimeServices->GetVariable(Name, &EfiGlobalVariableGuid, nullptr, &Filled,
                                              Buffer);
  if (EFI_ERROR(Status)) {
    PoolFree(Buffer);
    return Status;
  }
  *Data = Buffer;
  *Size = Filled < Needed ? Filled : Needed;
  return EFI_SUCCESS;
}

VOID* ReadConsoleVariable(const CHAR16* Name, UINTN* Size) {
  VOID* Data = nullptr;
  UINTN DataSize = 0;
  ReadConsoleVariableStatus(Name, &Data, &DataSize);
  if (Size != nullptr) {
    *Size = DataSize;
  }
  return Data;
}

BOOLEAN IsGraphicsSiblingWithin(const EFI_DEVICE_PATH_PROTOCOL* First, UINTN FirstSize,
                                const EFI_DEVICE_PATH_PROTOCOL* Second, UINTN SecondSize) {
  if (First == nullptr || Second == nullptr) {
    return FALSE;
  }
  UINTN FirstPrefix = 0;
  UINTN SecondPrefix = 0;
  if (!GraphicsPrefix(First, FirstSize, &FirstPrefix) ||
      !GraphicsPrefix(Second, SecondSize, &SecondPrefix) || FirstPrefix != SecondPrefix) {
    return FALSE;
  }
  return MemCompare(First, Second, FirstPrefix) == 0 ? TRUE : FALSE;
}

BOOLEAN IsGraphicsSibling(const EFI_DEVICE_PATH_PROTOCOL* First,
                          const EFI_DEVICE_PATH_PROTOCOL* Second) {
  return IsGraphicsSiblingWithin(First, Unbounded, Second, Unbounded);
}

BOOLEAN IsRemovableConsoleDeviceWithin(const EFI_DEVICE_PATH_PROTOCOL* Path, UINTN Size) {
  if (Path == nullptr || Size < END_DEVICE_PATH_LENGTH) {
    return FALSE;
  }
  for (UINTN Offset = 0; Offset <= Size - END_DEVICE_PATH_LENGTH;) {
    const EFI_DEVICE_PATH_PROTOCOL* Node = NodeAt(Path, Offset);
    if (IsEndOfPath(Node)) {
      return FALSE;
    }
    const UINT8 Type = NodeType(Node);
    const UINT8 SubType = NodeSubType(Node);
    if (Type == MESSAGING_DEVICE_PATH &&
        (SubType == MSG_USB_DP || SubType == MSG_USB_CLASS_DP || SubType == MSG_USB_WWID_DP)) {
      return TRUE;
    }
    if (Type == HARDWARE_DEVICE_PATH && SubType == HW_PCCARD_DP) {
      return TRUE;
    }
    const UINTN Length = NodeLength(Node);
    if (Length < END_DEVICE_PATH_LENGTH || Length > Size - Offset) {
      return FALSE;
    }
    Offset += Length;
  }
  return FALSE;
}

BOOLEAN IsRemovableConsoleDevice(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  return IsRemovableConsoleDeviceWithin(Path, Unbounded);
}

EFI_STATUS ConsoleVariableMatch(const EFI_DEVICE_PATH_PROTOCOL* List, UINTN ListSize,
                                const EFI_DEVICE_PATH_PROTOCOL* Path,
                                EFI_DEVICE_PATH_PROTOCOL** NewList, BOOLEAN Remove) {
  // Validating the whole list against its stored size once keeps the walk, which stops at the
  // end-of-path node, inside the buffer. An invalid list is walked as empty.
  return Match(List, ValidListSize(List, ListSize), Path, DevicePathSize(Path), NewList, Remove);
}

EFI_STATUS EditConsoleVariable(const CHAR16* Name, const EFI_DEVICE_PATH_PROTOCOL* Path,
                               ConsoleVarOp Op) {
  if (Op != VarCheck && Op != VarAppend && Op != VarDelete) {
    return EFI_INVALID_PARAMETER;
  }
  VOID* Data = nullptr;
  UINTN DataSize = 0;
  EFI_STATUS Status = ReadConsoleVariableStatus(Name, &Data, &DataSize);
  if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) {
    // The variable exists but could not be read: an edit made without it would lose its
    // instances.
    return Status;
  }
  const auto* List = static_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Data);
  const UINTN ListSize = ValidListSize(List, DataSize);
  const BOOLEAN ListValid = ListSize != 0;
  const UINTN PathSize = DevicePathSize(Path);

  EFI_DEVICE_PATH_PROTOCOL* NewList = nullptr;
  if (Op == VarDelete) {
    Status = Match(List, ListSize, Path, PathSize, &NewList, TRUE);
    if (Data != nullptr) {
      PoolFree(Data);
    }
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (!ListValid) {
      // Unreadable contents are left as they are.
      return EFI_SUCCESS;
    }
    if (NewList == nullptr) {
      // Nothing is left: the variable goes rather than keep listing the removed device.
      return ModuleRuntimeServices->SetVariable(Name, &EfiGlobalVariableGuid,
                                                ConsoleVariableAttributes, 0, nullptr);
    }
  } else {
    Status = Match(List, ListSize, Path, PathSize, nullptr, FALSE);
    if (Op == VarCheck || !EFI_ERROR(Status) || Status == EFI_OUT_OF_RESOURCES ||
        (List != nullptr && !ListValid)) {
      if (Data != nullptr) {
        PoolFree(Data);
      }
      // Invalid contents cannot be extended.
      return Op == VarAppend && List != nullptr && !ListValid ? EFI_OUT_OF_RESOURCES : Status;
    }
    NewList = DevicePathAppendInstance(List, Path);
    if (Data != nullptr) {
      PoolFree(Data);
    }
    if (NewList == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
  }

  Status = ModuleRuntimeServices->SetVariable(Name, &EfiGlobalVariableGuid,
                                              ConsoleVariableAttributes,
                                              DevicePathSize(NewList), NewList);
  PoolFree(NewList);
  return Status;
}
