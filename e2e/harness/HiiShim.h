// The harness's wrapper around the firmware's NewPackageList while the driver starts. It records
// the registration (status and HII handle) so the run can find the driver's list again, and,
// where the firmware refuses string packages with SKIP2 blocks (U-Boot answers
// EFI_INVALID_PARAMETER), hands it an equivalent list instead: every ID a SKIP1 or SKIP2 block
// covers becomes an empty UCS2 string. The driver's package is not changed; the run reports how
// many IDs the firmware was given as empty strings. Freestanding, like the rest of the harness.
#pragma once

#include "uefi/SystemTable.h"
#include "uefi/protocol/HiiDatabase.h"

namespace e2e {

struct HiiRegistration {
  BOOLEAN Seen;  // the driver called NewPackageList while the wrapper was in place
  EFI_STATUS Status;
  EFI_HII_HANDLE Handle;
  EFI_GUID Guid;
  UINTN Expanded;  // skipped IDs handed to the firmware as empty strings
  // The driver's HII protocol calls while the wrapper was in place (they go through the protocols,
  // not the service tables): the counter ticks spent in the firmware's services, and those spent
  // in the wrapper's own work around them (the skip-block expansion, its bookkeeping). Calls made
  // inside a traced firmware service are in that service's time and not counted here.
  UINTN Calls;
  UINT64 FirmwareTicks;
  UINT64 WrapperTicks;
};

// Puts the wrapper in the firmware's database protocol (when it has one), and around the string
// protocol's members, which it only times. ExpandSkips: replace skip blocks before the firmware
// sees the list.
VOID HiiShimInstall(EFI_SYSTEM_TABLE* SystemTable, BOOLEAN ExpandSkips);
// Puts the firmware's own members back.
VOID HiiShimRemove();
const HiiRegistration& HiiShimResult();

// Writes into Out the package list at List (PackageLength bytes) with every skip block of its
// string packages replaced by empty UCS2 strings. Returns the size the result needs (also when
// Out is none or Capacity too small, in which case nothing is written), or 0 when the list
// cannot be read (then the caller passes it on as it is). Expanded receives the count of IDs.
UINTN ExpandSkipBlocks(const UINT8* List, UINT8* Out, UINTN Capacity, UINTN* Expanded);

}  // namespace e2e
