/*
 * Parses just enough of a PE32+ x86-64 image to compare two of them. ReadPeImage walks the MZ
 * header, the PE signature, the COFF header and the optional header to the section table, checking
 * that each field lies within the bytes and resolving long names through LongName.
 * LoadedContentsDiffer reads both images and compares, section by section, what the loader would
 * place. Header fields are read through PeLoad, so a short or corrupt file yields a message
 * through PeFail rather than a read past its end; size caps bound the work.
 */
#include "tool/boot/PeSections.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace pctool {
namespace {

// Little-endian reads bounded by the buffer; false when the field does not lie inside it.
template <typename T>
bool PeLoad(std::span<const uint8_t> Bytes, uint64_t Offset, T& Value) {
  // Two tests, so Offset + sizeof(T) is never computed and cannot overflow. Example: with 100
  // bytes, a uint32_t at 96 fits (100 - 96 = 4); one at 97 does not.
  if (Offset > Bytes.size() || Bytes.size() - Offset < sizeof(T)) return false;
  Value = 0;
  for (size_t I = 0; I < sizeof(T); I++) Value |= static_cast<T>(static_cast<T>(Bytes[Offset + I]) << (8 * I));
  return true;
}

// Sets Why when the caller asked for it and returns false, so a check can fail and explain itself
// in one return.
bool PeFail(std::string* Why, const std::string& Text) {
  if (Why != nullptr) *Why = Text;
  return false;
}

// PE32+ optional-header magic and the x86-64 machine type; any other magic or machine is refused.
constexpr uint16_t PePlusMagic = 0x20B;
constexpr uint16_t MachineX64 = 0x8664;
// Fixed sizes of a section header and of a COFF symbol record.
constexpr size_t SectionHeaderBytes = 40;
constexpr size_t SymbolBytes = 18;
constexpr size_t MaxSections = 96;  // the format's own limit is 96 for images
constexpr uint32_t MaxSectionBytes = 64u << 20;  // far past any driver; keeps a comparison short

// "/N": the name at offset N of the string table that follows the symbol table.
bool LongName(std::span<const uint8_t> Bytes, uint32_t SymbolTable, uint32_t Symbols, const std::string& Short,
              std::string& Name, std::string* Why) {
  // Short is "/" followed by decimal digits, and "/" alone means offset 0. Example: "/4", symbol
  // table at 0x1000 with 2 symbols: the name starts at 0x1000 + 2 * 18 + 4 = 0x1028 and runs to
  // the next zero byte.
  uint64_t Offset = 0;
  for (size_t I = 1; I < Short.size(); I++) {
    if (Short[I] < '0' || Short[I] > '9') return PeFail(Why, "section name " + Short + " is neither a name nor /offset");
    Offset = Offset * 10 + static_cast<uint64_t>(Short[I] - '0');
  }
  if (SymbolTable == 0) return PeFail(Why, "section name " + Short + " but the image has no string table");
  // Computed in 64 bits, so a large table offset and symbol count cannot wrap.
  const uint64_t Start = uint64_t{SymbolTable} + uint64_t{Symbols} * SymbolBytes + Offset;
  Name.clear();
  for (uint64_t At = Start;; At++) {
    if (At >= Bytes.size()) return PeFail(Why, "section name " + Short + " runs past the end of the file");
    if (Bytes[At] == 0) break;
    // The 255-character cap bounds the walk when a terminator is far away or missing.
    if (Name.size() == 255) return PeFail(Why, "section name " + Short + " is longer than 255 characters");
    Name.push_back(static_cast<char>(Bytes[At]));
  }
  return true;
}

// The bytes the loader puts at a section's addresses: its raw data, then zeros to VirtualSize.
uint8_t LoadedByte(std::span<const uint8_t> Bytes, const PeSection& S, uint32_t Index) {
  // Past RawSize the loader fills with zeros. RawOffset + RawSize was checked against the file by
  // ReadPeImage, so the raw read stays inside Bytes.
  return Index < S.RawSize ? Bytes[S.RawOffset + Index] : 0;
}

std::string PeHex(uint64_t Value) {
  char Text[24];
  std::snprintf(Text, sizeof Text, "0x%llX", static_cast<unsigned long long>(Value));
  return Text;
}

}  // namespace

// Each header is found from the one before: the offset at 0x3C locates the signature, the COFF
// header follows it 4 bytes on, the optional header follows the COFF header's 20 bytes, and the
// section table starts OptionalSize bytes after that.
std::optional<PeImage> ReadPeImage(std::span<const uint8_t> Bytes, std::string* Why) {
  uint16_t Mz = 0;
  uint32_t Pe = 0;
  if (!PeLoad(Bytes, 0, Mz) || Mz != 0x5A4D || !PeLoad(Bytes, 0x3C, Pe)) {
    PeFail(Why, "not a PE image (no MZ header)");
    return std::nullopt;
  }
  uint32_t Signature = 0;
  uint16_t Machine = 0, Count = 0, OptionalSize = 0, Magic = 0;
  uint32_t SymbolTable = 0, Symbols = 0;
  if (!PeLoad(Bytes, Pe, Signature) || Signature != 0x00004550) {
    PeFail(Why, "not a PE image (no PE signature where the MZ header points)");
    return std::nullopt;
  }
  const uint64_t Coff = uint64_t{Pe} + 4, Optional = Coff + 20;
  if (!PeLoad(Bytes, Coff, Machine) || !PeLoad(Bytes, Coff + 2, Count) || !PeLoad(Bytes, Coff + 8, SymbolTable) ||
      !PeLoad(Bytes, Coff + 12, Symbols) || !PeLoad(Bytes, Coff + 16, OptionalSize) || !PeLoad(Bytes, Optional, Magic)) {
    PeFail(Why, "the PE headers run past the end of the file");
    return std::nullopt;
  }
  if (Machine != MachineX64 || Magic != PePlusMagic) {
    PeFail(Why, "not a PE32+ image for x86-64");
    return std::nullopt;
  }
  PeImage Image;
  // EntryPoint lies at offset 16 and the 8-byte ImageBase at offset 24 of the optional header, so
  // at least 32 bytes must be declared.
  if (OptionalSize < 32 || !PeLoad(Bytes, Optional + 16, Image.EntryPoint) || !PeLoad(Bytes, Optional + 24, Image.ImageBase)) {
    PeFail(Why, "the optional header is too short for the image base");
    return std::nullopt;
  }
  // Checked before the loop, so a forged count cannot drive up to 65535 header reads.
  if (Count > MaxSections) {
    PeFail(Why, "the image says it has " + std::to_string(Count) + " sections; at most " + std::to_string(MaxSections));
    return std::nullopt;
  }
  const uint64_t Table = Optional + OptionalSize;
  for (uint16_t I = 0; I < Count; I++) {
    const uint64_t At = Table + uint64_t{I} * SectionHeaderBytes;
    // The same overflow-free bound test as PeLoad, for the whole 40-byte header, so the field
    // reads below cannot fail.
    if (At > Bytes.size() || Bytes.size() - At < SectionHeaderBytes) {
      PeFail(Why, "the section table runs past the end of the file");
      return std::nullopt;
    }
    PeSection S;
    const char* Name = reinterpret_cast<const char*>(Bytes.data() + At);
    // The 8-byte name field is zero-padded but need not be terminated; strnlen stops at 8.
    S.Name.assign(Name, strnlen(Name, 8));
    PeLoad(Bytes, At + 8, S.VirtualSize);
    PeLoad(Bytes, At + 12, S.VirtualAddress);
    PeLoad(Bytes, At + 16, S.RawSize);
    PeLoad(Bytes, At + 20, S.RawOffset);
    PeLoad(Bytes, At + 36, S.Characteristics);
    // The short name is passed as a copy because LongName clears Name, here the same string,
    // before filling it.
    if (!S.Name.empty() && S.Name[0] == '/' && !LongName(Bytes, SymbolTable, Symbols, std::string(S.Name), S.Name, Why)) {
      return std::nullopt;
    }
    if (S.VirtualSize > MaxSectionBytes) {
      PeFail(Why, "section " + S.Name + " says it holds " + std::to_string(S.VirtualSize) + " bytes; at most 64 MiB");
      return std::nullopt;
    }
    // In 64 bits, so offset plus size cannot wrap; this check keeps LoadedByte's raw reads in
    // bounds.
    if (uint64_t{S.RawOffset} + S.RawSize > Bytes.size()) {
      PeFail(Why, "section " + S.Name + "'s contents run past the end of the file");
      return std::nullopt;
    }
    Image.Sections.push_back(std::move(S));
  }
  return Image;
}

// Only Booted's sections drive the loop, so a section that only Symbols has is never looked at.
// The first difference, in Booted's section order, is the answer.
std::optional<std::string> LoadedContentsDiffer(std::span<const uint8_t> Booted, std::span<const uint8_t> Symbols) {
  std::string Why;
  const std::optional<PeImage> A = ReadPeImage(Booted, &Why);
  if (!A) return "the image: " + Why;
  const std::optional<PeImage> B = ReadPeImage(Symbols, &Why);
  if (!B) return "the symbol file: " + Why;
  if (A->ImageBase != B->ImageBase) return "image base " + PeHex(A->ImageBase) + " against " + PeHex(B->ImageBase);
  if (A->EntryPoint != B->EntryPoint) return "entry point " + PeHex(A->EntryPoint) + " against " + PeHex(B->EntryPoint);
  for (size_t Index = 0; Index < A->Sections.size(); Index++) {
    const PeSection& S = A->Sections[Index];
    if (S.Discardable()) continue;
    // Its counterpart has the same name and address; should several sections share both, the
    // n-th of them in one file pairs with the n-th in the other.
    size_t Earlier = 0;
    for (size_t I = 0; I < Index; I++) {
      Earlier += A->Sections[I].Name == S.Name && A->Sections[I].VirtualAddress == S.VirtualAddress;
    }
    // T is the matching section at S's address; Named is the first of that name at any address,
    // kept only so the message can give its address.
    const PeSection *T = nullptr, *Named = nullptr;
    for (const PeSection& Candidate : B->Sections) {
      if (Candidate.Name != S.Name) continue;
      if (Named == nullptr) Named = &Candidate;
      // Earlier counts down only over candidates at S's address, and once T is set the
      // short-circuit stops the countdown. Example: Booted has two .data sections at 0x3000; for
      // the second, Earlier is 1, so Symbols' first match is passed over and its second taken.
      if (Candidate.VirtualAddress == S.VirtualAddress && T == nullptr && Earlier-- == 0) T = &Candidate;
    }
    if (Named == nullptr) return "section " + S.Name + " is missing from the symbol file";
    if (T == nullptr) {
      return "section " + S.Name + " at " + PeHex(S.VirtualAddress) + " against " + PeHex(Named->VirtualAddress);
    }
    if (T->VirtualSize < S.VirtualSize) return "section " + S.Name + " is shorter in the symbol file";
    // Past both sections' raw bytes both read as zeros: only the raw bytes are compared, so the
    // time follows the files' sizes, not the sizes the headers claim.
    const uint32_t Stored = std::max(std::min(S.RawSize, S.VirtualSize), std::min(T->RawSize, S.VirtualSize));
    for (uint32_t I = 0; I < Stored; I++) {
      if (LoadedByte(Booted, S, I) != LoadedByte(Symbols, *T, I)) {
        return "section " + S.Name + " differs at " + PeHex(uint64_t{S.VirtualAddress} + I);
      }
    }
  }
  return std::nullopt;
}

}  // namespace pctool
