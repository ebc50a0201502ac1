// The screen, the platform services protocol and the fitted SPI part of a scenario, as the
// real-firmware harness plays them: its text console and graphics output in place of the
// firmware's, the debug-code hook, and the part behind an SPI flash protocol of its own.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "e2e/host/PlanWriter.h"
#include "tool/boot/BootPlatform.h"
#include "tool/text/Text.h"

namespace pctool {
namespace {

// The part's SFDP space as the plan carries it: past the stored bytes the part reads 0xFF, so
// trailing 0xFF bytes are left out.
std::vector<uint8_t> StoredSfdp(const std::vector<uint8_t>& Sfdp) {
  std::vector<uint8_t> Out = Sfdp;
  while (!Out.empty() && Out.back() == 0xFF) Out.pop_back();
  return Out;
}

}  // namespace

std::vector<ScenarioError> CheckConsoleParts(const Scenario& S) {
  std::vector<ScenarioError> Errors;
  const FlashPlatformSpec& F = S.Platform.FlashParts;
  if (F.Part && F.Part->Interface == FittedPartSpec::Kind::Parallel) {
    // Tried under QEMU: a CFI flash of its own (-drive if=pflash) takes the place of the ROM U-Boot
    // runs from (U-Boot no longer starts), it does not sit beside it.
    Errors.push_back({"flash-part", "a parallel part at " + Hex(F.Part->Base, 8) +
                                        ": on q35 no flash part answers an identifier sequence there (from 0xFFF00000 up "
                                        "lies U-Boot's read-only ROM, whose place QEMU's own CFI flash would take; below "
                                        "it the PCI hole with the machine's own devices, which the probe's writes could "
                                        "reach), and the harness cannot place a part at a fixed address"});
  } else if (F.Part && StoredSfdp(F.Part->Sfdp).size() > e2e::MaxPlanSfdpBytes) {
    Errors.push_back({"flash-part.sfdp", "SFDP data reaching past " + std::to_string(e2e::MaxPlanSfdpBytes) +
                                             " bytes (trailing 0xFF bytes left out); the harness takes " +
                                             std::to_string(e2e::MaxPlanSfdpBytes)});
  }
  if (F.Console) {
    for (size_t Mode = 0; Mode < F.Console->Modes.size(); Mode++) {
      const auto& [Columns, Rows] = F.Console->Modes[Mode];
      if (F.Console->Modes.size() > e2e::MaxPlanScreenModes || Columns < 1 || Rows < 1 ||
          static_cast<size_t>(Columns) > e2e::MaxPlanTextColumns || static_cast<size_t>(Rows) > e2e::MaxPlanTextRows) {
        Errors.push_back({At("text-console.modes", Mode), "the harness's text console holds " +
                                                              std::to_string(e2e::MaxPlanScreenModes) + " modes of up to " +
                                                              std::to_string(e2e::MaxPlanTextColumns) + "x" +
                                                              std::to_string(e2e::MaxPlanTextRows)});
      }
    }
  }
  if (F.Graphics) {
    for (size_t Mode = 0; Mode < F.Graphics->Modes.size(); Mode++) {
      const auto& [Width, Height] = F.Graphics->Modes[Mode];
      if (F.Graphics->Modes.size() > e2e::MaxPlanScreenModes || Width < 1 || Height < 1 ||
          Width > e2e::MaxPlanGraphicsSide || Height > e2e::MaxPlanGraphicsSide) {
        Errors.push_back({At("graphics-output.modes", Mode), "the harness's graphics output holds " +
                                                                 std::to_string(e2e::MaxPlanScreenModes) + " modes of up to " +
                                                                 std::to_string(e2e::MaxPlanGraphicsSide) + " pixels a side"});
      }
    }
  }
  return Errors;
}

void WriteConsoleParts(const Scenario& S, e2e::PlanWriter& Writer) {
  const FlashPlatformSpec& F = S.Platform.FlashParts;
  if (F.Console) {
    std::vector<std::pair<uint16_t, uint16_t>> Modes;
    for (const auto& [Columns, Rows] : F.Console->Modes) Modes.push_back({static_cast<uint16_t>(Columns), static_cast<uint16_t>(Rows)});
    Writer.AddTextConsole(Modes);
  }
  if (F.Graphics) {
    uint32_t Refused = 0;
    for (uint32_t Mode : F.Graphics->Refused) {
      if (Mode < 32) Refused |= 1u << Mode;
    }
    Writer.AddGraphicsOutput(F.Graphics->Modes, static_cast<uint16_t>(F.Graphics->Current), Refused);
  }
  if (S.Platform.Services.PlatformServices) Writer.AddPlatformServices();
  if (F.Part && F.Part->Interface == FittedPartSpec::Kind::Spi) {
    Writer.AddSpiPart(F.Part->Id, F.Part->SfdpReadFails ? e2e::PlanSpiSfdpReadFails : 0, StoredSfdp(F.Part->Sfdp));
  }
}

}  // namespace pctool
