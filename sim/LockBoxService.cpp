/*
 * Serves lock-box records through a communication protocol whose Communicate entry takes no
 * instance, so it reaches the most recently installed service through a file-level pointer.
 * Communicate logs every record, answers only those routed to the lock-box GUID whose lengths
 * agree, and dispatches on the command to Save, Restore or SetAttributes, which work on the
 * name-keyed map of boxes and put their status in the record's ReturnStatus. For any buffer at
 * least a header long the call itself returns EFI_SUCCESS, and each call is also noted with the
 * firmware.
 */
#include "sim/LockBoxService.h"

#include <cstdlib>
#include <cstring>

#include "platform/LockBox.h"

namespace sim {

namespace {
LockBoxService* ActiveLockBoxes = nullptr;
// 16 GUID bytes plus an 8-byte length; MessageLength must equal CommSize minus these 24 bytes.
constexpr UINTN CommunicationHeaderSize = sizeof(EFI_GUID) + sizeof(UINT64);
}  // namespace

struct LockBoxService::Impl {
  static EFI_STATUS Save(LockBoxService& S, LockBoxTransferRequest& R) {
    // The bytes are copied now, so later changes to the range do not reach the box; a second save
    // under the same name keeps the first copy and answers EFI_ALREADY_STARTED.
    if (R.Buffer == 0 || R.Length == 0) return EFI_INVALID_PARAMETER;
    if (S.Boxes_.count(R.Header.Name) != 0) return EFI_ALREADY_STARTED;
    const auto* Source = reinterpret_cast<const uint8_t*>(R.Buffer);
    S.Boxes_[R.Header.Name] = Box{R.Buffer, std::vector<uint8_t>(Source, Source + R.Length), 0};
    return EFI_SUCCESS;
  }

  static EFI_STATUS Restore(LockBoxService& S, LockBoxTransferRequest& R) {
    auto It = S.Boxes_.find(R.Header.Name);
    if (It == S.Boxes_.end()) return EFI_NOT_FOUND;
    Box& B = It->second;
    // A zero buffer asks for the bytes to go back to the address they were saved from, which only
    // the restore-in-place attribute allows.
    if (R.Buffer == 0) {
      if ((B.Attributes & LockBoxRestoreInPlace) == 0) return EFI_WRITE_PROTECTED;
      std::memcpy(reinterpret_cast<void*>(B.Address), B.Bytes.data(), B.Bytes.size());
      return EFI_SUCCESS;
    }
    const uint64_t Room = R.Length;
    // Length is set before the room check so a caller with too small a buffer learns the size: a
    // 32-byte box with 16 bytes of room leaves Length 32 and answers EFI_BUFFER_TOO_SMALL.
    R.Length = B.Bytes.size();
    if (Room < B.Bytes.size()) return EFI_BUFFER_TOO_SMALL;
    std::memcpy(reinterpret_cast<void*>(R.Buffer), B.Bytes.data(), B.Bytes.size());
    return EFI_SUCCESS;
  }

  static EFI_STATUS SetAttributes(LockBoxService& S, LockBoxAttributesRequest& R) {
    auto It = S.Boxes_.find(R.Header.Name);
    if (It == S.Boxes_.end()) return EFI_NOT_FOUND;
    // Only the restore-in-place bit may be given; zero clears it.
    if ((R.Attributes & ~LockBoxRestoreInPlace) != 0) return EFI_INVALID_PARAMETER;
    It->second.Attributes = R.Attributes;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI Communicate(const EFI_SMM_COMMUNICATION_PROTOCOL*, VOID* Buffer,
                                       UINTN* CommSize) {
    const EFI_STATUS Answer = [&]() -> EFI_STATUS {
    // Called with no service installed, the simulation stops here.
    if (ActiveLockBoxes == nullptr) std::abort();
    LockBoxService& S = *ActiveLockBoxes;
    if (Buffer == nullptr || CommSize == nullptr || *CommSize < sizeof(LockBoxRequestHeader)) {
      return EFI_INVALID_PARAMETER;
    }
    const auto* Bytes = static_cast<const uint8_t*>(Buffer);
    // Logged before any check, so unanswered records appear too, with Answer left all ones.
    S.Requests_.push_back(Request{std::vector<uint8_t>(Bytes, Bytes + *CommSize), *CommSize});
    auto* Header = static_cast<LockBoxRequestHeader*>(Buffer);
    // Only records routed to this handler whose lengths agree with the size given are answered.
    if (S.Silent_ || !(Header->HeaderGuid == LockBoxCommunicationGuid) ||
        Header->MessageLength != *CommSize - CommunicationHeaderSize ||
        Header->DataLength != Header->MessageLength) {
      // The record is left untouched, so the caller reads back whatever status it put there.
      return EFI_SUCCESS;
    }
    switch (Header->Command) {
      case LockBoxCommandSave:
      case LockBoxCommandRestore: {
        // A size other than the exact record size leaves ReturnStatus as sent, and Answer below
        // copies that value.
        if (*CommSize != sizeof(LockBoxTransferRequest)) break;
        auto* R = static_cast<LockBoxTransferRequest*>(Buffer);
        Header->ReturnStatus = Header->Command == LockBoxCommandSave ? Save(S, *R) : Restore(S, *R);
        break;
      }
      case LockBoxCommandSetAttributes:
        if (*CommSize != sizeof(LockBoxAttributesRequest)) break;
        Header->ReturnStatus = SetAttributes(S, *static_cast<LockBoxAttributesRequest*>(Buffer));
        break;
      default:
        Header->ReturnStatus = EFI_UNSUPPORTED;
        break;
    }
    S.Requests_.back().Answer = Header->ReturnStatus;
    return EFI_SUCCESS;
    }();
    Firmware::NoteProtocolCall(EFI_SMM_COMMUNICATION_PROTOCOL::Guid, "Communicate", Answer, {}, std::nullopt, CommSize != nullptr ? std::optional<uint64_t>(*CommSize) : std::nullopt);
    return Answer;
  }
};

LockBoxService::LockBoxService() { Protocol_.Communicate = Impl::Communicate; }

LockBoxService::~LockBoxService() {
  // Only the active service clears the pointer, so destroying a replaced one leaves the newer one
  // reachable.
  if (ActiveLockBoxes == this) ActiveLockBoxes = nullptr;
}

void LockBoxService::Install(Firmware& Fw) {
  // Replaces any earlier service as the one Communicate reaches.
  ActiveLockBoxes = this;
  EFI_HANDLE Handle = nullptr;
  Fw.InstallProtocol(&Handle, EFI_SMM_COMMUNICATION_PROTOCOL::Guid, &Protocol_);
}

const LockBoxService::Box* LockBoxService::Find(const EFI_GUID& Name) const {
  auto It = Boxes_.find(Name);
  return It == Boxes_.end() ? nullptr : &It->second;
}

}  // namespace sim
