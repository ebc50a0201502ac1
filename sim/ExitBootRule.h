// The rule UEFI sets for the exit-boot-services group: its notifications run inside
// ExitBootServices, after the caller has read the memory map, so none of them may use a memory
// service, directly or through another (CloseEvent frees, CreateEvent allocates). The firmware
// tells the rule when such a notification runs and when a memory service is called; each call
// made inside one is kept as a violation. A firmware that still holds violations when it is
// destroyed fails the run (the process aborts): whoever provokes one on purpose takes it with
// Take().
#pragma once

#include <string>
#include <vector>

#include "uefi/SystemTable.h"

namespace sim {

class Firmware;

struct ExitBootViolation {
  std::string Service;        // the memory service called ("CloseEvent", "FreePool", ...)
  EFI_EVENT_NOTIFY Notify;    // the exit-boot notification it was called from
};

class ExitBootRule {
 public:
  // Around each exit-boot-services group notification the firmware runs.
  void Enter(EFI_EVENT_NOTIFY Notify) { Running_.push_back(Notify); }
  void Leave() { Running_.pop_back(); }
  bool Inside() const { return !Running_.empty(); }

  // Called by every memory service; a violation when an exit-boot notification is running.
  void NoteMemoryService(const char* Service);

  const std::vector<ExitBootViolation>& Violations() const { return Violations_; }
  std::vector<ExitBootViolation> Take();
  // One line per violation, for a failure message or a report.
  std::string Describe() const;

 private:
  std::vector<EFI_EVENT_NOTIFY> Running_;
  std::vector<ExitBootViolation> Violations_;
};

// The rule as kept for one simulated firmware (created on first use, dropped with the firmware).
ExitBootRule& ExitBootRuleOf(const Firmware& Fw);
// Called as the firmware goes: fails the run (after printing them) when violations are left.
void ExitBootRuleEnd(const Firmware& Fw);

}  // namespace sim
