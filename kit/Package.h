// pckit's inputs and outputs: reading the files it is given (bounded, since any path can be named)
// and writing its artefacts so that a failed run leaves none half-written or out of step.
// Host code (the packaging tool, its tests and its fuzz target).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kit/FirmwareFileWriter.h"

namespace kit {

// The most a firmware-file section's body can hold: its 24-bit size less the 4-byte header.
inline constexpr size_t SectionBodyLimit = 0xFFFFFF - 4;

// At most Limit bytes of the file at Path. None, with Error set to one line naming the path,
// when it cannot be read or holds more than Limit bytes (a device such as /dev/zero included:
// no more than Limit + 1 bytes are ever read).
std::optional<Bytes> ReadBounded(const std::string& Path, size_t Limit, std::string* Error);

// A PE32+ image for x86-64: "MZ", the PE signature where the DOS header points, the x64 machine
// and the PE32+ magic, all within the bytes given.
bool IsPe32Plus(const Bytes& Image);

// The firmware file (a DXE driver holding the dependency section, the PE32 image, the
// user-interface and version sections) and the volume holding it. None, with Error set to one
// line, when an input is malformed or something does not fit its size field.
struct Package {
  Bytes File;
  Bytes Volume;
};
std::optional<Package> PackageBuild(const Bytes& Image, const Bytes& Depex, std::string* Error);

// Writes every (path, bytes) pair, each to a temporary file beside its path first; only when all
// are written are they renamed into place. On failure no path is touched (the temporary files are
// removed) and Error names the path in one line.
bool WriteAll(const std::vector<std::pair<std::string, Bytes>>& Files, std::string* Error);

}  // namespace kit
