/*
 * Reads the flash-related keys of a platform description into a FlashPlatformSpec: the SPI
 * controller, the single fitted part, the part records for the configuration database, and the
 * text and graphics console modes. Each problem is reported through the ValueReader's error list
 * with its JSON location. ReadFlashPartKeys calls a reader method only for each key present, in a
 * fixed order. List also appends its records to Out.Config as byte values, using Out.Services and
 * Out.Config as they stand at that moment. Part, each list entry, Console and Graphics compare
 * ErrorCount before and after reading and keep their result only when no error was added.
 */
#include "tool/platform/FlashPartSpec.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "flash/FlashPart.h"
#include "flash/SpiController.h"
#include "sim/Firmware.h"
#include "sim/Sfdp.h"
#include "tool/platform/PlatformSpec.h"
#include "tool/scenario/Scenario.h"
#include "tool/text/Text.h"

namespace pctool {
namespace {

using json = nlohmann::ordered_json;

// Bounds that keep what the tool lays out small; real parts and screens are well inside them.
constexpr size_t kMaxParts = 64;
// These are the byte limits given to Hex for base-hex, info-a and info-b (64), and for command-hex
// (128).
constexpr size_t kMaxRecordBytes = 64;    // a base record or information field as stored
constexpr size_t kMaxCommandBytes = 128;  // a command block as stored
constexpr size_t kMaxSfdpBytes = 4096;
// This is the highest table-pointer value accepted for the SFDP layout.
constexpr uint64_t kMaxSfdpPointer = 0xFFFF;
// This is the number of entries allowed in a text-console or graphics-output mode list, which must
// also be non-empty.
constexpr size_t kMaxModes = 16;
// Text modes are bounded by these columns and rows; graphics modes allow up to kMaxPixels on each
// side.
constexpr int kMaxColumns = 320, kMaxRows = 120;
constexpr uint32_t kMaxPixels = 16384;
// Boot flash sits just below 4 GiB, above the PCI Express window.
constexpr uint64_t kFlashWindowFirst = 0xF0000000, kFlashWindowEnd = 0x100000000;

// Maps the interface names accepted in a part-list entry to the type byte written at offset 0 of
// its base record.
struct InterfaceName {
  const char* Name;
  uint8_t Type;
};
constexpr InterfaceName kInterfaces[] = {{"parallel-unlock", FlashIfParallelUnlock},
                                         {"parallel-direct", FlashIfParallelDirect},
                                         {"parallel-no-probe", FlashIfParallelNoProbe},
                                         {"spi", FlashIfSpi}};

// Writes the low Width bytes of Value in little-endian order. Bytes must already hold At + Width
// bytes. For example, Put(B, 12, 0x0102, 2) stores 02 at 12 and 01 at 13.
void Put(std::vector<uint8_t>& Bytes, size_t At, uint64_t Value, size_t Width) {
  for (size_t I = 0; I < Width; I++) Bytes[At + I] = static_cast<uint8_t>(Value >> (8 * I));
}

// Adds flash-specific readers to ValueReader's number, bool, hex, key and error helpers. Each
// method takes one JSON section and writes into the spec it is given.
class FlashPartReader : public ValueReader {
 public:
  using ValueReader::ValueReader;

  // A part identifier as a number, or as a datasheet writes it: the bytes in the order the part
  // sends them, "EF 40 18", the first byte the lowest (0x1840EF).
  std::optional<uint64_t> PartId(const nlohmann::ordered_json& Value, const std::string& Where, uint64_t Max, const char* What) {
    if (Value.is_string()) {
      const std::string& T = Value.get_ref<const std::string&>();
      // The byte form must be at least two bytes: pairs of hex digits separated by single blanks,
      // so the length is 3n - 1. A single "EF" fails this test and is read by Number instead.
      bool Bytes = T.size() >= 5 && T.size() % 3 == 2;
      for (size_t I = 0; Bytes && I < T.size(); I++) {
        Bytes = I % 3 == 2 ? T[I] == ' ' : std::isxdigit(static_cast<unsigned char>(T[I])) != 0;
      }
      if (Bytes) {
        // For "EF 40 18", Count is (8 + 1) / 3 = 3 and N is 0xEF | 0x40 << 8 | 0x18 << 16 =
        // 0x1840EF. The I < 8 cap keeps every shift below 64 bits.
        const size_t Count = (T.size() + 1) / 3;
        uint64_t N = 0;
        for (size_t I = 0; I < Count && I < 8; I++) N |= std::stoull(T.substr(3 * I, 2), nullptr, 16) << (8 * I);
        // More than 8 bytes, or a value above Max, gives the same "too many" error. For example,
        // "BF 00 01" exceeds a 16-bit Max.
        if (Count <= 8 && N <= Max) return N;
        Error(Where, std::string("expected ") + What + ": " + std::to_string(Count) + " bytes are too many, found " + Found(Value));
        return std::nullopt;
      }
    }
    // A string not in byte form, or any non-string, is left to Number, which reports its own
    // error.
    return Number(Value, Where, Max, What);
  }

  // The controller is recorded even when errors were found. With "present": false, every other key
  // is reported as an error, but the spec is still stored with Present false.
  void Controller(const json& Value, FlashPlatformSpec& Out) {
    const std::string Where = "spi-controller";
    if (!Object(Value, Where, "an object such as {\"components\": 2, \"density\": [5, 4], \"freg1\": \"0x300\"}")) return;
    Keys(Value, Where, {"present", "vendor-id", "bar", "components", "density", "freg1"});
    SpiControllerSpec S;
    // An invalid "present" value counts as present, because of value_or(true).
    if (auto P = Value.find("present"); P != Value.end()) S.Present = Bool(*P, At(Where, "present")).value_or(true);
    if (!S.Present) {
      for (const char* Key : {"vendor-id", "bar", "components", "density", "freg1"}) {
        if (Value.contains(Key)) Error(At(Where, Key), "describes a controller; this platform has none (\"present\": false)");
      }
    }
    if (auto V = Value.find("vendor-id"); V != Value.end()) {
      if (auto N = Number(*V, At(Where, "vendor-id"), 0xFFFF, "a 16-bit vendor identifier (0xFFFF: no function answers)"))
        S.VendorId = static_cast<uint16_t>(*N);
    }
    if (auto B = Value.find("bar"); B != Value.end()) {
      if (auto N = Number(*B, At(Where, "bar"), UINT32_MAX, "the 32-bit register-block base register")) S.Bar = static_cast<uint32_t>(*N);
    }
    // Components defaults to the number of density codes given, or to 1 when there is none.
    size_t Codes = 1;
    if (auto D = Value.find("density"); D != Value.end()) {
      if (!D->is_array() || D->empty() || D->size() > 2) {
        Error(At(Where, "density"), "expected one or two density codes, such as [5, 4] (size = 512 KiB << code), found " + Found(*D));
      } else {
        Codes = D->size();
        for (size_t I = 0; I < D->size(); I++) {
          // Each density code is at most 15. Per the error text, the size is 512 KiB << code, so
          // code 5 means 16 MiB.
          if (auto N = Number((*D)[I], At(At(Where, "density"), I), 15, "a density code")) S.Density[I] = static_cast<unsigned>(*N);
        }
      }
    }
    S.Components = static_cast<unsigned>(Codes);
    if (auto C = Value.find("components"); C != Value.end()) {
      auto N = Number(*C, At(Where, "components"), 2, "the number of flash components, 1 or 2");
      // Number accepts 0 to 2, so 0 is refused here.
      if (N && *N == 0) {
        Error(At(Where, "components"), "expected the number of flash components, 1 or 2, found 0");
      } else if (N) {
        S.Components = static_cast<unsigned>(*N);
        // Two components with only one density code is an error. It is reported at density,
        // because that is what is missing.
        if (S.Components > Codes) Error(At(Where, "density"), "give a density code for each of the 2 components");
      }
    }
    if (auto F = Value.find("freg1"); F != Value.end()) {
      if (auto N = Number(*F, At(Where, "freg1"), UINT32_MAX, "the 32-bit FREG1 value (bits 14..0: first 4 KiB block of the BIOS region)"))
        S.Freg1 = static_cast<uint32_t>(*N);
    }
    Out.Controller = S;
  }

  // true gives the standard tables from a default SfdpLayout, and false gives an empty SFDP space.
  // An object holds either raw bytes under "hex" or layout fields that override the defaults.
  void Sfdp(const json& Value, FittedPartSpec& P) {
    const std::string Where = "flash-part.sfdp";
    if (Value.is_boolean()) {
      if (Value.get<bool>()) {
        P.Sfdp = sim::SfdpImage({});
        P.SfdpForm = "standard tables";
      } else {
        P.Sfdp.clear();
        P.SfdpForm = "none";
      }
      return;
    }
    if (!Object(Value, Where, "true, false, {\"hex\": ...} or parameters such as {\"density\": \"0x01FFFFFF\"}")) return;
    Keys(Value, Where, {"hex", "signature", "table-words", "table-pointer", "erase-flags", "erase-instruction", "density", "truncate"});
    if (auto H = Value.find("hex"); H != Value.end()) {
      // Other keys next to "hex" are reported, but the hex bytes are still used.
      if (Value.size() > 1) Error(Where, "give the SFDP space either as \"hex\" or as parameters, not both");
      if (auto Bytes = Hex(*H, At(Where, "hex"), kMaxSfdpBytes)) P.Sfdp = std::move(*Bytes);
      // The form label is set even when Hex fails; Part then discards P, because the error count
      // has changed.
      P.SfdpForm = "raw bytes";
      return;
    }
    sim::SfdpLayout L;
    if (auto S = Value.find("signature"); S != Value.end()) {
      // The signature must be exactly four characters, each printable ASCII from 0x20 to 0x7E.
      if (!S->is_string() || S->get_ref<const std::string&>().size() != 4 ||
          !std::all_of(S->get_ref<const std::string&>().begin(), S->get_ref<const std::string&>().end(),
                       [](char C) { return C >= 0x20 && C < 0x7F; })) {
        Error(At(Where, "signature"), "expected four printable characters, such as \"SFDP\", found " + Found(*S));
      } else {
        L.Signature = S->get<std::string>();
      }
    }
    struct Field {
      const char* Key;
      uint64_t Max;
      const char* What;
    };
    const Field Fields[] = {{"table-words", 0xFF, "the first table's length in 32-bit words"},
                            {"table-pointer", kMaxSfdpPointer, "the first table's address"},
                            {"erase-flags", 0xFF, "the basic table's first byte (bits 1..0 = 01: uniform 4 KiB erase)"},
                            {"erase-instruction", 0xFF, "the 4 KiB erase instruction"},
                            {"density", UINT32_MAX, "the density word (bits minus one, or bit 31 and N for 2^N bits)"},
                            {"truncate", kMaxSfdpBytes, "the bytes stored (0: all)"}};
    for (const Field& F : Fields) {
      auto It = Value.find(F.Key);
      if (It == Value.end()) continue;
      // A field that fails Number is skipped; its error is already recorded, and the layout keeps
      // its default for that field.
      auto N = Number(*It, At(Where, F.Key), F.Max, F.What);
      if (!N) continue;
      std::string Key = F.Key;
      // Dispatches on the key. Any field not named in the chain is Truncate, the last entry of
      // Fields.
      if (Key == "table-words") L.TableWords = static_cast<uint8_t>(*N);
      else if (Key == "table-pointer") L.TablePointer = static_cast<uint32_t>(*N);
      else if (Key == "erase-flags") L.EraseFlags = static_cast<uint8_t>(*N);
      else if (Key == "erase-instruction") L.EraseInstruction = static_cast<uint8_t>(*N);
      else if (Key == "density") L.Density = static_cast<uint32_t>(*N);
      else L.Truncate = static_cast<size_t>(*N);
    }
    P.Sfdp = sim::SfdpImage(L);
    P.SfdpForm = "parameters";
  }

  // Reads the one part the simulated hardware presents. The interface decides both the allowed
  // keys and which fields are read.
  void Part(const json& Value, FlashPlatformSpec& Out) {
    const std::string Where = "flash-part";
    if (!Object(Value, Where, "an object such as {\"interface\": \"spi\", \"id\": \"0xEF4018\"}")) return;
    size_t Before = ErrorCount();
    FittedPartSpec P;
    auto I = Value.find("interface");
    bool Spi = I != Value.end() && *I == "spi";
    bool Parallel = I != Value.end() && *I == "parallel";
    // With a missing or unknown interface, the keys are still checked against both sets, so
    // unknown keys are reported too. Then nothing is recorded.
    if (!Spi && !Parallel) {
      Error(At(Where, "interface"), std::string(I == Value.end() ? "missing; expected" : "expected") + " \"spi\" or \"parallel\"" +
                                        (I == Value.end() ? "" : ", found " + Found(*I)));
      Keys(Value, Where, {"interface", "id", "sfdp", "sfdp-read-fails", "sequence", "base", "size", "id-address", "command-a", "command-b"});
      return;
    }
    if (Spi) {
      Keys(Value, Where, {"interface", "id", "sfdp", "sfdp-read-fails"});
      P.Interface = FittedPartSpec::Kind::Spi;
      // An SPI part answers with standard SFDP tables unless "sfdp" says otherwise.
      P.Sfdp = sim::SfdpImage({});
      P.SfdpForm = "standard tables";
      if (auto S = Value.find("sfdp"); S != Value.end()) Sfdp(*S, P);
      if (auto F = Value.find("sfdp-read-fails"); F != Value.end()) P.SfdpReadFails = Bool(*F, At(Where, "sfdp-read-fails")).value_or(false);
    } else {
      Keys(Value, Where, {"interface", "id", "sequence", "base", "size", "id-address", "command-a", "command-b"});
      P.Interface = FittedPartSpec::Kind::Parallel;
      if (auto S = Value.find("sequence"); S != Value.end()) {
        // Only "direct" changes Unlock; "unlock" keeps the default.
        if (*S == "direct") P.Unlock = false;
        else if (*S != "unlock") Error(At(Where, "sequence"), "expected \"unlock\" (AA/55/90 cycles) or \"direct\" (90 at the identifier address), found " + Found(*S));
      }
      for (auto [Key, Into] : {std::pair{"base", &P.Base}, std::pair{"size", &P.Size}}) {
        if (auto F = Value.find(Key); F != Value.end()) {
          if (auto N = Number(*F, At(Where, Key), UINT32_MAX, "an address or size below 4 GiB")) *Into = *N;
        }
      }
      // The window must be non-empty and lie within [0xF0000000, 0x100000000). For example, base
      // 0xFFF00000 with size 0x100000 ends exactly at 0x100000000 and passes. Both values are at
      // most UINT32_MAX, so the 64-bit sum cannot overflow.
      if (P.Size == 0 || P.Base < kFlashWindowFirst || P.Base + P.Size > kFlashWindowEnd) {
        Error(Where, "expected the part's window (\"base\", \"size\") inside 0xF0000000 to 0xFFFFFFFF, where boot flash is mapped");
      }
      // These defaults derive from Base, so they must be set after base is read. They are then
      // overridable one by one.
      P.IdAddress = P.Base;
      P.CommandA = P.Base + 0x5555;
      P.CommandB = P.Base + 0x2AAA;
      for (auto [Key, Into] : {std::pair{"id-address", &P.IdAddress}, std::pair{"command-a", &P.CommandA},
                               std::pair{"command-b", &P.CommandB}}) {
        if (auto F = Value.find(Key); F != Value.end()) {
          if (auto N = Number(*F, At(Where, Key), UINT64_MAX, "a 64-bit address")) *Into = *N;
        }
      }
    }
    // The id is required. Its bound is 32 bits for SPI and 16 bits for parallel parts.
    if (auto Id = Value.find("id"); Id == Value.end()) {
      Error(At(Where, "id"), Spi ? "missing; expected the JEDEC identifier ReadId answers, such as \"0xEF4018\""
                                 : "missing; expected the 16-bit identifier the part answers, such as \"0x00BF\"");
    } else if (auto N = PartId(*Id, At(Where, "id"), Spi ? UINT32_MAX : 0xFFFF,
                               Spi ? "a 32-bit identifier, or its bytes as the part sends them such as \"EF 40 18\""
                                   : "a 16-bit identifier, or its bytes as the part sends them such as \"BF 00\"")) {
      P.Id = static_cast<uint32_t>(*N);
    }
    // P replaces Out.Part only when reading it added no error.
    if (ErrorCount() == Before) Out.Part = std::move(P);
  }

  // "generic" maps to SfdpPartToken before any number check. The remembered token's own number is
  // always refused, and 0 is allowed only when AllowZero is set, which List passes for
  // "remembered".
  std::optional<uint32_t> Token(const json& Value, const std::string& Where, bool AllowZero) {
    if (Value == "generic") return static_cast<uint32_t>(SfdpPartToken);
    auto N = Number(Value, Where, UINT32_MAX, "a 32-bit token number or \"generic\"");
    if (!N) return std::nullopt;
    if (*N == LastFlashPartToken) {
      Error(Where, "0x20000001 is the remembered token's own number, never a part");
      return std::nullopt;
    }
    if (*N == 0 && !AllowZero) {
      Error(Where, "0 ends the enumeration and is never a part");
      return std::nullopt;
    }
    return static_cast<uint32_t>(*N);
  }

  // Builds one stored part: its token, a base record, an optional command block, and optional
  // info-a and info-b records. Any error while reading the entry drops the whole entry.
  std::optional<FlashPartEntrySpec> Entry(const json& Value, const std::string& Where) {
    if (!Object(Value, Where, "a part such as {\"token\": \"0x100\", \"interface\": \"spi\", \"id\": \"0xEF4018\"}")) return std::nullopt;
    size_t Before = ErrorCount();
    Keys(Value, Where, {"token", "interface", "id", "aux", "block-units", "block-count", "info-a", "info-b", "base-hex",
                        "command-hex", "command-block", "opcodes", "id-read-mode", "erase-block-size", "extra", "tail",
                        "write-granularity-64", "non-volatile-protect", "id-address", "command-a", "command-b"});
    FlashPartEntrySpec E;
    if (auto T = Value.find("token"); T == Value.end()) {
      Error(At(Where, "token"), "missing; expected the part's token number, or \"generic\" for the part identified by SFDP");
    } else if (auto N = Token(*T, At(Where, "token"), false)) {
      E.Token = *N;
    }

    // The base record: raw, or from its fields.
    static const char* const BaseFields[] = {"interface", "id", "aux", "block-units", "block-count"};
    std::optional<unsigned> Interface;
    // A raw base record excludes the field keys. Its first byte is still taken as the interface,
    // so that a command block can be built from fields.
    if (auto H = Value.find("base-hex"); H != Value.end()) {
      for (const char* Key : BaseFields) {
        if (Value.contains(Key)) Error(At(Where, Key), "the base record is given as \"base-hex\"; give it one way");
      }
      auto Bytes = Hex(*H, At(Where, "base-hex"), kMaxRecordBytes);
      if (Bytes && Bytes->empty()) Error(At(Where, "base-hex"), "expected at least one byte (leave the part out for no record)");
      else if (Bytes) E.Base = std::move(*Bytes);
      if (!E.Base.empty()) Interface = E.Base[0];
    } else {
      // The field layout is 16 bytes: byte 0 holds the interface type, 4..7 the identifier, 8..11
      // aux, 12..13 the block size in 256-byte units, and 14..15 the block count. All multi-byte
      // fields are little-endian, and bytes 1..3 stay zero.
      E.Base.assign(16, 0);
      if (auto I = Value.find("interface"); I == Value.end()) {
        Error(At(Where, "interface"), "missing; expected spi, parallel-unlock, parallel-direct, parallel-no-probe or a number");
      } else if (I->is_string()) {
        for (const InterfaceName& N : kInterfaces) {
          if (*I == N.Name) Interface = N.Type;
        }
        if (!Interface) Error(At(Where, "interface"), "expected spi, parallel-unlock, parallel-direct, parallel-no-probe or a number, found " + Found(*I));
      } else if (auto N = Number(*I, At(Where, "interface"), 0xFF, "an interface name or type number")) {
        Interface = static_cast<unsigned>(*N);
      }
      // Byte 0 is written even when the interface was invalid; the recorded error then drops the
      // entry.
      E.Base[0] = static_cast<uint8_t>(Interface.value_or(0));
      // The identifier is required only for the probed interfaces. For parallel-no-probe or an
      // unlisted number it may be left out, and the identifier stays zero.
      bool Probed = Interface && (*Interface == FlashIfSpi || *Interface == FlashIfParallelUnlock || *Interface == FlashIfParallelDirect);
      if (auto Id = Value.find("id"); Id == Value.end()) {
        if (Probed) Error(At(Where, "id"), "missing; expected the identifier the probe compares (\"sfdp\": identify by SFDP)");
      } else if (*Id == "sfdp") {
        Put(E.Base, 4, SfdpDeviceId, 4);
      } else if (auto N = PartId(*Id, At(Where, "id"), UINT32_MAX,
                                 "a 32-bit identifier, its bytes as the part sends them such as \"EF 40 18\", or \"sfdp\"")) {
        Put(E.Base, 4, *N, 4);
      }
      if (auto A = Value.find("aux"); A != Value.end()) {
        if (auto N = Number(*A, At(Where, "aux"), UINT32_MAX, "a 32-bit value")) Put(E.Base, 8, *N, 4);
      }
      if (auto U = Value.find("block-units"); U != Value.end()) {
        if (auto N = Number(*U, At(Where, "block-units"), 0xFFFF, "the erase block size in units of 256 bytes")) Put(E.Base, 12, *N, 2);
      }
      if (auto C = Value.find("block-count"); C != Value.end()) {
        if (auto N = Number(*C, At(Where, "block-count"), 0xFFFF, "the number of erase blocks")) Put(E.Base, 14, *N, 2);
      }
    }

    // The command block: raw, none, or from the fields of the part's interface.
    static const char* const SpiFields[] = {"opcodes", "id-read-mode", "erase-block-size", "extra", "tail",
                                            "write-granularity-64", "non-volatile-protect"};
    static const char* const ParallelFields[] = {"id-address", "command-a", "command-b"};
    auto Given = [&](const char* const* Fields, size_t Count) {
      for (size_t I = 0; I < Count; I++) {
        if (Value.contains(Fields[I])) return true;
      }
      return false;
    };
    const bool SpiGiven = Given(SpiFields, std::size(SpiFields)), ParallelGiven = Given(ParallelFields, std::size(ParallelFields));
    const auto CB = Value.find("command-block");
    // "command-block" accepts only false; any other value is an error.
    const bool NoBlock = CB != Value.end() && CB->is_boolean() && !CB->get<bool>();
    if (CB != Value.end() && !(CB->is_boolean() && !CB->get<bool>())) {
      Error(At(Where, "command-block"), "expected false (the part has no command block), found " + Found(*CB));
    }
    // A raw or absent block excludes every field key. With false, E.Command stays empty, so List
    // stores no command value for this token.
    if (auto H = Value.find("command-hex"); H != Value.end() || NoBlock) {
      if (H != Value.end() && NoBlock) Error(At(Where, "command-hex"), "the part has no command block (\"command-block\": false)");
      for (const char* const* List : {SpiFields, ParallelFields}) {
        const size_t Count = List == SpiFields ? std::size(SpiFields) : std::size(ParallelFields);
        for (size_t I = 0; I < Count; I++) {
          if (Value.contains(List[I])) Error(At(Where, List[I]), "the command block is given as \"command-hex\" or is absent; give it one way");
        }
      }
      if (H != Value.end() && !NoBlock) {
        auto Bytes = Hex(*H, At(Where, "command-hex"), kMaxCommandBytes);
        if (Bytes && Bytes->empty()) Error(At(Where, "command-hex"), "expected at least one byte (\"command-block\": false for none)");
        else if (Bytes) E.Command = std::move(*Bytes);
      }
    } else if (Interface && *Interface == FlashIfSpi) {
      if (ParallelGiven) Error(Where, "id-address, command-a and command-b describe a parallel part; this one is spi");
      std::vector<uint8_t> Block(40, 0);
      // The erase block size defaults to 0x1000 (4096) unless "erase-block-size" overrides it
      // below.
      Put(Block, 32, 0x1000, 4);
      if (auto O = Value.find("opcodes"); O != Value.end()) {
        auto Bytes = Hex(*O, At(Where, "opcodes"), 12);
        // Hex allows at most 12 bytes, and fewer is an error too, so exactly 12 are required.
        if (Bytes && Bytes->size() != 12) Error(At(Where, "opcodes"), "expected 12 opcode bytes (byte 1: the 4 KiB erase instruction)");
        else if (Bytes) std::copy(Bytes->begin(), Bytes->end(), Block.begin() + 4);
      }
      if (auto M = Value.find("id-read-mode"); M != Value.end()) {
        if (auto N = Number(*M, At(Where, "id-read-mode"), 7, "the identifier-read mode passed to ReadId")) Block[20] = static_cast<uint8_t>(*N);
      }
      for (auto [Key, At32] : {std::pair{"erase-block-size", 32}, std::pair{"extra", 24}, std::pair{"tail", 36}}) {
        if (auto F = Value.find(Key); F != Value.end()) {
          if (auto N = Number(*F, At(Where, Key), UINT32_MAX, "a 32-bit value")) Put(Block, static_cast<size_t>(At32), *N, 4);
        }
      }
      for (auto [Key, Byte] : {std::pair{"write-granularity-64", 19}, std::pair{"non-volatile-protect", 22}}) {
        if (auto F = Value.find(Key); F != Value.end()) Block[static_cast<size_t>(Byte)] = Bool(*F, At(Where, Key)).value_or(false) ? 1 : 0;
      }
      E.Command = std::move(Block);
    } else if (Interface && *Interface < FlashIfSpi) {
      if (SpiGiven) Error(Where, "opcodes, id-read-mode, erase-block-size, extra, tail and the flags describe an spi part; this one is parallel");
      std::vector<uint8_t> Block(28, 0);
      const bool Unlock = *Interface == FlashIfParallelUnlock;
      for (auto [Key, Offset] : {std::pair{"id-address", 4}, std::pair{"command-a", 12}, std::pair{"command-b", 20}}) {
        auto F = Value.find(Key);
        // parallel-no-probe needs no address, parallel-direct needs only id-address, and
        // parallel-unlock needs all three.
        const bool Needed = *Interface != FlashIfParallelNoProbe && (Unlock || std::string(Key) == "id-address");
        if (F == Value.end()) {
          if (Needed) Error(At(Where, Key), "missing; expected the 64-bit address the probe uses");
          continue;
        }
        if (auto N = Number(*F, At(Where, Key), UINT64_MAX, "a 64-bit address")) Put(Block, static_cast<size_t>(Offset), *N, 8);
      }
      E.Command = std::move(Block);
    } else if (Interface) {
      // An interface the driver does not know: its record is refused before the block is read.
      if (SpiGiven || ParallelGiven) Error(Where, "command-block fields need an spi or parallel interface; give \"command-hex\"");
      // A zero 40-byte block is stored, so every record still has a command value.
      E.Command = std::vector<uint8_t>(40, 0);
    }
    for (auto [Key, Into] : {std::pair{"info-a", &E.InfoA}, std::pair{"info-b", &E.InfoB}}) {
      if (auto F = Value.find(Key); F != Value.end()) {
        auto Bytes = Hex(*F, At(Where, Key), kMaxRecordBytes);
        if (Bytes && Bytes->empty()) Error(At(Where, Key), "expected at least one byte");
        else if (Bytes) *Into = std::move(*Bytes);
      }
    }
    // Counting errors, rather than tracking failures field by field, catches every problem
    // reported anywhere in the entry.
    if (ErrorCount() != Before) return std::nullopt;
    return E;
  }

  // Reads the stored part list and turns it into configuration values. The list is recorded even
  // when some entries were bad, because those entries are simply skipped.
  void List(const json& Value, PlatformSpec& Out) {
    const std::string Where = "flash-parts";
    if (!Object(Value, Where, "an object with \"parts\" and \"remembered\"")) return;
    Keys(Value, Where, {"remembered", "parts"});
    FlashPartListSpec L;
    if (auto R = Value.find("remembered"); R != Value.end()) {
      if (auto T = Token(*R, At(Where, "remembered"), true)) L.Remembered = *T;
    }
    auto P = Value.find("parts");
    if (P == Value.end()) {
      Error(At(Where, "parts"), "missing; expected an array of parts (it may be empty)");
    } else if (!P->is_array()) {
      Error(At(Where, "parts"), "expected an array of parts, found " + Found(*P));
    } else if (P->size() > kMaxParts) {
      Error(At(Where, "parts"), "expected at most " + std::to_string(kMaxParts) + " parts, found " + std::to_string(P->size()));
    } else {
      // Maps each token to the index that first gave it, so a duplicate's error can name the
      // earlier entry.
      std::map<uint32_t, size_t> Seen;
      for (size_t I = 0; I < P->size(); I++) {
        std::string Here = At(At(Where, "parts"), I);
        auto E = Entry((*P)[I], Here);
        if (!E) continue;
        // A later entry with a token already seen is reported and skipped; the first entry wins.
        if (auto [It, Fresh] = Seen.emplace(E->Token, I); !Fresh) {
          Error(At(Here, "token"), "this token is already given by flash-parts.parts[" + std::to_string(It->second) + "]");
          continue;
        }
        L.Parts.push_back(std::move(*E));
      }
    }
    // The entries above are still validated and reported, but nothing is recorded without the
    // configuration database.
    if (Out.Services.ConfigDatabase == false) {
      Error(Where, "the part list is held in the configuration database, which \"services\" leaves out");
      return;
    }
    // Every value the list stores, refused where "config" gives the same token already.
    std::vector<ConfigValueSpec> Values;
    auto Bytes = [&](const EFI_GUID& Space, uint32_t Token, const std::vector<uint8_t>& Data) {
      ConfigValueSpec V;
      V.Type = ConfigValueSpec::Kind::Bytes;
      V.Space = Space;
      V.Token = Token;
      V.Bytes = Data;
      Values.push_back(std::move(V));
    };
    // The remembered token is stored as a value whose Number is L.Remembered, under
    // LastFlashPartToken.
    ConfigValueSpec Last;
    Last.Space = FlashPartTokenSpaceGuid;
    Last.Token = LastFlashPartToken;
    Last.Number = L.Remembered;
    Values.push_back(Last);
    // For each part, the base record is stored under the part-record space, and its command,
    // info-a and info-b records are stored under their own spaces, all with the part's token.
    for (const FlashPartEntrySpec& E : L.Parts) {
      Bytes(FlashPartTokenSpaceGuid, E.Token, E.Base);
      if (E.Command) Bytes(FlashPartCommandTokenSpaceGuid, E.Token, *E.Command);
      if (E.InfoA) Bytes(FlashPartInfoATokenSpaceGuid, E.Token, *E.InfoA);
      if (E.InfoB) Bytes(FlashPartInfoBTokenSpaceGuid, E.Token, *E.InfoB);
    }
    // All clashes are checked before anything is added. The first clash reports one error and
    // returns, so no list value is added and the list is not recorded.
    for (const ConfigValueSpec& V : Values) {
      for (size_t I = 0; I < Out.Config.size(); I++) {
        if (Out.Config[I].Space == V.Space && Out.Config[I].Token == V.Token) {
          Error(Where, "config[" + std::to_string(I) + "] already gives " + GuidName(V.Space, kTokenSpaceNames) + " token " +
                           pctool::Hex(V.Token) + ", which the part list declares; give it one way");
          return;
        }
      }
    }
    Out.Config.insert(Out.Config.end(), Values.begin(), Values.end());
    Out.FlashParts.List = std::move(L);
  }

  // "80x25": two positive numbers up to the bounds.
  std::optional<std::pair<uint64_t, uint64_t>> Size(const json& Value, const std::string& Where, uint64_t MaxA, uint64_t MaxB,
                                                    const char* Example) {
    if (Value.is_string()) {
      const std::string& T = Value.get_ref<const std::string&>();
      // Splits at the first 'x', which must be lower case. "80x25x3" fails, because "25x3" is not
      // all digits.
      size_t X = T.find('x');
      auto Digits = [](const std::string& S) {
        // Limiting each side to 6 digits keeps stoull well clear of overflow. The 1..Max check
        // then applies; "80x25" gives (80, 25).
        return !S.empty() && S.size() <= 6 && std::all_of(S.begin(), S.end(), [](char C) { return C >= '0' && C <= '9'; });
      };
      if (X != std::string::npos && Digits(T.substr(0, X)) && Digits(T.substr(X + 1))) {
        uint64_t A = std::stoull(T.substr(0, X)), B = std::stoull(T.substr(X + 1));
        if (A >= 1 && A <= MaxA && B >= 1 && B <= MaxB) return std::pair{A, B};
      }
    }
    // Non-strings, malformed strings and values out of range all get the same error, which states
    // the bounds.
    Error(Where, std::string("expected a size such as \"") + Example + "\" (at most " + std::to_string(MaxA) + "x" +
                     std::to_string(MaxB) + "), found " + Found(Value));
    return std::nullopt;
  }

  // {"modes": [...]}: the list, checked for its length.
  const json* Modes(const json& Value, const std::string& Where, const char* Example) {
    // Returns a pointer into Value, or nullptr after reporting an error. A non-null result always
    // has between 1 and kMaxModes entries.
    auto M = Value.find("modes");
    if (M == Value.end()) {
      Error(At(Where, "modes"), std::string("missing; expected a list of modes such as [\"") + Example + "\"]");
      return nullptr;
    }
    if (!M->is_array() || M->empty() || M->size() > kMaxModes) {
      Error(At(Where, "modes"), "expected 1 to " + std::to_string(kMaxModes) + " modes, found " + Found(*M));
      return nullptr;
    }
    return &*M;
  }

  void Console(const json& Value, FlashPlatformSpec& Out) {
    const std::string Where = "text-console";
    if (!Object(Value, Where, "an object such as {\"modes\": [\"80x25\", \"128x40\"]}")) return;
    Keys(Value, Where, {"modes"});
    const json* M = Modes(Value, Where, "80x25");
    if (M == nullptr) return;
    TextConsoleSpec S;
    size_t Before = ErrorCount();
    for (size_t I = 0; I < M->size(); I++) {
      if (auto P = Size((*M)[I], At(At(Where, "modes"), I), kMaxColumns, kMaxRows, "80x25"))
        S.Modes.push_back({static_cast<int>(P->first), static_cast<int>(P->second)});
    }
    // The modes are stored only when every entry parsed, so a bad entry leaves Out.Console unset.
    if (ErrorCount() == Before) Out.Console = std::move(S);
  }

  void Graphics(const json& Value, FlashPlatformSpec& Out) {
    const std::string Where = "graphics-output";
    if (!Object(Value, Where, "an object such as {\"modes\": [\"800x600\", \"1024x768\"]}")) return;
    Keys(Value, Where, {"modes", "mode", "refused"});
    const json* M = Modes(Value, Where, "1024x768");
    if (M == nullptr) return;
    GraphicsOutputSpec S;
    size_t Before = ErrorCount();
    for (size_t I = 0; I < M->size(); I++) {
      if (auto P = Size((*M)[I], At(At(Where, "modes"), I), kMaxPixels, kMaxPixels, "1024x768"))
        S.Modes.push_back({static_cast<uint32_t>(P->first), static_cast<uint32_t>(P->second)});
    }
    // Modes guarantees at least one entry, so Last cannot wrap. Last is the highest valid mode
    // index; with two modes it is 1, and "mode": 2 is refused.
    const uint64_t Last = M->size() - 1;
    if (auto C = Value.find("mode"); C != Value.end()) {
      if (auto N = Number(*C, At(Where, "mode"), Last, "the current mode's number")) S.Current = static_cast<uint32_t>(*N);
    }
    if (auto R = Value.find("refused"); R != Value.end()) {
      if (!R->is_array()) {
        Error(At(Where, "refused"), "expected a list of mode numbers whose QueryMode fails, found " + Found(*R));
      } else {
        for (size_t I = 0; I < R->size(); I++) {
          // Each refused mode number is bounded by the list's length, not by the modes that
          // actually parsed.
          if (auto N = Number((*R)[I], At(At(Where, "refused"), I), Last, "a mode number")) S.Refused.insert(static_cast<uint32_t>(*N));
        }
      }
    }
    // The spec is stored only if no mode, current mode or refused entry added an error.
    if (ErrorCount() == Before) Out.Graphics = std::move(S);
  }
};

}  // namespace

// Runs the section readers in a fixed order, collecting every error into Errors. List is given the
// whole PlatformSpec because it also writes Config; the other readers receive only FlashParts.
void ReadFlashPartKeys(const json& Root, PlatformSpec& Out, std::vector<ScenarioError>& Errors) {
  FlashPartReader R(Errors);
  FlashPlatformSpec& F = Out.FlashParts;
  if (auto C = Root.find("spi-controller"); C != Root.end()) R.Controller(*C, F);
  if (auto P = Root.find("flash-part"); P != Root.end()) R.Part(*P, F);
  if (auto L = Root.find("flash-parts"); L != Root.end()) R.List(*L, Out);
  if (auto C = Root.find("text-console"); C != Root.end()) R.Console(*C, F);
  if (auto G = Root.find("graphics-output"); G != Root.end()) R.Graphics(*G, F);
  // The controller's set-up writes the BIOS region's address; a platform declares that value.
  if (F.Controller && F.Controller->Present && Out.Services.ConfigDatabase != false &&
      std::none_of(Out.Config.begin(), Out.Config.end(), [](const ConfigValueSpec& V) {
        return V.Space == FlashLayoutTokenSpaceGuid && V.Token == BiosRegionMappedBaseToken;
      })) {
    // Only the token space and token are set; every other field keeps ConfigValueSpec's defaults.
    ConfigValueSpec V;
    V.Space = FlashLayoutTokenSpaceGuid;
    V.Token = BiosRegionMappedBaseToken;
    Out.Config.push_back(V);
  }
}

}  // namespace pctool
