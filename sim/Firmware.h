// The firmware simulator: a host implementation of the UEFI boot and runtime services the driver
// depends on, faithful to UEFI 2.10 where the driver relies on it (OpenProtocol attribute rules,
// ConnectController/DisconnectController dispatch, TPL-ordered notification, event groups,
// RegisterProtocolNotify, the variable store's size protocol). Time is virtual.
//
// One Firmware is current at a time (the last one constructed); the service tables it hands to
// the driver dispatch to it. The C++ methods below are the test API: build a platform, act, and
// inspect the protocol database, open records, variables, the pool and the call log.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "uefi/SystemTable.h"
#include "uefi/protocol/LoadedImage.h"

// Host-side comparisons of GUIDs (the driver uses GuidEqual).
bool operator==(const EFI_GUID& A, const EFI_GUID& B);
bool operator<(const EFI_GUID& A, const EFI_GUID& B);

namespace sim {

class ScreenModel;

struct OpenRecord {
  EFI_HANDLE Agent;
  EFI_HANDLE Controller;
  UINT32 Attributes;
  UINT32 OpenCount;
};

// What the call log records, in the order the firmware saw it.
enum class CallKind {
  InstallProtocol,    // one per protocol installed (by any installation service)
  UninstallProtocol,  // one per protocol removed
  InstallMultiple,    // one per InstallMultipleProtocolInterfaces call
  UninstallMultiple,  // one per UninstallMultipleProtocolInterfaces call
  OpenProtocol,
  CloseProtocol,
  SetVariable,
  Supported,
  Start,
  Stop,
  // Every other service of the boot-services, runtime-services, DXE-services and SMM tables,
  // logged at the table's entry when it returns: what the firmware runs inside a service (the
  // pool behind LocateHandleBuffer, the opens behind HandleProtocol) is not logged again.
  RaiseTpl,                   // Value: the TPL asked for; Size: the TPL it returned
  RestoreTpl,                 // Value: the TPL restored
  AllocatePool,               // Value: memory type; Size: bytes asked for
  FreePool,                   // Value: memory type, Size: bytes of the buffer freed (0: not one)
  AllocatePages,              // Attributes: allocation type; Value: memory type; Size: pages
  FreePages,                  // Size: pages
  CreateEvent,                // Handle: the event; Attributes: event type; Value: notify TPL
  CreateEventEx,              // as CreateEvent, with Guid: the event group (HasGroup in Flags)
  SignalEvent,                // Handle: the event
  CloseEvent,                 // Handle: the event
  RegisterProtocolNotify,     // Handle: the event; Guid: the protocol
  ReinstallProtocol,          // Handle, Guid
  HandleProtocol,             // Handle, Guid
  LocateHandle,               // Value: search type; Guid: protocol; Size: handles found
  LocateHandleBuffer,         // as LocateHandle
  LocateProtocol,             // Guid; Flags: 1 when a registration key was given
  LocateDevicePath,           // Guid; Handle: the device found
  ProtocolsPerHandle,         // Handle; Size: protocols returned
  OpenProtocolInformation,    // Handle, Guid; Size: entries returned
  InstallConfigurationTable,  // Guid; Flags: 1 when the entry is removed (a null table)
  ConnectController,          // Handle; Flags: 1 when recursive
  DisconnectController,       // Handle
  LoadImage,
  StartImage,                 // Handle: the image
  UnloadImage,                // Handle: the image
  GetMemoryMap,               // Size: the buffer size given
  ExitBootServices,           // Handle: the image
  Stall,                      // Size: microseconds
  GetVariable,                // Name, Guid; Size: the buffer size given; Value: the size answered
  GetNextVariableName,        // Name, Guid: the variable returned
  QueryVariableInfo,          // Attributes
  ConvertPointer,
  GetMemorySpaceDescriptor,   // Value: the address
  SetMemorySpaceAttributes,   // Value: base; Size: length; Flags: the attributes
  SmmLocateProtocol,          // Guid
  SmmAllocatePool,            // Value: memory type; Size: bytes
  SmmFreePool,
  SmmRegisterProtocolNotify,  // Guid
  SmmInstallProtocolInterface,  // Guid
  // A member of a protocol the simulator serves (the HII database and string protocols, the
  // configuration database, hash, SPI flash, SMM base and communication, pointer conversion):
  // Guid the protocol, Member its name, Guids its GUID arguments, Value and Size its numbers when
  // Flags has CallHasValue or CallHasSize, Name a text argument (a language); CallNoStatus when
  // the member returns no status.
  ProtocolCall,
};
inline constexpr uint64_t CallHasValue = 1, CallHasSize = 2, CallNoStatus = 4;

struct CallRecord {
  CallKind Kind;
  EFI_HANDLE Handle;            // handle acted on (controller for Supported/Start/Stop)
  EFI_GUID Guid;                // protocol, or the variable's vendor GUID
  std::u16string Name;          // variable name for SetVariable
  std::vector<EFI_GUID> Guids;  // protocols of an InstallMultiple/UninstallMultiple call
  EFI_HANDLE Agent;             // OpenProtocol/CloseProtocol agent; binding handle for dispatch
  UINT32 Attributes;            // OpenProtocol attributes, SetVariable attributes
  EFI_STATUS Status;
  // What the other services were asked and answered (see CallKind).
  uint64_t Size = 0;
  uint64_t Value = 0;
  uint64_t Flags = 0;
  const char* Member = nullptr;  // ProtocolCall: the member's name
};

struct Variable {
  std::u16string Name;
  EFI_GUID VendorGuid;
  UINT32 Attributes;
  std::vector<uint8_t> Data;
  // Bytes a store announces beyond the data and leaves behind it in the caller's buffer, as one
  // whose variable shrank between the size query and the read: the size query answers
  // Data.size() + Stale.size(), the read fills both and answers Data.size().
  std::vector<uint8_t> Stale;
};

struct Allocation {
  size_t Size;
  EFI_MEMORY_TYPE Type;
  uint64_t Sequence;  // 1 for the first allocation the firmware served
  // The call log's record of the call that served it, counted from 1 as the trace counts them:
  // the AllocatePool or AllocatePages call itself, or the service that allocated on its caller's
  // behalf (LocateHandleBuffer's buffer). 0 when no logged call made it.
  uint64_t Call = 0;
};
// A live page allocation.
struct PageAllocation {
  size_t Pages;
  EFI_MEMORY_TYPE Type;
  uint64_t Sequence;
  uint64_t Call = 0;
};

std::string GuidText(const EFI_GUID& Guid);

// Handlers for a range of I/O ports or memory-mapped addresses.
struct PortDevice {
  std::function<uint32_t(uint16_t Port, int Width)> Read;
  std::function<void(uint16_t Port, int Width, uint32_t Value)> Write;
};
struct MmioDevice {
  std::function<uint64_t(uint64_t Address, int Width)> Read;
  std::function<void(uint64_t Address, int Width, uint64_t Value)> Write;
};

struct PortAccess {
  uint16_t Port;
  int Width;
  bool IsWrite;
  uint32_t Value;
  bool InterruptsEnabled;  // the processor's interrupt flag at the time of the access
};

// A memory-mapped access through the hardware facade: a register (PCI Express configuration
// included, which is memory-mapped) or a flash part's command cycle or identifier read.
struct MmioAccess {
  uint64_t Address;
  int Width;
  bool IsWrite;
  uint64_t Value;
  bool Flash;   // FlashStore8/FlashLoad16 rather than a register access
  bool Mapped;  // a device model answered; otherwise host memory or the open bus
};

// An open event as the firmware keeps it.
struct EventInfo {
  EFI_EVENT Event;
  UINT32 Type;
  EFI_TPL NotifyTpl;
  EFI_EVENT_NOTIFY Function;
  std::optional<EFI_GUID> Group;
  // Protocols the event is registered for with RegisterProtocolNotify.
  std::vector<EFI_GUID> NotifyProtocols;
};

class Firmware {
 public:
  Firmware();
  ~Firmware();
  Firmware(const Firmware&) = delete;
  Firmware& operator=(const Firmware&) = delete;

  // The firmware whose tables are live; aborts when none is.
  static Firmware& Current();

  EFI_SYSTEM_TABLE* SystemTable() { return &SystemTable_; }
  EFI_BOOT_SERVICES* BootServices() { return &BootServices_; }
  EFI_RUNTIME_SERVICES* RuntimeServices() { return &RuntimeServices_; }
  // The screen behind the system table's ConOut and StdErr (80 x 25).
  ScreenModel& Console() { return *Console_; }

  // ---- Protocol database (the same rules as the boot services) ----
  EFI_STATUS InstallProtocol(EFI_HANDLE* Handle, const EFI_GUID& Protocol, void* Interface);
  EFI_STATUS UninstallProtocol(EFI_HANDLE Handle, const EFI_GUID& Protocol, void* Interface);
  EFI_STATUS ReinstallProtocol(EFI_HANDLE Handle, const EFI_GUID& Protocol, void* Old, void* New);
  // Opens on behalf of a device model (a bus driver opening its parent BY_CHILD_CONTROLLER...).
  EFI_STATUS OpenProtocol(EFI_HANDLE Handle, const EFI_GUID& Protocol, void** Interface,
                          EFI_HANDLE Agent, EFI_HANDLE Controller, UINT32 Attributes);
  EFI_STATUS CloseProtocol(EFI_HANDLE Handle, const EFI_GUID& Protocol, EFI_HANDLE Agent,
                           EFI_HANDLE Controller);
  EFI_STATUS ConnectController(EFI_HANDLE Controller, bool Recursive = false);
  EFI_STATUS DisconnectController(EFI_HANDLE Controller, EFI_HANDLE DriverImage = nullptr,
                                  EFI_HANDLE Child = nullptr);

  bool IsHandle(EFI_HANDLE Handle) const;
  bool HasProtocol(EFI_HANDLE Handle, const EFI_GUID& Protocol) const;
  void* Interface(EFI_HANDLE Handle, const EFI_GUID& Protocol) const;
  std::vector<EFI_GUID> Protocols(EFI_HANDLE Handle) const;
  std::vector<OpenRecord> OpenRecords(EFI_HANDLE Handle, const EFI_GUID& Protocol) const;
  std::vector<EFI_HANDLE> Handles() const;
  std::vector<EFI_HANDLE> HandlesWith(const EFI_GUID& Protocol) const;
  // A short stable name for a handle ("h7"), for reports.
  std::string HandleName(EFI_HANDLE Handle) const;

  // ---- Images ----
  // Creates an image handle carrying EFI_LOADED_IMAGE_PROTOCOL for an entry point linked into
  // the host program.
  EFI_HANDLE LoadImage(EFI_IMAGE_ENTRY_POINT Entry);
  // Code type recorded in the loaded-image protocol of images loaded from now on
  // (EfiBootServicesCode by default; EfiRuntimeServicesCode for a runtime driver).
  void SetImageCodeType(EFI_MEMORY_TYPE Type) { ImageCodeType_ = Type; }
  EFI_STATUS StartImage(EFI_HANDLE Image);

  // ---- Events and TPL ----
  EFI_TPL CurrentTpl() const { return Tpl_; }
  void SignalEventGroup(const EFI_GUID& Group);
  // Signals the exit-boot-services group; afterwards boot-service-only variables are hidden.
  void ExitBootServices();
  bool BootServicesExited() const { return BootServicesExited_; }
  size_t OpenEventCount() const { return Events_.size(); }
  std::vector<EventInfo> OpenEvents() const;

  // ---- Configuration table ----
  EFI_STATUS InstallConfigurationTable(const EFI_GUID& Guid, void* Table);
  // The pointer of the first entry carrying Guid, or null.
  void* ConfigurationTable(const EFI_GUID& Guid) const;
  // Makes the next InstallConfigurationTable call through the boot services fail with Status.
  void FailNextConfigurationTableInstall(EFI_STATUS Status) { FailConfigTable_ = Status; }

  // LocateDevicePath as the boot service answers it, for a test's own look-ups (not logged).
  EFI_STATUS LocateDevicePath(const EFI_GUID& Protocol, EFI_DEVICE_PATH_PROTOCOL** DevicePath, EFI_HANDLE* Device);

  // How many times LocateProtocol was called for Protocol (found or not).
  size_t LocateProtocolCount(const EFI_GUID& Protocol) const;

  // ---- Pool and pages ----
  size_t LiveAllocationCount() const { return Pool_.size(); }
  size_t LiveAllocationBytes() const;
  const std::map<void*, Allocation>& LiveAllocations() const { return Pool_; }
  uint64_t AllocationCount() const { return AllocationSequence_; }
  // The K-th allocation request from now (1 = the next one) fails with EFI_OUT_OF_RESOURCES;
  // 0 cancels. Pool and page requests count alike.
  void FailAllocation(uint64_t K);
  uint64_t BadFreeCount() const { return BadFrees_; }
  // Counts one allocation request served by another simulated service (the SMM pool) in the
  // same sequence; true when the switch above fails this one.
  bool AllocationRequestFails();
  size_t LivePageAllocationCount() const { return Pages_.size(); }
  const std::map<void*, PageAllocation>& LivePageAllocations() const { return Pages_; }

  // ---- Variables ----
  void PutVariable(const std::u16string& Name, const EFI_GUID& Guid, UINT32 Attributes,
                   std::vector<uint8_t> Data);
  std::optional<Variable> FindVariable(const std::u16string& Name, const EFI_GUID& Guid) const;
  const std::vector<Variable>& Variables() const { return Variables_; }
  // The existing variable's size query answers Stale's bytes more than its data, and a read
  // leaves them after the data (Variable::Stale); empty Stale ends that.
  void AnnounceStaleBytes(const std::u16string& Name, const EFI_GUID& Guid,
                          std::vector<uint8_t> Stale);
  // Largest data a single variable may hold (EFI_OUT_OF_RESOURCES beyond it).
  void SetMaximumVariableSize(size_t Size) { MaximumVariableSize_ = Size; }

  // ---- Time ----
  uint64_t NowNanoseconds() const { return Now_; }
  void Advance(uint64_t Nanoseconds) { Now_ += Nanoseconds; }
  uint64_t TscHz() const { return TscHz_; }
  void SetTscHz(uint64_t Hz) { TscHz_ = Hz; }

  // ---- Hardware (the host backend of the facade routes here) ----
  void MapPorts(uint16_t First, uint16_t Last, PortDevice Device);
  // A later mapping covering an address takes it from earlier ones. The PCI Express
  // configuration window (0xE0000000 to 0xEFFFFFFF) is mapped from the start and reads as all
  // ones, as for functions with no device.
  void MapMmio(uint64_t First, uint64_t Last, MmioDevice Device);
  uint32_t PortRead(uint16_t Port, int Width);
  void PortWrite(uint16_t Port, int Width, uint32_t Value);
  const std::vector<PortAccess>& PortLog() const { return PortLog_; }
  // Every memory-mapped access the driver made through the facade, in order.
  void NoteMmio(const MmioAccess& Access) { MmioLog_.push_back(Access); }
  const std::vector<MmioAccess>& MmioLog() const { return MmioLog_; }
  // Returns the device mapped at Address, or null for ordinary host memory.
  const MmioDevice* MmioAt(uint64_t Address) const;
  // Where nothing is mapped, register accesses reach host memory (a buffer a test handed to the
  // driver). A run whose addresses come from outside input (the tool's scenarios) turns that off:
  // unmapped reads then answer all ones and writes go nowhere, as on an open bus.
  void SetUnmappedMmioOpenBus(bool OpenBus) { UnmappedMmioOpenBus_ = OpenBus; }
  bool UnmappedMmioOpenBus() const { return UnmappedMmioOpenBus_; }
  bool InterruptsEnabled() const { return InterruptsEnabled_; }
  // AccessFence calls so far, so tests can see where fences stand among register accesses.
  void NoteFence() { Fences_++; }
  uint64_t FenceCount() const { return Fences_; }
  void SetInterruptsEnabled(bool Enabled) { InterruptsEnabled_ = Enabled; }

  // ---- Call log ----
  const std::vector<CallRecord>& Calls() const { return Calls_; }
  void ClearCalls() { Calls_.clear(); }
  // While paused, nothing is logged: a tool's own look at the firmware through the services
  // (the driver's lookups run for a report) is not the firmware's history.
  void PauseCallLog(bool Paused) { CallLogPaused_ = Paused; }
  // Logs a call of a service table the simulator keeps beside the firmware (the DXE services,
  // the SMM system table) in the current firmware's log, when one is live.
  static void NoteServiceCall(CallRecord Record);
  // Logs a call of a protocol member the simulator serves (CallKind::ProtocolCall).
  static void NoteProtocolCall(const EFI_GUID& Protocol, const char* Member, EFI_STATUS Status,
                               std::vector<EFI_GUID> Guids = {}, std::optional<uint64_t> Value = std::nullopt,
                               std::optional<uint64_t> Size = std::nullopt, bool NoStatus = false,
                               const char* Text = "");

  // ---- Service implementations (called through the tables) ----
  struct Impl;

 private:
  struct ProtocolEntry;
  struct HandleRecord;
  struct EventRecord;
  struct NotifyRecord;
  friend struct Impl;

  EFI_STATUS ConnectCore(EFI_HANDLE Controller, EFI_HANDLE* DriverImages,
                         EFI_DEVICE_PATH_PROTOCOL* Remaining, bool Recursive);

  EFI_SYSTEM_TABLE SystemTable_{};
  EFI_BOOT_SERVICES BootServices_{};
  EFI_RUNTIME_SERVICES RuntimeServices_{};
  std::vector<EFI_CONFIGURATION_TABLE> ConfigTables_;
  EFI_STATUS FailConfigTable_ = EFI_SUCCESS;
  std::map<EFI_GUID, size_t> Locates_;
  EFI_MEMORY_TYPE ImageCodeType_ = EfiBootServicesCode;
  std::unique_ptr<ScreenModel> Console_;

  std::vector<std::unique_ptr<HandleRecord>> HandleList_;  // creation order
  uint64_t NextHandleId_ = 1;
  std::vector<std::unique_ptr<EventRecord>> Events_;
  std::vector<std::unique_ptr<NotifyRecord>> Notifies_;
  EFI_TPL Tpl_ = TPL_APPLICATION;
  bool BootServicesExited_ = false;

  std::map<void*, Allocation> Pool_;
  std::map<void*, PageAllocation> Pages_;
  uint64_t AllocationSequence_ = 0;
  uint64_t FailAt_ = 0;
  uint64_t BadFrees_ = 0;

  std::vector<Variable> Variables_;
  size_t MaximumVariableSize_ = 64 * 1024;

  uint64_t Now_ = 0;
  uint64_t TscHz_ = 2'000'000'000;
  bool UnmappedMmioOpenBus_ = false;
  bool InterruptsEnabled_ = true;
  uint64_t Fences_ = 0;
  struct PortRange {
    uint16_t First, Last;
    PortDevice Device;
  };
  struct MmioRange {
    uint64_t First, Last;
    MmioDevice Device;
  };
  std::vector<PortRange> PortMap_;
  std::vector<MmioRange> MmioMap_;
  std::vector<PortAccess> PortLog_;
  std::vector<MmioAccess> MmioLog_;

  std::map<EFI_HANDLE, EFI_IMAGE_ENTRY_POINT> ImageEntries_;
  std::vector<std::unique_ptr<EFI_LOADED_IMAGE_PROTOCOL>> LoadedImages_;
  std::vector<CallRecord> Calls_;
  bool CallLogPaused_ = false;

  Firmware* Previous_ = nullptr;
};

}  // namespace sim
