// `pcon lava`: real-firmware runs as LAVA jobs. A job deploys U-Boot's ROM and a scenario's disk
// image (harness, driver, plan file) to a QEMU device, boots it, and a monitor test action turns
// the harness's test-case lines (e2e/LavaCases.h) into LAVA test results; a finished job's log is
// read back into the harness's report. See docs/lava.md.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pctool {

// The device dictionary of a QEMU worker for these jobs (e2e/lava/qemu-uboot-x86_64.yaml).
std::string_view LavaDeviceDictionary();

// The name a scenario's job and disk image get: the file's name without its extension, with
// anything but letters, digits, '.', '_' and '-' made '_'; empty when nothing is left.
std::string LavaJobName(std::string_view ScenarioFile);

struct LavaJobSpec {
  std::string Name;         // the job's file DIR/<Name>.yaml, the image <Name>.img
  std::string Source;       // the scenario file, for the job's description
  std::string UrlBase;      // where the lab serves u-boot.rom and <Name>.img
  int BootSeconds = 60;     // the boot action's timeout (the harness's run ends well before)
};

// The job definition: deploy to tmpfs (bios with -bios, disk as a virtio drive, both by
// image_arg), boot with method qemu, and a monitor test action whose pattern takes each
// "PCE2E-CASE id=... result=..." line as a test case; the end record stops it.
std::string LavaJobYaml(const LavaJobSpec& Spec);

// A test result of the job as the dispatcher logged it.
struct LavaCase {
  std::string Definition;  // the monitor's name; "lava" for the dispatcher's own results
  std::string Id;          // the harness's id (the dispatcher's case name folds '-' into '_')
  std::string Result;      // pass, fail, skip or unknown
};

struct LavaLog {
  std::string Records;            // the harness's report lines ("PCE2E ..."), as it printed them
  std::vector<LavaCase> Cases;    // the monitor's test cases, in order
  std::string JobResult;          // the dispatcher's "job" result: pass, fail, or empty when absent
  std::vector<std::string> Errors;  // the dispatcher's error messages
  size_t Entries = 0;             // log entries read
};

// Reads a job log: the lines lava-run prints, or a LAVA server's job log (the same entries as a
// YAML list), one {"dt", "lvl", "msg"} entry a line. Lines that are not such an entry are skipped.
LavaLog ReadLavaLog(std::string_view Text);

}  // namespace pctool
