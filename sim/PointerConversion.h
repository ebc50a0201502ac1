// The firmware's pointer-conversion service: records the module pointers registered with it.
// One service is active at a time (its members take no instance).
#pragma once

#include <set>
#include <vector>

#include "sim/Firmware.h"
#include "uefi/protocol/PointerConversion.h"

namespace sim {

class PointerConversionService {
 public:
  PointerConversionService();
  ~PointerConversionService();
  void Install(Firmware& Fw);

  struct Call {
    bool Register;  // false: unregister
    void* Address;
  };
  const std::vector<Call>& Calls() const { return Calls_; }
  const std::set<void*>& Registered() const { return Registered_; }

  struct Impl;

 private:
  PointerConversionProtocol Protocol_{};
  std::vector<Call> Calls_;
  std::set<void*> Registered_;
};

}  // namespace sim
