/*
 * Parses and builds HII data: string packages made of UCS-2, skip and end blocks; package blocks
 * led by a 32-bit length; and package lists led by a GUID and a length, whose string packages are
 * parsed further. Each parser resets its output and returns false with a message in Error at the
 * first problem. Reads are bounded by the declared length, which must itself fit within Size.
 * EncodeStringPackage writes the layout ParseStringPackage reads, using SKIP2 blocks for missing
 * IDs.
 */
#include "sim/StringPackage.h"

#include <cstring>

namespace sim {
namespace {

uint32_t Le16(const uint8_t* P) { return P[0] | (P[1] << 8); }
uint32_t Le24(const uint8_t* P) { return P[0] | (P[1] << 8) | (P[2] << 16); }
// The top byte is cast before shifting by 24 so the result stays unsigned.
uint32_t Le32(const uint8_t* P) { return Le24(P) | (static_cast<uint32_t>(P[3]) << 24); }

// Example: 0x1f gives "0x1f" and 0 gives "0x0", since the loop runs at least once.
std::string LowerHex(size_t Value) {
  static const char Digits[] = "0123456789abcdef";
  std::string Text;
  do {
    Text.insert(Text.begin(), Digits[Value & 0xF]);
    Value >>= 4;
  } while (Value != 0);
  return "0x" + Text;
}

// Lets each check set Error and return false in one statement.
bool Fail(std::string& Error, const std::string& Reason) {
  Error = Reason;
  return false;
}

}  // namespace

bool ParseStringPackage(const uint8_t* Data, size_t Size, StringPackage& Out, std::string& Error) {
  Out = StringPackage{};
  if (Size < sizeof(EFI_HII_PACKAGE_HEADER)) return Fail(Error, "string package shorter than its header");
  // The package header's first three bytes hold the length and the fourth holds the type.
  const size_t Length = Le24(Data);
  if (Data[3] != EFI_HII_PACKAGE_STRINGS) return Fail(Error, "not a string package (type " + LowerHex(Data[3]) + ")");
  if (Length > Size) return Fail(Error, "string package length " + std::to_string(Length) + " beyond the data");
  if (Length < StringPackageLanguageOffset + 1) return Fail(Error, "string package too short for its header");
  // HdrSize and StringInfoOffset are 32-bit fields at offsets 4 and 8; the language tag must start
  // inside the header, and the blocks must start at or after its end.
  const size_t HdrSize = Le32(Data + 4);
  const size_t StringInfoOffset = Le32(Data + 8);
  if (HdrSize < StringPackageLanguageOffset + 1 || HdrSize > Length) {
    return Fail(Error, "string package header size " + std::to_string(HdrSize) + " out of range");
  }
  if (StringInfoOffset < HdrSize || StringInfoOffset > Length) {
    return Fail(Error, "string information offset " + std::to_string(StringInfoOffset) + " out of range");
  }
  Out.LanguageName = static_cast<EFI_STRING_ID>(Le16(Data + 44));
  size_t At = StringPackageLanguageOffset;
  while (At < HdrSize && Data[At] != 0) Out.Language += static_cast<char>(Data[At++]);
  // Reaching HdrSize before a NUL means the tag has no terminator inside the header.
  if (At == HdrSize) return Fail(Error, "language tag not terminated inside the header");
  if (Out.Language.empty()) return Fail(Error, "empty language tag");

  // IDs start at 1; each UCS2 block takes one ID and each skip block takes Count of them. Example:
  // UCS2, SKIP1 with 3, then END gives text for ID 1, skips IDs 2 to 4, and sets EndId to 5.
  uint32_t Id = 1;
  At = StringInfoOffset;
  for (;;) {
    if (At >= Length) return Fail(Error, "string blocks end without an END block");
    // Checked before each block so an ID past 65535 is never truncated into an EFI_STRING_ID.
    if (Id > 0xFFFF) return Fail(Error, "string IDs run past 65535");
    const uint8_t Type = Data[At];
    const size_t BlockAt = At;
    if (Type == EFI_HII_SIBT_END) {
      Out.Blocks.push_back({Type, static_cast<EFI_STRING_ID>(Id), 0});
      Out.EndId = static_cast<EFI_STRING_ID>(Id);
      return true;
    }
    if (Type == EFI_HII_SIBT_STRING_UCS2) {
      std::u16string Text;
      At++;
      for (;;) {
        // Length - At cannot underflow here, since At never passes Length in this loop.
        if (Length - At < 2) return Fail(Error, "UCS2 text at " + LowerHex(BlockAt) + " runs past the package");
        const char16_t C = static_cast<char16_t>(Le16(Data + At));
        At += 2;
        if (C == 0) break;
        Text += C;
      }
      Out.Texts[static_cast<EFI_STRING_ID>(Id)] = std::move(Text);
      // The block's third field is how many IDs it covers: 1 for text, Count for skips, 0 for END.
      Out.Blocks.push_back({Type, static_cast<EFI_STRING_ID>(Id), 1});
      Id++;
    } else if (Type == EFI_HII_SIBT_SKIP1 || Type == EFI_HII_SIBT_SKIP2) {
      const size_t CountSize = Type == EFI_HII_SIBT_SKIP1 ? 1 : 2;
      if (Length - At < 1 + CountSize) return Fail(Error, "skip block at " + LowerHex(BlockAt) + " runs past the package");
      const uint32_t Count = CountSize == 1 ? Data[At + 1] : Le16(Data + At + 1);
      At += 1 + CountSize;
      Out.Blocks.push_back({Type, static_cast<EFI_STRING_ID>(Id), static_cast<uint16_t>(Count)});
      Id += Count;
    } else {
      return Fail(Error, "unsupported string block type " + LowerHex(Type) + " at " + LowerHex(BlockAt));
    }
  }
}

namespace {

// Packages from At up to End (exclusive). A package list (WantEnd) must close with the end
// package as its last four bytes; a package block holds none.
bool ParsePackages(const uint8_t* Data, size_t At, size_t End, bool WantEnd,
                   std::vector<Package>& Out, std::string& Error) {
  for (;;) {
    if (At == End) {
      if (WantEnd) return Fail(Error, "package list has no end package");
      return true;
    }
    if (End - At < sizeof(EFI_HII_PACKAGE_HEADER)) return Fail(Error, "package header at " + LowerHex(At) + " cut short");
    const size_t Length = Le24(Data + At);
    const uint8_t Type = Data[At + 3];
    // A package's 24-bit length includes its 4-byte header, so a length under 4 could never
    // advance At.
    if (Length < sizeof(EFI_HII_PACKAGE_HEADER) || Length > End - At) {
      return Fail(Error, "package at " + LowerHex(At) + " has length " + std::to_string(Length));
    }
    if (Type == EFI_HII_PACKAGE_END) {
      if (!WantEnd) return Fail(Error, "end package inside a package block");
      // ParsePackages returns without looking past the end package, so it must be the list's final
      // four bytes.
      if (Length != sizeof(EFI_HII_PACKAGE_HEADER) || At + Length != End) {
        return Fail(Error, "end package is not the last 4 bytes of the list");
      }
      return true;
    }
    // Each package is copied whole, header included.
    Out.push_back({Type, std::vector<uint8_t>(Data + At, Data + At + Length)});
    At += Length;
  }
}

}  // namespace

bool ParsePackageBlock(const uint8_t* Data, size_t Size, std::vector<Package>& Out,
                       std::string& Error) {
  Out.clear();
  if (Size < 4) return Fail(Error, "package block shorter than its length field");
  // The block's 32-bit length counts itself, so packages run from offset 4 to Length, and bytes
  // past Length are ignored.
  const size_t Length = Le32(Data);
  if (Length < 4 || Length > Size) return Fail(Error, "package block length " + std::to_string(Length) + " out of range");
  return ParsePackages(Data, 4, Length, false, Out, Error);
}

bool ParsePackageList(const uint8_t* Data, size_t Size, PackageList& Out, std::string& Error) {
  Out = PackageList{};
  if (Size < sizeof(EFI_HII_PACKAGE_LIST_HEADER)) return Fail(Error, "package list shorter than its header");
  std::memcpy(&Out.Guid, Data, sizeof(EFI_GUID));
  // The list length follows the 16-byte GUID.
  const size_t Length = Le32(Data + 16);
  if (Length < sizeof(EFI_HII_PACKAGE_LIST_HEADER) || Length > Size) {
    return Fail(Error, "package list length " + std::to_string(Length) + " out of range");
  }
  if (!ParsePackages(Data, sizeof(EFI_HII_PACKAGE_LIST_HEADER), Length, true, Out.Packages, Error)) {
    return false;
  }
  // Any malformed string package fails the whole list, and Out keeps what was parsed before it.
  for (const Package& P : Out.Packages) {
    if (P.Type != EFI_HII_PACKAGE_STRINGS) continue;
    StringPackage Strings;
    if (!ParseStringPackage(P.Bytes.data(), P.Bytes.size(), Strings, Error)) return false;
    Out.Strings.push_back(std::move(Strings));
  }
  return true;
}

std::vector<uint8_t> EncodeStringPackage(const StringPackage& Package) {
  // Header bytes before the language tag start as zero and are filled in once the length is known.
  std::vector<uint8_t> Out(StringPackageLanguageOffset, 0);
  Out.insert(Out.end(), Package.Language.begin(), Package.Language.end());
  Out.push_back(0);
  const size_t HeaderSize = Out.size();
  auto Put16 = [&](uint32_t V) {
    Out.push_back(static_cast<uint8_t>(V));
    Out.push_back(static_cast<uint8_t>(V >> 8));
  };
  // Example: texts for IDs 1 and 4 with EndId 6 give UCS2 1, SKIP2 of 2, UCS2 4, SKIP2 of 1, then
  // END; texts at or above EndId are not written.
  for (uint32_t Id = 1; Id < Package.EndId;) {
    auto Text = Package.Texts.find(static_cast<EFI_STRING_ID>(Id));
    if (Text != Package.Texts.end()) {
      Out.push_back(EFI_HII_SIBT_STRING_UCS2);
      for (char16_t C : Text->second) Put16(C);
      Put16(0);
      Id++;
      continue;
    }
    uint32_t Count = 0;
    while (Id + Count < Package.EndId && !Package.Texts.count(static_cast<EFI_STRING_ID>(Id + Count))) Count++;
    Out.push_back(EFI_HII_SIBT_SKIP2);
    Put16(Count);
    Id += Count;
  }
  Out.push_back(EFI_HII_SIBT_END);
  const size_t Length = Out.size();
  // Only the low 24 bits of the length fit in the header.
  Out[0] = static_cast<uint8_t>(Length);
  Out[1] = static_cast<uint8_t>(Length >> 8);
  Out[2] = static_cast<uint8_t>(Length >> 16);
  Out[3] = EFI_HII_PACKAGE_STRINGS;
  // HdrSize and StringInfoOffset are both HeaderSize, so the blocks start right after the language
  // tag's NUL.
  for (int I = 0; I < 4; I++) {
    Out[4 + I] = static_cast<uint8_t>(HeaderSize >> (8 * I));
    Out[8 + I] = static_cast<uint8_t>(HeaderSize >> (8 * I));
  }
  Out[44] = static_cast<uint8_t>(Package.LanguageName);
  Out[45] = static_cast<uint8_t>(Package.LanguageName >> 8);
  return Out;
}

}  // namespace sim
