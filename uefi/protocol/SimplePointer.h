// EFI_SIMPLE_POINTER_PROTOCOL: a mouse, trackball or the virtual mouse of a BMC.
#pragma once

#include "uefi/Base.h"

// The movement values are counts since the previous GetState, in the units of the mode's
// resolution. The two BOOLEANs at 12 and 13 are followed by 2 padding bytes, giving 16 bytes.
struct EFI_SIMPLE_POINTER_STATE {
  INT32 RelativeMovementX;
  INT32 RelativeMovementY;
  INT32 RelativeMovementZ;
  BOOLEAN LeftButton;
  BOOLEAN RightButton;
};
static_assert(sizeof(EFI_SIMPLE_POINTER_STATE) == 16 && offsetof(EFI_SIMPLE_POINTER_STATE, LeftButton) == 12 &&
              offsetof(EFI_SIMPLE_POINTER_STATE, RightButton) == 13);

// A resolution of 0 means the device lacks that axis, and each BOOLEAN tells whether the button
// exists. The fields total 26 bytes, padded to 32.
struct EFI_SIMPLE_POINTER_MODE {
  UINT64 ResolutionX;
  UINT64 ResolutionY;
  UINT64 ResolutionZ;
  BOOLEAN LeftButton;
  BOOLEAN RightButton;
};
static_assert(sizeof(EFI_SIMPLE_POINTER_MODE) == 32 && offsetof(EFI_SIMPLE_POINTER_MODE, LeftButton) == 24 &&
              offsetof(EFI_SIMPLE_POINTER_MODE, RightButton) == 25);

struct EFI_SIMPLE_POINTER_PROTOCOL {
  static constexpr EFI_GUID Guid = {
      0x31878C87, 0x0B75, 0x11D5, {0x9A, 0x4F, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};

  EFI_STATUS(EFIAPI* Reset)(EFI_SIMPLE_POINTER_PROTOCOL* This, BOOLEAN ExtendedVerification);
  // GetState reports EFI_NOT_READY when nothing changed since the last call.
  EFI_STATUS(EFIAPI* GetState)(EFI_SIMPLE_POINTER_PROTOCOL* This, EFI_SIMPLE_POINTER_STATE* State);
  // This event is signalled when the pointer has new state to read.
  EFI_EVENT WaitForInput;
  EFI_SIMPLE_POINTER_MODE* Mode;
};
static_assert(sizeof(EFI_SIMPLE_POINTER_PROTOCOL) == 32);
static_assert(offsetof(EFI_SIMPLE_POINTER_PROTOCOL, GetState) == 8 && offsetof(EFI_SIMPLE_POINTER_PROTOCOL, WaitForInput) == 16 &&
              offsetof(EFI_SIMPLE_POINTER_PROTOCOL, Mode) == 24);
