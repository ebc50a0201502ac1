// The post-code ports 0x80 and 0x81: every write is kept as the code it carries (a 16-bit write
// to 0x80 reaches 0x80 with its low byte and 0x81 with its high byte).
#pragma once

#include <cstdint>
#include <vector>

#include "sim/Firmware.h"

namespace sim {

class PostCodePort {
 public:
  explicit PostCodePort(Firmware& Fw);
  PostCodePort(const PostCodePort&) = delete;
  struct Code {
    uint16_t Port;
    int Width;
    uint32_t Value;
  };
  const std::vector<Code>& Codes() const { return Codes_; }
  // The bytes the display on port 0x80 showed, in order.
  std::vector<uint8_t> Port80Bytes() const;

 private:
  std::vector<Code> Codes_;
};

}  // namespace sim
