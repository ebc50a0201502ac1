#include "console/GraphicsOutput.h"

#include "base/Primitives.h"
#include "console/ConsoleVariable.h"
#include "core/Module.h"
#include "devicepath/DevicePath.h"
#include "uefi/protocol/GraphicsOutput.h"
#include "uefi/protocol/PciIo.h"

namespace {

// The last node before the end-of-path node, end-of-instance nodes passed over; none when the
// path has no other node.
const EFI_DEVICE_PATH_PROTOCOL* LastNode(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  const EFI_DEVICE_PATH_PROTOCOL* Last = nullptr;
  for (const EFI_DEVICE_PATH_PROTOCOL* Node = Path; !IsEndOfPath(Node); Node = NextNode(Node)) {
    if (NodeLength(Node) < END_DEVICE_PATH_LENGTH) {
      return nullptr;
    }
    if (!IsEndNode(Node)) {
      Last = Node;
    }
  }
  return Last;
}

// Appends Addition to *List. On exhaustion the list gathered so far is dropped: a partial list
// would record some outputs of the adapter and silently leave out others.
EFI_STATUS AppendToList(EFI_DEVICE_PATH_PROTOCOL** List, const EFI_DEVICE_PATH_PROTOCOL* Addition) {
  EFI_DEVICE_PATH_PROTOCOL* Longer = DevicePathAppendInstance(*List, Addition);
  if (*List != nullptr) {
    PoolFree(*List);
  }
  *List = Longer;
  return Longer == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

EFI_STATUS Collect(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL** Result) {
  *Result = nullptr;
  EFI_GUID** Protocols = nullptr;
  UINTN ProtocolCount = 0;
  EFI_STATUS Status = ModuleBootServices->ProtocolsPerHandle(Controller, &Protocols, &ProtocolCount);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  EFI_DEVICE_PATH_PROTOCOL* List = nullptr;
  Status = EFI_SUCCESS;
  for (UINTN Index = 0; Index < ProtocolCount && !EFI_ERROR(Status); Index++) {
    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* Entries = nullptr;
    UINTN EntryCount = 0;
    EFI_STATUS InfoStatus = ModuleBootServices->OpenProtocolInformation(
        Controller, Protocols[Index], &Entries, &EntryCount);
    if (InfoStatus == EFI_OUT_OF_RESOURCES) {
      Status = InfoStatus;
      break;
    }
    if (EFI_ERROR(InfoStatus)) {
      continue;
    }
    for (UINTN Entry = 0; Entry < EntryCount && !EFI_ERROR(Status); Entry++) {
      if ((Entries[Entry].Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) == 0) {
        continue;
      }
      const EFI_HANDLE Child = Entries[Entry].ControllerHandle;
      EFI_DEVICE_PATH_PROTOCOL* ChildPath = nullptr;
      if (EFI_ERROR(ModuleBootServices->OpenProtocol(
              Child, &EFI_DEVICE_PATH_PROTOCOL::Guid, reinterpret_cast<VOID**>(&ChildPath),
              nullptr, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL)) ||
          ChildPath == nullptr) {
        continue;
      }
      const EFI_DEVICE_PATH_PROTOCOL* Last = LastNode(ChildPath);
      if (Last == nullptr) {
        continue;
      }
      if (NodeType(Last) == ACPI_DEVICE_PATH && NodeSubType(Last) == ACPI_ADR_DP) {
        if (!EFI_ERROR(ModuleBootServices->OpenProtocol(
                Child, &EFI_GRAPHICS_OUTPUT_PROTOCOL::Guid, nullptr, nullptr, nullptr,
                EFI_OPEN_PROTOCOL_TEST_PROTOCOL))) {
          Status = AppendToList(&List, ChildPath);
        }
      } else if (NodeType(Last) == HARDWARE_DEVICE_PATH && NodeSubType(Last) == HW_CONTROLLER_DP) {
        EFI_DEVICE_PATH_PROTOCOL* Below = nullptr;
        Status = Collect(Child, &Below);
        if (Status == EFI_OUT_OF_RESOURCES) {
          break;
        }
        // Any other failure below only means that controller contributes nothing.
        Status = EFI_SUCCESS;
        if (Below != nullptr) {
          Status = AppendToList(&List, Below);
          PoolFree(Below);
        }
      }
    }
    if (Entries != nullptr) {
      PoolFree(Entries);
    }
  }
  if (Protocols != nullptr) {
    PoolFree(Protocols);
  }

  if (EFI_ERROR(Status)) {
    if (List != nullptr) {
      PoolFree(List);
    }
    return Status;
  }
  *Result = List;
  return EFI_SUCCESS;
}

}  // namespace

EFI_DEVICE_PATH_PROTOCOL* CollectGraphicsOutputPaths(EFI_HANDLE Controller) {
  EFI_DEVICE_PATH_PROTOCOL* List = nullptr;
  Collect(Controller, &List);
  return List;
}

BOOLEAN AppendGraphicsOutputPaths(const EFI_DEVICE_PATH_PROTOCOL* DevicePath) {
  // LocateDevicePath moves its working pointer; each lookup starts from the beginning.
  EFI_DEVICE_PATH_PROTOCOL* Remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL*>(DevicePath);
  EFI_HANDLE Handle = nullptr;
  if (EFI_ERROR(ModuleBootServices->LocateDevicePath(&EFI_GRAPHICS_OUTPUT_PROTOCOL::Guid,
                                                     &Remaining, &Handle))) {
    return FALSE;
  }
  Remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL*>(DevicePath);
  EFI_HANDLE PciHandle = nullptr;
  if (EFI_ERROR(ModuleBootServices->LocateDevicePath(&EFI_PCI_IO_PROTOCOL::Guid, &Remaining,
                                                     &PciHandle))) {
    return FALSE;
  }
  EFI_DEVICE_PATH_PROTOCOL* List = CollectGraphicsOutputPaths(PciHandle);
  if (List != nullptr) {
    EditConsoleVariable(u"ConOutDev", List, VarAppend);
    EditConsoleVariable(u"ErrOutDev", List, VarAppend);
    PoolFree(List);
  }
  return TRUE;
}
