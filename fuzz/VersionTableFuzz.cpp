// Fuzzes the version-table decoding with arbitrary table bytes and region sizes, for every item
// kind and a range of output sizes.
//
// Input: the table's bytes, whole; the region is exactly as long as the input (an exactly sized
// heap copy, so AddressSanitizer reports any read past the region).
//
// Checks: no read outside the region; a success stores exactly the size it reports, ending in 0
// and nothing past it; EFI_BUFFER_TOO_SMALL stores nothing and asks for more than was given;
// the item does not depend on the size offered when it fits.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "hii/VersionInfo.h"

namespace {

[[noreturn]] void Fail(const char* What, int Kind) {
  std::fprintf(stderr, "VersionTableFuzz: kind %d: %s\n", Kind, What);
  std::abort();
}

constexpr CHAR16 Canary = 0xC5C5;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  auto Region = std::make_unique<uint8_t[]>(Size == 0 ? 1 : Size);
  if (Size != 0) std::memcpy(Region.get(), Data, Size);

  // No text is longer than the region it lies in, and the dates are short: room to spare.
  const UINTN Room = Size + 32;
  std::vector<CHAR16> Large(Room + 1), Small(Room + 1);
  for (INT32 Kind = VersionBuildDate; Kind <= VersionReleaseDate; Kind++) {
    for (CHAR16& C : Large) C = Canary;
    UINTN LargeSize = Room;
    const EFI_STATUS Status = VersionInfoDecode(Region.get(), Size, Kind, &LargeSize, Large.data());
    if (Status == EFI_NOT_FOUND) continue;
    if (Status != EFI_SUCCESS) Fail("neither found nor missing with room to spare", Kind);
    if (LargeSize == 0 || LargeSize > Room) Fail("size out of range", Kind);
    if (Large[LargeSize - 1] != 0) Fail("no terminator at the reported size", Kind);
    for (UINTN Index = 0; Index + 1 < LargeSize; Index++) {
      if (Large[Index] == 0) Fail("terminator inside the text", Kind);
    }
    if (Large[LargeSize] != Canary) Fail("stored past the text", Kind);

    // One character short: refused, nothing stored, the same size asked for.
    for (CHAR16& C : Small) C = Canary;
    UINTN SmallSize = LargeSize - 1;
    if (VersionInfoDecode(Region.get(), Size, Kind, &SmallSize, Small.data()) != EFI_BUFFER_TOO_SMALL) {
      Fail("a short buffer was accepted", Kind);
    }
    if (SmallSize != LargeSize) Fail("a short buffer was told another size", Kind);
    for (CHAR16 C : Small) {
      if (C != Canary) Fail("a refused call stored text", Kind);
    }
    // Exactly enough: the same text.
    UINTN ExactSize = LargeSize;
    if (VersionInfoDecode(Region.get(), Size, Kind, &ExactSize, Small.data()) != EFI_SUCCESS ||
        ExactSize != LargeSize || std::memcmp(Small.data(), Large.data(), LargeSize * sizeof(CHAR16)) != 0) {
      Fail("an exact buffer got something else", Kind);
    }
  }
  return 0;
}
