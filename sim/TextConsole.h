// A text console with several modes (columns x rows), a cursor and a screen buffer, behind
// EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL. A cursor position outside the mode is refused
// (EFI_UNSUPPORTED); text wraps at the end of a row and scrolls at the bottom.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sim/Firmware.h"
#include "uefi/protocol/SimpleTextOut.h"

namespace sim {

class TextConsole {
 public:
  explicit TextConsole(std::vector<std::pair<int, int>> Modes = {{80, 25}, {80, 50}, {100, 31}});
  TextConsole(const TextConsole&) = delete;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Protocol() { return &Record_.Protocol; }
  // Installs the protocol on a new handle and makes it the system table's ConOut.
  EFI_HANDLE Install(Firmware& Fw);

  int Columns() const { return Modes_[Mode_.Mode].first; }
  int Rows() const { return Modes_[Mode_.Mode].second; }
  const SIMPLE_TEXT_OUTPUT_MODE& Mode() const { return Mode_; }
  // A row with trailing blanks removed; the whole screen, one row a line.
  std::u16string Line(int Row) const;
  std::string Text() const;
  // SetMode calls in order (including refused ones).
  const std::vector<UINTN>& SetModeCalls() const { return SetModeCalls_; }

 private:
  struct Record {
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Protocol;  // first: This points here
    TextConsole* Owner;
  };
  static TextConsole& From(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This);
  static EFI_STATUS EFIAPI Reset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, BOOLEAN);
  static EFI_STATUS EFIAPI OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, const CHAR16* Text);
  static EFI_STATUS EFIAPI TestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, const CHAR16* Text);
  static EFI_STATUS EFIAPI QueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Mode,
                                     UINTN* Columns, UINTN* Rows);
  static EFI_STATUS EFIAPI SetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Mode);
  static EFI_STATUS EFIAPI SetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Attribute);
  static EFI_STATUS EFIAPI ClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This);
  static EFI_STATUS EFIAPI SetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Column,
                                             UINTN Row);
  static EFI_STATUS EFIAPI EnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, BOOLEAN Visible);
  void Clear();
  void NewLine();

  Record Record_;
  SIMPLE_TEXT_OUTPUT_MODE Mode_{};
  std::vector<std::pair<int, int>> Modes_;
  std::vector<char16_t> Cells_;
  std::vector<UINTN> SetModeCalls_;
};

}  // namespace sim
