// EFI_HASH_PROTOCOL answering SHA-256 (computed by OpenSSL's libcrypto); other algorithms and
// extended hashing are refused with EFI_UNSUPPORTED.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/Firmware.h"
#include "uefi/protocol/Hash.h"

namespace sim {

class HashService {
 public:
  HashService();
  void Install(Firmware& Fw);

  // Faults a test can ask for (EFI_SUCCESS: normal behaviour).
  void FailGetHashSize(EFI_STATUS Status) { GetHashSizeFailure_ = Status; }
  void FailHash(EFI_STATUS Status) { HashFailure_ = Status; }
  // GetHashSize answers Size for SHA-256 instead of 32.
  void AnswerHashSize(UINTN Size) { AnsweredHashSize_ = Size; }

  size_t HashCalls() const { return HashCalls_; }
  uint64_t BytesHashed() const { return BytesHashed_; }

  static std::vector<uint8_t> Sha256(const void* Data, size_t Size);

  struct Impl;

 private:
  struct Interface {
    EFI_HASH_PROTOCOL Protocol;
    HashService* Owner;
  } Interface_{};
  EFI_STATUS GetHashSizeFailure_ = EFI_SUCCESS;
  EFI_STATUS HashFailure_ = EFI_SUCCESS;
  std::optional<UINTN> AnsweredHashSize_;
  size_t HashCalls_ = 0;
  uint64_t BytesHashed_ = 0;
};

}  // namespace sim
