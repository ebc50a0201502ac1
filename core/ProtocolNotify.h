// Waiting for a protocol: shared by the layers that need a service the firmware may install
// after this image starts.
#pragma once

#include "uefi/SystemTable.h"

// Creates an EVT_NOTIFY_SIGNAL event at Tpl that runs Notify(Event, Context), registers it for
// installations of Protocol (the registration key goes to *Registration) and signals it once at
// once, so a protocol installed before the call is not missed. Returns the event, or none when
// the firmware could not create it, when the notification closed it during that first signal, or
// when the firmware would not register it (it is then closed after the signal, as it would never
// be signalled again).
EFI_EVENT CreateProtocolNotifyEvent(const EFI_GUID* Protocol, EFI_TPL Tpl, EFI_EVENT_NOTIFY Notify,
                                    VOID* Context, VOID** Registration);

// How a notification of such an event closes it once its protocol is found.
VOID ProtocolNotifyEventClose(EFI_EVENT Event);
