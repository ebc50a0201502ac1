// The harness's text console: the scenario's text modes (columns x rows) behind
// EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, with a cursor and a screen it records, in place of the
// firmware's ConOut. It behaves as the simulator's console does: a cursor position outside the
// mode is refused (EFI_UNSUPPORTED), text wraps at the end of a row and scrolls at the bottom,
// setting a mode clears the screen. Freestanding.
#pragma once

#include "e2e/harness/PlatformPlan.h"
#include "uefi/SystemTable.h"
#include "uefi/protocol/SimpleTextOut.h"

namespace e2e {

inline constexpr UINTN MaxTextModeSets = 32;  // SetMode calls recorded

struct TextModeSet {
  UINTN Mode;
  EFI_STATUS Status;
};

// Takes the firmware's ConOut out of the protocol database and the system table and puts the
// model in its place (on the console's handle when it has one, else on a new handle). Without a
// text console in the plan, a plan that leaves the debug-code display's marker HOB has the
// firmware's console taken off the database only (it stays ConOut), as the simulator's has none.
EFI_STATUS TextConsoleModelInstall(EFI_SYSTEM_TABLE* SystemTable, const Plan& Platform);
// Null when the plan has no text console.
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* TextConsoleModel();
// Row Row of the current mode, trailing blanks removed, as ASCII ('?' for anything else) in Out
// (capacity MaxPlanTextColumns + 1).
VOID TextConsoleModelRow(UINTN Row, CHAR8* Out);
UINTN TextConsoleModelColumns();
UINTN TextConsoleModelRows();
const TextModeSet* TextConsoleModelSets(UINTN* Count);
VOID TextConsoleModelReset();

}  // namespace e2e
