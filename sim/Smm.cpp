#include "sim/Smm.h"

#include <cstdlib>

namespace sim {

namespace {
SmmEnvironment* Active = nullptr;
}

struct SmmEnvironment::Impl {
  static SmmEnvironment& Owner(const EFI_SMM_BASE2_PROTOCOL* This) {
    return *reinterpret_cast<const Interface*>(This)->Owner;
  }
  static EFI_STATUS EFIAPI InSmm(const EFI_SMM_BASE2_PROTOCOL* This, BOOLEAN* InSmram) {
    if (This == nullptr || InSmram == nullptr) return EFI_INVALID_PARAMETER;
    *InSmram = Owner(This).InSmm_ ? TRUE : FALSE;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI GetSmstLocation(const EFI_SMM_BASE2_PROTOCOL* This,
                                           EFI_SMM_SYSTEM_TABLE2** Smst) {
    if (This == nullptr || Smst == nullptr) return EFI_INVALID_PARAMETER;
    SmmEnvironment& Env = Owner(This);
    if (Env.SmstFailure_ != EFI_SUCCESS) return Env.SmstFailure_;
    // Outside SMRAM there is no table to hand out.
    if (!Env.InSmm_) return EFI_UNSUPPORTED;
    *Smst = &Env.Table_;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI SmmLocateProtocol(const EFI_GUID* Protocol, VOID*, VOID** Interface) {
    if (Protocol == nullptr || Interface == nullptr) return EFI_INVALID_PARAMETER;
    if (Active == nullptr) std::abort();
    Active->Locates_[*Protocol]++;
    auto It = Active->Protocols_.find(*Protocol);
    if (It == Active->Protocols_.end()) {
      *Interface = nullptr;
      return EFI_NOT_FOUND;
    }
    *Interface = It->second;
    return EFI_SUCCESS;
  }
};

SmmEnvironment::SmmEnvironment(bool InSmm) : InSmm_(InSmm) {
  Interface_.Protocol.InSmm = Impl::InSmm;
  Interface_.Protocol.GetSmstLocation = Impl::GetSmstLocation;
  Interface_.Owner = this;
  Table_.Hdr.Signature = EFI_SMM_SYSTEM_TABLE2::SIGNATURE;
  Table_.Hdr.HeaderSize = sizeof Table_;
  Table_.SmmLocateProtocol = Impl::SmmLocateProtocol;
}

SmmEnvironment::~SmmEnvironment() {
  if (Active == this) Active = nullptr;
}

void SmmEnvironment::Install(Firmware& Fw) {
  Active = this;
  EFI_HANDLE Handle = nullptr;
  Fw.InstallProtocol(&Handle, EFI_SMM_BASE2_PROTOCOL::Guid, &Interface_.Protocol);
}

size_t SmmEnvironment::SmmLocateCount(const EFI_GUID& Protocol) const {
  auto It = Locates_.find(Protocol);
  return It == Locates_.end() ? 0 : It->second;
}

}  // namespace sim
