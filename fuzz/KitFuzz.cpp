// Arbitrary bytes as pckit's inputs: read from a file with a limit, checked as a PE32+ image and
// as a dependency expression, and packaged into a firmware file and a volume. Nothing may be read
// past its bounds; a file is refused exactly when it is longer than the limit; a package is built
// only from inputs that pass the checks, and holds the image whole.
//
// Input: [limit byte][depex length, 2 bytes little-endian][depex][image]
//   the file read back is the whole input; the limit is the limit byte times 16
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kit/FirmwareFileWriter.h"
#include "kit/Package.h"

namespace {

void Check(bool Condition, const char* What) {
  if (!Condition) {
    std::fprintf(stderr, "KitFuzz: %s\n", What);
    std::abort();
  }
}

// One scratch file for the whole run, rewritten for each input.
const std::string& ScratchFile() {
  static const std::string Path = [] {
    char Name[] = "/tmp/kitfuzz-XXXXXX";
    const int Fd = mkstemp(Name);
    Check(Fd >= 0, "cannot make the scratch file");
    close(Fd);
    std::atexit([] { unlink(ScratchFile().c_str()); });
    return std::string(Name);
  }();
  return Path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 3) return 0;

  // The bounded reader on the input as a file.
  const size_t Limit = static_cast<size_t>(Data[0]) * 16;
  {
    const int Fd = open(ScratchFile().c_str(), O_WRONLY | O_TRUNC);
    Check(Fd >= 0, "cannot open the scratch file");
    Check(write(Fd, Data, Size) == static_cast<ssize_t>(Size), "cannot write the scratch file");
    close(Fd);
    std::string Error;
    const auto Read = kit::ReadBounded(ScratchFile(), Limit, &Error);
    if (Size > Limit) {
      Check(!Read, "a file longer than the limit was accepted");
      Check(Error.find(ScratchFile()) != std::string::npos, "the refusal does not name the file");
      Check(Error.find('\n') == std::string::npos, "the refusal is more than one line");
    } else {
      Check(Read && Read->size() == Size && std::equal(Read->begin(), Read->end(), Data),
            "a file within the limit was not read whole");
    }
  }

  // The checks and the package, on exact-size copies so any read past them is seen.
  const size_t DepexSize = std::min<size_t>(Data[1] | Data[2] << 8, Size - 3);
  const kit::Bytes Depex(Data + 3, Data + 3 + DepexSize);
  const kit::Bytes Image(Data + 3 + DepexSize, Data + Size);
  const bool Pe = kit::IsPe32Plus(Image);
  const bool WellFormed = kit::DepexText(Depex).has_value();
  std::string Error;
  const auto Built = kit::PackageBuild(Image, Depex, &Error);
  Check(Built.has_value() == (Pe && WellFormed), "packaged inputs the checks refuse, or refused good ones");
  if (Built) {
    Check(std::search(Built->File.begin(), Built->File.end(), Image.begin(), Image.end()) !=
              Built->File.end(),
          "the firmware file does not hold the image");
    Check(Built->Volume.size() % 0x1000 == 0 && Built->Volume.size() > Built->File.size(),
          "the volume is not whole blocks holding the file");
  } else {
    Check(!Error.empty() && Error.find('\n') == std::string::npos, "a refusal is not one line");
  }
  return 0;
}
