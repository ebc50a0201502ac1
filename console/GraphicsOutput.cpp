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

// The controllers already searched in one collection. Child records come from other drivers and
// may loop (two controllers that each opened the other's protocol BY_CHILD_CONTROLLER): each
// controller is searched once, where it is first met.
struct Searched {
  EFI_HANDLE* Handles;
  UINTN Count;
  UINTN Capacity;
};

// Adds Handle to the controllers searched; *First tells whether it was new.
EFI_STATUS MarkSearched(Searched& Done, EFI_HANDLE Handle, BOOLEAN* First) {
  *First = FALSE;
  for (UINTN Index = 0; Index < Done.Count; Index++) {
    if (Done.Handles[Index] == Handle) {
      return EFI_SUCCESS;
    }
  }
  if (Done.Count == Done.Capacity) {
    const UINTN Capacity = Done.Capacity == 0 ? 8 : Done.Capacity * 2;
    auto* Larger = static_cast<EFI_HANDLE*>(PoolAlloc(Capacity * sizeof(EFI_HANDLE)));
    if (Larger == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    if (Done.Handles != nullptr) {
      MemCopy(Larger, Done.Handles, Done.Count * sizeof(EFI_HANDLE));
      PoolFree(Done.Handles);
    }
    Done.Handles = Larger;
    Done.Capacity = Capacity;
  }
  Done.Handles[Done.Count++] = Handle;
  *First = TRUE;
  return EFI_SUCCESS;
}

// The graphics-output paths below Controller, which the caller has marked searched, appended to
// *List. Only running out of pool is an error; anything else wrong with one child only means that
// child contributes nothing.
// The search recurses once per level; the depth bound keeps it within a firmware stack, which is
// small, while real adapters nest one level or two.
EFI_STATUS Collect(EFI_HANDLE Controller, UINTN Depth, Searched& Done,
                   EFI_DEVICE_PATH_PROTOCOL** List) {
  EFI_GUID** Protocols = nullptr;
  UINTN ProtocolCount = 0;
  EFI_STATUS Status = ModuleBootServices->ProtocolsPerHandle(Controller, &Protocols, &ProtocolCount);
  if (EFI_ERROR(Status)) {
    return Status == EFI_OUT_OF_RESOURCES ? Status : EFI_SUCCESS;
  }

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
        // A path that is not a valid device path cannot be recorded; its siblings still are.
        if (DevicePathIsValid(ChildPath, 0) &&
            !EFI_ERROR(ModuleBootServices->OpenProtocol(
                Child, &EFI_GRAPHICS_OUTPUT_PROTOCOL::Guid, nullptr, nullptr, nullptr,
                EFI_OPEN_PROTOCOL_TEST_PROTOCOL))) {
          Status = AppendToList(List, ChildPath);
        }
      } else if (NodeType(Last) == HARDWARE_DEVICE_PATH && NodeSubType(Last) == HW_CONTROLLER_DP &&
                 Depth < MaxGraphicsControllerDepth) {
        BOOLEAN First = FALSE;
        Status = MarkSearched(Done, Child, &First);
        if (!EFI_ERROR(Status) && First) {
          Status = Collect(Child, Depth + 1, Done, List);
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
  return Status;
}

}  // namespace

EFI_DEVICE_PATH_PROTOCOL* CollectGraphicsOutputPaths(EFI_HANDLE Controller) {
  Searched Done{nullptr, 0, 0};
  EFI_DEVICE_PATH_PROTOCOL* List = nullptr;
  BOOLEAN First = FALSE;
  EFI_STATUS Status = MarkSearched(Done, Controller, &First);
  if (!EFI_ERROR(Status)) {
    Status = Collect(Controller, 0, Done, &List);
  }
  if (Done.Handles != nullptr) {
    PoolFree(Done.Handles);
  }
  // Running out of pool part-way records none of the adapter's outputs rather than some.
  if (EFI_ERROR(Status) && List != nullptr) {
    PoolFree(List);
    List = nullptr;
  }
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
