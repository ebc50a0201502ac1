// What the run's parts share: the firmware's service tables, the platform being played and the
// handles built for it, the error and mismatch counts, and the report line. Freestanding, like
// every part of the run (compiled into the harness application and into the host library).
#pragma once

#include "e2e/harness/PlatformPlan.h"
#include "e2e/harness/PlatformRun.h"
#include "uefi/SystemTable.h"

namespace e2e {

// ---- Small freestanding helpers ----

bool SameGuid(const EFI_GUID& A, const EFI_GUID& B);
bool SameBytes(const UINT8* A, const UINT8* B, UINTN Size);
VOID CopyBytes(UINT8* Destination, const UINT8* Source, UINTN Size);
UINTN AsciiLength(const CHAR8* Text);
// A harness service's protocol installed on a new handle, as its firmware module would.
EFI_STATUS InstallOnNewHandle(EFI_BOOT_SERVICES* Services, const EFI_GUID& Guid, VOID* Interface);

// Zeroes an object byte by byte (no library, and the compiler may not drop it).
template <typename T>
VOID Clear(T& Object) {
  auto* Bytes = reinterpret_cast<volatile UINT8*>(&Object);
  for (UINTN Index = 0; Index < sizeof(T); Index++) Bytes[Index] = 0;
}

// ---- Report lines ----

// One report record: "PCE2E <record>" and its fields, written to the sink when it ends.
class Line {
 public:
  Line(const ReportSink& Sink, const CHAR8* Record) : Sink_(Sink) {
    Put(ReportPrefix);
    Put(Record);
  }
  ~Line() {
    Put("\n");
    Flush();
  }
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;

  Line& Field(const CHAR8* Key, const CHAR8* Value) {
    Key_(Key);
    Put(Value);
    return *this;
  }
  Line& Hex(const CHAR8* Key, UINT64 Value, UINTN Digits) {
    Key_(Key);
    for (UINTN Digit = Digits; Digit > 0; Digit--) PutChar(HexDigit(Value >> ((Digit - 1) * 4)));
    return *this;
  }
  Line& Status(const CHAR8* Key, EFI_STATUS Value) { return Hex(Key, Value, 16); }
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
    if (Text == nullptr || Text[0] == 0) {
      PutChar('-');
      return *this;
    }
    for (UINTN Index = 0; Text[Index] != 0 && Index < 512; Index++) {
      for (UINTN Digit = 4; Digit > 0; Digit--) PutChar(HexDigit(Text[Index] >> ((Digit - 1) * 4)));
    }
    return *this;
  }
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
  static CHAR8 HexDigit(UINT64 Value) { return "0123456789abcdef"[Value & 0xF]; }
  VOID Key_(const CHAR8* Key) {
    PutChar(' ');
    Put(Key);
    PutChar('=');
  }
  VOID Put(const CHAR8* Text) {
    for (; *Text != 0; Text++) PutChar(*Text);
  }
  VOID PutChar(CHAR8 C) {
    if (Used_ == sizeof(Buffer_)) Flush();
    Buffer_[Used_++] = C;
  }
  VOID Flush() {
    if (Used_ != 0) Sink_.Write(Sink_.Context, Buffer_, Used_);
    Used_ = 0;
  }

  const ReportSink& Sink_;
  CHAR8 Buffer_[128];
  UINTN Used_ = 0;
};

// ---- Run state ----
// Globals rather than a heap: the harness has nothing else. Each run starts by clearing them.

struct RunState {
  EFI_HANDLE Devices[MaxPlanDevices];
  EFI_HANDLE InBinding;
  EFI_HANDLE OutBinding;
  EFI_HANDLE GraphicsDriver;
  EFI_HANDLE OtherDriver;  // holds the devices a plan marks held, BY_DRIVER
  EFI_HANDLE Harness;
  bool ParentOpened[MaxPlanDevices];  // the graphics driver holds this device's PCI I/O or bus BY_DRIVER
  bool BootServicesEnded;             // ExitBootServices returned: no boot service from here on
  UINTN Errors;
  UINTN Mismatches;
};

extern RunState State;
extern const Plan* Played;  // the platform of this run
extern EFI_BOOT_SERVICES* Bs;  // set at the start of each run
extern EFI_RUNTIME_SERVICES* Rt;

inline const DeviceSpec& DeviceOf(INT32 Index) { return Played->Devices[Index]; }
inline INT32 PlayedDevices() { return static_cast<INT32>(Played->DeviceCount); }

// A handle by its role in the run: in-binding, out-binding, harness, gfx-driver, other-driver, a
// device's name, none or other.
const CHAR8* HandleRole(EFI_HANDLE Handle);

VOID ReportError(const ReportSink& Sink, const CHAR8* What, EFI_STATUS Status);
VOID ReportMismatch(const ReportSink& Sink, const CHAR8* Snapshot, const CHAR8* What, const CHAR8* Detail);

}  // namespace e2e
