// Writes the delivery forms of the image: a DXE dependency expression, the sections of a
// firmware file, the firmware-file-system file itself and a firmware volume holding files.
// Host code (the packaging tool and its tests).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "uefi/FirmwareFile.h"

namespace kit {

using Bytes = std::vector<uint8_t>;

std::string GuidText(const EFI_GUID& Guid);  // 8-4-4-4-12, upper case

// PUSH of each GUID, an AND joining each further one, END; TRUE END for none.
Bytes DepexBuild(const std::vector<EFI_GUID>& Protocols);
// The expression as text, one opcode a line ("PUSH <guid>", "AND", "END"); names, where given,
// follow the GUIDs. None when the bytes are not a well-formed expression of PUSH, AND, TRUE and
// END that leaves one value.
std::optional<std::string> DepexText(const Bytes& Depex,
                                     const std::vector<std::pair<EFI_GUID, std::string>>& Names = {});

// A section: the common header and Body. None when it would not fit the 24-bit size.
std::optional<Bytes> SectionBuild(EFI_SECTION_TYPE Type, const Bytes& Body);
// The bodies of the user-interface and version sections: NUL-terminated UCS-2 text.
Bytes UserInterfaceBody(const std::u16string& Name);
Bytes VersionBody(UINT16 BuildNumber, const std::u16string& Text);

// A firmware file of Type holding Sections in order, each starting on a 4-byte boundary of the
// file, with the header checksum and the data checksum (FFS_ATTRIB_CHECKSUM) set. State is in
// positive logic (header construction, header valid, data valid), as a file stands on its own;
// a volume of erase polarity 1 stores it inverted. None when the file would not fit the 24-bit
// size.
std::optional<Bytes> FfsFileBuild(const EFI_GUID& Name, EFI_FV_FILETYPE Type,
                                  const std::vector<Bytes>& Sections);

// A memory-mapped volume of erase polarity 1 holding Files, each on an 8-byte boundary, in
// blocks of BlockSize bytes (as few as hold them), the rest erased (0xFF). None when a file is
// not a well-formed firmware file or BlockSize is 0 or not a multiple of 8.
std::optional<Bytes> FvBuild(const std::vector<Bytes>& Files, UINT32 BlockSize);

// The 8-bit sum of Data, and the value that makes a byte string sum to zero.
UINT8 Sum8(const uint8_t* Data, size_t Size);
// The 16-bit sum of the little-endian words of Data (Size even).
UINT16 Sum16(const uint8_t* Data, size_t Size);

}  // namespace kit
