/*
 * Parses the text a harness run printed into a Report. ParseReport goes line by line, finds the
 * "PCE2E " marker anywhere on the line, and hands what follows it to SplitRecord, which splits it
 * into a record name and key=value fields. Apply then sends the record to a handler: names
 * starting with hii- go to ApplyHii, and the rest are looked up in kRecordKinds. Each handler
 * converts the fields it needs into Report members. A line that does not split, or whose fields do
 * not parse, is kept whole in Malformed. var, device and open records attach to the snapshot begun
 * last, so their order in the text matters.
 */
#include "e2e/host/Report.h"

#include <charconv>

namespace e2e {
namespace {

// The marker the harness prints before each record; only the text after it is parsed.
constexpr std::string_view Prefix = "PCE2E ";

using Fields = std::map<std::string, std::string>;

// "record key=value key=value text=rest of line"
bool SplitRecord(std::string_view Line, std::string& Record, Fields& Out) {
  // The first word is the record name, and every later space-separated token must be key=value. A
  // key named text takes the rest of the line, spaces included, so it has to be printed last. A
  // token without '=' or with an empty key fails the whole line, and a repeated key keeps its last
  // value. Example: "step index=2 status=0" gives record "step" and two fields.
  size_t Space = Line.find(' ');
  Record = std::string(Line.substr(0, Space));
  if (Record.empty()) return false;
  while (Space != std::string_view::npos) {
    // Line now starts after the separator. When no space is left, Space is npos and the value runs
    // to the end of the line.
    Line.remove_prefix(Space + 1);
    const size_t Equals = Line.find('=');
    if (Equals == std::string_view::npos || Equals == 0) return false;
    const std::string Key(Line.substr(0, Equals));
    if (Key == "text") {
      Out[Key] = std::string(Line.substr(Equals + 1));
      return true;
    }
    Space = Line.find(' ');
    Out[Key] = std::string(Line.substr(Equals + 1, Space == std::string_view::npos
                                                       ? std::string_view::npos
                                                       : Space - Equals - 1));
  }
  return true;
}

// The whole value must parse in the given base, or the field counts as absent. In base 16, "1A"
// gives 26, but "0x1A", "-1" and values past 64 bits give nullopt.
std::optional<uint64_t> Number(const Fields& F, const std::string& Key, int Base) {
  auto It = F.find(Key);
  if (It == F.end() || It->second.empty()) return std::nullopt;
  uint64_t Value = 0;
  const char* End = It->second.data() + It->second.size();
  auto [Ptr, Error] = std::from_chars(It->second.data(), End, Value, Base);
  if (Error != std::errc() || Ptr != End) return std::nullopt;
  return Value;
}

// A missing key reads as an empty string, so callers cannot tell it apart from an empty value.
std::string Text(const Fields& F, const std::string& Key) {
  auto It = F.find(Key);
  return It == F.end() ? std::string() : It->second;
}

// "-" stands for no bytes. Otherwise there are two hex digits per byte, so "0aff" gives 0A FF, and
// an odd length or a non-hex pair fails.
std::optional<std::vector<uint8_t>> HexBytes(const std::string& Text) {
  std::vector<uint8_t> Bytes;
  if (Text == "-") return Bytes;
  if (Text.size() % 2 != 0) return std::nullopt;
  for (size_t At = 0; At < Text.size(); At += 2) {
    uint8_t Byte = 0;
    auto [Ptr, Error] = std::from_chars(Text.data() + At, Text.data() + At + 2, Byte, 16);
    if (Error != std::errc() || Ptr != Text.data() + At + 2) return std::nullopt;
    Bytes.push_back(Byte);
  }
  return Bytes;
}

// Four hex digits per UTF-16 unit: "00410042" gives u"AB", and "-" gives the empty string.
std::optional<std::u16string> Utf16Text(const std::string& Text) {
  std::u16string Out;
  if (Text == "-") return Out;
  if (Text.size() % 4 != 0) return std::nullopt;
  for (size_t At = 0; At < Text.size(); At += 4) {
    uint16_t Unit = 0;
    auto [Ptr, Error] = std::from_chars(Text.data() + At, Text.data() + At + 4, Unit, 16);
    if (Error != std::errc() || Ptr != Text.data() + At + 4) return std::nullopt;
    Out += static_cast<char16_t>(Unit);
  }
  return Out;
}

// Register, list and languages each fill their own part of R.Hii, so a repeat of one overwrites
// it. Every other hii- record becomes a string record: hii-probe goes to Probes, and all others go
// to Strings.
bool ApplyHii(Report& R, const std::string& Record, const Fields& F) {
  HiiRecord& H = R.Hii;
  if (Record == "hii-register") {
    auto Status = Number(F, "status", 16);
    auto Expanded = Number(F, "expanded", 10);
    if (!Status || !Expanded) return false;
    H.Registered = Text(F, "seen") == "yes";
    H.RegisterStatus = *Status;
    H.Guid = Text(F, "guid");
    H.Expanded = *Expanded;
    return true;
  }
  if (Record == "hii-list") {
    // The status is stored even when it does not parse, which leaves it empty, and the record is
    // then counted as malformed.
    H.ListStatus = Number(F, "status", 16);
    H.Found = Text(F, "found") == "yes";
    return H.ListStatus.has_value();
  }
  if (Record == "hii-languages") {
    H.LanguagesStatus = Number(F, "status", 16);
    H.Languages = Text(F, "text");
    return H.LanguagesStatus.has_value();
  }
  auto Id = Number(F, "id", 10);
  auto Status = Number(F, "status", 16);
  auto Utf16 = Utf16Text(Text(F, "utf16"));
  if (!Id || !Status || !Utf16) return false;
  HiiStringRecord S{Text(F, "action"), Text(F, "lang"), static_cast<int>(*Id), *Status, *Utf16};
  (Record == "hii-probe" ? H.Probes : H.Strings).push_back(S);
  return true;
}

// The screen's, the platform services hook's and the SPI part's records.
bool ApplyScreen(ScreenRecords& S, const std::string& Record, const Fields& F) {
  // kind must be sfdp or id. An SFDP read needs an address and a length, an ID read needs a mode,
  // and the fields a kind does not need are stored as 0.
  if (Record == "spi-read") {
    SpiReadLine L;
    L.Sfdp = Text(F, "kind") == "sfdp";
    auto Status = Number(F, "status", 16);
    auto Mode = Number(F, "mode", 10);
    auto Address = Number(F, "address", 16);
    auto Length = Number(F, "length", 10);
    if (!Status || (L.Sfdp ? !Address || !Length : !Mode) || (!L.Sfdp && Text(F, "kind") != "id")) return false;
    L.Status = *Status;
    L.Mode = Mode.value_or(0);
    L.Address = Address.value_or(0);
    L.Length = Length.value_or(0);
    S.SpiReads.push_back(L);
    return true;
  }
  if (Record == "screen-hook") {
    const std::string Shown = Text(F, "shown");
    if (Shown != "yes" && Shown != "no") return false;
    S.HookCalls.push_back({Shown == "yes", Text(F, "console")});
    return true;
  }
  if (Record == "text-mode-set" || Record == "graphics-mode-set") {
    auto Mode = Number(F, "mode", 10);
    auto Status = Number(F, "status", 16);
    if (!Mode || !Status) return false;
    (Record == "text-mode-set" ? S.TextModeSets : S.GraphicsModeSets).push_back({*Mode, *Status});
    return true;
  }
  if (Record == "text-screen" || Record == "graphics-screen") {
    const bool IsText = Record == "text-screen";
    auto Mode = Number(F, "mode", 10);
    auto A = Number(F, IsText ? "columns" : "width", 10);
    auto B = Number(F, IsText ? "rows" : "height", 10);
    if (!Mode || !A || !B) return false;
    (IsText ? S.Text : S.Graphics) = std::array<uint64_t, 3>{*Mode, *A, *B};
    return true;
  }
  if (Record == "text-row") {
    // Rows are kept by index, so a later row with the same index replaces the earlier one.
    auto Row = Number(F, "index", 10);
    if (!Row) return false;
    std::string Row_ = Text(F, "text");
    while (!Row_.empty() && Row_.back() == '\r') Row_.pop_back();
    S.TextRows[*Row] = Row_;
    return true;
  }
  // debug-code
  const std::string Present = Text(F, "present");
  // Only debug-code reaches this point. Seen records that the line was printed at all; the bytes
  // are stored only when present=yes, so a "no" leaves any earlier bytes in place.
  auto Data = HexBytes(Text(F, "data"));
  if ((Present != "yes" && Present != "no") || !Data) return false;
  S.Seen = true;
  if (Present == "yes") S.DebugCode = *Data;
  // Records from before the attributes were read back have none.
  if (auto Attributes = Number(F, "attrs", 16)) S.DebugCodeAttributes = static_cast<uint32_t>(*Attributes);
  return true;
}

bool ApplyDatabaseAndFlash(DatabaseFlashRecord& D, const std::string& Record, const Fields& F) {
  // The kind text and the number of sets.
  if (Record == "config-database") {
    auto Sets = Number(F, "sets", 10);
    if (!Sets) return false;
    D.Kind = Text(F, "kind");
    D.Sets = *Sets;
    return true;
  }
  if (Record == "config-set") {
    const auto Width = Number(F, "width", 10);
    if (!Number(F, "token", 16) || !Width || !Number(F, "status", 16)) return false;
    // A 32-bit value as hex digits; a 64-bit one is a record's address, written as "address" (or 0).
    if (!Number(F, "value", 16) && (*Width == 32 || Text(F, "value") != "address")) return false;
    // Kept as one space-joined line of the fields as printed, so two reports compare these calls
    // as text.
    D.SetCalls.push_back(Text(F, "space") + " " + Text(F, "token") + " " + Text(F, "width") + " " + Text(F, "value") +
                         " " + Text(F, "status"));
    return true;
  }
  // Only hash reaches this point; it needs both its call count and its byte count.
  auto Calls = Number(F, "calls", 10);
  auto Bytes = Number(F, "bytes", 10);
  if (!Calls || !Bytes) return false;
  D.Hash = {*Calls, *Bytes};
  return true;
}

// One handler per record kind, each given the record's name (the ones that serve several tell
// them apart by it), its fields and the line as printed; false when the fields do not parse.
using RecordHandler = bool (*)(Report& R, const std::string& Record, const Fields& F, const std::string& Line);

// "yes" or "no" into Out; false for anything else.
bool YesNo(const Fields& F, const std::string& Key, bool& Out) {
  const std::string Value = Text(F, Key);
  if (Value != "yes" && Value != "no") return false;
  Out = Value == "yes";
  return true;
}

// Marks that the report started; the platform may be empty.
bool ApplyBegin(Report& R, const std::string&, const Fields& F, const std::string&) {
  R.Begun = true;
  R.Platform = Text(F, "platform");
  return true;
}

bool ApplyPlanRefused(Report& R, const std::string&, const Fields& F, const std::string&) {
  R.PlanProblem = Text(F, "text");
  return true;
}

// load, entry
bool ApplyImageStatus(Report& R, const std::string& Record, const Fields& F, const std::string&) {
  // Load and entry share this handler: the record name picks which status is set, and a repeat
  // overwrites it.
  auto Status = Number(F, "status", 16);
  if (!Status) return false;
  (Record == "load" ? R.LoadStatus : R.EntryStatus) = Status;
  return true;
}

bool ApplyBinding(Report& R, const std::string&, const Fields& F, const std::string&) {
  auto Version = Number(F, "version", 16);
  if (!Version) return false;
  R.Bindings.push_back({Text(F, "role"), Text(F, "handle"), static_cast<uint32_t>(*Version)});
  return true;
}

bool ApplyName(Report& R, const std::string&, const Fields& F, const std::string&) {
  // A status of "absent" leaves Status empty; any other value must parse as hex.
  NameRecord N{Text(F, "role"), Text(F, "protocol"), Text(F, "lang"), std::nullopt, Text(F, "languages"), Text(F, "text")};
  if (Text(F, "status") != "absent") {
    N.Status = Number(F, "status", 16);
    if (!N.Status) return false;
  }
  R.Names.push_back(N);
  return true;
}

bool ApplySelect(Report& R, const std::string&, const Fields& F, const std::string&) {
  auto Status = Number(F, "status", 16);
  if (!Status) return false;
  // Keyed by name, so a second select for the same name replaces the first.
  R.SelectionStatus[Text(F, "name")] = *Status;
  return true;
}

bool ApplyService(Report& R, const std::string&, const Fields& F, const std::string&) {
  bool Present = false;
  if (!YesNo(F, "present", Present)) return false;
  R.Services.emplace_back(Text(F, "name"), Present);
  return true;
}

bool ApplyTableEntry(Report& R, const std::string&, const Fields& F, const std::string&) {
  const std::string Present = Text(F, "present"), Same = Text(F, "same");
  // Stored as "guid size present same" text, after checking that present and same are yes or no
  // and that size is decimal.
  if ((Present != "yes" && Present != "no") || (Same != "yes" && Same != "no") || !Number(F, "size", 10)) return false;
  R.TableEntries.push_back(Text(F, "guid") + " " + Text(F, "size") + " " + Present + " " + Same);
  return true;
}

bool ApplyTsc(Report& R, const std::string&, const Fields& F, const std::string&) {
  auto Tolerance = Number(F, "tolerance-ppm", 10);
  auto Drift = Number(F, "drift-ppm", 10);
  auto Rate = Number(F, "rate", 10);
  auto Reference = Number(F, "reference", 10);
  if (!Tolerance || !Drift || !Rate || !Reference) return false;
  // reference-stalls is 0 when absent and source defaults to "measured"; published and within are
  // true only for an exact "yes".
  R.Tsc = TscRecord{Text(F, "published") == "yes", Text(F, "within") == "yes", *Tolerance, *Drift,
                    *Rate, *Reference, Number(F, "reference-stalls", 10).value_or(0),
                    F.count("source") != 0 ? Text(F, "source") : "measured"};
  // Paused is set only when judged is exactly no-paused.
  R.Tsc->Paused = Text(F, "judged") == "no-paused";
  return true;
}

bool ApplyPublished(Report& R, const std::string&, const Fields& F, const std::string&) {
  bool Present = false;
  if (!YesNo(F, "present", Present)) return false;
  PublishedRecord P{Text(F, "name"), Present, {}, Text(F, "empty"), Text(F, "origin")};
  // data is optional. Without a data field the bytes stay empty, but a data field that does not
  // decode fails the record.
  if (F.count("data") != 0) {
    auto Data = HexBytes(Text(F, "data"));
    if (!Data) return false;
    P.Data = *Data;
  }
  R.Published.push_back(P);
  return true;
}

bool ApplyScript(Report& R, const std::string&, const Fields& F, const std::string&) {
  auto Data = HexBytes(Text(F, "data"));
  if (!Data) return false;
  // data is required and table-total may be missing; after-script, when printed, must decode.
  ScriptRecordLine L{Text(F, "moment"), Text(F, "present") == "yes", Text(F, "below-4gib") == "yes", *Data,
                     Text(F, "origin"), Text(F, "table"), Number(F, "table-total", 10), {}};
  if (F.count("after-script") != 0) {
    auto After = HexBytes(Text(F, "after-script"));
    if (!After) return false;
    L.AfterScript = *After;
  }
  R.Script.push_back(L);
  return true;
}

bool ApplyLockBox(Report& R, const std::string&, const Fields& F, const std::string&) {
  auto Size = Number(F, "size", 10);
  auto Attributes = Number(F, "attrs", 16);
  if (!Size || !Attributes) return false;
  // used may be missing; head, when printed, must decode.
  LockBoxLine L{Text(F, "moment"), Text(F, "name"), *Size, *Attributes, Text(F, "holds"), Number(F, "used", 10), {}};
  if (F.count("head") != 0) {
    auto Head = HexBytes(Text(F, "head"));
    if (!Head) return false;
    L.Head = *Head;
  }
  R.LockBoxes.push_back(L);
  return true;
}

// smm-base, dxe-services, memory-space, pointer-conversion, platform-id, lockbox-handler, image:
// kept whole, compared line for line.
bool ApplyServiceFact(Report& R, const std::string& Record, const Fields& F, const std::string& Line) {
  // A fact needs a moment. The rest is kept as printed, with its fields and its line, for
  // line-for-line comparison.
  if (Text(F, "moment").empty()) return false;
  R.Facts.push_back({Record, F, Line});
  return true;
}

bool ApplyPostCode(Report& R, const std::string&, const Fields& F, const std::string&) {
  auto Before = Number(F, "cmos-before", 16);
  auto After = Number(F, "cmos-after", 16);
  if (!Before || !After) return false;
  R.PostCode = PostCodeLine{*Before, *After};
  return true;
}

bool ApplyReadyToLock(Report& R, const std::string&, const Fields& F, const std::string&) {
  auto Status = Number(F, "status", 16);
  if (!Status) return false;
  R.ReadyToLockStatus = *Status;
  return true;
}

bool ApplyTrace(Report& R, const std::string&, const Fields& F, const std::string&) {
  auto Index = Number(F, "index", 10);
  auto Status = Number(F, "status", 16);
  auto Ticks = Number(F, "ticks", 10);
  if (!Index || !Status || !Ticks) return false;
  R.Trace.push_back({static_cast<int>(*Index), Text(F, "service"), Text(F, "what"), *Status, *Ticks});
  return true;
}

bool ApplyTraceSplit(Report& R, const std::string&, const Fields& F, const std::string&) {
  auto Entry = Number(F, "entry-ticks", 10);
  auto Services = Number(F, "service-ticks", 10);
  auto Window = Number(F, "window-ticks", 10);
  auto Calls = Number(F, "calls", 10);
  auto Dropped = Number(F, "dropped", 10);
  if (!Entry || !Services || !Window || !Calls || !Dropped) return false;
  // hii-ticks, hii-calls and harness-ticks read as 0 when absent.
  R.Split = TraceSplit{*Entry, *Services, *Window, *Calls, *Dropped, Number(F, "hii-ticks", 10).value_or(0),
                       Number(F, "hii-calls", 10).value_or(0), Number(F, "harness-ticks", 10).value_or(0)};
  return true;
}

bool ApplyExitBoot(Report& R, const std::string&, const Fields& F, const std::string&) {
  auto Status = Number(F, "status", 16);
  auto Attempts = Number(F, "attempts", 10);
  auto Calls = Number(F, "memory-calls", 10);
  if (!Status || !Attempts || !Calls) return false;
  R.ExitBoot = ExitBootLine{*Status, *Attempts, *Calls};
  return true;
}

bool ApplyAwaited(Report& R, const std::string&, const Fields& F, const std::string&) {
  auto Status = Number(F, "status", 16);
  if (!Status) return false;
  R.AwaitedStatus = *Status;
  return true;
}

bool ApplyStep(Report& R, const std::string&, const Fields& F, const std::string&) {
  auto Index = Number(F, "index", 10);
  auto Status = Number(F, "status", 16);
  if (!Index || !Status) return false;
  R.Steps.push_back({static_cast<int>(*Index), Text(F, "action"), Text(F, "device"), *Status});
  return true;
}

bool ApplySnapshot(Report& R, const std::string&, const Fields& F, const std::string&) {
  // Starts a new snapshot; the var, device and open records that follow go into it until the next
  // snapshot.
  R.Snapshots.push_back({});
  R.Snapshots.back().Label = Text(F, "label");
  return true;
}

// var, device and open belong to the snapshot begun last; one before any is malformed.
bool ApplySnapshotVariable(Report& R, const std::string&, const Fields& F, const std::string&) {
  if (R.Snapshots.empty()) return false;
  auto Status = Number(F, "status", 16);
  auto Attributes = Number(F, "attrs", 16);
  auto Size = Number(F, "size", 10);
  auto Data = HexBytes(Text(F, "data"));
  // size must match the decoded length, so "-" goes with size=0. Variables are keyed by name, so a
  // repeat within one snapshot replaces the first.
  if (!Status || !Attributes || !Size || !Data || Data->size() != *Size) return false;
  R.Snapshots.back().Variables[Text(F, "name")] = {*Status, static_cast<uint32_t>(*Attributes), *Data};
  return true;
}

bool ApplySnapshotDevice(Report& R, const std::string&, const Fields& F, const std::string&) {
  if (R.Snapshots.empty()) return false;
  SnapshotRecord& S = R.Snapshots.back();
  const std::string Name = Text(F, "name");
  // DeviceOrder keeps the print order, which the map loses. A device printed twice appears twice
  // there and keeps the last tags.
  S.Devices[Name].Tags = Text(F, "tags");
  S.DeviceOrder.push_back(Name);
  return true;
}

bool ApplySnapshotOpen(Report& R, const std::string&, const Fields& F, const std::string&) {
  if (R.Snapshots.empty()) return false;
  auto Attributes = Number(F, "attrs", 16);
  auto Count = Number(F, "count", 10);
  if (!Attributes || !Count) return false;
  // An open names its device by text. A device with no device record of its own gets an entry here
  // but no place in DeviceOrder.
  R.Snapshots.back().Devices[Text(F, "device")].Opens.push_back(
      {Text(F, "protocol"), Text(F, "agent"), Text(F, "controller"), static_cast<uint32_t>(*Attributes),
       static_cast<uint32_t>(*Count)});
  return true;
}

bool ApplyError(Report& R, const std::string&, const Fields&, const std::string& Line) {
  // The line kept is the text after the marker, whatever fields it has.
  R.ErrorLines.push_back(Line);
  return true;
}

bool ApplyMismatch(Report& R, const std::string&, const Fields&, const std::string& Line) {
  R.MismatchLines.push_back(Line);
  return true;
}

bool ApplyEnd(Report& R, const std::string&, const Fields& F, const std::string&) {
  // Ended is set only when both counts parse.
  auto Errors = Number(F, "errors", 10);
  auto Mismatches = Number(F, "mismatches", 10);
  if (!Errors || !Mismatches) return false;
  R.Ended = true;
  R.Verdict = Text(F, "verdict");
  R.Errors = static_cast<int>(*Errors);
  R.Mismatches = static_cast<int>(*Mismatches);
  return true;
}

bool ApplyScreenRecord(Report& R, const std::string& Record, const Fields& F, const std::string&) {
  return ApplyScreen(R.Screen, Record, F);
}

bool ApplyDatabaseRecord(Report& R, const std::string& Record, const Fields& F, const std::string&) {
  return ApplyDatabaseAndFlash(R.DatabaseAndFlash, Record, F);
}

// Pairs one record name with its handler; several names may share a handler.
struct RecordKind {
  std::string_view Name;
  RecordHandler Handler;
};

// Every record the harness prints but the hii- ones (ApplyHii), by name.
constexpr RecordKind kRecordKinds[] = {
    {"begin", ApplyBegin},
    {"plan-refused", ApplyPlanRefused},
    {"load", ApplyImageStatus},
    {"entry", ApplyImageStatus},
    {"binding", ApplyBinding},
    {"name", ApplyName},
    {"select", ApplySelect},
    {"service", ApplyService},
    {"table-entry", ApplyTableEntry},
    {"tsc", ApplyTsc},
    {"config-database", ApplyDatabaseRecord},
    {"config-set", ApplyDatabaseRecord},
    {"hash", ApplyDatabaseRecord},
    {"spi-read", ApplyScreenRecord},
    {"screen-hook", ApplyScreenRecord},
    {"text-mode-set", ApplyScreenRecord},
    {"graphics-mode-set", ApplyScreenRecord},
    {"text-screen", ApplyScreenRecord},
    {"text-row", ApplyScreenRecord},
    {"graphics-screen", ApplyScreenRecord},
    {"debug-code", ApplyScreenRecord},
    {"published", ApplyPublished},
    {"script", ApplyScript},
    {"lockbox", ApplyLockBox},
    {"smm-base", ApplyServiceFact},
    {"dxe-services", ApplyServiceFact},
    {"memory-space", ApplyServiceFact},
    {"pointer-conversion", ApplyServiceFact},
    {"platform-id", ApplyServiceFact},
    {"lockbox-handler", ApplyServiceFact},
    {"image", ApplyServiceFact},
    {"postcode", ApplyPostCode},
    {"ready-to-lock", ApplyReadyToLock},
    {"trace", ApplyTrace},
    {"trace-split", ApplyTraceSplit},
    {"exit-boot", ApplyExitBoot},
    {"awaited", ApplyAwaited},
    {"step", ApplyStep},
    {"snapshot", ApplySnapshot},
    {"var", ApplySnapshotVariable},
    {"device", ApplySnapshotDevice},
    {"open", ApplySnapshotOpen},
    {"error", ApplyError},
    {"mismatch", ApplyMismatch},
    {"end", ApplyEnd},
};

bool Apply(Report& R, const std::string& Record, const Fields& F, const std::string& Line) {
  // A starts-with test: any hii- name goes to ApplyHii, whether or not ApplyHii knows it by name.
  if (Record.rfind("hii-", 0) == 0) return ApplyHii(R, Record, F);
  // A linear scan of the table. A name not in it returns false, so its line ends up in Malformed.
  for (const RecordKind& Kind : kRecordKinds) {
    if (Kind.Name == Record) return Kind.Handler(R, Record, F, Line);
  }
  return false;
}

}  // namespace

// Returns the first snapshot with this label, or nullptr; when labels repeat, the later snapshots
// are never returned.
const SnapshotRecord* Report::Snapshot(std::string_view Label) const {
  for (const SnapshotRecord& S : Snapshots) {
    if (S.Label == Label) return &S;
  }
  return nullptr;
}

Report ParseReport(std::string_view Text) {
  Report R;
  while (!Text.empty()) {
    const size_t NewLine = Text.find('\n');
    std::string_view Line = Text.substr(0, NewLine);
    // A last line without a newline is taken whole, and Text then empties so the loop ends. The
    // line is trimmed of trailing CRs and spaces next; without that, a trailing space would leave
    // SplitRecord an empty token with no '=' and the record would count as malformed.
    Text.remove_prefix(NewLine == std::string_view::npos ? Text.size() : NewLine + 1);
    while (!Line.empty() && (Line.back() == '\r' || Line.back() == ' ')) Line.remove_suffix(1);
    // The firmware may have left its own text before a record on the same line.
    const size_t At = Line.find(Prefix);
    // Lines without the marker are the firmware's own output; they are skipped, not counted as
    // malformed.
    if (At == std::string_view::npos) continue;
    // Only the text after the marker is parsed and kept, in Malformed and in the error and
    // mismatch lines alike.
    Line.remove_prefix(At + Prefix.size());
    std::string Record;
    Fields F;
    // Fields that SplitRecord filled before failing are dropped together with F.
    if (!SplitRecord(Line, Record, F) || !Apply(R, Record, F, std::string(Line))) {
      R.Malformed.emplace_back(Line);
    }
  }
  return R;
}

}  // namespace e2e
