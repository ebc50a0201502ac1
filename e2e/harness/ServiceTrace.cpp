/*
 * Records the driver's firmware-service calls by replacing entries in the live boot and runtime
 * services tables with wrappers. Each wrapper asks Begin for an entry, which is given only to
 * callers whose return address lies in the armed window. The wrapper labels what the call names,
 * forwards through the saved copy of the table, and passes the status through Finish, which stores
 * the timing. Arm, the calls, Disarm and Report must run in that order. All of them share the
 * file-level entries, counters and saved tables. Nesting depth separates outermost calls from
 * calls made inside them, so service time and wrapper overhead are not counted twice.
 */
#include "e2e/harness/ServiceTrace.h"

#include <stdarg.h>

#include "base/Hw.h"
#include "console/ConsoleTags.h"
#include "e2e/harness/HiiShim.h"
#include "e2e/harness/RunShared.h"
#include "platform/Publications.h"
#include "platform/S3Script.h"
#include "platform/TscRate.h"
#include "uefi/DxeServices.h"
#include "uefi/Hob.h"
#include "uefi/protocol/ComponentName.h"
#include "uefi/protocol/DevicePath.h"
#include "uefi/protocol/DriverBinding.h"
#include "uefi/protocol/Hash.h"
#include "uefi/protocol/HiiDatabase.h"
#include "uefi/protocol/HiiString.h"
#include "uefi/protocol/LoadedImage.h"
#include "uefi/protocol/Pcd.h"
#include "uefi/protocol/PointerConversion.h"
#include "uefi/protocol/SmmBase2.h"
#include "uefi/protocol/SmmCommunication.h"
#include "uefi/protocol/SpiFlash.h"

namespace e2e {
namespace {

// Calls past this many are counted in Dropped and are not stored.
constexpr UINTN MaxTrace = 256;

struct TraceEntry {
  const CHAR8* Service;
  // Short label of what the call names: 23 characters at most, plus the terminator.
  CHAR8 What[24];
  EFI_STATUS Status;
  // Counter value when the forwarded call began; Ticks covers only the forwarded call.
  UINT64 Start;
  UINT64 Ticks;
  UINT64 Overhead;  // the wrapper's own ticks before the call
  // True when no other recorded call was in progress, so this wrapper's overhead goes to
  // WrapperTicks.
  bool Outermost;
};

TraceEntry Entries[MaxTrace];
UINTN Count = 0;
UINTN Dropped = 0;
UINTN Depth = 0;            // recorded calls in progress
UINT64 WrapperTicks = 0;    // the wrappers' own time around the outermost calls
// The return-address window [Base, End) that decides which callers are recorded.
UINTN Base = 0, End = 0;
bool Armed = false;
// Copies of the tables taken at arming; the wrappers forward through these, so they never call
// themselves.
EFI_BOOT_SERVICES SavedBs;
EFI_RUNTIME_SERVICES SavedRt;
// The entry point's span, set at disarm.
UINT64 EntryTicks = 0;

struct Named {
  const EFI_GUID* Guid;
  const CHAR8* Name;
};
// Labels for the GUIDs the trace prints; a GUID not listed here prints as other-guid.
const Named Names[] = {
    {&EFI_DEVICE_PATH_PROTOCOL::Guid, "device-path"},
    {&EFI_LOADED_IMAGE_PROTOCOL::Guid, "loaded-image"},
    {&EFI_DRIVER_BINDING_PROTOCOL::Guid, "driver-binding"},
    {&EFI_COMPONENT_NAME_PROTOCOL::Guid, "component-name"},
    {&EFI_COMPONENT_NAME2_PROTOCOL::Guid, "component-name2"},
    {&EFI_HII_DATABASE_PROTOCOL::Guid, "hii-database"},
    {&EFI_HII_STRING_PROTOCOL::Guid, "hii-string"},
    {&EFI_PCD_PROTOCOL::Guid, "configuration-database"},
    {&EFI_HASH_PROTOCOL::Guid, "hash"},
    {&EFI_SMM_BASE2_PROTOCOL::Guid, "smm-base"},
    {&EFI_SMM_COMMUNICATION_PROTOCOL::Guid, "smm-communication"},
    {&SpiFlashProtocol::Guid, "spi-flash"},
    {&PointerConversionProtocol::Guid, "pointer-conversion"},
    {&DxeServicesTableGuid, "dxe-services"},
    {&HobListGuid, "hob-list"},
    {&TscFrequencyGuid, "counter-rate"},
    {&SharedListProtocolGuid, "shared-list"},
    {&StartupRecordProtocolGuid, "startup-record"},
    {&AwaitedProtocolGuid, "awaited"},
    {&DxeSmmReadyToLockProtocolGuid, "dxe-ready-to-lock"},
    {&EfiEventExitBootServicesGuid, "exit-boot-services"},
    {&EfiEventVirtualAddressChangeGuid, "virtual-address-group"},
    {&EfiGlobalVariableGuid, "global-variable"},
    {&ConsoleInDeviceGuid, "console-in-tag"},
    {&ConsoleOutDeviceGuid, "console-out-tag"},
    {&StandardErrorDeviceGuid, "standard-error-tag"},
};

VOID PutText(TraceEntry& E, const CHAR8* Text) {
  UINTN At = 0;
  // Copies until the text ends or 23 characters are in, so longer text is cut.
  for (; Text[At] != 0 && At + 1 < sizeof(E.What); At++) E.What[At] = Text[At];
  E.What[At] = 0;
}

VOID PutGuid(TraceEntry& E, const EFI_GUID* Guid) {
  if (Guid == nullptr) return PutText(E, "-");
  for (const Named& N : Names) {
    if (SameGuid(*N.Guid, *Guid)) return PutText(E, N.Name);
  }
  PutText(E, "other-guid");
}

VOID PutNumber(TraceEntry& E, UINT64 Value) {
  // 20 digits hold the largest UINT64, and one more is spare.
  CHAR8 Digits[21];
  UINTN Used = 0;
  do {
    // Digits come out least significant first and are written back reversed: 4096 fills 6,9,0,4
    // and prints 4096. When the field is full, the leading digits are kept.
    Digits[Used++] = static_cast<CHAR8>('0' + Value % 10);
    Value /= 10;
  } while (Value != 0);
  UINTN At = 0;
  while (Used > 0 && At + 1 < sizeof(E.What)) E.What[At++] = Digits[--Used];
  E.What[At] = 0;
}

VOID PutName(TraceEntry& E, const CHAR16* Name) {
  UINTN At = 0;
  for (; Name != nullptr && Name[At] != 0 && At + 1 < sizeof(E.What); At++) {
    // CHAR16 names are narrowed to ASCII; spaces, control characters and anything outside
    // printable ASCII become '?'.
    E.What[At] = Name[At] > 0x20 && Name[At] < 0x7F ? static_cast<CHAR8>(Name[At]) : '?';
  }
  E.What[At] = 0;
  // A null or empty name prints as -.
  if (At == 0) PutText(E, "-");
}

// The entry of a call from the driver, or none (not recorded).
TraceEntry* Begin(const CHAR8* Service, VOID* ReturnAddress) {
  // The counter is read before the checks, so the filtering and setup count as wrapper overhead.
  const UINT64 Entered = TscRead();
  const UINTN Address = reinterpret_cast<UINTN>(ReturnAddress);
  // Calls from outside the window, or made while disarmed, get no entry and leave Depth alone, so
  // they neither appear in the trace nor nest.
  if (!Armed || Address < Base || Address >= End) return nullptr;
  if (Count == MaxTrace) {
    Dropped++;
    return nullptr;
  }
  TraceEntry& E = Entries[Count++];
  E.Service = Service;
  E.What[0] = '-';
  E.What[1] = 0;
  E.Status = EFI_SUCCESS;
  // Depth counts only recorded calls; the first call of a nest is the outermost.
  E.Outermost = Depth++ == 0;
  E.Start = TscRead();
  // Overhead is the wrapper's ticks from its entry to the forwarded call.
  E.Overhead = E.Start - Entered;
  return &E;
}

EFI_STATUS Finish(TraceEntry* E, EFI_STATUS Status) {
  if (E != nullptr) {
    const UINT64 Done = TscRead();
    // Ticks spans the forwarded call, including any notifications and nested recorded calls it
    // ran.
    E->Ticks = Done - E->Start;
    E->Status = Status;
    Depth--;
    // Inside another call the wrapper's time is that call's.
    if (E->Outermost) WrapperTicks += E->Overhead + (TscRead() - Done);
  }
  return Status;
}

// Takes the wrapper's own return address, which is where the service call returns in its caller,
// and declares E for the wrapper body.
#define TRACE_BEGIN(Name) TraceEntry* E = Begin(Name, __builtin_return_address(0))

// Each wrapper labels the call by one identifying argument (a size, a page count, a TPL, a GUID or
// a name), forwards to the saved service and returns its status unchanged.
EFI_STATUS EFIAPI TAllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID** Buffer) {
  TRACE_BEGIN("AllocatePool");
  if (E != nullptr) PutNumber(*E, Size);
  return Finish(E, SavedBs.AllocatePool(Type, Size, Buffer));
}
EFI_STATUS EFIAPI TFreePool(VOID* Buffer) {
  TRACE_BEGIN("FreePool");
  return Finish(E, SavedBs.FreePool(Buffer));
}
EFI_STATUS EFIAPI TAllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                 EFI_PHYSICAL_ADDRESS* Memory) {
  TRACE_BEGIN("AllocatePages");
  if (E != nullptr) PutNumber(*E, Pages);
  return Finish(E, SavedBs.AllocatePages(Type, MemoryType, Pages, Memory));
}
EFI_STATUS EFIAPI TFreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) {
  TRACE_BEGIN("FreePages");
  if (E != nullptr) PutNumber(*E, Pages);
  return Finish(E, SavedBs.FreePages(Memory, Pages));
}
EFI_STATUS EFIAPI TCreateEvent(UINT32 Type, EFI_TPL Tpl, EFI_EVENT_NOTIFY Notify, VOID* Context, EFI_EVENT* Event) {
  TRACE_BEGIN("CreateEvent");
  if (E != nullptr) PutNumber(*E, Tpl);
  return Finish(E, SavedBs.CreateEvent(Type, Tpl, Notify, Context, Event));
}
EFI_STATUS EFIAPI TCreateEventEx(UINT32 Type, EFI_TPL Tpl, EFI_EVENT_NOTIFY Notify, const VOID* Context,
                                 const EFI_GUID* Group, EFI_EVENT* Event) {
  TRACE_BEGIN("CreateEventEx");
  if (E != nullptr) PutGuid(*E, Group);
  return Finish(E, SavedBs.CreateEventEx(Type, Tpl, Notify, Context, Group, Event));
}
EFI_STATUS EFIAPI TSignalEvent(EFI_EVENT Event) {
  TRACE_BEGIN("SignalEvent");
  return Finish(E, SavedBs.SignalEvent(Event));
}
EFI_STATUS EFIAPI TCloseEvent(EFI_EVENT Event) {
  TRACE_BEGIN("CloseEvent");
  return Finish(E, SavedBs.CloseEvent(Event));
}
EFI_STATUS EFIAPI TRegisterProtocolNotify(const EFI_GUID* Protocol, EFI_EVENT Event, VOID** Registration) {
  TRACE_BEGIN("RegisterProtocolNotify");
  if (E != nullptr) PutGuid(*E, Protocol);
  return Finish(E, SavedBs.RegisterProtocolNotify(Protocol, Event, Registration));
}
EFI_STATUS EFIAPI TInstallProtocolInterface(EFI_HANDLE* Handle, const EFI_GUID* Protocol, EFI_INTERFACE_TYPE Type,
                                            VOID* Interface) {
  TRACE_BEGIN("InstallProtocolInterface");
  if (E != nullptr) PutGuid(*E, Protocol);
  return Finish(E, SavedBs.InstallProtocolInterface(Handle, Protocol, Type, Interface));
}
EFI_STATUS EFIAPI TUninstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID* Protocol, VOID* Interface) {
  TRACE_BEGIN("UninstallProtocolInterface");
  if (E != nullptr) PutGuid(*E, Protocol);
  return Finish(E, SavedBs.UninstallProtocolInterface(Handle, Protocol, Interface));
}
EFI_STATUS EFIAPI THandleProtocol(EFI_HANDLE Handle, const EFI_GUID* Protocol, VOID** Interface) {
  TRACE_BEGIN("HandleProtocol");
  if (E != nullptr) PutGuid(*E, Protocol);
  return Finish(E, SavedBs.HandleProtocol(Handle, Protocol, Interface));
}
EFI_STATUS EFIAPI TInstallConfigurationTable(const EFI_GUID* Guid, VOID* Table) {
  TRACE_BEGIN("InstallConfigurationTable");
  if (E != nullptr) PutGuid(*E, Guid);
  return Finish(E, SavedBs.InstallConfigurationTable(Guid, Table));
}
EFI_STATUS EFIAPI TStall(UINTN Microseconds) {
  TRACE_BEGIN("Stall");
  if (E != nullptr) PutNumber(*E, Microseconds);
  return Finish(E, SavedBs.Stall(Microseconds));
}
EFI_STATUS EFIAPI TOpenProtocol(EFI_HANDLE Handle, const EFI_GUID* Protocol, VOID** Interface, EFI_HANDLE Agent,
                                EFI_HANDLE Controller, UINT32 Attributes) {
  TRACE_BEGIN("OpenProtocol");
  if (E != nullptr) PutGuid(*E, Protocol);
  return Finish(E, SavedBs.OpenProtocol(Handle, Protocol, Interface, Agent, Controller, Attributes));
}
EFI_STATUS EFIAPI TCloseProtocol(EFI_HANDLE Handle, const EFI_GUID* Protocol, EFI_HANDLE Agent,
                                 EFI_HANDLE Controller) {
  TRACE_BEGIN("CloseProtocol");
  if (E != nullptr) PutGuid(*E, Protocol);
  return Finish(E, SavedBs.CloseProtocol(Handle, Protocol, Agent, Controller));
}
EFI_STATUS EFIAPI TLocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE Type, const EFI_GUID* Protocol, VOID* Key,
                                      UINTN* Handles, EFI_HANDLE** Buffer) {
  TRACE_BEGIN("LocateHandleBuffer");
  if (E != nullptr) PutGuid(*E, Protocol);
  return Finish(E, SavedBs.LocateHandleBuffer(Type, Protocol, Key, Handles, Buffer));
}
EFI_STATUS EFIAPI TLocateProtocol(const EFI_GUID* Protocol, VOID* Registration, VOID** Interface) {
  TRACE_BEGIN("LocateProtocol");
  if (E != nullptr) PutGuid(*E, Protocol);
  return Finish(E, SavedBs.LocateProtocol(Protocol, Registration, Interface));
}
// The driver passes at most a few pairs; they are read up to the null GUID and handed on.
EFI_STATUS EFIAPI TInstallMultipleProtocolInterfaces(EFI_HANDLE* Handle, ...) {
  TRACE_BEGIN("InstallMultipleProtocolInterfaces");
  constexpr UINTN MaxPairs = 6;
  const EFI_GUID* Guids[MaxPairs + 1] = {};
  VOID* Interfaces[MaxPairs + 1] = {};
  // EFIAPI variadic arguments follow the Microsoft calling convention, so they are walked with the
  // ms_va builtins.
  __builtin_ms_va_list Args;
  __builtin_ms_va_start(Args, Handle);
  UINTN Pairs = 0;
  // Reads GUID and interface pairs up to the null GUID; the arrays start zeroed, so every slot
  // after the terminator stays null.
  for (; Pairs < MaxPairs; Pairs++) {
    Guids[Pairs] = __builtin_va_arg(Args, const EFI_GUID*);
    if (Guids[Pairs] == nullptr) break;
    Interfaces[Pairs] = __builtin_va_arg(Args, VOID*);
  }
  __builtin_ms_va_end(Args);
  if (E != nullptr) PutGuid(*E, Guids[0]);
  // The loop ends with Pairs at MaxPairs only after six non-null GUIDs were read without a
  // terminator; the call is then refused rather than forwarded.
  if (Pairs == MaxPairs) return Finish(E, EFI_INVALID_PARAMETER);  // more than the driver ever passes
  // Forwarded with all six slots filled in; the first null GUID among them ends the list for the
  // firmware.
  return Finish(E, SavedBs.InstallMultipleProtocolInterfaces(Handle, Guids[0], Interfaces[0], Guids[1], Interfaces[1],
                                                             Guids[2], Interfaces[2], Guids[3], Interfaces[3],
                                                             Guids[4], Interfaces[4], Guids[5], Interfaces[5],
                                                             nullptr));
}
EFI_STATUS EFIAPI TGetVariable(const CHAR16* Name, const EFI_GUID* Guid, UINT32* Attributes, UINTN* Size,
                               VOID* Data) {
  TRACE_BEGIN("GetVariable");
  if (E != nullptr) PutName(*E, Name);
  return Finish(E, SavedRt.GetVariable(Name, Guid, Attributes, Size, Data));
}
EFI_STATUS EFIAPI TSetVariable(const CHAR16* Name, const EFI_GUID* Guid, UINT32 Attributes, UINTN Size,
                               const VOID* Data) {
  TRACE_BEGIN("SetVariable");
  if (E != nullptr) PutName(*E, Name);
  return Finish(E, SavedRt.SetVariable(Name, Guid, Attributes, Size, Data));
}

}  // namespace

VOID TraceArm(EFI_SYSTEM_TABLE* SystemTable, UINTN CallerBase, UINTN CallerEnd) {
  EFI_BOOT_SERVICES* B = SystemTable->BootServices;
  EFI_RUNTIME_SERVICES* R = SystemTable->RuntimeServices;
  // The whole tables are copied before any entry is replaced, so the saved pointers are the
  // firmware's originals.
  SavedBs = *B;
  SavedRt = *R;
  // Each arming starts a fresh trace.
  Count = 0;
  Dropped = 0;
  Depth = 0;
  WrapperTicks = 0;
  EntryTicks = 0;
  Base = CallerBase;
  End = CallerEnd;
  B->AllocatePool = TAllocatePool;
  B->FreePool = TFreePool;
  B->AllocatePages = TAllocatePages;
  B->FreePages = TFreePages;
  B->CreateEvent = TCreateEvent;
  B->CreateEventEx = TCreateEventEx;
  B->SignalEvent = TSignalEvent;
  B->CloseEvent = TCloseEvent;
  B->RegisterProtocolNotify = TRegisterProtocolNotify;
  B->InstallProtocolInterface = TInstallProtocolInterface;
  B->UninstallProtocolInterface = TUninstallProtocolInterface;
  B->HandleProtocol = THandleProtocol;
  B->InstallConfigurationTable = TInstallConfigurationTable;
  B->Stall = TStall;
  B->OpenProtocol = TOpenProtocol;
  B->CloseProtocol = TCloseProtocol;
  B->LocateHandleBuffer = TLocateHandleBuffer;
  B->LocateProtocol = TLocateProtocol;
  B->InstallMultipleProtocolInterfaces = TInstallMultipleProtocolInterfaces;
  R->GetVariable = TGetVariable;
  R->SetVariable = TSetVariable;
  // Armed is set last, so nothing is recorded while the tables are only partly patched.
  Armed = true;
}

VOID TraceDisarm(EFI_SYSTEM_TABLE* SystemTable, UINT64 StartTicks, UINT64 EndTicks) {
  // Disarming comes first, so calls made during the restore are not recorded.
  Armed = false;
  EFI_BOOT_SERVICES* B = SystemTable->BootServices;
  EFI_RUNTIME_SERVICES* R = SystemTable->RuntimeServices;
  B->AllocatePool = SavedBs.AllocatePool;
  B->FreePool = SavedBs.FreePool;
  B->AllocatePages = SavedBs.AllocatePages;
  B->FreePages = SavedBs.FreePages;
  B->CreateEvent = SavedBs.CreateEvent;
  B->CreateEventEx = SavedBs.CreateEventEx;
  B->SignalEvent = SavedBs.SignalEvent;
  B->CloseEvent = SavedBs.CloseEvent;
  B->RegisterProtocolNotify = SavedBs.RegisterProtocolNotify;
  B->InstallProtocolInterface = SavedBs.InstallProtocolInterface;
  B->UninstallProtocolInterface = SavedBs.UninstallProtocolInterface;
  B->HandleProtocol = SavedBs.HandleProtocol;
  B->InstallConfigurationTable = SavedBs.InstallConfigurationTable;
  B->Stall = SavedBs.Stall;
  B->OpenProtocol = SavedBs.OpenProtocol;
  B->CloseProtocol = SavedBs.CloseProtocol;
  B->LocateHandleBuffer = SavedBs.LocateHandleBuffer;
  B->LocateProtocol = SavedBs.LocateProtocol;
  B->InstallMultipleProtocolInterfaces = SavedBs.InstallMultipleProtocolInterfaces;
  R->GetVariable = SavedRt.GetVariable;
  R->SetVariable = SavedRt.SetVariable;
  // The entry span runs from StartTicks, or from the first recorded call's start when that call
  // began earlier.
  EntryTicks = EndTicks - StartTicks;
  if (Count != 0 && Entries[0].Start < StartTicks) EntryTicks = EndTicks - Entries[0].Start;
}

UINT64 TraceCounterWindowTicks() {
  // From the end of the call before the counter rate's publication to that publication.
  const CHAR8* Rate = "counter-rate";
  for (UINTN Index = 1; Index < Count; Index++) {
    const TraceEntry& T = Entries[Index];
    bool IsRate = true;
    for (UINTN C = 0; IsRate && (Rate[C] != 0 || T.What[C] != 0); C++) IsRate = Rate[C] == T.What[C];
    // Gap from the end of the previous recorded call: a previous Start of 1000 with Ticks 200, and
    // a rate Start of 5000, give 3800. The first match wins.
    if (IsRate) return T.Start - (Entries[Index - 1].Start + Entries[Index - 1].Ticks);
  }
  return 0;
}

// Depth counts only recorded calls, so this stays false during calls that were filtered out.
bool TraceInsideService() { return Depth != 0; }

VOID ReportTrace(const ReportSink& Sink) {
  UINT64 InServices = 0;
  UINT64 Window = 0;
  UINT64 OuterEnd = 0;  // a call made inside another (from a notification it ran) is in that one's time
  for (UINTN Index = 0; Index < Count; Index++) {
    const TraceEntry& T = Entries[Index];
    Line(Sink, "trace")
        .Decimal("index", Index)
        .Field("service", T.Service)
        .Field("what", T.What)
        .Status("status", T.Status)
        .Decimal("ticks", T.Ticks);
    // Entries are in start order, so an entry that starts before the last counted call ends lies
    // inside it. For example, outer Start 100 with Ticks 50 sets OuterEnd to 150; an entry at 120
    // is skipped and one at 160 is counted.
    if (T.Start >= OuterEnd) {
      InServices += T.Ticks;
      OuterEnd = T.Start + T.Ticks;
    }
  }
  Window = TraceCounterWindowTicks();
  // The HII figures come from the HII shim, whose calls bypass these tables; its wrapper time
  // joins this trace's wrapper time in harness-ticks.
  Line(Sink, "trace-split")
      .Decimal("entry-ticks", EntryTicks)
      .Decimal("service-ticks", InServices)
      .Decimal("window-ticks", Window)
      .Decimal("calls", Count)
      .Decimal("dropped", Dropped)
      .Decimal("hii-ticks", HiiShimResult().FirmwareTicks)
      .Decimal("hii-calls", HiiShimResult().Calls)
      .Decimal("harness-ticks", WrapperTicks + HiiShimResult().WrapperTicks);
}

}  // namespace e2e
