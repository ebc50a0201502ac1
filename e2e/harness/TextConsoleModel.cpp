/*
 * A character grid stands in for ConOut, sized by the plan's text modes. One file-scope
 * TextModelState holds the modes, the grid, a SetMode log and the SIMPLE_TEXT_OUTPUT_MODE that the
 * protocol's Mode pointer shows, so callers read the same cursor and attribute the code keeps.
 * Install resets the state, copies the modes, clears mode 0, then reinstalls on the console's
 * handle or installs on a new one and repoints the system table. OutputString writes at the
 * cursor, wrapping and scrolling. The Installed flag decides whether the harness's readers see the
 * grid.
 */
#include "e2e/harness/TextConsoleModel.h"

#include "e2e/harness/RunParts.h"
#include "e2e/harness/RunShared.h"

namespace e2e {
namespace {

struct TextModelState {
  bool Installed;
  // Each entry is {columns, rows}, indexed by mode number; TextColumns and TextRows read the entry
  // for Mode.Mode.
  UINT16 Modes[MaxPlanScreenModes][2];
  UINTN ModeCount;
  SIMPLE_TEXT_OUTPUT_MODE Mode;
  // The grid is sized for the largest allowed mode; the current mode uses its first Columns x Rows
  // cells, row by row.
  CHAR16 Cells[MaxPlanTextColumns * MaxPlanTextRows];
  TextModeSet Sets[MaxTextModeSets];
  UINTN SetCount;
};
TextModelState TextModel;

// Before any mode is copied the cleared entry gives 0, so the grid counts as empty.
UINTN TextColumns() { return TextModel.Modes[TextModel.Mode.Mode][0]; }
UINTN TextRows() { return TextModel.Modes[TextModel.Mode.Mode][1]; }

VOID TextClear() {
  for (UINTN Cell = 0; Cell < TextColumns() * TextRows(); Cell++) TextModel.Cells[Cell] = u' ';
  TextModel.Mode.CursorColumn = 0;
  TextModel.Mode.CursorRow = 0;
}

VOID TextNewLine() {
  TextModel.Mode.CursorColumn = 0;
  // Below the last row the cursor just moves down. On the last row the screen scrolls and the
  // cursor stays put: at 80x25, cells 80..1999 move to 0..1919 and cells 1920..1999 are blanked.
  if (static_cast<UINTN>(TextModel.Mode.CursorRow) + 1 < TextRows()) {
    TextModel.Mode.CursorRow++;
    return;
  }
  const UINTN Columns = TextColumns(), Cells = Columns * TextRows();
  // The copy runs forward, and each source cell lies Columns ahead of its target, so each cell is
  // read before it is overwritten.
  for (UINTN Cell = 0; Cell + Columns < Cells; Cell++) TextModel.Cells[Cell] = TextModel.Cells[Cell + Columns];
  for (UINTN Cell = Cells - Columns; Cell < Cells; Cell++) TextModel.Cells[Cell] = u' ';
}

EFI_STATUS EFIAPI TextReset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, BOOLEAN) {
  // Reset restores the default attribute but keeps the current mode; SetMode does not touch the
  // attribute.
  TextModel.Mode.Attribute = 0x07;
  TextClear();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextOutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, const CHAR16* Text) {
  if (Text == nullptr) return EFI_INVALID_PARAMETER;
  for (; *Text != 0; Text++) {
    const CHAR16 C = *Text;
    if (C == u'\r') {
      TextModel.Mode.CursorColumn = 0;
    } else if (C == u'\n') {
      // A line feed moves down, or scrolls, but keeps the column, because TextNewLine zeroes it;
      // starting a fresh line needs "\r\n".
      const INT32 Column = TextModel.Mode.CursorColumn;
      TextNewLine();
      TextModel.Mode.CursorColumn = Column;
    } else if (C == u'\b') {
      // Backspace moves left without erasing and stops at column 0.
      if (TextModel.Mode.CursorColumn > 0) TextModel.Mode.CursorColumn--;
    } else {
      TextModel.Cells[static_cast<UINTN>(TextModel.Mode.CursorRow) * TextColumns() +
                      static_cast<UINTN>(TextModel.Mode.CursorColumn)] = C;
      // Filling the last column wraps at once: at 80 columns, a character at column 79 moves the
      // cursor to the next row at column 0, scrolling if that was the last row.
      if (static_cast<UINTN>(++TextModel.Mode.CursorColumn) >= TextColumns()) TextNewLine();
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextTestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, const CHAR16* Text) {
  // Any non-null string is accepted, since every CHAR16 can be stored; unprintable ones show as
  // '?' when a row is read back.
  return Text == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextQueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN Mode, UINTN* Columns, UINTN* Rows) {
  // The mode's range is checked before the pointers, so an unknown mode with null outputs gives
  // EFI_UNSUPPORTED.
  if (Mode >= TextModel.ModeCount) return EFI_UNSUPPORTED;
  if (Columns == nullptr || Rows == nullptr) return EFI_INVALID_PARAMETER;
  *Columns = TextModel.Modes[Mode][0];
  *Rows = TextModel.Modes[Mode][1];
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextSetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN Mode) {
  const EFI_STATUS Status = Mode < TextModel.ModeCount ? EFI_SUCCESS : EFI_UNSUPPORTED;
  // The call is logged before the check, so refused modes appear with their status; calls past
  // MaxTextModeSets are not logged.
  if (TextModel.SetCount < MaxTextModeSets) TextModel.Sets[TextModel.SetCount++] = {Mode, Status};
  if (EFI_ERROR(Status)) return Status;
  TextModel.Mode.Mode = static_cast<INT32>(Mode);
  TextClear();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextSetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN Attribute) {
  // Bits 0-3 are the foreground, 4-6 the background; nothing else is defined.
  if (Attribute > 0x7F) return EFI_UNSUPPORTED;
  TextModel.Mode.Attribute = static_cast<INT32>(Attribute);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*) {
  TextClear();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextSetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN Column, UINTN Row) {
  // Bounds come from the current mode: at 80x25, Column 80 is refused and the cursor stays where
  // it was.
  if (Column >= TextColumns() || Row >= TextRows()) return EFI_UNSUPPORTED;
  TextModel.Mode.CursorColumn = static_cast<INT32>(Column);
  TextModel.Mode.CursorRow = static_cast<INT32>(Row);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextEnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, BOOLEAN Visible) {
  TextModel.Mode.CursorVisible = Visible ? TRUE : FALSE;
  return EFI_SUCCESS;
}

// Mode points at TextModel.Mode itself, so a reset zeroes what callers see through ConOut->Mode.
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL TextModelProtocol = {
    TextReset,       TextOutputString, TextTestString,        TextQueryMode,    TextSetMode,
    TextSetAttribute, TextClearScreen, TextSetCursorPosition, TextEnableCursor, &TextModel.Mode};

}  // namespace

VOID TextConsoleModelReset() {
  Clear(TextModel);
}

EFI_STATUS TextConsoleModelInstall(EFI_SYSTEM_TABLE* SystemTable, const Plan& Platform) {
  TextConsoleModelReset();
  const PlanScreen& Screen = Platform.Screen;
  EFI_BOOT_SERVICES* Services = SystemTable->BootServices;
  EFI_HANDLE Handle = SystemTable->ConsoleOutHandle;
  VOID* Old = nullptr;
  // Old is kept because both the uninstall and the reinstall must name the interface being
  // replaced.
  const bool Carries = Handle != nullptr &&
                       !EFI_ERROR(Services->HandleProtocol(Handle, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::Guid, &Old)) &&
                       Old != nullptr;
  if (!Screen.TextConsole) {
    // The debug-code display looks for a handle with a text console. The simulator's firmware
    // presents its console without one (the splitter's console is nobody's device); U-Boot puts
    // its own on a handle. For a plan that leaves the display's marker the firmware's console
    // stays ConOut but leaves the database, so the display finds what the simulator's would.
    if (!PlanLeavesDebugMarker(Platform) || !Carries) return EFI_SUCCESS;
    // ConOut in the system table is left pointing at the firmware's console.
    return Services->UninstallProtocolInterface(Handle, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::Guid, Old);
  }
  // Mode.Mode stays 0 after the reset, so mode 0 becomes the current one.
  for (UINTN Mode = 0; Mode < Screen.TextModeCount; Mode++) {
    TextModel.Modes[Mode][0] = Screen.TextModes[Mode][0];
    TextModel.Modes[Mode][1] = Screen.TextModes[Mode][1];
  }
  TextModel.ModeCount = Screen.TextModeCount;
  TextModel.Mode.MaxMode = static_cast<INT32>(Screen.TextModeCount);
  TextModel.Mode.Attribute = 0x07;
  TextModel.Mode.CursorVisible = TRUE;
  // The clear must come after the modes are copied, because it sizes itself by the current mode.
  TextClear();

  // The console's handle keeps its place in the database with the model's interface, so whoever
  // looks for a text console finds the model, and only it, as on a platform whose console it is.
  EFI_STATUS Status;
  if (Carries) {
    Status = Services->ReinstallProtocolInterface(Handle, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::Guid, Old,
                                                  &TextModelProtocol);
  } else {
    // A null handle makes InstallProtocolInterface create a new handle and write it back here.
    Handle = nullptr;
    Status = Services->InstallProtocolInterface(&Handle, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::Guid, EFI_NATIVE_INTERFACE,
                                                &TextModelProtocol);
  }
  // On failure the system table is unchanged and Installed stays false, so the readers report no
  // console.
  if (EFI_ERROR(Status)) return Status;
  SystemTable->ConOut = &TextModelProtocol;
  SystemTable->ConsoleOutHandle = Handle;
  TextModel.Installed = true;
  return EFI_SUCCESS;
}

EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* TextConsoleModel() { return TextModel.Installed ? &TextModelProtocol : nullptr; }

UINTN TextConsoleModelColumns() { return TextModel.Installed ? TextColumns() : 0; }
UINTN TextConsoleModelRows() { return TextModel.Installed ? TextRows() : 0; }

// Out needs room for the current mode's columns plus the terminator.
VOID TextConsoleModelRow(UINTN Row, CHAR8* Out) {
  UINTN Length = 0;
  if (TextModel.Installed && Row < TextRows()) {
    const CHAR16* Cells = TextModel.Cells + Row * TextColumns();
    for (UINTN Column = 0; Column < TextColumns(); Column++) {
      const CHAR16 C = Cells[Column];
      Out[Column] = C >= 0x20 && C < 0x7F ? static_cast<CHAR8>(C) : '?';
      // Length follows the last non-blank cell, so "AB  C   " gives Length 5 and is cut to "AB
      // C"; when not installed or Row is out of range, Out is empty.
      if (C != u' ') Length = Column + 1;
    }
  }
  Out[Length] = 0;
}

const TextModeSet* TextConsoleModelSets(UINTN* Count) {
  *Count = TextModel.SetCount;
  return TextModel.Sets;
}

}  // namespace e2e
