/*
 * Keeps SMM notification registrations in a list whose entry addresses serve as registration keys.
 * Register adds or withdraws one, and Notify calls the matching functions in registration order
 * and records each call's status.
 */
#include "sim/SmmNotify.h"

namespace sim {

EFI_STATUS SmmNotifyDispatcher::Register(const EFI_GUID* Protocol, EFI_SMM_NOTIFY_FN Function,
                                         VOID** Registration) {
  if (Protocol == nullptr || Registration == nullptr) return EFI_INVALID_PARAMETER;
  if (Function == nullptr) {
    for (auto It = Entries_.begin(); It != Entries_.end(); ++It) {
      // Withdrawal needs both the key and the same protocol; a key registered for another protocol
      // gives EFI_NOT_FOUND.
      if (&*It == *Registration && It->Protocol == *Protocol) {
        Entries_.erase(It);
        return EFI_SUCCESS;
      }
    }
    return EFI_NOT_FOUND;
  }
  Entries_.push_back(Entry{*Protocol, Function});
  *Registration = &Entries_.back();
  return EFI_SUCCESS;
}

void SmmNotifyDispatcher::Notify(const EFI_GUID& Protocol, void* Interface, EFI_HANDLE Handle) {
  // A function may withdraw registrations (its own included) while it runs: take the list first.
  std::vector<const Entry*> Due;
  for (const Entry& E : Entries_) {
    if (E.Protocol == Protocol) Due.push_back(&E);
  }
  for (const Entry* E : Due) {
    bool Live = false;
    // A due entry withdrawn by an earlier function is skipped; entries added during the run were
    // never in Due, so they wait for the next installation.
    for (const Entry& Still : Entries_) Live = Live || &Still == E;
    if (!Live) continue;
    const EFI_SMM_NOTIFY_FN Function = E->Function;
    const EFI_STATUS Status = Function(&Protocol, Interface, Handle);
    Calls_.push_back(Call{Protocol, Function, Status});
  }
}

std::vector<SmmNotifyDispatcher::Registered> SmmNotifyDispatcher::Registrations() const {
  std::vector<Registered> Result;
  for (const Entry& E : Entries_) Result.push_back(Registered{E.Protocol, E.Function});
  return Result;
}

}  // namespace sim
