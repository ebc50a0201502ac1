// SHA-256 of a message in memory, for the harness's hash service. Freestanding, general
// registers only.
#pragma once

#include "uefi/Base.h"

namespace e2e {

inline constexpr UINTN Sha256DigestSize = 32;

VOID Sha256Digest(const UINT8* Message, UINT64 Size, UINT8 (&Digest)[Sha256DigestSize]);

}  // namespace e2e
