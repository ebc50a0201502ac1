/*
 * Checks a driver image's bytes against the PE/COFF headers a firmware reads before loading it,
 * and returns the first problem as one line, or an empty string when there is none.
 * DriverImageProblem walks the headers in file order: DOS header, PE signature, COFF header,
 * optional header, section table, then the base-relocation directory. Before reading through each
 * offset it checks that offset against the file size, so a short or garbled file yields a message
 * rather than a read past the end. DriverImageFileProblem reads a file whole, up to a size cap,
 * and hands the bytes over. Hex, MachineName and SubsystemName only shape the messages.
 */
#include "e2e/host/ImageCheck.h"

#include <cstdio>
#include <fstream>
#include <iterator>

namespace e2e {
namespace {

// The values a loadable image must carry: the x86-64 machine, the PE32+ optional-header magic and
// the EFI boot-service driver subsystem.
constexpr uint16_t MachineX64 = 0x8664;
constexpr uint16_t Pe32PlusMagic = 0x20B;
constexpr uint16_t SubsystemBootServiceDriver = 11;
// When this bit of the COFF characteristics is set, the image is reported as having no
// relocations.
constexpr uint16_t RelocationsStripped = 0x0001;  // COFF characteristics
// Index of the base-relocation entry in the optional header's data-directory array, where each
// entry is 8 bytes (address, then size).
constexpr size_t BaseRelocationDirectory = 5;

// Offsets in the headers (PE/COFF), from the start of each.
constexpr size_t DosNewHeaderOffset = 0x3C;
// Offsets inside the 20-byte COFF header, which starts just after the 4-byte PE signature.
constexpr size_t CoffHeaderSize = 20, CoffMachine = 0, CoffSections = 2, CoffOptionalSize = 16, CoffCharacteristics = 18;
// The data directories start 112 bytes into a PE32+ optional header, so any shorter header is
// refused.
constexpr size_t OptMagic = 0, OptSubsystem = 68, OptDirectoryCount = 108, OptDirectories = 112;
// Each section-table entry is 40 bytes; the file offset of its raw data is at 20 and its raw size
// at 16.
constexpr size_t SectionSize = 40, SectionRawSize = 16, SectionRawPointer = 20;

// Upper-case hex with a 0x prefix, e.g. 0x8664. Twenty-four bytes hold the widest 64-bit value: 18
// characters plus the terminator.
std::string Hex(uint64_t Value) {
  char Buffer[24];
  std::snprintf(Buffer, sizeof Buffer, "0x%llX", static_cast<unsigned long long>(Value));
  return Buffer;
}

// A suffix naming a few other machine types in the message; an unknown value gets none.
const char* MachineName(uint16_t Machine) {
  switch (Machine) {
    case 0x14C: return " (i386)";
    case 0x1C2: return " (Thumb)";
    case 0x200: return " (Itanium)";
    case 0xAA64: return " (AArch64)";
    case 0x5064: return " (RISC-V 64)";
    case 0xEBC: return " (EFI byte code)";
    default: return "";
  }
}

const char* SubsystemName(uint16_t Subsystem) {
  switch (Subsystem) {
    case 10: return " (EFI application)";
    case 12: return " (EFI runtime driver)";
    case 13: return " (EFI ROM)";
    case 2: return " (Windows GUI)";
    case 3: return " (Windows console)";
    default: return "";
  }
}

}  // namespace

std::string DriverImageProblem(const std::vector<uint8_t>& Image) {
  const size_t Size = Image.size();
  // These little-endian readers do no bounds check, so each read below comes after a size check
  // that covers it.
  auto U16 = [&](size_t At) { return static_cast<uint16_t>(Image[At] | (Image[At + 1] << 8)); };
  auto U32 = [&](size_t At) {
    return static_cast<uint32_t>(Image[At] | (Image[At + 1] << 8) | (Image[At + 2] << 16) |
                                 (static_cast<uint32_t>(Image[At + 3]) << 24));
  };
  const std::string Bytes = std::to_string(Size) + " bytes";
  // At least 0x40 bytes are needed so the 4-byte pointer to the PE header at 0x3C can be read.
  if (Size < DosNewHeaderOffset + 4 || Image[0] != 'M' || Image[1] != 'Z') {
    return "not a PE32+ image: no MZ header at the start of the file (" + Bytes + ")";
  }
  const size_t Pe = U32(DosNewHeaderOffset);
  // Pe is compared with Size first so that Size - Pe cannot wrap; what remains must hold the
  // signature and the whole COFF header.
  if (Pe > Size || Size - Pe < 4 + CoffHeaderSize) {
    return "not a PE32+ image: its PE header at " + Hex(Pe) + " lies past the end of the file (" + Bytes + ")";
  }
  if (Image[Pe] != 'P' || Image[Pe + 1] != 'E' || Image[Pe + 2] != 0 || Image[Pe + 3] != 0) {
    return "not a PE32+ image: no PE signature at " + Hex(Pe);
  }
  const size_t Coff = Pe + 4;
  const uint16_t Machine = U16(Coff + CoffMachine);
  if (Machine != MachineX64) {
    return "wrong machine " + Hex(Machine) + MachineName(Machine) + ": the driver must be built for x86-64 (0x8664)";
  }
  const size_t Optional = Coff + CoffHeaderSize;
  const size_t OptionalSize = U16(Coff + CoffOptionalSize);
  // Only the 2-byte magic is required here, plus the declared header fitting in the file. The
  // stricter size check waits until after the magic, so a PE32 file is still named as PE32.
  if (OptionalSize < 2 || Optional + OptionalSize > Size) {
    return "not a PE32+ image: its optional header (" + std::to_string(OptionalSize) + " bytes at " + Hex(Optional) +
           ") is cut off by the end of the file (" + Bytes + ")";
  }
  const uint16_t Magic = U16(Optional + OptMagic);
  if (Magic != Pe32PlusMagic) {
    return "not a PE32+ image: optional-header magic " + Hex(Magic) + (Magic == 0x10B ? " (PE32)" : "") +
           ", not 0x20B";
  }
  // The subsystem at 68 and the directory count at 108 both lie below 112, so this one check also
  // makes those reads safe.
  if (OptionalSize < OptDirectories) {
    return "not a PE32+ image: its optional header holds " + std::to_string(OptionalSize) + " bytes, too few for a PE32+ one";
  }
  const uint16_t Subsystem = U16(Optional + OptSubsystem);
  if (Subsystem != SubsystemBootServiceDriver) {
    return "subsystem " + std::to_string(Subsystem) + SubsystemName(Subsystem) +
           ", not 11 (EFI boot-service driver): firmware loads it as something else, or not at all";
  }
  const size_t Sections = U16(Coff + CoffSections);
  const size_t Table = Optional + OptionalSize;
  if (Table + Sections * SectionSize > Size) {
    return "its section table (" + std::to_string(Sections) + " sections at " + Hex(Table) +
           ") lies past the end of the file (" + Bytes + ")";
  }
  for (size_t Index = 0; Index < Sections; Index++) {
    const size_t At = Table + Index * SectionSize;
    const uint64_t Raw = U32(At + SectionRawPointer), RawSize = U32(At + SectionRawSize);
    // Sections with no raw data take no file space and are skipped. The sum is done in 64 bits, so
    // two 32-bit fields cannot wrap. Example: raw pointer 0x400 with size 0x1000 in a 0x1200-byte
    // file ends at 0x1400 and is reported.
    if (RawSize != 0 && Raw + RawSize > Size) {
      std::string Name;
      // The name is at most 8 bytes and stops at a NUL. Spaces and non-printable bytes show as
      // '?', and an empty name falls back to the 1-based index.
      for (size_t C = 0; C < 8 && Image[At + C] != 0; C++) {
        Name += Image[At + C] > 0x20 && Image[At + C] < 0x7F ? static_cast<char>(Image[At + C]) : '?';
      }
      return "section " + (Name.empty() ? "#" + std::to_string(Index + 1) : Name) + " ends at " + Hex(Raw + RawSize) +
             ", past the end of the file (" + Bytes + "): the file is cut short";
    }
  }
  const uint32_t Directories = U32(Optional + OptDirectoryCount);
  const bool Stripped = (U16(Coff + CoffCharacteristics) & RelocationsStripped) != 0;
  // The relocation entry sits 112 + 5 × 8 = 152 bytes into the optional header; its size is its
  // second 4 bytes.
  const size_t Relocations = Optional + OptDirectories + BaseRelocationDirectory * 8;
  // The entry counts only if the header declares more than five directories and the entry lies
  // inside the declared optional header. A zero size below also counts as no relocations.
  const bool HasDirectory = Directories > BaseRelocationDirectory && Relocations + 8 <= Optional + OptionalSize;
  if (Stripped || !HasDirectory || U32(Relocations + 4) == 0) {
    return std::string("no relocations (") + (Stripped ? "marked stripped" : "no base-relocation directory") +
           "): firmware loads a driver wherever it finds room, which a fixed-address image cannot take";
  }
  return "";
}

std::string DriverImageFileProblem(const std::filesystem::path& File) {
  std::ifstream In(File, std::ios::binary);
  if (!In) return "cannot read " + File.string();
  // An image larger than this is no driver anyone boots here; the headers are read from the start.
  constexpr size_t Limit = 64u << 20;
  std::vector<uint8_t> Bytes;
  char Buffer[65536];
  // read fails on the last, partial chunk but still sets gcount, so the second test keeps those
  // bytes; the loop ends on the first read that yields nothing.
  while (In.read(Buffer, sizeof Buffer) || In.gcount() > 0) {
    Bytes.insert(Bytes.end(), Buffer, Buffer + In.gcount());
    // Checked after each chunk, so at most Limit plus one chunk is held before giving up.
    if (Bytes.size() > Limit) return File.string() + " is over " + std::to_string(Limit >> 20) + " MiB: no driver image";
  }
  return DriverImageProblem(Bytes);
}

}  // namespace e2e
