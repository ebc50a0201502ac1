// Inside the simulated firmware: the records its services keep and the services themselves, one
// family per file (memory, events, protocols, locate, open, connect, variables, images,
// configuration table, ports). Only those files include this; tests and the tool start from
// sim/Firmware.h.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "sim/Firmware.h"
#include "uefi/protocol/DevicePath.h"

namespace sim {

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

// Device-path measures for the protocol database.
inline bool PathNodeIsEnd(const uint8_t* Node) { return Node[0] == END_DEVICE_PATH_TYPE; }
inline uint16_t PathNodeLength(const uint8_t* Node) {
  return static_cast<uint16_t>(Node[2] | (Node[3] << 8));
}

// Bytes of a device path's first instance before its end node, or -1 when the path is malformed
// within a generous bound (the simulator must not crash on what a test installs).
inline long InstanceLength(const void* Path) {
  const auto* P = static_cast<const uint8_t*>(Path);
  long Offset = 0;
  while (Offset < 65536) {
    if (PathNodeIsEnd(P + Offset)) return Offset;
    uint16_t Len = PathNodeLength(P + Offset);
    if (Len < 4) return -1;
    Offset += Len;
  }
  return -1;
}

// Size of a whole device path including its end-of-path node, or 0 when malformed.
inline size_t PathSize(const void* Path) {
  const auto* P = static_cast<const uint8_t*>(Path);
  size_t Offset = 0;
  while (Offset < 65536) {
    uint16_t Len = PathNodeLength(P + Offset);
    if (Len < 4) return 0;
    if (P[Offset] == END_DEVICE_PATH_TYPE && P[Offset + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
      return Offset + Len;
    }
    Offset += Len;
  }
  return 0;
}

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

  static void Log(CallRecord Record) {
    if (!F().CallLogPaused_) F().Calls_.push_back(std::move(Record));
  }
  // The number the next logged call will have (calls are logged as they return, so an allocation
  // inside a service gets that service's number), 0 while the log is paused.
  static uint64_t NextCallNumber() { return F().CallLogPaused_ ? 0 : F().Calls_.size() + 1; }

  // ---- Allocation (FirmwareMemory.cpp) ----
  static bool AllocationFails();
  static void* HostPool(size_t Size, EFI_MEMORY_TYPE Type);
  static EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID** Buffer);
  static EFI_STATUS EFIAPI FreePool(VOID* Buffer);
  static EFI_STATUS EFIAPI AllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE, UINTN Pages,
                                         EFI_PHYSICAL_ADDRESS* Memory);
  static EFI_STATUS EFIAPI FreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);

  // ---- TPL and events (FirmwareEvents.cpp) ----
  static void Dispatch(EFI_TPL Threshold);
  static EFI_TPL EFIAPI RaiseTPL(EFI_TPL NewTpl);
  static VOID EFIAPI RestoreTPL(EFI_TPL OldTpl);
  static void SignalOne(EventRecord* Event);
  static EFI_STATUS CreateEventCommon(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Function,
                                      const VOID* Context, const EFI_GUID* Group,
                                      EFI_EVENT* Event);
  static EFI_STATUS EFIAPI CreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Function,
                                       VOID* Context, EFI_EVENT* Event);
  static EFI_STATUS EFIAPI CreateEventEx(UINT32 Type, EFI_TPL NotifyTpl,
                                         EFI_EVENT_NOTIFY Function, const VOID* Context,
                                         const EFI_GUID* Group, EFI_EVENT* Event);
  static EFI_STATUS EFIAPI SignalEvent(EFI_EVENT Event);
  static EFI_STATUS EFIAPI CloseEvent(EFI_EVENT Event);
  static EFI_STATUS EFIAPI RegisterProtocolNotify(const EFI_GUID* Protocol, EFI_EVENT Event,
                                                  VOID** Registration);

  // ---- Protocol database (FirmwareProtocols.cpp) ----
  static void NotifyInstalled(H* Handle, const EFI_GUID& Protocol);
  static EFI_STATUS InstallOne(EFI_HANDLE* Handle, const EFI_GUID* Protocol, VOID* Interface,
                               bool& Created);
  static void DeleteHandleIfEmpty(H* Record);
  static EFI_STATUS EFIAPI InstallProtocolInterface(EFI_HANDLE* Handle, const EFI_GUID* Protocol,
                                                    EFI_INTERFACE_TYPE Type, VOID* Interface);
  // Stops every driver that holds the protocol BY_DRIVER; then drops the passive opens. True when
  // nothing holds the protocol open any more.
  static bool ReleaseForRemoval(H* Record, const EFI_GUID& Protocol);
  static EFI_STATUS UninstallOne(EFI_HANDLE Handle, const EFI_GUID* Protocol, VOID* Interface,
                                 bool DeleteEmpty);
  static EFI_STATUS EFIAPI UninstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                                                      VOID* Interface);
  static EFI_STATUS EFIAPI ReinstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                                                      VOID* OldInterface, VOID* NewInterface);
  static std::vector<std::pair<const EFI_GUID*, VOID*>> Pairs(EFI_VA_LIST& Args);
  static EFI_STATUS InstallMultiple(EFI_HANDLE* Handle,
                                    const std::vector<std::pair<const EFI_GUID*, VOID*>>& List);
  static EFI_STATUS EFIAPI InstallMultipleProtocolInterfaces(EFI_HANDLE* Handle, ...);
  static EFI_STATUS EFIAPI UninstallMultipleProtocolInterfaces(EFI_HANDLE Handle, ...);

  // ---- Locating handles and interfaces (FirmwareLocate.cpp) ----
  static std::vector<EFI_HANDLE> Search(EFI_LOCATE_SEARCH_TYPE Type, const EFI_GUID* Protocol,
                                        VOID* Key, EFI_STATUS& Status);
  static EFI_STATUS EFIAPI LocateHandle(EFI_LOCATE_SEARCH_TYPE Type, const EFI_GUID* Protocol,
                                        VOID* Key, UINTN* BufferSize, EFI_HANDLE* Buffer);
  static EFI_STATUS EFIAPI LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE Type,
                                              const EFI_GUID* Protocol, VOID* Key,
                                              UINTN* NoHandles, EFI_HANDLE** Buffer);
  static EFI_STATUS EFIAPI LocateProtocol(const EFI_GUID* Protocol, VOID* Registration,
                                          VOID** Interface);
  static EFI_STATUS EFIAPI LocateDevicePath(const EFI_GUID* Protocol,
                                            EFI_DEVICE_PATH_PROTOCOL** DevicePath,
                                            EFI_HANDLE* Device);

  // ---- Opening and closing protocols (FirmwareOpen.cpp) ----
  static EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                                          VOID** Interface);
  static EFI_STATUS EFIAPI OpenProtocol(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                                        VOID** Interface, EFI_HANDLE Agent, EFI_HANDLE Controller,
                                        UINT32 Attributes);
  static EFI_STATUS OpenProtocolCore(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                                     VOID** Interface, EFI_HANDLE Agent, EFI_HANDLE Controller,
                                     UINT32 Attributes);
  static EFI_STATUS EFIAPI CloseProtocol(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                                         EFI_HANDLE Agent, EFI_HANDLE Controller);
  static EFI_STATUS CloseProtocolCore(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                                      EFI_HANDLE Agent, EFI_HANDLE Controller);
  static EFI_STATUS EFIAPI OpenProtocolInformation(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                                                   EFI_OPEN_PROTOCOL_INFORMATION_ENTRY** Buffer,
                                                   UINTN* Count);
  static EFI_STATUS EFIAPI ProtocolsPerHandle(EFI_HANDLE Handle, EFI_GUID*** Buffer,
                                              UINTN* Count);

  // ---- Connecting controllers (FirmwareConnect.cpp) ----
  static EFI_STATUS EFIAPI ConnectController(EFI_HANDLE Controller, EFI_HANDLE* DriverImages,
                                             EFI_DEVICE_PATH_PROTOCOL* Remaining,
                                             BOOLEAN Recursive);
  static EFI_STATUS EFIAPI DisconnectController(EFI_HANDLE Controller, EFI_HANDLE DriverImage,
                                                EFI_HANDLE Child);

  // ---- Variables (FirmwareVariables.cpp) ----
  static bool Visible(const Variable& Var);
  static Variable* FindVar(const CHAR16* Name, const EFI_GUID& Guid);
  static EFI_STATUS EFIAPI GetVariable(const CHAR16* Name, const EFI_GUID* Guid,
                                       UINT32* Attributes, UINTN* DataSize, VOID* Data);
  static EFI_STATUS SetVariableCore(const CHAR16* Name, const EFI_GUID* Guid, UINT32 Attributes,
                                    UINTN DataSize, const VOID* Data);
  static EFI_STATUS EFIAPI SetVariable(const CHAR16* Name, const EFI_GUID* Guid, UINT32 Attributes,
                                       UINTN DataSize, const VOID* Data);
  static EFI_STATUS EFIAPI GetNextVariableName(UINTN* NameSize, CHAR16* Name, EFI_GUID* Guid);
  static EFI_STATUS EFIAPI QueryVariableInfo(UINT32, UINT64* MaximumStorage, UINT64* Remaining,
                                             UINT64* MaximumSize);

  // ---- Images (FirmwareImages.cpp) ----
  static EFI_STATUS EFIAPI LoadImage(BOOLEAN, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL*, VOID*, UINTN,
                                     EFI_HANDLE*);
  static EFI_STATUS EFIAPI StartImage(EFI_HANDLE Image, UINTN* ExitDataSize, CHAR16** ExitData);

  // ---- Hand-over and unload (FirmwareHandover.cpp) ----
  static EFI_STATUS EFIAPI GetMemoryMap(UINTN* MapSize, VOID* Map, UINTN* MapKey, UINTN* DescriptorSize,
                                        UINT32* DescriptorVersion);
  static EFI_STATUS EFIAPI ExitBootServices(EFI_HANDLE Image, UINTN MapKey);
  static EFI_STATUS EFIAPI UnloadImage(EFI_HANDLE Image);

  // ---- Configuration table (FirmwareConfigTable.cpp) ----
  static EFI_STATUS EFIAPI InstallConfigurationTable(const EFI_GUID* Guid, VOID* Table);

  // ---- Time (FirmwarePorts.cpp) ----
  static EFI_STATUS EFIAPI Stall(UINTN Microseconds);

  // ---- Runtime (Firmware.cpp) ----
  static EFI_STATUS EFIAPI ConvertPointer(UINTN, VOID**);

  // ---- The tables' entries: each service above, logged when it returns (FirmwareTrace.cpp) ----
  static void InstallLoggedEntries(EFI_BOOT_SERVICES& Boot, EFI_RUNTIME_SERVICES& Runtime);
};

}  // namespace sim
