// A HOB list as an earlier boot phase leaves it: GUID-extension HOBs (or HOBs of any type) in
// order, closed by the end-of-list HOB, published as the HOB-list configuration table.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/Firmware.h"

namespace sim {

class HobList {
 public:
  // A GUID-extension HOB named Name carrying Data (padded to a multiple of eight bytes).
  HobList& AddGuidHob(const EFI_GUID& Name, const std::vector<uint8_t>& Data);
  // A HOB of any type with Body after its 8-byte header (padded to a multiple of eight bytes).
  HobList& AddHob(uint16_t Type, const std::vector<uint8_t>& Body);
  // Bytes put in as they are, for malformed lists.
  HobList& AddRaw(const std::vector<uint8_t>& Bytes);
  // The hand-off information HOB a PI list starts with (56 bytes); its EfiEndOfHobList is the
  // address of the end-of-list HOB, or of the place marked with EndHere().
  HobList& AddHandoff();
  // The hand-off HOB says the list ends here, whatever bytes follow.
  HobList& EndHere();

  // Lays the list out, closed by the end-of-list HOB, and publishes it. The list must outlive
  // the firmware's use of it and is not changed afterwards.
  void Install(Firmware& Fw);
  const void* Start() const { return Storage_.data(); }

 private:
  std::vector<uint8_t> Bytes_;
  std::optional<size_t> HandoffAt_;
  std::optional<size_t> EndAt_;
  std::vector<uint64_t> Storage_;  // eight-byte aligned copy the firmware points at
};

}  // namespace sim
