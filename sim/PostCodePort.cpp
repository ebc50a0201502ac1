/*
 * Maps I/O ports 0x80 and 0x81 so that every write is logged with its port, width and value, while
 * reads answer all ones at the read's width; Port80Bytes then keeps only the low byte of each 0x80
 * write, in log order.
 */
#include "sim/PostCodePort.h"

namespace sim {

PostCodePort::PostCodePort(Firmware& Fw) {
  Fw.MapPorts(0x80, 0x81,
              PortDevice{[](uint16_t, int Width) -> uint32_t {
                           return Width == 8 ? 0xFF : Width == 16 ? 0xFFFF : 0xFFFFFFFF;
                         },
                         [this](uint16_t Port, int Width, uint32_t Value) {
                           Codes_.push_back({Port, Width, Value});
                         }});
}

std::vector<uint8_t> PostCodePort::Port80Bytes() const {
  std::vector<uint8_t> Bytes;
  for (const Code& C : Codes_) {
    if (C.Port == 0x80) Bytes.push_back(static_cast<uint8_t>(C.Value));
  }
  return Bytes;
}

}  // namespace sim
