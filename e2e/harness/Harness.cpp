// The platform harness: an EFI application that U-Boot boots as \EFI\BOOT\BOOTX64.EFI. It plays
// the platform parts U-Boot lacks: it reads the platform to play (the plan file the host put next
// to it, checked whole before use, or the built-in one of e2e/harness/Platform.h when there is none),
// writes the console selection variables, loads PlatformConsole.efi from its own disk and starts
// it, builds the console devices, drives connects, disconnects and variable writes, and prints the report on the console (U-Boot
// sends it to the serial port). The run ends through the isa-debug-exit port with the verdict:
// QEMU exits with status 1 for a passing run and 3 for a failing one. ResetSystem is never used:
// it does not return under U-Boot.
#include "base/Hw.h"
#include "e2e/harness/DriverFile.h"
#include "e2e/harness/HiiShim.h"
#include "e2e/harness/LavaCases.h"
#include "e2e/harness/FirmwareServices.h"
#include "e2e/harness/PlatformRun.h"
#include "e2e/harness/RunShared.h"
#include "e2e/harness/ServiceTrace.h"
#include "uefi/protocol/DevicePath.h"
#include "uefi/protocol/LoadedImage.h"
#include "uefi/protocol/SimpleFileSystem.h"
#include "uefi/protocol/SimpleTextOut.h"

namespace {

constexpr UINT16 DebugExitPort = 0xF4;
constexpr UINT32 DebugExitPass = 0;  // QEMU exit status (0 << 1) | 1 = 1
constexpr UINT32 DebugExitFail = 1;  // QEMU exit status (1 << 1) | 1 = 3

// Report text goes to ConOut a short piece at a time, line ends as CR LF; once the run has ended
// boot services there is no ConOut, and it goes to the serial port directly.
VOID WriteToConsole(VOID* Context, const CHAR8* Text, UINTN Length) {
  if (e2e::State.BootServicesEnded) {
    e2e::SerialWrite(Text, Length);
    return;
  }
  auto* ConOut = static_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*>(Context);
  CHAR16 Buffer[80];
  UINTN Used = 0;
  for (UINTN Index = 0; Index < Length; Index++) {
    if (Used + 3 > sizeof(Buffer) / sizeof(Buffer[0])) {
      Buffer[Used] = 0;
      ConOut->OutputString(ConOut, Buffer);
      Used = 0;
    }
    if (Text[Index] == '\n') Buffer[Used++] = u'\r';
    Buffer[Used++] = static_cast<CHAR16>(static_cast<UINT8>(Text[Index]));
  }
  Buffer[Used] = 0;
  if (Used != 0) ConOut->OutputString(ConOut, Buffer);
}

// The platform of this run, and the plan file it was read from (kept while the plan points into it).
e2e::Plan Platform;

// A file on the harness's own volume, opened for reading; none when it is not there.
EFI_FILE_PROTOCOL* OpenOwnFile(EFI_BOOT_SERVICES* Bs, EFI_HANDLE Image, const CHAR16* Name) {
  VOID* Interface = nullptr;
  if (EFI_ERROR(Bs->OpenProtocol(Image, &EFI_LOADED_IMAGE_PROTOCOL::Guid, &Interface, Image, nullptr,
                                 EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return nullptr;
  }
  auto* Loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(Interface);
  VOID* FileSystem = nullptr;
  if (EFI_ERROR(Bs->OpenProtocol(Loaded->DeviceHandle, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL::Guid, &FileSystem,
                                 Image, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return nullptr;
  }
  auto* Volume = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL*>(FileSystem);
  EFI_FILE_PROTOCOL* Root = nullptr;
  if (EFI_ERROR(Volume->OpenVolume(Volume, &Root)) || Root == nullptr) return nullptr;
  EFI_FILE_PROTOCOL* File = nullptr;
  const EFI_STATUS Opened = Root->Open(Root, &File, Name, EFI_FILE_PROTOCOL::MODE_READ, 0);
  Root->Close(Root);
  return EFI_ERROR(Opened) ? nullptr : File;
}

// Reads the plan file from the harness's own volume. Found is false when there is none; the
// result is null or what is wrong with the file.
const CHAR8* LoadPlanFile(EFI_BOOT_SERVICES* Bs, EFI_HANDLE Image, bool* Found) {
  *Found = false;
  EFI_FILE_PROTOCOL* File = OpenOwnFile(Bs, Image, e2e::PlanFileName);
  if (File == nullptr) return nullptr;
  *Found = true;
  // One byte more than a plan may hold, so a longer file is seen as such.
  const UINTN Capacity = e2e::MaxPlanBytes + 1;
  VOID* Buffer = nullptr;
  if (EFI_ERROR(Bs->AllocatePool(EfiLoaderData, Capacity, &Buffer))) {
    File->Close(File);
    return "no memory for the plan file";
  }
  UINTN Size = 0;
  for (;;) {
    UINTN Chunk = Capacity - Size;
    if (Chunk == 0) break;
    if (EFI_ERROR(File->Read(File, &Chunk, static_cast<UINT8*>(Buffer) + Size))) {
      File->Close(File);
      return "the plan file could not be read";
    }
    if (Chunk == 0) break;
    Size += Chunk > Capacity - Size ? Capacity - Size : Chunk;
  }
  File->Close(File);
  // The buffer stays allocated: the plan's names, paths and data point into it.
  return e2e::DecodePlan(static_cast<const UINT8*>(Buffer), Size, &Platform);
}

// Set to non-zero by a debugger (the host prints the command) to let the harness start the driver.
volatile UINT8 DebuggerRelease = 0;

// With the debugger-wait file on its volume, the harness says where the driver was loaded and
// where the release byte is, on a line report readers skip ("PCE2E-GDB", no blank), then waits
// for a debugger to set that byte: breakpoints in the driver are set before any of its code runs.
VOID WaitForDebugger(EFI_BOOT_SERVICES* Bs, EFI_HANDLE Image, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* ConOut,
                     UINTN DriverBase, UINTN DriverSize) {
  EFI_FILE_PROTOCOL* File = OpenOwnFile(Bs, Image, e2e::DebuggerWaitFileName);
  if (File == nullptr) return;
  File->Close(File);
  CHAR8 Text[96];
  UINTN Used = 0;
  const auto Put = [&](const CHAR8* Part) {
    for (; *Part != 0; Part++) Text[Used++] = *Part;
  };
  const auto PutHex = [&](UINT64 Value) {
    for (UINTN Digit = 16; Digit > 0; Digit--) Text[Used++] = "0123456789abcdef"[(Value >> ((Digit - 1) * 4)) & 0xF];
  };
  Put("PCE2E-GDB base=");
  PutHex(DriverBase);
  Put(" size=");
  PutHex(DriverSize);
  Put(" release=");
  PutHex(reinterpret_cast<UINTN>(&DebuggerRelease));
  Put("\n");
  WriteToConsole(ConOut, Text, Used);
  while (DebuggerRelease == 0) {
    AccessFence();
  }
}

}  // namespace

extern "C" EFI_STATUS EFIAPI HarnessMain(EFI_HANDLE Image, EFI_SYSTEM_TABLE* SystemTable) {
  EFI_BOOT_SERVICES* Bs = SystemTable->BootServices;
  // Each check also becomes a test case line for a lab's result collector (e2e/harness/LavaCases.h).
  static e2e::CaseWriter Cases;
  const e2e::ReportSink Sink = e2e::CaseReportSink(Cases, {WriteToConsole, SystemTable->ConOut});
  WriteToConsole(SystemTable->ConOut, "\n", 1);

  bool Found = false;
  const CHAR8* Problem = LoadPlanFile(Bs, Image, &Found);
  if (Problem != nullptr) {
    e2e::ReportRefusedPlan(Problem, Sink);
    IoWrite32(DebugExitPort, DebugExitFail);
    for (;;) {
      AccessFence();
    }
  }
  if (!Found) e2e::BuiltInPlan(&Platform);

  EFI_STATUS Selection[e2e::MaxPlanVariables];
  e2e::SetSelectionVariables(SystemTable, Platform, Selection);

  EFI_STATUS Services;
  e2e::InstallHarnessServices(SystemTable, Platform, &Services);

  e2e::RunContext Context = {SystemTable, Image, nullptr, EFI_NOT_STARTED, EFI_NOT_STARTED, Services};
  EFI_DEVICE_PATH_PROTOCOL* Path = e2e::DriverFilePath(Bs, Image, &Context.LoadStatus);
  if (Path != nullptr) {
    Context.LoadStatus = Bs->LoadImage(FALSE, Image, Path, nullptr, 0, &Context.DriverImage);
    Bs->FreePool(Path);
  }
  if (!EFI_ERROR(Context.LoadStatus) && Context.DriverImage != nullptr) {
    const EFI_STATUS Marked = e2e::MarkRuntimeImage(Bs, Context.DriverImage, Platform);
    if (EFI_ERROR(Marked) && !EFI_ERROR(Context.ServicesStatus)) Context.ServicesStatus = Marked;
    // U-Boot refuses string packages with SKIP2 blocks: while the driver starts, its database is
    // handed an equivalent list with an empty string for each skipped ID (reported as expanded).
    e2e::HiiShimInstall(SystemTable, TRUE);
    // The driver's own calls through the tables are traced while it starts.
    VOID* Loaded = nullptr;
    UINTN DriverBase = 0, DriverEnd = 0;
    if (!EFI_ERROR(Bs->HandleProtocol(Context.DriverImage, &EFI_LOADED_IMAGE_PROTOCOL::Guid, &Loaded))) {
      DriverBase = reinterpret_cast<UINTN>(static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(Loaded)->ImageBase);
      DriverEnd = DriverBase + static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(Loaded)->ImageSize;
    }
    WaitForDebugger(Bs, Image, SystemTable->ConOut, DriverBase, DriverEnd - DriverBase);
    e2e::TraceArm(SystemTable, DriverBase, DriverEnd);
    const UINT64 Started = TscRead();
    Context.EntryStatus = Bs->StartImage(Context.DriverImage, nullptr, nullptr);
    e2e::TraceDisarm(SystemTable, Started, TscRead());
    e2e::HiiShimRemove();
  } else {
    Context.DriverImage = nullptr;
  }

  const bool Pass = e2e::RunPlatform(Context, Platform, Selection, Sink);
  IoWrite32(DebugExitPort, Pass ? DebugExitPass : DebugExitFail);
  // Only reached when the machine has no exit port.
  for (;;) {
    AccessFence();
  }
}
