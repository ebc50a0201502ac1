// `pcon lava`: real-firmware runs as LAVA jobs. A job deploys U-Boot's ROM and a scenario's disk
// image (harness, driver, plan file) to a QEMU device, boots it, and a monitor test action turns
// the harness's test-case lines (e2e/harness/LavaCases.h) into LAVA test results; a finished job's log is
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
  std::string DiskSha256;   // of <Name>.img.gz and u-boot.rom.gz as served (the dispatcher checks
  std::string RomSha256;    // what it downloads, before it decompresses); none when empty
  std::vector<std::string> Tags;  // device tags the job asks for (a lab's way to pick devices)
};

// What a job adds to a stock qemu device type's template (a device dictionary that only extends
// qemu.jinja2) through its context, so that the boot is the one the harness needs there too: no
// KVM, and q35 without SATA, no reboot, the exit device. A dictionary written out whole, such as
// ours, has nothing to fill in and takes the job as it is.
inline constexpr const char* kLavaStockQemuOptions[] = {"-M q35,sata=off", "-no-reboot",
                                                        "-device isa-debug-exit,iobase=0xf4,iosize=0x04"};

// The job definition: deploy to tmpfs (bios with -bios, disk as a virtio drive, both by
// image_arg, both fetched gzip-compressed and checked by their sha256), boot with method qemu, and a monitor test action whose pattern takes each
// "PCE2E-CASE id=... result=..." line as a test case; the end record stops it.
std::string LavaJobYaml(const LavaJobSpec& Spec);

// A test result of the job as the dispatcher logged it. Every text read from a log is outside
// text: control bytes (C0, DEL, C1) and bytes that are not UTF-8 are kept as \xHH, once, where the
// log is read, and a text longer than its bound is cut with a count (see LogText).
struct LavaCase {
  std::string Definition;  // the monitor's name; "lava" for the dispatcher's own results
  std::string Id;          // the harness's id (the dispatcher's case name folds '-' into '_')
  std::string Result;      // pass, fail, skip or unknown
};

// What a log may hold before the reader keeps only counts: a hostile log of millions of entries
// costs its size once, never a copy per entry.
inline constexpr size_t kLavaKeptCases = 65536;
inline constexpr size_t kLavaKeptErrors = 8;
// A harness record longer than this is no record the harness writes (its longest, a variable or a
// script table in hex, is under 9 KiB): it is counted and left out.
inline constexpr size_t kLavaRecordLimit = 64 * 1024;

struct LavaLog {
  std::string Records;            // the harness's report lines ("PCE2E ..."), escaped
  std::vector<LavaCase> Cases;    // the monitor's test cases, in order (the first kLavaKeptCases)
  size_t CaseCount = 0;           // all of them
  size_t FailedCount = 0;         // those whose result is not pass
  std::vector<std::string> FailedIds;  // the first kLavaKeptErrors failed ids
  std::string JobResult;          // the dispatcher's "job" result: pass, fail, or empty when absent
  std::vector<std::string> Errors;  // the dispatcher's error messages (the first kLavaKeptErrors)
  size_t ErrorCount = 0;          // all of them
  size_t LongRecords = 0;         // harness records over kLavaRecordLimit, left out
  size_t Entries = 0;             // log entries read
};

// Reads a job log: the lines lava-run prints, or a LAVA server's job log (the same entries as a
// YAML list), one {"dt", "lvl", "msg"} entry a line. Lines that are not such an entry are skipped.
// Time and memory grow with the log's size, never faster.
LavaLog ReadLavaLog(std::string_view Text);

// Outside text made safe for a terminal: C0 controls, DEL, C1 controls and bytes that are not
// UTF-8 written as \xHH; past Limit bytes of the result, the rest is replaced by a count.
std::string LogText(std::string_view Text, size_t Limit);

}  // namespace pctool
