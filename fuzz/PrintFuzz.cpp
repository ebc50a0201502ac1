// Fuzzes the print engine with arbitrary format strings in both widths, arbitrary integer
// arguments, valid or missing string/GUID/time arguments and arbitrary buffer sizes.
//
// Input layout (missing bytes read as 0):
//   [0]      bit 0: UCS-2 format, bit 1: UCS-2 output
//   [1..2]   buffer size in characters (low 11 bits)
//   [3]      bit i: a pointer argument in slot i is missing
//   [4..67]  eight 64-bit slots; a pointer slot's bytes become its string's characters
//   [68..83] the GUID argument, [84..99] the EFI_TIME argument
//   [100..]  the format: bytes, or 16-bit characters low byte first
//
// Checks: nothing is stored outside the buffer (canaries on both sides, ASan), the format is
// read no further than its terminator (exactly sized heap copy), a small buffer receives a
// prefix of what a large one does, and CountOnly returns what a large enough buffer stores.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "base/Print.h"
#include "uefi/Time.h"

namespace {

constexpr size_t SlotCount = 8;
constexpr size_t HeaderSize = 100;
constexpr uint8_t Canary = 0xC5;
constexpr size_t CanaryBytes = 32;
// Counts past this are checked only against the small buffer, which they must fill.
constexpr UINTN LargestCheckedCount = 1 << 16;

enum class SlotKind { Integer, Ascii, Wide, Guid, Time };

[[noreturn]] void Fail(const char* What) {
  std::fprintf(stderr, "PrintFuzz: %s\n", What);
  std::abort();
}

struct Input {
  const uint8_t* Data;
  size_t Size;
  uint8_t At(size_t Index) const { return Index < Size ? Data[Index] : 0; }
  uint64_t Slot(size_t Slot) const {
    uint64_t Value = 0;
    for (size_t Byte = 0; Byte < 8; Byte++)
      Value |= uint64_t{At(4 + Slot * 8 + Byte)} << (Byte * 8);
    return Value;
  }
};

// Which slots the format reads, and as what; mirrors the engine's argument consumption only
// ('*' and the conversion character), so pointer slots can be given valid fixtures. Returns the
// format length to keep: a conversion that would need a ninth slot is cut off with what follows,
// since the engine would read past the eight slots passed.
size_t AssignSlots(const std::vector<uint16_t>& Format, SlotKind* Kinds) {
  size_t Index = 0;
  size_t Slot = 0;
  auto At = [&](size_t I) -> uint16_t { return I < Format.size() ? Format[I] : 0; };
  auto Take = [&](SlotKind Kind) {
    if (Slot == SlotCount) return false;
    Kinds[Slot++] = Kind;
    return true;
  };
  while (At(Index) != 0) {
    size_t Start = Index;
    if (At(Index++) != '%') continue;
    bool Fits = true;
    uint16_t C;
    for (;; Index++) {
      C = At(Index);
      if (C == '*') {
        if (!(Fits = Take(SlotKind::Integer))) break;
      } else if (!(C == '-' || C == '+' || C == ' ' || C == ',' || C == 'l' || C == 'L' ||
                   C == '.' || (C >= '0' && C <= '9'))) {
        break;
      }
    }
    if (Fits && C != 0) {
      Index++;
      switch (C) {
        case 'd':
        case 'u':
        case 'x':
        case 'X':
        case 'p':
        case 'c':
        case 'r':
          Fits = Take(SlotKind::Integer);
          break;
        case 'a':
          Fits = Take(SlotKind::Ascii);
          break;
        case 's':
        case 'S':
          Fits = Take(SlotKind::Wide);
          break;
        case 'g':
          Fits = Take(SlotKind::Guid);
          break;
        case 't':
          Fits = Take(SlotKind::Time);
          break;
        default:
          break;
      }
    }
    if (!Fits) return Start;
  }
  return Format.size();
}

UINTN Call(VOID* Buffer, UINTN Size, UINTN Flags, const VOID* Format, const UINT64* S) {
  return FormatWithFlags(Buffer, Size, Flags, Format, S[0], S[1], S[2], S[3], S[4], S[5], S[6],
                         S[7]);
}

// An output buffer of Size characters with canaries on both sides, on the heap so ASan sees
// any store outside the whole block as well.
struct GuardedBuffer {
  std::vector<uint8_t> Block;
  size_t Bytes;
  GuardedBuffer(size_t Characters, size_t CharSize)
      : Block(Characters * CharSize + 2 * CanaryBytes, Canary), Bytes(Characters * CharSize) {}
  VOID* Data() { return Block.data() + CanaryBytes; }
  void CheckCanaries() const {
    for (size_t I = 0; I < CanaryBytes; I++) {
      if (Block[I] != Canary || Block[CanaryBytes + Bytes + I] != Canary)
        Fail("store outside the buffer");
    }
  }
  uint16_t Char(size_t Index, size_t CharSize) const {
    const uint8_t* P = Block.data() + CanaryBytes + Index * CharSize;
    return CharSize == 2 ? static_cast<uint16_t>(P[0] | (P[1] << 8)) : P[0];
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  Input In{Data, Size};
  const bool WideFormat = (In.At(0) & 1) != 0;
  const bool WideOutput = (In.At(0) & 2) != 0;
  const UINTN Flags = (WideFormat ? FormatWide : 0) | (WideOutput ? OutputWide : 0);
  const size_t CharSize = WideOutput ? 2 : 1;
  const UINTN BufferSize = (In.At(1) | (In.At(2) << 8)) & 0x7FF;

  std::vector<uint16_t> Format;
  for (size_t I = HeaderSize; I < Size; I += WideFormat ? 2 : 1) {
    uint16_t C = WideFormat ? static_cast<uint16_t>(In.At(I) | (In.At(I + 1) << 8)) : In.At(I);
    if (C == 0) break;
    Format.push_back(C);
  }
  SlotKind Kinds[SlotCount] = {};
  Format.resize(AssignSlots(Format, Kinds));

  // The format in a block exactly as long as it and its terminator.
  const size_t FormatChars = Format.size() + 1;
  std::unique_ptr<uint8_t[]> FormatBlock(new uint8_t[FormatChars * (WideFormat ? 2 : 1)]);
  for (size_t I = 0; I < FormatChars; I++) {
    uint16_t C = I < Format.size() ? Format[I] : 0;
    if (WideFormat) {
      FormatBlock[I * 2] = static_cast<uint8_t>(C);
      FormatBlock[I * 2 + 1] = static_cast<uint8_t>(C >> 8);
    } else {
      FormatBlock[I] = static_cast<uint8_t>(C);
    }
  }

  // Every fixture sits in its own exactly sized heap block.
  std::unique_ptr<EFI_GUID> Guid(new EFI_GUID);
  std::unique_ptr<EFI_TIME> Time(new EFI_TIME);
  for (size_t I = 0; I < 16; I++) {
    reinterpret_cast<uint8_t*>(Guid.get())[I] = In.At(68 + I);
    reinterpret_cast<uint8_t*>(Time.get())[I] = In.At(84 + I);
  }
  std::vector<std::unique_ptr<uint8_t[]>> Strings;
  UINT64 Slots[SlotCount] = {};
  for (size_t S = 0; S < SlotCount; S++) {
    uint64_t Value = In.Slot(S);
    bool Missing = (In.At(3) >> S & 1) != 0;
    const VOID* Pointer = nullptr;
    switch (Kinds[S]) {
      case SlotKind::Integer:
        Slots[S] = Value;
        continue;
      case SlotKind::Ascii: {
        size_t Length = 0;
        while (Length < 8 && (Value >> (Length * 8) & 0xFF) != 0) Length++;
        Strings.emplace_back(new uint8_t[Length + 1]);
        std::memcpy(Strings.back().get(), &Value, Length);
        Strings.back()[Length] = 0;
        Pointer = Strings.back().get();
        break;
      }
      case SlotKind::Wide: {
        size_t Length = 0;
        while (Length < 4 && (Value >> (Length * 16) & 0xFFFF) != 0) Length++;
        Strings.emplace_back(new uint8_t[(Length + 1) * 2]);
        std::memcpy(Strings.back().get(), &Value, Length * 2);
        Strings.back()[Length * 2] = 0;
        Strings.back()[Length * 2 + 1] = 0;
        Pointer = Strings.back().get();
        break;
      }
      case SlotKind::Guid:
        Pointer = Guid.get();
        break;
      case SlotKind::Time:
        Pointer = Time.get();
        break;
    }
    Slots[S] = Missing ? 0 : reinterpret_cast<UINT64>(Pointer);
  }

  const UINTN Count = Call(nullptr, 0, Flags | CountOnly, FormatBlock.get(), Slots);

  GuardedBuffer Small(BufferSize, CharSize);
  const UINTN Stored = Call(Small.Data(), BufferSize, Flags, FormatBlock.get(), Slots);
  Small.CheckCanaries();
  if (BufferSize == 0) {
    if (Stored != 0) Fail("a refused call returned a count");
    for (uint8_t B : Small.Block)
      if (B != Canary) Fail("a refused call stored");
    return 0;
  }
  const UINTN Expected = Count < BufferSize - 1 ? Count : BufferSize - 1;
  if (Stored != Expected) {
    std::fprintf(stderr, "PrintFuzz: counted %llu, stored %llu in %llu characters\n",
                 static_cast<unsigned long long>(Count), static_cast<unsigned long long>(Stored),
                 static_cast<unsigned long long>(BufferSize));
    Fail("a small buffer did not receive the counted text up to its room");
  }
  if (Small.Char(Stored, CharSize) != 0) Fail("missing terminator");
  for (size_t I = (Stored + 1) * CharSize; I < Small.Bytes; I++) {
    if (Small.Block[CanaryBytes + I] != Canary) Fail("store past the terminator");
  }

  if (Count < LargestCheckedCount) {
    GuardedBuffer Large(Count + 1, CharSize);
    if (Call(Large.Data(), Count + 1, Flags, FormatBlock.get(), Slots) != Count) {
      Fail("CountOnly differs from what a large enough buffer stores");
    }
    Large.CheckCanaries();
    for (UINTN I = 0; I < Stored; I++) {
      if (Large.Char(I, CharSize) != Small.Char(I, CharSize)) Fail("truncated text is no prefix");
    }
  }
  return 0;
}
