// What the plan tests share: a keyboard's device path and the decoder's answer as text.
#pragma once

#include <string>
#include <vector>

#include "e2e/harness/PlatformPlan.h"

// PciRoot(0x0)/Pci(0x1F,0x0)/Acpi(PNP0303,0x0)
inline const std::vector<uint8_t> KeyboardPath = {0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0x00, 0x00, 0x00, 0x00,
                                                  0x01, 0x01, 0x06, 0x00, 0x00, 0x1F, 0x7F, 0xFF, 0x04, 0x00};

// The decoder's refusal, or "" when it takes the plan.
inline std::string Decode(const std::vector<uint8_t>& Bytes, e2e::Plan* Out) {
  const CHAR8* Problem = e2e::DecodePlan(Bytes.data(), Bytes.size(), Out);
  return Problem == nullptr ? "" : Problem;
}
