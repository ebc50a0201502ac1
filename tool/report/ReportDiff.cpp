/*
 * Compares two JSON reports and returns one text line per difference, in the report's own terms
 * rather than raw JSON paths. Comparer::Compare walks both trees together: a type change gives one
 * line, objects are compared member by member with removals and changes in the expected order
 * followed by additions, and arrays go to CompareLists. CompareLists matches entries by the
 * identity Identity gives them, made unique with "#N" suffixes, when every entry of both lists has
 * one. Otherwise it treats unequal-length lists of plain values as bags of words, or falls back to
 * position by position. Member and Element build the path each line starts with, and all lines
 * collect in Lines.
 */
#include "tool/report/ReportDiff.h"

#include <algorithm>
#include <map>
#include <optional>
#include <regex>

namespace pctool {
namespace {

using json = nlohmann::ordered_json;

// A value as a difference line shows it: on one line. Strings are shown whole (a summary line's
// change may be at its end); anything else is cut short.
std::string Shown(const json& Value) {
  // dump() gives compact JSON, so a string keeps its quotes; any other value longer than 120
  // characters becomes its first 117 characters plus "...", exactly 120.
  std::string Text = Value.dump();
  if (Value.is_string()) return Text;
  return Text.size() > 120 ? Text.substr(0, 117) + "..." : Text;
}

// A text with its handle names ("igpu (h10)") made alike: they follow creation order, so one
// device added at the front renumbers every handle named after it.
std::string WithoutHandles(const std::string& Text) {
  // Compiled once. The word boundaries turn "igpu (h10)" into "igpu (h#)" but leave an h that sits
  // inside a longer word alone.
  static const std::regex Handle("\\bh[0-9]+\\b");
  return std::regex_replace(Text, Handle, "h#");
}

// A missing or null member gives an empty string; a non-string is dumped, so the number 3 reads
// "3" and an object reads as its JSON text.
std::string Text(const json& Object, const char* Key) {
  auto It = Object.find(Key);
  if (It == Object.end() || It->is_null()) return "";
  return It->is_string() ? It->get<std::string>() : It->dump();
}

// What a list entry is, in the report's words; none when the list is compared position by
// position. Key is the name of the list.
std::optional<std::string> Identity(const std::string& Key, const json& Item) {
  if (!Item.is_object()) return std::nullopt;
  auto Has = [&](const char* Field) { return Item.contains(Field) && !Item[Field].is_null(); };
  if (Key == "actions" && Has("index")) return "Action " + Text(Item, "index");
  if (Key == "dispatch" && Has("device")) return Text(Item, "device") + " " + Text(Item, "binding");
  // Checked before the device-only rule below, so a tags row with tag "x", change "set" and device
  // "d" reads "x set on d".
  if (Key == "tags" && Has("tag")) return Text(Item, "tag") + " " + Text(Item, "change") + " on " + Text(Item, "device");
  if (Key == "tags" && Has("device")) return Text(Item, "device");
  if (Key == "holders" && Has("device")) return Text(Item, "protocol") + " on " + Text(Item, "device");
  if (Key == "variables" && Has("name")) {
    // The console variables are the global variable GUID's; others are named with their GUID.
    const std::string Guid = Text(Item, "guid");
    // Variables under the GUID written here, or with no GUID, are known by name alone; any other
    // GUID is appended, so two variables of one name in different spaces stay apart.
    return Guid.empty() || Guid == "8BE4DF61-93CA-11D2-AA0D-00E098032B8C" ? Text(Item, "name") : Text(Item, "name") + " " + Guid;
  }
  if (Key == "bindings" && Has("binding")) return Text(Item, "binding");
  if (Key == "names" && Has("protocol")) return Text(Item, "protocol") + " " + Text(Item, "language");
  if ((Key == "initialisers" || Key == "finalisers") && Has("step")) return Text(Item, "step");
  if (Key == "strings" && Has("id")) return "string " + Text(Item, "id");
  if (Key == "listings" && Has("variable")) return Text(Item, "variable");
  if (Key == "consoles" && Has("variable")) {
    return Has("instance") ? Text(Item, "variable") + " #" + Text(Item, "instance") : Text(Item, "variable");
  }
  // Every warnings object gets an identity, even with both fields missing (": "), so warnings are
  // matched by where and message.
  if (Key == "warnings") return Text(Item, "where") + ": " + Text(Item, "message");
  // Fallback for other lists: the first of these fields, in this order, that holds a string or
  // number; a field holding an object or array is passed over.
  for (const char* Field : {"device", "name", "step", "variable", "protocol", "id"}) {
    if (Has(Field) && (Item[Field].is_string() || Item[Field].is_number())) return Text(Item, Field);
  }
  return std::nullopt;
}

class Comparer {
 public:
  std::vector<std::string> Lines;

  // Where is the path so far, empty at the root. Key is the name of the member that held the
  // value; Identity uses it to pick a list's rule, and list entries are compared with their list's
  // Key.
  void Compare(const json& Expected, const json& Actual, const std::string& Where, const std::string& Key) {
    const std::string At = Where.empty() ? "(the whole report)" : Where;
    // An integer against a float is not a type change: both go on to the value comparison at the
    // end.
    if (Expected.type() != Actual.type() && !(Expected.is_number() && Actual.is_number())) {
      Lines.push_back(At + ": changed from " + Shown(Expected) + " to " + Shown(Actual));
      return;
    }
    if (Expected.is_object()) {
      // Handle numbers follow creation order; a row that names its device is its device.
      const bool ByDevice = Expected.contains("device") && Actual.contains("device");
      for (const auto& [Name, Value] : Expected.items()) {
        if (ByDevice && Name == "handle") continue;
        if (!Actual.contains(Name)) Lines.push_back(Member(Where, Name) + ": removed (was " + Shown(Value) + ")");
        else Compare(Value, Actual[Name], Member(Where, Name), Name);
      }
      for (const auto& [Name, Value] : Actual.items()) {
        if (ByDevice && Name == "handle") continue;
        if (!Expected.contains(Name)) Lines.push_back(Member(Where, Name) + ": added (" + Shown(Value) + ")");
      }
      return;
    }
    if (Expected.is_array()) {
      CompareLists(Expected, Actual, Where, Key);
      return;
    }
    // Strings that are equal once handle names are replaced, such as "igpu (h10)" and "igpu
    // (h11)", give no line.
    if (Expected.is_string() && Actual.is_string() &&
        WithoutHandles(Expected.get<std::string>()) == WithoutHandles(Actual.get<std::string>())) {
      return;
    }
    if (Expected != Actual) Lines.push_back(At + ": changed from " + Shown(Expected) + " to " + Shown(Actual));
  }

 private:
  static std::string Member(const std::string& Where, const std::string& Name) {
    if (Where.empty()) return Name;
    // "Action 2 dispatch", not "Action 2.dispatch".
    if (Where.rfind("Action ", 0) == 0 && Where.find_first_of(".[ ", 7) == std::string::npos) return Where + " " + Name;
    return Where + "." + Name;
  }
  static std::string Element(const std::string& Where, const std::string& Key, const std::string& Label) {
    // The top-level actions list names its entries "Action 1" rather than "actions[Action 1]".
    if (Key == "actions" && Where == "actions") return Label;
    return Where + "[" + Label + "]";
  }

  // Identities of a list's entries, with "#2", "#3" on repeats so that each is one entry.
  static std::optional<std::vector<std::string>> Identities(const json& List, const std::string& Key) {
    std::vector<std::string> Out;
    std::map<std::string, size_t> Seen;
    for (const json& Item : List) {
      auto Id = Identity(Key, Item);
      if (!Id) return std::nullopt;
      // Counts per identity: two entries that are both "usb" become "usb" and "usb #2".
      size_t N = ++Seen[*Id];
      Out.push_back(N == 1 ? *Id : *Id + " #" + std::to_string(N));
    }
    return Out;
  }

  void CompareLists(const json& Expected, const json& Actual, const std::string& Where, const std::string& Key) {
    auto ExpectedIds = Identities(Expected, Key), ActualIds = Identities(Actual, Key);
    // An empty list has an empty set of identities, so against a list whose entries all have
    // identities, every entry reads as added or removed. Two empty lists fall through and give
    // nothing.
    if (ExpectedIds && ActualIds && !(Expected.empty() && Actual.empty())) {
      std::map<std::string, size_t> InActual;
      for (size_t I = 0; I < ActualIds->size(); I++) InActual[(*ActualIds)[I]] = I;
      std::map<std::string, size_t> InExpected;
      for (size_t I = 0; I < ExpectedIds->size(); I++) InExpected[(*ExpectedIds)[I]] = I;
      for (size_t I = 0; I < ExpectedIds->size(); I++) {
        const std::string& Id = (*ExpectedIds)[I];
        auto Match = InActual.find(Id);
        // Entries are paired by identity wherever they stand, so a reordering alone gives no line.
        if (Match == InActual.end()) Lines.push_back(Element(Where, Key, Id) + ": removed");
        else Compare(Expected[I], Actual[Match->second], Element(Where, Key, Id), Key);
      }
      for (size_t I = 0; I < ActualIds->size(); I++) {
        if (!InExpected.count((*ActualIds)[I])) Lines.push_back(Element(Where, Key, (*ActualIds)[I]) + ": added");
      }
      return;
    }
    const bool Scalars = std::none_of(Expected.begin(), Expected.end(), [](const json& V) { return V.is_structured(); }) &&
                         std::none_of(Actual.begin(), Actual.end(), [](const json& V) { return V.is_structured(); });
    // Bag difference: expected ["a","b","b"] against actual ["b","c"] consumes one b and reports c
    // added, then a and the other b removed; additions come first.
    if (Scalars && Expected.size() != Actual.size()) {
      // A list of words or sentences of another length: what went and what came.
      std::vector<json> Left(Expected.begin(), Expected.end());
      for (const json& V : Actual) {
        auto It = std::find(Left.begin(), Left.end(), V);
        if (It != Left.end()) Left.erase(It);
        else Lines.push_back(Where + ": " + Shown(V) + " added");
      }
      for (const json& V : Left) Lines.push_back(Where + ": " + Shown(V) + " removed");
      return;
    }
    // Equal-length lists of plain values, and lists with structured entries that lack identities,
    // are compared index by index, and the extra tail of the longer list is reported.
    size_t Common = std::min(Expected.size(), Actual.size());
    for (size_t I = 0; I < Common; I++) Compare(Expected[I], Actual[I], Where + "[" + std::to_string(I) + "]", Key);
    for (size_t I = Common; I < Expected.size(); I++) Lines.push_back(Where + "[" + std::to_string(I) + "]: removed (was " + Shown(Expected[I]) + ")");
    for (size_t I = Common; I < Actual.size(); I++) Lines.push_back(Where + "[" + std::to_string(I) + "]: added (" + Shown(Actual[I]) + ")");
  }
};

}  // namespace

std::vector<std::string> ReportDifferences(const json& Expected, const json& Actual) {
  // With the empty root path, a type change of the whole document reads "(the whole report)".
  Comparer C;
  C.Compare(Expected, Actual, "", "");
  return std::move(C.Lines);
}

}  // namespace pctool
