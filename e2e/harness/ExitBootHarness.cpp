// ExitBoot.efi: an EFI application that U-Boot boots as \EFI\BOOT\BOOTX64.EFI to hand the
// machine over as an OS loader does, with the driver loaded. It loads and starts
// \EFI\BOOT\PlatformConsole.efi from its own volume, counts the memory services (pool, pages,
// event creation and closing) the driver's code calls through the boot services table while
// ExitBootServices runs, reads the memory map and calls ExitBootServices. Afterwards there is no
// console: the result goes straight to the serial port, and the run ends through the
// isa-debug-exit port (QEMU exit status 1: ExitBootServices returned and the driver called no
// memory service; 3: otherwise). A firmware that never returns from ExitBootServices leaves the
// run to its time limit.
#include "base/Hw.h"
#include "e2e/harness/DriverFile.h"
#include "uefi/protocol/DevicePath.h"
#include "uefi/protocol/LoadedImage.h"
#include "uefi/protocol/SimpleTextOut.h"

namespace {

constexpr UINT16 DebugExitPort = 0xF4;
constexpr UINT32 DebugExitPass = 0;  // QEMU exit status 1
constexpr UINT32 DebugExitFail = 1;  // QEMU exit status 3

// The two services the boot services table keeps as opaque members.
typedef EFI_STATUS(EFIAPI* GET_MEMORY_MAP)(UINTN* MapSize, VOID* Map, UINTN* MapKey,
                                           UINTN* DescriptorSize, UINT32* DescriptorVersion);
typedef EFI_STATUS(EFIAPI* EXIT_BOOT_SERVICES)(EFI_HANDLE ImageHandle, UINTN MapKey);

// ---- Output ----
VOID SerialWrite(const CHAR8* Text) {
  UINTN Length = 0;
  while (Text[Length] != 0) Length++;
  e2e::SerialWrite(Text, Length);
}

VOID ConsoleWrite(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* ConOut, const CHAR8* Text) {
  CHAR16 Buffer[160];
  UINTN Used = 0;
  for (; *Text != 0 && Used + 3 < sizeof(Buffer) / sizeof(Buffer[0]); Text++) {
    if (*Text == '\n') Buffer[Used++] = u'\r';
    Buffer[Used++] = static_cast<CHAR16>(static_cast<UINT8>(*Text));
  }
  Buffer[Used] = 0;
  ConOut->OutputString(ConOut, Buffer);
}

// A line in a fixed buffer: text and hexadecimal numbers.
struct Line {
  CHAR8 Text[200];
  UINTN Used = 0;
  Line& Add(const CHAR8* S) {
    while (*S != 0 && Used + 1 < sizeof(Text)) Text[Used++] = *S++;
    Text[Used] = 0;
    return *this;
  }
  Line& Hex(UINT64 Value) {
    CHAR8 Digits[17];
    for (int Index = 15; Index >= 0; Index--) {
      Digits[Index] = "0123456789abcdef"[Value & 0xF];
      Value >>= 4;
    }
    Digits[16] = 0;
    return Add(Digits);
  }
};

// ---- The memory services, counted while ExitBootServices runs ----
EFI_BOOT_SERVICES Saved;
BOOLEAN Armed = FALSE;
UINTN DriverBase = 0;
UINTN DriverEnd = 0;
UINT32 DriverCalls = 0;  // calls from the driver's code
UINT32 AllCalls = 0;     // calls from anywhere

VOID Count(VOID* ReturnAddress) {
  if (!Armed) return;
  AllCalls++;
  const UINTN Address = reinterpret_cast<UINTN>(ReturnAddress);
  if (Address >= DriverBase && Address < DriverEnd) DriverCalls++;
}

EFI_STATUS EFIAPI CountedAllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID** Buffer) {
  Count(__builtin_return_address(0));
  return Saved.AllocatePool(Type, Size, Buffer);
}
EFI_STATUS EFIAPI CountedFreePool(VOID* Buffer) {
  Count(__builtin_return_address(0));
  return Saved.FreePool(Buffer);
}
EFI_STATUS EFIAPI CountedAllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType,
                                       UINTN Pages, EFI_PHYSICAL_ADDRESS* Memory) {
  Count(__builtin_return_address(0));
  return Saved.AllocatePages(Type, MemoryType, Pages, Memory);
}
EFI_STATUS EFIAPI CountedFreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) {
  Count(__builtin_return_address(0));
  return Saved.FreePages(Memory, Pages);
}
EFI_STATUS EFIAPI CountedCreateEvent(UINT32 Type, EFI_TPL Tpl, EFI_EVENT_NOTIFY Notify,
                                     VOID* Context, EFI_EVENT* Event) {
  Count(__builtin_return_address(0));
  return Saved.CreateEvent(Type, Tpl, Notify, Context, Event);
}
EFI_STATUS EFIAPI CountedCreateEventEx(UINT32 Type, EFI_TPL Tpl, EFI_EVENT_NOTIFY Notify,
                                       const VOID* Context, const EFI_GUID* Group,
                                       EFI_EVENT* Event) {
  Count(__builtin_return_address(0));
  return Saved.CreateEventEx(Type, Tpl, Notify, Context, Group, Event);
}
EFI_STATUS EFIAPI CountedCloseEvent(EFI_EVENT Event) {
  Count(__builtin_return_address(0));
  return Saved.CloseEvent(Event);
}

VOID CountMemoryServices(EFI_BOOT_SERVICES* Bs) {
  Saved = *Bs;
  Bs->AllocatePool = CountedAllocatePool;
  Bs->FreePool = CountedFreePool;
  Bs->AllocatePages = CountedAllocatePages;
  Bs->FreePages = CountedFreePages;
  Bs->CreateEvent = CountedCreateEvent;
  Bs->CreateEventEx = CountedCreateEventEx;
  Bs->CloseEvent = CountedCloseEvent;
}

// ---- Loading the driver ----
// The volume the harness came from, then a file-path node naming the driver.
EFI_STATUS LoadDriver(EFI_BOOT_SERVICES* Bs, EFI_HANDLE Image, EFI_HANDLE* Driver) {
  EFI_STATUS Status = EFI_SUCCESS;
  EFI_DEVICE_PATH_PROTOCOL* Path = e2e::DriverFilePath(Bs, Image, &Status);
  if (Path == nullptr) return Status;
  Status = Bs->LoadImage(FALSE, Image, Path, nullptr, 0, Driver);
  Bs->FreePool(Path);
  return Status;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI ExitBootMain(EFI_HANDLE Image, EFI_SYSTEM_TABLE* SystemTable) {
  EFI_BOOT_SERVICES* Bs = SystemTable->BootServices;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* ConOut = SystemTable->ConOut;
  ConsoleWrite(ConOut, "\n");

  EFI_HANDLE Driver = nullptr;
  const EFI_STATUS LoadStatus = LoadDriver(Bs, Image, &Driver);
  EFI_STATUS EntryStatus = EFI_NOT_STARTED;
  if (!EFI_ERROR(LoadStatus)) {
    EntryStatus = Bs->StartImage(Driver, nullptr, nullptr);
    VOID* Loaded = nullptr;
    if (!EFI_ERROR(Bs->OpenProtocol(Driver, &EFI_LOADED_IMAGE_PROTOCOL::Guid, &Loaded, Image,
                                    nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
      DriverBase = reinterpret_cast<UINTN>(static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(Loaded)->ImageBase);
      DriverEnd = DriverBase + static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(Loaded)->ImageSize;
    }
  }
  Line Started;
  Started.Add("PCE2E exit-boot-start load=").Hex(LoadStatus).Add(" entry=").Hex(EntryStatus)
      .Add(" driver-size=").Hex(DriverEnd - DriverBase).Add("\n");
  ConsoleWrite(ConOut, Started.Text);

  // Room for the map as it grows between the calls; allocated before the count starts.
  constexpr UINTN MapCapacity = 64 * 1024;
  VOID* Map = nullptr;
  Bs->AllocatePool(EfiLoaderData, MapCapacity, &Map);
  VOID* Probe = nullptr;
  Bs->AllocatePool(EfiLoaderData, 16, &Probe);
  const auto GetMemoryMap = reinterpret_cast<GET_MEMORY_MAP>(Bs->GetMemoryMap);
  const auto ExitBootServices = reinterpret_cast<EXIT_BOOT_SERVICES>(Bs->ExitBootServices);

  CountMemoryServices(Bs);
  Armed = TRUE;
  // One call of the harness's own through the table, before the map is read: the count sees it
  // (all-memory-calls 1), and it is not the driver's.
  Bs->FreePool(Probe);
  EFI_STATUS ExitStatus = EFI_NOT_STARTED;
  UINT32 Attempts = 0;
  // A map that changed between the two calls is read again, as an OS loader does.
  while (Attempts < 3 && ExitStatus != EFI_SUCCESS) {
    Attempts++;
    UINTN MapSize = MapCapacity;
    UINTN MapKey = 0;
    UINTN DescriptorSize = 0;
    UINT32 DescriptorVersion = 0;
    ExitStatus = GetMemoryMap(&MapSize, Map, &MapKey, &DescriptorSize, &DescriptorVersion);
    if (EFI_ERROR(ExitStatus)) break;
    ExitStatus = ExitBootServices(Image, MapKey);
  }
  Armed = FALSE;

  // No boot services from here on: the serial port and the exit port only.
  Line Result;
  Result.Add("PCE2E exit-boot returned=yes status=").Hex(ExitStatus).Add(" attempts=").Hex(Attempts)
      .Add(" driver-memory-calls=").Hex(DriverCalls).Add(" all-memory-calls=").Hex(AllCalls)
      .Add("\n");
  SerialWrite(Result.Text);
  const bool Pass = !EFI_ERROR(LoadStatus) && EntryStatus == EFI_SUCCESS && DriverEnd > DriverBase &&
                    ExitStatus == EFI_SUCCESS && DriverCalls == 0 && AllCalls >= 1;
  SerialWrite(Pass ? "PCE2E exit-boot verdict=pass\n" : "PCE2E exit-boot verdict=fail\n");
  IoWrite32(DebugExitPort, Pass ? DebugExitPass : DebugExitFail);
  for (;;) {
    AccessFence();
  }
}
