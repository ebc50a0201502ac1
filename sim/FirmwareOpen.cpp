// OpenProtocol and CloseProtocol with their attribute rules (BY_DRIVER exclusivity, EXCLUSIVE
// taking over, BY_CHILD_CONTROLLER, passive GET and TEST opens), OpenProtocolInformation and
// ProtocolsPerHandle.
#include "sim/FirmwareImpl.h"

#include <vector>

namespace sim {

EFI_STATUS EFIAPI Firmware::Impl::HandleProtocol(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                                                 VOID** Interface) {
  // It passes no agent, so the open below is never recorded and leaves no trace in OpenRecords.
  return OpenProtocolCore(Handle, Protocol, Interface, nullptr, nullptr,
                          EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL);
}

EFI_STATUS EFIAPI Firmware::Impl::OpenProtocol(
    EFI_HANDLE Handle, const EFI_GUID* Protocol, VOID** Interface, EFI_HANDLE Agent,
    EFI_HANDLE Controller, UINT32 Attributes) {
  // The core runs before Log, so allocations made inside it carry this call's number.
  EFI_STATUS Status = OpenProtocolCore(Handle, Protocol, Interface, Agent, Controller, Attributes);
  Log({CallKind::OpenProtocol, Handle, Protocol ? *Protocol : EFI_GUID{}, {}, {}, Agent,
       Attributes, Status});
  return Status;
}

EFI_STATUS Firmware::Impl::OpenProtocolCore(
    EFI_HANDLE Handle, const EFI_GUID* Protocol, VOID** Interface, EFI_HANDLE Agent,
    EFI_HANDLE Controller, UINT32 Attributes) {
  if (Protocol == nullptr) return EFI_INVALID_PARAMETER;
  // Only TEST_PROTOCOL may pass a null Interface. Every other form clears it first, so failures
  // hand back null.
  if (Attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) {
    if (Interface == nullptr) return EFI_INVALID_PARAMETER;
    *Interface = nullptr;
  }
  H* Record = Rec(Handle);
  if (Record == nullptr) return EFI_INVALID_PARAMETER;
  switch (Attributes) {
    case EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER:
      // Handles count as valid only when Rec finds them among live records. BY_CHILD_CONTROLLER
      // also needs a controller other than the handle itself.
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
  // A missing protocol on a valid handle is EFI_UNSUPPORTED, not EFI_NOT_FOUND.
  if (Entry == nullptr) return EFI_UNSUPPORTED;

  bool ByDriver = false;
  bool Exclusive = false;
  // One pass notes whether any driver or exclusive open exists and resolves repeats. An identical
  // driver open returns EFI_ALREADY_STARTED with the interface, and an identical non-exclusive
  // open bumps OpenCount instead of adding a record.
  for (OpenRecord& Open : Entry->Opens) {
    bool ExactMatch = Open.Agent == Agent && Open.Attributes == Attributes &&
                      Open.Controller == Controller;
    // This is a bit test, so BY_DRIVER and BY_DRIVER|EXCLUSIVE records both count as driver opens.
    if (Open.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) {
      ByDriver = true;
      if (ExactMatch) {
        if (Interface != nullptr && Attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) {
          *Interface = Entry->Interface;
        }
        return EFI_ALREADY_STARTED;
      }
    }
    // An exact repeat of an EXCLUSIVE-only open does not return here. It falls through and is
    // refused by the Exclusive check below.
    if (Open.Attributes & EFI_OPEN_PROTOCOL_EXCLUSIVE) {
      Exclusive = true;
    } else if (ExactMatch) {
      Open.OpenCount++;
      if (Attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) *Interface = Entry->Interface;
      return EFI_SUCCESS;
    }
  }

  // A plain BY_DRIVER open is refused while any driver or exclusive open exists. Passive forms and
  // BY_CHILD_CONTROLLER never conflict with existing opens.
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
        // Agents are collected first because DisconnectController can rewrite Entry->Opens, which
        // would break iteration over it.
        for (EFI_HANDLE Holder : Agents) F().DisconnectController(Handle, Holder, nullptr);
        // Entry is looked up again because the disconnect may have uninstalled the protocol.
        Entry = Record->Find(*Protocol);
        if (Entry == nullptr) return EFI_UNSUPPORTED;
        for (const OpenRecord& Open : Entry->Opens) {
          // Any driver open left means a holder refused to stop, so the exclusive request is
          // denied.
          if (Open.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) return EFI_ACCESS_DENIED;
        }
      }
      break;
    default:
      break;
  }

  // Passive tests leave no trace; everything else with an agent is recorded.
  if (Agent != nullptr && Attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) {
    // New records start with an OpenCount of 1; later identical non-exclusive opens increment it.
    Entry->Opens.push_back(OpenRecord{Agent, Controller, Attributes, 1});
  }
  if (Attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) *Interface = Entry->Interface;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Firmware::Impl::CloseProtocol(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                                                EFI_HANDLE Agent, EFI_HANDLE Controller) {
  EFI_STATUS Status = CloseProtocolCore(Handle, Protocol, Agent, Controller);
  Log({CallKind::CloseProtocol, Handle, Protocol ? *Protocol : EFI_GUID{}, {}, {}, Agent, 0,
       Status});
  return Status;
}

EFI_STATUS Firmware::Impl::CloseProtocolCore(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                                             EFI_HANDLE Agent, EFI_HANDLE Controller) {
  if (Protocol == nullptr) return EFI_INVALID_PARAMETER;
  H* Record = Rec(Handle);
  // Agent must be a live handle. Controller may be null, but a non-null one must be live.
  if (Record == nullptr || Rec(Agent) == nullptr) return EFI_INVALID_PARAMETER;
  if (Controller != nullptr && Rec(Controller) == nullptr) return EFI_INVALID_PARAMETER;
  ProtocolEntry* Entry = Record->Find(*Protocol);
  if (Entry == nullptr) return EFI_NOT_FOUND;
  // Every record with this agent and controller goes, whatever its attributes or count. One close
  // therefore undoes repeated opens, and removing none returns EFI_NOT_FOUND.
  size_t Removed = std::erase_if(Entry->Opens, [&](const OpenRecord& Open) {
    return Open.Agent == Agent && Open.Controller == Controller;
  });
  return Removed == 0 ? EFI_NOT_FOUND : EFI_SUCCESS;
}

EFI_STATUS EFIAPI Firmware::Impl::OpenProtocolInformation(
    EFI_HANDLE Handle, const EFI_GUID* Protocol, EFI_OPEN_PROTOCOL_INFORMATION_ENTRY** Buffer,
    UINTN* Count) {
  if (Protocol == nullptr || Buffer == nullptr || Count == nullptr) return EFI_INVALID_PARAMETER;
  H* Record = Rec(Handle);
  if (Record == nullptr) return EFI_INVALID_PARAMETER;
  ProtocolEntry* Entry = Record->Find(*Protocol);
  if (Entry == nullptr) return EFI_NOT_FOUND;
  size_t N = Entry->Opens.size();
  // Even an empty list goes through HostPool. It can therefore fail under FailAllocation, and
  // otherwise yields a buffer that the caller frees with FreePool.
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

EFI_STATUS EFIAPI Firmware::Impl::ProtocolsPerHandle(EFI_HANDLE Handle, EFI_GUID*** Buffer,
                                                     UINTN* Count) {
  if (Buffer == nullptr || Count == nullptr) return EFI_INVALID_PARAMETER;
  H* Record = Rec(Handle);
  if (Record == nullptr) return EFI_INVALID_PARAMETER;
  size_t N = Record->Protocols.size();
  auto** Out = static_cast<EFI_GUID**>(HostPool(N * sizeof(EFI_GUID*), EfiBootServicesData));
  if (Out == nullptr) return EFI_OUT_OF_RESOURCES;
  // The pointers point into the handle's own entries, in installation order. They stay valid only
  // while those protocols remain installed.
  for (size_t Index = 0; Index < N; Index++) Out[Index] = &Record->Protocols[Index]->Guid;
  *Buffer = Out;
  *Count = N;
  return EFI_SUCCESS;
}

EFI_STATUS Firmware::OpenProtocol(EFI_HANDLE Handle, const EFI_GUID& Protocol, void** Interface,
                                  EFI_HANDLE Agent, EFI_HANDLE Controller, UINT32 Attributes) {
  return Impl::OpenProtocol(Handle, &Protocol, Interface, Agent, Controller, Attributes);
}

EFI_STATUS Firmware::CloseProtocol(EFI_HANDLE Handle, const EFI_GUID& Protocol, EFI_HANDLE Agent,
                                   EFI_HANDLE Controller) {
  return Impl::CloseProtocol(Handle, &Protocol, Agent, Controller);
}

// Returns the records by value, so a caller such as UnloadImage can close protocols while looping
// over them. An unknown handle or protocol gives an empty vector.
std::vector<OpenRecord> Firmware::OpenRecords(EFI_HANDLE Handle, const EFI_GUID& Protocol) const {
  auto* Record = Impl::Rec(Handle);
  auto* Entry = Record ? Record->Find(Protocol) : nullptr;
  return Entry ? Entry->Opens : std::vector<OpenRecord>{};
}

}  // namespace sim
