/*
 * Keeps one rule per firmware in a map keyed by the firmware's address, created on first lookup.
 * ExitBootRuleEnd drops the entry and aborts after printing any violations still held.
 */
#include "sim/ExitBootRule.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <utility>

namespace sim {

void ExitBootRule::NoteMemoryService(const char* Service) {
  // Calls outside a notification are ignored; with nested notifications the innermost is blamed.
  if (Running_.empty()) return;
  Violations_.push_back({Service, Running_.back()});
}

// Taken violations no longer fail the run at ExitBootRuleEnd.
std::vector<ExitBootViolation> ExitBootRule::Take() { return std::exchange(Violations_, {}); }

std::string ExitBootRule::Describe() const {
  std::string Text;
  for (const ExitBootViolation& V : Violations_) {
    char Line[160];
    std::snprintf(Line, sizeof Line,
                  "memory service %s called from the exit-boot-services notification at %p\n",
                  V.Service.c_str(), reinterpret_cast<void*>(V.Notify));
    Text += Line;
  }
  return Text;
}

namespace {
std::map<const Firmware*, ExitBootRule>& Rules() {
  static std::map<const Firmware*, ExitBootRule> All;
  return All;
}
}  // namespace

ExitBootRule& ExitBootRuleOf(const Firmware& Fw) { return Rules()[&Fw]; }

void ExitBootRuleEnd(const Firmware& Fw) {
  auto It = Rules().find(&Fw);
  if (It == Rules().end()) return;
  const std::string Left = It->second.Describe();
  // Erased before aborting, so a later firmware at the same address starts with an empty rule.
  Rules().erase(It);
  if (!Left.empty()) {
    std::fprintf(stderr, "firmware simulator: %s", Left.c_str());
    std::abort();
  }
}

}  // namespace sim
