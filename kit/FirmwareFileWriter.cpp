/*
 * Builds firmware-file-system images as byte vectors from the inside out. Section bodies go into
 * sections with a 24-bit size; a file pads its sections with zeros to EFI_SECTION_ALIGNMENT and
 * carries 8-bit checksums over its header and data; a volume places files on
 * EFI_FFS_FILE_ALIGNMENT boundaries behind a checksummed header and block map. DepexBuild and
 * DepexText write and read a dependency expression of PUSH, AND, TRUE and END. Records are
 * appended as their raw in-memory bytes, and each builder whose size field could overflow returns
 * no value instead.
 */
#include "kit/FirmwareFileWriter.h"

#include <cstdio>
#include <cstring>

namespace kit {

namespace {

// Little-endian 24-bit size field: 0x012345 is stored as 45 23 01. Bits above 23 are dropped, so
// callers check the size first.
void Put24(UINT8 Field[3], size_t Value) {
  Field[0] = static_cast<UINT8>(Value);
  Field[1] = static_cast<UINT8>(Value >> 8);
  Field[2] = static_cast<UINT8>(Value >> 16);
}

size_t Get24(const UINT8 Field[3]) {
  return Field[0] | (static_cast<size_t>(Field[1]) << 8) | (static_cast<size_t>(Field[2]) << 16);
}

size_t AlignUp(size_t Value, size_t Alignment) {
  // Rounds up to a multiple: 13 with alignment 8 gives 16, and 16 stays 16.
  return (Value + Alignment - 1) / Alignment * Alignment;
}

template <typename Record>
void Append(Bytes& Out, const Record& R) {
  const auto* P = reinterpret_cast<const uint8_t*>(&R);
  Out.insert(Out.end(), P, P + sizeof R);
}

void AppendText(Bytes& Out, const std::u16string& Text) {
  for (char16_t C : Text) {
    // UCS-2 little-endian, closed by two zero bytes.
    Out.push_back(static_cast<uint8_t>(C));
    Out.push_back(static_cast<uint8_t>(C >> 8));
  }
  Out.push_back(0);
  Out.push_back(0);
}

}  // namespace

std::string GuidText(const EFI_GUID& G) {
  char Text[37];
  std::snprintf(Text, sizeof Text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", G.Data1,
                G.Data2, G.Data3, G.Data4[0], G.Data4[1], G.Data4[2], G.Data4[3], G.Data4[4],
                G.Data4[5], G.Data4[6], G.Data4[7]);
  return Text;
}

UINT8 Sum8(const uint8_t* Data, size_t Size) {
  UINT8 Sum = 0;
  for (size_t I = 0; I < Size; I++) Sum = static_cast<UINT8>(Sum + Data[I]);
  return Sum;
}

UINT16 Sum16(const uint8_t* Data, size_t Size) {
  UINT16 Sum = 0;
  // Bytes are taken in pairs, so an odd last byte is left out of the sum.
  for (size_t I = 0; I + 1 < Size; I += 2) {
    Sum = static_cast<UINT16>(Sum + (Data[I] | (Data[I + 1] << 8)));
  }
  return Sum;
}

Bytes DepexBuild(const std::vector<EFI_GUID>& Protocols) {
  Bytes Out;
  if (Protocols.empty()) {
    Out.push_back(EFI_DEP_TRUE);
  }
  for (const EFI_GUID& Guid : Protocols) {
    Append(Out, EFI_DEPEX_PUSH{EFI_DEP_PUSH, Guid});
  }
  // Postfix order: three GUIDs give PUSH A, PUSH B, PUSH C, AND, AND, END, with one AND fewer than
  // there are pushes.
  for (size_t I = 1; I < Protocols.size(); I++) {
    Out.push_back(EFI_DEP_AND);
  }
  Out.push_back(EFI_DEP_END);
  return Out;
}

std::optional<std::string> DepexText(const Bytes& Depex,
                                     const std::vector<std::pair<EFI_GUID, std::string>>& Names) {
  std::string Text;
  // Counts the values the expression would leave on its stack; AND takes two and leaves one.
  size_t Depth = 0;
  for (size_t At = 0; At < Depex.size();) {
    switch (Depex[At]) {
      case EFI_DEP_PUSH: {
        // The whole opcode and its GUID operand must lie inside the bytes.
        if (Depex.size() - At < sizeof(EFI_DEPEX_PUSH)) return std::nullopt;
        // The operand is unaligned in the expression: read it into an aligned GUID.
        EFI_GUID Protocol;
        std::memcpy(&Protocol, &Depex[At + offsetof(EFI_DEPEX_PUSH, Protocol)], sizeof Protocol);
        Text += "PUSH " + GuidText(Protocol);
        for (const auto& [Guid, Name] : Names) {
          if (std::memcmp(&Guid, &Protocol, sizeof Guid) == 0) {
            Text += "  " + Name;
            break;
          }
        }
        Text += "\n";
        Depth++;
        At += sizeof(EFI_DEPEX_PUSH);
        break;
      }
      case EFI_DEP_TRUE:
        Text += "TRUE\n";
        Depth++;
        At++;
        break;
      case EFI_DEP_AND:
        if (Depth < 2) return std::nullopt;
        Text += "AND\n";
        Depth--;
        At++;
        break;
      case EFI_DEP_END:
        // END is the last byte and leaves exactly one value.
        if (At + 1 != Depex.size() || Depth != 1) return std::nullopt;
        return Text + "END\n";
      default:
        return std::nullopt;
    }
  }
  return std::nullopt;  // no END
}

std::optional<Bytes> SectionBuild(EFI_SECTION_TYPE Type, const Bytes& Body) {
  const size_t Size = sizeof(EFI_COMMON_SECTION_HEADER) + Body.size();
  // The size counts the header and must fit the 24-bit field that Put24 writes.
  if (Size > EFI_SECTION_MAX_SIZE) return std::nullopt;
  EFI_COMMON_SECTION_HEADER Header{};
  Put24(Header.Size, Size);
  Header.Type = Type;
  Bytes Out;
  Append(Out, Header);
  Out.insert(Out.end(), Body.begin(), Body.end());
  return Out;
}

Bytes UserInterfaceBody(const std::u16string& Name) {
  Bytes Out;
  AppendText(Out, Name);
  return Out;
}

Bytes VersionBody(UINT16 BuildNumber, const std::u16string& Text) {
  // The build number is stored little-endian ahead of the text.
  Bytes Out{static_cast<uint8_t>(BuildNumber), static_cast<uint8_t>(BuildNumber >> 8)};
  static_assert(sizeof(EFI_VERSION_SECTION) - sizeof(EFI_COMMON_SECTION_HEADER) == 2,
                "the version text follows the 16-bit build number");
  AppendText(Out, Text);
  return Out;
}

std::optional<Bytes> FfsFileBuild(const EFI_GUID& Name, EFI_FV_FILETYPE Type,
                                  const std::vector<Bytes>& Sections) {
  Bytes Data;
  // Offsets are counted from the start of the file's data; with 4-byte alignment, a 6-byte first
  // section puts the second at data offset 8.
  for (const Bytes& Section : Sections) {
    // Pad bytes between sections are zero.
    Data.resize(AlignUp(Data.size(), EFI_SECTION_ALIGNMENT), 0);
    Data.insert(Data.end(), Section.begin(), Section.end());
  }
  const size_t Size = sizeof(EFI_FFS_FILE_HEADER) + Data.size();
  if (Size > EFI_FFS_MAX_FILE_SIZE) return std::nullopt;

  EFI_FFS_FILE_HEADER Header{};
  Header.Name = Name;
  Header.Type = Type;
  Header.Attributes = FFS_ATTRIB_CHECKSUM;
  Put24(Header.Size, Size);
  // The header checksum is taken with State and the file checksum at zero.
  Header.State = 0;
  Header.IntegrityCheck.File = 0;
  Header.IntegrityCheck.Header = 0;
  // With the other checksum fields at 0, this makes the header's bytes sum to 0 mod 256: a sum of
  // 0x37 gives 0xC9.
  Header.IntegrityCheck.Header = static_cast<UINT8>(
      0x100 - Sum8(reinterpret_cast<const uint8_t*>(&Header), sizeof Header));
  Header.IntegrityCheck.File = static_cast<UINT8>(0x100 - Sum8(Data.data(), Data.size()));
  // State is set only after both checksums, so it never counts in them.
  Header.State = EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID;

  Bytes Out;
  Append(Out, Header);
  Out.insert(Out.end(), Data.begin(), Data.end());
  return Out;
}

std::optional<Bytes> FvBuild(const std::vector<Bytes>& Files, UINT32 BlockSize) {
  if (BlockSize == 0 || BlockSize % EFI_FFS_FILE_ALIGNMENT != 0) return std::nullopt;
  // One block-map entry and the terminating one.
  constexpr size_t HeaderLength =
      sizeof(EFI_FIRMWARE_VOLUME_HEADER) + 2 * sizeof(EFI_FV_BLOCK_MAP_ENTRY);
  static_assert(HeaderLength % EFI_FFS_FILE_ALIGNMENT == 0, "the first file follows the header");

  Bytes Body;
  for (const Bytes& File : Files) {
    if (File.size() < sizeof(EFI_FFS_FILE_HEADER)) return std::nullopt;
    EFI_FFS_FILE_HEADER Header;
    std::memcpy(&Header, File.data(), sizeof Header);
    // A file's own size field must match its length, so a truncated or padded file is refused.
    if (Get24(Header.Size) != File.size()) return std::nullopt;
    // Erased bytes are 0xFF in this volume, so the gap before a file is too.
    Body.resize(AlignUp(HeaderLength + Body.size(), EFI_FFS_FILE_ALIGNMENT) - HeaderLength, 0xFF);
    const size_t At = Body.size();
    Body.insert(Body.end(), File.begin(), File.end());
    // Erase polarity 1: the state bits that are set in positive logic are stored cleared.
    Body[At + offsetof(EFI_FFS_FILE_HEADER, State)] = static_cast<UINT8>(~Header.State);
  }

  const size_t Used = HeaderLength + Body.size();
  // Rounded up to whole blocks: 100 bytes used in 64-byte blocks give 2 blocks and a length of
  // 128.
  const size_t Blocks = (Used + BlockSize - 1) / BlockSize;
  const size_t Length = Blocks * BlockSize;
  if (Blocks > UINT32_MAX) return std::nullopt;

  EFI_FIRMWARE_VOLUME_HEADER Header{};
  Header.FileSystemGuid = EFI_FIRMWARE_FILE_SYSTEM2_GUID;
  Header.FvLength = Length;
  Header.Signature = EFI_FVH_SIGNATURE;
  Header.Attributes = EFI_FVB2_READ_ENABLED_CAP | EFI_FVB2_READ_STATUS | EFI_FVB2_MEMORY_MAPPED |
                      EFI_FVB2_ERASE_POLARITY | EFI_FVB2_ALIGNMENT_8;
  Header.HeaderLength = HeaderLength;
  Header.Checksum = 0;
  Header.ExtHeaderOffset = 0;
  Header.Revision = EFI_FVH_REVISION;

  Bytes Out;
  Append(Out, Header);
  Append(Out, EFI_FV_BLOCK_MAP_ENTRY{static_cast<UINT32>(Blocks), BlockSize});
  Append(Out, EFI_FV_BLOCK_MAP_ENTRY{0, 0});
  // The checksum field is still 0 when summed, so the stored value makes the header and block map
  // sum to 0 as 16-bit words.
  const UINT16 Checksum = static_cast<UINT16>(0x10000 - Sum16(Out.data(), Out.size()));
  std::memcpy(&Out[offsetof(EFI_FIRMWARE_VOLUME_HEADER, Checksum)], &Checksum, sizeof Checksum);
  Out.insert(Out.end(), Body.begin(), Body.end());
  // Pads out to the end of the last block with erased bytes.
  Out.resize(Length, 0xFF);
  return Out;
}

}  // namespace kit
