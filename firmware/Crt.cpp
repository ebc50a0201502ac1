// The compiler may turn copies and fills into calls to these three functions even in
// freestanding code; the image has no C library, so it defines them itself. Plain byte loops:
// the compiler does not rewrite a loop inside a function of these names into a call to itself.
#include <stddef.h>

extern "C" {

void* memcpy(void* Destination, const void* Source, size_t Length) {
  auto* D = static_cast<unsigned char*>(Destination);
  const auto* S = static_cast<const unsigned char*>(Source);
  for (size_t Index = 0; Index < Length; Index++) {
    D[Index] = S[Index];
  }
  return Destination;
}

void* memmove(void* Destination, const void* Source, size_t Length) {
  auto* D = static_cast<unsigned char*>(Destination);
  const auto* S = static_cast<const unsigned char*>(Source);
  if (D < S) {
    for (size_t Index = 0; Index < Length; Index++) {
      D[Index] = S[Index];
    }
  } else {
    for (size_t Index = Length; Index > 0; Index--) {
      D[Index - 1] = S[Index - 1];
    }
  }
  return Destination;
}

void* memset(void* Buffer, int Value, size_t Length) {
  auto* B = static_cast<unsigned char*>(Buffer);
  for (size_t Index = 0; Index < Length; Index++) {
    B[Index] = static_cast<unsigned char>(Value);
  }
  return Buffer;
}

}  // extern "C"
