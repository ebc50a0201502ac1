/*
 * Implements EFI_HASH_PROTOCOL for SHA-256 only. Impl's static callbacks recover the HashService
 * from This, because Interface_ places the protocol table first and the owner after it. Each
 * callback computes its answer in a lambda, so every return path, refusals included, is reported
 * once to Firmware::NoteProtocolCall. Sha256 also gives FlashDeviceMap its default region digests.
 */
#include "sim/HashService.h"

#include <openssl/sha.h>

#include <cstring>

namespace sim {

struct HashService::Impl {
  static HashService& Owner(const EFI_HASH_PROTOCOL* This) {
    return *reinterpret_cast<const Interface*>(This)->Owner;
  }

  static EFI_STATUS EFIAPI GetHashSize(const EFI_HASH_PROTOCOL* This, const EFI_GUID* Algorithm,
                                       UINTN* HashSize) {
    const EFI_STATUS Answer = [&]() -> EFI_STATUS {
    if (This == nullptr || Algorithm == nullptr || HashSize == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    HashService& Service = Owner(This);
    // A forced failure applies only once the pointers pass their checks, and before the algorithm
    // is checked.
    if (Service.GetHashSizeFailure_ != EFI_SUCCESS) return Service.GetHashSizeFailure_;
    if (!(*Algorithm == EfiHashAlgorithmSha256Guid)) return EFI_UNSUPPORTED;
    *HashSize = Service.AnsweredHashSize_.value_or(SHA256_DIGEST_LENGTH);
    return EFI_SUCCESS;
    }();
    Firmware::NoteProtocolCall(EFI_HASH_PROTOCOL::Guid, "GetHashSize", Answer, Algorithm != nullptr ? std::vector<EFI_GUID>{*Algorithm} : std::vector<EFI_GUID>{});
    return Answer;
  }

  static EFI_STATUS EFIAPI Hash(const EFI_HASH_PROTOCOL* This, const EFI_GUID* Algorithm,
                                BOOLEAN Extend, const UINT8* Message, UINT64 MessageSize,
                                EFI_HASH_OUTPUT* Output) {
    const EFI_STATUS Answer = [&]() -> EFI_STATUS {
    // A null Message is accepted only with MessageSize 0, which hashes the empty message.
    if (This == nullptr || Algorithm == nullptr || Output == nullptr ||
        Output->Sha256Hash == nullptr || (Message == nullptr && MessageSize != 0)) {
      return EFI_INVALID_PARAMETER;
    }
    HashService& Service = Owner(This);
    // Counts every call that passed the pointer checks, including forced failures and refusals;
    // BytesHashed grows only on success.
    Service.HashCalls_++;
    if (Service.HashFailure_ != EFI_SUCCESS) return Service.HashFailure_;
    if (!(*Algorithm == EfiHashAlgorithmSha256Guid) || Extend) return EFI_UNSUPPORTED;
    Service.BytesHashed_ += MessageSize;
    // Writes 32 bytes into the caller's Sha256Hash buffer.
    SHA256(Message, MessageSize, Output->Sha256Hash);
    return EFI_SUCCESS;
    }();
    Firmware::NoteProtocolCall(EFI_HASH_PROTOCOL::Guid, "Hash", Answer, Algorithm != nullptr ? std::vector<EFI_GUID>{*Algorithm} : std::vector<EFI_GUID>{}, std::nullopt, MessageSize);
    return Answer;
  }
};

HashService::HashService() {
  Interface_.Protocol.GetHashSize = Impl::GetHashSize;
  Interface_.Protocol.Hash = Impl::Hash;
  Interface_.Owner = this;
}

void HashService::Install(Firmware& Fw) {
  EFI_HANDLE Handle = nullptr;
  Fw.InstallProtocol(&Handle, EFI_HASH_PROTOCOL::Guid, &Interface_.Protocol);
}

std::vector<uint8_t> HashService::Sha256(const void* Data, size_t Size) {
  std::vector<uint8_t> Digest(SHA256_DIGEST_LENGTH);
  SHA256(static_cast<const unsigned char*>(Data), Size, Digest.data());
  return Digest;
}

}  // namespace sim
