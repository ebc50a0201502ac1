// The firmware's platform-identifier service, answering a fixed identifier. One service is
// active at a time (its member takes no instance).
#pragma once

#include <cstdint>

#include "sim/Firmware.h"
#include "uefi/protocol/PlatformId.h"

namespace sim {

class PlatformIdService {
 public:
  explicit PlatformIdService(uint16_t PlatformId);
  ~PlatformIdService();
  void Install(Firmware& Fw);
  PlatformIdProtocol* Protocol() { return &Protocol_; }

 private:
  static UINT16 EFIAPI Current();
  PlatformIdProtocol Protocol_{};
  uint16_t Id_;
};

}  // namespace sim
