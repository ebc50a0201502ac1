// This firmware's platform services protocol: a large interface of which the simulator serves
// the debug-code console hook at byte offset 1164, recording each call.
#pragma once

#include <vector>

#include "sim/Firmware.h"
#include "uefi/protocol/PlatformServices.h"

namespace sim {

class PlatformServicesModel {
 public:
  PlatformServicesModel();
  PlatformServicesModel(const PlatformServicesModel&) = delete;
  ~PlatformServicesModel();
  PlatformServicesProtocol* Protocol() { return &Record_.Protocol; }
  void Install(Firmware& Fw);

  struct Call {
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Console;
    BOOLEAN Shown;
  };
  const std::vector<Call>& Calls() const { return Calls_; }

 private:
  struct Record {
    PlatformServicesProtocol Protocol;
  };
  static VOID EFIAPI DebugCodeConsole(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Console, BOOLEAN Shown);

  Record Record_{};
  std::vector<Call> Calls_;
};

}  // namespace sim
