// The fitted flash part. Identification stores the active part's record here; the pointer is
// registered with the pointer-conversion service so runtime users keep reaching it.
#pragma once

#include "uefi/Base.h"

extern VOID* ActiveFlashDevice;

VOID FlashPartStateReset();
