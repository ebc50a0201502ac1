#include "sim/PlatformIdService.h"

#include <cstdlib>

namespace sim {

namespace {
PlatformIdService* Active = nullptr;
}

PlatformIdService::PlatformIdService(uint16_t PlatformId) : Id_(PlatformId) {
  Protocol_.CurrentPlatformId = Current;
}

PlatformIdService::~PlatformIdService() {
  if (Active == this) Active = nullptr;
}

void PlatformIdService::Install(Firmware& Fw) {
  Active = this;
  EFI_HANDLE Handle = nullptr;
  Fw.InstallProtocol(&Handle, PlatformIdProtocol::Guid, &Protocol_);
}

UINT16 EFIAPI PlatformIdService::Current() {
  if (Active == nullptr) std::abort();
  return Active->Id_;
}

}  // namespace sim
