// The flash device map a scenario describes, as bytes: the simulator run installs it and the
// real-firmware boot's plan carries the same map.
#pragma once

#include <memory>

#include "tool/platform/PlatformSpec.h"

namespace sim {
class FlashDeviceMap;
}  // namespace sim

namespace pctool {

// The flash device map a scenario describes, placed in host memory (its regions behind it).
std::unique_ptr<sim::FlashDeviceMap> MakeFlashDeviceMap(const FlashSpec& Flash);

}  // namespace pctool
