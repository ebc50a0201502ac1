// A scenario's platform services in words, as the simulator run and the real-firmware boot both
// report them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tool/platform/PlatformSpec.h"
#include "uefi/Base.h"

namespace pctool {

// A HOB's or configuration-table entry's data in words: the rate for the counter-rate GUID, else
// its size and first bytes.
std::string GuidDataText(const EFI_GUID& Guid, const std::vector<uint8_t>& Data);

// "DXE services (2 memory-space descriptors)": the service as the platform gives it.
std::string DxeServicesText(size_t Descriptors);

// The configuration values a scenario declares, one line each ("flash-part 0x100 bytes = ..."),
// and the flash map's address when the map is published in the database.
std::vector<std::string> ConfigValueTexts(const PlatformSpec& Spec, bool MapPublished);

}  // namespace pctool
