#include "sim/PointerConversion.h"

#include <cstdlib>

namespace sim {

namespace {
PointerConversionService* Active = nullptr;
}

struct PointerConversionService::Impl {
  static PointerConversionService& S() {
    if (Active == nullptr) std::abort();
    return *Active;
  }
  static EFI_STATUS EFIAPI RegisterPointer(VOID* Address) {
    if (Address == nullptr) return EFI_INVALID_PARAMETER;
    S().Calls_.push_back({true, Address});
    return S().Registered_.insert(Address).second ? EFI_SUCCESS : EFI_ALREADY_STARTED;
  }
  static EFI_STATUS EFIAPI UnregisterPointer(VOID* Address) {
    if (Address == nullptr) return EFI_INVALID_PARAMETER;
    S().Calls_.push_back({false, Address});
    return S().Registered_.erase(Address) != 0 ? EFI_SUCCESS : EFI_NOT_FOUND;
  }
};

PointerConversionService::PointerConversionService() {
  Protocol_.RegisterPointer = Impl::RegisterPointer;
  Protocol_.UnregisterPointer = Impl::UnregisterPointer;
}

PointerConversionService::~PointerConversionService() {
  if (Active == this) Active = nullptr;
}

void PointerConversionService::Install(Firmware& Fw) {
  Active = this;
  EFI_HANDLE Handle = nullptr;
  Fw.InstallProtocol(&Handle, PointerConversionProtocol::Guid, &Protocol_);
}

}  // namespace sim
