/*
 * Reads input files with a size bound and checks that an image is an x64 PE32+ and that a
 * dependency expression parses. It then wraps them, together with name and version sections, into
 * a DXE driver firmware file and a volume holding that file. WriteAll stages each output in its
 * own temporary file and renames them only after every one has been written, synced and closed.
 */
#include "kit/Package.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kit/ModuleInterface.h"

namespace kit {

namespace {

// Block size handed to FvBuild when it lays out the one-file volume.
constexpr UINT32 VolumeBlockSize = 0x1000;

std::string Reason(int Error) { return std::strerror(Error); }

}  // namespace

// Reads in chunks of up to 64 KiB and never asks for more than Limit + 1 bytes in total. For
// example, with Limit 100000 the first read asks for 65536 bytes and the second for 34465; if both
// come back full, the size is 100001 and the file is rejected.
std::optional<Bytes> ReadBounded(const std::string& Path, size_t Limit, std::string* Error) {
  std::FILE* In = std::fopen(Path.c_str(), "rb");
  if (In == nullptr) {
    *Error = Path + ": cannot read: " + Reason(errno);
    return std::nullopt;
  }
  Bytes Data;
  uint8_t Chunk[65536];
  bool Failed = false;
  // One byte past the limit is enough to know the file is too large.
  while (Data.size() <= Limit) {
    const size_t Want = std::min(sizeof Chunk, Limit + 1 - Data.size());
    const size_t Got = std::fread(Chunk, 1, Want, In);
    Data.insert(Data.end(), Chunk, Chunk + Got);
    // A short read means either end of file or an error, and ferror tells the two apart. An empty
    // file stops on the first pass and returns empty Data.
    if (Got < Want) {
      Failed = std::ferror(In) != 0;
      break;
    }
  }
  // errno is saved before fclose, which may overwrite it.
  const int ReadError = errno;
  std::fclose(In);
  if (Failed) {
    *Error = Path + ": cannot read: " + Reason(ReadError);
    return std::nullopt;
  }
  if (Data.size() > Limit) {
    *Error = Path + ": larger than a firmware-file section can hold (" + std::to_string(Limit) +
             " bytes)";
    return std::nullopt;
  }
  return Data;
}

bool IsPe32Plus(const Bytes& Image) {
  // 0x40 bytes guarantee that the whole DOS header is readable, including the 4-byte offset at
  // 0x3C.
  if (Image.size() < 0x40 || Image[0] != 'M' || Image[1] != 'Z') return false;
  UINT32 Pe;
  // memcpy is used because the offset need not be aligned.
  std::memcpy(&Pe, &Image[0x3C], sizeof Pe);
  // Testing Pe > size first keeps the subtraction from wrapping. The image must then hold the
  // 4-byte signature, the 20-byte file header and the 2-byte magic, so Pe + 26 must not exceed the
  // size.
  if (Pe > Image.size() || Image.size() - Pe < 4 + 20 + 2) return false;
  if (std::memcmp(&Image[Pe], "PE\0\0", 4) != 0) return false;
  UINT16 Machine, Magic;
  std::memcpy(&Machine, &Image[Pe + 4], sizeof Machine);
  std::memcpy(&Magic, &Image[Pe + 24], sizeof Magic);
  return Machine == 0x8664 && Magic == 0x20B;
}

std::optional<Package> PackageBuild(const Bytes& Image, const Bytes& Depex, std::string* Error) {
  if (!IsPe32Plus(Image)) {
    *Error = "the image is not an x64 PE32+ image";
    return std::nullopt;
  }
  if (!DepexText(Depex)) {
    *Error = "the dependency expression is malformed";
    return std::nullopt;
  }
  const auto DepexSection = SectionBuild(EFI_SECTION_DXE_DEPEX, Depex);
  const auto Pe32Section = SectionBuild(EFI_SECTION_PE32, Image);
  const auto UiSection = SectionBuild(EFI_SECTION_USER_INTERFACE, UserInterfaceBody(ModuleName));
  const auto VersionSection =
      SectionBuild(EFI_SECTION_VERSION, VersionBody(ModuleBuildNumber, ModuleVersionText));
  // SectionBuild gives none when a body is too large for a section's size field.
  if (!DepexSection || !Pe32Section || !UiSection || !VersionSection) {
    *Error = "a section does not fit its 24-bit size";
    return std::nullopt;
  }
  // The dispatcher reads the dependency section before it loads the image.
  auto File = FfsFileBuild(ModuleFileGuid, EFI_FV_FILETYPE_DRIVER,
                           {*DepexSection, *Pe32Section, *UiSection, *VersionSection});
  if (!File) {
    *Error = "the firmware file does not fit its 24-bit size";
    return std::nullopt;
  }
  auto Volume = FvBuild({*File}, VolumeBlockSize);
  if (!Volume) {
    *Error = "cannot lay out the firmware volume";
    return std::nullopt;
  }
  return Package{std::move(*File), std::move(*Volume)};
}

bool WriteAll(const std::vector<std::pair<std::string, Bytes>>& Files, std::string* Error) {
  // Temporary files get the permissions a new file would.
  const mode_t Mask = umask(0);
  // umask can only be read by setting it, so the old mask is put back at once.
  umask(Mask);
  std::vector<std::string> Written;
  // Removes every temporary still listed in Written and reports the failure.
  auto Abandon = [&](const std::string& Message) {
    for (const std::string& Temporary : Written) unlink(Temporary.c_str());
    *Error = Message;
    return false;
  };
  for (const auto& [Path, Data] : Files) {
    std::string Temporary = Path + ".tmp-XXXXXX";
    // mkstemp replaces the XXXXXX in the string itself and creates the file with owner-only
    // permissions; fchmod below widens them to 0666 less the umask.
    const int Fd = mkstemp(Temporary.data());
    if (Fd < 0) return Abandon(Path + ": cannot write: " + Reason(errno));
    Written.push_back(Temporary);
    size_t Done = 0;
    while (Done < Data.size()) {
      const ssize_t Now = write(Fd, Data.data() + Done, Data.size() - Done);
      // A write interrupted by a signal is retried. A write that returns 0 bytes is reported as
      // EIO.
      if (Now < 0 && errno == EINTR) continue;
      if (Now <= 0) {
        const int WriteError = Now < 0 ? errno : EIO;
        close(Fd);
        return Abandon(Path + ": cannot write: " + Reason(WriteError));
      }
      Done += static_cast<size_t>(Now);
    }
    // fsync runs before any rename, so each file's content reaches the disk before its name
    // appears.
    if (fchmod(Fd, 0666 & ~Mask) != 0 || fsync(Fd) != 0) {
      const int SyncError = errno;
      close(Fd);
      return Abandon(Path + ": cannot write: " + Reason(SyncError));
    }
    if (close(Fd) != 0) return Abandon(Path + ": cannot write: " + Reason(errno));
  }
  for (size_t Index = 0; Index < Files.size(); Index++) {
    // Written[Index] is the temporary for Files[Index], because both lists grow in the same order.
    if (std::rename(Written[Index].c_str(), Files[Index].first.c_str()) != 0) {
      const int RenameError = errno;
      // The ones already renamed are complete and in place; the rest are withdrawn.
      Written.erase(Written.begin(), Written.begin() + static_cast<std::ptrdiff_t>(Index));
      return Abandon(Files[Index].first + ": cannot write: " + Reason(RenameError));
    }
  }
  return true;
}

}  // namespace kit
