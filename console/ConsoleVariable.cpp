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

// Where an instance walk stands after DevicePathNextInstance gave no copy.
enum class MissingCopy { EndOfList, Unusable, PoolExhausted };

MissingCopy WhyNoCopy(const EFI_DEVICE_PATH_PROTOCOL* Instance,
                      const EFI_DEVICE_PATH_PROTOCOL* CursorAfter, UINTN InstanceSize) {
  if (CursorAfter == Instance) {
    return MissingCopy::EndOfList;
  }
  // An instance whose end-of-instance node is not 4 bytes cannot be copied on its own.
  const EFI_DEVICE_PATH_PROTOCOL* End = NodeAt(Instance, InstanceSize - END_DEVICE_PATH_LENGTH);
  return NodeLength(End) != END_DEVICE_PATH_LENGTH ? MissingCopy::Unusable
                                                   : MissingCopy::PoolExhausted;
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
  if (List == nullptr || Path == nullptr || (Remove && NewList == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  const UINTN PathSize = DevicePathSize(Path);
  if (PathSize == 0) {
    return EFI_INVALID_PARAMETER;
  }

  // Validating the whole list against its stored size once keeps every later walk of it, each
  // stopping at its end-of-path node, inside the buffer. An invalid list is walked as empty.
  const EFI_DEVICE_PATH_PROTOCOL* Cursor =
      ListSize >= END_DEVICE_PATH_LENGTH && DevicePathIsValid(List, ListSize) ? List : nullptr;
  EFI_DEVICE_PATH_PROTOCOL* Kept = nullptr;
  while (Cursor != nullptr) {
    const EFI_DEVICE_PATH_PROTOCOL* Here = Cursor;
    UINTN Size = 0;
    EFI_DEVICE_PATH_PROTOCOL* Instance = DevicePathNextInstance(&Cursor, &Size);
    if (Instance == nullptr) {
      const MissingCopy Why = WhyNoCopy(Here, Cursor, Size);
      if (Why == MissingCopy::EndOfList) {
        break;
      }
      if (Why == MissingCopy::PoolExhausted) {
        // A partial result would drop the instances not yet walked.
        if (Kept != nullptr) {
          PoolFree(Kept);
        }
        return EFI_OUT_OF_RESOURCES;
      }
      // An instance that cannot stand alone is neither a match nor carried over.
      continue;
    }

    const BOOLEAN Match = (Size == PathSize && MemCompare(Path, Instance, Size) == 0) ||
                          IsGraphicsSiblingWithin(Path, PathSize, Instance, Size);
    if (!Remove) {
      PoolFree(Instance);
      if (Match) {
        return EFI_SUCCESS;
      }
      continue;
    }
    if (!Match) {
      EFI_DEVICE_PATH_PROTOCOL* Longer = DevicePathAppendInstance(Kept, Instance);
      if (Longer == nullptr) {
        PoolFree(Instance);
        if (Kept != nullptr) {
          PoolFree(Kept);
        }
        return EFI_OUT_OF_RESOURCES;
      }
      if (Kept != nullptr) {
        PoolFree(Kept);
      }
      Kept = Longer;
    }
    PoolFree(Instance);
  }

  if (!Remove) {
    return EFI_NOT_FOUND;
  }
  *NewList = Kept;
  return EFI_SUCCESS;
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
  const BOOLEAN ListValid = List != nullptr && DataSize >= END_DEVICE_PATH_LENGTH &&
                            DevicePathIsValid(List, DataSize);

  EFI_DEVICE_PATH_PROTOCOL* NewList = nullptr;
  if (Op == VarDelete) {
    Status = ConsoleVariableMatch(List, DataSize, Path, &NewList, TRUE);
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
    Status = ConsoleVariableMatch(List, DataSize, Path, nullptr, FALSE);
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
