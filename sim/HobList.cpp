/*
 * Builds a HOB list as raw bytes: each Add call appends a generic header and a body padded to
 * eight bytes, AddHandoff remembers where the hand-off HOB starts, and EndHere marks where its end
 * pointer should aim. Install copies the bytes, appends the end-of-list HOB, places them in
 * eight-byte-aligned storage, writes into the hand-off HOB the absolute address of the end inside
 * that storage, and publishes the storage as the HOB-list configuration table.
 */
#include "sim/HobList.h"

#include <cstddef>
#include <cstring>

#include "uefi/Hob.h"

namespace sim {

namespace {

void PutHeader(std::vector<uint8_t>& Out, uint16_t Type, size_t Length) {
  EFI_HOB_GENERIC_HEADER Header{Type, static_cast<uint16_t>(Length), 0};
  const auto* Bytes = reinterpret_cast<const uint8_t*>(&Header);
  Out.insert(Out.end(), Bytes, Bytes + sizeof Header);
}

// Rounds up to a multiple of eight, e.g. 13 gives (13 + 7) & ~7 = 16.
size_t Padded(size_t Length) { return (Length + 7) & ~size_t{7}; }

}  // namespace

HobList& HobList::AddGuidHob(const EFI_GUID& Name, const std::vector<uint8_t>& Data) {
  std::vector<uint8_t> Body(sizeof Name);
  std::memcpy(Body.data(), &Name, sizeof Name);
  Body.insert(Body.end(), Data.begin(), Data.end());
  return AddHob(EFI_HOB_TYPE_GUID_EXTENSION, Body);
}

HobList& HobList::AddHob(uint16_t Type, const std::vector<uint8_t>& Body) {
  // A 5-byte body gives 8 + 5 = 13, padded to 16, so three zero bytes follow the body.
  const size_t Length = Padded(sizeof(EFI_HOB_GENERIC_HEADER) + Body.size());
  PutHeader(Bytes_, Type, Length);
  Bytes_.insert(Bytes_.end(), Body.begin(), Body.end());
  Bytes_.resize(Bytes_.size() + (Length - sizeof(EFI_HOB_GENERIC_HEADER) - Body.size()), 0);
  return *this;
}

HobList& HobList::AddRaw(const std::vector<uint8_t>& Bytes) {
  Bytes_.insert(Bytes_.end(), Bytes.begin(), Bytes.end());
  return *this;
}

HobList& HobList::AddHandoff() {
  // Taken before the HOB is appended, so it is the hand-off HOB's offset that Install patches.
  HandoffAt_ = Bytes_.size();
  return AddHob(EFI_HOB_TYPE_HANDOFF, std::vector<uint8_t>(sizeof(EFI_HOB_HANDOFF_INFO_TABLE) -
                                                           sizeof(EFI_HOB_GENERIC_HEADER), 0));
}

HobList& HobList::EndHere() {
  EndAt_ = Bytes_.size();
  return *this;
}

void HobList::Install(Firmware& Fw) {
  // Works on a copy so Bytes_ never gains the end-of-list HOB and Install can run again.
  std::vector<uint8_t> All = Bytes_;
  PutHeader(All, EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER));
  Storage_.assign((All.size() + 7) / 8, 0);
  std::memcpy(Storage_.data(), All.data(), All.size());
  if (HandoffAt_) {
    auto* Bytes = reinterpret_cast<uint8_t*>(Storage_.data());
    // With no EndHere mark the end is at Bytes_.size(), where the appended end-of-list HOB begins.
    const uint64_t End = reinterpret_cast<uint64_t>(Bytes + EndAt_.value_or(Bytes_.size()));
    std::memcpy(Bytes + *HandoffAt_ + offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiEndOfHobList), &End,
                sizeof End);
  }
  Fw.InstallConfigurationTable(HobListGuid, Storage_.data());
}

}  // namespace sim
