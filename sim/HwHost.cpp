// Host backend of the hardware facade: ports and registered register windows go to the current
// simulated firmware's device models, and every port and memory-mapped access is logged there; any other address is ordinary host memory (a buffer the
// test handed to the driver), or an open bus when the firmware says so. The time-stamp counter
// follows the virtual clock.
#include "base/Hw.h"
#include "sim/Firmware.h"

#include <cstring>

namespace {

// Every access is logged, so tests can hold the driver to the hardware it says it touches.
template <typename T>
T MmioLoad(UINTN Address, bool Flash = false) {
  sim::Firmware& Fw = sim::Firmware::Current();
  const sim::MmioDevice* Device = Fw.MmioAt(Address);
  T Value;
  if (Device != nullptr) {
    Value = static_cast<T>(Device->Read(Address, sizeof(T) * 8));
  } else if (Fw.UnmappedMmioOpenBus()) {
    Value = static_cast<T>(~static_cast<T>(0));
  } else {
    std::memcpy(&Value, reinterpret_cast<const void*>(Address), sizeof Value);
  }
  Fw.NoteMmio({Address, static_cast<int>(sizeof(T) * 8), false, Value, Flash, Device != nullptr});
  return Value;
}

template <typename T>
void MmioStore(UINTN Address, T Value, bool Flash = false) {
  sim::Firmware& Fw = sim::Firmware::Current();
  const sim::MmioDevice* Device = Fw.MmioAt(Address);
  Fw.NoteMmio({Address, static_cast<int>(sizeof(T) * 8), true, Value, Flash, Device != nullptr});
  if (Device != nullptr) {
    Device->Write(Address, sizeof(T) * 8, Value);
    return;
  }
  if (Fw.UnmappedMmioOpenBus()) return;
  std::memcpy(reinterpret_cast<void*>(Address), &Value, sizeof Value);
}

}  // namespace

UINT8 IoRead8(UINT16 Port) { return static_cast<UINT8>(sim::Firmware::Current().PortRead(Port, 8)); }
UINT16 IoRead16(UINT16 Port) {
  return static_cast<UINT16>(sim::Firmware::Current().PortRead(Port, 16));
}
UINT32 IoRead32(UINT16 Port) { return sim::Firmware::Current().PortRead(Port, 32); }
VOID IoWrite8(UINT16 Port, UINT8 Value) { sim::Firmware::Current().PortWrite(Port, 8, Value); }
VOID IoWrite16(UINT16 Port, UINT16 Value) { sim::Firmware::Current().PortWrite(Port, 16, Value); }
VOID IoWrite32(UINT16 Port, UINT32 Value) { sim::Firmware::Current().PortWrite(Port, 32, Value); }

UINT8 MmioRead8(UINTN Address) { return MmioLoad<UINT8>(Address); }
UINT16 MmioRead16(UINTN Address) { return MmioLoad<UINT16>(Address); }
UINT32 MmioRead32(UINTN Address) { return MmioLoad<UINT32>(Address); }
UINT64 MmioRead64(UINTN Address) { return MmioLoad<UINT64>(Address); }
VOID MmioWrite8(UINTN Address, UINT8 Value) { MmioStore(Address, Value); }
VOID MmioWrite16(UINTN Address, UINT16 Value) { MmioStore(Address, Value); }
VOID MmioWrite32(UINTN Address, UINT32 Value) { MmioStore(Address, Value); }
VOID MmioWrite64(UINTN Address, UINT64 Value) { MmioStore(Address, Value); }

// Flash parts are memory-mapped devices of the simulator like any register window.
VOID FlashStore8(UINTN Address, UINT8 Value) { MmioStore(Address, Value, true); }
UINT16 FlashLoad16(UINTN Address) { return MmioLoad<UINT16>(Address, true); }

VOID InterruptsOff() { sim::Firmware::Current().SetInterruptsEnabled(false); }
VOID InterruptsOn() { sim::Firmware::Current().SetInterruptsEnabled(true); }

UINT64 FlagsRead() {
  // Bit 1 always reads as one; bit 9 is the interrupt-enable flag.
  return 0x2 | (sim::Firmware::Current().InterruptsEnabled() ? FlagsInterruptEnable : 0);
}

UINT64 TscRead() {
  sim::Firmware& Fw = sim::Firmware::Current();
  // Reading the counter takes a little time, so a loop that polls it always makes progress.
  Fw.Advance(10);
  unsigned __int128 Ticks = static_cast<unsigned __int128>(Fw.NowNanoseconds()) * Fw.TscHz();
  return static_cast<UINT64>(Ticks / 1'000'000'000u);
}

__attribute__((noinline)) VOID AccessFence() {
  __asm__ __volatile__("" : : : "memory");
  sim::Firmware::Current().NoteFence();
}
