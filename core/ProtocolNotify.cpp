#include "core/ProtocolNotify.h"

#include "core/Module.h"

EFI_EVENT CreateProtocolNotifyEvent(const EFI_GUID* Protocol, EFI_TPL Tpl, EFI_EVENT_NOTIFY Notify,
                                    VOID* Context, VOID** Registration) {
  EFI_EVENT Event = nullptr;
  ModuleBootServices->CreateEvent(EVT_NOTIFY_SIGNAL, Tpl, Notify, Context, &Event);
  // Without an event there is nothing to register or signal; the caller sees none.
  if (Event == nullptr) {
    return nullptr;
  }
  // An event the firmware would never signal is no wait at all: the caller sees none.
  if (EFI_ERROR(ModuleBootServices->RegisterProtocolNotify(Protocol, Event, Registration))) {
    ModuleBootServices->CloseEvent(Event);
    return nullptr;
  }
  ModuleBootServices->SignalEvent(Event);
  return Event;
}
