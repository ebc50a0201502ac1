#include "tool/scenario/Scenario.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "hii/VersionInfo.h"
#include "tool/scenario/Explain.h"
#include "tool/scenario/ScenarioReader.h"
#include "tool/text/Text.h"
#include "uefi/Base.h"

namespace pctool {
namespace {

using namespace scenario;

// The JSON library's message without its "[json.exception.KIND.ID] " prefix, cut short.
std::string LibraryMessage(std::string Message) {
  if (auto Close = Message.find("] "); Message.rfind("[json.exception", 0) == 0 && Close != std::string::npos) {
    Message = Message.substr(Close + 2);
  }
  return Cut(Message, 120);
}

// Builds the document with the JSON library's event parser, following the reader through it, so
// that a problem the library finds (a number out of range, say) is reported at the path of the
// value it was reading; and refuses an object key seen twice, which the library would otherwise
// settle silently by keeping the last one. Members are appended as they come: the library's own
// builder scans an object's members for each key and a container's elements at each close, which
// makes a large file take minutes.
class DocumentBuilder {
 public:
  bool null() { return Value(json(nullptr)); }
  bool boolean(bool V) { return Value(json(V)); }
  bool number_integer(json::number_integer_t V) { return Value(json(V)); }
  bool number_unsigned(json::number_unsigned_t V) { return Value(json(V)); }
  bool number_float(json::number_float_t V, const std::string&) { return Value(json(V)); }
  bool string(std::string& V) { return Value(json(std::move(V))); }
  bool binary(json::binary_t& V) { return Value(json(std::move(V))); }
  bool start_object(std::size_t) {
    json* Node = Place(json(json::value_t::object));
    Frames_.push_back({false, 0, {}, {}, {}, Node});
    return true;
  }
  bool start_array(std::size_t) {
    json* Node = Place(json(json::value_t::array));
    Frames_.push_back({true, 0, {}, {}, {}, Node});
    return true;
  }
  bool end_object() { return End(); }
  bool end_array() { return End(); }
  bool key(std::string& Key) {
    Frame& Top = Frames_.back();
    Top.Segment = KeySegment(Key);
    if (!Top.Keys.insert(Key).second) {
      Duplicate = Path();
      return false;
    }
    Top.Key = std::move(Key);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& Problem) {
    // 4xx: a value the library cannot hold, such as 1e400; else the text is not JSON.
    OutOfRange = Problem.id >= 400 && Problem.id < 500;
    Message = LibraryMessage(Problem.what());
    return false;
  }

  // The path of the value being read.
  std::string Path() const {
    std::string Text;
    for (const Frame& F : Frames_) {
      if (F.IsArray) Text += "[" + std::to_string(F.Done) + "]";
      else if (!F.Segment.empty()) Text += (Text.empty() ? "" : ".") + F.Segment;
    }
    return Text;
  }

  json Root;
  std::optional<std::string> Duplicate;  // the path of a key given twice
  std::string Message;                   // the library's, when it refused the text
  bool OutOfRange = false;

 private:
  struct Frame {
    bool IsArray;
    size_t Done;  // arrays: elements read so far
    std::string Segment;
    std::set<std::string> Keys;
    std::string Key;  // objects: the key of the member being read
    json* Node;
  };
  // Puts V where the reader is; the place stays put while V is open, since only the innermost
  // open container grows.
  json* Place(json V) {
    if (Frames_.empty()) {
      Root = std::move(V);
      return &Root;
    }
    Frame& Top = Frames_.back();
    if (Top.IsArray) {
      auto& Array = Top.Node->get_ref<json::array_t&>();
      Array.push_back(std::move(V));
      return &Array.back();
    }
    auto& Object = Top.Node->get_ref<json::object_t&>();
    static_cast<json::object_t::Container&>(Object).emplace_back(std::move(Top.Key), std::move(V));
    return &Object.back().second;
  }
  bool Value(json V) {
    Place(std::move(V));
    ValueDone();
    return true;
  }
  bool End() {
    Frames_.pop_back();
    ValueDone();
    return true;
  }
  void ValueDone() {
    if (!Frames_.empty() && Frames_.back().IsArray) Frames_.back().Done++;
  }
  std::vector<Frame> Frames_;
};

}  // namespace

const char* DeviceKindName(DeviceKind Kind) {
  switch (Kind) {
    case DeviceKind::Keyboard: return "keyboard";
    case DeviceKind::SerialTerminal: return "serial-terminal";
    case DeviceKind::TextDisplay: return "text-display";
    case DeviceKind::GraphicsAdapter: return "graphics-adapter";
  }
  return "?";
}

const char* ActionKindName(ActionKind Kind) {
  switch (Kind) {
    case ActionKind::Connect: return "connect";
    case ActionKind::Disconnect: return "disconnect";
    case ActionKind::Plug: return "plug";
    case ActionKind::Unplug: return "unplug";
    case ActionKind::SetVariable: return "set-variable";
    case ActionKind::Install: return "install";
    case ActionKind::ExitBootServices: return "exit-boot-services";
    case ActionKind::Unload: return "unload";
  }
  return "?";
}

UINT32 DefaultVariableAttributes(std::string_view Name) {
  bool DeviceVariable = Name == "ConInDev" || Name == "ConOutDev" || Name == "ErrOutDev";
  return DeviceVariable ? 6 : 7;
}

std::string FormatScenarioError(const std::string& File, const ScenarioError& Error) {
  // The readers escape what they echo; this keeps one problem one line whatever reaches it.
  return Printable(File, 200) + ": " + Printable((Error.Where.empty() ? "" : Error.Where + ": ") + Error.Message, 4000);
}

namespace {

// The offset of the first array or object opened deeper than Limit, strings skipped; none when
// the text keeps within it. Read before the JSON library builds anything, whose copies, dumps
// and messages would otherwise recurse as deep as the file goes.
std::optional<size_t> TooDeep(std::string_view Text, size_t Limit) {
  size_t Depth = 0;
  bool InString = false;
  for (size_t I = 0; I < Text.size(); I++) {
    char C = Text[I];
    if (InString) {
      if (C == '\\') I++;
      else if (C == '"') InString = false;
    } else if (C == '"') {
      InString = true;
    } else if (C == '[' || C == '{') {
      if (++Depth > Limit) return I;
    } else if ((C == ']' || C == '}') && Depth > 0) {
      Depth--;
    }
  }
  return std::nullopt;
}

std::optional<Scenario> ReadScenario(const json& Root, Reader& R);

}  // namespace

ScenarioLoad ParseScenario(std::string_view Text) {
  ScenarioLoad Load;
  if (Text.size() > kMaxScenarioBytes) {
    Load.Errors.push_back({"", "the file is " + std::to_string(Text.size()) + " bytes; a scenario may be at most " +
                                   std::to_string(kMaxScenarioBytes >> 20) + " MiB"});
    return Load;
  }
  if (auto At = TooDeep(Text, kMaxScenarioNesting)) {
    Load.Errors.push_back({"", "arrays and objects nested more than " + std::to_string(kMaxScenarioNesting) +
                                   " levels deep at character " + std::to_string(*At + 1) +
                                   "; a scenario needs a handful"});
    return Load;
  }
  // The library ends the text at a NUL byte, and would accept whatever follows it.
  if (auto Nul = Text.find('\0'); Nul != std::string_view::npos) {
    Load.Errors.push_back({"", "a NUL byte at character " + std::to_string(Nul + 1) + "; a scenario is JSON text"});
    return Load;
  }
  DocumentBuilder Builder;
  bool Parsed = json::sax_parse(Text.begin(), Text.end(), &Builder);
  if (Builder.Duplicate) {
    Load.Errors.push_back({*Builder.Duplicate, "given twice; each key may appear once"});
    return Load;
  }
  if (!Parsed) {
    if (Builder.OutOfRange) Load.Errors.push_back({Builder.Path(), "a number out of range: " + Builder.Message});
    else Load.Errors.push_back({"", "not valid JSON: " + Builder.Message});
    return Load;
  }
  const json& Root = Builder.Root;
  if (!Root.is_object()) {
    Load.Errors.push_back({"", "expected a JSON object at the top level, found " + TypeName(Root)});
    return Load;
  }
  if (Root.contains("schema")) {
    Load.Errors.push_back({"", "this is a pcon report (schema " + Preview(Root["schema"]) +
                                   "), not a scenario; compare a run with it by pcon run SCENARIO --expect FILE"});
    return Load;
  }
  Reader R;
  std::optional<Scenario> S;
  try {
    S = ReadScenario(Root, R);
  } catch (const json::exception& Problem) {
    R.Error("", "cannot be checked: " + LibraryMessage(Problem.what()));
  }
  if (R.Errors.empty() && S) {
    for (ScenarioError& W : UnmatchedConsoleEntries(*S)) R.Warnings.push_back(std::move(W));
    S->Warnings = R.Warnings;
  }
  Load.Errors = std::move(R.Errors);
  Load.Warnings = std::move(R.Warnings);
  if (Load.Errors.empty()) Load.Value = std::move(S);
  return Load;
}

namespace {

std::optional<Scenario> ReadScenario(const json& Root, Reader& R) {
  Scenario S;
  for (const auto& [Key, Value] : Root.items()) {
    static const std::set<std::string> Known = {"version", "name", "description", "variables", "devices", "actions",
                                                "versionTable"};
    bool Platform = std::find(kPlatformKeys.begin(), kPlatformKeys.end(), Key) != kPlatformKeys.end() ||
                    std::find(kFlashPartKeys.begin(), kFlashPartKeys.end(), Key) != kFlashPartKeys.end();
    if (!Known.count(Key) && !Platform) {
      std::string List = "version, name, description, variables, devices, actions, versionTable";
      for (const char* P : kPlatformKeys) List += std::string(", ") + P;
      for (const char* P : kFlashPartKeys) List += std::string(", ") + P;
      R.Error(Join("", Key), "unknown key; expected one of " + List);
    }
  }
  if (auto It = Root.find("version"); It != Root.end()) {
    if (!It->is_number_integer() || It->get<int64_t>() != kScenarioVersion) {
      R.Error("version", "unsupported version " + Preview(*It) + "; this pcon reads version " +
                             std::to_string(kScenarioVersion));
    }
  }
  S.Name = R.String(Root, "", "name", false, "a string").value_or("");
  S.Description = R.String(Root, "", "description", false, "a string").value_or("");
  ReadPlatformKeys(Root, S.Platform, R.Errors);
  if (auto It = Root.find("versionTable"); It != Root.end()) {
    S.VersionTable = ReadVersionTable(R, *It);
    // The version table is one more region of the flash map, which needs the hash service to be
    // read.
    if (S.VersionTable) {
      FlashSpec& Flash = S.Platform.Flash ? *S.Platform.Flash : S.Platform.Flash.emplace();
      const bool HasVersionRegion = std::any_of(Flash.Regions.begin(), Flash.Regions.end(), [](const FlashRegionSpec& Region) {
        return std::memcmp(&Region.Type, &VersionTableRegionGuid, sizeof(EFI_GUID)) == 0;
      });
      if (HasVersionRegion) {
        R.Error("versionTable", "the flash map already has a version region; give the table in one place");
      } else {
        FlashRegionSpec Region;
        Region.Type = VersionTableRegionGuid;
        Region.Contents = *S.VersionTable;
        Flash.Regions.push_back(std::move(Region));
        S.Platform.Services.Hash = true;
      }
    }
  }

  DeviceNames Names;
  ReadVariables(Root, R, S);
  ReadDevices(Root, R, S, Names);
  ReadActions(Root, R, S, Names);

  return S;
}

}  // namespace
}  // namespace pctool
