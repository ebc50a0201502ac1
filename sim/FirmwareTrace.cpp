// The call log of the services the firmware's tables expose: each entry runs the service and logs
// the call with what it was asked and answered once it returns. The firmware's own use of a
// service inside another goes to the service directly and is not logged again; the protocol
// installations, opens and closes and SetVariable log themselves (they are logged for device
// models too, which use the C++ interface).
#include "sim/FirmwareImpl.h"

namespace sim {

namespace {

using FwImpl = Firmware::Impl;

// Builds a record holding only the kind and status; each wrapper fills in the fields its service
// needs. Because the service runs as the argument, any calls it logs come before this record.
CallRecord TraceCall(CallKind Kind, EFI_STATUS Status) {
  return CallRecord{Kind, nullptr, {}, {}, {}, nullptr, 0, Status};
}

// Value holds the requested level and Size the previous one. For example, raising from
// TPL_APPLICATION (4) to TPL_NOTIFY (16) logs Value 16 and Size 4.
EFI_TPL EFIAPI TracedRaiseTpl(EFI_TPL NewTpl) {
  const EFI_TPL Old = FwImpl::RaiseTPL(NewTpl);
  CallRecord R = TraceCall(CallKind::RaiseTpl, EFI_SUCCESS);
  R.Value = NewTpl;
  R.Size = Old;
  FwImpl::Log(std::move(R));
  return Old;
}

// Restoring can run pending notifications, and their logged calls appear before this record.
VOID EFIAPI TracedRestoreTpl(EFI_TPL OldTpl) {
  FwImpl::RestoreTPL(OldTpl);
  CallRecord R = TraceCall(CallKind::RestoreTpl, EFI_SUCCESS);
  R.Value = OldTpl;
  FwImpl::Log(std::move(R));
}

// Type and size are logged whether or not the allocation succeeded.
EFI_STATUS EFIAPI TracedAllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID** Buffer) {
  CallRecord R = TraceCall(CallKind::AllocatePool, FwImpl::AllocatePool(Type, Size, Buffer));
  R.Value = Type;
  R.Size = Size;
  FwImpl::Log(std::move(R));
  return R.Status;
}

EFI_STATUS EFIAPI TracedFreePool(VOID* Buffer) {
  CallRecord R = TraceCall(CallKind::FreePool, EFI_SUCCESS);
  // The size and type are looked up before FreePool runs, while the buffer is still listed as
  // live. A buffer that is not listed leaves both fields as TraceCall set them.
  const auto& Live = FwImpl::F().LiveAllocations();
  if (auto It = Live.find(Buffer); It != Live.end()) {
    R.Size = It->second.Size;
    R.Value = It->second.Type;
  }
  R.Status = FwImpl::FreePool(Buffer);
  FwImpl::Log(R);
  return R.Status;
}

EFI_STATUS EFIAPI TracedAllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                      EFI_PHYSICAL_ADDRESS* Memory) {
  // The allocate type goes in Attributes, the memory type in Value and the page count in Size; the
  // address is not logged.
  CallRecord R = TraceCall(CallKind::AllocatePages, FwImpl::AllocatePages(Type, MemoryType, Pages, Memory));
  R.Attributes = Type;
  R.Value = MemoryType;
  R.Size = Pages;
  FwImpl::Log(R);
  return R.Status;
}

EFI_STATUS EFIAPI TracedFreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) {
  CallRecord R = TraceCall(CallKind::FreePages, FwImpl::FreePages(Memory, Pages));
  R.Size = Pages;
  FwImpl::Log(R);
  return R.Status;
}

EFI_STATUS EFIAPI TracedCreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Function, VOID* Context,
                                    EFI_EVENT* Event) {
  CallRecord R = TraceCall(CallKind::CreateEvent, FwImpl::CreateEvent(Type, NotifyTpl, Function, Context, Event));
  // The event is read back only on success with a non-null out pointer, so a failed call never
  // logs an unset output.
  R.Handle = Event != nullptr && !EFI_ERROR(R.Status) ? *Event : nullptr;
  R.Attributes = Type;
  R.Value = NotifyTpl;
  FwImpl::Log(R);
  return R.Status;
}

EFI_STATUS EFIAPI TracedCreateEventEx(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Function, const VOID* Context,
                                      const EFI_GUID* Group, EFI_EVENT* Event) {
  CallRecord R =
      TraceCall(CallKind::CreateEventEx, FwImpl::CreateEventEx(Type, NotifyTpl, Function, Context, Group, Event));
  R.Handle = Event != nullptr && !EFI_ERROR(R.Status) ? *Event : nullptr;
  R.Attributes = Type;
  R.Value = NotifyTpl;
  // Flags 1 marks an event created in a group, whose GUID is recorded.
  if (Group != nullptr) {
    R.Guid = *Group;
    R.Flags = 1;
  }
  FwImpl::Log(R);
  return R.Status;
}

EFI_STATUS EFIAPI TracedSignalEvent(EFI_EVENT Event) {
  // The notifications it runs log their own calls first; the signal is logged when it returns.
  CallRecord R = TraceCall(CallKind::SignalEvent, FwImpl::SignalEvent(Event));
  R.Handle = Event;
  FwImpl::Log(R);
  return R.Status;
}

EFI_STATUS EFIAPI TracedCloseEvent(EFI_EVENT Event) {
  CallRecord R = TraceCall(CallKind::CloseEvent, FwImpl::CloseEvent(Event));
  R.Handle = Event;
  FwImpl::Log(R);
  return R.Status;
}

EFI_STATUS EFIAPI TracedRegisterProtocolNotify(const EFI_GUID* Protocol, EFI_EVENT Event, VOID** Registration) {
  // The Registration value that comes back is not logged.
  CallRecord R = TraceCall(CallKind::RegisterProtocolNotify, FwImpl::RegisterProtocolNotify(Protocol, Event, Registration));
  R.Handle = Event;
  if (Protocol != nullptr) R.Guid = *Protocol;
  FwImpl::Log(R);
  return R.Status;
}

EFI_STATUS EFIAPI TracedReinstall(EFI_HANDLE Handle, const EFI_GUID* Protocol, VOID* Old, VOID* New) {
  // This table entry is where reinstalls made through the boot services table get their log
  // record.
  CallRecord R = TraceCall(CallKind::ReinstallProtocol, FwImpl::ReinstallProtocolInterface(Handle, Protocol, Old, New));
  R.Handle = Handle;
  if (Protocol != nullptr) R.Guid = *Protocol;
  FwImpl::Log(R);
  return R.Status;
}

EFI_STATUS EFIAPI TracedHandleProtocol(EFI_HANDLE Handle, const EFI_GUID* Protocol, VOID** Interface) {
  CallRecord R = TraceCall(CallKind::HandleProtocol, FwImpl::HandleProtocol(Handle, Protocol, Interface));
  R.Handle = Handle;
  if (Protocol != nullptr) R.Guid = *Protocol;
  FwImpl::Log(R);
  return R.Status;
}

EFI_STATUS EFIAPI TracedLocateHandle(EFI_LOCATE_SEARCH_TYPE Type, const EFI_GUID* Protocol, VOID* Key,
                                     UINTN* BufferSize, EFI_HANDLE* Buffer) {
  CallRecord R = TraceCall(CallKind::LocateHandle, FwImpl::LocateHandle(Type, Protocol, Key, BufferSize, Buffer));
  R.Value = Type;
  if (Protocol != nullptr) R.Guid = *Protocol;
  // The byte count is turned into a handle count; for example, 24 bytes of 8-byte handles log Size
  // 3. On EFI_BUFFER_TOO_SMALL no count is logged.
  if (!EFI_ERROR(R.Status) && BufferSize != nullptr) R.Size = *BufferSize / sizeof(EFI_HANDLE);
  FwImpl::Log(R);
  return R.Status;
}

EFI_STATUS EFIAPI TracedLocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE Type, const EFI_GUID* Protocol, VOID* Key,
                                           UINTN* NoHandles, EFI_HANDLE** Buffer) {
  CallRecord R =
      TraceCall(CallKind::LocateHandleBuffer, FwImpl::LocateHandleBuffer(Type, Protocol, Key, NoHandles, Buffer));
  R.Value = Type;
  if (Protocol != nullptr) R.Guid = *Protocol;
  // LocateHandleBuffer already returns a count, so it is logged as it is.
  if (!EFI_ERROR(R.Status) && NoHandles != nullptr) R.Size = *NoHandles;
  FwImpl::Log(R);
  return R.Status;
}

EFI_STATUS EFIAPI TracedLocateProtocol(const EFI_GUID* Protocol, VOID* Registration, VOID** Interface) {
  CallRecord R = TraceCall(CallKind::LocateProtocol, FwImpl::LocateProtocol(Protocol, Registration, Interface));
  if (Protocol != nullptr) R.Guid = *Protocol;
  // Flags 1 means the lookup went through a notify registration rather than the first matching
  // handle.
  R.Flags = Registration != nullptr ? 1 : 0;
  FwImpl::Log(R);
  return R.Status;
}

EFI_STATUS EFIAPI TracedLocateDevicePath(const EFI_GUID* Protocol, EFI_DEVICE_PATH_PROTOCOL** DevicePath,
                                         EFI_HANDLE* Device) {
  CallRecord R = TraceCall(CallKind::LocateDevicePath, FwImpl::LocateDevicePath(Protocol, DevicePath, Device));
  if (Protocol != nullptr) R.Guid = *Protocol;
  // Only a successful lookup logs the device handle it found.
  if (!EFI_ERROR(R.Status) && Device != nullptr) R.Handle = *Device;
  FwImpl::Log(R);
  return R.Status;
}

EFI_STATUS EFIAPI TracedProtocolsPerHandle(EFI_HANDLE Handle, EFI_GUID*** Buffer, UINTN* Count) {
  CallRecord R = TraceCall(CallKind::ProtocolsPerHandle, FwImpl::ProtocolsPerHandle(Handle, Buffer, Count));
  R.Handle = Handle;
  if (!EFI_ERROR(R.Status) && Count != nullptr) R.Size = *Count;
  FwImpl::Log(R);
  return R.Status;
}

EFI_STATUS EFIAPI TracedOpenProtocolInformation(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                                                EFI_OPEN_PROTOCOL_INFORMATION_ENTRY** Buffer, UINTN* Count) {
  CallRecord R =
      TraceCall(CallKind::OpenProtocolInformation, FwImpl::OpenProtocolInformation(Handle, Protocol, Buffer, Count));
  R.Handle = Handle;
  if (Protocol != nullptr) R.Guid = *Protocol;
  if (!EFI_ERROR(R.Status) && Count != nullptr) R.Size = *Count;
  FwImpl::Log(R);
  return R.Status;
}

EFI_STATUS EFIAPI TracedInstallConfigurationTable(const EFI_GUID* Guid, VOID* Table) {
  CallRecord R = TraceCall(CallKind::InstallConfigurationTable, FwImpl::InstallConfigurationTable(Guid, Table));
  if (Guid != nullptr) R.Guid = *Guid;
  // Flags 1 marks a null table, which UEFI defines as removing the entry for that GUID.
  R.Flags = Table == nullptr ? 1 : 0;
  FwImpl::Log(R);
  return R.Status;
}

EFI_STATUS EFIAPI TracedConnectController(EFI_HANDLE Controller, EFI_HANDLE* DriverImages,
                                          EFI_DEVICE_PATH_PROTOCOL* Remaining, BOOLEAN Recursive) {
  CallRecord R =
      TraceCall(CallKind::ConnectController, FwImpl::ConnectController(Controller, DriverImages, Remaining, Recursive));
  R.Handle = Controller;
  // Only the controller and the recursion flag are kept; the driver list and remaining path are
  // not logged.
  R.Flags = Recursive ? 1 : 0;
  FwImpl::Log(R);
  return R.Status;
}

EFI_STATUS EFIAPI TracedDisconnectController(EFI_HANDLE Controller, EFI_HANDLE DriverImage, EFI_HANDLE Child) {
  CallRecord R = TraceCall(CallKind::DisconnectController, FwImpl::DisconnectController(Controller, DriverImage, Child));
  R.Handle = Controller;
  FwImpl::Log(R);
  return R.Status;
}

EFI_STATUS EFIAPI TracedLoadImage(BOOLEAN Boot, EFI_HANDLE Parent, EFI_DEVICE_PATH_PROTOCOL* Path, VOID* Source,
                                  UINTN SourceSize, EFI_HANDLE* Image) {
  // Only the status is recorded; the new image handle is not.
  CallRecord R = TraceCall(CallKind::LoadImage, FwImpl::LoadImage(Boot, Parent, Path, Source, SourceSize, Image));
  FwImpl::Log(R);
  return R.Status;
}

EFI_STATUS EFIAPI TracedStartImage(EFI_HANDLE Image, UINTN* ExitDataSize, CHAR16** ExitData) {
  CallRecord R = TraceCall(CallKind::StartImage, FwImpl::StartImage(Image, ExitDataSize, ExitData));
  R.Handle = Image;
  FwImpl::Log(R);
  return R.Status;
}

EFI_STATUS EFIAPI TracedUnloadImage(EFI_HANDLE Image) {
  CallRecord R = TraceCall(CallKind::UnloadImage, FwImpl::UnloadImage(Image));
  R.Handle = Image;
  FwImpl::Log(R);
  return R.Status;
}

EFI_STATUS EFIAPI TracedGetMemoryMap(UINTN* MapSize, VOID* Map, UINTN* MapKey, UINTN* DescriptorSize,
                                     UINT32* DescriptorVersion) {
  // The size is captured before the call because GetMemoryMap overwrites *MapSize, so the log
  // shows what the caller offered, not what was needed.
  const UINTN Given = MapSize != nullptr ? *MapSize : 0;
  CallRecord R = TraceCall(CallKind::GetMemoryMap, FwImpl::GetMemoryMap(MapSize, Map, MapKey, DescriptorSize, DescriptorVersion));
  R.Size = Given;
  FwImpl::Log(R);
  return R.Status;
}

EFI_STATUS EFIAPI TracedExitBootServices(EFI_HANDLE Image, UINTN MapKey) {
  CallRecord R = TraceCall(CallKind::ExitBootServices, FwImpl::ExitBootServices(Image, MapKey));
  R.Handle = Image;
  FwImpl::Log(R);
  return R.Status;
}

EFI_STATUS EFIAPI TracedStall(UINTN Microseconds) {
  CallRecord R = TraceCall(CallKind::Stall, FwImpl::Stall(Microseconds));
  // Stall advances the virtual clock by Microseconds * 1000, so a logged Size of 50 moves Now_ by
  // 50000.
  R.Size = Microseconds;
  FwImpl::Log(R);
  return R.Status;
}

EFI_STATUS EFIAPI TracedGetVariable(const CHAR16* Name, const EFI_GUID* Guid, UINT32* Attributes, UINTN* DataSize,
                                    VOID* Data) {
  // Size is the buffer the caller offered and Value the size written back. With 16 data bytes and
  // 8 stale bytes, an offer of 4 logs Value 24 with EFI_BUFFER_TOO_SMALL, and an offer of 32 logs
  // Value 16.
  const UINTN Given = DataSize != nullptr ? *DataSize : 0;
  CallRecord R = TraceCall(CallKind::GetVariable, FwImpl::GetVariable(Name, Guid, Attributes, DataSize, Data));
  if (Name != nullptr) R.Name = Name;
  if (Guid != nullptr) R.Guid = *Guid;
  R.Size = Given;
  if (DataSize != nullptr && (!EFI_ERROR(R.Status) || R.Status == EFI_BUFFER_TOO_SMALL)) R.Value = *DataSize;
  FwImpl::Log(R);
  return R.Status;
}

EFI_STATUS EFIAPI TracedGetNextVariableName(UINTN* NameSize, CHAR16* Name, EFI_GUID* Guid) {
  CallRecord R = TraceCall(CallKind::GetNextVariableName, FwImpl::GetNextVariableName(NameSize, Name, Guid));
  // The name and GUID are logged only on success; otherwise the buffers still hold what the caller
  // passed in.
  if (!EFI_ERROR(R.Status) && Name != nullptr && Guid != nullptr) {
    R.Name = Name;
    R.Guid = *Guid;
  }
  FwImpl::Log(R);
  return R.Status;
}

EFI_STATUS EFIAPI TracedQueryVariableInfo(UINT32 Attributes, UINT64* MaximumStorage, UINT64* Remaining,
                                          UINT64* MaximumSize) {
  CallRecord R =
      TraceCall(CallKind::QueryVariableInfo, FwImpl::QueryVariableInfo(Attributes, MaximumStorage, Remaining, MaximumSize));
  // Only the attributes are logged, not the sizes returned.
  R.Attributes = Attributes;
  FwImpl::Log(R);
  return R.Status;
}

EFI_STATUS EFIAPI TracedConvertPointer(UINTN Type, VOID** Address) {
  CallRecord R = TraceCall(CallKind::ConvertPointer, FwImpl::ConvertPointer(Type, Address));
  FwImpl::Log(R);
  return R.Status;
}

}  // namespace

// Replaces these boot and runtime table entries with the logging wrappers; entries not assigned
// here keep their current values. Three fields take the wrapper through a cast to VOID*.
void Firmware::Impl::InstallLoggedEntries(EFI_BOOT_SERVICES& Boot, EFI_RUNTIME_SERVICES& Runtime) {
  Boot.RaiseTPL = TracedRaiseTpl;
  Boot.RestoreTPL = TracedRestoreTpl;
  Boot.AllocatePages = TracedAllocatePages;
  Boot.FreePages = TracedFreePages;
  Boot.AllocatePool = TracedAllocatePool;
  Boot.FreePool = TracedFreePool;
  Boot.CreateEvent = TracedCreateEvent;
  Boot.CreateEventEx = TracedCreateEventEx;
  Boot.SignalEvent = TracedSignalEvent;
  Boot.CloseEvent = TracedCloseEvent;
  Boot.RegisterProtocolNotify = TracedRegisterProtocolNotify;
  Boot.ReinstallProtocolInterface = TracedReinstall;
  Boot.HandleProtocol = TracedHandleProtocol;
  Boot.LocateHandle = TracedLocateHandle;
  Boot.LocateHandleBuffer = TracedLocateHandleBuffer;
  Boot.LocateProtocol = TracedLocateProtocol;
  Boot.LocateDevicePath = TracedLocateDevicePath;
  Boot.ProtocolsPerHandle = TracedProtocolsPerHandle;
  Boot.OpenProtocolInformation = TracedOpenProtocolInformation;
  Boot.InstallConfigurationTable = TracedInstallConfigurationTable;
  Boot.ConnectController = TracedConnectController;
  Boot.DisconnectController = TracedDisconnectController;
  Boot.LoadImage = TracedLoadImage;
  Boot.StartImage = TracedStartImage;
  Boot.UnloadImage = reinterpret_cast<VOID*>(TracedUnloadImage);
  Boot.GetMemoryMap = reinterpret_cast<VOID*>(TracedGetMemoryMap);
  Boot.ExitBootServices = reinterpret_cast<VOID*>(TracedExitBootServices);
  Boot.Stall = TracedStall;
  Runtime.ConvertPointer = TracedConvertPointer;
  Runtime.GetVariable = TracedGetVariable;
  Runtime.GetNextVariableName = TracedGetNextVariableName;
  Runtime.QueryVariableInfo = TracedQueryVariableInfo;
}

}  // namespace sim
