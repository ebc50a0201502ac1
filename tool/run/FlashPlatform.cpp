/*
 * Builds the simulated devices a platform spec asks for (post-code port, CMOS, SPI controller, SPI
 * or parallel flash part, text console, graphics modes, platform-services hook) and maps logging
 * windows over every address a parallel probe could touch. The driver then runs against this
 * firmware. Afterwards the reading methods work out what it did from the models' logs and the
 * configuration database's call logs. Walk splits the database's read log into one attempt per
 * candidate part and matches each attempt, in order, to recorded post codes, SFDP reads, ReadId
 * calls and probe accesses. Describe gathers the controller reading, the part walk, post codes and
 * screen activity into one report.
 */
#include "tool/run/FlashPlatform.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

#include "diag/PostCode.h"
#include "flash/FlashPart.h"
#include "flash/SpiController.h"
#include "sim/Cmos.h"
#include "sim/ConfigDatabase.h"
#include "sim/GraphicsModes.h"
#include "sim/ParallelFlash.h"
#include "sim/PlatformServicesModel.h"
#include "sim/PostCodePort.h"
#include "sim/SpiControllerModel.h"
#include "sim/SpiFlashPart.h"
#include "sim/TextConsole.h"
#include "tool/run/Runner.h"
#include "tool/text/Text.h"

namespace pctool {
namespace {

// 0x1000000 -> "16 MiB", 0x1800 -> "6 KiB", 100 -> "100 bytes".
std::string Bytes(uint64_t Size) {
  // The zero checks keep 0 out of the MiB and KiB branches, so it prints as "0 bytes".
  if (Size != 0 && Size % (1024 * 1024) == 0) return std::to_string(Size / (1024 * 1024)) + " MiB";
  if (Size != 0 && Size % 1024 == 0) return std::to_string(Size / 1024) + " KiB";
  return std::to_string(Size) + " bytes";
}

std::string TokenText(uint64_t Token) {
  if (Token == SfdpPartToken) return Hex(Token) + " (generic)";
  return Hex(Token);
}

std::string InterfaceText(unsigned Type) {
  switch (Type) {
    case FlashIfParallelUnlock: return "parallel-unlock";
    case FlashIfParallelDirect: return "parallel-direct";
    case FlashIfParallelNoProbe: return "parallel-no-probe";
    case FlashIfSpi: return "spi";
    default: return "type " + std::to_string(Type);
  }
}

// Assembles a little-endian value of Width bytes (up to 8). For example, bytes {0x34, 0x12} with
// Width 2 give 0x1234.
uint64_t Load(const uint8_t* Bytes, size_t Width) {
  uint64_t Value = 0;
  for (size_t I = 0; I < Width; I++) Value |= uint64_t{Bytes[I]} << (8 * I);
  return Value;
}

}  // namespace

FlashPlatform::FlashPlatform(sim::Firmware& Fw, const PlatformSpec& Spec, sim::ConfigDatabase* Config)
    : Fw_(Fw), Spec_(Spec), Config_(Config) {
  // Every PC has the post-code port and CMOS.
  Port_ = std::make_unique<sim::PostCodePort>(Fw);
  Cmos_ = std::make_unique<sim::Cmos>(Fw);
  const FlashPlatformSpec& F = Spec.FlashParts;
  if (F.Controller && F.Controller->Present) {
    const SpiControllerSpec& C = *F.Controller;
    Controller_ = std::make_unique<sim::SpiControllerModel>(Fw, C.Bar, C.VendorId);
    Controller_->SetComponents(C.Components, C.Density[0], C.Density[1]);
    Controller_->SetFreg1(C.Freg1);
  }
  if (F.Part && F.Part->Interface == FittedPartSpec::Kind::Spi) {
    Spi_ = std::make_unique<sim::SpiFlashPart>(F.Part->Id, F.Part->Sfdp);
    // Walk mirrors this setting: with it on, the first SFDP read counts as failed with
    // EFI_DEVICE_ERROR.
    if (F.Part->SfdpReadFails) Spi_->FailSfdpReads(EFI_DEVICE_ERROR);
    Spi_->Install(Fw);
  } else if (F.Part) {
    sim::ParallelFlash::Layout L;
    L.Base = F.Part->Base;
    L.Size = F.Part->Size;
    L.Kind = F.Part->Unlock ? sim::ParallelFlash::Sequence::Unlock : sim::ParallelFlash::Sequence::Direct;
    L.Id = static_cast<uint16_t>(F.Part->Id);
    L.IdAddress = F.Part->IdAddress;
    L.CommandA = F.Part->CommandA;
    L.CommandB = F.Part->CommandB;
    Parallel_ = std::make_unique<sim::ParallelFlash>(Fw, L);
  }
  if (F.Console) {
    Console_ = std::make_unique<sim::TextConsole>(F.Console->Modes);
    Console_->Install(Fw);
  }
  if (F.Graphics) {
    Graphics_ = std::make_unique<sim::GraphicsModes>(F.Graphics->Modes, F.Graphics->Current);
    for (uint32_t M : F.Graphics->Refused) Graphics_->RefuseQuery(M);
    Graphics_->Install(Fw);
  }
  if (Spec.Services.PlatformServices) {
    Hook_ = std::make_unique<sim::PlatformServicesModel>();
    Hook_->Install(Fw);
  }
  // Runs after the device models are created, so each watch records whatever answers at its
  // address at that point.
  WatchProbeAddresses();
}

FlashPlatform::~FlashPlatform() = default;

// A parallel probe stores to and loads from the addresses its command block names. Each such
// address gets a small window that logs the access and hands it to whatever answers there (the
// fitted part, another device model) or, where nothing does, reads as an open bus: no probe ever
// reaches the host's own memory.
void FlashPlatform::WatchProbeAddresses() {
  // Without a configuration database there are no command blocks, so no address is watched.
  if (Config_ == nullptr) return;
  std::vector<std::vector<uint8_t>> Blocks;
  for (const auto& [Key, Value] : Config_->Values()) {
    if (Key.first == FlashPartCommandTokenSpaceGuid && Value.Type == sim::ConfigDatabase::Value::Kind::Bytes)
      Blocks.push_back(Value.Bytes);
  }
  // The driver takes a block shorter than 28 bytes as missing and never probes with it; the
  // watch still covers what such a block, filled from another one or from zeros, would name.
  std::set<uint64_t> Addresses;
  auto Collect = [&](const std::vector<uint8_t>& Block) {
    // Each command block names three 8-byte little-endian addresses at offsets 4, 12 and 20. The
    // set merges addresses shared by several blocks into one watch.
    for (size_t Offset : {size_t{4}, size_t{12}, size_t{20}}) Addresses.insert(Load(Block.data() + Offset, 8));
  };
  for (const auto& B : Blocks) {
    // A block shorter than 28 bytes is zero-filled to 28. A 10-byte block therefore yields address
    // 0 for offsets 12 and 20.
    std::vector<uint8_t> Padded(std::max<size_t>(28, B.size()), 0);
    std::copy(B.begin(), B.end(), Padded.begin());
    Collect(Padded);
    if (B.size() >= 28) continue;
    // A short block is also laid over the first 28 bytes of every block, itself included. With a
    // 10-byte B over a 28-byte Under, the address at offset 4 takes bytes 4–9 from B and bytes
    // 10–11 from Under.
    for (const auto& Under : Blocks) {
      std::vector<uint8_t> Mixed(28, 0);
      std::copy(Under.begin(), Under.begin() + static_cast<ptrdiff_t>(std::min<size_t>(28, Under.size())), Mixed.begin());
      std::copy(B.begin(), B.end(), Mixed.begin());
      Collect(Mixed);
    }
  }
  // What answers at each address before any watch is added, so neighbouring watches never
  // hand an access to each other.
  std::vector<std::pair<uint64_t, std::optional<sim::MmioDevice>>> Watches;
  // All neighbours are captured before any watch is mapped, so a watch's Below is never another
  // watch.
  for (uint64_t A : Addresses) {
    const sim::MmioDevice* D = Fw_.MmioAt(A);
    Watches.push_back({A, D ? std::optional(*D) : std::nullopt});
  }
  for (const auto& Watch : Watches) {
    const uint64_t A = Watch.first;
    const std::optional<sim::MmioDevice> Below = Watch.second;
    // The window spans A and A+1, covering both bytes of a 16-bit load. At UINT64_MAX it stays one
    // byte so the end does not wrap to 0.
    const uint64_t Last = A == UINT64_MAX ? A : A + 1;  // a 16-bit load starts here
    Fw_.MapMmio(A, Last,
                sim::MmioDevice{[this, Below](uint64_t Address, int Width) -> uint64_t {
                                  // With no reader below, the value is all ones of the access
                                  // width: width 16 gives 0xFFFF. Widths of 64 or more take ~0
                                  // because 1ULL << 64 is undefined.
                                  const uint64_t Value = Below && Below->Read ? Below->Read(Address, Width)
                                                         : Width >= 64        ? ~0ULL
                                                                              : (1ULL << Width) - 1;
                                  // The record holds the value actually returned. Walk consumes
                                  // these records in order with its Access cursor.
                                  Accesses_.push_back({Address, Width, false, Value});
                                  return Value;
                                },
                                [this, Below](uint64_t Address, int Width, uint64_t Value) {
                                  // Writes are logged before they are forwarded; with nothing
                                  // below, the store goes nowhere.
                                  Accesses_.push_back({Address, Width, true, Value});
                                  if (Below && Below->Write) Below->Write(Address, Width, Value);
                                }});
  }
}

SpiControllerReading FlashPlatform::Controller() const {
  SpiControllerReading R;
  R.SpiFlashProtocol = ModuleSpiFlash != nullptr;
  R.Fitted = Controller_ != nullptr;
  const auto& C = Spec_.FlashParts.Controller;
  if (Controller_) R.Function = "vendor " + Hex(C->VendorId, 4) + ", register-block base register " + Hex(C->Bar, 8);
  // SpiBar of 0 means the driver took no register block. The reason is inferred from the spec: no
  // model fitted, vendor 0xFFFF, or otherwise the masked base.
  if (SpiBar == 0) {
    std::string Why = !Controller_                ? "nothing answers at PCI 00:1F.5 (its vendor identifier reads 0xFFFF)"
                      : C->VendorId == 0xFFFF     ? "the function's vendor identifier is 0xFFFF"
                                                  : "the register-block base " + Hex(C->Bar & SpiBarMask, 8) + " is not usable";
    R.Outcome = "no controller: " + Why + "; nothing programmed, BiosRegionMappedBase not written";
    return R;
  }
  R.SpiBar = SpiBar;
  // The descriptor dwords and FREG1 as the driver read them through the register block.
  std::optional<uint32_t> MapDword1, ComponentDword0, Freg1;
  // Only the first read of each kind counts. A 16-bit FDOD read is taken as map dword 1, a 32-bit
  // FDOD read as component dword 0.
  for (const auto& A : Controller_->Log()) {
    if (A.IsWrite) continue;
    if (A.Offset == SpiFdod && A.Width == 16 && !MapDword1) MapDword1 = static_cast<uint32_t>(A.Value);
    else if (A.Offset == SpiFdod && A.Width == 32 && !ComponentDword0) ComponentDword0 = static_cast<uint32_t>(A.Value);
    else if (A.Offset == SpiFreg1 && !Freg1) Freg1 = static_cast<uint32_t>(A.Value);
  }
  if (MapDword1 && ComponentDword0 && Freg1) {
    // Bits 8–9 equal to 1 mean two components; for example, 0x100 gives (0x100 >> 8) & 3 = 1.
    const bool Two = ((*MapDword1 >> 8) & 3) == 1;
    // The first component's density code is the low nibble and the second's is the next nibble.
    const uint32_t Size1 = SpiComponentSize(*ComponentDword0 & 0xF);
    const uint32_t Size2 = Two ? SpiComponentSize((*ComponentDword0 >> 4) & 0xF) : 0;
    // The low 15 bits of FREG1 count 4 KiB units; for example, 0x0FFF0200 gives 0x200 * 4096 =
    // 0x200000.
    R.Descriptor = std::string(Two ? "2 components: " : "1 component: ") + Bytes(Size1) + (Two ? " + " + Bytes(Size2) : "") +
                   "; BIOS region from " + Hex(uint64_t{*Freg1 & 0x7FFF} * 4096);
  } else {
    R.Descriptor = "not read";
  }
  if (Config_ != nullptr) {
    // Each later matching set call overwrites the earlier one, so the last write is reported.
    for (const auto& Call : Config_->SetCalls()) {
      if (Call.Space == FlashLayoutTokenSpaceGuid && Call.Token == BiosRegionMappedBaseToken) {
        R.MappedBase = static_cast<uint32_t>(Call.Value);
        R.WriteStatus = StatusName(Call.Status);
      }
    }
  }
  // The outcome depends only on whether a MappedBase write was found.
  R.Outcome = R.MappedBase ? "BIOS region mapped at " + Hex(*R.MappedBase, 8) + ", written to BiosRegionMappedBase (" + R.WriteStatus + ")"
                           : "BiosRegionMappedBase not written (no configuration database)";
  return R;
}

std::string FittedPartText(const PlatformSpec& Spec) {
  const FlashPlatformSpec& F = Spec.FlashParts;
  if (!F.Part) return "none: no SPI flash protocol, no parallel part";
  if (F.Part->Interface == FittedPartSpec::Kind::Spi) {
    return "SPI part " + Hex(F.Part->Id) + ", SFDP: " + F.Part->SfdpForm + (F.Part->SfdpReadFails ? ", every SFDP read fails" : "");
  }
  return "parallel part " + Hex(F.Part->Id, 4) + " at " + Hex(F.Part->Base, 8) + " (" + Bytes(F.Part->Size) + "), " +
         (F.Part->Unlock ? "unlock sequence" : "direct identifier command");
}

// Fills only List and RememberedBefore, using the declared configuration rather than any call log.
void DescribePartList(const PlatformSpec& Spec, bool HasDatabase, FlashPartReading& R) {
  if (!HasDatabase) {
    R.List = "no configuration database: no part list";
    R.RememberedBefore = "none";
    return;
  }
  std::vector<uint64_t> Numbers;
  bool Generic = false;
  for (const ConfigValueSpec& V : Spec.Config) {
    // The remembered-part token is not a candidate, and the generic SFDP part is reported
    // separately from the numbered ones.
    if (V.Space != FlashPartTokenSpaceGuid || V.Token == LastFlashPartToken) continue;
    if (V.Token == SfdpPartToken) Generic = true;
    else Numbers.push_back(V.Token);
  }
  // Tokens are listed in numeric order. For example, tokens 3, 1 and the generic token give "2
  // parts (0x1, 0x3) and the generic part", in Hex's format.
  std::sort(Numbers.begin(), Numbers.end());
  std::vector<std::string> Tokens;
  for (uint64_t Token : Numbers) Tokens.push_back(Hex(Token));
  R.List = std::to_string(Tokens.size()) + (Tokens.size() == 1 ? " part" : " parts") +
           (Tokens.empty() ? "" : " (" + Join(Tokens, ", ") + ")") + (Generic ? " and the generic part" : ", no generic part");
  R.RememberedBefore = "not declared (reads as 0)";
  // If the remembered token is declared more than once, the last declaration wins.
  for (const ConfigValueSpec& V : Spec.Config) {
    if (V.Space == FlashPartTokenSpaceGuid && V.Token == LastFlashPartToken)
      R.RememberedBefore = V.Number == 0 ? "0 (none yet)" : TokenText(V.Number);
  }
}

// Every Walk call rebuilds the whole reading from the logs, and ControllerSummary,
// IdentificationSummary and Describe all call it afresh.
FlashPartReading FlashPlatform::Walk() const {
  FlashPartReading R;
  R.Fitted = FittedPartText(Spec_);
  DescribePartList(Spec_, Config_ != nullptr, R);

  // Each attempt begins with the size of the part's base record.
  const auto* Calls = Config_ ? &Config_->GetCalls() : nullptr;
  // A Size read in the part token space starts an attempt, and the attempt runs up to the next
  // start or the end of the log.
  std::vector<size_t> Starts;
  for (size_t I = 0; Calls && I < Calls->size(); I++) {
    const auto& C = (*Calls)[I];
    if (C.Member == sim::ConfigDatabase::Read::Size && C.Space == FlashPartTokenSpaceGuid) Starts.push_back(I);
  }
  // What the driver's storages hold, attempt after attempt.
  uint8_t Base[16] = {}, SpiBlock[SpiCommandBlockSize] = {}, ParallelBlock[ParallelCommandBlockSize] = {};
  // Cursors into the post-code, ReadId, SFDP-read and probe-access logs. An attempt advances a
  // cursor only when it consumes that record, so the records pair with attempts in order.
  size_t Code = 0, IdRead = 0, SfdpRead = 0, Access = 0;
  const std::vector<sim::PostCodePort::Code>& Codes = Port_->Codes();
  // Value is only reached when Starts is non-empty, which requires Calls and therefore Config_.
  auto Value = [&](const EFI_GUID& Space, UINTN Token) { return Config_->Find(Space, Token); };
  auto Called = [&](size_t From, size_t To, sim::ConfigDatabase::Read Member, const EFI_GUID& Space, UINTN Token) {
    for (size_t I = From; I < To; I++) {
      const auto& C = (*Calls)[I];
      if (C.Member == Member && C.Space == Space && C.Token == Token) return true;
    }
    return false;
  };
  for (size_t N = 0; N < Starts.size(); N++) {
    const size_t From = Starts[N], To = N + 1 < Starts.size() ? Starts[N + 1] : Calls->size();
    const UINTN T = (*Calls)[From].Token;
    FlashCandidateReading C;
    C.Token = TokenText(T);
    auto Record = Value(FlashPartTokenSpaceGuid, T);
    if (!Record || Record->Type != sim::ConfigDatabase::Value::Kind::Bytes || Record->Bytes.empty()) {
      C.Interface = C.Identifier = "-";
      C.Result = "passed over";
      C.Probe.push_back("no base record");
      R.Walk.push_back(std::move(C));
      continue;
    }
    // The driver takes a record too short for its fields as missing.
    if (Record->Bytes.size() < 16) {
      C.Interface = C.Identifier = "-";
      C.Result = "passed over";
      C.Probe.push_back("base record of " + std::to_string(Record->Bytes.size()) + (Record->Bytes.size() == 1 ? " byte" : " bytes") +
                        ": too short, taken as missing");
      R.Walk.push_back(std::move(C));
      continue;
    }
    std::memcpy(Base, Record->Bytes.data(), 16);
    // Byte 0 is the interface type, bytes 4–7 the device identifier, and bytes 12–15 two 16-bit
    // size fields.
    const unsigned Type = Base[0];
    const uint32_t DeviceId = static_cast<uint32_t>(Load(Base + 4, 4));
    C.Interface = InterfaceText(Type);
    // SPI shows the full identifier, or "by SFDP" for the SFDP identifier. Parallel types show the
    // low 16 bits as 4 hex digits. The no-probe type and types above SPI show "-".
    C.Identifier = Type == FlashIfSpi && DeviceId == SfdpDeviceId ? "by SFDP" : Type == FlashIfParallelNoProbe || Type > FlashIfSpi ? "-"
                   : Type == FlashIfSpi                                                                        ? Hex(DeviceId)
                                                                                                              : Hex(DeviceId & 0xFFFF, 4);
    // If no command-block Size read for this token was logged, the driver stopped at the type, so
    // the type is reported as unknown.
    if (!Called(From, To, sim::ConfigDatabase::Read::Size, FlashPartCommandTokenSpaceGuid, T)) {
      C.Result = "passed over";
      C.Probe.push_back("interface type " + std::to_string(Type) + " is none the driver knows");
      R.Walk.push_back(std::move(C));
      continue;
    }
    auto Block = Value(FlashPartCommandTokenSpaceGuid, T);
    // BlockNeeded is used only to choose between the "too short" and "missing" messages.
    const size_t BlockNeeded = Type == FlashIfSpi ? SpiCommandBlockUsed : ParallelCommandBlockUsed;
    if (!Called(From, To, sim::ConfigDatabase::Read::Pointer, FlashPartInfoATokenSpaceGuid, T) || !Block ||
        Block->Type != sim::ConfigDatabase::Value::Kind::Bytes) {
      C.Result = "passed over";
      C.Probe.push_back(Block && Block->Type == sim::ConfigDatabase::Value::Kind::Bytes && Block->Bytes.size() < BlockNeeded
                            ? "command block of " + std::to_string(Block->Bytes.size()) +
                                  (Block->Bytes.size() == 1 ? " byte" : " bytes") + ": too short, taken as missing"
                            : "no command block");
      R.Walk.push_back(std::move(C));
      continue;
    }
    uint8_t* Storage = Type == FlashIfSpi ? SpiBlock : ParallelBlock;
    const size_t StorageSize = Type == FlashIfSpi ? sizeof SpiBlock : sizeof ParallelBlock;
    // The copy is capped at the storage size; a shorter block overwrites only its own length.
    std::memcpy(Storage, Block->Bytes.data(), std::min(StorageSize, Block->Bytes.size()));

    EFI_STATUS Status = EFI_UNSUPPORTED;
    if (Type == FlashIfSpi) {
      // A post code is consumed only if the next unconsumed code is the probe code on the
      // post-code port.
      if (Code < Codes.size() && Codes[Code].Port == PostCodePort && (Codes[Code].Value & 0xFF) == FlashProbePostCode) {
        C.Probe.push_back("post code " + Hex(Codes[Code].Value & 0xFF, 2));
        Code++;
      }
      if (!Spi_) {
        C.Probe.push_back("no SPI flash protocol: nothing answers");
      } else if (DeviceId != SfdpDeviceId) {
        // The ReadId mode is the low 3 bits of byte 20 of the SPI block.
        const unsigned Mode = SpiBlock[20] & 7;
        if (IdRead < Spi_->IdReadModes().size()) {
          IdRead++;
          // The part always answers with the spec's identifier; only an exact match identifies the
          // candidate.
          const uint32_t Answer = Spec_.FlashParts.Part->Id;
          C.Probe.push_back("ReadId mode " + std::to_string(Mode) + " answered " + Hex(Answer));
          Status = Answer == DeviceId ? EFI_SUCCESS : EFI_UNSUPPORTED;
        } else {
          C.Probe.push_back("ReadId not seen");
        }
      } else {
        // The reads the part saw, replayed against its SFDP space through the driver's decoders.
        const std::vector<uint8_t>& Image = Spec_.FlashParts.Part->Sfdp;
        auto Read = [&](uint32_t Address, uint32_t Length) {
          std::vector<uint8_t> Out(Length);
          // Reads past the end of the SFDP image return 0xFF.
          for (uint32_t I = 0; I < Length; I++) Out[I] = uint64_t{Address} + I < Image.size() ? Image[Address + I] : 0xFF;
          return Out;
        };
        const auto& Reads = Spi_->SfdpReads();
        if (SfdpRead >= Reads.size()) {
          C.Probe.push_back("SFDP read not seen");
        } else if (SfdpRead++, Spec_.FlashParts.Part->SfdpReadFails) {
          C.Probe.push_back("SFDP header read failed (EFI_DEVICE_ERROR)");
          Status = EFI_DEVICE_ERROR;
        } else {
          // The header is replayed from offset 0 for 16 bytes, not from the recorded read's
          // address.
          std::vector<uint8_t> Header = Read(0, 16);
          UINT32 TableAddress = 0;
          const UINT32 Words = SfdpFirstTableLength(Header.data(), &TableAddress);
          SpiPartInfo Info{};
          // The erase block size is bytes 32–35 of the SPI command block.
          std::memcpy(&Info.EraseBlockSize, SpiBlock + 32, 4);
          // Size is units × count × 256. For example, 16 and 256 give 16 × 256 × 256 = 1 MiB.
          Info.Size = static_cast<uint32_t>(Load(Base + 12, 2) * Load(Base + 14, 2) * 256);
          // With fewer than 2 table words the configured values are kept, and the probe succeeds.
          if (Words < 2) {
            C.Probe.push_back(Header[0] == 'S' && Header[1] == 'F' && Header[2] == 'D' && Header[3] == 'P'
                                  ? "SFDP first table of " + std::to_string(Words) + " words: kept as configured"
                                  : "no \"SFDP\" signature: kept as configured");
            Status = EFI_SUCCESS;
          } else if (SfdpRead >= Reads.size()) {
            C.Probe.push_back("SFDP table read not seen");
          } else {
            // The table is replayed at the recorded read's address and length, consuming a second
            // SFDP read.
            const auto& TableRead = Reads[SfdpRead++];
            std::vector<uint8_t> Table = Read(TableRead.Address, TableRead.Length);
            C.Probe.push_back("SFDP: " + std::to_string(Words) + "-word table at " + Hex(TableAddress, 2) + ", read " +
                              std::to_string(TableRead.Length) + " bytes");
            Status = SfdpBasicTableApply(Table.data(), Table.size(), &Info);
            if (Status == EFI_SUCCESS) {
              C.Probe.push_back("uniform 4 KiB erase (instruction " + Hex(Table[1], 2) + "), " + Bytes(Info.Size));
            } else if ((Table[0] & 3) != 1) {
              C.Probe.push_back("no uniform 4 KiB erase");
            } else if (Table[1] == 0xFF) {
              C.Probe.push_back("erase instruction 0xFF");
            } else {
              C.Probe.push_back("density " + Hex(Load(Table.data() + 4, 4), 8) + " does not fit 32 bits");
            }
          }
          // A zero erase size in the configuration turns a successful decode into EFI_UNSUPPORTED.
          if (Status == EFI_SUCCESS && Info.EraseBlockSize == 0) {
            C.Probe.push_back("erase block size 0 in the configuration");
            Status = EFI_UNSUPPORTED;
          }
        }
      }
    } else if (Type == FlashIfParallelUnlock || Type == FlashIfParallelDirect) {
      // The identifier address is bytes 4–11 of the parallel block.
      const uint64_t IdAddress = Load(ParallelBlock + 4, 8);
      const size_t Stores = Type == FlashIfParallelUnlock ? 3 : 1;
      // An attempt needs Stores + 2 logged accesses, with the one after the stores being a read;
      // it consumes all of them. For the unlock sequence, accesses 0–2 are stores, 3 is the
      // identifier read, and the cursor moves by 5.
      if (Access + Stores + 2 <= Accesses_.size() && !Accesses_[Access + Stores].Write) {
        const FlashPlatform::Access& Id = Accesses_[Access + Stores];
        std::vector<std::string> Cycles;
        for (size_t I = 0; I < Stores; I++) Cycles.push_back(Hex(Accesses_[Access + I].Value, 2) + " to " + Hex(Accesses_[Access + I].Address));
        C.Probe.push_back("wrote " + Join(Cycles, ", "));
        C.Probe.push_back("identifier at " + Hex(IdAddress) + " answered " + Hex(Id.Value & 0xFFFF, 4));
        // Only the low 16 bits are compared.
        Status = static_cast<uint16_t>(Id.Value) == static_cast<uint16_t>(DeviceId) ? EFI_SUCCESS : EFI_UNSUPPORTED;
        Access += Stores + 2;
      } else {
        C.Probe.push_back("probe accesses not seen");
      }
    } else {
      C.Probe.push_back("no probe for this interface");
    }
    C.Result = StatusName(Status);
    C.Identified = Status == EFI_SUCCESS;
    R.Walk.push_back(std::move(C));
  }

  if (Config_ != nullptr) {
    // If the remembered token was set several times, the last set call is reported.
    for (const auto& Call : Config_->SetCalls()) {
      if (Call.Space == FlashPartTokenSpaceGuid && Call.Token == LastFlashPartToken)
        R.Remembered = RememberedPartText(Call.Value, Call.Status);
    }
  }
  if (R.Remembered.empty()) R.Remembered = "nothing written";
  const FlashDevice* D = ActiveFlashDevice;
  // A part counts as identified only when the last attempt succeeded and the driver's active
  // device pointer is set.
  if (R.Walk.empty() || !R.Walk.back().Identified || D == nullptr) {
    R.Identified = "none";
  } else {
    // Widening before the multiply avoids 32-bit overflow. For example, 16 units × 256 blocks ×
    // 256 gives 1 MiB, in blocks of 4 KiB.
    const uint64_t Size = uint64_t{D->BlockUnits} * D->BlockCount * 256;
    R.Identified = R.Walk.back().Token + ": " + InterfaceText(D->InterfaceType) + ", identifier " + Hex(D->DeviceId) + ", " +
                   std::to_string(D->BlockCount) + " blocks of " + Bytes(uint64_t{D->BlockUnits} * 256) + " (" + Bytes(Size) +
                   "), size class " + (D->SizeCode == FlashSizeUnknown ? std::string("unknown") : std::to_string(D->SizeCode));
  }
  return R;
}

std::vector<std::string> FlashPlatform::ControllerSummary() const {
  SpiControllerReading R = Controller();
  std::vector<std::string> Out;
  // The register-block line appears only when the driver took a base.
  if (R.SpiBar) Out.push_back("register block at " + Hex(*R.SpiBar, 8) + "; descriptor: " + R.Descriptor);
  Out.push_back(R.Outcome);
  Out.push_back(R.SpiFlashProtocol ? "found the SPI flash protocol" : "no SPI flash protocol");
  return Out;
}

std::vector<std::string> FlashPlatform::IdentificationSummary() const {
  FlashPartReading R = Walk();
  std::vector<std::string> Tried;
  for (const FlashCandidateReading& C : R.Walk) Tried.push_back(C.Token + " " + C.Result);
  std::vector<std::string> Out;
  Out.push_back(!Tried.empty() ? "tried " + Join(Tried, ", ")
                : Config_ == nullptr ? "no configuration database: no part list, nothing tried"
                                     : "tried no part");
  Out.push_back(R.Remembered == "nothing written" ? "nothing remembered" : "remembered " + R.Remembered);
  // The identification line is dropped only when nothing was tried and nothing was identified.
  if (R.Identified != "none" || !Tried.empty()) Out.push_back("identified " + R.Identified);
  return Out;
}

// The checks run in order: marker HOB, variable present, exactly one byte, then the value. The
// first that decides the result returns.
std::string DebugCodeSettingText(const PlatformSpec& Spec, bool MarkerHob, const std::optional<std::vector<uint8_t>>& Setting) {
  // The display asks for a 1024x768 graphics mode and a 128x40 text mode; a platform without
  // one keeps the mode it has, and the line says so.
  auto ModeSwitchText = [&]() {
    auto List = [](const auto& Modes) {
      std::vector<std::string> Sizes;
      for (const auto& [W, H] : Modes) Sizes.push_back(std::to_string(W) + "x" + std::to_string(H));
      return Join(Sizes, ", ");
    };
    std::vector<std::string> Skipped;
    const auto& Graphics = Spec.FlashParts.Graphics;
    const auto& Text = Spec.FlashParts.Console;
    if (!Graphics) {
      Skipped.push_back("no graphics output, so no 1024x768 switch");
    } else if (std::none_of(Graphics->Modes.begin(), Graphics->Modes.end(), [](const auto& M) { return M.first == 1024 && M.second == 768; })) {
      Skipped.push_back("no 1024x768 graphics mode (the modes are " + List(Graphics->Modes) + "), so the graphics switch is skipped");
    }
    if (!Text) {
      Skipped.push_back("no text console of the scenario's, so no 128x40 switch");
    } else if (std::none_of(Text->Modes.begin(), Text->Modes.end(), [](const auto& M) { return M.first == 128 && M.second == 40; })) {
      Skipped.push_back("no 128x40 text mode (the modes are " + List(Text->Modes) + "), so the text switch is skipped");
    }
    if (Skipped.empty()) return std::string("switching to 1024x768 and 128x40");
    return "asking for 1024x768 and 128x40: " + Join(Skipped, "; ");
  };
  if (!MarkerHob) return "no marker HOB: the display is never consulted";
  if (!Setting) return "H19DebugCode absent: undecided (no text console when a code came, or no code)";
  if (Setting->size() != 1) return "H19DebugCode of " + std::to_string(Setting->size()) + " bytes: read as undecided";
  const uint8_t V = (*Setting)[0];
  // 0 means off. Any non-zero value means on, and the DebugCodeModeSwitch bit adds the mode-switch
  // detail.
  return "H19DebugCode = " + Hex(V, 2) + (V == 0 ? ": off" : V & DebugCodeModeSwitch ? ": on, " + ModeSwitchText() : ": on");
}

std::string RememberedPartText(uint64_t Token, uint64_t Status) {
  return TokenText(Token) + (Status == EFI_SUCCESS ? "" : ", refused by the database: " + StatusName(Status));
}

std::string HookCallText(bool Shown) { return std::string("platform services told: display ") + (Shown ? "on" : "ended"); }

// Mode is an index into the spec's mode list. For example, mode 2 of {80x25, 80x50, 100x31} gives
// " (100x31)"; an index past the end adds no size.
std::string ModeSetText(const PlatformSpec& Spec, bool Graphics, uint64_t Mode) {
  auto Sized = [&](const auto& Modes) {
    return Mode < Modes.size() ? " (" + std::to_string(Modes[Mode].first) + "x" + std::to_string(Modes[Mode].second) + ")"
                               : std::string();
  };
  const std::string Size = Graphics ? (Spec.FlashParts.Graphics ? Sized(Spec.FlashParts.Graphics->Modes) : "")
                                    : (Spec.FlashParts.Console ? Sized(Spec.FlashParts.Console->Modes) : "");
  return std::string(Graphics ? "graphics" : "text") + " mode set to " + std::to_string(Mode) + Size;
}

FlashDiagnosticsReport FlashPlatform::Describe() const {
  FlashDiagnosticsReport R;
  R.Controller = Controller();
  R.Part = Walk();
  PostCodeReading& P = R.PostCodes;
  for (const auto& C : Port_->Codes()) {
    // Codes written to other ports are left out.
    if (C.Port == PostCodePort) P.Codes.push_back(C.Value);
  }
  P.Cmos73 = Cmos_->Byte(PostCodeCmosIndex);
  if (Spec_.Hobs) {
    // The marker HOB counts as present if any declared HOB carries its GUID.
    for (const GuidDataSpec& H : *Spec_.Hobs) P.MarkerHob = P.MarkerHob || H.Guid == DebugCodeHobGuid;
  }
  auto Setting = Fw_.FindVariable(DebugCodeVariableName, DebugCodeVariableGuid);
  P.DebugCode = DebugCodeSettingText(Spec_, P.MarkerHob, Setting ? std::optional(Setting->Data) : std::nullopt);
  // Screen lists hook calls, then text mode sets, then graphics mode sets, grouped by source
  // rather than merged in time order.
  if (Hook_) {
    for (const auto& C : Hook_->Calls()) P.Screen.push_back(HookCallText(C.Shown));
  }
  if (Console_) {
    for (UINTN M : Console_->SetModeCalls()) P.Screen.push_back(ModeSetText(Spec_, false, M));
  }
  if (Graphics_) {
    for (uint32_t M : Graphics_->SetModeCalls()) P.Screen.push_back(ModeSetText(Spec_, true, M));
  }
  if (Console_) {
    ConsoleReading C;
    C.Name = "text console (ConOut)";
    C.Mode = Console_->Mode().Mode;
    C.Columns = Console_->Columns();
    C.Rows = Console_->Rows();
    for (int Row = 0; Row < C.Rows; Row++) {
      std::string Line;
      // Characters outside printable ASCII show as '?'.
      for (char16_t Ch : Console_->Line(Row)) Line.push_back(Ch >= 0x20 && Ch < 0x7F ? static_cast<char>(Ch) : '?');
      C.Lines.push_back(std::move(Line));
    }
    if (Graphics_) {
      auto [W, H] = Graphics_->Resolution();
      C.Graphics = "mode " + std::to_string(Graphics_->Current()) + ": " + std::to_string(W) + "x" + std::to_string(H);
    }
    R.Console = std::move(C);
  }
  return R;
}

}  // namespace pctool
