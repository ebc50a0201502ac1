// TPL and events: TPL-ordered notification, event groups and RegisterProtocolNotify.
#include "sim/FirmwareImpl.h"
#include "sim/ExitBootRule.h"

#include <algorithm>
#include <utility>

namespace sim {

namespace {

// This counter is shared by every Firmware and is never reset. It gives first-in, first-out order
// among notifications at the same TPL.
uint64_t QueueCounter = 0;

// Notify TPLs must lie strictly between TPL_APPLICATION and TPL_HIGH_LEVEL.
bool ValidTpl(EFI_TPL Tpl) { return Tpl > TPL_APPLICATION && Tpl < TPL_HIGH_LEVEL; }

}  // namespace

// Each round picks the queued event with the highest TPL above Threshold, taking the one queued
// earliest among equals, and runs it at its own TPL. The list is scanned again every round,
// because a notification may queue or close events. Example: with C at 8 queued first, A at 8
// queued second, B at 16 and a threshold of 4, the order is B, C, A. Finally the TPL becomes
// Threshold.
void Firmware::Impl::Dispatch(EFI_TPL Threshold) {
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
    // The flag is cleared before the call, so a notification may signal its own event again.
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

EFI_TPL EFIAPI Firmware::Impl::RaiseTPL(EFI_TPL NewTpl) {
  EFI_TPL Old = F().Tpl_;
  // The TPL is never lowered here, and nothing runs. Example: at 16, asking for 8 leaves 16 and
  // returns 16.
  F().Tpl_ = std::max(NewTpl, Old);
  return Old;
}

// Pending notifications above OldTpl run before the TPL becomes OldTpl.
VOID EFIAPI Firmware::Impl::RestoreTPL(EFI_TPL OldTpl) { Dispatch(OldTpl); }

void Firmware::Impl::SignalOne(EventRecord* Event) {
  // A signal-type event is queued only once until it runs. Signalling it again keeps its place.
  // Other events only get the Signaled flag.
  if (Event->Type & EVT_NOTIFY_SIGNAL) {
    if (!Event->Queued) {
      Event->Queued = true;
      Event->QueueOrder = ++QueueCounter;
    }
  } else {
    Event->Signaled = true;
  }
}

EFI_STATUS Firmware::Impl::CreateEventCommon(
    UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Function, const VOID* Context,
    const EFI_GUID* Group, EFI_EVENT* Event) {
  if (Event == nullptr) return EFI_INVALID_PARAMETER;
  EFI_GUID GroupGuid{};
  bool HasGroup = false;
  // These two types are bound to their fixed group and may not also name a group.
  if (Type == EVT_SIGNAL_EXIT_BOOT_SERVICES || Type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE) {
    if (Group != nullptr) return EFI_INVALID_PARAMETER;
    GroupGuid = Type == EVT_SIGNAL_EXIT_BOOT_SERVICES ? EfiEventExitBootServicesGuid
                                                      : EfiEventVirtualAddressChangeGuid;
    HasGroup = true;
  } else if (Group != nullptr) {
    GroupGuid = *Group;
    HasGroup = true;
  }
  // The function and TPL are checked only for notify types.
  if (Type & (EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT)) {
    if (Function == nullptr || !ValidTpl(NotifyTpl)) return EFI_INVALID_PARAMETER;
  }
  // This request counts in the FailAllocation sequence, like a pool request.
  if (AllocationFails()) return EFI_OUT_OF_RESOURCES;
  auto Record = std::make_unique<EventRecord>(EventRecord{
      Type, NotifyTpl, Function, const_cast<VOID*>(Context), HasGroup, GroupGuid, false, false, 0});
  *Event = Record.get();
  F().Events_.push_back(std::move(Record));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Firmware::Impl::CreateEvent(
    UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Function, VOID* Context, EFI_EVENT* Event) {
  return CreateEventCommon(Type, NotifyTpl, Function, Context, nullptr, Event);
}

EFI_STATUS EFIAPI Firmware::Impl::CreateEventEx(UINT32 Type, EFI_TPL NotifyTpl,
                                                EFI_EVENT_NOTIFY Function, const VOID* Context,
                                                const EFI_GUID* Group, EFI_EVENT* Event) {
  return CreateEventCommon(Type, NotifyTpl, Function, Context, Group, Event);
}

EFI_STATUS EFIAPI Firmware::Impl::SignalEvent(EFI_EVENT Event) {
  EventRecord* Record = Evt(Event);
  if (Record == nullptr) return EFI_INVALID_PARAMETER;
  // A grouped event signals every member of its group, itself included. Then dispatch runs, so
  // notifications above the current TPL finish before this returns.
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

EFI_STATUS EFIAPI Firmware::Impl::CloseEvent(EFI_EVENT Event) {
  Firmware& Fw = F();
  ExitBootRuleOf(Fw).NoteMemoryService("CloseEvent");
  EventRecord* Record = Evt(Event);
  if (Record == nullptr) return EFI_INVALID_PARAMETER;
  // The event's registrations are removed before the event itself, so no notify record is left
  // pointing at a freed event.
  std::erase_if(Fw.Notifies_, [&](auto& Notify) { return Notify->Event == Record; });
  std::erase_if(Fw.Events_, [&](auto& E) { return E.get() == Record; });
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Firmware::Impl::RegisterProtocolNotify(const EFI_GUID* Protocol, EFI_EVENT Event,
                                                         VOID** Registration) {
  if (Protocol == nullptr || Registration == nullptr) return EFI_INVALID_PARAMETER;
  EventRecord* Record = Evt(Event);
  if (Record == nullptr) return EFI_INVALID_PARAMETER;
  if (AllocationFails()) return EFI_OUT_OF_RESOURCES;
  // The registration key handed back is the address of the notify record.
  auto Notify = std::make_unique<NotifyRecord>(NotifyRecord{*Protocol, Record, {}});
  *Registration = Notify.get();
  F().Notifies_.push_back(std::move(Notify));
  return EFI_SUCCESS;
}

void Firmware::SignalEventGroup(const EFI_GUID& Group) {
  for (auto& Event : Events_) {
    if (Event->HasGroup && Event->Group == Group) Impl::SignalOne(Event.get());
  }
  // Like SignalEvent on a grouped event, but with no signalling event needed.
  Impl::Dispatch(Tpl_);
}

void Firmware::ExitBootServices() {
  // The group is signalled first, so its notifications run before the exited flag is set.
  SignalEventGroup(EfiEventExitBootServicesGuid);
  BootServicesExited_ = true;
}

std::vector<EventInfo> Firmware::OpenEvents() const {
  std::vector<EventInfo> Result;
  for (const auto& Event : Events_) {
    // Group is left empty when the event has none. NotifyProtocols gets one GUID per registration,
    // in the order they were registered.
    EventInfo Info{Event.get(), Event->Type, Event->NotifyTpl, Event->Function, std::nullopt, {}};
    if (Event->HasGroup) Info.Group = Event->Group;
    for (const auto& Notify : Notifies_) {
      if (Notify->Event == Event.get()) Info.NotifyProtocols.push_back(Notify->Guid);
    }
    Result.push_back(std::move(Info));
  }
  return Result;
}

}  // namespace sim
