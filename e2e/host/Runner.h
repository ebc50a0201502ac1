// The real-firmware runner: puts the harness and PlatformConsole.efi on a GPT disk image (FAT
// partition, built without root by sfdisk, mkfs.vfat and mtools), boots it in QEMU under Debian's
// U-Boot for x86-64 with a wall-clock limit, and parses the harness's report from the serial
// console. See e2e/README.md.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "e2e/host/Report.h"

namespace e2e {

struct BootOptions {
  std::filesystem::path HarnessFile;    // the harness application (BOOTX64.EFI on the disk)
  std::filesystem::path DriverFile;     // PlatformConsole.efi
  std::filesystem::path WorkDirectory;  // disk image, mtools configuration and console log
  std::string Qemu = "qemu-system-x86_64";
  std::filesystem::path FirmwareRom = "/usr/lib/u-boot/qemu-x86_64/u-boot.rom";
  std::chrono::seconds TimeLimit{60};
  // The platform the harness plays (e2e/harness/PlatformPlan.h), put next to it as PLATFORM.PLN; empty:
  // none, and the harness plays its built-in platform.
  std::vector<uint8_t> PlanFile;
  // Non-zero: QEMU's gdb server listens on 127.0.0.1 at this port, and the harness, once it has
  // loaded the driver, says where (a "PCE2E-GDB" line) and waits for a debugger to release it.
  uint16_t GdbPort = 0;
  // When set, called with each line of the serial console as QEMU prints it (without its line end).
  std::function<void(const std::string&)> ConsoleLine;
};

// The harness, driver and work directory of the build tree this library was built in.
BootOptions DefaultBootOptions();

// This build tree's image variant with the unload function switched on, for plans that unload
// the driver from an image built that way (never shipped).
std::filesystem::path UnloadImageFile();

// This build tree's debug variant of the image: the shipped image's code and data with DWARF,
// the symbol file for a debugger.
std::filesystem::path DebugImageFile();

struct BootResult {
  std::string Error;       // why no run could be made (missing file, a tool failed); empty otherwise
  bool TimedOut = false;   // QEMU was stopped at the time limit
  int Interrupted = 0;     // the signal that stopped the run (see RequestStop); QEMU was killed and reaped
  int ExitStatus = -1;     // QEMU's exit status: 1 when the harness passed, 3 when it failed
  double Seconds = 0;      // wall-clock time of the QEMU run
  std::filesystem::path DiskImage;
  std::filesystem::path ConsoleLog;  // everything QEMU printed
  std::string Console;
  Report Parsed;

  bool HarnessPassed() const { return Error.empty() && !TimedOut && ExitStatus == 1; }
};

// The QEMU command line for a disk image, as BootInQemu runs it.
std::vector<std::string> QemuCommand(const BootOptions& Options,
                                     const std::filesystem::path& DiskImage);

// Builds WorkDirectory/disk.img: a GPT disk with one EFI system partition at 1 MiB holding
// \EFI\BOOT\BOOTX64.EFI (the harness), \EFI\BOOT\PlatformConsole.efi and, when the options
// carry one, the plan file \EFI\BOOT\PLATFORM.PLN. Returns an error text,
// empty on success.
std::string BuildDiskImage(const BootOptions& Options, std::filesystem::path& DiskImage);

// Builds the disk image, boots it and parses the report.
BootResult BootInQemu(const BootOptions& Options);

// Stopping a boot from outside, for a signal handler: RequestStop only records the signal (it is
// async-signal-safe). The process BootInQemu is waiting for (a disk tool or QEMU) is then killed
// and reaped, nothing further is started, and the result carries the signal in Interrupted.
// Each child also dies with this process should it be killed outright.
void RequestStop(int Signal);
int StopRequested();  // the signal recorded, 0 when none
void ClearStopRequest();

}  // namespace e2e
