// SMM protocol notifications: SmmRegisterProtocolNotify's registrations (and their withdrawal
// with no function), run in registration order each time the protocol is installed in the SMM
// protocol database. As in PI, a registration is not told about installations before it.
#pragma once

#include <list>
#include <vector>

#include "sim/Firmware.h"
#include "uefi/SmmSystemTable.h"

namespace sim {

class SmmNotifyDispatcher {
 public:
  // SmmRegisterProtocolNotify's rules: a function registers and answers its key in
  // *Registration; no function withdraws the registration *Registration holds for Protocol
  // (EFI_NOT_FOUND when there is none).
  EFI_STATUS Register(const EFI_GUID* Protocol, EFI_SMM_NOTIFY_FN Function, VOID** Registration);
  // Runs every registration for Protocol with the installation's interface and handle.
  void Notify(const EFI_GUID& Protocol, void* Interface, EFI_HANDLE Handle);

  struct Registered {
    EFI_GUID Protocol;
    EFI_SMM_NOTIFY_FN Function;
  };
  std::vector<Registered> Registrations() const;
  // Calls made so far: protocol, function and the status it returned.
  struct Call {
    EFI_GUID Protocol;
    EFI_SMM_NOTIFY_FN Function;
    EFI_STATUS Status;
  };
  const std::vector<Call>& Calls() const { return Calls_; }

 private:
  struct Entry {
    EFI_GUID Protocol;
    EFI_SMM_NOTIFY_FN Function;
  };
  std::list<Entry> Entries_;  // stable addresses: an entry's address is its key
  std::vector<Call> Calls_;
};

}  // namespace sim
