// The flash hardware and screen of a scenario built in the simulator, and what the driver made of
// them: the SPI controller, the fitted part, the post-code port and CMOS, the text console and
// graphics output are installed before the driver loads; afterwards the identification walk is
// followed from what the simulator saw (the configuration database's reads and writes, the SPI
// part's identifier and SFDP reads, the accesses at parallel parts' probe addresses, the post
// codes), candidate by candidate.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/Firmware.h"
#include "tool/report/FlashPartReport.h"
#include "tool/platform/PlatformSpec.h"

namespace sim {
class Cmos;
class ConfigDatabase;
class GraphicsModes;
class ParallelFlash;
class PlatformServicesModel;
class PostCodePort;
class SpiControllerModel;
class SpiFlashPart;
class TextConsole;
}  // namespace sim

namespace pctool {

// The debug-code display's setting (H19DebugCode's bytes, none when absent) in words, a call of
// the platform services hook, and a SetMode call on the text console or the graphics output: as
// both `pcon run` and `pcon boot` report them.
std::string DebugCodeSettingText(const PlatformSpec& Spec, bool MarkerHob, const std::optional<std::vector<uint8_t>>& Setting);
std::string HookCallText(bool Shown);
// The part the walk wrote back as the one to try first next boot, with the database's answer.
std::string RememberedPartText(uint64_t Token, uint64_t Status);
std::string FittedPartText(const PlatformSpec& Spec);
std::string ModeSetText(const PlatformSpec& Spec, bool Graphics, uint64_t Mode);
// The part list the configuration database holds before the boot, and the part remembered from
// the last one, in words (HasDatabase: whether the platform has a database at all).
void DescribePartList(const PlatformSpec& Spec, bool HasDatabase, FlashPartReading& R);

class FlashPlatform {
 public:
  // Config: the platform's configuration database, with its values already declared (or null).
  FlashPlatform(sim::Firmware& Fw, const PlatformSpec& Spec, sim::ConfigDatabase* Config);
  ~FlashPlatform();
  FlashPlatform(const FlashPlatform&) = delete;
  FlashPlatform& operator=(const FlashPlatform&) = delete;

  // The start-up chain's lines for the controller set-up and the identification, in words.
  std::vector<std::string> ControllerSummary() const;
  std::vector<std::string> IdentificationSummary() const;
  FlashDiagnosticsReport Describe() const;

  // The text console the scenario described (none: the firmware's own).
  const sim::TextConsole* Console() const { return Console_.get(); }

  // An access at a parallel part's probe address.
  struct Access {
    uint64_t Address;
    int Width;
    bool Write;
    uint64_t Value;
  };

 private:
  SpiControllerReading Controller() const;
  FlashPartReading Walk() const;
  void WatchProbeAddresses();

  sim::Firmware& Fw_;
  const PlatformSpec& Spec_;
  sim::ConfigDatabase* Config_;
  std::unique_ptr<sim::PostCodePort> Port_;
  std::unique_ptr<sim::Cmos> Cmos_;
  std::unique_ptr<sim::SpiControllerModel> Controller_;
  std::unique_ptr<sim::SpiFlashPart> Spi_;
  std::unique_ptr<sim::ParallelFlash> Parallel_;
  std::unique_ptr<sim::TextConsole> Console_;
  std::unique_ptr<sim::GraphicsModes> Graphics_;
  std::unique_ptr<sim::PlatformServicesModel> Hook_;
  std::vector<Access> Accesses_;
};

}  // namespace pctool
