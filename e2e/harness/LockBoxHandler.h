// The harness's SMM communication protocol: a lock-box handler outside SMM that answers save and
// set-attributes requests and notes each box (name, length, attributes). Restores are not part of
// a run. Freestanding.
#pragma once

#include "uefi/SystemTable.h"

namespace e2e {

// The handler keeps a box's first bytes, up to its last non-zero byte (a table's memory is mostly
// zero), as much as the report shows.
inline constexpr UINTN LockBoxHeadBytes = 32;

struct HarnessLockBox {
  EFI_GUID Name;
  UINT64 Length;
  UINT64 Attributes;
  UINT64 Used;                   // up to and with the last non-zero byte saved
  UINT8 Head[LockBoxHeadBytes];  // the first of them
};

// No box saved, and the handler answers.
VOID LockBoxHandlerReset();
// Silent: the handler leaves every request unanswered (its return status stays all ones), as an
// SMM side that never took the request would.
EFI_STATUS LockBoxHandlerInstall(EFI_BOOT_SERVICES* Services, bool Silent = false);
// Requests sent since the reset, answered or not.
UINTN LockBoxRequests();

UINTN LockBoxCount();
const HarnessLockBox& LockBoxAt(UINTN Index);
const HarnessLockBox* LockBoxFind(const EFI_GUID& Name);
// The driver's boxes by name ("script-table", ...), or "other".
const CHAR8* LockBoxNameOf(const EFI_GUID& Name);

}  // namespace e2e
