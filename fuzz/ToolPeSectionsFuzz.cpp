// The PE section reader `pcon boot --gdb` uses on the image to boot and the symbol file, on
// arbitrary bytes: nothing is read outside them, and an image it reads describes itself.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "tool/boot/PeSections.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  std::unique_ptr<uint8_t[]> Copy(new uint8_t[Size ? Size : 1]);
  if (Size != 0) std::memcpy(Copy.get(), Data, Size);
  const std::span<const uint8_t> Bytes(Copy.get(), Size);
  if (pctool::ReadPeImage(Bytes) && pctool::LoadedContentsDiffer(Bytes, Bytes)) std::abort();
  return 0;
}
