// EFI_SMM_BASE2_PROTOCOL and an SMM system table, for images that run outside SMM (InSmm answers
// FALSE) or inside it. The SMM system table has a protocol database of its own, reached through
// SmmLocateProtocol.
#pragma once

#include <map>

#include "sim/Firmware.h"
#include "uefi/protocol/SmmBase2.h"

namespace sim {

class SmmEnvironment {
 public:
  explicit SmmEnvironment(bool InSmm);
  ~SmmEnvironment();
  void Install(Firmware& Fw);

  bool InSmm() const { return InSmm_; }
  EFI_SMM_SYSTEM_TABLE2* Table() { return &Table_; }
  // Installs a protocol in the SMM protocol database.
  void InstallSmmProtocol(const EFI_GUID& Protocol, void* Interface) { Protocols_[Protocol] = Interface; }
  // GetSmstLocation answers Status and no table (EFI_SUCCESS: normal behaviour).
  void FailGetSmstLocation(EFI_STATUS Status) { SmstFailure_ = Status; }
  size_t SmmLocateCount(const EFI_GUID& Protocol) const;

  struct Impl;

 private:
  struct Interface {
    EFI_SMM_BASE2_PROTOCOL Protocol;
    SmmEnvironment* Owner;
  } Interface_{};
  bool InSmm_;
  EFI_STATUS SmstFailure_ = EFI_SUCCESS;
  EFI_SMM_SYSTEM_TABLE2 Table_{};
  std::map<EFI_GUID, void*> Protocols_;
  std::map<EFI_GUID, size_t> Locates_;
};

}  // namespace sim
