#include "flash/FlashPart.h"

VOID* ActiveFlashDevice = nullptr;

VOID FlashPartStateReset() { ActiveFlashDevice = nullptr; }
