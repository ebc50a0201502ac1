#include "core/ProtocolNotify.h"

#include "core/Module.h"

namespace {

// The event a notification closed through ProtocolNotifyEventClose, so the signal at creation
// can tell whether the event it raised is still open.
EFI_EVENT ClosedByNotification = nullptr;

}  // namespace

VOID ProtocolNotifyEventClose(EFI_EVENT Event) {
  ModuleBootServices->CloseEvent(Event);
  ClosedByNotification = Event;
}

EFI_EVENT CreateProtocolNotifyEvent(const EFI_GUID* Protocol, EFI_TPL Tpl, EFI_EVENT_NOTIFY Notify,
                                    VOID* Context, VOID** Registration) {
  EFI_EVENT Event = nullptr;
  ModuleBootServices->CreateEvent(EVT_NOTIFY_SIGNAL, Tpl, Notify, Context, &Event);
  // Without an event there is nothing to register or signal; the caller sees none.
  if (Event == nullptr) {
    return nullptr;
  }
  const BOOLEAN Registered =
      !EFI_ERROR(ModuleBootServices->RegisterProtocolNotify(Protocol, Event, Registration));
  // Signalled in any case, so a protocol installed before the call is not missed.
  ClosedByNotification = nullptr;
  ModuleBootServices->SignalEvent(Event);
  if (ClosedByNotification == Event) {
    return nullptr;
  }
  // An event the firmware would never signal again is no wait at all: the caller sees none.
  if (!Registered) {
    ModuleBootServices->CloseEvent(Event);
    return nullptr;
  }
  return Event;
}
