// The protocol database: installation, removal and reinstallation, one protocol or several at once,
// and the test API's view of handles and their protocols.
#include "sim/FirmwareImpl.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "uefi/protocol/DevicePath.h"

namespace sim {

// Every registration whose GUID matches gets the handle queued on its Pending list and its event
// signalled. A handle can be queued more than once if the protocol is installed again before the
// queue is drained.
void Firmware::Impl::NotifyInstalled(H* Handle, const EFI_GUID& Protocol) {
  for (auto& Notify : F().Notifies_) {
    if (Notify->Guid == Protocol) {
      Notify->Pending.push_back(Handle);
      SignalOne(Notify->Event);
    }
  }
}

// Adds one protocol to one handle. A null *Handle creates a new record and appends it to
// HandleList_; a non-null one must resolve through Rec and must not already carry the GUID. On
// success *Handle holds the record, and Created reports whether this call made it.
EFI_STATUS Firmware::Impl::InstallOne(EFI_HANDLE* Handle, const EFI_GUID* Protocol, VOID* Interface,
                                      bool& Created) {
  Firmware& Fw = F();
  Created = false;
  if (Handle == nullptr || Protocol == nullptr) return EFI_INVALID_PARAMETER;
  H* Record = nullptr;
  if (*Handle == nullptr) {
    // The allocation check comes before anything is built, so a failure leaves the database
    // unchanged and *Handle still null.
    if (AllocationFails()) return EFI_OUT_OF_RESOURCES;
    auto Fresh = std::make_unique<H>();
    // Ids only grow and are never reused, so the "h<Id>" names from HandleName stay unique even
    // after handles are deleted.
    Fresh->Id = Fw.NextHandleId_++;
    Record = Fresh.get();
    Fw.HandleList_.push_back(std::move(Fresh));
    Created = true;
  } else {
    Record = Rec(*Handle);
    if (Record == nullptr) return EFI_INVALID_PARAMETER;
    // A GUID already on the handle is refused with the handle untouched, so each handle has at
    // most one entry per GUID.
    if (Record->Find(*Protocol) != nullptr) return EFI_INVALID_PARAMETER;
  }
  // The entry is appended after the existing ones, so Protocols() lists a handle's GUIDs in
  // install order.
  Record->Protocols.push_back(
      std::make_unique<ProtocolEntry>(ProtocolEntry{*Protocol, Interface, {}}));
  *Handle = Record;
  Log({CallKind::InstallProtocol, Record, *Protocol, {}, {}, nullptr, 0, EFI_SUCCESS});
  // Notification runs after the entry is in place, so anything it triggers already finds the
  // protocol on the handle.
  NotifyInstalled(Record, *Protocol);
  return EFI_SUCCESS;
}

// Does nothing while any protocol remains. Otherwise it removes every reference to the handle from
// the notify queues and from other handles' open records, then destroys the record. After that the
// pointer is stale and must not be dereferenced.
void Firmware::Impl::DeleteHandleIfEmpty(H* Record) {
  Firmware& Fw = F();
  if (!Record->Protocols.empty()) return;
  // Dropped from the pending queues so that a later notification never hands out a handle that no
  // longer exists.
  for (auto& Notify : Fw.Notifies_) std::erase(Notify->Pending, static_cast<EFI_HANDLE>(Record));
  // Open records that name the handle as agent or controller go with it.
  for (auto& Other : Fw.HandleList_) {
    for (auto& Entry : Other->Protocols) {
      std::erase_if(Entry->Opens, [&](const OpenRecord& Open) {
        return Open.Agent == Record || Open.Controller == Record;
      });
    }
  }
  // Destroying the unique_ptr frees the record; Record dangles from here on.
  std::erase_if(Fw.HandleList_, [&](auto& R) { return R.get() == Record; });
}

// Only EFI_NATIVE_INTERFACE is accepted. The install runs at TPL_NOTIFY, so notify functions at
// lower levels signalled by NotifyInstalled run only when the old level is restored.
EFI_STATUS EFIAPI Firmware::Impl::InstallProtocolInterface(
    EFI_HANDLE* Handle, const EFI_GUID* Protocol, EFI_INTERFACE_TYPE Type, VOID* Interface) {
  if (Type != EFI_NATIVE_INTERFACE) return EFI_INVALID_PARAMETER;
  EFI_TPL Old = RaiseTPL(TPL_NOTIFY);
  bool Created;
  EFI_STATUS Status = InstallOne(Handle, Protocol, Interface, Created);
  RestoreTPL(Old);
  return Status;
}

// Stops every driver that holds the protocol BY_DRIVER; then drops the passive opens. True when
// nothing holds the protocol open any more.
bool Firmware::Impl::ReleaseForRemoval(H* Record, const EFI_GUID& Protocol) {
  // Callers have already checked that the entry exists, so Entry is not null here.
  ProtocolEntry* Entry = Record->Find(Protocol);
  // Agents are collected first, each once, because DisconnectController changes the open list that
  // is being walked.
  std::vector<EFI_HANDLE> Agents;
  for (const OpenRecord& Open : Entry->Opens) {
    if ((Open.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) &&
        std::find(Agents.begin(), Agents.end(), Open.Agent) == Agents.end()) {
      Agents.push_back(Open.Agent);
    }
  }
  for (EFI_HANDLE Agent : Agents) F().DisconnectController(Record, Agent, nullptr);
  // The disconnects can change the handle's protocols, so the entry is looked up again. If it is
  // gone, nothing holds it open.
  Entry = Record->Find(Protocol);
  if (Entry == nullptr) return true;
  // Passive opens are simply dropped. Any open without one of these three bits is left, and it
  // makes the result false.
  std::erase_if(Entry->Opens, [](const OpenRecord& Open) {
    return (Open.Attributes & (EFI_OPEN_PROTOCOL_GET_PROTOCOL | EFI_OPEN_PROTOCOL_TEST_PROTOCOL |
                               EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL)) != 0;
  });
  return Entry->Opens.empty();
}

// DeleteEmpty is true for a single uninstall. The multiple form passes false, so the handle
// survives each removal and a rollback can put protocols back on the same record.
EFI_STATUS Firmware::Impl::UninstallOne(
    EFI_HANDLE Handle, const EFI_GUID* Protocol, VOID* Interface, bool DeleteEmpty) {
  if (Protocol == nullptr) return EFI_INVALID_PARAMETER;
  H* Record = Rec(Handle);
  if (Record == nullptr) return EFI_INVALID_PARAMETER;
  ProtocolEntry* Entry = Record->Find(*Protocol);
  // The interface must match too. A GUID that is present under another interface gives
  // EFI_NOT_FOUND.
  if (Entry == nullptr || Entry->Interface != Interface) return EFI_NOT_FOUND;
  if (!ReleaseForRemoval(Record, *Protocol)) {
    // A driver did not let go: give the controller back to the drivers and refuse.
    F().ConnectController(Record);
    return EFI_ACCESS_DENIED;
  }
  // Erasing by GUID removes exactly one entry, since InstallOne allows only one per GUID.
  std::erase_if(Record->Protocols, [&](auto& E) { return E->Guid == *Protocol; });
  Log({CallKind::UninstallProtocol, Record, *Protocol, {}, {}, nullptr, 0, EFI_SUCCESS});
  if (DeleteEmpty) DeleteHandleIfEmpty(Record);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Firmware::Impl::UninstallProtocolInterface(
    EFI_HANDLE Handle, const EFI_GUID* Protocol, VOID* Interface) {
  return UninstallOne(Handle, Protocol, Interface, true);
}

// Releases the protocol the same way uninstall does, swaps the interface in place, signals the
// matching notifications, dispatches pending ones at the current TPL and then reconnects drivers
// to the controller.
EFI_STATUS EFIAPI Firmware::Impl::ReinstallProtocolInterface(
    EFI_HANDLE Handle, const EFI_GUID* Protocol, VOID* OldInterface, VOID* NewInterface) {
  if (Protocol == nullptr) return EFI_INVALID_PARAMETER;
  H* Record = Rec(Handle);
  if (Record == nullptr) return EFI_INVALID_PARAMETER;
  ProtocolEntry* Entry = Record->Find(*Protocol);
  if (Entry == nullptr || Entry->Interface != OldInterface) return EFI_NOT_FOUND;
  if (!ReleaseForRemoval(Record, *Protocol)) {
    F().ConnectController(Record);
    return EFI_ACCESS_DENIED;
  }
  Record->Find(*Protocol)->Interface = NewInterface;
  NotifyInstalled(Record, *Protocol);
  Dispatch(F().Tpl_);
  F().ConnectController(Record);
  return EFI_SUCCESS;
}

// Reads GUID/interface pairs until a null GUID. For example, (A, pa, B, pb, NULL) gives two pairs.
// A null interface is kept as a pair.
std::vector<std::pair<const EFI_GUID*, VOID*>> Firmware::Impl::Pairs(EFI_VA_LIST& Args) {
  std::vector<std::pair<const EFI_GUID*, VOID*>> Result;
  for (;;) {
    const EFI_GUID* Guid = EFI_VA_ARG(Args, const EFI_GUID*);
    if (Guid == nullptr) break;
    VOID* Interface = EFI_VA_ARG(Args, VOID*);
    Result.emplace_back(Guid, Interface);
  }
  return Result;
}

// All or nothing. The duplicate device path check runs before any change, and the installs then
// run under TPL_NOTIFY.
EFI_STATUS Firmware::Impl::InstallMultiple(
    EFI_HANDLE* Handle, const std::vector<std::pair<const EFI_GUID*, VOID*>>& List) {
  if (Handle == nullptr) return EFI_INVALID_PARAMETER;
  // A device path already present in the database may not be installed a second time.
  for (auto& [Guid, Interface] : List) {
    if (*Guid == EFI_DEVICE_PATH_PROTOCOL::Guid && Interface != nullptr) {
      size_t Size = PathSize(Interface);
      for (auto& Other : F().HandleList_) {
        ProtocolEntry* Path = Other->Find(EFI_DEVICE_PATH_PROTOCOL::Guid);
        // Paths are compared by PathSize and then byte for byte. A size of zero never counts as a
        // duplicate.
        if (Path != nullptr && Path->Interface != nullptr && Size != 0 &&
            PathSize(Path->Interface) == Size && std::memcmp(Path->Interface, Interface, Size) == 0) {
          return EFI_ALREADY_STARTED;
        }
      }
    }
  }
  EFI_TPL Old = RaiseTPL(TPL_NOTIFY);
  // Original is kept so that a rollback hands the caller back the handle value it passed in.
  EFI_HANDLE Original = *Handle;
  EFI_STATUS Status = EFI_SUCCESS;
  size_t Installed = 0;
  // InstallOne writes the record into *Handle, so from the first pair on the rest go to the same
  // handle. For example, with a null handle and three pairs where the third repeats the first
  // GUID, Installed ends at 2 on a newly created handle.
  for (; Installed < List.size(); Installed++) {
    bool Created;
    Status = InstallOne(Handle, List[Installed].first, List[Installed].second, Created);
    if (EFI_ERROR(Status)) break;
  }
  if (EFI_ERROR(Status)) {
    // All or nothing: take back what went in, and the handle when this call created it.
    for (size_t Index = Installed; Index > 0; Index--) {
      // Removals run in reverse. DeleteEmpty is true when the handle was created here, so the last
      // removal deletes it. The rollback's own UninstallProtocol records appear in the log.
      UninstallOne(*Handle, List[Index - 1].first, List[Index - 1].second, Original == nullptr);
    }
    *Handle = Original;
  }
  RestoreTPL(Old);
  return Status;
}

EFI_STATUS EFIAPI Firmware::Impl::InstallMultipleProtocolInterfaces(EFI_HANDLE* Handle, ...) {
  EFI_VA_LIST Args;
  EFI_VA_START(Args, Handle);
  auto List = Pairs(Args);
  EFI_VA_END(Args);
  EFI_STATUS Status = InstallMultiple(Handle, List);
  // Logged after the install with the handle as it ended up, which is null if a created handle was
  // rolled back. All GUIDs passed are listed, including ones that never went in.
  CallRecord Record{CallKind::InstallMultiple, Handle ? *Handle : nullptr, {}, {}, {}, nullptr, 0,
                    Status};
  for (auto& Pair : List) Record.Guids.push_back(*Pair.first);
  Log(std::move(Record));
  return Status;
}

EFI_STATUS EFIAPI Firmware::Impl::UninstallMultipleProtocolInterfaces(EFI_HANDLE Handle, ...) {
  EFI_VA_LIST Args;
  EFI_VA_START(Args, Handle);
  auto List = Pairs(Args);
  EFI_VA_END(Args);
  EFI_STATUS Status = EFI_SUCCESS;
  size_t Removed = 0;
  H* Record = Rec(Handle);
  // An unknown handle fails before any removal, and with Record null no rollback is attempted.
  if (Record == nullptr) Status = EFI_INVALID_PARAMETER;
  for (; !EFI_ERROR(Status) && Removed < List.size(); Removed++) {
    // Removed counts only successful removals, because the break skips the increment.
    Status = UninstallOne(Handle, List[Removed].first, List[Removed].second, false);
    if (EFI_ERROR(Status)) break;
  }
  if (EFI_ERROR(Status) && Record != nullptr) {
    // All or nothing: put back what was removed.
    for (size_t Index = 0; Index < Removed; Index++) {
      bool Created;
      // InstallOne overwrites the handle variable it is given, so a copy is passed. Reinstalled
      // entries go to the end of the protocol list and trigger notifications again.
      EFI_HANDLE Same = Handle;
      InstallOne(&Same, List[Index].first, List[Index].second, Created);
    }
    // Any failure is reported as EFI_INVALID_PARAMETER, whatever UninstallOne returned, for
    // example EFI_NOT_FOUND or EFI_ACCESS_DENIED.
    Status = EFI_INVALID_PARAMETER;
  } else if (Record != nullptr) {
    // The handle is deleted only once everything asked for is gone, and only if no other protocol
    // remains.
    DeleteHandleIfEmpty(Record);
  }
  CallRecord Entry{CallKind::UninstallMultiple, Handle, {}, {}, {}, nullptr, 0, Status};
  for (auto& Pair : List) Entry.Guids.push_back(*Pair.first);
  Log(std::move(Entry));
  return Status;
}

// The C++ entry points for device models call Impl directly, not through the traced table entries.
EFI_STATUS Firmware::InstallProtocol(
    EFI_HANDLE* Handle, const EFI_GUID& Protocol, void* Interface) {
  return Impl::InstallProtocolInterface(Handle, &Protocol, EFI_NATIVE_INTERFACE, Interface);
}

EFI_STATUS Firmware::UninstallProtocol(EFI_HANDLE Handle, const EFI_GUID& Protocol,
                                       void* Interface) {
  return Impl::UninstallProtocolInterface(Handle, &Protocol, Interface);
}

// ReinstallProtocolInterface adds no ReinstallProtocol record of its own; only TracedReinstall
// logs one.
EFI_STATUS Firmware::ReinstallProtocol(EFI_HANDLE Handle, const EFI_GUID& Protocol, void* Old,
                                       void* New) {
  return Impl::ReinstallProtocolInterface(Handle, &Protocol, Old, New);
}

// Compares pointers without dereferencing them, so a stale handle can be tested.
bool Firmware::IsHandle(EFI_HANDLE Handle) const {
  for (auto& Record : HandleList_) {
    if (Record.get() == Handle) return true;
  }
  return false;
}

// An unknown handle gives false and is not dereferenced.
bool Firmware::HasProtocol(EFI_HANDLE Handle, const EFI_GUID& Protocol) const {
  auto* Record = Impl::Rec(Handle);
  return Record != nullptr && Record->Find(Protocol) != nullptr;
}

void* Firmware::Interface(EFI_HANDLE Handle, const EFI_GUID& Protocol) const {
  auto* Record = Impl::Rec(Handle);
  auto* Entry = Record ? Record->Find(Protocol) : nullptr;
  return Entry ? Entry->Interface : nullptr;
}

std::vector<EFI_GUID> Firmware::Protocols(EFI_HANDLE Handle) const {
  std::vector<EFI_GUID> Result;
  if (auto* Record = Impl::Rec(Handle)) {
    for (auto& Entry : Record->Protocols) Result.push_back(Entry->Guid);
  }
  return Result;
}

// Handles come out in creation order.
std::vector<EFI_HANDLE> Firmware::Handles() const {
  std::vector<EFI_HANDLE> Result;
  for (auto& Record : HandleList_) Result.push_back(Record.get());
  return Result;
}

std::vector<EFI_HANDLE> Firmware::HandlesWith(const EFI_GUID& Protocol) const {
  std::vector<EFI_HANDLE> Result;
  for (auto& Record : HandleList_) {
    if (Record->Find(Protocol)) Result.push_back(Record.get());
  }
  return Result;
}

// Returns "none" for null and "stale" for a pointer no longer in the list, such as one deleted by
// DeleteHandleIfEmpty.
std::string Firmware::HandleName(EFI_HANDLE Handle) const {
  if (Handle == nullptr) return "none";
  for (auto& Record : HandleList_) {
    if (Record.get() == Handle) return "h" + std::to_string(Record->Id);
  }
  return "stale";
}

}  // namespace sim
