/*
 * Turns the text of a JSON scenario into a Scenario value, or into a list of problems and
 * warnings, each tied to a place in the file. ParseScenario first refuses text that is too large
 * or nested too deeply. It then parses with a ReadPosition callback that tracks the JSON path and
 * throws on a repeated key, and any library exception becomes one error at that path. ReadScenario
 * then walks the top-level keys with a Reader, which collects errors and warnings instead of
 * stopping, so one run reports every problem it finds at a path such as
 * devices[0].outputs[1].path. Actions are checked in order against the names, paths and presence
 * set up by the devices section, and a scenario is returned only when no error was recorded.
 */
#include "tool/Scenario.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "hii/VersionInfo.h"
#include "sim/VersionTable.h"
#include "tool/DevicePathText.h"
#include "tool/Explain.h"
#include "uefi/Base.h"

namespace pctool {
namespace {

// Ordered, so that variables are stored and problems reported in file order.
using json = nlohmann::ordered_json;

// The GUID given to every scenario variable and to every set-variable deletion, unless the
// variable's object names another "guid".
constexpr EFI_GUID kGlobalVariableGuid = {
    0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};

// An exact, case-sensitive match against the six console variable names; a set-variable action on
// any other name only earns a warning.
bool IsConsoleVariable(std::string_view Name) {
  for (const char* Known : {"ConIn", "ConOut", "ErrOut", "ConInDev", "ConOutDev", "ErrOutDev"}) {
    if (Name == Known) return true;
  }
  return false;
}

// Thrown by ReadPosition out of the JSON library's parse callback and caught in ParseScenario;
// Where is the path of the repeated key, such as devices[1].name.
struct DuplicateKey {
  std::string Where;
};

// A user's text as messages echo it: control characters escaped, and cut short, so that one
// problem stays one readable line whatever the file holds.
std::string Cut(std::string_view Text, size_t Limit = 200) {
  std::string Out;
  for (size_t I = 0; I < Text.size(); I++) {
    // Limit counts input characters, not output: a 250-character text keeps its first 200
    // characters (which escapes may lengthen) and ends with "... (250 characters)"; a text of
    // exactly Limit characters is returned whole.
    if (I == Limit) return Out + "... (" + std::to_string(Text.size()) + " characters)";
    unsigned char C = static_cast<unsigned char>(Text[I]);
    // Control bytes and DEL become \xNN, so a newline reads \x0A; bytes from 0x80 up pass through
    // unchanged.
    if (C < 0x20 || C == 0x7F) {
      char Escape[8];
      std::snprintf(Escape, sizeof Escape, "\\x%02X", C);
      Out += Escape;
    } else {
      Out += static_cast<char>(C);
    }
  }
  return Out;
}
std::string Quoted(std::string_view Text, size_t Limit = 60) {
  // A longer text keeps its first Limit characters inside the quotes, with the full length after
  // them: a 75-character name shows 60 characters, then "... (75 characters)". The inner Cut never
  // reaches its own 200-character limit here.
  if (Text.size() > Limit) return "\"" + Cut(Text.substr(0, Limit)) + "\"... (" + std::to_string(Text.size()) + " characters)";
  return "\"" + Cut(Text) + "\"";
}

// An object key as a segment of a JSON path: as written when it is short and has no control
// characters.
std::string KeySegment(const std::string& Key) {
  bool Plain = Key.size() <= 60 && std::all_of(Key.begin(), Key.end(), [](char C) {
    unsigned char U = static_cast<unsigned char>(C);
    return U >= 0x20 && U != 0x7F;
  });
  // Any other key is quoted and escaped, so a key holding a newline, or one of 100 characters,
  // cannot break the one-line message.
  return Plain ? Key : Quoted(Key);
}

std::string Join(const std::string& Where, const std::string& Key) {
  std::string Segment = KeySegment(Key);
  // An empty Where is the document root, so Join("", "name") is name, while Join("devices[0]",
  // "path") is devices[0].path.
  return Where.empty() ? Segment : Where + "." + Segment;
}
// Index("devices", 2) gives devices[2]; indices are zero-based, matching how ReadPosition counts
// elements.
std::string Index(const std::string& Where, size_t I) { return Where + "[" + std::to_string(I) + "]"; }

// Follows the reader through the document, so that a problem the JSON library finds (a number
// out of range, say) is reported at the path of the value it was reading; and rejects an object
// key seen twice, which the library would otherwise settle silently by keeping the last one.
class ReadPosition {
 public:
  // Called by the parse callback for each event in document order; it keeps one frame per open
  // array or object, so Path can be rebuilt at any moment.
  void Event(json::parse_event_t Event, const json& Parsed) {
    switch (Event) {
      case json::parse_event_t::object_start:
        // Pushed before the container's contents are read, so values nested inside it report paths
        // below it.
        Frames_.push_back({false, 0, {}, {}});
        break;
      case json::parse_event_t::array_start:
        Frames_.push_back({true, 0, {}, {}});
        break;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        // The container's own frame goes first; ValueDone then counts the whole container as one
        // finished element of the enclosing array, if there is one.
        Frames_.pop_back();
        ValueDone();
        break;
      case json::parse_event_t::key: {
        Frame& Top = Frames_.back();
        std::string Key = Parsed.get<std::string>();
        // The segment stays on the frame until the next key arrives, so an error in this member's
        // value, or in containers nested in it, is reported under this key.
        Top.Segment = KeySegment(Key);
        // Keys are compared as raw strings within one object frame. The set goes away when the
        // object closes, so the same key in sibling objects is allowed.
        if (!Top.Keys.insert(Key).second) throw DuplicateKey{Path()};
        break;
      }
      case json::parse_event_t::value:
        // A scalar finishes one element; in an object frame ValueDone changes nothing.
        ValueDone();
        break;
    }
  }

  // The path of the value being read.
  std::string Path() const {
    std::string Text;
    // An array frame adds the index of the element being read, which equals its count of finished
    // elements: after two elements the third is [2]. An object frame adds its latest key, once one
    // has been read. For {"devices":[{"name":1e400}]} the result is devices[0].name.
    for (const Frame& F : Frames_) {
      if (F.IsArray) Text += "[" + std::to_string(F.Done) + "]";
      else if (!F.Segment.empty()) Text += (Text.empty() ? "" : ".") + F.Segment;
    }
    return Text;
  }

 private:
  struct Frame {
    bool IsArray;
    size_t Done;  // arrays: elements read so far
    // The object's latest key as a path segment; it is empty for arrays and before an object's
    // first key.
    std::string Segment;
    // Every raw key seen so far in this object, for the duplicate check.
    std::set<std::string> Keys;
  };
  void ValueDone() {
    if (!Frames_.empty() && Frames_.back().IsArray) Frames_.back().Done++;
  }
  // The innermost container comes last. The root value has no frame of its own, so a problem at
  // the top level has an empty path.
  std::vector<Frame> Frames_;
};

// A value as messages echo it: short scalars as written, anything else by its type.
std::string Preview(const json& Value) {
  switch (Value.type()) {
    // Strings are quoted and cut at 60 characters; containers are described by size rather than
    // printed, since they may be large.
    case json::value_t::string: return Quoted(Value.get_ref<const std::string&>());
    case json::value_t::object: return "an object of " + std::to_string(Value.size()) + " keys";
    case json::value_t::array: return "an array of " + std::to_string(Value.size()) + " values";
    default: {
      // Numbers, booleans and null appear as the library writes them, cut to 40 characters
      // followed by "...".
      std::string Text = Value.dump();
      return Text.size() > 40 ? Text.substr(0, 40) + "..." : Text;
    }
  }
}

// A noun phrase with its article, for messages of the form "expected X, found Y"; signed and
// unsigned integers read alike.
std::string TypeName(const json& Value) {
  switch (Value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::object: return "an object";
    case json::value_t::array: return "an array";
    case json::value_t::string: return "a string";
    case json::value_t::boolean: return "a boolean";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "an integer";
    case json::value_t::number_float: return "a number with a fraction";
    default: return "something else";
  }
}

// The nodes of a single-instance path without its end node.
std::vector<uint8_t> Nodes(const DevicePathSpec& Path) {
  // Drops the last 4 bytes, the end node, so a parent's nodes can be compared as a prefix of a
  // child's. Every caller passes paths that were read as single-instance, so each ends with that
  // node.
  return {Path.Bytes.begin(), Path.Bytes.end() - 4};
}

bool IsSingleInstance(const std::vector<uint8_t>& Bytes) {
  // Steps from node to node by the little-endian 16-bit length in bytes 2–3 of each 4-byte header.
  // The first end-type node (type 0x7F) decides: subtype 0xFF ends the entire path, while any
  // other subtype ends one instance with more to follow, which is what a ',' in the text produces.
  for (size_t At = 0; At + 4 <= Bytes.size();) {
    if (Bytes[At] == 0x7F) return Bytes[At + 1] == 0xFF;
    At += static_cast<size_t>(Bytes[At + 2] | Bytes[At + 3] << 8);
  }
  // Bytes that run out before any end node count as not single-instance.
  return false;
}

// Collects errors and warnings, each with its JSON path, while the readers below keep going after
// a problem. Their optional results say only whether a value could be built; ParseScenario decides
// success by whether Errors is empty.
class Reader {
 public:
  std::vector<ScenarioError> Errors;
  std::vector<ScenarioError> Warnings;

  // Warnings never block the load; they are returned together with the scenario.
  void Warn(const std::string& Where, std::string Message) { Warnings.push_back({Where, std::move(Message)}); }

  void Error(const std::string& Where, std::string Message) {
    Errors.push_back({Where, std::move(Message)});
  }

  // Reports every key of Object that is not in Allowed.
  void CheckKeys(const json& Object, const std::string& Where,
                 std::initializer_list<const char*> Allowed) {
    // Each unknown key is reported on its own at the key's path, listing the allowed keys in the
    // order given; known keys are left for the caller to read.
    for (const auto& Item : Object.items()) {
      const std::string& Key = Item.key();
      if (std::find_if(Allowed.begin(), Allowed.end(), [&](const char* A) { return Key == A; }) !=
          Allowed.end())
        continue;
      std::string List;
      for (const char* A : Allowed) List += (List.empty() ? "" : ", ") + std::string(A);
      Error(Join(Where, Key), "unknown key; expected one of " + List);
    }
  }

  // An absent key that is not required gives nullopt and no error. A present key of the wrong type
  // is an error even when optional, and also gives nullopt. Expected is the noun phrase used in
  // both messages.
  std::optional<std::string> String(const json& Object, const std::string& Where, const char* Key,
                                    bool Required, const char* Expected) {
    auto It = Object.find(Key);
    if (It == Object.end()) {
      if (Required) Error(Join(Where, Key), std::string("missing; expected ") + Expected);
      return std::nullopt;
    }
    if (!It->is_string()) {
      Error(Join(Where, Key), "expected " + std::string(Expected) + ", found " + TypeName(*It));
      return std::nullopt;
    }
    return It->get<std::string>();
  }

  // A missing key yields Default silently; a non-boolean is reported but still yields Default, so
  // reading continues.
  bool Bool(const json& Object, const std::string& Where, const char* Key, bool Default) {
    auto It = Object.find(Key);
    if (It == Object.end()) return Default;
    if (!It->is_boolean()) {
      Error(Join(Where, Key), "expected true or false, found " + TypeName(*It));
      return Default;
    }
    return It->get<bool>();
  }

  // The returned spec keeps the user's text for messages and the parsed bytes for comparisons
  // between paths.
  std::optional<DevicePathSpec> Path(const std::string& Text, const std::string& Where,
                                     bool SingleInstance) {
    DevicePathTextError Problem;
    auto Bytes = ParseDevicePathText(Text, &Problem);
    if (!Bytes) {
      // Problem.Offset counts from zero and messages count characters from one, so a problem at
      // offset 0 reads "at character 1".
      Error(Where, "malformed device path at character " + std::to_string(Problem.Offset + 1) +
                       ": " + Problem.Message);
      return std::nullopt;
    }
    // Only device, output and controller paths demand one instance; variable values may hold
    // several.
    if (SingleInstance && !IsSingleInstance(*Bytes)) {
      Error(Where, "expected the device path of one device, found several instances separated by ','");
      return std::nullopt;
    }
    return DevicePathSpec{Text, std::move(*Bytes)};
  }

  // A handle name must be non-empty and hold only characters std::isalnum accepts, plus '-', '_'
  // and '.'; Claim applies it to every handle.
  bool ValidName(const std::string& Name) {
    return !Name.empty() && std::all_of(Name.begin(), Name.end(), [](char C) {
      return std::isalnum(static_cast<unsigned char>(C)) || C == '-' || C == '_' || C == '.';
    });
  }

  // Variable names are UCS-2 in the firmware; scenarios keep to what converts unchanged.
  bool ValidVariableName(const std::string& Name) {
    // Only 0x20 to 0x7E pass. Whether char is signed or not, a byte of 0x80 or above fails one of
    // the two tests, so UTF-8 names are refused.
    return !Name.empty() && std::all_of(Name.begin(), Name.end(), [](char C) { return C >= 0x20 && C < 0x7F; });
  }

  // A variable's value: "text" (a device path), or {"path"|"hex", "guid", "attributes"}.
  std::optional<VariableSpec> VariableValue(const std::string& Name, const json& Value,
                                            const std::string& Where) {
    // Defaults are set first, so they stay unless the object overrides them: ConOutDev gets
    // attributes 6, and ConOut gets 7.
    VariableSpec Var;
    Var.Name = Name;
    Var.Guid = kGlobalVariableGuid;
    Var.Attributes = DefaultVariableAttributes(Name);
    if (Value.is_string()) {
      // The bare-string form is always a device path and may hold several instances; the GUID and
      // attributes keep their defaults.
      auto Path = this->Path(Value.get<std::string>(), Where, false);
      if (!Path) return std::nullopt;
      Var.Data = std::move(Path->Bytes);
      return Var;
    }
    if (!Value.is_object()) {
      Error(Where, "expected a device path in text form, or an object with \"path\" or \"hex\", found " +
                       TypeName(Value));
      return std::nullopt;
    }
    CheckKeys(Value, Where, {"path", "hex", "guid", "attributes"});
    // Only errors counted from here decide whether a value is returned. Unknown keys reported just
    // above do not, though they still fail the whole load.
    size_t Before = Errors.size();
    bool HasPath = Value.contains("path"), HasHex = Value.contains("hex");
    // Giving both keys and giving neither are the same error.
    if (HasPath == HasHex) {
      Error(Where, "expected exactly one of \"path\" (device-path text) or \"hex\" (raw bytes)");
    } else if (HasPath) {
      if (auto Text = String(Value, Where, "path", true, "a device path in text form")) {
        if (auto Path = this->Path(*Text, Join(Where, "path"), false)) Var.Data = std::move(Path->Bytes);
      }
    } else if (auto Text = String(Value, Where, "hex", true, "hex digits")) {
      Var.IsDevicePath = false;
      // Empty or odd-length text fails at once. Otherwise pairs are checked and converted left to
      // right, so "7FFF0400" gives bytes 7F FF 04 00, and "7FZZ" stops at the second pair.
      bool Ok = Text->size() % 2 == 0 && !Text->empty();
      for (size_t I = 0; Ok && I < Text->size(); I += 2) {
        Ok = std::isxdigit(static_cast<unsigned char>((*Text)[I])) &&
             std::isxdigit(static_cast<unsigned char>((*Text)[I + 1]));
        if (Ok) Var.Data.push_back(static_cast<uint8_t>(std::stoi(Text->substr(I, 2), nullptr, 16)));
      }
      if (!Ok) Error(Join(Where, "hex"), "expected a non-empty even number of hex digits, such as 7FFF0400");
    }
    // An optional GUID in the text form shown replaces the default; one that cannot be parsed is
    // an error that echoes the text.
    if (auto Text = String(Value, Where, "guid", false, "a GUID such as 8BE4DF61-93CA-11D2-AA0D-00E098032B8C")) {
      if (auto Guid = ParseGuid(*Text)) Var.Guid = *Guid;
      else Error(Join(Where, "guid"), "expected a GUID such as 8BE4DF61-93CA-11D2-AA0D-00E098032B8C, found " + Quoted(*Text));
    }
    if (auto It = Value.find("attributes"); It != Value.end()) {
      // Only a JSON unsigned integer from 1 to 0xFFFFFFFF is accepted. The library stores negative
      // numbers as signed integers and 7.0 as a float, so both are refused.
      if (!It->is_number_unsigned() || It->get<uint64_t>() == 0 || It->get<uint64_t>() > 0xFFFFFFFF) {
        Error(Join(Where, "attributes"), "expected a positive 32-bit integer such as 7 (non-volatile, "
                                         "boot-service and runtime access)");
      } else {
        Var.Attributes = It->get<UINT32>();
      }
    }
    if (Errors.size() != Before) return std::nullopt;
    return Var;
  }

  // Reads one output object. Its path must be one device path that extends Parent (the adapter's
  // or the controller's) by at least one node. Only a non-object yields nothing; otherwise the
  // output comes back even if some fields failed, with default values in those fields.
  std::optional<OutputSpec> Output(const json& Value, const std::string& Where,
                                   const std::optional<DevicePathSpec>& Parent, const char* ParentWhat) {
    if (!Value.is_object()) {
      Error(Where, "expected an object describing a graphics output, found " + TypeName(Value));
      return std::nullopt;
    }
    CheckKeys(Value, Where, {"name", "path", "graphics", "text"});
    OutputSpec Out;
    Out.Name = String(Value, Where, "name", true, "a name for the output").value_or("");
    if (auto Text = String(Value, Where, "path", true, "the output's device path, such as .../AcpiAdr(0x80010100)")) {
      if (auto Path = ChildPath(*Text, Join(Where, "path"), Parent, ParentWhat)) Out.Path = std::move(*Path);
    }
    // Defaults: graphics output on, text display off.
    Out.GraphicsOutput = Bool(Value, Where, "graphics", true);
    Out.TextDisplay = Bool(Value, Where, "text", false);
    return Out;
  }

  // When there is no Parent (the adapter or controller has no usable path), the child is checked
  // only as one device path.
  std::optional<DevicePathSpec> ChildPath(const std::string& Text, const std::string& Where,
                                          const std::optional<DevicePathSpec>& Parent, const char* ParentWhat) {
    auto Path = this->Path(Text, Where, true);
    if (!Path || !Parent) return Path;
    // The comparison ignores end nodes. A child equal to its parent fails the length test, and one
    // that differs in any node fails the prefix test. For example, parent
    // PciRoot(0x0)/Pci(0x2,0x0) accepts PciRoot(0x0)/Pci(0x2,0x0)/AcpiAdr(0x80010100).
    auto ParentNodes = Nodes(*Parent), ChildNodes = Nodes(*Path);
    if (ChildNodes.size() <= ParentNodes.size() ||
        !std::equal(ParentNodes.begin(), ParentNodes.end(), ChildNodes.begin())) {
      Error(Where, std::string("expected a path that extends the ") + ParentWhat + "'s path " +
                       Cut(Parent->Text) + " by at least one node");
      return std::nullopt;
    }
    return Path;
  }

  // Reads one device object. The kind sets which console protocols the device has by default, and
  // an explicit "protocols" array replaces them; outputs and controllers belong only to a
  // graphics-adapter. The device is returned even when some fields failed, so the later name and
  // path checks still see it.
  std::optional<DeviceSpec> Device(const json& Value, const std::string& Where) {
    if (!Value.is_object()) {
      Error(Where, "expected an object describing a device, found " + TypeName(Value));
      return std::nullopt;
    }
    CheckKeys(Value, Where, {"name", "kind", "path", "protocols", "held-by", "present", "outputs", "controllers"});
    DeviceSpec Device;
    Device.Name = String(Value, Where, "name", true, "a name for the device").value_or("");
    auto Kind = String(Value, Where, "kind", true,
                       "one of keyboard, serial-terminal, text-display, graphics-adapter");
    // A missing or misspelled kind leaves KindKnown false. The checks that depend on the kind are
    // then skipped, but outputs and controllers are still read for their own errors.
    bool KindKnown = true;
    if (Kind == "keyboard") {
      Device.Kind = DeviceKind::Keyboard;
      Device.TextIn = true;
    } else if (Kind == "serial-terminal") {
      Device.Kind = DeviceKind::SerialTerminal;
      Device.TextIn = Device.TextOut = true;
    } else if (Kind == "text-display") {
      Device.Kind = DeviceKind::TextDisplay;
      Device.TextOut = true;
    } else if (Kind == "graphics-adapter") {
      Device.Kind = DeviceKind::GraphicsAdapter;
    } else {
      KindKnown = false;
      // A missing kind was already reported by String.
      if (Kind) {
        Error(Join(Where, "kind"), "unknown device kind " + Quoted(*Kind) +
                                       "; expected one of keyboard, serial-terminal, text-display, graphics-adapter");
      }
    }
    // KindKnown guards Device.Kind, which holds no kind read from the file when the kind is
    // unknown.
    bool IsAdapter = KindKnown && Device.Kind == DeviceKind::GraphicsAdapter;

    // The key is required, but null is an explicit "no path" for any device except an adapter,
    // whose outputs' paths must extend its own.
    if (auto It = Value.find("path"); It == Value.end()) {
      Error(Join(Where, "path"), "missing; expected the device path in text form, or null for a device without one");
    } else if (It->is_null()) {
      if (IsAdapter) Error(Join(Where, "path"), "a graphics adapter needs a device path: its outputs' paths extend it");
    } else if (It->is_string()) {
      Device.Path = Path(It->get<std::string>(), Join(Where, "path"), true);
    } else {
      Error(Join(Where, "path"), "expected the device path in text form, or null, found " + TypeName(*It));
    }

    if (auto It = Value.find("protocols"); It != Value.end()) {
      if (IsAdapter) {
        Error(Join(Where, "protocols"), "a graphics adapter carries PCI I/O only; put text consoles on its outputs with \"text\": true");
      } else if (!It->is_array()) {
        Error(Join(Where, "protocols"), "expected an array of \"text-in\" and \"text-out\", found " + TypeName(*It));
      } else {
        // An explicit list replaces what the kind implied: a serial-terminal with ["text-out"] has
        // no text input, and an empty list leaves it with neither protocol.
        Device.TextIn = Device.TextOut = false;
        for (size_t I = 0; I < It->size(); I++) {
          const json& P = (*It)[I];
          // A non-string entry equals neither word, so it is reported with Preview, for example
          // protocols[1] when it holds 3.
          if (P == "text-in") Device.TextIn = true;
          else if (P == "text-out") Device.TextOut = true;
          else Error(Index(Join(Where, "protocols"), I), "expected \"text-in\" or \"text-out\", found " + Preview(P));
        }
      }
    }
    // An empty string is present but names nothing, so it is refused rather than treated as
    // absent.
    if (auto Holder = String(Value, Where, "held-by", false, "the name of the driver holding the device")) {
      if (IsAdapter) Error(Join(Where, "held-by"), "only a device with a console protocol can be held by another driver");
      else if (Holder->empty()) Error(Join(Where, "held-by"), "expected the name of the driver holding the device");
      else Device.HeldBy = *Holder;
    }
    Device.Present = Bool(Value, Where, "present", true);

    // Both keys share the kind and array checks; each element is then read either as an output or
    // as a controller with outputs of its own.
    for (const char* Key : {"outputs", "controllers"}) {
      auto It = Value.find(Key);
      if (It == Value.end()) continue;
      std::string At = Join(Where, Key);
      // When the kind is unknown the items are still read, so a misspelled kind does not hide
      // errors inside them.
      if (KindKnown && !IsAdapter) {
        Error(At, std::string("only a graphics-adapter has ") + Key + "; this device is a " + *Kind);
        continue;
      }
      if (!It->is_array()) {
        Error(At, "expected an array, found " + TypeName(*It));
        continue;
      }
      for (size_t I = 0; I < It->size(); I++) {
        const json& Item = (*It)[I];
        std::string ItemAt = Index(At, I);
        if (std::string(Key) == "outputs") {
          // Outputs placed directly on the adapter must extend the adapter's path.
          if (auto Out = Output(Item, ItemAt, Device.Path, "adapter")) Device.Outputs.push_back(std::move(*Out));
          continue;
        }
        if (!Item.is_object()) {
          Error(ItemAt, "expected an object describing an intermediate controller, found " + TypeName(Item));
          continue;
        }
        CheckKeys(Item, ItemAt, {"name", "path", "outputs"});
        ControllerSpec Ctrl;
        Ctrl.Name = String(Item, ItemAt, "name", true, "a name for the controller").value_or("");
        std::optional<DevicePathSpec> CtrlPath;
        if (auto Text = String(Item, ItemAt, "path", true, "the controller's device path, such as .../Ctrl(0x0)")) {
          // The size and byte tests below look at the node that takes the place of the adapter's
          // end node. With a 30-byte adapter path, the controller path must be 38 bytes, and
          // offsets 26 and 27 must hold the hardware-type, controller-subtype header (0x01, 0x05)
          // of an 8-byte Ctrl node.
          CtrlPath = ChildPath(*Text, Join(ItemAt, "path"), Device.Path, "adapter");
          // A controller sits directly below its adapter: the adapter's path and one Ctrl node.
          if (CtrlPath && Device.Path &&
              !(CtrlPath->Bytes.size() == Device.Path->Bytes.size() + 8 &&
                CtrlPath->Bytes[Device.Path->Bytes.size() - 4] == 0x01 &&
                CtrlPath->Bytes[Device.Path->Bytes.size() - 3] == 0x05)) {
            Error(Join(ItemAt, "path"), "expected the adapter's path " + Cut(Device.Path->Text) +
                                            " followed by one Ctrl node, such as " + Cut(Device.Path->Text) + "/Ctrl(0x0)");
            // With the path dropped, this controller's outputs are checked on their own rather
            // than against a rejected parent.
            CtrlPath.reset();
          }
          if (CtrlPath) Ctrl.Path = *CtrlPath;
        }
        // A controller's outputs must extend the controller's path, not the adapter's.
        if (auto Outs = Item.find("outputs"); Outs != Item.end()) {
          if (!Outs->is_array()) {
            Error(Join(ItemAt, "outputs"), "expected an array, found " + TypeName(*Outs));
          } else {
            for (size_t J = 0; J < Outs->size(); J++) {
              if (auto Out = Output((*Outs)[J], Index(Join(ItemAt, "outputs"), J), CtrlPath, "controller"))
                Ctrl.Outputs.push_back(std::move(*Out));
            }
          }
        }
        // The controller is kept even after errors, so its name and path can still be claimed.
        Device.Controllers.push_back(std::move(Ctrl));
      }
    }
    return Device;
  }
};

// The version table: {"hex": bytes} or its fields (docs/scenario.md).
std::optional<std::vector<uint8_t>> ReadVersionTable(Reader& R, const json& Value) {
  // Messages start at versionTable, which ReadScenario passes in only as a top-level key.
  const std::string Where = "versionTable";
  if (!Value.is_object()) {
    R.Error(Where, "expected an object of version-table fields or {\"hex\": ...}, found " + TypeName(Value));
    return std::nullopt;
  }
  // The raw form allows no other key: any field next to "hex" is reported as unknown.
  if (Value.contains("hex")) {
    R.CheckKeys(Value, Where, {"hex"});
    auto Text = R.String(Value, Where, "hex", true, "hex digits");
    if (!Text) return std::nullopt;
    std::vector<uint8_t> Bytes;
    // The same digit rule as a variable's "hex"; the bytes are returned exactly as given.
    bool Ok = Text->size() % 2 == 0 && !Text->empty();
    for (size_t I = 0; Ok && I < Text->size(); I += 2) {
      Ok = std::isxdigit(static_cast<unsigned char>((*Text)[I])) &&
           std::isxdigit(static_cast<unsigned char>((*Text)[I + 1]));
      if (Ok) Bytes.push_back(static_cast<uint8_t>(std::stoi(Text->substr(I, 2), nullptr, 16)));
    }
    if (!Ok) R.Error(Join(Where, "hex"), "expected a non-empty even number of hex digits");
    return Ok ? std::optional(Bytes) : std::nullopt;
  }
  R.CheckKeys(Value, Where, {"buildDate", "buildTime", "item2", "item3", "item4", "verex", "prodex", "ccbvex",
                             "releaseDate", "size"});
  sim::VersionTableFields F;
  // Ok gathers failures from every field, so all fields are still checked before giving up.
  bool Ok = true;
  // Reads three unsigned numbers joined by Separator. An absent key returns false and leaves Ok
  // alone; a present value that is not a string was already reported by String and clears Ok.
  auto Numbers = [&](const char* Key, char Separator, const char* Expected, unsigned Out[3]) {
    auto Text = R.String(Value, Where, Key, false, Expected);
    if (!Text) return Value.contains(Key) ? (Ok = false) : false;
    unsigned A = 0, B = 0, C = 0;
    char S1 = 0, S2 = 0;
    int Used = 0;
    // %n records how many characters were consumed and does not count toward the five conversions,
    // so requiring it to equal the length refuses trailing text. "2023-05-17" gives 2023, 5 and 17
    // with Used 10, while "2023-05-17Z" and "2023/05/17" are errors.
    if (std::sscanf(Text->c_str(), "%u%c%u%c%u%n", &A, &S1, &B, &S2, &C, &Used) != 5 || S1 != Separator ||
        S2 != Separator || static_cast<size_t>(Used) != Text->size()) {
      R.Error(Join(Where, Key), std::string("expected ") + Expected + ", found \"" + *Text + "\"");
      return Ok = false;
    }
    Out[0] = A, Out[1] = B, Out[2] = C;
    return true;
  };
  unsigned N[3];
  // N is reused: each field copies it only when its own read succeeded.
  if (Numbers("buildDate", '-', "a date such as 2023-05-17", N)) F.BuildDate = {{N[0], N[1], N[2]}};
  if (Numbers("buildTime", ':', "a time such as 09:30:00", N)) F.BuildTime = {{N[0], N[1], N[2]}};
  if (Numbers("releaseDate", '-', "a date such as 2023-05-17", N)) F.ReleaseDate = {{N[0], N[1], N[2]}};
  const std::pair<const char*, std::optional<std::string>*> Texts[] = {
      {"item2", &F.Item2}, {"item3", &F.Item3}, {"item4", &F.Item4},
      {"verex", &F.Verex}, {"prodex", &F.Prodex}, {"ccbvex", &F.Ccbvex}};
  // A text field that is present but not a string leaves the field empty and clears Ok.
  for (const auto& [Key, Field] : Texts) {
    *Field = R.String(Value, Where, Key, false, "a text");
    if (Value.contains(Key) && !*Field) Ok = false;
  }
  if (auto It = Value.find("size"); It != Value.end()) {
    // 1 << 20 is 1048576, the limit in the message; negative and fractional values fail the
    // unsigned test.
    if (!It->is_number_unsigned() || It->get<uint64_t>() > 1 << 20) {
      R.Error(Join(Where, "size"), "expected the region's size in bytes, up to 1048576");
      Ok = false;
    } else {
      F.Size = It->get<size_t>();
    }
  }
  // BuildVersionTable runs only when every field was read cleanly, and its problem text becomes
  // one error at versionTable.
  if (!Ok) return std::nullopt;
  std::string Problem;
  auto Bytes = sim::BuildVersionTable(F, Problem);
  if (!Bytes) R.Error(Where, Problem);
  return Bytes;
}

}  // namespace

// The reverse of the kind words Device accepts; "?" covers a value outside the enumeration.
const char* DeviceKindName(DeviceKind Kind) {
  switch (Kind) {
    case DeviceKind::Keyboard: return "keyboard";
    case DeviceKind::SerialTerminal: return "serial-terminal";
    case DeviceKind::TextDisplay: return "text-display";
    case DeviceKind::GraphicsAdapter: return "graphics-adapter";
  }
  return "?";
}

// The same words ReadScenario accepts as action strings.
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

// Reading the bits as the attributes message does, 7 is non-volatile plus boot-service and runtime
// access, and 6 is the same without the non-volatile bit. So the three ...Dev variables default to
// volatile.
UINT32 DefaultVariableAttributes(std::string_view Name) {
  bool DeviceVariable = Name == "ConInDev" || Name == "ConOutDev" || Name == "ErrOutDev";
  return DeviceVariable ? 6 : 7;
}

// For example "boot.json: devices[0].path: missing; ..."; an error with an empty path leaves out
// the middle part.
std::string FormatScenarioError(const std::string& File, const ScenarioError& Error) {
  return File + ": " + (Error.Where.empty() ? "" : Error.Where + ": ") + Error.Message;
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
      // A backslash inside a string skips the next character, so an escaped quote does not end the
      // string.
      if (C == '\\') I++;
      else if (C == '"') InString = false;
    } else if (C == '"') {
      InString = true;
    } else if (C == '[' || C == '{') {
      // With Limit 2, "[[[" returns offset 2, reported as character 3. Closers at depth zero are
      // ignored here; the parser then reports the unbalanced text.
      if (++Depth > Limit) return I;
    } else if ((C == ']' || C == '}') && Depth > 0) {
      Depth--;
    }
  }
  return std::nullopt;
}

// The JSON library's message without its "[json.exception.KIND.ID] " prefix, cut short.
std::string LibraryMessage(const json::exception& Problem) {
  std::string Message = Problem.what();
  // Only a message that starts with the library's prefix is trimmed; any other message is kept
  // whole, then cut to 120 characters.
  if (auto Close = Message.find("] "); Message.rfind("[json.exception", 0) == 0 && Close != std::string::npos) {
    Message = Message.substr(Close + 2);
  }
  return Cut(Message, 120);
}

std::optional<Scenario> ReadScenario(const json& Root, Reader& R);

}  // namespace

// Each stage that fails returns at once with a single error and no value; only the ReadScenario
// stage can report many problems.
ScenarioLoad ParseScenario(std::string_view Text) {
  ScenarioLoad Load;
  // kMaxScenarioBytes >> 20 gives the limit in MiB for the message.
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
  ReadPosition Position;
  json Root;
  try {
    // The callback returns true for every event, so nothing is dropped. It only feeds
    // ReadPosition, which may throw DuplicateKey out of parse.
    Root = json::parse(Text.begin(), Text.end(), [&Position](int, json::parse_event_t Event, json& Parsed) {
      Position.Event(Event, Parsed);
      return true;
    });
  } catch (const DuplicateKey& Duplicate) {
    Load.Errors.push_back({Duplicate.Where, "given twice; each key may appear once"});
    return Load;
  } catch (const json::parse_error& Problem) {
    Load.Errors.push_back({"", "not valid JSON: " + LibraryMessage(Problem)});
    return Load;
  } catch (const json::out_of_range& Problem) {
    // The library refuses numbers it cannot hold, such as 1e400.
    Load.Errors.push_back({Position.Path(), "a number out of range: " + LibraryMessage(Problem)});
    return Load;
  } catch (const json::exception& Problem) {
    Load.Errors.push_back({Position.Path(), "cannot be read: " + LibraryMessage(Problem)});
    return Load;
  }
  if (!Root.is_object()) {
    Load.Errors.push_back({"", "expected a JSON object at the top level, found " + TypeName(Root)});
    return Load;
  }
  // A "schema" key marks a report rather than a scenario, so the file is refused with a hint
  // instead of a list of unknown keys.
  if (Root.contains("schema")) {
    Load.Errors.push_back({"", "this is a pcon report (schema " + Preview(Root["schema"]) +
                                   "), not a scenario; compare a run with it by pcon run SCENARIO --expect FILE"});
    return Load;
  }
  Reader R;
  std::optional<Scenario> S;
  // A library exception during checking becomes one more error; the errors gathered before it are
  // kept.
  try {
    S = ReadScenario(Root, R);
  } catch (const json::exception& Problem) {
    R.Error("", "cannot be checked: " + LibraryMessage(Problem));
  }
  // Console-entry warnings are computed only for an error-free scenario. The scenario keeps its
  // own copy of all warnings alongside Load.Warnings.
  if (R.Errors.empty() && S) {
    for (ScenarioError& W : UnmatchedConsoleEntries(*S)) R.Warnings.push_back(std::move(W));
    S->Warnings = R.Warnings;
  }
  Load.Errors = std::move(R.Errors);
  Load.Warnings = std::move(R.Warnings);
  // Warnings are returned even when errors withhold the value.
  if (Load.Errors.empty()) Load.Value = std::move(S);
  return Load;
}

namespace {

// The words appear in the same order as ActionKindName's cases, and the list is quoted in every
// message about an action's kind.
constexpr const char* kActionWords =
    "one of connect, disconnect, plug, unplug, set-variable, install, exit-boot-services, unload";

// Reads the sections in a fixed order: platform keys, versionTable, variables, devices, then
// actions. versionTable adds to the flash map that the platform keys built, and actions check
// names and presence recorded while reading devices. Each section read here is optional.
std::optional<Scenario> ReadScenario(const json& Root, Reader& R) {
  Scenario S;
  // All unknown top-level keys are reported first; platform and flash-part keys are allowed and
  // are read by ReadPlatformKeys.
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
  // An absent version is accepted. A present one must be an integer equal to kScenarioVersion, so
  // 1.0, which is stored as a float, is refused.
  if (auto It = Root.find("version"); It != Root.end()) {
    if (!It->is_number_integer() || It->get<int64_t>() != kScenarioVersion) {
      R.Error("version", "unsupported version " + Preview(*It) + "; this pcon reads version " +
                             std::to_string(kScenarioVersion));
    }
  }
  S.Name = R.String(Root, "", "name", false, "a string").value_or("");
  S.Description = R.String(Root, "", "description", false, "a string").value_or("");
  // ReadPlatformKeys appends straight to R.Errors, so its problems count like any other.
  ReadPlatformKeys(Root, S.Platform, R.Errors);
  if (auto It = Root.find("versionTable"); It != Root.end()) {
    S.VersionTable = ReadVersionTable(R, *It);
    // The version table is one more region of the flash map, which needs the hash service to be
    // read.
    if (S.VersionTable) {
      // A flash map is created when the platform keys gave none.
      FlashSpec& Flash = S.Platform.Flash ? *S.Platform.Flash : S.Platform.Flash.emplace();
      const bool HasVersionRegion = std::any_of(Flash.Regions.begin(), Flash.Regions.end(), [](const FlashRegionSpec& Region) {
        // Regions are matched by comparing the raw bytes of their type GUID.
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

  if (auto It = Root.find("variables"); It != Root.end()) {
    if (!It->is_object()) {
      R.Error("variables", "expected an object of variable names and values, found " + TypeName(*It));
    } else {
      // ordered_json keeps file order, so variables are stored in the order written; a repeated
      // name never reaches here, because parsing refused it.
      for (const auto& [Name, Value] : It->items()) {
        std::string Where = Join("variables", Name);
        // A name that is not printable ASCII is skipped with one error, and its value is left
        // unread.
        if (!R.ValidVariableName(Name)) {
          R.Error(Where, "expected a variable name of printable ASCII characters, such as ConOut");
          continue;
        }
        if (auto Var = R.VariableValue(Name, Value, Where)) S.Variables.push_back(std::move(*Var));
      }
    }
  }

  // Every named handle: top-level devices, their outputs and controllers.
  struct NamedHandle {
    size_t Device;  // index of the top-level device it belongs to
    bool TopLevel;
  };
  // Names maps each handle name to its top-level device index. PathOwners maps path bytes to the
  // first name that used them, so two spellings of the same path still collide.
  std::map<std::string, NamedHandle> Names;
  std::map<std::vector<uint8_t>, std::string> PathOwners;
  // An empty name is not reported again, since String already reported it missing. A handle with
  // an invalid or repeated name still claims its path, and a path that is absent or has no bytes
  // claims nothing.
  auto Claim = [&](const std::string& Name, const std::string& Where, size_t Device, bool TopLevel,
                   const std::optional<DevicePathSpec>& Path, const std::string& PathWhere) {
    if (!R.ValidName(Name)) {
      if (!Name.empty()) R.Error(Join(Where, "name"), "expected letters, digits, '-', '_' or '.', found " + Quoted(Name));
    } else if (!Names.emplace(Name, NamedHandle{Device, TopLevel}).second) {
      R.Error(Join(Where, "name"), "the name " + Quoted(Name) + " is already used by another device");
    }
    if (Path && !Path->Bytes.empty()) {
      auto [It, Fresh] = PathOwners.emplace(Path->Bytes, Name);
      if (!Fresh) R.Error(PathWhere, "the device path " + Cut(Path->Text) + " is already used by " + Quoted(It->second));
    }
  };
  if (auto It = Root.find("devices"); It != Root.end()) {
    if (!It->is_array()) {
      R.Error("devices", "expected an array of devices, found " + TypeName(*It));
    } else {
      for (size_t I = 0; I < It->size(); I++) {
        std::string Where = Index("devices", I);
        auto Device = R.Device((*It)[I], Where);
        if (!Device) continue;
        // At is the index the device will have once it is pushed below; it is recorded first so
        // every part of the device refers to it.
        size_t At = S.Devices.size();
        // Claims run for the device, then its outputs, then each controller followed by that
        // controller's outputs, so a clash is reported at whichever handle comes later in that
        // order.
        Claim(Device->Name, Where, At, true, Device->Path, Join(Where, "path"));
        for (size_t J = 0; J < Device->Outputs.size(); J++) {
          std::string OutAt = Index(Join(Where, "outputs"), J);
          const auto& Out = Device->Outputs[J];
          Claim(Out.Name, OutAt, At, false, Out.Path, Join(OutAt, "path"));
        }
        for (size_t J = 0; J < Device->Controllers.size(); J++) {
          std::string CtrlAt = Index(Join(Where, "controllers"), J);
          const auto& Ctrl = Device->Controllers[J];
          Claim(Ctrl.Name, CtrlAt, At, false, Ctrl.Path, Join(CtrlAt, "path"));
          for (size_t K = 0; K < Ctrl.Outputs.size(); K++) {
            std::string OutAt = Index(Join(CtrlAt, "outputs"), K);
            Claim(Ctrl.Outputs[K].Name, OutAt, At, false, Ctrl.Outputs[K].Path, Join(OutAt, "path"));
          }
        }
        S.Devices.push_back(std::move(*Device));
      }
    }
  }

  if (auto It = Root.find("actions"); It != Root.end()) {
    if (!It->is_array()) {
      R.Error("actions", "expected an array of actions, found " + TypeName(*It));
    } else {
      // Presence is simulated through the actions in order, starting from each device's "present"
      // flag; the indices line up with S.Devices.
      std::vector<bool> Present;
      for (const DeviceSpec& D : S.Devices) Present.push_back(D.Present);
      // Unloaded is tracked only when the image has an unload handler.
      bool Unloaded = false;
      for (size_t I = 0; I < It->size(); I++) {
        const json& Item = (*It)[I];
        std::string Where = Index("actions", I);
        if (!Item.is_object()) {
          R.Error(Where, "expected an object such as {\"action\": \"connect\"}, found " + TypeName(Item));
          continue;
        }
        ActionSpec Action;
        auto Kind = R.String(Item, Where, "action", true, kActionWords);
        // A missing or non-string action was already reported by String, and the item is skipped.
        if (!Kind) continue;
        if (*Kind == "install") {
          Action.Kind = ActionKind::Install;
          R.CheckKeys(Item, Where, {"action", "protocol"});
          std::string Words;
          // Words lists every protocol word, for both the expected-type message and the
          // unknown-word message.
          for (const PlatformProtocolWord& W : kPlatformProtocols) Words += (Words.empty() ? "" : ", ") + std::string(W.Word);
          auto Protocol = R.String(Item, Where, "protocol", true, ("one of " + Words).c_str());
          if (!Protocol) continue;
          auto Word = std::find_if(kPlatformProtocols.begin(), kPlatformProtocols.end(),
                                   [&](const PlatformProtocolWord& W) { return *Protocol == W.Word; });
          if (Word == kPlatformProtocols.end()) {
            R.Error(Join(Where, "protocol"), "unknown protocol " + Quoted(*Protocol) + "; expected one of " + Words);
            continue;
          }
          // A protocol marked Smm needs an SMM mode other than None.
          if (Word->Smm && S.Platform.Smm.Mode == SmmMode::None) {
            R.Error(Join(Where, "protocol"), Quoted(*Protocol) + " is installed in the SMM protocol database; "
                                             "this platform has none (give \"smm\")");
            continue;
          }
          Action.Protocol = Word->Protocol;
          S.Actions.push_back(std::move(Action));
          continue;
        }
        if (*Kind == "exit-boot-services" || *Kind == "unload") {
          Action.Kind = *Kind == "unload" ? ActionKind::Unload : ActionKind::ExitBootServices;
          R.CheckKeys(Item, Where, {"action"});
          // The firmware frees an image once its unload function has run.
          if (Action.Kind == ActionKind::Unload && S.Platform.Services.UnloadHandler) {
            // Every unload after the first is an error.
            if (Unloaded) R.Error(Join(Where, "action"), "the image is already unloaded at this point; it is unloaded once");
            Unloaded = true;
          }
          // Without a handler an unload only earns a warning, and it may be repeated.
          if (Action.Kind == ActionKind::Unload && !S.Platform.Services.UnloadHandler) {
            R.Warn(Join(Where, "action"), "the image has no unload function (\"services\": {\"unload-handler\": true} "
                                          "builds it with one), so the firmware refuses the unload and no finaliser runs");
          }
          S.Actions.push_back(std::move(Action));
          continue;
        }
        if (*Kind == "set-variable") {
          Action.Kind = ActionKind::SetVariable;
          R.CheckKeys(Item, Where, {"action", "name", "value"});
          auto Name = R.String(Item, Where, "name", true, "the variable's name, such as ConOut");
          auto Value = Item.find("value");
          // A null value deletes the variable under the global GUID; any other value is read like
          // an entry of "variables".
          if (Value == Item.end()) {
            R.Error(Join(Where, "value"), "missing; expected a device path in text form, an object, or null to delete the variable");
          } else if (Name && R.ValidVariableName(*Name)) {
            if (Value->is_null()) {
              Action.Variable.Name = *Name;
              Action.Variable.Guid = kGlobalVariableGuid;
              Action.Variable.Delete = true;
            } else if (auto Var = R.VariableValue(*Name, *Value, Join(Where, "value"))) {
              Action.Variable = std::move(*Var);
            }
            // The warning follows any valid name, whether or not its value was read cleanly.
            if (!IsConsoleVariable(*Name)) {
              R.Warn(Join(Where, "name"), Quoted(*Name) + " is not a console variable (ConIn, ConOut, ErrOut, "
                                          "ConInDev, ConOutDev, ErrOutDev); the driver never reads it");
            }
          } else if (Name) {
            // A name that is present but not printable ASCII is an error; a missing name was
            // already reported.
            R.Error(Join(Where, "name"), "expected a variable name of printable ASCII characters, such as ConOut");
          }
          // The action is stored even after errors, which still fail the load as a whole.
          S.Actions.push_back(std::move(Action));
          continue;
        }
        // The remaining kinds take only a device. The key check runs before the kind is looked up,
        // so an unknown kind also has its keys checked against these.
        R.CheckKeys(Item, Where, {"action", "device"});
        static const std::map<std::string, ActionKind> Kinds = {
            {"connect", ActionKind::Connect}, {"disconnect", ActionKind::Disconnect},
            {"plug", ActionKind::Plug}, {"unplug", ActionKind::Unplug}};
        auto Found = Kinds.find(*Kind);
        if (Found == Kinds.end()) {
          R.Error(Join(Where, "action"), "unknown action " + Quoted(*Kind) + "; expected " + kActionWords);
          continue;
        }
        Action.Kind = Found->second;
        // Plug and unplug require a device. Connect and disconnect without one apply to every
        // device, and then no presence check is made.
        bool Whole = Action.Kind == ActionKind::Plug || Action.Kind == ActionKind::Unplug;
        auto Device = R.String(Item, Where, "device", Whole,
                               Whole ? "the name of a device" : "the name of a device (omit for every device)");
        if (Device) {
          Action.Device = *Device;
          auto Named = Names.find(*Device);
          if (Named == Names.end()) {
            R.Error(Join(Where, "device"), "no device is named " + Quoted(*Device));
          } else if (Whole && !Named->second.TopLevel) {
            // Plug and unplug need a top-level device; outputs and controllers can be named only
            // by connect and disconnect.
            R.Error(Join(Where, "device"), Quoted(*Device) + " is part of " + Quoted(S.Devices[Named->second.Device].Name) +
                                               "; plug and unplug take a whole device");
          } else {
            // D is the owning top-level device, so connecting an output checks its adapter's
            // presence. For a device that starts with "present": false, a connect is an error, a
            // plug succeeds, the next connect passes, an unplug succeeds, and a connect after that
            // is an error again.
            size_t D = Named->second.Device;
            if (Action.Kind == ActionKind::Plug) {
              // Plugging a device that is already present is reported, but the state stays
              // present, so later actions are judged as if the plug had happened.
              if (Present[D]) R.Error(Join(Where, "device"), Quoted(*Device) + " is already present at this point");
              Present[D] = true;
            } else if (!Present[D]) {
              R.Error(Join(Where, "device"), Quoted(S.Devices[D].Name) + " is not present at this point "
                                             "(it starts with \"present\": false or was unplugged)");
            } else if (Action.Kind == ActionKind::Unplug) {
              Present[D] = false;
            }
          }
        }
        S.Actions.push_back(std::move(Action));
      }
    }
  }

  // Returned even when errors were recorded; ParseScenario then discards it.
  return S;
}

}  // namespace
}  // namespace pctool
