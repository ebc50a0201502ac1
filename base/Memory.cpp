/*
 * Stateless byte-level copy, zero, fill and compare, plus 16-byte GUID equality and copy,
 * list-anchor setup and 64-by-32-bit arithmetic. Copy and zero move eight bytes at a time through
 * unaligned loads and stores, then finish the remainder one byte at a time.
 */
#include "base/Primitives.h"

VOID* MemCopy(VOID* Destination, const VOID* Source, UINTN Length) {
  auto* D = static_cast<UINT8*>(Destination);
  const auto* S = static_cast<const UINT8*>(Source);
  if (Length == 0 || D == S) {
    return Destination;
  }
  const UINTN Src = reinterpret_cast<UINTN>(S);
  const UINTN Dst = reinterpret_cast<UINTN>(D);
  // Copies forward when the source is at or above the destination, or ends before it. For example,
  // Src 100 and Dst 104 with Length 4 gives 103 < 104, so forward; with Length 8 the last source
  // byte is 107, so the copy runs backward.
  if (Src >= Dst || Src + Length - 1 < Dst) {
    // Each word is loaded before it is stored, so a source above the destination is safe too.
    UINTN Words = Length / 8;
    for (UINTN Index = 0; Index < Words; Index++) {
      UnalignedStore64(D + Index * 8, UnalignedLoad64(S + Index * 8));
    }
    for (UINTN Index = Words * 8; Index < Length; Index++) {
      D[Index] = S[Index];
    }
  } else {
    // Copying from the last byte down reads each overlapping source byte before the destination
    // write reaches it.
    for (UINTN Index = Length; Index > 0; Index--) {
      D[Index - 1] = S[Index - 1];
    }
  }
  return Destination;
}

VOID* MemZero(VOID* Buffer, UINTN Length) {
  auto* B = static_cast<UINT8*>(Buffer);
  UINTN Words = Length / 8;
  for (UINTN Index = 0; Index < Words; Index++) {
    UnalignedStore64(B + Index * 8, 0);
  }
  for (UINTN Index = Words * 8; Index < Length; Index++) {
    B[Index] = 0;
  }
  return Buffer;
}

VOID* MemFill(VOID* Buffer, UINTN Length, UINT8 Value) {
  auto* B = static_cast<UINT8*>(Buffer);
  for (UINTN Index = 0; Index < Length; Index++) {
    B[Index] = Value;
  }
  return Buffer;
}

INT64 MemCompare(const VOID* First, const VOID* Second, UINTN Length) {
  if (Length == 0 || First == Second) {
    return 0;
  }
  const auto* A = static_cast<const UINT8*>(First);
  const auto* B = static_cast<const UINT8*>(Second);
  UINTN Index = 0;
  // Stopping at Length - 1 keeps Index in range, and the final pair is subtracted whether or not
  // it matches. For "ab" against "ac" the loop stops at 1 and the result is 'b' - 'c' = -1.
  while (Index < Length - 1 && A[Index] == B[Index]) {
    Index++;
  }
  return static_cast<INT64>(A[Index]) - static_cast<INT64>(B[Index]);
}

BOOLEAN GuidEqual(const EFI_GUID* First, const EFI_GUID* Second) {
  // Compares the 16 bytes as two 8-byte halves.
  return UnalignedLoad64(First) == UnalignedLoad64(Second) &&
                 UnalignedLoad64(reinterpret_cast<const UINT8*>(First) + 8) ==
                     UnalignedLoad64(reinterpret_cast<const UINT8*>(Second) + 8)
             ? TRUE
             : FALSE;
}

EFI_GUID* GuidCopy(EFI_GUID* Destination, const EFI_GUID* Source) {
  UnalignedStore64(Destination, UnalignedLoad64(Source));
  UnalignedStore64(reinterpret_cast<UINT8*>(Destination) + 8,
                   UnalignedLoad64(reinterpret_cast<const UINT8*>(Source) + 8));
  return Destination;
}

LIST_ENTRY* ListHeadInit(LIST_ENTRY* Anchor) {
  Anchor->ForwardLink = Anchor;
  Anchor->BackLink = Anchor;
  return Anchor;
}

UINT64 Mul64x32(UINT64 Value, UINT32 Factor) { return Value * Factor; }

// Remainder is optional; passing nullptr skips it.
UINT64 DivRem64x32(UINT64 Dividend, UINT32 Divisor, UINT32* Remainder) {
  if (Remainder != nullptr) {
    *Remainder = static_cast<UINT32>(Dividend % Divisor);
  }
  return Dividend / Divisor;
}
