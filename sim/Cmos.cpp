/*
 * Maps ports 0x70 and 0x71 so that a write to 0x70 selects the byte that reads and writes at 0x71
 * reach.
 */
#include "sim/Cmos.h"

namespace sim {

Cmos::Cmos(Firmware& Fw) {
  Fw.MapPorts(0x70, 0x71,
              PortDevice{[this](uint16_t Port, int) -> uint32_t {
                           // Reading the index port answers 0xFF.
                           return Port == 0x71 ? Bytes_[Index_ & 0x7F] : 0xFF;
                         },
                         [this](uint16_t Port, int, uint32_t Value) {
                           if (Port == 0x70) {
                             // Bit 7 is kept here and dropped only on use.
                             Index_ = static_cast<uint8_t>(Value);
                           } else {
                             Bytes_[Index_ & 0x7F] = static_cast<uint8_t>(Value);
                           }
                         }});
}

}  // namespace sim
