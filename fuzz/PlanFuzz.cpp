// Fuzzes the harness's reading of its plan file (e2e/harness/PlatformPlan.h).
//
// Input: the file's bytes, whole, as an exactly sized heap copy, so AddressSanitizer reports any
// read past the file.
//
// Checks: a refusal leaves the plan empty; an accepted plan holds only what the harness can
// play (names terminated inside the file, paths inside it and ended by an end-of-path node,
// parents earlier devices that offer PCI I/O or the bus protocol, steps naming what the plan
// holds; configuration values and the flash map inside the file), and written again it reads
// back the same.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "e2e/host/PlanWriter.h"
#include "e2e/harness/PlatformPlan.h"

namespace {

[[noreturn]] void Fail(const char* What) {
  std::fprintf(stderr, "PlanFuzz: %s\n", What);
  std::abort();
}

// Size is compared with Length first, so Length - Size cannot wrap. With Length 10 and Size 4, At
// = Begin + 6 passes and Begin + 7 fails; a zero-size span at the very end passes.
bool Inside(const uint8_t* At, size_t Size, const uint8_t* Begin, size_t Length) {
  return At >= Begin && Size <= Length && At - Begin <= static_cast<ptrdiff_t>(Length - Size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  // At least one byte is allocated so the pointer is never null, while the decoder is still told
  // the true Size.
  std::unique_ptr<uint8_t[]> Copy(new uint8_t[Size == 0 ? 1 : Size]);
  if (Size != 0) std::memcpy(Copy.get(), Data, Size);
  auto P = std::make_unique<e2e::Plan>();
  const CHAR8* Problem = e2e::DecodePlan(Copy.get(), Size, P.get());
  if (Problem != nullptr) {
    // A refusal must leave every count at zero and the name empty, with nothing partly filled in.
    if (P->DeviceCount != 0 || P->VariableCount != 0 || P->StepCount != 0 || P->Name[0] != 0) {
      Fail("a refused plan was half accepted");
    }
    return 0;
  }
  // The plan is rebuilt field by field through the writer, so the round trip at the end compares
  // decoding against writing.
  e2e::PlanWriter Again(P->Name);
  if (P->ImageFlags != 0) Again.AddImage(P->ImageFlags);
  for (size_t Index = 0; Index < P->DeviceCount; Index++) {
    const e2e::DeviceSpec& D = P->Devices[Index];
    const auto* Name = reinterpret_cast<const uint8_t*>(D.Name);
    const size_t NameLength = std::strlen(D.Name);
    // The + 1 counts the terminator, so the name's NUL must lie inside the file too.
    if (!Inside(Name, NameLength + 1, Copy.get(), Size)) Fail("a device name outside the file");
    if (D.PathSize == 0) {
      // A device without a device path.
      if (D.Path != nullptr || D.Parent != e2e::NoDevice) Fail("a pathless device with a path or a parent");
    } else {
      if (!Inside(D.Path, D.PathSize, Copy.get(), Size)) Fail("a device path outside the file");
      // PathSize is tested first so the indexing cannot go below the path. The last four bytes
      // must begin with type 0x7F and subtype 0xFF.
      if (D.PathSize < 4 || D.Path[D.PathSize - 4] != 0x7F || D.Path[D.PathSize - 3] != 0xFF) {
        Fail("a device path not ended by an end-of-path node");
      }
    }
    if (D.Parent != e2e::NoDevice) {
      // A parent's index must be lower than the child's, so device 0 can never have a parent.
      if (D.Parent < 0 || static_cast<size_t>(D.Parent) >= Index) Fail("a parent that is not an earlier device");
      if ((P->Devices[D.Parent].Carries & (e2e::CarriesPciIo | e2e::CarriesBus)) == 0) Fail("a parent without a bus");
    }
    Again.AddDevice(D.Name, D.PathSize != 0 ? std::vector<uint8_t>(D.Path, D.Path + D.PathSize) : std::vector<uint8_t>{},
                    D.Carries, D.Parent);
    // Only non-zero states are written; the check near the end confirms that zero ones read back
    // as zero.
    if (P->DeviceFlags[Index] != 0) Again.AddDeviceState(static_cast<int>(Index), P->DeviceFlags[Index]);
  }
  for (size_t Index = 0; Index < P->VariableCount; Index++) {
    const e2e::PlanVariable& V = P->Variables[Index];
    // An empty value skips the bounds check, because its data pointer need not point into the
    // file.
    if (V.DataSize != 0 && !Inside(V.Data, V.DataSize, Copy.get(), Size)) Fail("variable data outside the file");
    Again.AddVariable(V.AsciiName, V.Guid, V.Attributes,
                      V.DataSize != 0 ? std::vector<uint8_t>(V.Data, V.Data + V.DataSize) : std::vector<uint8_t>{},
                      V.Initial ? e2e::PlanVariableInitial : e2e::PlanVariableStep);
  }
  for (size_t Index = 0; Index < P->StepCount; Index++) {
    const e2e::ScriptStep& S = P->Steps[Index];
    // Connect and Disconnect steps index devices; SetVariable steps index variables and must name
    // a step-time one, not an initial one. Other actions' Device field is not checked.
    const bool Device = S.What == e2e::Action::Connect || S.What == e2e::Action::Disconnect;
    if (Device && (S.Device < 0 || static_cast<size_t>(S.Device) >= P->DeviceCount)) Fail("a step naming no device");
    if (S.What == e2e::Action::SetVariable &&
        (S.Device < 0 || static_cast<size_t>(S.Device) >= P->VariableCount || P->Variables[S.Device].Initial)) {
      Fail("a set-variable step naming no step variable");
    }
    Again.AddStep(S.What, S.Device);
  }
  const e2e::PlanFirmware& F = P->Firmware;
  if (F.Services) {
    Again.AddFirmwareServices(F.ServiceFlags, F.PlatformId);
    for (size_t Index = 0; Index < F.MemorySpaceCount; Index++) {
      const e2e::PlanMemorySpace& M = F.MemorySpaces[Index];
      // Length 0 fails first, so Length - 1 never wraps. The last byte's address comes out below
      // Base only when the addition wrapped.
      if (M.Length == 0 || M.Base + (M.Length - 1) < M.Base) Fail("a memory-space range that is empty or wraps");
      Again.AddMemorySpace(M.Base, M.Length, M.Type, M.Capabilities, M.Attributes);
    }
  } else if (F.MemorySpaceCount != 0) {
    // Memory-space descriptors are accepted only together with the services record.
    Fail("memory-space descriptors without the services record");
  }
  if (F.Script) {
    if (F.ScriptSize != 0 && !Inside(F.ScriptBytes, F.ScriptSize, Copy.get(), Size)) Fail("a script outside the file");
    // Widening to 64 bits stops the sum from overflowing. With 2 pages (8192 bytes) and a 64-byte
    // header, a script of 8128 bytes fits and one of 8129 fails.
    if (uint64_t{F.ScriptHeaderLength} + F.ScriptSize > uint64_t{F.ScriptPages} * 4096) Fail("a script past its pages");
    Again.AddScript(F.ScriptFlags, F.ScriptPages, F.ScriptHeaderLength,
                    F.ScriptSize != 0 ? std::vector<uint8_t>(F.ScriptBytes, F.ScriptBytes + F.ScriptSize) : std::vector<uint8_t>{});
  }
  if (F.Publications) {
    // The startup record has a fixed size and is copied whole.
    Again.AddPublications(F.PublicationFlags, std::vector<uint8_t>(F.StartupRecord, F.StartupRecord + sizeof(F.StartupRecord)));
  }
  // The screen, the platform services protocol and the SPI part: within the harness's limits.
  const e2e::PlanScreen& Screen = P->Screen;
  if (Screen.TextConsole) {
    // Between 1 and MaxPlanScreenModes modes, each with non-zero columns and rows within the
    // harness limits.
    if (Screen.TextModeCount == 0 || Screen.TextModeCount > e2e::MaxPlanScreenModes) Fail("a text console's mode count");
    std::vector<std::pair<uint16_t, uint16_t>> Modes;
    for (size_t Mode = 0; Mode < Screen.TextModeCount; Mode++) {
      const uint16_t Columns = Screen.TextModes[Mode][0], Rows = Screen.TextModes[Mode][1];
      if (Columns == 0 || Rows == 0 || Columns > e2e::MaxPlanTextColumns || Rows > e2e::MaxPlanTextRows) Fail("a text mode");
      Modes.push_back({Columns, Rows});
    }
    Again.AddTextConsole(Modes);
  }
  if (Screen.GraphicsOutput) {
    // The current mode must index one of the listed modes.
    if (Screen.GraphicsModeCount == 0 || Screen.GraphicsModeCount > e2e::MaxPlanScreenModes ||
        Screen.GraphicsCurrent >= Screen.GraphicsModeCount) {
      Fail("a graphics output's modes");
    }
    std::vector<std::pair<uint32_t, uint32_t>> Modes;
    for (size_t Mode = 0; Mode < Screen.GraphicsModeCount; Mode++) {
      Modes.push_back({Screen.GraphicsModes[Mode][0], Screen.GraphicsModes[Mode][1]});
    }
    Again.AddGraphicsOutput(Modes, static_cast<uint16_t>(Screen.GraphicsCurrent), Screen.GraphicsRefused);
  }
  if (Screen.PlatformServices) Again.AddPlatformServices();
  if (Screen.SpiPart) {
    // The length limit is tested before the bounds, and an empty SFDP block needs no bytes in the
    // file.
    if (Screen.SfdpSize > e2e::MaxPlanSfdpBytes || (Screen.SfdpSize != 0 && !Inside(Screen.Sfdp, Screen.SfdpSize, Copy.get(), Size))) {
      Fail("SFDP data outside the file");
    }
    Again.AddSpiPart(Screen.SpiJedecId, Screen.SpiFlags,
                     Screen.SfdpSize != 0 ? std::vector<uint8_t>(Screen.Sfdp, Screen.Sfdp + Screen.SfdpSize) : std::vector<uint8_t>{});
  }
  // The configuration database, its values (bytes inside the file), the flash map and the hash.
  const e2e::PlanDatabaseAndFlash& D = P->DatabaseAndFlash;
  if (D.Hash) Again.AddHash();
  // The harness database is the default and is not written; any other choice is recorded.
  if (D.Database != e2e::PlanConfigDatabaseHarness) Again.AddConfigDatabase(D.Database);
  // Values are only meaningful with the scenario's database, so values under any other choice are
  // refused.
  if (D.ValueCount != 0 && D.Database != e2e::PlanConfigDatabaseScenario) Fail("values without the scenario's database");
  for (size_t Index = 0; Index < D.ValueCount; Index++) {
    const e2e::PlanConfigValue& V = D.Values[Index];
    if (V.DataSize > e2e::MaxPlanConfigBytes) Fail("a configuration value longer than the limit");
    if (V.DataSize != 0 && !Inside(V.Data, V.DataSize, Copy.get(), Size)) Fail("configuration bytes outside the file");
    Again.AddConfigValue(V.Space, V.Token, V.Kind, V.Number,
                         V.DataSize != 0 ? std::vector<uint8_t>(V.Data, V.Data + V.DataSize) : std::vector<uint8_t>{});
  }
  if (D.Map != nullptr) {
    // Both the map and the flash image must lie in the file; no exemption is made for an empty one
    // here.
    if (!Inside(D.Map, D.MapSize, Copy.get(), Size) || !Inside(D.Flash, D.FlashSize, Copy.get(), Size)) {
      Fail("a flash map outside the file");
    }
    Again.AddFlashMap(std::vector<uint8_t>(D.Map, D.Map + D.MapSize), std::vector<uint8_t>(D.Flash, D.Flash + D.FlashSize));
  }
  // Written again, in canonical form, the plan reads back the same.
  const std::vector<uint8_t> Bytes = Again.Bytes();
  auto Second = std::make_unique<e2e::Plan>();
  // The canonical form must always decode, whatever input produced it.
  if (e2e::DecodePlan(Bytes.data(), Bytes.size(), Second.get()) != nullptr) Fail("a plan written again is refused");
  if (Second->DeviceCount != P->DeviceCount || Second->VariableCount != P->VariableCount ||
      Second->StepCount != P->StepCount || std::strcmp(Second->Name, P->Name) != 0) {
    Fail("a plan written again reads back otherwise");
  }
  if (Second->ImageFlags != P->ImageFlags) Fail("the image reads back otherwise");
  const e2e::PlanFirmware& G = Second->Firmware;
  if (G.Services != F.Services || G.ServiceFlags != F.ServiceFlags || G.PlatformId != F.PlatformId ||
      G.MemorySpaceCount != F.MemorySpaceCount || G.Script != F.Script || G.ScriptFlags != F.ScriptFlags ||
      G.ScriptPages != F.ScriptPages || G.ScriptHeaderLength != F.ScriptHeaderLength || G.ScriptSize != F.ScriptSize ||
      (F.ScriptSize != 0 && std::memcmp(G.ScriptBytes, F.ScriptBytes, F.ScriptSize) != 0) ||
      G.Publications != F.Publications || G.PublicationFlags != F.PublicationFlags ||
      std::memcmp(G.StartupRecord, F.StartupRecord, sizeof(F.StartupRecord)) != 0) {
    Fail("the firmware records read back otherwise");
  }
  for (size_t Index = 0; Index < F.MemorySpaceCount; Index++) {
    const e2e::PlanMemorySpace& A = G.MemorySpaces[Index];
    const e2e::PlanMemorySpace& B = F.MemorySpaces[Index];
    if (A.Base != B.Base || A.Length != B.Length || A.Capabilities != B.Capabilities || A.Attributes != B.Attributes ||
        A.Type != B.Type) {
      Fail("a memory-space descriptor reads back otherwise");
    }
  }
  const e2e::PlanScreen& A = P->Screen;
  const e2e::PlanScreen& B = Second->Screen;
  const bool Same =
      A.TextConsole == B.TextConsole && A.TextModeCount == B.TextModeCount &&
      std::memcmp(A.TextModes, B.TextModes, sizeof A.TextModes) == 0 && A.GraphicsOutput == B.GraphicsOutput &&
      A.GraphicsModeCount == B.GraphicsModeCount && std::memcmp(A.GraphicsModes, B.GraphicsModes, sizeof A.GraphicsModes) == 0 &&
      A.GraphicsCurrent == B.GraphicsCurrent && A.GraphicsRefused == B.GraphicsRefused &&
      A.PlatformServices == B.PlatformServices && A.SpiPart == B.SpiPart && A.SpiJedecId == B.SpiJedecId &&
      A.SpiFlags == B.SpiFlags && A.SfdpSize == B.SfdpSize && (A.SfdpSize == 0 || std::memcmp(A.Sfdp, B.Sfdp, A.SfdpSize) == 0);
  if (!Same) Fail("the screen or the SPI part reads back otherwise");
  const e2e::PlanDatabaseAndFlash& E = Second->DatabaseAndFlash;
  // Value and map contents are compared by size alone; the value byte total is the only content
  // measure checked.
  if (E.Database != D.Database || E.ValueCount != D.ValueCount || E.ValueBytes != D.ValueBytes || E.Hash != D.Hash ||
      E.MapSize != D.MapSize || E.FlashSize != D.FlashSize) {
    Fail("the database, flash map or hash reads back otherwise");
  }
  for (size_t Index = 0; Index < P->DeviceCount; Index++) {
    // States are compared index by index, since the device counts already matched.
    if (Second->DeviceFlags[Index] != P->DeviceFlags[Index]) Fail("a device state reads back otherwise");
  }
  for (size_t Index = 0; Index < P->StepCount; Index++) {
    // Each step must keep both its action and its index.
    if (Second->Steps[Index].What != P->Steps[Index].What || Second->Steps[Index].Device != P->Steps[Index].Device) {
      Fail("a step reads back otherwise");
    }
  }
  return 0;
}
