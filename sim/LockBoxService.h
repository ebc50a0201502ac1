// EFI_SMM_COMMUNICATION_PROTOCOL with the firmware's SMM lock-box handler behind it: keeps named
// copies of memory ranges and answers save, restore (into the saved range or into a buffer) and
// set-attributes requests in the lock-box record format, writing its status (and, for a restore,
// the length) back into the record. One service is active at a time.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "sim/Firmware.h"
#include "uefi/protocol/SmmCommunication.h"

namespace sim {

class LockBoxService {
 public:
  LockBoxService();
  ~LockBoxService();
  LockBoxService(const LockBoxService&) = delete;
  LockBoxService& operator=(const LockBoxService&) = delete;
  void Install(Firmware& Fw);

  struct Box {
    uint64_t Address;  // the range it was saved from
    std::vector<uint8_t> Bytes;
    uint64_t Attributes = 0;
  };
  const std::map<EFI_GUID, Box>& Boxes() const { return Boxes_; }
  const Box* Find(const EFI_GUID& Name) const;

  // Every Communicate call: the record's bytes as sent, the size the caller gave, and the
  // return-status field as the handler left it (all ones when it did not answer).
  struct Request {
    std::vector<uint8_t> Bytes;
    UINTN CommSize;
    UINT64 Answer = ~0ULL;
  };
  const std::vector<Request>& Requests() const { return Requests_; }
  // The handler leaves every record as it came: the caller finds its all-ones status.
  void SetSilent(bool Silent) { Silent_ = Silent; }

  struct Impl;

 private:
  EFI_SMM_COMMUNICATION_PROTOCOL Protocol_{};
  std::map<EFI_GUID, Box> Boxes_;
  std::vector<Request> Requests_;
  bool Silent_ = false;
};

}  // namespace sim
