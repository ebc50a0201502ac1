// The flash hardware and the screen a scenario describes: the SPI controller with its flash
// descriptor, the fitted flash part (SPI with identifier and SFDP tables, or parallel), the
// platform's list of known parts (stored as configuration values), the text console and the
// graphics modes the debug code is shown on. Read from the scenario's top-level keys
// "spi-controller", "flash-part", "flash-parts", "text-console" and "graphics-output"; the format
// is in docs/scenario.md.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace pctool {

struct PlatformSpec;
struct ScenarioError;

inline constexpr std::array<const char*, 5> kFlashPartKeys = {"spi-controller", "flash-part", "flash-parts",
                                                              "text-console", "graphics-output"};

struct SpiControllerSpec {
  bool Present = true;  // false: nothing answers at PCI 00:1F.5
  uint16_t VendorId = 0x8086;
  uint32_t Bar = 0xFED1F000;  // the register-block base register as read
  unsigned Components = 1;
  std::array<unsigned, 2> Density = {5, 15};  // density codes of components 1 and 2
  uint32_t Freg1 = 0;
};

struct FittedPartSpec {
  enum class Kind { Spi, Parallel } Interface = Kind::Spi;
  uint32_t Id = 0;  // JEDEC identifier as ReadId answers it, or the parallel part's 16 bits
  // SPI: the SFDP space, and how it was given ("standard tables", "parameters", "raw bytes", "none").
  std::vector<uint8_t> Sfdp;
  std::string SfdpForm;
  bool SfdpReadFails = false;  // ReadSfdp answers EFI_DEVICE_ERROR
  // Parallel: the window and the software-ID sequence the part answers.
  bool Unlock = true;
  uint64_t Base = 0xFFF00000;
  uint64_t Size = 0x100000;
  uint64_t IdAddress = 0, CommandA = 0, CommandB = 0;
};

// One part of the platform's list, as the configuration values hold it.
struct FlashPartEntrySpec {
  uint32_t Token = 0;
  std::vector<uint8_t> Base;                    // the base record
  std::optional<std::vector<uint8_t>> Command;  // none: no command block
  std::optional<std::vector<uint8_t>> InfoA, InfoB;
};

struct FlashPartListSpec {
  uint32_t Remembered = 0;  // LastFlashPartToken before the boot
  std::vector<FlashPartEntrySpec> Parts;
};

struct TextConsoleSpec {
  std::vector<std::pair<int, int>> Modes;  // columns x rows; mode 0 is current at start
};

struct GraphicsOutputSpec {
  std::vector<std::pair<uint32_t, uint32_t>> Modes;  // width x height
  uint32_t Current = 0;
  std::set<uint32_t> Refused;  // modes whose QueryMode fails
};

struct FlashPlatformSpec {
  std::optional<SpiControllerSpec> Controller;  // none: no controller at 00:1F.5
  std::optional<FittedPartSpec> Part;           // none: no SPI flash protocol, no parallel part
  std::optional<FlashPartListSpec> List;        // none: the list is whatever "config" holds
  std::optional<TextConsoleSpec> Console;       // none: the firmware's own 80 x 25 console
  std::optional<GraphicsOutputSpec> Graphics;   // none: no graphics output at start-up
};

// Reads the keys above into Out.FlashParts; the part list and the values the driver writes
// (the remembered token, the BIOS region's mapped address) are declared in Out.Config. Call after
// "config" has been read, so that a value given both ways is refused.
void ReadFlashPartKeys(const nlohmann::ordered_json& Root, PlatformSpec& Out, std::vector<ScenarioError>& Errors);

}  // namespace pctool
