// Firmware backend of the hardware facade: one instruction per access. Built into the image
// only; the host build links the simulator's backend instead.
#include "base/Hw.h"

UINT8 IoRead8(UINT16 Port) {
  UINT8 Value;
  __asm__ __volatile__("inb %w1, %b0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

UINT16 IoRead16(UINT16 Port) {
  UINT16 Value;
  __asm__ __volatile__("inw %w1, %w0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

UINT32 IoRead32(UINT16 Port) {
  UINT32 Value;
  __asm__ __volatile__("inl %w1, %0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

VOID IoWrite8(UINT16 Port, UINT8 Value) {
  __asm__ __volatile__("outb %b0, %w1" : : "a"(Value), "Nd"(Port));
}

VOID IoWrite16(UINT16 Port, UINT16 Value) {
  __asm__ __volatile__("outw %w0, %w1" : : "a"(Value), "Nd"(Port));
}

VOID IoWrite32(UINT16 Port, UINT32 Value) {
  __asm__ __volatile__("outl %0, %w1" : : "a"(Value), "Nd"(Port));
}

// Volatile accesses of the exact width: the compiler neither merges nor elides them.
UINT8 MmioRead8(UINTN Address) { return *reinterpret_cast<volatile UINT8*>(Address); }
UINT16 MmioRead16(UINTN Address) { return *reinterpret_cast<volatile UINT16*>(Address); }
UINT32 MmioRead32(UINTN Address) { return *reinterpret_cast<volatile UINT32*>(Address); }
UINT64 MmioRead64(UINTN Address) { return *reinterpret_cast<volatile UINT64*>(Address); }
VOID MmioWrite8(UINTN Address, UINT8 Value) { *reinterpret_cast<volatile UINT8*>(Address) = Value; }
VOID MmioWrite16(UINTN Address, UINT16 Value) {
  *reinterpret_cast<volatile UINT16*>(Address) = Value;
}
VOID MmioWrite32(UINTN Address, UINT32 Value) {
  *reinterpret_cast<volatile UINT32*>(Address) = Value;
}
VOID MmioWrite64(UINTN Address, UINT64 Value) {
  *reinterpret_cast<volatile UINT64*>(Address) = Value;
}

// Flash command cycles and identifier reads are device accesses like any register's.
VOID FlashStore8(UINTN Address, UINT8 Value) { *reinterpret_cast<volatile UINT8*>(Address) = Value; }
UINT16 FlashLoad16(UINTN Address) { return *reinterpret_cast<volatile UINT16*>(Address); }

VOID InterruptsOff() { __asm__ __volatile__("cli" : : : "memory"); }

VOID InterruptsOn() { __asm__ __volatile__("sti" : : : "memory"); }

UINT64 FlagsRead() {
  UINT64 Flags;
  __asm__ __volatile__("pushfq\n\tpopq %0" : "=r"(Flags) : : "memory");
  return Flags;
}

UINT64 TscRead() {
  UINT32 Low;
  UINT32 High;
  __asm__ __volatile__("rdtsc" : "=a"(Low), "=d"(High));
  return (static_cast<UINT64>(High) << 32) | Low;
}

__attribute__((noinline)) VOID AccessFence() { __asm__ __volatile__("" : : : "memory"); }
