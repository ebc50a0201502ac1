// Parts of the report `pcon boot` makes from the harness's records (tool/boot/BootHarnessReport.cpp):
// the final state's console table and HII package list, and what each action leaves unobserved.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "e2e/host/Report.h"
#include "tool/report/Report.h"
#include "tool/scenario/Scenario.h"

namespace pctool {

// ConIn, ConOut and ErrOut instance by instance, as `pcon run` lists them, from the last snapshot's
// variables, the devices it found present and the tags they carry.
std::vector<ConsoleInstanceReport> ConsolesFromHarness(const Scenario& S, const e2e::SnapshotRecord* Last,
                                                       const std::vector<TagState>& Tags);

// The driver's package list as the harness read it back after the start-up; what it did not read
// is added to Gaps.
std::optional<HiiListReport> HiiFromHarness(const e2e::HiiRecord& Hii, std::vector<Unobserved>& Gaps);

// What real firmware cannot show of each action (the binding calls, the variable writes, the
// lock-box requests, an unload's finalisers) and of the final state (the pool), by JSON path.
void ActionGapsFromHarness(const Scenario& S, const e2e::Report& Harness, Report& R);

}  // namespace pctool
