/*
 * Plays one decoded platform plan in firmware against a loaded driver and writes each finding as a
 * report line through a ReportSink. InstallHarnessServices must run before the driver starts: it
 * seeds a CMOS sentinel, clears the script values and lock boxes, and installs the
 * configuration-database and SMM communication protocols. RunPlatform clears the run's globals and
 * reports what the driver's start-up published, along with its bindings, names and HII strings. It
 * then builds each planned device as a handle with minimal interfaces and plays the steps, whose
 * snapshots read back variables, tags and openers. Errors and mismatches are counted in shared
 * state, and both must stay zero to pass.
 */
#include "e2e/PlatformRun.h"

#include "e2e/HiiShim.h"
#include "e2e/PlatformPlan.h"
#include "e2e/TscReference.h"
#include "base/Hw.h"
#include "diag/PostCode.h"
#include "flash/FlashPart.h"
#include "platform/LockBox.h"
#include "platform/Publications.h"
#include "platform/S3Script.h"
#include "platform/TscRate.h"
#include "uefi/DxeServices.h"
#include "uefi/Hob.h"
#include "uefi/protocol/ComponentName.h"
#include "uefi/protocol/DevicePath.h"
#include "uefi/protocol/DriverBinding.h"
#include "uefi/protocol/GraphicsOutput.h"
#include "uefi/protocol/Hash.h"
#include "uefi/protocol/HiiString.h"
#include "uefi/protocol/Pcd.h"
#include "uefi/protocol/PciIo.h"
#include "uefi/protocol/PlatformId.h"
#include "uefi/protocol/PointerConversion.h"
#include "uefi/protocol/SimpleTextIn.h"
#include "uefi/protocol/SimpleTextOut.h"
#include "uefi/protocol/SmmBase2.h"
#include "uefi/protocol/SmmCommunication.h"

namespace e2e {
namespace {

// ---- Harness-private protocols ----

// Installed on the handle the harness's graphics driver acts as: an agent handle for the opens
// a graphics driver makes on its adapter and outputs.
constexpr EFI_GUID GraphicsDriverGuid = {
    0x5C2E3A61, 0x0F4B, 0x4E4C, {0x9B, 0x1D, 0x2A, 0x6E, 0x41, 0x73, 0x80, 0x01}};

// What an intermediate controller offers its own children.
struct HarnessBusProtocol {
  // Shares GraphicsDriverGuid's first fifteen bytes and differs only in the last. OpenParent opens
  // it on parents that carry no PCI I/O.
  static constexpr EFI_GUID Guid = {
      0x5C2E3A61, 0x0F4B, 0x4E4C, {0x9B, 0x1D, 0x2A, 0x6E, 0x41, 0x73, 0x80, 0x02}};
  UINT32 Revision;
  // OpenParent raises this once for each child opened through the controller; InstallDevice starts
  // it at 0.
  UINT32 Children;
};
// Keeps the interface at exactly two 32-bit fields with no padding.
static_assert(sizeof(HarnessBusProtocol) == 8);

// TagsOn looks for these three GUIDs among a device handle's protocols and reports them as the in,
// out and err tags.
constexpr EFI_GUID ConsoleInDeviceGuid = {
    0xD3B36F2B, 0xD551, 0x11D4, {0x9A, 0x46, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
constexpr EFI_GUID ConsoleOutDeviceGuid = {
    0xD3B36F2C, 0xD551, 0x11D4, {0x9A, 0x46, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
constexpr EFI_GUID StandardErrorDeviceGuid = {
    0xD3B36F2D, 0xD551, 0x11D4, {0x9A, 0x46, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};

// ---- Small freestanding helpers ----

bool SameGuid(const EFI_GUID& A, const EFI_GUID& B) {
  // Compares all sixteen bytes in turn, with no library call.
  const auto* X = reinterpret_cast<const UINT8*>(&A);
  const auto* Y = reinterpret_cast<const UINT8*>(&B);
  for (UINTN Index = 0; Index < sizeof(EFI_GUID); Index++) {
    if (X[Index] != Y[Index]) return false;
  }
  return true;
}

// Returns true for Size 0 whatever the pointers; otherwise both ranges must be readable for Size
// bytes.
bool SameBytes(const UINT8* A, const UINT8* B, UINTN Size) {
  for (UINTN Index = 0; Index < Size; Index++) {
    if (A[Index] != B[Index]) return false;
  }
  return true;
}

// Forward copy, one byte at a time; Size 0 copies nothing.
VOID CopyBytes(UINT8* Destination, const UINT8* Source, UINTN Size) {
  for (UINTN Index = 0; Index < Size; Index++) Destination[Index] = Source[Index];
}

// Counts bytes up to the terminating zero, which Text must have.
UINTN AsciiLength(const CHAR8* Text) {
  UINTN Length = 0;
  while (Text[Length] != 0) Length++;
  return Length;
}

// ---- Report lines ----

class Line {
 public:
  // A Line is one report record. The constructor writes the prefix and record name, each field
  // call adds a space-separated key=value, and destruction writes the newline. Used as a
  // temporary, as everywhere here, the whole chain writes one line that ends at the semicolon.
  Line(const ReportSink& Sink, const CHAR8* Record) : Sink_(Sink) {
    Put(ReportPrefix);
    Put(Record);
  }
  // Ends the line, then sends whatever is still buffered to the sink.
  ~Line() {
    Put("\n");
    Flush();
  }
  // A copy would end and flush the same line twice.
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;

  Line& Field(const CHAR8* Key, const CHAR8* Value) {
    Key_(Key);
    Put(Value);
    return *this;
  }
  // Prints exactly Digits hex digits, most significant first, and drops any higher bits. With
  // Digits 2 and Value 0x1A5, the shifts are 4 then 0, and the output is a5.
  Line& Hex(const CHAR8* Key, UINT64 Value, UINTN Digits) {
    Key_(Key);
    for (UINTN Digit = Digits; Digit > 0; Digit--) PutChar(HexDigit(Value >> ((Digit - 1) * 4)));
    return *this;
  }
  // Sixteen digits show a whole 64-bit status, so EFI_NOT_FOUND prints as 800000000000000e.
  Line& Status(const CHAR8* Key, EFI_STATUS Value) { return Hex(Key, Value, 16); }
  // Collects digits least significant first, then emits them in reverse: 305 is stored as 5, 0, 3
  // and prints as 305. The do-while makes 0 print as 0, and 21 slots cover the 20 digits of the
  // largest UINT64.
  Line& Decimal(const CHAR8* Key, UINT64 Value) {
    Key_(Key);
    CHAR8 Digits[21];
    UINTN Count = 0;
    do {
      Digits[Count++] = static_cast<CHAR8>('0' + Value % 10);
      Value /= 10;
    } while (Value != 0);
    while (Count > 0) PutChar(Digits[--Count]);
    return *this;
  }
  // Two lowercase hex digits per byte, high nibble first; a null pointer or a zero size prints a
  // single dash.
  Line& Bytes(const CHAR8* Key, const UINT8* Data, UINTN Size) {
    Key_(Key);
    if (Data == nullptr || Size == 0) {
      PutChar('-');
      return *this;
    }
    for (UINTN Index = 0; Index < Size; Index++) {
      PutChar(HexDigit(Data[Index] >> 4));
      PutChar(HexDigit(Data[Index]));
    }
    return *this;
  }
  // UCS-2 text as four hex digits per character, so every character survives the ASCII report.
  Line& Utf16(const CHAR8* Key, const CHAR16* Text) {
    Key_(Key);
    // Null or empty text prints a dash.
    if (Text == nullptr || Text[0] == 0) {
      PutChar('-');
      return *this;
    }
    // Stops at the terminator or after 512 characters; the text "A" prints as 0041.
    for (UINTN Index = 0; Text[Index] != 0 && Index < 512; Index++) {
      for (UINTN Digit = 4; Digit > 0; Digit--) PutChar(HexDigit(Text[Index] >> ((Digit - 1) * 4)));
    }
    return *this;
  }
  // Prints printable ASCII as itself and anything else as '?', at most 256 characters. Unlike
  // Utf16, an empty string prints nothing after the equals sign; only null prints a dash.
  Line& Wide(const CHAR8* Key, const CHAR16* Text) {
    Key_(Key);
    if (Text == nullptr) {
      Put("-");
      return *this;
    }
    // The report is ASCII; anything else shows as '?'.
    for (UINTN Index = 0; Text[Index] != 0 && Index < 256; Index++) {
      const CHAR16 C = Text[Index];
      PutChar(C >= 0x20 && C < 0x7F ? static_cast<CHAR8>(C) : '?');
    }
    return *this;
  }

 private:
  // Uses only the low four bits, so callers may pass shifted values that still have higher bits
  // set.
  static CHAR8 HexDigit(UINT64 Value) { return "0123456789abcdef"[Value & 0xF]; }
  // Every field starts with a space, so fields follow the record name as key=value pairs.
  VOID Key_(const CHAR8* Key) {
    PutChar(' ');
    Put(Key);
    PutChar('=');
  }
  VOID Put(const CHAR8* Text) {
    for (; *Text != 0; Text++) PutChar(*Text);
  }
  // When the 128-byte buffer is full it is flushed first, so a line longer than that reaches the
  // sink in several writes.
  VOID PutChar(CHAR8 C) {
    if (Used_ == sizeof(Buffer_)) Flush();
    Buffer_[Used_++] = C;
  }
  // Skips the sink when nothing is buffered, and always leaves the buffer empty.
  VOID Flush() {
    if (Used_ != 0) Sink_.Write(Sink_.Context, Buffer_, Used_);
    Used_ = 0;
  }

  // Held by reference, so the sink must outlive every Line written to it.
  const ReportSink& Sink_;
  CHAR8 Buffer_[128];
  UINTN Used_ = 0;
};

// ---- Minimal honest device interfaces ----

// A text display of 80 by 25 characters in one mode. It keeps the cursor and attribute the
// console layer sets and counts what it was asked to show; there is no screen behind it.
struct TextOutDevice {
  // Protocol comes first, so the protocol pointer the console layer passes back is also the
  // device's address; OutDevice relies on that.
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Protocol;
  SIMPLE_TEXT_OUTPUT_MODE Mode;
  // Counts the characters other than CR and LF passed to OutputString.
  UINTN CharactersShown;
};

// Mode 0, the only mode, has these dimensions. QueryMode, SetCursorPosition and OutputString's
// wrapping all use them.
constexpr UINTN TextColumns = 80;
constexpr UINTN TextRows = 25;

// Valid only for protocols that InstallDevice set up as the first member of a TextOutDevice.
TextOutDevice* OutDevice(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This) {
  return reinterpret_cast<TextOutDevice*>(This);
}

// Homes the cursor and restores attribute 0x07, the attribute InstallDevice starts the mode with;
// extended verification is ignored.
EFI_STATUS EFIAPI TextOutReset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, BOOLEAN) {
  This->Mode->CursorColumn = 0;
  This->Mode->CursorRow = 0;
  This->Mode->Attribute = 0x07;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextOutOutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, const CHAR16* String) {
  if (String == nullptr) return EFI_INVALID_PARAMETER;
  SIMPLE_TEXT_OUTPUT_MODE* Mode = This->Mode;
  // CR returns to column 0. LF moves down a row but never past the last, with no scrolling. Any
  // other character counts as shown and advances the column, wrapping to the next row at 80. From
  // column 79 on row 24, one character leaves the cursor at column 0, still on row 24.
  for (; *String != 0; String++) {
    if (*String == u'\r') {
      Mode->CursorColumn = 0;
    } else if (*String == u'\n') {
      if (Mode->CursorRow + 1 < static_cast<INT32>(TextRows)) Mode->CursorRow++;
    } else {
      OutDevice(This)->CharactersShown++;
      if (++Mode->CursorColumn == static_cast<INT32>(TextColumns)) {
        Mode->CursorColumn = 0;
        if (Mode->CursorRow + 1 < static_cast<INT32>(TextRows)) Mode->CursorRow++;
      }
    }
  }
  return EFI_SUCCESS;
}

// Accepts every non-null string as one that can be shown.
EFI_STATUS EFIAPI TextOutTestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, const CHAR16* String) {
  return String == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextOutQueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN ModeNumber,
                                   UINTN* Columns, UINTN* Rows) {
  if (Columns == nullptr || Rows == nullptr) return EFI_INVALID_PARAMETER;
  // Only mode 0 exists.
  if (ModeNumber != 0) return EFI_UNSUPPORTED;
  *Columns = TextColumns;
  *Rows = TextRows;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextOutSetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN ModeNumber) {
  // Any mode but 0 is refused. Setting mode 0 homes the cursor and keeps the attribute.
  if (ModeNumber != 0) return EFI_UNSUPPORTED;
  This->Mode->CursorColumn = 0;
  This->Mode->CursorRow = 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextOutSetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Attribute) {
  // Attributes above 0x7F are refused and the current one stays.
  if (Attribute > 0x7F) return EFI_UNSUPPORTED;
  This->Mode->Attribute = static_cast<INT32>(Attribute);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextOutClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This) {
  // Clearing only homes the cursor.
  This->Mode->CursorColumn = 0;
  This->Mode->CursorRow = 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextOutSetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Column,
                                           UINTN Row) {
  // Positions outside 80 by 25 are refused, and the cursor stays where it was.
  if (Column >= TextColumns || Row >= TextRows) return EFI_UNSUPPORTED;
  This->Mode->CursorColumn = static_cast<INT32>(Column);
  This->Mode->CursorRow = static_cast<INT32>(Row);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextOutEnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, BOOLEAN Visible) {
  This->Mode->CursorVisible = Visible;
  return EFI_SUCCESS;
}

// A keyboard with no key pressed: every read finds nothing, and its key event never fires.
EFI_STATUS EFIAPI TextInReset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL*, BOOLEAN) { return EFI_SUCCESS; }

EFI_STATUS EFIAPI TextInReadKeyStroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL*, EFI_INPUT_KEY* Key) {
  // A null Key is a parameter error; otherwise there is never a key to return.
  return Key == nullptr ? EFI_INVALID_PARAMETER : EFI_NOT_READY;
}

// Called whenever the key event is checked or waited on; doing nothing leaves the event
// unsignalled.
VOID EFIAPI NoKeyPending(EFI_EVENT, VOID*) {}

// A graphics output with one 800 by 600 mode and no frame buffer the harness exposes.
struct GopDevice {
  // Mode.Info points at Info in the same object, so the object must stay where InstallDevice built
  // it, which the per-device array ensures.
  EFI_GRAPHICS_OUTPUT_PROTOCOL Protocol;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE Mode;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION Info;
};

// GopQueryMode and the helpers below call through these, so they work only after RunPlatform has
// set them.
EFI_BOOT_SERVICES* Bs = nullptr;  // set at the start of each run
EFI_RUNTIME_SERVICES* Rt = nullptr;

EFI_STATUS EFIAPI GopQueryMode(EFI_GRAPHICS_OUTPUT_PROTOCOL* This, UINT32 ModeNumber,
                               UINTN* SizeOfInfo, EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** Info) {
  // Only mode numbers below MaxMode are answered, which here means only 0.
  if (SizeOfInfo == nullptr || Info == nullptr || ModeNumber >= This->Mode->MaxMode) {
    return EFI_INVALID_PARAMETER;
  }
  // The caller gets its own pool copy of the mode information and frees it.
  VOID* Copy = nullptr;
  EFI_STATUS Status =
      Bs->AllocatePool(EfiBootServicesData, sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION), &Copy);
  if (EFI_ERROR(Status)) return Status;
  CopyBytes(static_cast<UINT8*>(Copy), reinterpret_cast<const UINT8*>(This->Mode->Info),
            sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION));
  *Info = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION*>(Copy);
  *SizeOfInfo = sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GopSetMode(EFI_GRAPHICS_OUTPUT_PROTOCOL* This, UINT32 ModeNumber) {
  // Accepts any existing mode without changing anything, since there is only one.
  return ModeNumber < This->Mode->MaxMode ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

// Blt has no pixels to move to.
EFI_STATUS EFIAPI GopBlt(EFI_GRAPHICS_OUTPUT_PROTOCOL*, VOID*, UINT32, UINTN, UINTN, UINTN, UINTN,
                         UINTN, UINTN, UINTN) {
  // Every Blt request fails with EFI_DEVICE_ERROR, whatever its operation.
  return EFI_DEVICE_ERROR;
}

// ---- Run state ----
// Globals rather than a heap: the harness has nothing else. Each run starts by clearing them.

struct RunState {
  // Handles of the planned devices, indexed like the plan's devices. Each starts null, so
  // InstallDevice creates a new handle.
  EFI_HANDLE Devices[MaxPlanDevices];
  // The driver's two binding handles as BindingsOfDriver found them; ReportOpeners checks console
  // opens against them.
  EFI_HANDLE InBinding;
  EFI_HANDLE OutBinding;
  // The agent handle for the graphics driver's parent and child opens, installed by RunPlatform.
  EFI_HANDLE GraphicsDriver;
  // The harness image, used as the agent for the GET_PROTOCOL opens that read bindings and names.
  EFI_HANDLE Harness;
  // Either count above zero fails the run.
  UINTN Errors;
  UINTN Mismatches;
};

// One run at a time. The per-device arrays below are indexed by plan device and hold the
// interfaces installed on State.Devices, so they must keep their addresses while those handles
// exist.
RunState State;
const Plan* Played = nullptr;  // the platform of this run
TextOutDevice TextOuts[MaxPlanDevices];
EFI_SIMPLE_TEXT_INPUT_PROTOCOL TextIns[MaxPlanDevices];
GopDevice Gops[MaxPlanDevices];
EFI_PCI_IO_PROTOCOL PciIos[MaxPlanDevices];
HarnessBusProtocol Buses[MaxPlanDevices];

// Index must be below PlayedDevices().
const DeviceSpec& DeviceOf(INT32 Index) { return Played->Devices[Index]; }
INT32 PlayedDevices() { return static_cast<INT32>(Played->DeviceCount); }

// Zeroes any object byte by byte through a volatile pointer, with no library call. When T is an
// array, sizeof(T) covers every element.
template <typename T>
VOID Clear(T& Object) {
  auto* Bytes = reinterpret_cast<volatile UINT8*>(&Object);
  for (UINTN Index = 0; Index < sizeof(T); Index++) Bytes[Index] = 0;
}

// Names a handle for the report. A null handle is none, checked before the fixed roles because
// those may themselves be null. Then come the roles, then a planned device by its name, and
// anything else is other.
const CHAR8* HandleRole(EFI_HANDLE Handle) {
  if (Handle == nullptr) return "none";
  if (Handle == State.InBinding) return "in-binding";
  if (Handle == State.OutBinding) return "out-binding";
  if (Handle == State.Harness) return "harness";
  if (Handle == State.GraphicsDriver) return "gfx-driver";
  for (INT32 Index = 0; Index < PlayedDevices(); Index++) {
    if (Handle == State.Devices[Index]) return DeviceOf(Index).Name;
  }
  return "other";
}

// Every error line counts against the verdict.
VOID ReportError(const ReportSink& Sink, const CHAR8* What, EFI_STATUS Status) {
  State.Errors++;
  Line(Sink, "error").Field("what", What).Status("status", Status);
}

// Every mismatch counts against the verdict; Snapshot is the label of the moment it was found.
VOID ReportMismatch(const ReportSink& Sink, const CHAR8* Snapshot, const CHAR8* What,
                    const CHAR8* Detail) {
  State.Mismatches++;
  Line(Sink, "mismatch").Field("snapshot", Snapshot).Field("what", What).Field("text", Detail);
}

// ---- Building the platform ----

EFI_STATUS InstallDevice(INT32 Index) {
  // Builds one planned device: its device path is copied into pool memory, and one interface is
  // added for each bit in Carries. Everything is installed in a single call on a new handle stored
  // in State.Devices.
  const DeviceSpec& Spec = DeviceOf(Index);
  VOID* Path = nullptr;
  EFI_STATUS Status = Bs->AllocatePool(EfiBootServicesData, Spec.PathSize, &Path);
  if (EFI_ERROR(Status)) return Status;
  CopyBytes(static_cast<UINT8*>(Path), Spec.Path, Spec.PathSize);

  // Room for the device path and up to five carried protocols; Count tracks the filled slots,
  // starting at 1 for the path.
  const EFI_GUID* Guids[6] = {&EFI_DEVICE_PATH_PROTOCOL::Guid};
  VOID* Interfaces[6] = {Path};
  UINTN Count = 1;
  if (Spec.Carries & CarriesTextIn) {
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL& In = TextIns[Index];
    In.Reset = TextInReset;
    In.ReadKeyStroke = TextInReadKeyStroke;
    // The key event calls NoKeyPending whenever it is checked or waited on. A failure here returns
    // before anything is installed.
    Status = Bs->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, NoKeyPending, &In, &In.WaitForKey);
    if (EFI_ERROR(Status)) return Status;
    Guids[Count] = &EFI_SIMPLE_TEXT_INPUT_PROTOCOL::Guid;
    Interfaces[Count++] = &In;
  }
  if (Spec.Carries & CarriesTextOut) {
    TextOutDevice& Out = TextOuts[Index];
    // Fills the function table in the protocol's member order, with Mode pointing at this device's
    // own mode.
    Out.Protocol = {TextOutReset,       TextOutOutputString,      TextOutTestString,
                    TextOutQueryMode,   TextOutSetMode,           TextOutSetAttribute,
                    TextOutClearScreen, TextOutSetCursorPosition, TextOutEnableCursor,
                    &Out.Mode};
    // MaxMode 1, mode 0, attribute 0x07, cursor at 0,0 and visible.
    Out.Mode = {1, 0, 0x07, 0, 0, TRUE};
    Guids[Count] = &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::Guid;
    Interfaces[Count++] = &Out.Protocol;
  }
  if (Spec.Carries & CarriesGop) {
    GopDevice& Gop = Gops[Index];
    // One 800 by 600 mode with 800 pixels per scan line and no pixel masks.
    Gop.Info = {0, 800, 600, PixelBlueGreenRedReserved8BitPerColor, {0, 0, 0, 0}, 800};
    // One mode, mode 0, pointing at Info, with no frame buffer address or size.
    Gop.Mode = {1, 0, &Gop.Info, sizeof(Gop.Info), 0, 0};
    Gop.Protocol = {GopQueryMode, GopSetMode, reinterpret_cast<VOID*>(GopBlt), &Gop.Mode};
    Guids[Count] = &EFI_GRAPHICS_OUTPUT_PROTOCOL::Guid;
    Interfaces[Count++] = &Gop.Protocol;
  }
  if (Spec.Carries & CarriesPciIo) {
    Guids[Count] = &EFI_PCI_IO_PROTOCOL::Guid;
    // The per-device PCI I/O object is installed as it stands; OpenParent is what opens it.
    Interfaces[Count++] = &PciIos[Index];
  }
  if (Spec.Carries & CarriesBus) {
    // Revision 1 and no children yet; OpenParent counts them.
    Buses[Index] = {1, 0};
    Guids[Count] = &HarnessBusProtocol::Guid;
    Interfaces[Count++] = &Buses[Index];
  }
  // The first absent GUID ends the list.
  for (UINTN Unused = Count; Unused < 6; Unused++) Guids[Unused] = nullptr;
  // State.Devices[Index] is still null, so the call creates the handle. Passing all six pairs
  // keeps a single call for any Count from 1 to 6.
  return Bs->InstallMultipleProtocolInterfaces(&State.Devices[Index], Guids[0], Interfaces[0],
                                               Guids[1], Interfaces[1], Guids[2], Interfaces[2],
                                               Guids[3], Interfaces[3], Guids[4], Interfaces[4],
                                               Guids[5], Interfaces[5], nullptr);
}

// The graphics driver's opens: the parent's protocol BY_DRIVER once, as the driver managing the
// adapter (or intermediate controller), then BY_CHILD_CONTROLLER for each child it produced.
EFI_STATUS OpenParent(INT32 Child, bool* ParentOpened) {
  // Parent is an earlier device, so its handle already exists. ParentOpened, indexed by device,
  // tells whether the BY_DRIVER open has been made. Parents with PCI I/O are opened through it,
  // all others through the harness bus protocol.
  const INT32 Parent = DeviceOf(Child).Parent;
  const EFI_GUID* Protocol = (DeviceOf(Parent).Carries & CarriesPciIo) ? &EFI_PCI_IO_PROTOCOL::Guid
                                                                      : &HarnessBusProtocol::Guid;
  VOID* Interface = nullptr;
  if (!ParentOpened[Parent]) {
    EFI_STATUS Status = Bs->OpenProtocol(State.Devices[Parent], Protocol, &Interface,
                                         State.GraphicsDriver, State.Devices[Parent],
                                         EFI_OPEN_PROTOCOL_BY_DRIVER);
    if (EFI_ERROR(Status)) return Status;
    ParentOpened[Parent] = true;
  }
  // Counted for every child. A bus with two children ends with Children 2 after one BY_DRIVER open
  // and two BY_CHILD_CONTROLLER opens.
  if (DeviceOf(Parent).Carries & CarriesBus) Buses[Parent].Children++;
  // The child open names the child as the controller, so the open records show it as a child of
  // the graphics driver's parent.
  return Bs->OpenProtocol(State.Devices[Parent], Protocol, &Interface, State.GraphicsDriver,
                          State.Devices[Child], EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
}

// ---- Reading back ----

// Reads a global variable into pool memory. Data stays none when the variable has no data.
EFI_STATUS ReadVariable(const CHAR16* Name, UINT32* Attributes, UINT8** Data, UINTN* Size) {
  *Attributes = 0;
  *Data = nullptr;
  *Size = 0;
  // The first call passes no buffer, only to learn the size. Any result other than
  // EFI_BUFFER_TOO_SMALL, such as EFI_NOT_FOUND, is returned as it stands with Data null.
  UINTN Needed = 0;
  EFI_STATUS Status = Rt->GetVariable(Name, &EfiGlobalVariableGuid, Attributes, &Needed, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) return Status;
  VOID* Buffer = nullptr;
  // On success the buffer belongs to the caller, who frees it with FreePool.
  Status = Bs->AllocatePool(EfiBootServicesData, Needed, &Buffer);
  if (EFI_ERROR(Status)) return Status;
  Status = Rt->GetVariable(Name, &EfiGlobalVariableGuid, Attributes, &Needed, Buffer);
  if (EFI_ERROR(Status)) {
    // If the second read fails, the buffer is released and Data stays null.
    Bs->FreePool(Buffer);
    return Status;
  }
  *Data = static_cast<UINT8*>(Buffer);
  *Size = Needed;
  return EFI_SUCCESS;
}

// Finds the driver's bindings among all driver-binding handles; only those whose ImageHandle is
// the loaded driver count. The one on the image handle becomes InBinding and any other becomes
// OutBinding, a later one replacing an earlier. Returns true only for exactly two matches with
// both roles filled, so two bindings off the image handle fail.
bool BindingsOfDriver(const RunContext& Context, const ReportSink& Sink) {
  UINTN Count = 0;
  EFI_HANDLE* Handles = nullptr;
  EFI_STATUS Status =
      Bs->LocateHandleBuffer(ByProtocol, &EFI_DRIVER_BINDING_PROTOCOL::Guid, nullptr, &Count, &Handles);
  if (EFI_ERROR(Status)) {
    ReportError(Sink, "locate-bindings", Status);
    return false;
  }
  UINTN Found = 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    VOID* Interface = nullptr;
    // A handle whose binding cannot be opened is skipped rather than counted.
    if (EFI_ERROR(Bs->OpenProtocol(Handles[Index], &EFI_DRIVER_BINDING_PROTOCOL::Guid, &Interface,
                                   State.Harness, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
      continue;
    }
    auto* Binding = static_cast<EFI_DRIVER_BINDING_PROTOCOL*>(Interface);
    if (Binding == nullptr || Binding->ImageHandle != Context.DriverImage) continue;
    Found++;
    // The text-input binding lives on the image handle, the text-output binding on a new one.
    const bool OnImage = Handles[Index] == Context.DriverImage;
    if (OnImage) {
      State.InBinding = Handles[Index];
    } else {
      State.OutBinding = Handles[Index];
    }
    Line(Sink, "binding")
        .Field("role", OnImage ? "in" : "out")
        .Field("handle", OnImage ? "image" : "new")
        .Hex("version", Binding->Version, 8);
  }
  // The handle buffer from LocateHandleBuffer is the caller's to free.
  Bs->FreePool(Handles);
  return Found == 2 && State.InBinding != nullptr && State.OutBinding != nullptr;
}

// True only when Wide holds exactly the ASCII text at the same length. "ab" against "abc" fails at
// the third character, and "abc" against "ab" fails at the terminator check. A null Wide never
// matches.
bool SameAscii(const CHAR16* Wide, const CHAR8* Ascii) {
  if (Wide == nullptr) return false;
  UINTN Index = 0;
  for (; Ascii[Index] != 0; Index++) {
    if (Wide[Index] != static_cast<CHAR16>(Ascii[Index])) return false;
  }
  return Wide[Index] == 0;
}

VOID ReportNames(const ReportSink& Sink) {
  struct Query {
    const EFI_GUID* Protocol;
    const CHAR8* Name;
    const CHAR8* Language;
    bool Served;
  };
  // Each record answers its own language code and refuses the other one.
  const Query Queries[] = {
      {&EFI_COMPONENT_NAME_PROTOCOL::Guid, "cn", "eng", true},
      {&EFI_COMPONENT_NAME_PROTOCOL::Guid, "cn", "en", false},
      {&EFI_COMPONENT_NAME2_PROTOCOL::Guid, "cn2", "en", true},
      {&EFI_COMPONENT_NAME2_PROTOCOL::Guid, "cn2", "eng", false},
  };
  // Both binding handles are checked, and each must offer both name protocols.
  const EFI_HANDLE Roles[2] = {State.InBinding, State.OutBinding};
  for (EFI_HANDLE Handle : Roles) {
    const CHAR8* Role = Handle == State.InBinding ? "in" : "out";
    for (const Query& Q : Queries) {
      VOID* Interface = nullptr;
      EFI_STATUS Status = Bs->OpenProtocol(Handle, Q.Protocol, &Interface, State.Harness, nullptr,
                                           EFI_OPEN_PROTOCOL_GET_PROTOCOL);
      // A missing name protocol is reported as absent and counts as a mismatch for this query.
      if (EFI_ERROR(Status) || Interface == nullptr) {
        Line(Sink, "name").Field("role", Role).Field("protocol", Q.Name).Field("lang", Q.Language)
            .Field("status", "absent");
        ReportMismatch(Sink, "start", "component-name", Q.Name);
        continue;
      }
      // Both name protocols are read through the first one's type, since they share GetDriverName
      // and SupportedLanguages in the same places.
      auto* Record = static_cast<EFI_COMPONENT_NAME_PROTOCOL*>(Interface);
      const CHAR16* Name = nullptr;
      Status = Record->GetDriverName(Record, Q.Language, &Name);
      Line(Sink, "name")
          .Field("role", Role)
          .Field("protocol", Q.Name)
          .Field("lang", Q.Language)
          .Status("status", Status)
          .Field("languages", Record->SupportedLanguages ? Record->SupportedLanguages : "-")
          .Wide("text", EFI_ERROR(Status) ? nullptr : Name);
      // A served language must succeed and return exactly DriverName. A refused one must return
      // EFI_UNSUPPORTED itself, not just any error.
      const bool Right = Q.Served ? (Status == EFI_SUCCESS && SameAscii(Name, DriverName))
                                  : Status == EFI_UNSUPPORTED;
      if (!Right) ReportMismatch(Sink, "start", "driver-name", Q.Language);
    }
  }
}

// Names a list of devices for a mismatch line: "ps2-kbd,com1".
VOID DescribeList(const INT32* List, CHAR8* Out, UINTN Capacity) {
  // List ends at NoDevice. Each name is added only if it, a comma and the terminator still fit.
  // With Capacity 10, kbd leaves Used at 3; gpu-out would then need 3 + 7 + 2 = 12 bytes, so only
  // kbd is written.
  UINTN Used = 0;
  for (UINTN Item = 0; List[Item] != NoDevice; Item++) {
    const CHAR8* Name = DeviceOf(List[Item]).Name;
    const UINTN Length = AsciiLength(Name);
    if (Used + Length + 2 > Capacity) break;
    if (Item != 0) Out[Used++] = ',';
    CopyBytes(reinterpret_cast<UINT8*>(Out + Used), reinterpret_cast<const UINT8*>(Name), Length);
    Used += Length;
  }
  // An empty list, or one whose first name does not fit, gives a dash.
  if (Used == 0 && Capacity > 1) Out[Used++] = '-';
  Out[Used] = 0;
}

// Reads one global variable and reports its status, attributes, size and bytes. When ExpectedList
// is given, it also compares the variable with the one that list of devices should produce.
// DeviceListBytes builds those expected bytes from the played devices into a 1024-byte buffer.
VOID ReportVariable(const ReportSink& Sink, const CHAR8* AsciiName, const CHAR16* Name,
                    const CHAR8* Snapshot, const INT32* ExpectedList) {
  UINT32 Attributes = 0;
  UINT8* Data = nullptr;
  UINTN Size = 0;
  const EFI_STATUS Status = ReadVariable(Name, &Attributes, &Data, &Size);
  Line(Sink, "var")
      .Field("name", AsciiName)
      .Status("status", Status)
      .Hex("attrs", Attributes, 8)
      .Decimal("size", Size)
      .Bytes("data", Data, Size);
  if (ExpectedList != nullptr) {
    UINT8 Expected[1024];
    const UINTN ExpectedSize = DeviceListBytes(Played->Devices, ExpectedList, Expected, sizeof(Expected));
    // An expected size of 0 passes only on EFI_NOT_FOUND. Otherwise status, attributes, size and
    // every byte must all match.
    const bool Right = ExpectedSize == 0
                           ? Status == EFI_NOT_FOUND
                           : Status == EFI_SUCCESS && Attributes == DeviceVariableAttributes &&
                                 Size == ExpectedSize && SameBytes(Data, Expected, Size);
    if (!Right) {
      CHAR8 Detail[200];
      // The mismatch names the expected devices, for example kbd,gpu-out.
      DescribeList(ExpectedList, Detail, sizeof(Detail));
      ReportMismatch(Sink, Snapshot, AsciiName, Detail);
    }
  }
  // Data comes from ReadVariable's pool and is freed here, whether or not it matched.
  if (Data != nullptr) Bs->FreePool(Data);
}

// Collects one bit per console-device GUID found on the handle. On a failed lookup it returns 0,
// with Status holding the failure.
UINT8 TagsOn(EFI_HANDLE Handle, EFI_STATUS* Status) {
  EFI_GUID** Protocols = nullptr;
  UINTN Count = 0;
  *Status = Bs->ProtocolsPerHandle(Handle, &Protocols, &Count);
  if (EFI_ERROR(*Status)) return 0;
  UINT8 Tags = 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    if (SameGuid(*Protocols[Index], ConsoleInDeviceGuid)) Tags |= TagIn;
    if (SameGuid(*Protocols[Index], ConsoleOutDeviceGuid)) Tags |= TagOut;
    if (SameGuid(*Protocols[Index], StandardErrorDeviceGuid)) Tags |= TagErr;
  }
  // The protocol array is pool memory that the caller frees.
  Bs->FreePool(Protocols);
  return Tags;
}

// Reports who has the console protocol open and tells whether Binding holds it BY_DRIVER.
bool ReportOpeners(const ReportSink& Sink, INT32 Device, const EFI_GUID& Protocol,
                   const CHAR8* ProtocolName, EFI_HANDLE Binding) {
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* Entries = nullptr;
  UINTN Count = 0;
  // On failure the error is counted and false is returned, as if the protocol were not held.
  EFI_STATUS Status = Bs->OpenProtocolInformation(State.Devices[Device], &Protocol, &Entries, &Count);
  if (EFI_ERROR(Status)) {
    ReportError(Sink, "open-information", Status);
    return false;
  }
  bool Held = false;
  for (UINTN Index = 0; Index < Count; Index++) {
    const EFI_OPEN_PROTOCOL_INFORMATION_ENTRY& Entry = Entries[Index];
    Line(Sink, "open")
        .Field("device", DeviceOf(Device).Name)
        .Field("protocol", ProtocolName)
        .Field("agent", HandleRole(Entry.AgentHandle))
        .Field("controller", HandleRole(Entry.ControllerHandle))
        .Hex("attrs", Entry.Attributes, 8)
        .Decimal("count", Entry.OpenCount);
    // Held only when Binding itself opened the protocol on this same device with BY_DRIVER among
    // the attributes. An open on another controller, or one without that bit, does not count.
    if (Entry.AgentHandle == Binding && Entry.ControllerHandle == State.Devices[Device] &&
        (Entry.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0) {
      Held = true;
    }
  }
  if (Entries != nullptr) Bs->FreePool(Entries);
  return Held;
}

// Writes one snapshot. The three console variables are reported unchecked and the device-selection
// variables are checked against expected lists. Then, for each device, it reports its tags, which
// console protocols the matching binding holds, and every opener of its protocols.
VOID TakeSnapshot(const ReportSink& Sink, INT32 Snapshot) {
  CHAR8 Label[16];
  PlanSnapshotLabel(*Played, Snapshot, Label);
  // Only the built-in platform knows its outcome in advance.
  const ExpectedSnapshot* Want =
      Played->Expected != nullptr && Snapshot >= 0 && Snapshot < SnapshotCount ? &Played->Expected[Snapshot] : nullptr;
  Line(Sink, "snapshot").Field("label", Label);

  ReportVariable(Sink, "ConIn", u"ConIn", Label, nullptr);
  ReportVariable(Sink, "ConOut", u"ConOut", Label, nullptr);
  ReportVariable(Sink, "ErrOut", u"ErrOut", Label, nullptr);
  // Each device-selection variable is compared with the expected list of the same index, when
  // there is one.
  for (INT32 Variable = 0; Variable < DeviceVariableCount; Variable++) {
    ReportVariable(Sink, DeviceVariableAsciiNames[Variable], DeviceVariableNames[Variable], Label,
                   Want != nullptr ? Want->Variables[Variable] : nullptr);
  }

  for (INT32 Device = 0; Device < PlayedDevices(); Device++) {
    EFI_STATUS Status = EFI_SUCCESS;
    const UINT8 Tags = TagsOn(State.Devices[Device], &Status);
    // A failed lookup is counted, and the device is still reported, with no tags.
    if (EFI_ERROR(Status)) ReportError(Sink, "protocols-per-handle", Status);
    CHAR8 TagText[16];
    UINTN Used = 0;
    const struct {
      UINT8 Bit;
      const CHAR8* Name;
    } TagNames[] = {{TagIn, "in"}, {TagOut, "out"}, {TagErr, "err"}};
    // Tags are named in the fixed order in, out, err, separated by commas. TagIn with TagErr gives
    // in,err, and no tags gives a dash. The longest text, in,out,err, fits TagText.
    for (const auto& Tag : TagNames) {
      if ((Tags & Tag.Bit) == 0) continue;
      if (Used != 0) TagText[Used++] = ',';
      for (const CHAR8* C = Tag.Name; *C != 0; C++) TagText[Used++] = *C;
    }
    if (Used == 0) TagText[Used++] = '-';
    TagText[Used] = 0;
    Line(Sink, "device").Field("name", DeviceOf(Device).Name).Field("tags", TagText);
    // Tags are compared as a whole byte, so an extra tag is as much a mismatch as a missing one.
    if (Want != nullptr && Tags != Want->Tags[Device]) ReportMismatch(Sink, Label, "tags", DeviceOf(Device).Name);

    UINT8 Held = 0;
    // Held gets a bit only when the device carries the protocol and the driver's matching binding
    // holds it BY_DRIVER.
    if (DeviceOf(Device).Carries & CarriesTextIn) {
      if (ReportOpeners(Sink, Device, EFI_SIMPLE_TEXT_INPUT_PROTOCOL::Guid, "textin", State.InBinding)) {
        Held |= HeldTextIn;
      }
    }
    if (DeviceOf(Device).Carries & CarriesTextOut) {
      if (ReportOpeners(Sink, Device, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::Guid, "textout",
                        State.OutBinding)) {
        Held |= HeldTextOut;
      }
    }
    if (Want != nullptr && Held != Want->Held[Device]) ReportMismatch(Sink, Label, "held", DeviceOf(Device).Name);

    // The other protocols' openers show how each firmware keeps its open records: the driver's
    // device-path opens and the graphics driver's child opens.
    ReportOpeners(Sink, Device, EFI_DEVICE_PATH_PROTOCOL::Guid, "devicepath", nullptr);
    if (DeviceOf(Device).Carries & CarriesGop) {
      ReportOpeners(Sink, Device, EFI_GRAPHICS_OUTPUT_PROTOCOL::Guid, "gop", nullptr);
    }
    if (DeviceOf(Device).Carries & CarriesPciIo) {
      ReportOpeners(Sink, Device, EFI_PCI_IO_PROTOCOL::Guid, "pciio", nullptr);
    }
    if (DeviceOf(Device).Carries & CarriesBus) {
      ReportOpeners(Sink, Device, HarnessBusProtocol::Guid, "bus", nullptr);
    }
  }
}

// ---- The driver's HII strings ----

// The package list the driver registers: where the run finds it and what it reads back.
constexpr EFI_GUID StringPackageListGuid = {
    0x3B4D9B23, 0x95AC, 0x44F6, {0x9F, 0xCD, 0x0E, 0x95, 0x94, 0x58, 0x6C, 0x72}};
// Five five-letter tags, each followed by ';' except the last. SameLanguageSet finds tag N at
// offset N × 6.
constexpr const CHAR8* DriverLanguages = "en-US;fr-FR;zh-TW;es-ES;zh-CN";

// Strings read back: string 1 (the language's own name) in every language, texts with glyph
// markers and with the no-break space, a text fr-FR carries in English, and strings 21 to 23,
// which a version table would rewrite (none here, so they hold the packaged texts).
struct StringRead {
  const CHAR8* Language;
  EFI_STRING_ID Id;
};
constexpr StringRead StringReads[] = {
    {"en-US", 1}, {"fr-FR", 1}, {"zh-TW", 1}, {"es-ES", 1}, {"zh-CN", 1},  {"fr-FR", 6},
    {"zh-TW", 8}, {"zh-CN", 9}, {"fr-FR", 20}, {"en-US", 21}, {"en-US", 22}, {"en-US", 23},
    {"en-US", 41}, {"zh-CN", 34},
};

// Whether a ';'-separated list names each of the driver's languages exactly once, in any order:
// firmwares differ in the order (U-Boot reports the last registered package first).
bool SameLanguageSet(const CHAR8* List) {
  // Each item must be exactly five characters long and equal one of the driver's tags; any other
  // item fails at once. Seen counts each tag, so a repeat fails. For zh-CN;en-US;fr-FR;es-ES;zh-TW
  // every count is 1 and Count is 5, so it holds. An empty list leaves every count at 0 and fails.
  constexpr UINTN TagLength = 5;
  UINTN Seen[5] = {};
  UINTN Count = 0;
  for (const CHAR8* At = List; *At != 0;) {
    UINTN Length = 0;
    while (At[Length] != 0 && At[Length] != ';') Length++;
    bool Known = false;
    for (UINTN Tag = 0; Tag < 5 && Length == TagLength; Tag++) {
      // For example, tag 2 starts at offset 12, where zh-TW is.
      const CHAR8* Want = DriverLanguages + Tag * (TagLength + 1);
      UINTN Index = 0;
      while (Index < TagLength && At[Index] == Want[Index]) Index++;
      if (Index == TagLength) {
        Seen[Tag]++;
        Known = true;
      }
    }
    if (!Known) return false;
    Count++;
    At += Length;
    // Skips the separator, so a trailing ';' ends the walk cleanly. An empty item between two
    // separators has length 0 and fails as unknown.
    if (*At == ';') At++;
  }
  for (UINTN Tag = 0; Tag < 5; Tag++) {
    if (Seen[Tag] != 1) return false;
  }
  return Count == 5;
}

EFI_STATUS ReadString(EFI_HII_STRING_PROTOCOL* Strings, EFI_HII_HANDLE Handle, const CHAR8* Language,
                      EFI_STRING_ID Id, CHAR16* Text, UINTN Characters) {
  // Size is in bytes, as GetString takes it: 256 characters give 512.
  UINTN Size = Characters * sizeof(CHAR16);
  Text[0] = 0;
  const EFI_STATUS Status = Strings->GetString(Strings, Language, Handle, Id, Text, &Size, nullptr);
  // Text is cleared before the call and again after a failure, so the report shows a dash for any
  // failed read.
  if (EFI_ERROR(Status)) Text[0] = 0;
  return Status;
}

// Checks the HII registration the shim saw and that the database lists it among string package
// lists. It also checks that its languages are the driver's five and that each string in
// StringReads can be read. Probe reads and sets are reported but never judged.
VOID ReportHii(const ReportSink& Sink) {
  const HiiRegistration& Registration = HiiShimResult();
  Line(Sink, "hii-register")
      .Field("seen", Registration.Seen ? "yes" : "no")
      .Status("status", Registration.Status)
      .Field("guid", SameGuid(Registration.Guid, StringPackageListGuid) ? "package-list" : "other")
      .Decimal("expanded", Registration.Expanded);
  // Without a successful registration and a handle nothing else can be read, so the rest is
  // skipped.
  if (!Registration.Seen || EFI_ERROR(Registration.Status) || Registration.Handle == nullptr) {
    ReportMismatch(Sink, "start", "hii-register", "the driver registers its package list");
    return;
  }

  VOID* Interface = nullptr;
  EFI_STATUS Status = Bs->LocateProtocol(&EFI_HII_DATABASE_PROTOCOL::Guid, nullptr, &Interface);
  if (EFI_ERROR(Status)) {
    ReportError(Sink, "hii-database", Status);
    return;
  }
  auto* Database = static_cast<EFI_HII_DATABASE_PROTOCOL*>(Interface);
  EFI_HII_HANDLE Lists[16];
  UINTN ListsSize = sizeof Lists;
  // Room for sixteen handles. Any error, a too-small buffer included, leaves ListCount at 0 and
  // the list not found.
  Status = Database->ListPackageLists(Database, EFI_HII_PACKAGE_STRINGS, nullptr, &ListsSize, Lists);
  bool Found = false;
  const UINTN ListCount = EFI_ERROR(Status) ? 0 : ListsSize / sizeof(EFI_HII_HANDLE);
  for (UINTN Index = 0; Index < ListCount; Index++) Found = Found || Lists[Index] == Registration.Handle;
  Line(Sink, "hii-list").Status("status", Status).Field("found", Found ? "yes" : "no");
  if (!Found) ReportMismatch(Sink, "start", "hii-list", "the registered list holds string packages");

  Status = Bs->LocateProtocol(&EFI_HII_STRING_PROTOCOL::Guid, nullptr, &Interface);
  if (EFI_ERROR(Status)) {
    ReportError(Sink, "hii-string", Status);
    return;
  }
  auto* Strings = static_cast<EFI_HII_STRING_PROTOCOL*>(Interface);
  // 64 bytes hold the 29-character list of five tags plus its terminator.
  CHAR8 Languages[64];
  UINTN LanguagesSize = sizeof Languages;
  Status = Strings->GetLanguages(Strings, Registration.Handle, Languages, &LanguagesSize);
  if (EFI_ERROR(Status)) Languages[0] = 0;
  Line(Sink, "hii-languages").Status("status", Status).Field("text", EFI_ERROR(Status) ? "-" : Languages);
  // The order may differ; only the set of tags is checked.
  if (EFI_ERROR(Status) || !SameLanguageSet(Languages)) {
    ReportMismatch(Sink, "start", "hii-languages", DriverLanguages);
  }

  CHAR16 Text[256];
  for (const StringRead& Read : StringReads) {
    Status = ReadString(Strings, Registration.Handle, Read.Language, Read.Id, Text, 256);
    Line(Sink, "hii-string")
        .Field("lang", Read.Language)
        .Decimal("id", Read.Id)
        .Status("status", Status)
        .Utf16("utf16", Text);
    // Only the status is judged; the text itself is only reported.
    if (EFI_ERROR(Status)) ReportMismatch(Sink, "start", "hii-string", Read.Language);
  }

  // Where firmwares may differ: an ID the fr-FR package skips (21) and one past every package's
  // END (42). Reads first, then an attempt to set each, then the read again.
  const EFI_STRING_ID Probes[] = {21, 42};
  // Each probe is read, set to "probe" and read again. Every status is reported and none is
  // judged.
  for (EFI_STRING_ID Id : Probes) {
    Status = ReadString(Strings, Registration.Handle, "fr-FR", Id, Text, 256);
    Line(Sink, "hii-probe").Field("action", "get").Field("lang", "fr-FR").Decimal("id", Id)
        .Status("status", Status).Utf16("utf16", Text);
    Status = Strings->SetString(Strings, Registration.Handle, Id, "fr-FR", u"probe", nullptr);
    Line(Sink, "hii-probe").Field("action", "set").Field("lang", "fr-FR").Decimal("id", Id)
        .Status("status", Status).Utf16("utf16", u"probe");
    Status = ReadString(Strings, Registration.Handle, "fr-FR", Id, Text, 256);
    Line(Sink, "hii-probe").Field("action", "get").Field("lang", "fr-FR").Decimal("id", Id)
        .Status("status", Status).Utf16("utf16", Text);
  }
}

// ---- What the driver's start-up found and published ----

// Largest distance, in millionths, between the rate the driver published after its 1 ms window
// and the harness's reference, measured over repeated boots on a loaded machine.
constexpr UINT64 TscTolerancePpm = 50000;

struct ServiceProbe {
  const CHAR8* Name;
  const EFI_GUID* Guid;
  bool ConfigurationTable;  // a table entry rather than a protocol
};
// The services the start-up chain looks for, probed in this order, so hob-list is the first
// service line. Presence is only reported, never judged.
const ServiceProbe ServiceProbes[] = {
    {"hob-list", &HobListGuid, true},
    {"dxe-services", &DxeServicesTableGuid, true},
    {"pcd", &EFI_PCD_PROTOCOL::Guid, false},
    {"hash", &EFI_HASH_PROTOCOL::Guid, false},
    {"smm-base2", &EFI_SMM_BASE2_PROTOCOL::Guid, false},
    {"pointer-conversion", &PointerConversionProtocol::Guid, false},
    {"platform-id", &PlatformIdProtocol::Guid, false},
};

// Returns the first entry with the GUID, or null when the system table has none.
VOID* ConfigurationTableEntry(EFI_SYSTEM_TABLE* SystemTable, const EFI_GUID& Guid) {
  for (UINTN Index = 0; Index < SystemTable->NumberOfTableEntries; Index++) {
    if (SameGuid(SystemTable->ConfigurationTable[Index].VendorGuid, Guid)) {
      return SystemTable->ConfigurationTable[Index].VendorTable;
    }
  }
  return nullptr;
}

// Which of the services the start-up chain looks for this firmware has, and the counter rate the
// driver published, checked against the harness's own measurement.
VOID ReportStartUpServices(const ReportSink& Sink, EFI_SYSTEM_TABLE* SystemTable) {
  for (const ServiceProbe& Probe : ServiceProbes) {
    VOID* Found = nullptr;
    if (Probe.ConfigurationTable) {
      Found = ConfigurationTableEntry(SystemTable, *Probe.Guid);
    } else if (EFI_ERROR(Bs->LocateProtocol(Probe.Guid, nullptr, &Found))) {
      Found = nullptr;
    }
    Line(Sink, "service").Field("name", Probe.Name).Field("present", Found != nullptr ? "yes" : "no");
  }

  // The published table entry points at the rate as one UINT64; Rate reads 0 when there is no
  // entry.
  const auto* Published = static_cast<const UINT64*>(ConfigurationTableEntry(SystemTable, TscFrequencyGuid));
  const UINT64 Rate = Published != nullptr ? *Published : 0;
  const UINT64 Reference = TscReferenceRate();
  const UINT64 Distance = Rate > Reference ? Rate - Reference : Reference - Rate;
  // Drift in millionths of the reference. With Reference 1,800,000,000 and Rate 1,809,000,000,
  // Distance is 9,000,000 and DriftPpm is 5000, inside the 50000 limit. A zero reference gives 0
  // here, but Within stays false.
  const UINT64 DriftPpm = Reference == 0 ? 0 : Distance * 1000000 / Reference;
  const bool Within = Published != nullptr && Reference != 0 && DriftPpm <= TscTolerancePpm;
  Line(Sink, "tsc")
      .Field("published", Published != nullptr ? "yes" : "no")
      .Field("within", Within ? "yes" : "no")
      .Decimal("tolerance-ppm", TscTolerancePpm)
      .Decimal("drift-ppm", DriftPpm)
      .Decimal("rate", Rate)
      .Decimal("reference", Reference);
  // An absent rate, a zero reference or too much drift each count as one mismatch.
  if (!Within) ReportMismatch(Sink, "start", "tsc", "a published rate within tolerance");
}

// ---- Services the harness offers the driver ----
// A configuration database declaring the two S3 script record addresses and a flash-part list of
// one SPI part (every other value reads 0 and refuses a set, as without a database), and an SMM
// communication protocol whose lock-box handler notes what it is sent. With them real firmware
// runs the driver's script-record path: a page below 4 GiB, a protocol wait signalled when the
// harness installs the DXE ready-to-lock protocol after start-up, the lock boxes saved. The SPI
// part is probed with a post code, which reaches QEMU's CMOS; U-Boot has no SPI flash protocol,
// so the part is refused and the walk ends with no part.

constexpr UINTN HarnessPartToken = 0x100;
// Interface 3 (SPI), identifier EF4018, 256 blocks of 16 × 256 bytes.
constexpr UINT8 HarnessPartRecord[16] = {3, 0, 0, 0, 0x18, 0x40, 0xEF, 0, 0, 0, 0, 0, 16, 0, 0, 1};
// The part's command table is forty zero bytes.
constexpr UINT8 HarnessPartCommands[40] = {};
constexpr UINT8 CmosSentinel = 0xA5;  // in index 0x73 before the driver starts
// The byte read back from the post-code index right after the sentinel was written, reported
// beside the value after start-up.
UINT8 CmosBefore = 0;

// Only token 0x100 in the two flash-part token spaces has a value: the part record or its command
// table, together with its size. A null space or any other token has none.
bool HarnessPartValue(const EFI_GUID* Space, UINTN Token, const VOID** Data, UINTN* Size) {
  if (Space == nullptr || Token != HarnessPartToken) return false;
  if (SameGuid(*Space, FlashPartTokenSpaceGuid)) {
    *Data = HarnessPartRecord;
    *Size = sizeof HarnessPartRecord;
    return true;
  }
  if (SameGuid(*Space, FlashPartCommandTokenSpaceGuid)) {
    *Data = HarnessPartCommands;
    *Size = sizeof HarnessPartCommands;
    return true;
  }
  return false;
}

struct HarnessValue {
  UINTN Token;
  UINT64 Value;
};
// The two script record addresses the driver may set, both 0 until then. Index 0 is the outside
// record that ReportScriptRecord and ReportPublications read, and InstallHarnessServices resets
// both.
HarnessValue HarnessValues[] = {{ScriptOutsideRecordToken, 0}, {ScriptSmramRecordToken, 0}};

// Only the script token space holds values, and a null space finds nothing.
HarnessValue* HarnessValueFind(const EFI_GUID* Space, UINTN Token) {
  if (Space == nullptr || !SameGuid(*Space, ScriptTokenSpaceGuid)) return nullptr;
  for (HarnessValue& Value : HarnessValues) {
    if (Value.Token == Token) return &Value;
  }
  return nullptr;
}

// SKU selection is accepted and ignored.
VOID EFIAPI PcdSetSku(UINTN) {}
UINT8 EFIAPI PcdGet8(const EFI_GUID*, UINTN) { return 0; }
UINT16 EFIAPI PcdGet16(const EFI_GUID*, UINTN) { return 0; }
UINT32 EFIAPI PcdGet32(const EFI_GUID*, UINTN) { return 0; }
// Returns the address the driver last stored with PcdSet64, or 0.
UINT64 EFIAPI PcdGet64(const EFI_GUID* Space, UINTN Token) {
  const HarnessValue* Value = HarnessValueFind(Space, Token);
  return Value != nullptr ? Value->Value : 0;
}
// Returns the part record or command table for token 0x100 in their spaces, and null otherwise.
VOID* EFIAPI PcdGetPtr(const EFI_GUID* Space, UINTN Token) {
  const VOID* Data = nullptr;
  UINTN Size = 0;
  return HarnessPartValue(Space, Token, &Data, &Size) ? const_cast<VOID*>(Data) : nullptr;
}
BOOLEAN EFIAPI PcdGetBool(const EFI_GUID*, UINTN) { return FALSE; }
// The part tables report their byte sizes, 16 and 40, the script tokens report 8, and anything
// else reports 0.
UINTN EFIAPI PcdGetSize(const EFI_GUID* Space, UINTN Token) {
  const VOID* Data = nullptr;
  UINTN Size = 0;
  if (HarnessPartValue(Space, Token, &Data, &Size)) return Size;
  return HarnessValueFind(Space, Token) != nullptr ? sizeof(UINT64) : 0;
}
EFI_STATUS EFIAPI PcdSet8(const EFI_GUID*, UINTN, UINT8) { return EFI_NOT_FOUND; }
EFI_STATUS EFIAPI PcdSet16(const EFI_GUID*, UINTN, UINT16) { return EFI_NOT_FOUND; }
EFI_STATUS EFIAPI PcdSet32(const EFI_GUID*, UINTN, UINT32) { return EFI_NOT_FOUND; }
// The only set that can succeed: it stores the driver's script record address, which the report
// functions later read.
EFI_STATUS EFIAPI PcdSet64(const EFI_GUID* Space, UINTN Token, UINT64 Value) {
  HarnessValue* Found = HarnessValueFind(Space, Token);
  if (Found == nullptr) return EFI_NOT_FOUND;
  Found->Value = Value;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI PcdSetPtr(const EFI_GUID*, UINTN, UINTN*, VOID*) { return EFI_NOT_FOUND; }
EFI_STATUS EFIAPI PcdSetBool(const EFI_GUID*, UINTN, BOOLEAN) { return EFI_NOT_FOUND; }
// The part list holds one token; every other space is empty.
EFI_STATUS EFIAPI PcdGetNextToken(const EFI_GUID* Space, UINTN* Token) {
  // From token 0 in the flash-part space the walk yields 0x100. From 0x100, or in any other space,
  // it gives token 0 with EFI_NOT_FOUND, which ends the walk.
  if (Space == nullptr || Token == nullptr) return EFI_INVALID_PARAMETER;
  const bool First = SameGuid(*Space, FlashPartTokenSpaceGuid) && *Token == 0;
  *Token = First ? HarnessPartToken : 0;
  return First ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// Entries follow the protocol's member order; the three null slots are members the harness does
// not provide.
EFI_PCD_PROTOCOL HarnessPcd = {PcdSetSku, PcdGet8,   PcdGet16,  PcdGet32,  PcdGet64,  PcdGetPtr,
                               PcdGetBool, PcdGetSize, PcdSet8,  PcdSet16,  PcdSet32,  PcdSet64,
                               PcdSetPtr, PcdSetBool, nullptr,   nullptr,   PcdGetNextToken, nullptr};

// Only a box's name, length and attributes are kept; its data is never copied.
struct HarnessLockBox {
  EFI_GUID Name;
  UINT64 Length;
  UINT64 Attributes;
};
// At most eight boxes per run; InstallHarnessServices resets the count.
constexpr UINTN HarnessLockBoxLimit = 8;
HarnessLockBox HarnessLockBoxes[HarnessLockBoxLimit];
UINTN HarnessLockBoxCount = 0;

HarnessLockBox* HarnessLockBoxFind(const EFI_GUID& Name) {
  for (UINTN Index = 0; Index < HarnessLockBoxCount; Index++) {
    if (SameGuid(HarnessLockBoxes[Index].Name, Name)) return &HarnessLockBoxes[Index];
  }
  return nullptr;
}

// Answers saves and set-attributes requests; restores are not part of this run.
EFI_STATUS EFIAPI HarnessCommunicate(const EFI_SMM_COMMUNICATION_PROTOCOL*, VOID* Buffer,
                                     UINTN* Size) {
  // A buffer shorter than the request header is refused outright.
  if (Buffer == nullptr || Size == nullptr || *Size < sizeof(LockBoxRequestHeader)) {
    return EFI_INVALID_PARAMETER;
  }
  auto* Header = static_cast<LockBoxRequestHeader*>(Buffer);
  // Messages for other handlers are answered with success and left untouched.
  if (!SameGuid(Header->HeaderGuid, LockBoxCommunicationGuid)) return EFI_SUCCESS;
  HarnessLockBox* Box = HarnessLockBoxFind(Header->Name);
  // A save must be exactly one transfer request. A repeated name gets EFI_ALREADY_STARTED and a
  // ninth box gets EFI_OUT_OF_RESOURCES, each written to the header.
  if (Header->Command == LockBoxCommandSave && *Size == sizeof(LockBoxTransferRequest)) {
    const auto* Request = static_cast<const LockBoxTransferRequest*>(Buffer);
    if (Box != nullptr) {
      Header->ReturnStatus = EFI_ALREADY_STARTED;
    } else if (HarnessLockBoxCount == HarnessLockBoxLimit) {
      Header->ReturnStatus = EFI_OUT_OF_RESOURCES;
    } else {
      HarnessLockBoxes[HarnessLockBoxCount++] = {Header->Name, Request->Length, 0};
      Header->ReturnStatus = EFI_SUCCESS;
    }
  } else if (Header->Command == LockBoxCommandSetAttributes &&
             *Size == sizeof(LockBoxAttributesRequest)) {
    // Attributes may be set only on a box saved earlier.
    if (Box == nullptr) {
      Header->ReturnStatus = EFI_NOT_FOUND;
    } else {
      Box->Attributes = static_cast<const LockBoxAttributesRequest*>(Buffer)->Attributes;
      Header->ReturnStatus = EFI_SUCCESS;
    }
  } else {
    // Any other command, or a size that does not fit its command, is unsupported.
    Header->ReturnStatus = EFI_UNSUPPORTED;
  }
  // The call itself always succeeds; the outcome travels in ReturnStatus.
  return EFI_SUCCESS;
}

EFI_SMM_COMMUNICATION_PROTOCOL HarnessCommunication = {HarnessCommunicate};

// Names the four script lock boxes for the report; anything else is other.
const CHAR8* LockBoxName(const EFI_GUID& Name) {
  if (SameGuid(Name, ScriptTableLockBoxGuid)) return "script-table";
  if (SameGuid(Name, ScriptTableBaseLockBoxGuid)) return "script-table-base";
  if (SameGuid(Name, ScriptBootTimeLockBoxGuid)) return "script-boot-time";
  if (SameGuid(Name, ScriptControlLockBoxGuid)) return "script-control";
  return "other";
}

// The shared script record as the driver left it, and the lock boxes saved so far.
VOID ReportScriptRecord(const ReportSink& Sink, const CHAR8* Moment) {
  // The outside record's address, as the driver set it through PcdSet64.
  const UINT64 Address = HarnessValues[0].Value;
  // Requires the whole page to lie below 4 GiB: 0xFFFFF000 passes because its last byte is
  // 0xFFFFFFFF, while 0xFFFFF001 fails.
  const bool Below4GiB = Address != 0 && Address + EFI_PAGE_SIZE - 1 <= 0xFFFFFFFFULL;
  // The record's bytes are dumped straight from the driver's address. With no address nothing is
  // read, and data shows a dash.
  Line(Sink, "script")
      .Field("moment", Moment)
      .Field("present", Address != 0 ? "yes" : "no")
      .Field("below-4gib", Below4GiB ? "yes" : "no")
      .Bytes("data", reinterpret_cast<const UINT8*>(Address), Address != 0 ? sizeof(ScriptControlRecord) : 0);
  // Lock boxes are listed in the order they were saved.
  for (UINTN Index = 0; Index < HarnessLockBoxCount; Index++) {
    Line(Sink, "lockbox")
        .Field("moment", Moment)
        .Field("name", LockBoxName(HarnessLockBoxes[Index].Name))
        .Decimal("size", HarnessLockBoxes[Index].Length)
        .Hex("attrs", HarnessLockBoxes[Index].Attributes, 16);
  }
}

// The records the driver publishes for other modules, read back byte for byte, then the protocol
// it waits for, installed now that it has started.
UINT64 AwaitedInterface = 0;

// Reads back the startup record and shared list the driver published. It then installs the
// protocol the driver waits for and the ready-to-lock protocol, reporting the script record before
// and after the lock.
VOID ReportPublications(const ReportSink& Sink) {
  static constexpr UINT8 FreshStartupRecord[sizeof(StartupRecord)] = {0, 0, 1, 1};
  VOID* Record = nullptr;
  if (EFI_ERROR(Bs->LocateProtocol(&StartupRecordProtocolGuid, nullptr, &Record))) Record = nullptr;
  const auto* Bytes = static_cast<const UINT8*>(Record);
  Line(Sink, "published")
      .Field("name", "startup-record")
      .Field("present", Record != nullptr ? "yes" : "no")
      .Bytes("data", Bytes, sizeof(StartupRecord));
  // A missing record counts as not fresh; otherwise every byte must equal the fresh record's.
  bool Fresh = Bytes != nullptr;
  for (UINTN Index = 0; Fresh && Index < sizeof(StartupRecord); Index++) {
    Fresh = Bytes[Index] == FreshStartupRecord[Index];
  }
  if (!Fresh) ReportMismatch(Sink, "start", "startup-record", "00000101 followed by zeros");

  VOID* Anchor = nullptr;
  if (EFI_ERROR(Bs->LocateProtocol(&SharedListProtocolGuid, nullptr, &Anchor))) Anchor = nullptr;
  const auto* List = static_cast<const LIST_ENTRY*>(Anchor);
  // An empty list's anchor links to itself both ways, and a missing anchor is not empty.
  const bool Empty = List != nullptr && List->ForwardLink == List && List->BackLink == List;
  Line(Sink, "published")
      .Field("name", "shared-list")
      .Field("present", List != nullptr ? "yes" : "no")
      .Field("empty", Empty ? "yes" : "no");
  if (!Empty) ReportMismatch(Sink, "start", "shared-list", "an anchor pointing at itself");

  // Installed at TPL_NOTIFY, so the driver's notification runs when the TPL drops, as UEFI
  // allows. U-Boot signals protocol waits while it walks its list of them, and a notification
  // that closes its own event there (as the driver's does once it has the protocol) leaves that
  // walk on a freed entry and the machine hung.
  EFI_HANDLE Handle = nullptr;
  const EFI_TPL Previous = Bs->RaiseTPL(TPL_NOTIFY);
  const EFI_STATUS Status = Bs->InstallProtocolInterface(&Handle, &AwaitedProtocolGuid,
                                                         EFI_NATIVE_INTERFACE, &AwaitedInterface);
  Bs->RestoreTPL(Previous);
  Line(Sink, "awaited").Status("status", Status);
  // Counted without an error line, since the awaited line already shows the status.
  if (EFI_ERROR(Status)) State.Errors++;

  // The lock point after start-up: the driver's wait closes the script table and saves it.
  ReportScriptRecord(Sink, "started");
  Handle = nullptr;
  const EFI_STATUS Lock = Bs->InstallProtocolInterface(&Handle, &DxeSmmReadyToLockProtocolGuid,
                                                       EFI_NATIVE_INTERFACE, nullptr);
  Line(Sink, "ready-to-lock").Status("status", Lock);
  if (EFI_ERROR(Lock)) State.Errors++;
  ReportScriptRecord(Sink, "locked");
  const auto* Script = reinterpret_cast<const ScriptControlRecord*>(HarnessValues[0].Value);
  // Passes only when the record exists, its Locked field is 1, and a table-base lock box was
  // saved.
  if (Script == nullptr || Script->Locked != 1 ||
      HarnessLockBoxFind(ScriptTableBaseLockBoxGuid) == nullptr) {
    ReportMismatch(Sink, "start", "script-record", "locked, with its table base in a lock box");
  }
}


// Selects the CMOS index first, then reads its byte through the data port; the two accesses must
// stay in this order.
UINT8 CmosRead(UINT8 Index) {
  IoWrite8(CmosIndexPort, Index);
  return IoRead8(CmosDataPort);
}

// The post code the driver emitted while it started, as the CMOS mirror kept it.
VOID ReportPostCode(const ReportSink& Sink) {
  // If the driver never wrote its post code, After still holds the sentinel and the check fails.
  const UINT8 After = CmosRead(PostCodeCmosIndex);
  Line(Sink, "postcode")
      .Hex("cmos-before", CmosBefore, 2)
      .Hex("cmos-after", After, 2);
  if (After != static_cast<UINT8>(FlashProbePostCode)) {
    ReportMismatch(Sink, "start", "post-code", "the flash-probe code in CMOS index 73");
  }
}

}  // namespace

// Must run before the driver starts. It writes the sentinel to the post-code CMOS index and reads
// it back, then clears the script values and any lock boxes from an earlier run. It installs the
// configuration database and the SMM communication protocol, each on a new handle, and stops at
// the first failure with its status in Status.
VOID InstallHarnessServices(EFI_SYSTEM_TABLE* SystemTable, EFI_STATUS* Status) {
  IoWrite8(CmosIndexPort, PostCodeCmosIndex);
  IoWrite8(CmosDataPort, CmosSentinel);
  CmosBefore = CmosRead(PostCodeCmosIndex);
  HarnessValues[0].Value = 0;
  HarnessValues[1].Value = 0;
  HarnessLockBoxCount = 0;
  EFI_HANDLE Handle = nullptr;
  *Status = SystemTable->BootServices->InstallProtocolInterface(
      &Handle, &EFI_PCD_PROTOCOL::Guid, EFI_NATIVE_INTERFACE, &HarnessPcd);
  if (EFI_ERROR(*Status)) return;
  Handle = nullptr;
  *Status = SystemTable->BootServices->InstallProtocolInterface(
      &Handle, &EFI_SMM_COMMUNICATION_PROTOCOL::Guid, EFI_NATIVE_INTERFACE, &HarnessCommunication);
}

// Writes only the plan's initial variables. Statuses uses the plan's variable indexes, and the
// entries for step variables are left as they were.
VOID SetSelectionVariables(EFI_SYSTEM_TABLE* SystemTable, const Plan& Platform,
                           EFI_STATUS Statuses[MaxPlanVariables]) {
  for (UINTN Index = 0; Index < Platform.VariableCount; Index++) {
    const PlanVariable& V = Platform.Variables[Index];
    if (!V.Initial) continue;
    Statuses[Index] = SystemTable->RuntimeServices->SetVariable(
        V.Name, &V.Guid, V.Attributes, V.DataSize, const_cast<UINT8*>(V.Data));
  }
}

// Writes a complete report for a plan that could not be decoded: begin with platform -, then the
// problem text, then a failing end with one error. Always returns false.
bool ReportRefusedPlan(const CHAR8* Problem, const ReportSink& Sink) {
  Line(Sink, "begin").Field("platform", "-");
  Line(Sink, "plan-refused").Field("text", Problem);
  Line(Sink, "end").Field("verdict", "fail").Decimal("errors", 1).Decimal("mismatches", 0);
  return false;
}

// Plays one plan from start to verdict, and returns true only when the run had no errors and no
// mismatches.
bool RunPlatform(const RunContext& Context, const Plan& Platform,
                 const EFI_STATUS SelectionStatuses[MaxPlanVariables], const ReportSink& Sink) {
  Played = &Platform;
  Bs = Context.SystemTable->BootServices;
  Rt = Context.SystemTable->RuntimeServices;
  // Every run starts from zeroed state and device objects, so nothing from an earlier plan carries
  // over.
  Clear(State);
  Clear(TextOuts);
  Clear(TextIns);
  Clear(Gops);
  Clear(Buses);
  // The harness image is the agent for the GET_PROTOCOL opens.
  State.Harness = Context.HarnessImage;

  Line(Sink, "begin").Field("platform", Platform.Name);
  Line(Sink, "load").Status("status", Context.LoadStatus);
  Line(Sink, "entry").Status("status", Context.EntryStatus);
  // A failed load or a missing image is an error. An entry status other than EFI_SUCCESS, warnings
  // included, is a mismatch.
  if (EFI_ERROR(Context.LoadStatus) || Context.DriverImage == nullptr) {
    State.Errors++;
  }
  if (Context.EntryStatus != EFI_SUCCESS) {
    ReportMismatch(Sink, "start", "entry", "EFI_SUCCESS");
  }
  if (EFI_ERROR(Context.ServicesStatus)) ReportError(Sink, "harness-services", Context.ServicesStatus);
  ReportStartUpServices(Sink, Context.SystemTable);
  ReportPublications(Sink);
  ReportPostCode(Sink);
  // Only initial variables were set by SetSelectionVariables, and a failed set counts as an error.
  for (UINTN Index = 0; Index < Platform.VariableCount; Index++) {
    if (!Platform.Variables[Index].Initial) continue;
    Line(Sink, "select").Field("name", Platform.Variables[Index].AsciiName).Status("status", SelectionStatuses[Index]);
    if (EFI_ERROR(SelectionStatuses[Index])) State.Errors++;
  }

  // The binding, name and HII checks need the driver image, and the names also need both bindings
  // found.
  if (Context.DriverImage != nullptr && !BindingsOfDriver(Context, Sink)) {
    ReportMismatch(Sink, "start", "bindings", "two bindings, text input on the image handle");
  }
  if (State.InBinding != nullptr && State.OutBinding != nullptr) {
    ReportNames(Sink);
  }
  if (Context.DriverImage != nullptr) ReportHii(Sink);

  // The graphics driver's agent handle carries only its private GUID, with a null interface.
  // Without it no device is built.
  EFI_STATUS Status =
      Bs->InstallProtocolInterface(&State.GraphicsDriver, &GraphicsDriverGuid, EFI_NATIVE_INTERFACE, nullptr);
  if (EFI_ERROR(Status)) ReportError(Sink, "graphics-driver", Status);
  bool ParentOpened[MaxPlanDevices] = {};
  bool Built = !EFI_ERROR(Status);
  // Devices are built in plan order, so every parent exists before a child opens it. A failed
  // install ends the loop at once, and a failed parent open ends it through Built.
  for (INT32 Device = 0; Device < PlayedDevices() && Built; Device++) {
    Status = InstallDevice(Device);
    if (EFI_ERROR(Status)) {
      ReportError(Sink, DeviceOf(Device).Name, Status);
      Built = false;
      break;
    }
    if (DeviceOf(Device).Parent != NoDevice) {
      Status = OpenParent(Device, ParentOpened);
      if (EFI_ERROR(Status)) {
        ReportError(Sink, "open-parent", Status);
        Built = false;
      }
    }
  }

  // Steps are played only on a fully built platform. A step's Device field is a snapshot number, a
  // variable index or a device index, depending on the action.
  if (Built) {
    for (UINTN Step = 0; Step < Platform.StepCount; Step++) {
      const ScriptStep& S = Platform.Steps[Step];
      if (S.What == Action::Snapshot) {
        // Snapshots write their own lines and no step line.
        TakeSnapshot(Sink, S.Device);
        continue;
      }
      if (S.What == Action::SetVariable) {
        // A step variable with no data deletes the variable, as the ConOut step does. The status
        // is reported, not judged.
        const PlanVariable& V = Platform.Variables[S.Device];
        Status = Rt->SetVariable(V.Name, const_cast<EFI_GUID*>(&V.Guid), V.Attributes, V.DataSize,
                                 const_cast<UINT8*>(V.Data));
        Line(Sink, "step")
            .Decimal("index", Step)
            .Field("action", "set-variable")
            .Field("device", V.AsciiName)
            .Status("status", Status);
        continue;
      }
      const bool Connect = S.What == Action::Connect;
      // Connect is not recursive. Both results are reported but not judged.
      Status = Connect ? Bs->ConnectController(State.Devices[S.Device], nullptr, nullptr, FALSE)
                       : Bs->DisconnectController(State.Devices[S.Device], nullptr, nullptr);
      Line(Sink, "step")
          .Decimal("index", Step)
          .Field("action", Connect ? "connect" : "disconnect")
          .Field("device", DeviceOf(S.Device).Name)
          .Status("status", Status);
    }
  }

  const bool Pass = State.Errors == 0 && State.Mismatches == 0;
  Line(Sink, "end")
      .Field("verdict", Pass ? "pass" : "fail")
      .Decimal("errors", State.Errors)
      .Decimal("mismatches", State.Mismatches);
  return Pass;
}

}  // namespace e2e
