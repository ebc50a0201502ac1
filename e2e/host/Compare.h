// Comparing two end-to-end reports record by record: the real firmware's against the
// simulator's for the same platform. Any difference is a bug in the driver, the harness or the
// simulator.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "e2e/host/Report.h"

namespace e2e {

// One line per difference, labelled with the snapshot, variable or device and the step; empty
// when the reports agree on the entry status, the bindings, the driver names, every step's
// status, and every variable (status, attributes, bytes), tag and opener of every snapshot.
//
// Records of TEST_PROTOCOL opens are set aside on both sides. An open for a test need not be
// closed; U-Boot keeps a record of each anyway (with a count that only grows), the simulator keeps
// none. Nothing the driver decides reads them: it looks only for BY_CHILD_CONTROLLER and BY_DRIVER.
//
// The driver's HII strings are compared too (registration, the list found, the set of languages,
// every string read back), except for the count of skipped IDs U-Boot was handed as empty
// strings, the order of the languages and the probes of IDs a language lacks: those differ by
// design and are listed by HiiProbeLines.
std::vector<std::string> CompareReports(const Report& Real, const Report& Simulated);

// A ';'-separated language list in sorted order.
std::string SortedLanguages(const std::string& List);

// One line per HII probe: what U-Boot and the simulator answered for the same call.
std::vector<std::string> HiiProbeLines(const Report& Real, const Report& Simulated);

// How many open records of a report are of TEST_PROTOCOL opens alone.
size_t CountTestOpenRecords(const Report& R);

// A device variable's contents by platform device name ("com1 vga-out0"), "?" for an instance
// that is no device of the platform, "-" for no data.
std::string DescribeInstances(const std::vector<uint8_t>& Data);

}  // namespace e2e
