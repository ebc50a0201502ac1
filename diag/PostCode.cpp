/*
 * Sends each post code to the I/O port, the CMOS mirror byte, the on-screen debug code and the
 * trace-hub text sink, and runs the on-screen display. DebugCodeShow acts only once the module's
 * service tables are set and the debug-code HOB exists. Its on/off byte lives in a volatile
 * variable, which is decided on the first code that finds a text console. While the display is on,
 * each code may switch to a 1024 x 768 graphics mode and a 128 x 40 text mode, then overwrites the
 * top right corner. An end code clears the byte, waits five seconds and restores the largest
 * modes.
 */
#include "diag/PostCode.h"

#include "base/Hw.h"
#include "base/Primitives.h"
#include "base/Print.h"
#include "core/Module.h"
#include "platform/Lookup.h"
#include "uefi/protocol/GraphicsOutput.h"
#include "uefi/protocol/PlatformServices.h"
#include "uefi/protocol/SimpleTextOut.h"

namespace {

// Five seconds in microseconds, for which the last code stays on screen before the modes are
// restored.
constexpr UINTN DebugCodeStallMicroseconds = 5000000;
constexpr UINT32 DebugCodeWidth = 1024;
constexpr UINT32 DebugCodeHeight = 768;
constexpr UINTN DebugCodeColumns = 128;
constexpr UINTN DebugCodeRows = 40;
constexpr UINTN DebugCodeTextColumns = 15;  // "Debug code = " and two digits

VOID DebugCodeWrite(UINT8 Setting) {
  // A single byte, the only size DebugCodeShow accepts when it reads the setting back.
  ModuleRuntimeServices->SetVariable(DebugCodeVariableName, &DebugCodeVariableGuid,
                                     DebugCodeVariableAttributes, 1, &Setting);
}

// Tells the platform services that the display starts (TRUE) or ends (FALSE).
VOID DebugCodeConsoleNotify(BOOLEAN Shown) {
  // Nothing is told when either the text console or the platform services protocol is missing, or
  // when the hook copied out is null.
  VOID* Console = nullptr;
  VOID* Services = nullptr;
  if (EFI_ERROR(ModuleBootServices->LocateProtocol(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::Guid,
                                                   nullptr, &Console)) ||
      Console == nullptr) {
    return;
  }
  if (EFI_ERROR(ModuleBootServices->LocateProtocol(&PlatformServicesProtocol::Guid, nullptr,
                                                   &Services)) ||
      Services == nullptr) {
    return;
  }
  DebugCodeConsoleHook Hook = nullptr;
  MemCopy(&Hook, static_cast<PlatformServicesProtocol*>(Services)->DebugCodeConsole, sizeof Hook);
  if (Hook != nullptr) {
    Hook(static_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*>(Console), Shown);
  }
}

EFI_GRAPHICS_OUTPUT_PROTOCOL* GraphicsLocate() {
  VOID* Graphics = nullptr;
  if (EFI_ERROR(ModuleBootServices->LocateProtocol(&EFI_GRAPHICS_OUTPUT_PROTOCOL::Guid, nullptr,
                                                   &Graphics))) {
    return nullptr;
  }
  return static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL*>(Graphics);
}

// The mode information QueryMode hands back is pool memory of the caller.
BOOLEAN GraphicsModeSize(EFI_GRAPHICS_OUTPUT_PROTOCOL* Graphics, UINT32 Mode, UINT32* Width,
                         UINT32* Height) {
  UINTN Size = 0;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* Info = nullptr;
  if (EFI_ERROR(Graphics->QueryMode(Graphics, Mode, &Size, &Info)) || Info == nullptr) {
    return FALSE;
  }
  *Width = Info->HorizontalResolution;
  *Height = Info->VerticalResolution;
  PoolFree(Info);
  return TRUE;
}

VOID DebugCodeScreenSwitch() {
  EFI_GRAPHICS_OUTPUT_PROTOCOL* Graphics = GraphicsLocate();
  if (Graphics != nullptr && Graphics->Mode != nullptr) {
    const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* Current = Graphics->Mode->Info;
    // Only when the current resolution is unknown or differs; the first mode reporting exactly
    // 1024 x 768 is set and the search ends.
    if (Current == nullptr || Current->HorizontalResolution != DebugCodeWidth ||
        Current->VerticalResolution != DebugCodeHeight) {
      for (UINT32 Mode = 0; Mode < Graphics->Mode->MaxMode; Mode++) {
        UINT32 Width = 0;
        UINT32 Height = 0;
        if (GraphicsModeSize(Graphics, Mode, &Width, &Height) && Width == DebugCodeWidth &&
            Height == DebugCodeHeight) {
          Graphics->SetMode(Graphics, Mode);
          break;
        }
      }
    }
  }

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Out = ModuleSystemTable->ConOut;
  if (Out == nullptr || Out->Mode == nullptr) return;
  for (INT32 Mode = 0; Mode < Out->Mode->MaxMode; Mode++) {
    UINTN Columns = 0;
    UINTN Rows = 0;
    if (!EFI_ERROR(Out->QueryMode(Out, static_cast<UINTN>(Mode), &Columns, &Rows)) &&
        Columns == DebugCodeColumns && Rows == DebugCodeRows) {
      // The first text mode of 128 x 40 is taken, and it is set only when it is not already
      // current.
      if (Mode != Out->Mode->Mode) Out->SetMode(Out, static_cast<UINTN>(Mode));
      break;
    }
  }
}

VOID DebugCodeScreenRestore() {
  EFI_GRAPHICS_OUTPUT_PROTOCOL* Graphics = GraphicsLocate();
  if (Graphics != nullptr && Graphics->Mode != nullptr) {
    UINT32 Best = 0;
    UINT32 BestArea = 0;
    BOOLEAN Found = FALSE;
    for (UINT32 Mode = 0; Mode < Graphics->Mode->MaxMode; Mode++) {
      UINT32 Width = 0;
      UINT32 Height = 0;
      if (!GraphicsModeSize(Graphics, Mode, &Width, &Height)) continue;
      const UINT32 Area = Width * Height;
      // The largest area wins and ties keep the earlier mode: 800 x 600 (480000) gives way to 1024
      // x 768 (786432).
      if (!Found || Area > BestArea) {
        Best = Mode;
        BestArea = Area;
        Found = TRUE;
      }
    }
    // When no mode answers QueryMode, Best stays 0 and mode 0 is set.
    if (Best != Graphics->Mode->Mode) Graphics->SetMode(Graphics, Best);
  }

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Out = ModuleSystemTable->ConOut;
  if (Out == nullptr || Out->Mode == nullptr) return;
  // Modes 0 and 1 (80 x 25 and 80 x 50) are never the largest choice.
  UINTN Best = 0;
  UINT64 BestArea = 0;
  BOOLEAN Found = FALSE;
  for (INT32 Mode = 2; Mode < Out->Mode->MaxMode; Mode++) {
    UINTN Columns = 0;
    UINTN Rows = 0;
    if (EFI_ERROR(Out->QueryMode(Out, static_cast<UINTN>(Mode), &Columns, &Rows))) continue;
    const UINT64 Area = static_cast<UINT64>(Columns) * Rows;
    if (!Found || Area > BestArea) {
      Best = static_cast<UINTN>(Mode);
      BestArea = Area;
      Found = TRUE;
    }
  }
  // Set even when already current; when no mode from 2 up answers, mode 0 is set.
  Out->SetMode(Out, Best);
}

BOOLEAN TextConsoleExists() {
  UINTN Count = 0;
  EFI_HANDLE* Handles = nullptr;
  const EFI_STATUS Status = ModuleBootServices->LocateHandleBuffer(
      ByProtocol, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::Guid, nullptr, &Count, &Handles);
  // The buffer is freed whenever one came back, whatever the status.
  if (Handles != nullptr) PoolFree(Handles);
  return !EFI_ERROR(Status) && Count != 0;
}

}  // namespace

UINT32 PostCodeEmit(UINT32 Code) {
  // One 16-bit write, as post codes have always been sent here: the high byte of the code also
  // reaches port 0x81. Kept so deliberately.
  IoWrite16(PostCodePort, static_cast<UINT16>(Code));
  // Only the low byte of the code goes to the CMOS mirror.
  if (PostCodeCmosMirror) {
    IndexedPortWrite8(CmosIndexPort, CmosDataPort, PostCodeCmosIndex, static_cast<UINT8>(Code));
  }
  DebugCodeShow(Code);
  if (PostCodeTraceHubText) {
    CHAR8 Line[200];
    // Code 0x2A gives the line "TraceHub : POSTCODE=<2a>" followed by newline and carriage return;
    // Length is what AsciiFormat reports.
    const UINTN Length = AsciiFormat(Line, sizeof Line, "TraceHub : POSTCODE=<%02x>\n\r", Code);
    TraceHubTextOut(2, Line, Length);
  }
  return Code;
}

// Bit 3 of the options byte: (0x08 >> 3) & 1 gives 1, so post-code output is on.
BOOLEAN PostCodeOutputEnabled() { return (PostCodeOptions >> 3) & 1; }

// The index byte is written as given: for the CMOS mirror (index 0x73) that leaves bit 7 of port
// 0x70 clear, which on many chipsets enables NMI. The mirror has always been written this way;
// kept so deliberately.
VOID IndexedPortWrite8(UINT8 IndexPort, UINT8 DataPort, UINT8 Index, UINT8 Data) {
  // Flags are read before interrupts go off, so the check below restores the caller's state; with
  // interrupts off no handler can write the index port between the index write and the data write.
  const UINT16 Flags = static_cast<UINT16>(FlagsRead());
  InterruptsOff();
  IoWrite8(IndexPort, Index);
  IoWrite8(DataPort, Data);
  if ((Flags & FlagsInterruptEnable) != 0) InterruptsOn();
}

VOID HexByteToText(UINT32 Code, CHAR16 Text[3]) {
  static constexpr char Digits[] = "0123456789ABCDEF";
  // Only the low byte is used: 0x1A5 gives "A5".
  Text[0] = static_cast<CHAR16>(Digits[(Code >> 4) & 0xF]);
  Text[1] = static_cast<CHAR16>(Digits[Code & 0xF]);
  Text[2] = 0;
}

EFI_STATUS TraceHubTextOut(UINT32 Kind, const CHAR8* Text, UINTN Length) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS DebugCodeShow(UINT32 Code) {
  if (ModuleSystemTable == nullptr || ModuleBootServices == nullptr ||
      ModuleRuntimeServices == nullptr) {
    return EFI_SUCCESS;
  }
  // Without the HOB the display is never on and the variable is not read.
  if (GuidHobFirst(&DebugCodeHobGuid) == nullptr) return EFI_SUCCESS;

  UINT8 Setting = 0;
  UINTN Size = 1;
  // A missing value, or one of any size other than one byte, counts as undecided.
  if (EFI_ERROR(ModuleRuntimeServices->GetVariable(DebugCodeVariableName, &DebugCodeVariableGuid,
                                                   nullptr, &Size, &Setting)) ||
      Size != 1) {
    // Undecided: switched on as soon as a text console exists.
    Setting = 0;
    // With no text console yet nothing is written, so the next code decides again.
    if (TextConsoleExists()) {
      Setting = DebugCodeSwitchedOn;
      DebugCodeWrite(Setting);
      DebugCodeConsoleNotify(TRUE);
    }
  }
  if (Setting == 0) return EFI_SUCCESS;

  // DebugCodeSwitchedOn includes this bit, so a display switched on by the code above switches the
  // modes on every code shown.
  if ((Setting & DebugCodeModeSwitch) != 0) DebugCodeScreenSwitch();

  CHAR16 Digits[3];
  HexByteToText(Code, Digits);
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Out = ModuleSystemTable->ConOut;
  if (Out != nullptr && Out->Mode != nullptr) {
    // The firmware's own output goes on where it was: the cursor's place and visibility are put
    // back after the overlay.
    const INT32 Column = Out->Mode->CursorColumn;
    const INT32 Row = Out->Mode->CursorRow;
    const BOOLEAN Visible = Out->Mode->CursorVisible;
    Out->EnableCursor(Out, FALSE);
    UINTN Columns = 0;
    UINTN Rows = 0;
    Out->QueryMode(Out, static_cast<UINTN>(Out->Mode->Mode), &Columns, &Rows);
    // The 15 characters end at the right edge: with 128 columns they fill columns 113 to 127 of
    // row 0.
    Out->SetCursorPosition(Out, Columns - DebugCodeTextColumns, 0);
    Out->OutputString(Out, u"Debug code = ");
    Out->OutputString(Out, Digits);
    Out->SetCursorPosition(Out, static_cast<UINTN>(Column), static_cast<UINTN>(Row));
    Out->EnableCursor(Out, Visible);
  }

  if (Code != DebugCodeEndA && Code != DebugCodeEndB) return EFI_SUCCESS;

  // Writing 0 keeps the display off from here: the next read finds one byte of 0 and returns
  // early.
  DebugCodeWrite(0);
  ModuleBootServices->Stall(DebugCodeStallMicroseconds);
  DebugCodeConsoleNotify(FALSE);
  DebugCodeScreenRestore();
  return EFI_SUCCESS;
}
