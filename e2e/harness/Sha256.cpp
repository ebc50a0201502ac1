/*
 * Computes a SHA-256 digest in one pass. Whole 64-byte blocks of the message go straight to the
 * compression function, and the rest is padded in a local buffer of one or two blocks. The state
 * is eight 32-bit words, read and written big-endian, and nothing is kept between calls.
 */
#include "e2e/harness/Sha256.h"

namespace e2e {
namespace {

constexpr UINT32 Sha256RoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr UINT32 Sha256Initial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// Right rotation; callers pass 2 to 25 bits, so the shift by 32 - Bits stays below 32.
inline UINT32 Sha256Rotate(UINT32 Value, unsigned Bits) { return (Value >> Bits) | (Value << (32 - Bits)); }

VOID Sha256Block(UINT32 (&State)[8], const UINT8* Block) {
  UINT32 W[64];
  // The block's 16 words are read big-endian.
  for (UINTN Index = 0; Index < 16; Index++) {
    W[Index] = (static_cast<UINT32>(Block[4 * Index]) << 24) | (static_cast<UINT32>(Block[4 * Index + 1]) << 16) |
               (static_cast<UINT32>(Block[4 * Index + 2]) << 8) | Block[4 * Index + 3];
  }
  // The schedule extends the 16 words to 64, each built from four earlier ones.
  for (UINTN Index = 16; Index < 64; Index++) {
    const UINT32 S0 = Sha256Rotate(W[Index - 15], 7) ^ Sha256Rotate(W[Index - 15], 18) ^ (W[Index - 15] >> 3);
    const UINT32 S1 = Sha256Rotate(W[Index - 2], 17) ^ Sha256Rotate(W[Index - 2], 19) ^ (W[Index - 2] >> 10);
    W[Index] = W[Index - 16] + S0 + W[Index - 7] + S1;
  }
  UINT32 A = State[0], B = State[1], C = State[2], D = State[3], E = State[4], F = State[5], G = State[6], H = State[7];
  for (UINTN Index = 0; Index < 64; Index++) {
    const UINT32 Sum1 = Sha256Rotate(E, 6) ^ Sha256Rotate(E, 11) ^ Sha256Rotate(E, 25);
    const UINT32 Choice = (E & F) ^ (~E & G);
    const UINT32 T1 = H + Sum1 + Choice + Sha256RoundConstants[Index] + W[Index];
    const UINT32 Sum0 = Sha256Rotate(A, 2) ^ Sha256Rotate(A, 13) ^ Sha256Rotate(A, 22);
    const UINT32 Majority = (A & B) ^ (A & C) ^ (B & C);
    const UINT32 T2 = Sum0 + Majority;
    H = G;
    G = F;
    F = E;
    E = D + T1;
    D = C;
    C = B;
    B = A;
    A = T1 + T2;
  }
  // The compressed values are added into the running state, which carries over to the next block.
  State[0] += A;
  State[1] += B;
  State[2] += C;
  State[3] += D;
  State[4] += E;
  State[5] += F;
  State[6] += G;
  State[7] += H;
}

}  // namespace

VOID Sha256Digest(const UINT8* Message, UINT64 Size, UINT8 (&Digest)[Sha256DigestSize]) {
  UINT32 State[8];
  for (UINTN Index = 0; Index < 8; Index++) State[Index] = Sha256Initial[Index];
  UINT64 Done = 0;
  // Size - Done cannot wrap, because Done advances only while at least 64 bytes remain.
  for (; Size - Done >= 64; Done += 64) Sha256Block(State, Message + Done);
  // The tail, the 0x80 marker and the message's length in bits, in one or two blocks.
  UINT8 Tail[128];
  const UINTN Left = static_cast<UINTN>(Size - Done);
  // The whole tail buffer is zeroed past the leftover bytes, which supplies the padding zeros.
  for (UINTN Index = 0; Index < sizeof Tail; Index++) Tail[Index] = Index < Left ? Message[Done + Index] : 0;
  Tail[Left] = 0x80;
  // The 0x80 byte and the 8-byte length need Left + 9 bytes, so Left 55 fits one block and Left 56
  // needs two. Size 3 gives a 64-byte tail with 24 in its last byte.
  const UINTN TailSize = Left < 56 ? 64 : 128;
  const UINT64 Bits = Size * 8;
  // The length in bits goes big-endian into the last 8 bytes of the tail.
  for (UINTN Index = 0; Index < 8; Index++) Tail[TailSize - 1 - Index] = static_cast<UINT8>(Bits >> (8 * Index));
  Sha256Block(State, Tail);
  if (TailSize == 128) Sha256Block(State, Tail + 64);
  // The digest is the final state written out big-endian.
  for (UINTN Index = 0; Index < 8; Index++) {
    Digest[4 * Index] = static_cast<UINT8>(State[Index] >> 24);
    Digest[4 * Index + 1] = static_cast<UINT8>(State[Index] >> 16);
    Digest[4 * Index + 2] = static_cast<UINT8>(State[Index] >> 8);
    Digest[4 * Index + 3] = static_cast<UINT8>(State[Index]);
  }
}

}  // namespace e2e
