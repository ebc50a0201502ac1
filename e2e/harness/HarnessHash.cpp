/*
 * Serves SHA-256 hashing through EFI_HASH_PROTOCOL and counts how it is used. HarnessHashInstall
 * places the service on a new handle only when the plan enables it. HarnessHashReset zeroes both
 * counters between runs.
 */
#include "e2e/harness/HarnessHash.h"

#include "e2e/harness/RunShared.h"
#include "e2e/harness/Sha256.h"
#include "uefi/protocol/Hash.h"

namespace e2e {
namespace {

// Counts every call that passes the argument checks, including calls then refused as unsupported.
UINT64 HashCallCount;
// Counts only the bytes of calls that were actually digested.
UINT64 HashByteCount;

EFI_STATUS EFIAPI HarnessGetHashSize(const EFI_HASH_PROTOCOL* This, const EFI_GUID* Algorithm, UINTN* HashSize) {
  if (This == nullptr || Algorithm == nullptr || HashSize == nullptr) return EFI_INVALID_PARAMETER;
  if (!SameGuid(*Algorithm, EfiHashAlgorithmSha256Guid)) return EFI_UNSUPPORTED;
  *HashSize = Sha256DigestSize;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI HarnessHashMessage(const EFI_HASH_PROTOCOL* This, const EFI_GUID* Algorithm, BOOLEAN Extend,
                                     const UINT8* Message, UINT64 MessageSize, EFI_HASH_OUTPUT* Output) {
  // Invalid arguments are rejected before counting, so they never show up in the call count.
  if (This == nullptr || Algorithm == nullptr || Output == nullptr || Output->Sha256Hash == nullptr ||
      (Message == nullptr && MessageSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  HashCallCount++;
  // Extend is refused because each call digests one whole message and no state carries over
  // between calls.
  if (!SameGuid(*Algorithm, EfiHashAlgorithmSha256Guid) || Extend) return EFI_UNSUPPORTED;
  HashByteCount += MessageSize;
  // Sha256Hash is viewed as an array of Sha256DigestSize bytes, which receives the digest.
  Sha256Digest(Message, MessageSize, *reinterpret_cast<UINT8(*)[Sha256DigestSize]>(Output->Sha256Hash));
  return EFI_SUCCESS;
}

EFI_HASH_PROTOCOL HarnessHashProtocol = {HarnessGetHashSize, HarnessHashMessage};

}  // namespace

VOID HarnessHashReset() {
  HashCallCount = 0;
  HashByteCount = 0;
}

EFI_STATUS HarnessHashInstall(EFI_BOOT_SERVICES* Services, const Plan& Platform) {
  // With hashing off in the plan, this reports success and installs nothing.
  if (!Platform.DatabaseAndFlash.Hash) return EFI_SUCCESS;
  return InstallOnNewHandle(Services, EFI_HASH_PROTOCOL::Guid, &HarnessHashProtocol);
}

UINT64 HarnessHashCalls() { return HashCallCount; }
UINT64 HarnessHashBytes() { return HashByteCount; }

}  // namespace e2e
