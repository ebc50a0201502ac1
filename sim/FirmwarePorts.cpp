// Ports and register windows for device models, and the virtual clock behind Stall.
#include "sim/FirmwareImpl.h"

#include <utility>

namespace sim {

EFI_STATUS EFIAPI Firmware::Impl::Stall(UINTN Microseconds) {
  F().Now_ += static_cast<uint64_t>(Microseconds) * 1000;
  return EFI_SUCCESS;
}

void Firmware::MapPorts(uint16_t First, uint16_t Last, PortDevice Device) {
  PortMap_.push_back({First, Last, std::move(Device)});
}

void Firmware::MapMmio(uint64_t First, uint64_t Last, MmioDevice Device) {
  MmioMap_.push_back({First, Last, std::move(Device)});
}

uint32_t Firmware::PortRead(uint16_t Port, int Width) {
  uint32_t Value = Width == 8 ? 0xFF : Width == 16 ? 0xFFFF : 0xFFFFFFFF;
  for (auto& Range : PortMap_) {
    if (Port >= Range.First && Port <= Range.Last && Range.Device.Read) {
      Value = Range.Device.Read(Port, Width);
      break;
    }
  }
  PortLog_.push_back({Port, Width, false, Value, InterruptsEnabled_});
  return Value;
}

void Firmware::PortWrite(uint16_t Port, int Width, uint32_t Value) {
  PortLog_.push_back({Port, Width, true, Value, InterruptsEnabled_});
  for (auto& Range : PortMap_) {
    if (Port >= Range.First && Port <= Range.Last && Range.Device.Write) {
      Range.Device.Write(Port, Width, Value);
      return;
    }
  }
}

const MmioDevice* Firmware::MmioAt(uint64_t Address) const {
  // The latest mapping covering the address wins, so a device can sit inside a wider window.
  for (auto Range = MmioMap_.rbegin(); Range != MmioMap_.rend(); ++Range) {
    if (Address >= Range->First && Address <= Range->Last) return &Range->Device;
  }
  return nullptr;
}

}  // namespace sim
