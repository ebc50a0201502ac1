/*
 * Answers the platform identifier through a protocol entry taking no instance, so Current reads
 * the identifier of the most recently installed service through a file-level pointer and aborts
 * when none is installed.
 */
#include "sim/PlatformIdService.h"

#include <cstdlib>

namespace sim {

namespace {
PlatformIdService* ActivePlatformId = nullptr;
}

PlatformIdService::PlatformIdService(uint16_t PlatformId) : Id_(PlatformId) {
  Protocol_.CurrentPlatformId = Current;
}

PlatformIdService::~PlatformIdService() {
  if (ActivePlatformId == this) ActivePlatformId = nullptr;
}

void PlatformIdService::Install(Firmware& Fw) {
  ActivePlatformId = this;
  EFI_HANDLE Handle = nullptr;
  Fw.InstallProtocol(&Handle, PlatformIdProtocol::Guid, &Protocol_);
}

UINT16 EFIAPI PlatformIdService::Current() {
  if (ActivePlatformId == nullptr) std::abort();
  return ActivePlatformId->Id_;
}

}  // namespace sim
