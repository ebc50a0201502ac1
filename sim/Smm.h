// EFI_SMM_BASE2_PROTOCOL and an SMM system table, for images that run outside SMM (InSmm answers
// FALSE) or inside it. The SMM system table has a protocol database of its own, reached through
// SmmLocateProtocol and filled through SmmInstallProtocolInterface (which runs the SMM
// notifications registered with SmmRegisterProtocolNotify), and an SMRAM pool.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "sim/Firmware.h"
#include "sim/SmmNotify.h"
#include "sim/SmmPool.h"
#include "uefi/protocol/SmmBase2.h"

namespace sim {

class SmmEnvironment {
 public:
  explicit SmmEnvironment(bool InSmm);
  ~SmmEnvironment();
  void Install(Firmware& Fw);

  bool InSmm() const { return InSmm_; }
  EFI_SMM_SYSTEM_TABLE2* Table() { return &Table_; }
  // Installs a protocol in the SMM protocol database on a new SMM handle, as another SMM module
  // would at any moment: the SMM notifications for it run.
  void InstallSmmProtocol(const EFI_GUID& Protocol, void* Interface);
  bool HasSmmProtocol(const EFI_GUID& Protocol) const { return Protocols_.count(Protocol) != 0; }
  void* SmmInterface(const EFI_GUID& Protocol) const;
  // Installations in order, by whoever made them.
  struct Installation {
    EFI_HANDLE Handle;
    EFI_GUID Protocol;
    void* Interface;
  };
  const std::vector<Installation>& Installations() const { return Installations_; }
  // GetSmstLocation answers Status and no table (EFI_SUCCESS: normal behaviour).
  void FailGetSmstLocation(EFI_STATUS Status) { SmstFailure_ = Status; }
  size_t SmmLocateCount(const EFI_GUID& Protocol) const;
  SmmPool& Pool() { return Pool_; }
  SmmNotifyDispatcher& Notifications() { return Notify_; }

  struct Impl;

 private:
  struct Interface {
    EFI_SMM_BASE2_PROTOCOL Protocol;
    SmmEnvironment* Owner;
  } Interface_{};
  EFI_STATUS Install(EFI_HANDLE* Handle, const EFI_GUID& Protocol, void* Interface);

  bool InSmm_;
  EFI_STATUS SmstFailure_ = EFI_SUCCESS;
  EFI_SMM_SYSTEM_TABLE2 Table_{};
  std::map<EFI_GUID, void*> Protocols_;  // the first installation of each protocol
  std::vector<Installation> Installations_;
  std::vector<std::unique_ptr<char>> Handles_;  // an SMM handle is the address of one of these
  std::map<EFI_GUID, size_t> Locates_;
  SmmPool Pool_;
  SmmNotifyDispatcher Notify_;
};

}  // namespace sim
