/*
 * Emulates a text screen behind EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL. The static protocol functions
 * recover the console from This through Record_. They then edit Mode_ (mode, attribute and cursor)
 * and Cells_, a grid of columns times rows characters. OutputString writes at the cursor and calls
 * NewLine to wrap and scroll. SetMode, Reset and ClearScreen go through Clear, which sizes Cells_
 * for the current mode. Columns and Rows index Modes_ with Mode_.Mode, so that index must be set
 * before Clear runs.
 */
#include "sim/TextConsole.h"

#include <algorithm>

namespace sim {

// Record_ pairs the protocol table with this pointer, and the table's Mode field points at Mode_,
// so callers that read Mode see every cursor and attribute change.
TextConsole::TextConsole(std::vector<std::pair<int, int>> Modes)
    : Record_{{Reset, OutputString, TestString, QueryMode, SetMode, SetAttribute, ClearScreen,
               SetCursorPosition, EnableCursor, &Mode_},
              this},
      Modes_(std::move(Modes)) {
  Mode_.MaxMode = static_cast<INT32>(Modes_.size());
  Mode_.Mode = 0;
  Mode_.Attribute = 0x07;
  Mode_.CursorVisible = TRUE;
  // Sizes Cells_ for mode 0 (80 x 25 gives 2000 blanks) and puts the cursor at 0,0.
  Clear();
}

EFI_HANDLE TextConsole::Install(Firmware& Fw) {
  EFI_HANDLE Handle = nullptr;
  Fw.InstallProtocol(&Handle, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::Guid, Protocol());
  Fw.SystemTable()->ConOut = Protocol();
  Fw.SystemTable()->ConsoleOutHandle = Handle;
  return Handle;
}

TextConsole& TextConsole::From(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This) {
  // This works only for the pointer Protocol() returns: Protocol is Record's first member, so This
  // has the same address as the Record that holds it.
  return *reinterpret_cast<Record*>(This)->Owner;
}

std::u16string TextConsole::Line(int Row) const {
  const int Width = Columns();
  // Row r spans cells r*Width to (r+1)*Width; with 80 columns, row 2 is cells 160 to 239.
  std::u16string Text(Cells_.begin() + Row * Width, Cells_.begin() + (Row + 1) * Width);
  while (!Text.empty() && Text.back() == u' ') Text.pop_back();
  return Text;
}

std::string TextConsole::Text() const {
  std::string Out;
  for (int Row = 0; Row < Rows(); Row++) {
    // Characters at or above 0x80 become '?', so the result stays ASCII.
    for (char16_t C : Line(Row)) Out.push_back(C < 0x80 ? static_cast<char>(C) : '?');
    Out.push_back('\n');
  }
  return Out;
}

void TextConsole::Clear() {
  Cells_.assign(static_cast<size_t>(Columns() * Rows()), u' ');
  Mode_.CursorColumn = 0;
  Mode_.CursorRow = 0;
}

void TextConsole::NewLine() {
  Mode_.CursorColumn = 0;
  if (Mode_.CursorRow + 1 < Rows()) {
    Mode_.CursorRow++;
    return;
  }
  // On the last row the screen scrolls instead: rows 1 to Rows-1 move up one, the bottom row is
  // blanked, and the cursor stays on the bottom row.
  std::copy(Cells_.begin() + Columns(), Cells_.end(), Cells_.begin());
  std::fill(Cells_.end() - Columns(), Cells_.end(), u' ');
}

EFI_STATUS EFIAPI TextConsole::Reset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, BOOLEAN) {
  auto& Self = From(This);
  Self.Mode_.Attribute = 0x07;
  Self.Clear();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextConsole::OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This,
                                            const CHAR16* Text) {
  auto& Self = From(This);
  if (Text == nullptr) return EFI_INVALID_PARAMETER;
  for (; *Text != 0; Text++) {
    const char16_t C = *Text;
    if (C == u'\r') {
      Self.Mode_.CursorColumn = 0;
    } else if (C == u'\n') {
      // A line feed moves down, or scrolls, but keeps the column, because NewLine resets it to 0;
      // only '\r' returns to column 0.
      const INT32 Column = Self.Mode_.CursorColumn;
      Self.NewLine();
      Self.Mode_.CursorColumn = Column;
    } else if (C == u'\b') {
      if (Self.Mode_.CursorColumn > 0) Self.Mode_.CursorColumn--;
    } else {
      Self.Cells_[static_cast<size_t>(Self.Mode_.CursorRow * Self.Columns() +
                                      Self.Mode_.CursorColumn)] = C;
      // Writing the last column wraps: with 80 columns, a character at column 79 makes the column
      // 80, so the cursor goes to column 0 of the next row.
      if (++Self.Mode_.CursorColumn >= Self.Columns()) Self.NewLine();
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextConsole::TestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, const CHAR16* Text) {
  return Text == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextConsole::QueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Mode,
                                         UINTN* Columns, UINTN* Rows) {
  auto& Self = From(This);
  // The mode is checked before the pointers, so an unknown mode with null pointers gives
  // EFI_UNSUPPORTED.
  if (Mode >= Self.Modes_.size()) return EFI_UNSUPPORTED;
  if (Columns == nullptr || Rows == nullptr) return EFI_INVALID_PARAMETER;
  *Columns = static_cast<UINTN>(Self.Modes_[Mode].first);
  *Rows = static_cast<UINTN>(Self.Modes_[Mode].second);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextConsole::SetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Mode) {
  auto& Self = From(This);
  Self.SetModeCalls_.push_back(Mode);
  if (Mode >= Self.Modes_.size()) return EFI_UNSUPPORTED;
  // Setting a mode clears the screen, as the protocol defines.
  Self.Mode_.Mode = static_cast<INT32>(Mode);
  Self.Clear();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextConsole::SetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This,
                                            UINTN Attribute) {
  // Bits 0-3 are the foreground, 4-6 the background; nothing else is defined.
  if (Attribute > 0x7F) return EFI_UNSUPPORTED;
  From(This).Mode_.Attribute = static_cast<INT32>(Attribute);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextConsole::ClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This) {
  From(This).Clear();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextConsole::SetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This,
                                                 UINTN Column, UINTN Row) {
  auto& Self = From(This);
  if (Column >= static_cast<UINTN>(Self.Columns()) || Row >= static_cast<UINTN>(Self.Rows())) {
    return EFI_UNSUPPORTED;
  }
  Self.Mode_.CursorColumn = static_cast<INT32>(Column);
  Self.Mode_.CursorRow = static_cast<INT32>(Row);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextConsole::EnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This,
                                            BOOLEAN Visible) {
  // Any nonzero Visible is stored as TRUE.
  From(This).Mode_.CursorVisible = Visible ? TRUE : FALSE;
  return EFI_SUCCESS;
}

}  // namespace sim
