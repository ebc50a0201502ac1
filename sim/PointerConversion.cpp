/*
 * Serves register and unregister entries that take no instance; Install makes this service the one
 * they reach through a file-level pointer, and Impl::S aborts when none is installed. Each
 * non-null call is logged in order and updates the set of registered addresses, with duplicates
 * and unknown addresses becoming status codes; every call, null ones included, is also noted with
 * the firmware.
 */
#include "sim/PointerConversion.h"

#include <cstdlib>

namespace sim {

namespace {
PointerConversionService* ActiveConversion = nullptr;
}

struct PointerConversionService::Impl {
  static PointerConversionService& S() {
    if (ActiveConversion == nullptr) std::abort();
    return *ActiveConversion;
  }
  static EFI_STATUS EFIAPI RegisterPointer(VOID* Address) {
    const EFI_STATUS Answer = [&]() -> EFI_STATUS {
    if (Address == nullptr) return EFI_INVALID_PARAMETER;
    S().Calls_.push_back({true, Address});
    // Registering the same address twice logs both calls, but the second answers
    // EFI_ALREADY_STARTED.
    return S().Registered_.insert(Address).second ? EFI_SUCCESS : EFI_ALREADY_STARTED;
    }();
    Firmware::NoteProtocolCall(PointerConversionProtocol::Guid, "RegisterPointer", Answer);
    return Answer;
  }
  static EFI_STATUS EFIAPI UnregisterPointer(VOID* Address) {
    const EFI_STATUS Answer = [&]() -> EFI_STATUS {
    if (Address == nullptr) return EFI_INVALID_PARAMETER;
    S().Calls_.push_back({false, Address});
    // An address that was never registered, or already removed, is logged and answers
    // EFI_NOT_FOUND.
    return S().Registered_.erase(Address) != 0 ? EFI_SUCCESS : EFI_NOT_FOUND;
    }();
    Firmware::NoteProtocolCall(PointerConversionProtocol::Guid, "UnregisterPointer", Answer);
    return Answer;
  }
};

PointerConversionService::PointerConversionService() {
  Protocol_.RegisterPointer = Impl::RegisterPointer;
  Protocol_.UnregisterPointer = Impl::UnregisterPointer;
}

PointerConversionService::~PointerConversionService() {
  // Only the active service clears the pointer, so destroying a replaced one leaves the newer one
  // reachable.
  if (ActiveConversion == this) ActiveConversion = nullptr;
}

void PointerConversionService::Install(Firmware& Fw) {
  ActiveConversion = this;
  EFI_HANDLE Handle = nullptr;
  Fw.InstallProtocol(&Handle, PointerConversionProtocol::Guid, &Protocol_);
}

}  // namespace sim
