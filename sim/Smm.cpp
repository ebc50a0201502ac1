/*
 * Simulates SMM for one environment at a time: Install(Firmware&) publishes EFI_SMM_BASE2_PROTOCOL
 * to the firmware and makes this environment the active one, which the SMM system table's services
 * reach through ActiveSmm because they get no This pointer. The SMM protocol database, pool and
 * notifications belong to the environment. An installation records its handle, keeps the first
 * interface per protocol and then runs notifications. Every protocol and service call is logged
 * with the firmware along with its status.
 */
#include "sim/Smm.h"

#include <cstdlib>

namespace sim {

namespace {
SmmEnvironment* ActiveSmmEnvironment = nullptr;

SmmEnvironment& ActiveSmm() {
  // A table service called before Install(Firmware&), or after its environment is destroyed,
  // aborts.
  if (ActiveSmmEnvironment == nullptr) std::abort();
  return *ActiveSmmEnvironment;
}
}  // namespace

struct SmmEnvironment::Impl {
  static SmmEnvironment& Owner(const EFI_SMM_BASE2_PROTOCOL* This) {
    // The cast holds because Protocol is Interface's first member, so This is also the Interface's
    // address.
    return *reinterpret_cast<const Interface*>(This)->Owner;
  }
  static EFI_STATUS EFIAPI InSmm(const EFI_SMM_BASE2_PROTOCOL* This, BOOLEAN* InSmram) {
    // The lambda gives every return path one status, which is logged before it is returned.
    const EFI_STATUS Answer = [&]() -> EFI_STATUS {
    if (This == nullptr || InSmram == nullptr) return EFI_INVALID_PARAMETER;
    *InSmram = Owner(This).InSmm_ ? TRUE : FALSE;
    return EFI_SUCCESS;
    }();
    Firmware::NoteProtocolCall(EFI_SMM_BASE2_PROTOCOL::Guid, "InSmm", Answer);
    return Answer;
  }
  static EFI_STATUS EFIAPI GetSmstLocation(const EFI_SMM_BASE2_PROTOCOL* This,
                                           EFI_SMM_SYSTEM_TABLE2** Smst) {
    const EFI_STATUS Answer = [&]() -> EFI_STATUS {
    if (This == nullptr || Smst == nullptr) return EFI_INVALID_PARAMETER;
    SmmEnvironment& Env = Owner(This);
    // A forced failure is answered before the SMM check, so it applies both inside and outside
    // SMRAM.
    if (Env.SmstFailure_ != EFI_SUCCESS) return Env.SmstFailure_;
    // Outside SMRAM there is no table to hand out.
    if (!Env.InSmm_) return EFI_UNSUPPORTED;
    *Smst = &Env.Table_;
    return EFI_SUCCESS;
    }();
    Firmware::NoteProtocolCall(EFI_SMM_BASE2_PROTOCOL::Guid, "GetSmstLocation", Answer);
    return Answer;
  }
  // The SMM system table's services log in the firmware's call log, as the boot services do.
  static EFI_STATUS Logged(CallKind Kind, EFI_STATUS Status, const EFI_GUID* Protocol, uint64_t Type = 0,
                           uint64_t Size = 0) {
    // Calls with no protocol record a value-initialized GUID; Type and Size fill Value and Size
    // for pool calls.
    CallRecord Record{Kind, nullptr, Protocol != nullptr ? *Protocol : EFI_GUID{}, {}, {}, nullptr, 0, Status};
    Record.Value = Type;
    Record.Size = Size;
    Firmware::NoteServiceCall(std::move(Record));
    return Status;
  }
  static EFI_STATUS EFIAPI SmmLocateProtocol(const EFI_GUID* Protocol, VOID*, VOID** Interface) {
    return Logged(CallKind::SmmLocateProtocol, Locate(Protocol, Interface), Protocol);
  }
  static EFI_STATUS Locate(const EFI_GUID* Protocol, VOID** Interface) {
    if (Protocol == nullptr || Interface == nullptr) return EFI_INVALID_PARAMETER;
    SmmEnvironment& Env = ActiveSmm();
    // Every locate with valid arguments is counted, whether or not the protocol is found.
    Env.Locates_[*Protocol]++;
    auto It = Env.Protocols_.find(*Protocol);
    if (It == Env.Protocols_.end()) {
      *Interface = nullptr;
      return EFI_NOT_FOUND;
    }
    *Interface = It->second;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI SmmAllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID** Buffer) {
    return Logged(CallKind::SmmAllocatePool, ActiveSmm().Pool_.Allocate(Type, Size, Buffer), nullptr, Type, Size);
  }
  static EFI_STATUS EFIAPI SmmFreePool(VOID* Buffer) {
    return Logged(CallKind::SmmFreePool, ActiveSmm().Pool_.Free(Buffer), nullptr);
  }
  static EFI_STATUS EFIAPI SmmRegisterProtocolNotify(const EFI_GUID* Protocol,
                                                     EFI_SMM_NOTIFY_FN Function,
                                                     VOID** Registration) {
    return Logged(CallKind::SmmRegisterProtocolNotify, ActiveSmm().Notify_.Register(Protocol, Function, Registration),
                  Protocol);
  }
  static EFI_STATUS EFIAPI SmmInstallProtocolInterface(EFI_HANDLE* Handle,
                                                       const EFI_GUID* Protocol,
                                                       EFI_INTERFACE_TYPE InterfaceType,
                                                       VOID* Interface) {
    // Checked here so the failure is still logged and Install never sees a null handle pointer.
    if (Handle == nullptr || Protocol == nullptr || InterfaceType != EFI_NATIVE_INTERFACE) {
      return Logged(CallKind::SmmInstallProtocolInterface, EFI_INVALID_PARAMETER, Protocol);
    }
    return Logged(CallKind::SmmInstallProtocolInterface, ActiveSmm().Install(Handle, *Protocol, Interface), Protocol);
  }
};

SmmEnvironment::SmmEnvironment(bool InSmm) : InSmm_(InSmm) {
  Interface_.Protocol.InSmm = Impl::InSmm;
  Interface_.Protocol.GetSmstLocation = Impl::GetSmstLocation;
  Interface_.Owner = this;
  Table_.Hdr.Signature = EFI_SMM_SYSTEM_TABLE2::SIGNATURE;
  Table_.Hdr.HeaderSize = sizeof Table_;
  Table_.SmmLocateProtocol = Impl::SmmLocateProtocol;
  Table_.SmmAllocatePool = Impl::SmmAllocatePool;
  Table_.SmmFreePool = Impl::SmmFreePool;
  Table_.SmmRegisterProtocolNotify = Impl::SmmRegisterProtocolNotify;
  Table_.SmmInstallProtocolInterface = Impl::SmmInstallProtocolInterface;
}

SmmEnvironment::~SmmEnvironment() {
  // Clears the active pointer only if it still points here, so destroying an older environment
  // leaves a newer one active.
  if (ActiveSmmEnvironment == this) ActiveSmmEnvironment = nullptr;
}

void SmmEnvironment::Install(Firmware& Fw) {
  ActiveSmmEnvironment = this;
  EFI_HANDLE Handle = nullptr;
  Fw.InstallProtocol(&Handle, EFI_SMM_BASE2_PROTOCOL::Guid, &Interface_.Protocol);
}

EFI_STATUS SmmEnvironment::Install(EFI_HANDLE* Handle, const EFI_GUID& Protocol, void* Interface) {
  // A null handle asks for a new one; an existing handle must be one this environment made and
  // must not already carry Protocol.
  if (*Handle == nullptr) {
    Handles_.push_back(std::make_unique<char>());
    *Handle = Handles_.back().get();
  } else {
    bool Known = false;
    for (auto& H : Handles_) Known = Known || H.get() == *Handle;
    if (!Known) return EFI_INVALID_PARAMETER;
    for (const Installation& I : Installations_) {
      if (I.Handle == *Handle && I.Protocol == Protocol) return EFI_INVALID_PARAMETER;
    }
  }
  Installations_.push_back(Installation{*Handle, Protocol, Interface});
  // emplace leaves an existing entry alone, so a later installation of the same protocol on
  // another handle does not change what SmmLocateProtocol finds.
  Protocols_.emplace(Protocol, Interface);
  // Notifications run after the installation is recorded, so a notified function can already
  // locate the protocol.
  Notify_.Notify(Protocol, Interface, *Handle);
  return EFI_SUCCESS;
}

void SmmEnvironment::InstallSmmProtocol(const EFI_GUID& Protocol, void* Interface) {
  EFI_HANDLE Handle = nullptr;
  // The status is dropped; with a fresh handle the only outcome is success.
  Install(&Handle, Protocol, Interface);
}

void* SmmEnvironment::SmmInterface(const EFI_GUID& Protocol) const {
  auto It = Protocols_.find(Protocol);
  return It == Protocols_.end() ? nullptr : It->second;
}

size_t SmmEnvironment::SmmLocateCount(const EFI_GUID& Protocol) const {
  auto It = Locates_.find(Protocol);
  return It == Locates_.end() ? 0 : It->second;
}

}  // namespace sim
