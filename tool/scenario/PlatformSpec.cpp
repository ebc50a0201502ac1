/*
 * Reads the platform keys of a scenario's JSON (hobs, configuration table, config values, flash,
 * timer, SMM, services, S3 script, publications) into a PlatformSpec. Reading never stops at the
 * first problem: every problem is pushed to one shared error list together with the JSON path that
 * names the value. PlatformReader's small readers (Number, Bool, Hex, Guid) each report their own
 * error and return nothing. The object readers take the error count before they start and return
 * nothing if it has grown. Checks that span several keys run only after every section has been
 * read. ValueReader exposes the same readers by building a temporary PlatformReader over its own
 * error list.
 */
#include "tool/platform/PlatformSpec.h"
#include "tool/text/Text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "diag/PostCode.h"
#include "flash/FlashMap.h"
#include "flash/FlashPart.h"
#include "flash/SpiController.h"
#include "hii/BootMessageStrings.h"
#include "platform/LockBox.h"
#include "platform/Publications.h"
#include "platform/S3Script.h"
#include "platform/TscRate.h"
#include "platform/VariableAccess.h"
#include "sim/Firmware.h"
#include "tool/scenario/Scenario.h"
#include "tool/scenario/ScenarioReader.h"
#include "uefi/DxeServices.h"
#include "uefi/Hob.h"
#include "uefi/protocol/Hash.h"
#include "uefi/protocol/HiiDatabase.h"
#include "uefi/protocol/HiiString.h"
#include "uefi/protocol/Pcd.h"
#include "uefi/protocol/PlatformId.h"
#include "uefi/protocol/PlatformServices.h"
#include "uefi/protocol/PointerConversion.h"
#include "uefi/protocol/SmmBase2.h"
#include "uefi/protocol/SmmCommunication.h"
#include "uefi/protocol/SpiFlash.h"

namespace pctool {

namespace {

using json = nlohmann::ordered_json;

// Bounds that keep what the tool lays out in memory small; a real platform's tables are far
// smaller than these.
constexpr size_t kMaxDataBytes = 4096;        // one HOB's or table entry's data
constexpr size_t kMaxRegionBytes = 64 * 1024;  // one flash region's contents
constexpr size_t kMaxRegions = 255;           // the driver counts entries in eight bits
constexpr uint64_t kMaxMapOffset = 64 * 1024;  // header offsets and sizes
// This also caps a script's hex length, at 16 × 4096 = 65536 bytes.
constexpr uint64_t kMaxScriptPages = 16;      // a script table's memory

// A member as a JSON path names it; a list member's form comes from tool/text/Text.h.
std::string At(const std::string& Where, const std::string& Key) { return scenario::Join(Where, Key); }
using pctool::At;

// Describes a value for an error message: its kind for objects, arrays, nulls and fractions, the
// quoted text for a string, and the literal for an integer.
std::string Found(const json& Value) {
  switch (Value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::object: return "an object";
    case json::value_t::array: return "an array";
    case json::value_t::string: return scenario::Quoted(Value.get_ref<const std::string&>());
    case json::value_t::boolean: return Value.get<bool>() ? "true" : "false";
    case json::value_t::number_float: return "a number with a fraction";
    default: return Value.dump();
  }
}

// Joins the words of a well-known GUID list with ", ", for messages that list the accepted names.
std::string Names(const std::vector<WellKnownGuid>& List) {
  std::string Out;
  for (const auto& N : List) Out += (Out.empty() ? "" : ", ") + std::string(N.Name);
  return Out;
}

// Holds only a reference to the caller's error list, so any number of readers can report into the
// same list.
class PlatformReader {
 public:
  explicit PlatformReader(std::vector<ScenarioError>& Errors) : Errors_(Errors) {}

  void Error(const std::string& Where, std::string Message) { Errors_.push_back({Where, std::move(Message)}); }

  // Every unknown key gets its own error, which lists all the allowed keys; known keys are still
  // read by the caller even when this returns false.
  bool Keys(const json& Object, const std::string& Where, std::initializer_list<const char*> Allowed) {
    bool Ok = true;
    for (const auto& Item : Object.items()) {
      bool Known = false;
      for (const char* A : Allowed) Known = Known || Item.key() == A;
      if (Known) continue;
      std::string List;
      for (const char* A : Allowed) List += (List.empty() ? "" : ", ") + std::string(A);
      Error(At(Where, Item.key()), "unknown key; expected one of " + List);
      Ok = false;
    }
    return Ok;
  }

  bool Object(const json& Value, const std::string& Where, const char* What) {
    if (Value.is_object()) return true;
    Error(Where, std::string("expected ") + What + ", found " + Found(Value));
    return false;
  }

  // A non-negative integer, as a JSON number or as a "0x..." string.
  std::optional<uint64_t> Number(const json& Value, const std::string& Where, uint64_t Max, const char* What) {
    std::optional<uint64_t> N;
    if (Value.is_number_unsigned()) {
      N = Value.get<uint64_t>();
    } else if (Value.is_number_integer() && Value.get<int64_t>() >= 0) {
      N = static_cast<uint64_t>(Value.get<int64_t>());
    } else if (Value.is_string()) {
      const std::string& T = Value.get_ref<const std::string&>();
      if (T.size() > 2 && T.size() <= 18 && T[0] == '0' && (T[1] == 'x' || T[1] == 'X') &&
          std::all_of(T.begin() + 2, T.end(), [](char C) { return std::isxdigit(static_cast<unsigned char>(C)); })) {
        N = std::stoull(T.substr(2), nullptr, 16);
      }
    }
    if (!N || *N > Max) {
      char Limit[32];
      std::snprintf(Limit, sizeof Limit, "0x%llX", static_cast<unsigned long long>(Max));
      Error(Where, std::string("expected ") + What + ": an integer from 0 to " + Limit +
                       " (a number, or a string such as \"0x1F\"), found " + Found(Value));
      return std::nullopt;
    }
    return N;
  }

  std::optional<bool> Bool(const json& Value, const std::string& Where) {
    if (Value.is_boolean()) return Value.get<bool>();
    Error(Where, "expected true or false, found " + Found(Value));
    return std::nullopt;
  }

  // An empty string is accepted and gives no bytes. "0094" gives {0x00, 0x94}. An odd length, a
  // non-hex digit, or more than Max bytes is refused as a whole.
  std::optional<std::vector<uint8_t>> Hex(const json& Value, const std::string& Where, size_t Max) {
    bool Ok = Value.is_string();
    std::vector<uint8_t> Bytes;
    if (Ok) {
      const std::string& T = Value.get_ref<const std::string&>();
      Ok = T.size() % 2 == 0 && T.size() / 2 <= Max;
      for (size_t I = 0; Ok && I < T.size(); I += 2) {
        Ok = std::isxdigit(static_cast<unsigned char>(T[I])) && std::isxdigit(static_cast<unsigned char>(T[I + 1]));
        if (Ok) Bytes.push_back(static_cast<uint8_t>(std::stoi(T.substr(I, 2), nullptr, 16)));
      }
    }
    if (!Ok) {
      Error(Where, "expected an even number of hex digits (at most " + std::to_string(Max) +
                       " bytes), such as \"00943577\", found " + (Value.is_string() ? "\"" + Value.get<std::string>() + "\"" : Found(Value)));
      return std::nullopt;
    }
    return Bytes;
  }

  // A GUID in text form, or one of the words in Names.
  std::optional<EFI_GUID> Guid(const json& Value, const std::string& Where, const std::vector<WellKnownGuid>& Known) {
    if (Value.is_string()) {
      const std::string& T = Value.get_ref<const std::string&>();
      for (const auto& N : Known) {
        if (T == N.Name) return N.Guid;
      }
      if (auto G = ParseGuid(T)) return G;
    }
    std::string Words = Known.empty() ? "" : " or one of " + Names(Known);
    Error(Where, "expected a GUID such as DBA6A7E3-BB57-4BE7-8AF8-D578DB7E5687" + Words + ", found " + Found(Value));
    return std::nullopt;
  }

  // {"guid", "value"} (eight bytes, little-endian) or {"guid", "hex"}.
  std::optional<GuidDataSpec> GuidData(const json& Value, const std::string& Where, const char* What) {
    if (!Object(Value, Where, What)) return std::nullopt;
    // Any error recorded from here on, including unknown keys, makes the entry come back empty,
    // even if its GUID and data were read.
    size_t Before = Errors_.size();
    Keys(Value, Where, {"guid", "value", "hex"});
    GuidDataSpec Out;
    if (auto G = Value.find("guid"); G == Value.end()) {
      Error(At(Where, "guid"), "missing; expected a GUID or one of " + Names(kEntryNames));
    } else if (auto Parsed = Guid(*G, At(Where, "guid"), kEntryNames)) {
      Out.Guid = *Parsed;
    }
    auto V = Value.find("value");
    auto H = Value.find("hex");
    // This is true when both keys are present or both are absent.
    if ((V == Value.end()) == (H == Value.end())) {
      Error(Where, "expected exactly one of \"value\" (a 64-bit integer, stored as eight bytes) or \"hex\" (raw bytes)");
    } else if (V != Value.end()) {
      if (auto N = Number(*V, At(Where, "value"), UINT64_MAX, "a 64-bit value")) {
        // The value is stored little endian: 0x0102 becomes 02 01 00 00 00 00 00 00.
        for (int I = 0; I < 8; I++) Out.Data.push_back(static_cast<uint8_t>(*N >> (8 * I)));
      }
    } else if (auto Bytes = Hex(*H, At(Where, "hex"), kMaxDataBytes)) {
      Out.Data = std::move(*Bytes);
    }
    if (Errors_.size() != Before) return std::nullopt;
    return Out;
  }

  std::optional<ConfigValueSpec> ConfigValue(const json& Value, const std::string& Where) {
    if (!Object(Value, Where, "an object such as {\"space\": GUID, \"token\": 1, \"type\": \"uint32\", \"value\": 5}"))
      return std::nullopt;
    size_t Before = Errors_.size();
    Keys(Value, Where, {"space", "token", "type", "value", "hex"});
    ConfigValueSpec Out;
    if (auto S = Value.find("space"); S == Value.end()) {
      Error(At(Where, "space"), "missing; expected the token-space GUID or one of " + Names(kTokenSpaceNames));
    } else if (auto G = Guid(*S, At(Where, "space"), kTokenSpaceNames)) {
      Out.Space = *G;
    }
    if (auto T = Value.find("token"); T == Value.end()) {
      Error(At(Where, "token"), "missing; expected the token number");
    } else if (auto N = Number(*T, At(Where, "token"), UINT64_MAX, "a token number")) {
      Out.Token = *N;
    }
    std::string Type;
    // A missing type, a non-string type and an unknown word all land here. Type then stays empty,
    // and the checks on value and hex below are skipped.
    if (auto T = Value.find("type"); T == Value.end() || !T->is_string() ||
                                     (*T != "uint32" && *T != "uint64" && *T != "bytes")) {
      Error(At(Where, "type"), std::string(T == Value.end() ? "missing; expected" : "expected") +
                                   " one of uint32, uint64, bytes" + (T == Value.end() ? "" : ", found " + Found(*T)));
    } else {
      Type = T->get<std::string>();
    }
    auto V = Value.find("value");
    auto H = Value.find("hex");
    if (Type == "bytes") {
      Out.Type = ConfigValueSpec::Kind::Bytes;
      if (V != Value.end()) Error(At(Where, "value"), "a bytes value is given as \"hex\"");
      if (H == Value.end()) Error(At(Where, "hex"), "missing; expected the value's bytes in hex");
      else if (auto Bytes = Hex(*H, At(Where, "hex"), kMaxDataBytes)) Out.Bytes = std::move(*Bytes);
    } else if (!Type.empty()) {
      // uint32 limits the value to UINT32_MAX, and uint64 to the full 64 bits; bytes values take
      // only "hex".
      bool Wide = Type == "uint64";
      Out.Type = Wide ? ConfigValueSpec::Kind::Uint64 : ConfigValueSpec::Kind::Uint32;
      if (H != Value.end()) Error(At(Where, "hex"), "only a bytes value is given as \"hex\"; use \"value\"");
      if (V == Value.end()) Error(At(Where, "value"), "missing; expected the value");
      else if (auto N = Number(*V, At(Where, "value"), Wide ? UINT64_MAX : UINT32_MAX,
                               Wide ? "a 64-bit value" : "a 32-bit value"))
        Out.Number = *N;
    }
    if (Errors_.size() != Before) return std::nullopt;
    return Out;
  }

  std::optional<FlashRegionSpec> Region(const json& Value, const std::string& Where) {
    if (!Object(Value, Where, "an object describing a flash region")) return std::nullopt;
    size_t Before = Errors_.size();
    Keys(Value, Where, {"type", "identity", "platform", "region", "flags", "text", "hex", "attributes", "digest"});
    FlashRegionSpec Out;
    if (auto T = Value.find("type"); T == Value.end()) {
      Error(At(Where, "type"), "missing; expected a region-type GUID or one of " + Names(kRegionTypeNames));
    } else if (auto G = Guid(*T, At(Where, "type"), kRegionTypeNames)) {
      Out.Type = *G;
    }
    // Only the id-keyed region type may give its identity as separate fields; other types must
    // give it in hex.
    bool IdKeyed = std::memcmp(&Out.Type, &IdKeyedRegionTypeGuid, sizeof Out.Type) == 0;
    bool HasFields = Value.contains("platform") || Value.contains("region") || Value.contains("flags");
    if (Value.contains("identity") && HasFields) {
      Error(Where, "give the identity either as \"identity\" (hex) or as \"platform\", \"region\" and \"flags\", not both");
    } else if (auto I = Value.find("identity"); I != Value.end()) {
      // Up to 16 bytes are copied to the start of Identity; a shorter identity fills only its
      // first bytes.
      if (auto Bytes = Hex(*I, At(Where, "identity"), 16)) std::copy(Bytes->begin(), Bytes->end(), Out.Identity.begin());
    } else if (HasFields) {
      if (!IdKeyed) {
        Error(Where, "\"platform\", \"region\" and \"flags\" describe an id-keyed region; give other regions an \"identity\" in hex");
      } else {
        // Each field is 16 bits. Only "region" is required; a missing platform or flags stays 0.
        uint16_t Fields[3] = {0, 0, 0};
        const char* Keys[3] = {"platform", "region", "flags"};
        for (int K = 0; K < 3; K++) {
          auto F = Value.find(Keys[K]);
          if (F == Value.end()) {
            if (K == 1) Error(At(Where, "region"), "missing; expected the 16-bit region identifier");
            continue;
          }
          if (auto N = Number(*F, At(Where, Keys[K]), 0xFFFF, "a 16-bit number")) Fields[K] = static_cast<uint16_t>(*N);
        }
        // The fields are laid out little endian in bytes 0 to 5, in the order platform, region,
        // flags: platform 0x1234 gives Identity[0] = 0x34 and Identity[1] = 0x12.
        for (int K = 0; K < 3; K++) {
          Out.Identity[2 * K] = static_cast<uint8_t>(Fields[K]);
          Out.Identity[2 * K + 1] = static_cast<uint8_t>(Fields[K] >> 8);
        }
      }
    }
    auto T = Value.find("text");
    auto H = Value.find("hex");
    if (T != Value.end() && H != Value.end()) {
      Error(Where, "expected at most one of \"text\" and \"hex\" for the region's contents");
    } else if (T != Value.end()) {
      // Text is stored as its raw bytes, with no terminator added, under the same size limit as
      // hex contents.
      if (!T->is_string() || T->get_ref<const std::string&>().size() > kMaxRegionBytes) {
        Error(At(Where, "text"), "expected the contents as a string of at most " + std::to_string(kMaxRegionBytes) +
                                     " bytes, found " + (T->is_string() ? "a longer one" : Found(*T)));
      } else {
        const std::string& Text = T->get_ref<const std::string&>();
        Out.Contents.assign(Text.begin(), Text.end());
      }
    } else if (H != Value.end()) {
      if (auto Bytes = Hex(*H, At(Where, "hex"), kMaxRegionBytes)) Out.Contents = std::move(*Bytes);
    }
    if (auto A = Value.find("attributes"); A != Value.end()) {
      if (auto N = Number(*A, At(Where, "attributes"), UINT32_MAX, "32-bit attributes (bit 0: skip verification)"))
        Out.Attributes = static_cast<uint32_t>(*N);
    }
    if (auto D = Value.find("digest"); D != Value.end()) {
      // Hex allows up to 64 bytes so that the exact-length check below can report the count found;
      // only exactly 32 bytes are kept.
      if (auto Bytes = Hex(*D, At(Where, "digest"), 64)) {
        if (Bytes->size() != 32) {
          Error(At(Where, "digest"), "expected a SHA-256 digest of 32 bytes (64 hex digits), found " +
                                         std::to_string(Bytes->size()) + " bytes; leave it out to have it computed");
        } else {
          Out.Digest = std::move(*Bytes);
        }
      }
    }
    if (Errors_.size() != Before) return std::nullopt;
    return Out;
  }

  // A refused region is left out of the map, but the map is still stored in Out.Flash whenever
  // "flash" is an object; the refusals are recorded in the error list.
  void Flash(const json& Value, PlatformSpec& Out) {
    if (!Object(Value, "flash", "an object with \"regions\" and optional header values")) return;
    Keys(Value, "flash", {"regions", "hash-algorithm", "entry-size", "entries-start", "entries-end", "bad-checksum", "bad-signature"});
    FlashSpec Map;
    if (auto R = Value.find("regions"); R == Value.end()) {
      Error("flash.regions", "missing; expected an array of regions (it may be empty)");
    } else if (!R->is_array()) {
      Error("flash.regions", "expected an array of regions, found " + Found(*R));
    } else if (R->size() > kMaxRegions) {
      Error("flash.regions", "expected at most " + std::to_string(kMaxRegions) + " regions, found " + std::to_string(R->size()));
    } else {
      for (size_t I = 0; I < R->size(); I++) {
        if (auto Region = this->Region((*R)[I], At("flash.regions", I))) Map.Regions.push_back(std::move(*Region));
      }
    }
    if (auto H = Value.find("hash-algorithm"); H != Value.end()) {
      if (auto N = Number(*H, "flash.hash-algorithm", 0xFF, "the header's hash-algorithm byte (0: SHA-256)"))
        Map.HashAlgorithm = static_cast<uint8_t>(*N);
    }
    // Each offset is stored only when given, and is bounded by kMaxMapOffset, so the cast to 32
    // bits keeps the value.
    std::pair<const char*, std::optional<uint32_t>*> Offsets[] = {
        {"entry-size", &Map.EntrySize}, {"entries-start", &Map.EntriesStart}, {"entries-end", &Map.EntriesEnd}};
    for (auto& [Key, Into] : Offsets) {
      if (auto F = Value.find(Key); F != Value.end()) {
        if (auto N = Number(*F, At("flash", Key), kMaxMapOffset, "a header value in bytes")) *Into = static_cast<uint32_t>(*N);
      }
    }
    // An invalid flag records its error and falls back to false.
    if (auto B = Value.find("bad-checksum"); B != Value.end()) Map.BadChecksum = Bool(*B, "flash.bad-checksum").value_or(false);
    if (auto B = Value.find("bad-signature"); B != Value.end()) Map.BadSignature = Bool(*B, "flash.bad-signature").value_or(false);
    Out.Flash = std::move(Map);
  }

  void Timer(const json& Value, PlatformSpec& Out) {
    if (!Object(Value, "timer", "an object such as {\"never-counts\": true}")) return;
    Keys(Value, "timer", {"present", "never-counts", "control-word", "count"});
    if (auto P = Value.find("present"); P != Value.end()) Out.Timer.Present = Bool(*P, "timer.present").value_or(true);
    if (auto N = Value.find("never-counts"); N != Value.end()) Out.Timer.NeverCounts = Bool(*N, "timer.never-counts").value_or(false);
    if (auto C = Value.find("control-word"); C != Value.end()) {
      auto W = Number(*C, "timer.control-word", 0xFF, "channel 2's control word");
      // Bits 7-6 select the channel, and only 10 (channel 2) is taken: 0xB6 & 0xC0 = 0x80 passes,
      // while 0x36 is refused.
      if (W && (*W & 0xC0) != 0x80) Error("timer.control-word", "expected a control word for channel 2 (bits 7-6 = 10), such as 0xB6");
      else if (W) Out.Timer.ControlWord = static_cast<uint8_t>(*W);
    }
    if (auto C = Value.find("count"); C != Value.end()) {
      if (auto N = Number(*C, "timer.count", 0xFFFF, "channel 2's count")) Out.Timer.Count = static_cast<uint16_t>(*N);
    }
    // This runs after all the keys are read, so "present": false refuses the other timer keys
    // whatever order they were given in.
    if (!Out.Timer.Present) {
      for (const char* Key : {"never-counts", "control-word", "count"}) {
        if (Value.contains(Key)) Error(At("timer", Key), "describes a timer; this platform has none (\"present\": false)");
      }
    }
  }

  void Services(const json& Value, PlatformSpec& Out) {
    if (!Object(Value, "services", "an object such as {\"hash\": true}")) return;
    Keys(Value, "services", {"hash", "config-database", "pointer-conversion", "platform-id", "dxe-services", "image",
                             "lock-box", "unload-handler", "platform-services"});
    ServicesSpec& S = Out.Services;
    if (auto H = Value.find("hash"); H != Value.end()) S.Hash = Bool(*H, "services.hash").value_or(false);
    if (auto P = Value.find("platform-services"); P != Value.end())
      S.PlatformServices = Bool(*P, "services.platform-services").value_or(false);
    // Unlike the other flags, this keeps Bool's optional result, so an absent or invalid value
    // stays unset. The checks in ReadPlatformKeys then refuse config or s3-script only when it is
    // explicitly false.
    if (auto C = Value.find("config-database"); C != Value.end()) S.ConfigDatabase = Bool(*C, "services.config-database");
    if (auto P = Value.find("pointer-conversion"); P != Value.end())
      S.PointerConversion = Bool(*P, "services.pointer-conversion").value_or(false);
    if (auto P = Value.find("platform-id"); P != Value.end()) {
      if (auto N = Number(*P, "services.platform-id", 0xFFFF, "the 16-bit platform identifier")) S.PlatformId = static_cast<uint16_t>(*N);
    }
    if (auto I = Value.find("image"); I != Value.end()) {
      // "boot-service" is accepted and leaves RuntimeImage as it was; a non-string compares
      // unequal to both words and is refused.
      if (*I == "runtime") S.RuntimeImage = true;
      else if (*I != "boot-service") Error("services.image", "expected \"boot-service\" or \"runtime\" (the image's code type), found " + Found(*I));
    }
    if (auto D = Value.find("dxe-services"); D != Value.end()) DxeServices(*D, S);
    if (auto L = Value.find("lock-box"); L != Value.end()) {
      if (L->is_boolean()) {
        S.LockBox = L->get<bool>();
      } else if (Object(*L, "services.lock-box", "true, false, or an object such as {\"silent\": true}")) {
        S.LockBox = true;
        Keys(*L, "services.lock-box", {"silent"});
        if (auto Q = L->find("silent"); Q != L->end()) S.LockBoxSilent = Bool(*Q, "services.lock-box.silent").value_or(false);
      }
    }
    if (auto U = Value.find("unload-handler"); U != Value.end())
      S.UnloadHandler = Bool(*U, "services.unload-handler").value_or(false);
  }

  void Smm(const json& Value, PlatformSpec& Out) {
    // "smm" may be just the word, or an object whose "where" holds the word.
    auto Mode = [&](const json& Where, const std::string& Path) {
      if (Where == "outside") Out.Smm.Mode = SmmMode::Outside;
      else if (Where == "inside") Out.Smm.Mode = SmmMode::Inside;
      else Error(Path, "expected \"outside\" or \"inside\" (where the SMM base protocol says the image runs), found " + Found(Where));
    };
    if (!Value.is_object()) {
      Mode(Value, "smm");
      return;
    }
    Keys(Value, "smm", {"where", "variable-service"});
    if (auto W = Value.find("where"); W == Value.end()) Error("smm.where", "missing; expected \"outside\" or \"inside\"");
    else Mode(*W, "smm.where");
    if (auto V = Value.find("variable-service"); V != Value.end()) {
      Out.Smm.VariableService = Bool(*V, "smm.variable-service").value_or(false);
      // "where" is read before this check so that the check sees the chosen mode; if "where" was
      // refused, the mode keeps its earlier value.
      if (Out.Smm.VariableService && Out.Smm.Mode == SmmMode::Outside)
        Error("smm.variable-service", "the SMM variable service lives in the SMM database, which only an image inside SMM reaches");
    }
  }

  void S3Script(const json& Value, PlatformSpec& Out) {
    const std::string Where = "s3-script";
    if (!Object(Value, Where, "an object such as {\"outside-record\": {}, \"table\": {\"script\": \"0102\"}}")) return;
    Keys(Value, Where, {"outside-record", "smram-record", "table"});
    S3ScriptSpec S;
    // A record exists as soon as its key holds an object, even an empty one; the flag defaults to
    // false when not given.
    auto Record = [&](const char* Key, const char* Flag, bool& Exists, bool& Set) {
      auto R = Value.find(Key);
      if (R == Value.end()) return;
      std::string Here = At(Where, Key);
      if (!Object(*R, Here, (std::string("an object such as {\"") + Flag + "\": false}").c_str())) return;
      Exists = true;
      Keys(*R, Here, {Flag});
      if (auto F = R->find(Flag); F != R->end()) Set = Bool(*F, At(Here, Flag)).value_or(false);
    };
    Record("outside-record", "locked", S.OutsideRecord, S.OutsideLocked);
    Record("smram-record", "sealed", S.SmramRecord, S.SmramSealed);
    if (auto T = Value.find("table"); T != Value.end()) {
      const std::string Here = At(Where, "table");
      if (Object(*T, Here, "an object such as {\"pages\": 1, \"script\": \"0102\"}")) {
        size_t Before = Errors_.size();
        Keys(*T, Here, {"pages", "header-length", "script"});
        ScriptTableSpec Table;
        if (auto P = T->find("pages"); P != T->end()) {
          auto N = Number(*P, At(Here, "pages"), kMaxScriptPages, "the table's size in 4096-byte pages");
          if (N && *N == 0) Error(At(Here, "pages"), "a table takes at least one page");
          else if (N) Table.Pages = static_cast<uint16_t>(*N);
        }
        // Room uses the page count read just above; if "pages" was absent or refused, the table's
        // default is used.
        const size_t Room = size_t{Table.Pages} * 4096;
        if (auto H = T->find("header-length"); H != T->end()) {
          // The header's total-length field sits at offset 5.
          auto N = Number(*H, At(Here, "header-length"), Room, "the header's length in bytes, within the table");
          // The total-length field occupies bytes 5 to 8, so a header shorter than 9 bytes could
          // not hold it.
          if (N && *N < 9) Error(At(Here, "header-length"), "a header is at least 9 bytes (its total length sits at offset 5)");
          else if (N) Table.HeaderLength = static_cast<uint32_t>(*N);
        }
        if (auto C = T->find("script"); C != T->end()) {
          if (auto Bytes = Hex(*C, At(Here, "script"), kMaxScriptPages * 4096)) Table.Script = std::move(*Bytes);
        }
        // The fit is checked only when the table's keys are otherwise valid. With 1 page (4096
        // bytes), a 16-byte header and a 4090-byte script take 4106 bytes and are refused.
        if (Errors_.size() == Before && Table.HeaderLength + Table.Script.size() > Room) {
          Error(At(Here, "script"), "the header and the script take " + std::to_string(Table.HeaderLength + Table.Script.size()) +
                                        " bytes; the table's " + std::to_string(Table.Pages) + " page(s) hold " + std::to_string(Room));
        }
        if (Errors_.size() == Before) S.Table = std::move(Table);
      }
    }
    // The records are kept even when the table was refused; the table's errors are already in the
    // list.
    Out.S3Script = std::move(S);
  }

  void Publications(const json& Value, PlatformSpec& Out) {
    const std::string Where = "publications";
    if (!Object(Value, Where, "an object such as {\"shared-list\": true}")) return;
    Keys(Value, Where, {"shared-list", "startup-record", "awaited"});
    PublicationsSpec& P = Out.Publications;
    if (auto L = Value.find("shared-list"); L != Value.end()) P.SharedList = Bool(*L, At(Where, "shared-list")).value_or(false);
    if (auto A = Value.find("awaited"); A != Value.end()) P.Awaited = Bool(*A, At(Where, "awaited")).value_or(false);
    if (auto R = Value.find("startup-record"); R != Value.end()) {
      const std::string Here = At(Where, "startup-record");
      if (R->is_boolean()) {
        // Another module's record with the values every module creates it with.
        if (R->get<bool>()) P.StartupRecord = std::vector<uint8_t>{0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0,
                                                                   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
      } else if (Object(*R, Here, "true, false, or {\"hex\": the record's 24 bytes}")) {
        Keys(*R, Here, {"hex"});
        if (auto H = R->find("hex"); H == R->end()) {
          Error(At(Here, "hex"), "missing; expected the record's 24 bytes in hex");
        } else if (auto Bytes = Hex(*H, At(Here, "hex"), 24)) {
          // Hex allows up to 24 bytes, and anything shorter is refused here, so a record is always
          // exactly 24 bytes.
          if (Bytes->size() != 24) Error(At(Here, "hex"), "expected the record's 24 bytes, found " + std::to_string(Bytes->size()));
          else P.StartupRecord = std::move(*Bytes);
        }
      }
    }
  }

  // true or false set the table directly; an object means present, optionally with a memory-space
  // map.
  void DxeServices(const json& Value, ServicesSpec& S) {
    const std::string Where = "services.dxe-services";
    if (Value.is_boolean()) {
      S.DxeServices = Value.get<bool>();
      return;
    }
    if (!Object(Value, Where, "true, false, or an object with \"memory-space\"")) return;
    S.DxeServices = true;
    Keys(Value, Where, {"memory-space"});
    auto M = Value.find("memory-space");
    if (M == Value.end()) return;
    if (!M->is_array()) {
      Error(At(Where, "memory-space"), "expected an array of memory-space descriptors, found " + Found(*M));
      return;
    }
    static const std::map<std::string, uint32_t> Types = {{"non-existent", EfiGcdMemoryTypeNonExistent},
                                                          {"reserved", EfiGcdMemoryTypeReserved},
                                                          {"system-memory", EfiGcdMemoryTypeSystemMemory},
                                                          {"memory-mapped-io", EfiGcdMemoryTypeMemoryMappedIo}};
    std::vector<std::pair<uint64_t, uint64_t>> Ranges;
    for (size_t I = 0; I < M->size(); I++) {
      const json& D = (*M)[I];
      std::string Here = At(At(Where, "memory-space"), I);
      if (!Object(D, Here, "a descriptor such as {\"base\": \"0xFF000000\", \"length\": \"0x1000000\", \"type\": \"memory-mapped-io\"}"))
        continue;
      size_t Before = Errors_.size();
      Keys(D, Here, {"base", "length", "type", "capabilities", "attributes"});
      MemorySpaceSpec Out;
      for (auto [Key, Into] : {std::pair{"base", &Out.Base}, std::pair{"length", &Out.Length}}) {
        if (auto F = D.find(Key); F == D.end()) Error(At(Here, Key), "missing; expected an address or size");
        else if (auto N = Number(*F, At(Here, Key), UINT64_MAX, "a 64-bit number")) *Into = *N;
      }
      for (auto [Key, Into] : {std::pair{"capabilities", &Out.Capabilities}, std::pair{"attributes", &Out.Attributes}}) {
        if (auto F = D.find(Key); F != D.end()) {
          if (auto N = Number(*F, At(Here, Key), UINT64_MAX, "64-bit memory attributes")) *Into = *N;
        }
      }
      if (auto T = D.find("type"); T == D.end()) {
        Error(At(Here, "type"), "missing; expected one of non-existent, reserved, system-memory, memory-mapped-io");
      } else if (!T->is_string() || !Types.count(T->get<std::string>())) {
        Error(At(Here, "type"), "expected one of non-existent, reserved, system-memory, memory-mapped-io, found " + Found(*T));
      } else {
        Out.Type = Types.at(T->get<std::string>());
      }
      if (Errors_.size() != Before) continue;
      // A zero length is refused first, so that Length - 1 cannot wrap. Base 0xFFFFFFFFFFFFF000
      // with length 0x2000 wraps past the top and is refused.
      if (Out.Length == 0 || Out.Base + Out.Length - 1 < Out.Base) {
        Error(Here, "expected a non-empty range inside the 64-bit address space");
        continue;
      }
      bool Overlaps = false;
      // Ends are inclusive: after base 0x1000 with length 0x1000 (last address 0x1FFF), a new base
      // of 0x1FFF overlaps and is refused, while 0x2000 does not.
      for (auto [B, L] : Ranges) Overlaps = Overlaps || (Out.Base <= B + (L - 1) && B <= Out.Base + (Out.Length - 1));
      if (Overlaps) {
        Error(Here, "overlaps an earlier descriptor; the memory-space map has one descriptor per address");
        continue;
      }
      // Only accepted descriptors enter Ranges, so a refused one cannot cause later overlap
      // errors.
      Ranges.push_back({Out.Base, Out.Length});
      S.MemorySpace.push_back(Out);
    }
  }

 private:
  std::vector<ScenarioError>& Errors_;
};

}  // namespace

// Reads in a fixed order: hobs, configuration table and config first, then the object sections,
// then the flash-part keys, and finally the checks that span sections. The config checks test
// whether "flash" or "s3-script" is present in Root, not whether they parsed.
void ReadPlatformKeys(const json& Root, PlatformSpec& Out, std::vector<ScenarioError>& Errors) {
  PlatformReader R(Errors);
  if (auto H = Root.find("hobs"); H != Root.end()) {
    if (!H->is_array()) {
      R.Error("hobs", "expected an array of GUID HOBs (it may be empty), found " + Found(*H));
    } else {
      // An empty "hobs" array still sets Hobs, which keeps it distinct from an absent key.
      Out.Hobs.emplace();
      for (size_t I = 0; I < H->size(); I++) {
        if (auto Hob = R.GuidData((*H)[I], At("hobs", I), "a GUID HOB such as {\"guid\": \"tsc-frequency\", \"value\": 1800000000}"))
          Out.Hobs->push_back(std::move(*Hob));
      }
    }
  }
  if (auto T = Root.find("configuration-table"); T != Root.end()) {
    if (!T->is_array()) {
      R.Error("configuration-table", "expected an array of entries, found " + Found(*T));
    } else {
      for (size_t I = 0; I < T->size(); I++) {
        std::string Where = At("configuration-table", I);
        auto Entry = R.GuidData((*T)[I], Where, "an entry such as {\"guid\": \"tsc-frequency\", \"value\": 2400000000}");
        if (!Entry) continue;
        // These two GUIDs are refused here because their entries are built from "hobs" and from
        // "services".
        if (std::memcmp(&Entry->Guid, &HobListGuid, sizeof(EFI_GUID)) == 0) {
          R.Error(At(Where, "guid"), "the HOB list's entry is made from \"hobs\"");
        } else if (std::memcmp(&Entry->Guid, &DxeServicesTableGuid, sizeof(EFI_GUID)) == 0) {
          R.Error(At(Where, "guid"), "the DXE services table's entry is made from \"services\": {\"dxe-services\": ...}");
        } else if (std::any_of(Out.ConfigurationTable.begin(), Out.ConfigurationTable.end(),
                               [&](const GuidDataSpec& E) { return std::memcmp(&E.Guid, &Entry->Guid, sizeof(EFI_GUID)) == 0; })) {
          R.Error(At(Where, "guid"), "an earlier entry has this GUID; the configuration table holds one entry per GUID");
        } else {
          Out.ConfigurationTable.push_back(std::move(*Entry));
        }
      }
    }
  }
  if (auto C = Root.find("config"); C != Root.end()) {
    if (!C->is_array()) {
      R.Error("config", "expected an array of configuration values, found " + Found(*C));
    } else {
      // Keyed by the space's GUID text and the token, holding the index of the first entry, so a
      // duplicate's message can name that earlier config[] entry.
      std::map<std::pair<std::string, uint64_t>, size_t> Seen;
      for (size_t I = 0; I < C->size(); I++) {
        std::string Where = At("config", I);
        auto Value = R.ConfigValue((*C)[I], Where);
        if (!Value) continue;
        auto [It, Fresh] = Seen.emplace(std::pair{GuidName(Value->Space, {}), Value->Token}, I);
        if (!Fresh) {
          R.Error(At(Where, "token"), "this token is already given by config[" + std::to_string(It->second) + "]");
          continue;
        }
        // This token is the only config value that can point the driver at a flash map.
        bool MapToken = std::memcmp(&Value->Space, &FlashMapTokenSpaceGuid, sizeof(EFI_GUID)) == 0 &&
                        Value->Token == FlashDeviceMapAddressToken;
        if (MapToken && Root.contains("flash")) {
          R.Error(At(Where, "token"), "the flash device map's address is published from \"flash\"");
          continue;
        }
        // The driver reads a map wherever this value points; any address but "none" would be
        // one the tool never laid out.
        if (MapToken && (Value->Type != ConfigValueSpec::Kind::Uint64 || Value->Number != 0)) {
          R.Error(Where, "the flash device map's address comes from \"flash\"; here only a uint64 value 0 (no map) may be given");
          continue;
        }
        // The driver writes into the record these values point at; the tool lays records out
        // from "s3-script", and here only "none yet" may be given.
        bool ScriptToken = std::memcmp(&Value->Space, &ScriptTokenSpaceGuid, sizeof(EFI_GUID)) == 0 &&
                           (Value->Token == ScriptOutsideRecordToken || Value->Token == ScriptSmramRecordToken);
        if (ScriptToken && Root.contains("s3-script")) {
          R.Error(At(Where, "token"), "the script records' addresses come from \"s3-script\"");
          continue;
        }
        if (ScriptToken && (Value->Type != ConfigValueSpec::Kind::Uint64 || Value->Number != 0)) {
          R.Error(Where, "a script record's address comes from \"s3-script\"; here only a uint64 value 0 (no record yet) may be given");
          continue;
        }
        Out.Config.push_back(std::move(*Value));
      }
    }
  }
  // These run after config, and ReadFlashPartKeys reports into the same error list.
  if (auto F = Root.find("flash"); F != Root.end()) R.Flash(*F, Out);
  if (auto T = Root.find("timer"); T != Root.end()) R.Timer(*T, Out);
  if (auto S = Root.find("smm"); S != Root.end()) R.Smm(*S, Out);
  if (auto S = Root.find("services"); S != Root.end()) R.Services(*S, Out);
  if (auto S = Root.find("s3-script"); S != Root.end()) R.S3Script(*S, Out);
  if (auto P = Root.find("publications"); P != Root.end()) R.Publications(*P, Out);
  ReadFlashPartKeys(Root, Out, Errors);
  // These run only after every section is read, so the results of "config", "s3-script" and "smm"
  // can be compared whatever order the keys were given in.
  if (Out.Services.ConfigDatabase == false && !Out.Config.empty()) {
    R.Error("services.config-database", "\"config\" gives configuration values, which need the configuration database");
  }
  if (Out.Services.ConfigDatabase == false && Out.S3Script) {
    R.Error("services.config-database", "\"s3-script\" describes records shared through configuration values, which need the configuration database");
  }
  // An SMRAM record needs an image inside SMM; an absent or refused "smm" fails this too.
  if (Out.S3Script && Out.S3Script->SmramRecord && Out.Smm.Mode != SmmMode::Inside) {
    R.Error("s3-script.smram-record", "the SMRAM record is shared among modules inside SMM; give \"smm\": \"inside\"");
  }
}

// Each ValueReader call builds a temporary PlatformReader over the same error list, so messages
// and error counts match PlatformReader's exactly.
void ValueReader::Error(const std::string& Where, std::string Message) { PlatformReader(Errors_).Error(Where, std::move(Message)); }
bool ValueReader::Keys(const json& Object, const std::string& Where, std::initializer_list<const char*> Allowed) {
  return PlatformReader(Errors_).Keys(Object, Where, Allowed);
}
bool ValueReader::Object(const json& Value, const std::string& Where, const char* What) {
  return PlatformReader(Errors_).Object(Value, Where, What);
}
std::optional<uint64_t> ValueReader::Number(const json& Value, const std::string& Where, uint64_t Max, const char* What) {
  return PlatformReader(Errors_).Number(Value, Where, Max, What);
}
std::optional<bool> ValueReader::Bool(const json& Value, const std::string& Where) { return PlatformReader(Errors_).Bool(Value, Where); }
std::optional<std::vector<uint8_t>> ValueReader::Hex(const json& Value, const std::string& Where, size_t Max) {
  return PlatformReader(Errors_).Hex(Value, Where, Max);
}
// Lets callers use the same take-the-count-before, compare-after pattern as the object readers.
size_t ValueReader::ErrorCount() const { return Errors_.size(); }
std::string ValueReader::Found(const json& Value) { return pctool::Found(Value); }
std::string ValueReader::At(const std::string& Where, const std::string& Key) { return scenario::Join(Where, Key); }
std::string ValueReader::At(const std::string& Where, size_t Index) { return pctool::At(Where, Index); }

}  // namespace pctool
