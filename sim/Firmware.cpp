#include "sim/Firmware.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "sim/Devices.h"
#include "sim/ExitBootRule.h"
#include "uefi/protocol/DevicePath.h"
#include "uefi/protocol/DriverBinding.h"
#include "uefi/protocol/LoadedImage.h"

bool operator==(const EFI_GUID& A, const EFI_GUID& B) { return std::memcmp(&A, &B, sizeof A) == 0; }
bool operator<(const EFI_GUID& A, const EFI_GUID& B) { return std::memcmp(&A, &B, sizeof A) < 0; }

namespace sim {

std::string GuidText(const EFI_GUID& G) {
  char Text[40];
  std::snprintf(Text, sizeof Text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", G.Data1,
                G.Data2, G.Data3, G.Data4[0], G.Data4[1], G.Data4[2], G.Data4[3], G.Data4[4],
                G.Data4[5], G.Data4[6], G.Data4[7]);
  return Text;
}

struct Firmware::ProtocolEntry {
  EFI_GUID Guid;
  void* Interface;
  std::vector<OpenRecord> Opens;
};

struct Firmware::HandleRecord {
  uint64_t Id;
  std::vector<std::unique_ptr<ProtocolEntry>> Protocols;  // installation order

  ProtocolEntry* Find(const EFI_GUID& Guid) {
    for (auto& Entry : Protocols) {
      if (Entry->Guid == Guid) return Entry.get();
    }
    return nullptr;
  }
};

struct Firmware::EventRecord {
  UINT32 Type;
  EFI_TPL NotifyTpl;
  EFI_EVENT_NOTIFY Function;
  void* Context;
  bool HasGroup;
  EFI_GUID Group;
  bool Signaled;
  bool Queued;
  uint64_t QueueOrder;
};

struct Firmware::NotifyRecord {
  EFI_GUID Guid;
  EventRecord* Event;
  std::vector<EFI_HANDLE> Pending;  // handles installed since registration, not yet located
};

namespace {

Firmware* CurrentFirmware = nullptr;
uint64_t QueueCounter = 0;

bool IsEnd(const uint8_t* Node) { return Node[0] == END_DEVICE_PATH_TYPE; }
uint16_t NodeLen(const uint8_t* Node) { return static_cast<uint16_t>(Node[2] | (Node[3] << 8)); }

// Bytes of a device path's first instance before its end node, or -1 when the path is malformed
// within a generous bound (the simulator must not crash on what a test installs).
long InstanceLength(const void* Path) {
  const auto* P = static_cast<const uint8_t*>(Path);
  long Offset = 0;
  while (Offset < 65536) {
    if (IsEnd(P + Offset)) return Offset;
    uint16_t Len = NodeLen(P + Offset);
    if (Len < 4) return -1;
    Offset += Len;
  }
  return -1;
}

// Size of a whole device path including its end-of-path node, or 0 when malformed.
size_t PathSize(const void* Path) {
  const auto* P = static_cast<const uint8_t*>(Path);
  size_t Offset = 0;
  while (Offset < 65536) {
    uint16_t Len = NodeLen(P + Offset);
    if (Len < 4) return 0;
    if (P[Offset] == END_DEVICE_PATH_TYPE && P[Offset + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
      return Offset + Len;
    }
    Offset += Len;
  }
  return 0;
}

bool ValidTpl(EFI_TPL Tpl) { return Tpl > TPL_APPLICATION && Tpl < TPL_HIGH_LEVEL; }

}  // namespace

// Every service the tables expose, as EFIAPI functions dispatching to the current firmware.
struct Firmware::Impl {
  using H = HandleRecord;

  static Firmware& F() { return Firmware::Current(); }

  static H* Rec(EFI_HANDLE Handle) {
    if (Handle == nullptr) return nullptr;
    for (auto& Record : F().HandleList_) {
      if (Record.get() == Handle) return Record.get();
    }
    return nullptr;
  }

  static EventRecord* Evt(EFI_EVENT Event) {
    for (auto& Record : F().Events_) {
      if (Record.get() == Event) return Record.get();
    }
    return nullptr;
  }

  static void Log(CallRecord Record) { F().Calls_.push_back(std::move(Record)); }

  // ---- Allocation ----
  static bool AllocationFails() {
    Firmware& Fw = F();
    ExitBootRuleOf(Fw).NoteMemoryService("an allocation (pool, pages, event, handle)");
    Fw.AllocationSequence_++;
    if (Fw.FailAt_ != 0 && Fw.AllocationSequence_ == Fw.FailAt_) {
      Fw.FailAt_ = 0;
      return true;
    }
    return false;
  }

  static void* HostPool(size_t Size, EFI_MEMORY_TYPE Type) {
    Firmware& Fw = F();
    if (AllocationFails()) return nullptr;
    void* Buffer = std::malloc(Size == 0 ? 1 : Size);
    if (Buffer == nullptr) return nullptr;
    std::memset(Buffer, 0xAF, Size);  // no caller may rely on fresh pool being zero
    Fw.Pool_[Buffer] = Allocation{Size, Type, Fw.AllocationSequence_};
    return Buffer;
  }

  static EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID** Buffer) {
    if (Buffer == nullptr || Type > EfiACPIMemoryNVS + 5) return EFI_INVALID_PARAMETER;
    void* Memory = HostPool(Size, Type);
    if (Memory == nullptr) return EFI_OUT_OF_RESOURCES;
    *Buffer = Memory;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI FreePool(VOID* Buffer) {
    Firmware& Fw = F();
    ExitBootRuleOf(Fw).NoteMemoryService("FreePool");
    auto It = Fw.Pool_.find(Buffer);
    if (It == Fw.Pool_.end()) {
      Fw.BadFrees_++;
      return EFI_INVALID_PARAMETER;
    }
    std::memset(Buffer, 0xDF, It->second.Size);
    std::free(Buffer);
    Fw.Pool_.erase(It);
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI AllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE, UINTN Pages,
                                         EFI_PHYSICAL_ADDRESS* Memory) {
    if (Memory == nullptr || Pages == 0 || Type > AllocateAddress) return EFI_INVALID_PARAMETER;
    if (AllocationFails()) return EFI_OUT_OF_RESOURCES;
    size_t Size = Pages * EFI_PAGE_SIZE;
    int Flags = MAP_PRIVATE | MAP_ANONYMOUS;
    void* Hint = nullptr;
    if (Type == AllocateMaxAddress && *Memory < 0x100000000ULL) Flags |= MAP_32BIT;
    if (Type == AllocateAddress) {
      if (*Memory % EFI_PAGE_SIZE != 0) return EFI_NOT_FOUND;
      Flags |= MAP_FIXED_NOREPLACE;
      Hint = reinterpret_cast<void*>(*Memory);
    }
    void* Address = mmap(Hint, Size, PROT_READ | PROT_WRITE, Flags, -1, 0);
    if (Address == MAP_FAILED) return EFI_OUT_OF_RESOURCES;
    uint64_t Base = reinterpret_cast<uint64_t>(Address);
    if ((Type == AllocateMaxAddress && Base + Size - 1 > *Memory) ||
        (Type == AllocateAddress && Base != *Memory)) {
      munmap(Address, Size);
      return EFI_NOT_FOUND;
    }
    F().Pages_[Address] = Pages;
    *Memory = Base;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI FreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) {
    ExitBootRuleOf(F()).NoteMemoryService("FreePages");
    auto& Map = F().Pages_;
    auto It = Map.find(reinterpret_cast<void*>(Memory));
    if (It == Map.end() || It->second != Pages) return EFI_NOT_FOUND;
    munmap(It->first, Pages * EFI_PAGE_SIZE);
    Map.erase(It);
    return EFI_SUCCESS;
  }

  // ---- TPL and events ----
  static void Dispatch(EFI_TPL Threshold) {
    Firmware& Fw = F();
    for (;;) {
      EventRecord* Next = nullptr;
      for (auto& Event : Fw.Events_) {
        if (!Event->Queued || Event->NotifyTpl <= Threshold) continue;
        if (Next == nullptr || Event->NotifyTpl > Next->NotifyTpl ||
            (Event->NotifyTpl == Next->NotifyTpl && Event->QueueOrder < Next->QueueOrder)) {
          Next = Event.get();
        }
      }
      if (Next == nullptr) break;
      Next->Queued = false;
      Fw.Tpl_ = Next->NotifyTpl;
      // The notification may close its own event: nothing of it is touched afterwards.
      const bool ExitBootMember = Next->HasGroup && Next->Group == EfiEventExitBootServicesGuid;
      if (ExitBootMember) ExitBootRuleOf(Fw).Enter(Next->Function);
      Next->Function(Next, Next->Context);
      if (ExitBootMember) ExitBootRuleOf(Fw).Leave();
    }
    Fw.Tpl_ = Threshold;
  }

  static EFI_TPL EFIAPI RaiseTPL(EFI_TPL NewTpl) {
    EFI_TPL Old = F().Tpl_;
    F().Tpl_ = std::max(NewTpl, Old);
    return Old;
  }

  static VOID EFIAPI RestoreTPL(EFI_TPL OldTpl) { Dispatch(OldTpl); }

  static void SignalOne(EventRecord* Event) {
    if (Event->Type & EVT_NOTIFY_SIGNAL) {
      if (!Event->Queued) {
        Event->Queued = true;
        Event->QueueOrder = ++QueueCounter;
      }
    } else {
      Event->Signaled = true;
    }
  }

  static EFI_STATUS CreateEventCommon(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Function,
                                      const VOID* Context, const EFI_GUID* Group,
                                      EFI_EVENT* Event) {
    if (Event == nullptr) return EFI_INVALID_PARAMETER;
    EFI_GUID GroupGuid{};
    bool HasGroup = false;
    if (Type == EVT_SIGNAL_EXIT_BOOT_SERVICES || Type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE) {
      if (Group != nullptr) return EFI_INVALID_PARAMETER;
      GroupGuid = Type == EVT_SIGNAL_EXIT_BOOT_SERVICES ? EfiEventExitBootServicesGuid
                                                        : EfiEventVirtualAddressChangeGuid;
      HasGroup = true;
    } else if (Group != nullptr) {
      GroupGuid = *Group;
      HasGroup = true;
    }
    if (Type & (EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT)) {
      if (Function == nullptr || !ValidTpl(NotifyTpl)) return EFI_INVALID_PARAMETER;
    }
    if (AllocationFails()) return EFI_OUT_OF_RESOURCES;
    auto Record = std::make_unique<EventRecord>(EventRecord{
        Type, NotifyTpl, Function, const_cast<VOID*>(Context), HasGroup, GroupGuid, false, false, 0});
    *Event = Record.get();
    F().Events_.push_back(std::move(Record));
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI CreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Function,
                                       VOID* Context, EFI_EVENT* Event) {
    return CreateEventCommon(Type, NotifyTpl, Function, Context, nullptr, Event);
  }

  static EFI_STATUS EFIAPI CreateEventEx(UINT32 Type, EFI_TPL NotifyTpl,
                                         EFI_EVENT_NOTIFY Function, const VOID* Context,
                                         const EFI_GUID* Group, EFI_EVENT* Event) {
    return CreateEventCommon(Type, NotifyTpl, Function, Context, Group, Event);
  }

  static EFI_STATUS EFIAPI SignalEvent(EFI_EVENT Event) {
    EventRecord* Record = Evt(Event);
    if (Record == nullptr) return EFI_INVALID_PARAMETER;
    if (Record->HasGroup) {
      for (auto& Member : F().Events_) {
        if (Member->HasGroup && Member->Group == Record->Group) SignalOne(Member.get());
      }
    } else {
      SignalOne(Record);
    }
    Dispatch(F().Tpl_);
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI CloseEvent(EFI_EVENT Event) {
    Firmware& Fw = F();
    ExitBootRuleOf(Fw).NoteMemoryService("CloseEvent");
    EventRecord* Record = Evt(Event);
    if (Record == nullptr) return EFI_INVALID_PARAMETER;
    std::erase_if(Fw.Notifies_, [&](auto& Notify) { return Notify->Event == Record; });
    std::erase_if(Fw.Events_, [&](auto& E) { return E.get() == Record; });
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI RegisterProtocolNotify(const EFI_GUID* Protocol, EFI_EVENT Event,
                                                  VOID** Registration) {
    if (Protocol == nullptr || Registration == nullptr) return EFI_INVALID_PARAMETER;
    EventRecord* Record = Evt(Event);
    if (Record == nullptr) return EFI_INVALID_PARAMETER;
    if (AllocationFails()) return EFI_OUT_OF_RESOURCES;
    auto Notify = std::make_unique<NotifyRecord>(NotifyRecord{*Protocol, Record, {}});
    *Registration = Notify.get();
    F().Notifies_.push_back(std::move(Notify));
    return EFI_SUCCESS;
  }

  // ---- Protocol database ----
  static void NotifyInstalled(H* Handle, const EFI_GUID& Protocol) {
    for (auto& Notify : F().Notifies_) {
      if (Notify->Guid == Protocol) {
        Notify->Pending.push_back(Handle);
        SignalOne(Notify->Event);
      }
    }
  }

  static EFI_STATUS InstallOne(EFI_HANDLE* Handle, const EFI_GUID* Protocol, VOID* Interface,
                               bool& Created) {
    Firmware& Fw = F();
    Created = false;
    if (Handle == nullptr || Protocol == nullptr) return EFI_INVALID_PARAMETER;
    H* Record = nullptr;
    if (*Handle == nullptr) {
      if (AllocationFails()) return EFI_OUT_OF_RESOURCES;
      auto Fresh = std::make_unique<H>();
      Fresh->Id = Fw.NextHandleId_++;
      Record = Fresh.get();
      Fw.HandleList_.push_back(std::move(Fresh));
      Created = true;
    } else {
      Record = Rec(*Handle);
      if (Record == nullptr) return EFI_INVALID_PARAMETER;
      if (Record->Find(*Protocol) != nullptr) return EFI_INVALID_PARAMETER;
    }
    Record->Protocols.push_back(
        std::make_unique<ProtocolEntry>(ProtocolEntry{*Protocol, Interface, {}}));
    *Handle = Record;
    Log({CallKind::InstallProtocol, Record, *Protocol, {}, {}, nullptr, 0, EFI_SUCCESS});
    NotifyInstalled(Record, *Protocol);
    return EFI_SUCCESS;
  }

  static void DeleteHandleIfEmpty(H* Record) {
    Firmware& Fw = F();
    if (!Record->Protocols.empty()) return;
    for (auto& Notify : Fw.Notifies_) std::erase(Notify->Pending, static_cast<EFI_HANDLE>(Record));
    // Open records that name the handle as agent or controller go with it.
    for (auto& Other : Fw.HandleList_) {
      for (auto& Entry : Other->Protocols) {
        std::erase_if(Entry->Opens, [&](const OpenRecord& Open) {
          return Open.Agent == Record || Open.Controller == Record;
        });
      }
    }
    std::erase_if(Fw.HandleList_, [&](auto& R) { return R.get() == Record; });
  }

  static EFI_STATUS EFIAPI InstallProtocolInterface(EFI_HANDLE* Handle, const EFI_GUID* Protocol,
                                                    EFI_INTERFACE_TYPE Type, VOID* Interface) {
    if (Type != EFI_NATIVE_INTERFACE) return EFI_INVALID_PARAMETER;
    EFI_TPL Old = RaiseTPL(TPL_NOTIFY);
    bool Created;
    EFI_STATUS Status = InstallOne(Handle, Protocol, Interface, Created);
    RestoreTPL(Old);
    return Status;
  }

  // Stops every driver that holds the protocol BY_DRIVER; then drops the passive opens. True when
  // nothing holds the protocol open any more.
  static bool ReleaseForRemoval(H* Record, const EFI_GUID& Protocol) {
    ProtocolEntry* Entry = Record->Find(Protocol);
    std::vector<EFI_HANDLE> Agents;
    for (const OpenRecord& Open : Entry->Opens) {
      if ((Open.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) &&
          std::find(Agents.begin(), Agents.end(), Open.Agent) == Agents.end()) {
        Agents.push_back(Open.Agent);
      }
    }
    for (EFI_HANDLE Agent : Agents) F().DisconnectController(Record, Agent, nullptr);
    Entry = Record->Find(Protocol);
    if (Entry == nullptr) return true;
    std::erase_if(Entry->Opens, [](const OpenRecord& Open) {
      return (Open.Attributes & (EFI_OPEN_PROTOCOL_GET_PROTOCOL | EFI_OPEN_PROTOCOL_TEST_PROTOCOL |
                                 EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL)) != 0;
    });
    return Entry->Opens.empty();
  }

  static EFI_STATUS UninstallOne(EFI_HANDLE Handle, const EFI_GUID* Protocol, VOID* Interface,
                                 bool DeleteEmpty) {
    if (Protocol == nullptr) return EFI_INVALID_PARAMETER;
    H* Record = Rec(Handle);
    if (Record == nullptr) return EFI_INVALID_PARAMETER;
    ProtocolEntry* Entry = Record->Find(*Protocol);
    if (Entry == nullptr || Entry->Interface != Interface) return EFI_NOT_FOUND;
    if (!ReleaseForRemoval(Record, *Protocol)) {
      // A driver did not let go: give the controller back to the drivers and refuse.
      F().ConnectController(Record);
      return EFI_ACCESS_DENIED;
    }
    std::erase_if(Record->Protocols, [&](auto& E) { return E->Guid == *Protocol; });
    Log({CallKind::UninstallProtocol, Record, *Protocol, {}, {}, nullptr, 0, EFI_SUCCESS});
    if (DeleteEmpty) DeleteHandleIfEmpty(Record);
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI UninstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                                                      VOID* Interface) {
    return UninstallOne(Handle, Protocol, Interface, true);
  }

  static EFI_STATUS EFIAPI ReinstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                                                      VOID* OldInterface, VOID* NewInterface) {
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

  static std::vector<std::pair<const EFI_GUID*, VOID*>> Pairs(EFI_VA_LIST& Args) {
    std::vector<std::pair<const EFI_GUID*, VOID*>> Result;
    for (;;) {
      const EFI_GUID* Guid = EFI_VA_ARG(Args, const EFI_GUID*);
      if (Guid == nullptr) break;
      VOID* Interface = EFI_VA_ARG(Args, VOID*);
      Result.emplace_back(Guid, Interface);
    }
    return Result;
  }

  static EFI_STATUS InstallMultiple(EFI_HANDLE* Handle,
                                    const std::vector<std::pair<const EFI_GUID*, VOID*>>& List) {
    if (Handle == nullptr) return EFI_INVALID_PARAMETER;
    // A device path already present in the database may not be installed a second time.
    for (auto& [Guid, Interface] : List) {
      if (*Guid == EFI_DEVICE_PATH_PROTOCOL::Guid && Interface != nullptr) {
        size_t Size = PathSize(Interface);
        for (auto& Other : F().HandleList_) {
          ProtocolEntry* Path = Other->Find(EFI_DEVICE_PATH_PROTOCOL::Guid);
          if (Path != nullptr && Path->Interface != nullptr && Size != 0 &&
              PathSize(Path->Interface) == Size && std::memcmp(Path->Interface, Interface, Size) == 0) {
            return EFI_ALREADY_STARTED;
          }
        }
      }
    }
    EFI_TPL Old = RaiseTPL(TPL_NOTIFY);
    EFI_HANDLE Original = *Handle;
    EFI_STATUS Status = EFI_SUCCESS;
    size_t Installed = 0;
    for (; Installed < List.size(); Installed++) {
      bool Created;
      Status = InstallOne(Handle, List[Installed].first, List[Installed].second, Created);
      if (EFI_ERROR(Status)) break;
    }
    if (EFI_ERROR(Status)) {
      // All or nothing: take back what went in, and the handle when this call created it.
      for (size_t Index = Installed; Index > 0; Index--) {
        UninstallOne(*Handle, List[Index - 1].first, List[Index - 1].second, Original == nullptr);
      }
      *Handle = Original;
    }
    RestoreTPL(Old);
    return Status;
  }

  static EFI_STATUS EFIAPI InstallMultipleProtocolInterfaces(EFI_HANDLE* Handle, ...) {
    EFI_VA_LIST Args;
    EFI_VA_START(Args, Handle);
    auto List = Pairs(Args);
    EFI_VA_END(Args);
    EFI_STATUS Status = InstallMultiple(Handle, List);
    CallRecord Record{CallKind::InstallMultiple, Handle ? *Handle : nullptr, {}, {}, {}, nullptr, 0,
                      Status};
    for (auto& Pair : List) Record.Guids.push_back(*Pair.first);
    Log(std::move(Record));
    return Status;
  }

  static EFI_STATUS EFIAPI UninstallMultipleProtocolInterfaces(EFI_HANDLE Handle, ...) {
    EFI_VA_LIST Args;
    EFI_VA_START(Args, Handle);
    auto List = Pairs(Args);
    EFI_VA_END(Args);
    EFI_STATUS Status = EFI_SUCCESS;
    size_t Removed = 0;
    H* Record = Rec(Handle);
    if (Record == nullptr) Status = EFI_INVALID_PARAMETER;
    for (; !EFI_ERROR(Status) && Removed < List.size(); Removed++) {
      Status = UninstallOne(Handle, List[Removed].first, List[Removed].second, false);
      if (EFI_ERROR(Status)) break;
    }
    if (EFI_ERROR(Status) && Record != nullptr) {
      // All or nothing: put back what was removed.
      for (size_t Index = 0; Index < Removed; Index++) {
        bool Created;
        EFI_HANDLE Same = Handle;
        InstallOne(&Same, List[Index].first, List[Index].second, Created);
      }
      Status = EFI_INVALID_PARAMETER;
    } else if (Record != nullptr) {
      DeleteHandleIfEmpty(Record);
    }
    CallRecord Entry{CallKind::UninstallMultiple, Handle, {}, {}, {}, nullptr, 0, Status};
    for (auto& Pair : List) Entry.Guids.push_back(*Pair.first);
    Log(std::move(Entry));
    return Status;
  }

  static EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                                          VOID** Interface) {
    return OpenProtocol(Handle, Protocol, Interface, nullptr, nullptr,
                        EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL);
  }

  static EFI_STATUS EFIAPI OpenProtocol(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                                        VOID** Interface, EFI_HANDLE Agent, EFI_HANDLE Controller,
                                        UINT32 Attributes) {
    EFI_STATUS Status = OpenProtocolCore(Handle, Protocol, Interface, Agent, Controller, Attributes);
    Log({CallKind::OpenProtocol, Handle, Protocol ? *Protocol : EFI_GUID{}, {}, {}, Agent,
         Attributes, Status});
    return Status;
  }

  static EFI_STATUS OpenProtocolCore(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                                     VOID** Interface, EFI_HANDLE Agent, EFI_HANDLE Controller,
                                     UINT32 Attributes) {
    if (Protocol == nullptr) return EFI_INVALID_PARAMETER;
    if (Attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) {
      if (Interface == nullptr) return EFI_INVALID_PARAMETER;
      *Interface = nullptr;
    }
    H* Record = Rec(Handle);
    if (Record == nullptr) return EFI_INVALID_PARAMETER;
    switch (Attributes) {
      case EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER:
        if (Rec(Agent) == nullptr || Rec(Controller) == nullptr || Handle == Controller) {
          return EFI_INVALID_PARAMETER;
        }
        break;
      case EFI_OPEN_PROTOCOL_BY_DRIVER:
      case EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE:
        if (Rec(Agent) == nullptr || Rec(Controller) == nullptr) return EFI_INVALID_PARAMETER;
        break;
      case EFI_OPEN_PROTOCOL_EXCLUSIVE:
        if (Rec(Agent) == nullptr) return EFI_INVALID_PARAMETER;
        break;
      case EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL:
      case EFI_OPEN_PROTOCOL_GET_PROTOCOL:
      case EFI_OPEN_PROTOCOL_TEST_PROTOCOL:
        break;
      default:
        return EFI_INVALID_PARAMETER;
    }
    ProtocolEntry* Entry = Record->Find(*Protocol);
    if (Entry == nullptr) return EFI_UNSUPPORTED;

    bool ByDriver = false;
    bool Exclusive = false;
    for (OpenRecord& Open : Entry->Opens) {
      bool ExactMatch = Open.Agent == Agent && Open.Attributes == Attributes &&
                        Open.Controller == Controller;
      if (Open.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) {
        ByDriver = true;
        if (ExactMatch) {
          if (Interface != nullptr && Attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) {
            *Interface = Entry->Interface;
          }
          return EFI_ALREADY_STARTED;
        }
      }
      if (Open.Attributes & EFI_OPEN_PROTOCOL_EXCLUSIVE) {
        Exclusive = true;
      } else if (ExactMatch) {
        Open.OpenCount++;
        if (Attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) *Interface = Entry->Interface;
        return EFI_SUCCESS;
      }
    }

    switch (Attributes) {
      case EFI_OPEN_PROTOCOL_BY_DRIVER:
        if (Exclusive || ByDriver) return EFI_ACCESS_DENIED;
        break;
      case EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE:
      case EFI_OPEN_PROTOCOL_EXCLUSIVE:
        if (Exclusive) return EFI_ACCESS_DENIED;
        if (ByDriver) {
          // Ask every driver that holds it to let go; refuse when one does not.
          std::vector<EFI_HANDLE> Agents;
          for (const OpenRecord& Open : Entry->Opens) {
            if (Open.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) Agents.push_back(Open.Agent);
          }
          for (EFI_HANDLE Holder : Agents) F().DisconnectController(Handle, Holder, nullptr);
          Entry = Record->Find(*Protocol);
          if (Entry == nullptr) return EFI_UNSUPPORTED;
          for (const OpenRecord& Open : Entry->Opens) {
            if (Open.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) return EFI_ACCESS_DENIED;
          }
        }
        break;
      default:
        break;
    }

    // Passive tests leave no trace; everything else with an agent is recorded.
    if (Agent != nullptr && Attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) {
      Entry->Opens.push_back(OpenRecord{Agent, Controller, Attributes, 1});
    }
    if (Attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) *Interface = Entry->Interface;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI CloseProtocol(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                                         EFI_HANDLE Agent, EFI_HANDLE Controller) {
    EFI_STATUS Status = CloseProtocolCore(Handle, Protocol, Agent, Controller);
    Log({CallKind::CloseProtocol, Handle, Protocol ? *Protocol : EFI_GUID{}, {}, {}, Agent, 0,
         Status});
    return Status;
  }

  static EFI_STATUS CloseProtocolCore(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                                      EFI_HANDLE Agent, EFI_HANDLE Controller) {
    if (Protocol == nullptr) return EFI_INVALID_PARAMETER;
    H* Record = Rec(Handle);
    if (Record == nullptr || Rec(Agent) == nullptr) return EFI_INVALID_PARAMETER;
    if (Controller != nullptr && Rec(Controller) == nullptr) return EFI_INVALID_PARAMETER;
    ProtocolEntry* Entry = Record->Find(*Protocol);
    if (Entry == nullptr) return EFI_NOT_FOUND;
    size_t Removed = std::erase_if(Entry->Opens, [&](const OpenRecord& Open) {
      return Open.Agent == Agent && Open.Controller == Controller;
    });
    return Removed == 0 ? EFI_NOT_FOUND : EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI OpenProtocolInformation(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                                                   EFI_OPEN_PROTOCOL_INFORMATION_ENTRY** Buffer,
                                                   UINTN* Count) {
    if (Protocol == nullptr || Buffer == nullptr || Count == nullptr) return EFI_INVALID_PARAMETER;
    H* Record = Rec(Handle);
    if (Record == nullptr) return EFI_INVALID_PARAMETER;
    ProtocolEntry* Entry = Record->Find(*Protocol);
    if (Entry == nullptr) return EFI_NOT_FOUND;
    size_t N = Entry->Opens.size();
    auto* Out = static_cast<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY*>(
        HostPool(N * sizeof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY), EfiBootServicesData));
    if (Out == nullptr) return EFI_OUT_OF_RESOURCES;
    for (size_t Index = 0; Index < N; Index++) {
      const OpenRecord& Open = Entry->Opens[Index];
      Out[Index] = {Open.Agent, Open.Controller, Open.Attributes, Open.OpenCount};
    }
    *Buffer = Out;
    *Count = N;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI ProtocolsPerHandle(EFI_HANDLE Handle, EFI_GUID*** Buffer,
                                              UINTN* Count) {
    if (Buffer == nullptr || Count == nullptr) return EFI_INVALID_PARAMETER;
    H* Record = Rec(Handle);
    if (Record == nullptr) return EFI_INVALID_PARAMETER;
    size_t N = Record->Protocols.size();
    auto** Out = static_cast<EFI_GUID**>(HostPool(N * sizeof(EFI_GUID*), EfiBootServicesData));
    if (Out == nullptr) return EFI_OUT_OF_RESOURCES;
    for (size_t Index = 0; Index < N; Index++) Out[Index] = &Record->Protocols[Index]->Guid;
    *Buffer = Out;
    *Count = N;
    return EFI_SUCCESS;
  }

  static std::vector<EFI_HANDLE> Search(EFI_LOCATE_SEARCH_TYPE Type, const EFI_GUID* Protocol,
                                        VOID* Key, EFI_STATUS& Status) {
    Status = EFI_SUCCESS;
    std::vector<EFI_HANDLE> Found;
    switch (Type) {
      case AllHandles:
        for (auto& Record : F().HandleList_) Found.push_back(Record.get());
        break;
      case ByProtocol:
        if (Protocol == nullptr) {
          Status = EFI_INVALID_PARAMETER;
          return {};
        }
        for (auto& Record : F().HandleList_) {
          if (Record->Find(*Protocol)) Found.push_back(Record.get());
        }
        break;
      case ByRegisterNotify: {
        auto* Notify = static_cast<NotifyRecord*>(Key);
        bool Known = false;
        for (auto& N : F().Notifies_) Known |= N.get() == Notify;
        if (!Known) {
          Status = EFI_INVALID_PARAMETER;
          return {};
        }
        // One handle per call, as the firmware hands them out.
        if (!Notify->Pending.empty()) {
          Found.push_back(Notify->Pending.front());
          Notify->Pending.erase(Notify->Pending.begin());
        }
        break;
      }
      default:
        Status = EFI_INVALID_PARAMETER;
        return {};
    }
    if (Found.empty()) Status = EFI_NOT_FOUND;
    return Found;
  }

  static EFI_STATUS EFIAPI LocateHandle(EFI_LOCATE_SEARCH_TYPE Type, const EFI_GUID* Protocol,
                                        VOID* Key, UINTN* BufferSize, EFI_HANDLE* Buffer) {
    if (BufferSize == nullptr) return EFI_INVALID_PARAMETER;
    EFI_STATUS Status;
    auto Found = Search(Type, Protocol, Key, Status);
    if (EFI_ERROR(Status)) return Status;
    UINTN Needed = Found.size() * sizeof(EFI_HANDLE);
    if (*BufferSize < Needed) {
      *BufferSize = Needed;
      return EFI_BUFFER_TOO_SMALL;
    }
    if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
    std::memcpy(Buffer, Found.data(), Needed);
    *BufferSize = Needed;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE Type,
                                              const EFI_GUID* Protocol, VOID* Key,
                                              UINTN* NoHandles, EFI_HANDLE** Buffer) {
    if (NoHandles == nullptr || Buffer == nullptr) return EFI_INVALID_PARAMETER;
    *NoHandles = 0;
    *Buffer = nullptr;
    EFI_STATUS Status;
    auto Found = Search(Type, Protocol, Key, Status);
    if (EFI_ERROR(Status)) return Status;
    auto* Out = static_cast<EFI_HANDLE*>(
        HostPool(Found.size() * sizeof(EFI_HANDLE), EfiBootServicesData));
    if (Out == nullptr) return EFI_OUT_OF_RESOURCES;
    std::memcpy(Out, Found.data(), Found.size() * sizeof(EFI_HANDLE));
    *NoHandles = Found.size();
    *Buffer = Out;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI LocateProtocol(const EFI_GUID* Protocol, VOID* Registration,
                                          VOID** Interface) {
    if (Protocol == nullptr || Interface == nullptr) return EFI_INVALID_PARAMETER;
    F().Locates_[*Protocol]++;
    *Interface = nullptr;
    if (Registration != nullptr) {
      auto* Notify = static_cast<NotifyRecord*>(Registration);
      bool Known = false;
      for (auto& N : F().Notifies_) Known |= N.get() == Notify;
      if (!Known) return EFI_NOT_FOUND;
      while (!Notify->Pending.empty()) {
        H* Record = Rec(Notify->Pending.front());
        Notify->Pending.erase(Notify->Pending.begin());
        ProtocolEntry* Entry = Record ? Record->Find(*Protocol) : nullptr;
        if (Entry != nullptr) {
          *Interface = Entry->Interface;
          return EFI_SUCCESS;
        }
      }
      return EFI_NOT_FOUND;
    }
    for (auto& Record : F().HandleList_) {
      if (ProtocolEntry* Entry = Record->Find(*Protocol)) {
        *Interface = Entry->Interface;
        return EFI_SUCCESS;
      }
    }
    return EFI_NOT_FOUND;
  }

  static EFI_STATUS EFIAPI LocateDevicePath(const EFI_GUID* Protocol,
                                            EFI_DEVICE_PATH_PROTOCOL** DevicePath,
                                            EFI_HANDLE* Device) {
    if (Protocol == nullptr || DevicePath == nullptr || *DevicePath == nullptr || Device == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    long SourceLength = InstanceLength(*DevicePath);
    if (SourceLength < 0) return EFI_INVALID_PARAMETER;
    H* Best = nullptr;
    long BestLength = -1;
    for (auto& Record : F().HandleList_) {
      if (Record->Find(*Protocol) == nullptr) continue;
      ProtocolEntry* Path = Record->Find(EFI_DEVICE_PATH_PROTOCOL::Guid);
      if (Path == nullptr || Path->Interface == nullptr) continue;
      long Length = InstanceLength(Path->Interface);
      if (Length < 0 || Length > SourceLength) continue;
      if (std::memcmp(Path->Interface, *DevicePath, Length) != 0) continue;
      if (Length > BestLength) {
        Best = Record.get();
        BestLength = Length;
      }
    }
    if (Best == nullptr) return EFI_NOT_FOUND;
    *Device = Best;
    *DevicePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(
        reinterpret_cast<uint8_t*>(*DevicePath) + BestLength);
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI InstallConfigurationTable(const EFI_GUID* Guid, VOID* Table) {
    if (Guid == nullptr) return EFI_INVALID_PARAMETER;
    if (EFI_STATUS Failure = std::exchange(F().FailConfigTable_, EFI_SUCCESS); Failure != EFI_SUCCESS) {
      return Failure;
    }
    return F().InstallConfigurationTable(*Guid, Table);
  }

  static EFI_STATUS EFIAPI LoadImage(BOOLEAN, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL*, VOID*, UINTN,
                                     EFI_HANDLE*) {
    // The simulator runs images linked into the host program (Firmware::LoadImage).
    return EFI_UNSUPPORTED;
  }

  static EFI_STATUS EFIAPI StartImage(EFI_HANDLE Image, UINTN* ExitDataSize, CHAR16** ExitData) {
    if (ExitDataSize != nullptr) *ExitDataSize = 0;
    if (ExitData != nullptr) *ExitData = nullptr;
    return F().StartImage(Image);
  }

  static EFI_STATUS EFIAPI Stall(UINTN Microseconds) {
    F().Now_ += static_cast<uint64_t>(Microseconds) * 1000;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI ConnectController(EFI_HANDLE Controller, EFI_HANDLE* DriverImages,
                                             EFI_DEVICE_PATH_PROTOCOL* Remaining,
                                             BOOLEAN Recursive) {
    return F().ConnectCore(Controller, DriverImages, Remaining, Recursive != 0);
  }

  static EFI_STATUS EFIAPI DisconnectController(EFI_HANDLE Controller, EFI_HANDLE DriverImage,
                                                EFI_HANDLE Child) {
    return F().DisconnectController(Controller, DriverImage, Child);
  }

  // ---- Variables ----
  static bool Visible(const Variable& Var) {
    return !F().BootServicesExited_ || (Var.Attributes & EFI_VARIABLE_RUNTIME_ACCESS);
  }

  static Variable* FindVar(const CHAR16* Name, const EFI_GUID& Guid) {
    for (Variable& Var : F().Variables_) {
      if (Var.VendorGuid == Guid && Var.Name == std::u16string(Name) && Visible(Var)) return &Var;
    }
    return nullptr;
  }

  static EFI_STATUS EFIAPI GetVariable(const CHAR16* Name, const EFI_GUID* Guid,
                                       UINT32* Attributes, UINTN* DataSize, VOID* Data) {
    if (Name == nullptr || Guid == nullptr || DataSize == nullptr) return EFI_INVALID_PARAMETER;
    if (Name[0] == 0) return EFI_NOT_FOUND;
    Variable* Var = FindVar(Name, *Guid);
    if (Var == nullptr) return EFI_NOT_FOUND;
    if (Attributes != nullptr) *Attributes = Var->Attributes;
    if (*DataSize < Var->Data.size()) {
      *DataSize = Var->Data.size();
      return EFI_BUFFER_TOO_SMALL;
    }
    if (Data == nullptr) return EFI_INVALID_PARAMETER;
    std::memcpy(Data, Var->Data.data(), Var->Data.size());
    *DataSize = Var->Data.size();
    return EFI_SUCCESS;
  }

  static EFI_STATUS SetVariableCore(const CHAR16* Name, const EFI_GUID* Guid, UINT32 Attributes,
                                    UINTN DataSize, const VOID* Data) {
    Firmware& Fw = F();
    if (Name == nullptr || Guid == nullptr || Name[0] == 0) return EFI_INVALID_PARAMETER;
    if (DataSize != 0 && Data == nullptr) return EFI_INVALID_PARAMETER;
    constexpr UINT32 Known = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                             EFI_VARIABLE_RUNTIME_ACCESS;
    if (Attributes & ~Known) return EFI_INVALID_PARAMETER;
    if ((Attributes & EFI_VARIABLE_RUNTIME_ACCESS) && !(Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS)) {
      return EFI_INVALID_PARAMETER;
    }
    if (Fw.BootServicesExited_ && Attributes != 0 && !(Attributes & EFI_VARIABLE_RUNTIME_ACCESS)) {
      return EFI_INVALID_PARAMETER;
    }
    Variable* Existing = FindVar(Name, *Guid);
    if (DataSize == 0 || Attributes == 0) {
      if (Existing == nullptr) return EFI_NOT_FOUND;
      std::erase_if(Fw.Variables_, [&](const Variable& Var) { return &Var == Existing; });
      return EFI_SUCCESS;
    }
    if (Existing != nullptr && Existing->Attributes != Attributes) return EFI_INVALID_PARAMETER;
    if (DataSize > Fw.MaximumVariableSize_) return EFI_OUT_OF_RESOURCES;
    const auto* Bytes = static_cast<const uint8_t*>(Data);
    if (Existing != nullptr) {
      Existing->Data.assign(Bytes, Bytes + DataSize);
    } else {
      Fw.Variables_.push_back(Variable{Name, *Guid, Attributes, {Bytes, Bytes + DataSize}});
    }
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI SetVariable(const CHAR16* Name, const EFI_GUID* Guid, UINT32 Attributes,
                                       UINTN DataSize, const VOID* Data) {
    EFI_STATUS Status = SetVariableCore(Name, Guid, Attributes, DataSize, Data);
    Log({CallKind::SetVariable, nullptr, Guid ? *Guid : EFI_GUID{}, Name ? Name : u"", {}, nullptr,
         Attributes, Status});
    return Status;
  }

  static EFI_STATUS EFIAPI GetNextVariableName(UINTN* NameSize, CHAR16* Name, EFI_GUID* Guid) {
    if (NameSize == nullptr || Name == nullptr || Guid == nullptr) return EFI_INVALID_PARAMETER;
    // The given name must end within the buffer the caller described.
    UINTN Chars = *NameSize / sizeof(CHAR16);
    UINTN Length = 0;
    while (Length < Chars && Name[Length] != 0) Length++;
    if (Length == Chars) return EFI_INVALID_PARAMETER;
    std::vector<const Variable*> Listed;
    for (const Variable& Var : F().Variables_) {
      if (Visible(Var)) Listed.push_back(&Var);
    }
    size_t Next = 0;
    if (Length != 0) {
      std::u16string Current(Name, Length);
      auto It = std::find_if(Listed.begin(), Listed.end(), [&](const Variable* Var) {
        return Var->Name == Current && Var->VendorGuid == *Guid;
      });
      if (It == Listed.end()) return EFI_INVALID_PARAMETER;
      Next = static_cast<size_t>(It - Listed.begin()) + 1;
    }
    if (Next >= Listed.size()) return EFI_NOT_FOUND;
    const Variable* Var = Listed[Next];
    UINTN Needed = (Var->Name.size() + 1) * sizeof(CHAR16);
    if (*NameSize < Needed) {
      *NameSize = Needed;
      return EFI_BUFFER_TOO_SMALL;
    }
    std::memcpy(Name, Var->Name.c_str(), Needed);
    *NameSize = Needed;
    *Guid = Var->VendorGuid;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI QueryVariableInfo(UINT32, UINT64* MaximumStorage, UINT64* Remaining,
                                             UINT64* MaximumSize) {
    if (MaximumStorage == nullptr || Remaining == nullptr || MaximumSize == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    uint64_t Used = 0;
    for (const Variable& Var : F().Variables_) Used += Var.Data.size() + Var.Name.size() * 2;
    *MaximumStorage = 1 << 20;
    *Remaining = Used > *MaximumStorage ? 0 : *MaximumStorage - Used;
    *MaximumSize = F().MaximumVariableSize_;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI ConvertPointer(UINTN, VOID**) { return EFI_UNSUPPORTED; }
};

Firmware& Firmware::Current() {
  if (CurrentFirmware == nullptr) {
    std::fprintf(stderr, "sim: a firmware service was called with no simulated firmware live\n");
    std::abort();
  }
  return *CurrentFirmware;
}

Firmware::Firmware() {
  Previous_ = CurrentFirmware;
  CurrentFirmware = this;

  BootServices_.Hdr = {EFI_BOOT_SERVICES::SIGNATURE, (2 << 16) | 100, sizeof(EFI_BOOT_SERVICES), 0, 0};
  BootServices_.RaiseTPL = Impl::RaiseTPL;
  BootServices_.RestoreTPL = Impl::RestoreTPL;
  BootServices_.AllocatePages = Impl::AllocatePages;
  BootServices_.FreePages = Impl::FreePages;
  BootServices_.AllocatePool = Impl::AllocatePool;
  BootServices_.FreePool = Impl::FreePool;
  BootServices_.CreateEvent = Impl::CreateEvent;
  BootServices_.SignalEvent = Impl::SignalEvent;
  BootServices_.CloseEvent = Impl::CloseEvent;
  BootServices_.InstallProtocolInterface = Impl::InstallProtocolInterface;
  BootServices_.ReinstallProtocolInterface = Impl::ReinstallProtocolInterface;
  BootServices_.UninstallProtocolInterface = Impl::UninstallProtocolInterface;
  BootServices_.HandleProtocol = Impl::HandleProtocol;
  BootServices_.RegisterProtocolNotify = Impl::RegisterProtocolNotify;
  BootServices_.LocateHandle = Impl::LocateHandle;
  BootServices_.LocateDevicePath = Impl::LocateDevicePath;
  BootServices_.InstallConfigurationTable = Impl::InstallConfigurationTable;
  BootServices_.LoadImage = Impl::LoadImage;
  BootServices_.StartImage = Impl::StartImage;
  BootServices_.Stall = Impl::Stall;
  BootServices_.ConnectController = Impl::ConnectController;
  BootServices_.DisconnectController = Impl::DisconnectController;
  BootServices_.OpenProtocol = Impl::OpenProtocol;
  BootServices_.CloseProtocol = Impl::CloseProtocol;
  BootServices_.OpenProtocolInformation = Impl::OpenProtocolInformation;
  BootServices_.ProtocolsPerHandle = Impl::ProtocolsPerHandle;
  BootServices_.LocateHandleBuffer = Impl::LocateHandleBuffer;
  BootServices_.LocateProtocol = Impl::LocateProtocol;
  BootServices_.InstallMultipleProtocolInterfaces = Impl::InstallMultipleProtocolInterfaces;
  BootServices_.UninstallMultipleProtocolInterfaces = Impl::UninstallMultipleProtocolInterfaces;
  BootServices_.CreateEventEx = Impl::CreateEventEx;

  RuntimeServices_.Hdr = {EFI_RUNTIME_SERVICES::SIGNATURE, (2 << 16) | 100,
                          sizeof(EFI_RUNTIME_SERVICES), 0, 0};
  RuntimeServices_.ConvertPointer = Impl::ConvertPointer;
  RuntimeServices_.GetVariable = Impl::GetVariable;
  RuntimeServices_.GetNextVariableName = Impl::GetNextVariableName;
  RuntimeServices_.SetVariable = Impl::SetVariable;
  RuntimeServices_.QueryVariableInfo = Impl::QueryVariableInfo;

  SystemTable_.Hdr = {EFI_SYSTEM_TABLE::SIGNATURE, (2 << 16) | 100, sizeof(EFI_SYSTEM_TABLE), 0, 0};
  SystemTable_.FirmwareVendor = u"Platform Console Simulator";
  SystemTable_.FirmwareRevision = 0x00010000;
  SystemTable_.BootServices = &BootServices_;
  SystemTable_.RuntimeServices = &RuntimeServices_;
  SystemTable_.NumberOfTableEntries = 0;
  SystemTable_.ConfigurationTable = nullptr;
  // The console the firmware's console splitter would present; it has no handle of its own here.
  Console_ = std::make_unique<ScreenModel>(80, 25);
  SystemTable_.ConOut = Console_->Protocol();
  SystemTable_.StdErr = Console_->Protocol();
  // The PCI Express configuration window: a function with no device behind it reads as all ones
  // and drops writes. Devices mapped later take their own pages.
  MapMmio(0xE0000000, 0xEFFFFFFF,
          MmioDevice{[](uint64_t, int Width) -> uint64_t {
                       return Width >= 64 ? ~0ULL : (1ULL << Width) - 1;
                     },
                     [](uint64_t, int, uint64_t) {}});
}

Firmware::~Firmware() {
  ExitBootRuleEnd(*this);
  for (auto& [Buffer, Info] : Pool_) std::free(Buffer);
  for (auto& [Address, Pages] : Pages_) munmap(Address, Pages * EFI_PAGE_SIZE);
  CurrentFirmware = Previous_;
}

EFI_STATUS Firmware::InstallProtocol(EFI_HANDLE* Handle, const EFI_GUID& Protocol, void* Interface) {
  return Impl::InstallProtocolInterface(Handle, &Protocol, EFI_NATIVE_INTERFACE, Interface);
}

EFI_STATUS Firmware::UninstallProtocol(EFI_HANDLE Handle, const EFI_GUID& Protocol,
                                       void* Interface) {
  return Impl::UninstallProtocolInterface(Handle, &Protocol, Interface);
}

EFI_STATUS Firmware::ReinstallProtocol(EFI_HANDLE Handle, const EFI_GUID& Protocol, void* Old,
                                       void* New) {
  return Impl::ReinstallProtocolInterface(Handle, &Protocol, Old, New);
}

EFI_STATUS Firmware::OpenProtocol(EFI_HANDLE Handle, const EFI_GUID& Protocol, void** Interface,
                                  EFI_HANDLE Agent, EFI_HANDLE Controller, UINT32 Attributes) {
  return Impl::OpenProtocol(Handle, &Protocol, Interface, Agent, Controller, Attributes);
}

EFI_STATUS Firmware::CloseProtocol(EFI_HANDLE Handle, const EFI_GUID& Protocol, EFI_HANDLE Agent,
                                   EFI_HANDLE Controller) {
  return Impl::CloseProtocol(Handle, &Protocol, Agent, Controller);
}

namespace {

struct BindingCandidate {
  EFI_DRIVER_BINDING_PROTOCOL* Binding;
  size_t Priority;  // lower runs first
};

}  // namespace

EFI_STATUS Firmware::ConnectController(EFI_HANDLE Controller, bool Recursive) {
  return ConnectCore(Controller, nullptr, nullptr, Recursive);
}

EFI_STATUS Firmware::ConnectCore(EFI_HANDLE Controller, EFI_HANDLE* DriverImages,
                                 EFI_DEVICE_PATH_PROTOCOL* Remaining, bool Recursive) {
  if (!IsHandle(Controller)) return EFI_INVALID_PARAMETER;

  // Drivers named by the caller first, in the caller's order; then every other binding by
  // descending Version, ties in installation order.
  std::vector<EFI_DRIVER_BINDING_PROTOCOL*> Bindings;
  for (EFI_HANDLE Handle : HandlesWith(EFI_DRIVER_BINDING_PROTOCOL::Guid)) {
    Bindings.push_back(static_cast<EFI_DRIVER_BINDING_PROTOCOL*>(
        Interface(Handle, EFI_DRIVER_BINDING_PROTOCOL::Guid)));
  }
  std::vector<EFI_DRIVER_BINDING_PROTOCOL*> Ordered;
  if (DriverImages != nullptr) {
    for (EFI_HANDLE* Image = DriverImages; *Image != nullptr; Image++) {
      for (auto* Binding : Bindings) {
        if (Binding->ImageHandle == *Image &&
            std::find(Ordered.begin(), Ordered.end(), Binding) == Ordered.end()) {
          Ordered.push_back(Binding);
        }
      }
    }
  }
  std::vector<EFI_DRIVER_BINDING_PROTOCOL*> Rest;
  for (auto* Binding : Bindings) {
    if (std::find(Ordered.begin(), Ordered.end(), Binding) == Ordered.end()) Rest.push_back(Binding);
  }
  std::stable_sort(Rest.begin(), Rest.end(),
                   [](auto* A, auto* B) { return A->Version > B->Version; });
  Ordered.insert(Ordered.end(), Rest.begin(), Rest.end());

  // Offer the controller to the drivers in order; after each driver that accepts, start again
  // from the top with the drivers not yet tried successfully.
  bool OneStarted = false;
  bool DriverFound;
  do {
    DriverFound = false;
    for (auto& Binding : Ordered) {
      if (Binding == nullptr) continue;
      EFI_DRIVER_BINDING_PROTOCOL* This = Binding;
      EFI_STATUS Status = This->Supported(This, Controller, Remaining);
      Calls_.push_back({CallKind::Supported, Controller, {}, {}, {}, This->DriverBindingHandle, 0,
                        Status});
      if (EFI_ERROR(Status)) continue;
      Binding = nullptr;
      DriverFound = true;
      Status = This->Start(This, Controller, Remaining);
      Calls_.push_back({CallKind::Start, Controller, {}, {}, {}, This->DriverBindingHandle, 0, Status});
      if (!EFI_ERROR(Status)) OneStarted = true;
      break;
    }
  } while (DriverFound);

  if (Recursive) {
    std::vector<EFI_HANDLE> Children;
    for (const EFI_GUID& Protocol : Protocols(Controller)) {
      for (const OpenRecord& Open : OpenRecords(Controller, Protocol)) {
        if ((Open.Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) &&
            std::find(Children.begin(), Children.end(), Open.Controller) == Children.end()) {
          Children.push_back(Open.Controller);
        }
      }
    }
    for (EFI_HANDLE Child : Children) ConnectCore(Child, nullptr, nullptr, true);
  }
  return OneStarted ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS Firmware::DisconnectController(EFI_HANDLE Controller, EFI_HANDLE DriverImage,
                                          EFI_HANDLE Child) {
  if (!IsHandle(Controller)) return EFI_INVALID_PARAMETER;
  if (DriverImage != nullptr && !IsHandle(DriverImage)) return EFI_INVALID_PARAMETER;
  if (Child != nullptr && !IsHandle(Child)) return EFI_INVALID_PARAMETER;

  // The drivers managing the controller are the agents of its BY_DRIVER opens.
  std::vector<EFI_HANDLE> Agents;
  for (const EFI_GUID& Protocol : Protocols(Controller)) {
    for (const OpenRecord& Open : OpenRecords(Controller, Protocol)) {
      if ((Open.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) &&
          (DriverImage == nullptr || Open.Agent == DriverImage) &&
          std::find(Agents.begin(), Agents.end(), Open.Agent) == Agents.end()) {
        Agents.push_back(Open.Agent);
      }
    }
  }

  EFI_STATUS Result = EFI_SUCCESS;
  for (EFI_HANDLE Agent : Agents) {
    auto* Binding = static_cast<EFI_DRIVER_BINDING_PROTOCOL*>(
        Interface(Agent, EFI_DRIVER_BINDING_PROTOCOL::Guid));
    if (Binding == nullptr) continue;
    std::vector<EFI_HANDLE> Children;
    for (const EFI_GUID& Protocol : Protocols(Controller)) {
      for (const OpenRecord& Open : OpenRecords(Controller, Protocol)) {
        if (Open.Agent == Agent && (Open.Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) &&
            std::find(Children.begin(), Children.end(), Open.Controller) == Children.end()) {
          Children.push_back(Open.Controller);
        }
      }
    }
    bool StopController = true;
    EFI_STATUS Status = EFI_SUCCESS;
    if (Child != nullptr) {
      if (std::find(Children.begin(), Children.end(), Child) == Children.end()) continue;
      StopController = Children.size() == 1;
      Children = {Child};
    }
    if (!Children.empty()) {
      Status = Binding->Stop(Binding, Controller, Children.size(), Children.data());
      Calls_.push_back({CallKind::Stop, Controller, {}, {}, {}, Agent, 0, Status});
    }
    if (!EFI_ERROR(Status) && StopController) {
      Status = Binding->Stop(Binding, Controller, 0, nullptr);
      Calls_.push_back({CallKind::Stop, Controller, {}, {}, {}, Agent, 0, Status});
    }
    if (EFI_ERROR(Status) && !EFI_ERROR(Result)) Result = Status;
  }
  return Result;
}

bool Firmware::IsHandle(EFI_HANDLE Handle) const {
  for (auto& Record : HandleList_) {
    if (Record.get() == Handle) return true;
  }
  return false;
}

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

std::vector<OpenRecord> Firmware::OpenRecords(EFI_HANDLE Handle, const EFI_GUID& Protocol) const {
  auto* Record = Impl::Rec(Handle);
  auto* Entry = Record ? Record->Find(Protocol) : nullptr;
  return Entry ? Entry->Opens : std::vector<OpenRecord>{};
}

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

std::string Firmware::HandleName(EFI_HANDLE Handle) const {
  if (Handle == nullptr) return "none";
  for (auto& Record : HandleList_) {
    if (Record.get() == Handle) return "h" + std::to_string(Record->Id);
  }
  return "stale";
}

EFI_HANDLE Firmware::LoadImage(EFI_IMAGE_ENTRY_POINT Entry) {
  auto* Loaded = new EFI_LOADED_IMAGE_PROTOCOL{};
  Loaded->Revision = EFI_LOADED_IMAGE_PROTOCOL::REVISION;
  Loaded->SystemTable = &SystemTable_;
  Loaded->ImageCodeType = ImageCodeType_;
  Loaded->ImageDataType = EfiBootServicesData;
  LoadedImages_.emplace_back(Loaded);
  EFI_HANDLE Image = nullptr;
  InstallProtocol(&Image, EFI_LOADED_IMAGE_PROTOCOL::Guid, Loaded);
  ImageEntries_[Image] = Entry;
  return Image;
}

EFI_STATUS Firmware::StartImage(EFI_HANDLE Image) {
  auto It = ImageEntries_.find(Image);
  if (It == ImageEntries_.end()) return EFI_INVALID_PARAMETER;
  return It->second(Image, &SystemTable_);
}

void Firmware::SignalEventGroup(const EFI_GUID& Group) {
  for (auto& Event : Events_) {
    if (Event->HasGroup && Event->Group == Group) Impl::SignalOne(Event.get());
  }
  Impl::Dispatch(Tpl_);
}

void Firmware::ExitBootServices() {
  SignalEventGroup(EfiEventExitBootServicesGuid);
  BootServicesExited_ = true;
}

EFI_STATUS Firmware::InstallConfigurationTable(const EFI_GUID& Guid, void* Table) {
  auto It = std::find_if(ConfigTables_.begin(), ConfigTables_.end(),
                         [&](const EFI_CONFIGURATION_TABLE& Entry) { return Entry.VendorGuid == Guid; });
  if (It != ConfigTables_.end()) {
    if (Table == nullptr) {
      ConfigTables_.erase(It);
    } else {
      It->VendorTable = Table;
    }
  } else {
    if (Table == nullptr) return EFI_NOT_FOUND;
    ConfigTables_.push_back({Guid, Table});
  }
  SystemTable_.NumberOfTableEntries = ConfigTables_.size();
  SystemTable_.ConfigurationTable = ConfigTables_.empty() ? nullptr : ConfigTables_.data();
  SignalEventGroup(Guid);
  return EFI_SUCCESS;
}

std::vector<EventInfo> Firmware::OpenEvents() const {
  std::vector<EventInfo> Result;
  for (const auto& Event : Events_) {
    EventInfo Info{Event.get(), Event->Type, Event->NotifyTpl, Event->Function, std::nullopt, {}};
    if (Event->HasGroup) Info.Group = Event->Group;
    for (const auto& Notify : Notifies_) {
      if (Notify->Event == Event.get()) Info.NotifyProtocols.push_back(Notify->Guid);
    }
    Result.push_back(std::move(Info));
  }
  return Result;
}

void* Firmware::ConfigurationTable(const EFI_GUID& Guid) const {
  for (const EFI_CONFIGURATION_TABLE& Entry : ConfigTables_) {
    if (Entry.VendorGuid == Guid) return Entry.VendorTable;
  }
  return nullptr;
}

size_t Firmware::LocateProtocolCount(const EFI_GUID& Protocol) const {
  auto It = Locates_.find(Protocol);
  return It == Locates_.end() ? 0 : It->second;
}

size_t Firmware::LiveAllocationBytes() const {
  size_t Total = 0;
  for (auto& [Buffer, Info] : Pool_) Total += Info.Size;
  return Total;
}

bool Firmware::AllocationRequestFails() { return Impl::AllocationFails(); }

void Firmware::FailAllocation(uint64_t K) { FailAt_ = K == 0 ? 0 : AllocationSequence_ + K; }

void Firmware::PutVariable(const std::u16string& Name, const EFI_GUID& Guid, UINT32 Attributes,
                           std::vector<uint8_t> Data) {
  for (Variable& Var : Variables_) {
    if (Var.Name == Name && Var.VendorGuid == Guid) {
      Var.Attributes = Attributes;
      Var.Data = std::move(Data);
      return;
    }
  }
  Variables_.push_back(Variable{Name, Guid, Attributes, std::move(Data)});
}

std::optional<Variable> Firmware::FindVariable(const std::u16string& Name,
                                               const EFI_GUID& Guid) const {
  for (const Variable& Var : Variables_) {
    if (Var.Name == Name && Var.VendorGuid == Guid) return Var;
  }
  return std::nullopt;
}

void Firmware::MapPorts(uint16_t First, uint16_t Last, PortDevice Device) {
  PortMap_.push_back({First, Last, std::move(Device)});
}

void Firmware::MapMmio(uint64_t First, uint64_t Last, MmioDevice Device) {
  MmioMap_.push_back({First, Last, std::move(Device)});
}

uint32_t Firmware::PortRead(uint16_t Port, int Width) {
  uint32_t Value = Width == 8 ? 0xFF : Width == 16 ? 0xFFFF : 0xFFFFFFFF;
  for (auto& Range : PortMap_) {
    if (Port >= Range.First && Port <= Range.Last && Range.Device.Read) {
      Value = Range.Device.Read(Port, Width);
      break;
    }
  }
  PortLog_.push_back({Port, Width, false, Value, InterruptsEnabled_});
  return Value;
}

void Firmware::PortWrite(uint16_t Port, int Width, uint32_t Value) {
  PortLog_.push_back({Port, Width, true, Value, InterruptsEnabled_});
  for (auto& Range : PortMap_) {
    if (Port >= Range.First && Port <= Range.Last && Range.Device.Write) {
      Range.Device.Write(Port, Width, Value);
      return;
    }
  }
}

const MmioDevice* Firmware::MmioAt(uint64_t Address) const {
  // The latest mapping covering the address wins, so a device can sit inside a wider window.
  for (auto Range = MmioMap_.rbegin(); Range != MmioMap_.rend(); ++Range) {
    if (Address >= Range->First && Address <= Range->Last) return &Range->Device;
  }
  return nullptr;
}

}  // namespace sim
