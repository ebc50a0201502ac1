/*
 * Plays lifecycle events for a run: it installs protocols the plan names at TPL_NOTIFY, ends boot
 * services while counting the memory and event services called during the exit, and unloads the
 * driver image. PlayExitBootServices brackets its GetMemoryMap and ExitBootServices loop with
 * CountMemoryServices and RestoreMemoryServices, which share the Saved table copy and the
 * MemoryCalls counter.
 */
#include "e2e/harness/LifecycleActions.h"

#include "e2e/harness/RunShared.h"
#include "platform/Publications.h"
#include "platform/S3Script.h"

namespace e2e {
namespace {

typedef EFI_STATUS(EFIAPI* GET_MEMORY_MAP)(UINTN* MapSize, VOID* Map, UINTN* MapKey, UINTN* DescriptorSize,
                                           UINT32* DescriptorVersion);
typedef EFI_STATUS(EFIAPI* EXIT_BOOT_SERVICES)(EFI_HANDLE ImageHandle, UINTN MapKey);
typedef EFI_STATUS(EFIAPI* UNLOAD_IMAGE)(EFI_HANDLE ImageHandle);

// The awaited protocol's interface: the driver only keeps its address.
UINT64 AwaitedInterface = 0;

// ---- The memory services, counted while ExitBootServices runs ----
EFI_BOOT_SERVICES Saved;
// Reset by CountMemoryServices and read once after the exit loop; each wrapper adds one before
// forwarding to Saved.
UINT32 MemoryCalls = 0;

EFI_STATUS EFIAPI CountedAllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID** Buffer) {
  MemoryCalls++;
  return Saved.AllocatePool(Type, Size, Buffer);
}
EFI_STATUS EFIAPI CountedFreePool(VOID* Buffer) {
  MemoryCalls++;
  return Saved.FreePool(Buffer);
}
EFI_STATUS EFIAPI CountedAllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                       EFI_PHYSICAL_ADDRESS* Memory) {
  MemoryCalls++;
  return Saved.AllocatePages(Type, MemoryType, Pages, Memory);
}
EFI_STATUS EFIAPI CountedFreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) {
  MemoryCalls++;
  return Saved.FreePages(Memory, Pages);
}
EFI_STATUS EFIAPI CountedCreateEvent(UINT32 Type, EFI_TPL Tpl, EFI_EVENT_NOTIFY Notify, VOID* Context,
                                     EFI_EVENT* Event) {
  MemoryCalls++;
  return Saved.CreateEvent(Type, Tpl, Notify, Context, Event);
}
EFI_STATUS EFIAPI CountedCreateEventEx(UINT32 Type, EFI_TPL Tpl, EFI_EVENT_NOTIFY Notify, const VOID* Context,
                                       const EFI_GUID* Group, EFI_EVENT* Event) {
  MemoryCalls++;
  return Saved.CreateEventEx(Type, Tpl, Notify, Context, Group, Event);
}
EFI_STATUS EFIAPI CountedCloseEvent(EFI_EVENT Event) {
  MemoryCalls++;
  return Saved.CloseEvent(Event);
}

// Saved holds the whole table, but only these seven members are swapped, and RestoreMemoryServices
// writes back just those seven.
VOID CountMemoryServices(EFI_BOOT_SERVICES* Table) {
  Saved = *Table;
  MemoryCalls = 0;
  Table->AllocatePool = CountedAllocatePool;
  Table->FreePool = CountedFreePool;
  Table->AllocatePages = CountedAllocatePages;
  Table->FreePages = CountedFreePages;
  Table->CreateEvent = CountedCreateEvent;
  Table->CreateEventEx = CountedCreateEventEx;
  Table->CloseEvent = CountedCloseEvent;
}

VOID RestoreMemoryServices(EFI_BOOT_SERVICES* Table) {
  Table->AllocatePool = Saved.AllocatePool;
  Table->FreePool = Saved.FreePool;
  Table->AllocatePages = Saved.AllocatePages;
  Table->FreePages = Saved.FreePages;
  Table->CreateEvent = Saved.CreateEvent;
  Table->CreateEventEx = Saved.CreateEventEx;
  Table->CloseEvent = Saved.CloseEvent;
}

// Room for the memory map as it grows between the calls, allocated before the count starts.
constexpr UINTN MapCapacity = 64 * 1024;

}  // namespace

EFI_STATUS InstallAtNotify(const EFI_GUID& Guid, VOID* Interface) {
  // A null handle makes InstallProtocolInterface create a new handle on each call.
  EFI_HANDLE Handle = nullptr;
  // At TPL_NOTIFY, notify callbacks at that level or below are held until RestoreTPL, so they run
  // after the install has finished.
  const EFI_TPL Previous = Bs->RaiseTPL(TPL_NOTIFY);
  const EFI_STATUS Status = Bs->InstallProtocolInterface(&Handle, &Guid, EFI_NATIVE_INTERFACE, Interface);
  Bs->RestoreTPL(Previous);
  return Status;
}

// Report name for a plan protocol value; any unknown value reads "other".
const CHAR8* PlanProtocolName(INT32 Which) {
  switch (Which) {
    case PlanProtocolDxeReadyToLock:
      return "dxe-ready-to-lock";
    case PlanProtocolAwaited:
      return "awaited";
    default:
      return "other";
  }
}

EFI_STATUS PlayInstall(INT32 Which) {
  switch (Which) {
    case PlanProtocolDxeReadyToLock:
      // Installed with a null interface; the awaited protocol gets the address of
      // AwaitedInterface.
      return InstallAtNotify(DxeSmmReadyToLockProtocolGuid, nullptr);
    case PlanProtocolAwaited:
      return InstallAtNotify(AwaitedProtocolGuid, &AwaitedInterface);
    default:
      // Unknown plan values install nothing.
      return EFI_UNSUPPORTED;
  }
}

ExitBootOutcome PlayExitBootServices(const RunContext& Context) {
  ExitBootOutcome Out = {EFI_NOT_STARTED, 0, 0};
  VOID* Map = nullptr;
  // The map buffer is allocated before counting starts, so this allocation is not in MemoryCalls.
  Out.Status = Bs->AllocatePool(EfiLoaderData, MapCapacity, &Map);
  if (EFI_ERROR(Out.Status)) return Out;
  const auto GetMemoryMap = reinterpret_cast<GET_MEMORY_MAP>(Bs->GetMemoryMap);
  const auto ExitBootServices = reinterpret_cast<EXIT_BOOT_SERVICES>(Bs->ExitBootServices);
  CountMemoryServices(Bs);
  // A successful AllocatePool left EFI_SUCCESS here, which would skip the loop.
  Out.Status = EFI_NOT_STARTED;
  // Example: if ExitBootServices refuses the first map key, the second attempt fetches a fresh map
  // and key; after three refusals the last status is returned.
  while (Out.Attempts < 3 && Out.Status != EFI_SUCCESS) {
    Out.Attempts++;
    // GetMemoryMap overwrites MapSize, so it is reset to the full buffer on each attempt.
    UINTN MapSize = MapCapacity;
    UINTN MapKey = 0;
    UINTN DescriptorSize = 0;
    UINT32 DescriptorVersion = 0;
    Out.Status = GetMemoryMap(&MapSize, Map, &MapKey, &DescriptorSize, &DescriptorVersion);
    // A failed GetMemoryMap ends the loop with its own status and no exit attempt.
    if (EFI_ERROR(Out.Status)) break;
    Out.Status = ExitBootServices(Context.HarnessImage, MapKey);
  }
  Out.MemoryCalls = MemoryCalls;
  // The table stays as the firmware left it; the wrappers forward to the same services.
  RestoreMemoryServices(Bs);
  // Once boot services have ended they can no longer be called, so the map buffer is kept instead
  // of freed.
  if (Out.Status == EFI_SUCCESS) {
    State.BootServicesEnded = true;
  } else {
    Bs->FreePool(Map);
  }
  return Out;
}

// EFI_NOT_STARTED when no driver image is recorded; otherwise UnloadImage's own status.
EFI_STATUS PlayUnload(const RunContext& Context) {
  if (Context.DriverImage == nullptr) return EFI_NOT_STARTED;
  return reinterpret_cast<UNLOAD_IMAGE>(Bs->UnloadImage)(Context.DriverImage);
}

}  // namespace e2e
