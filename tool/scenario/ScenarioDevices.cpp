// The "devices" key: keyboards, terminals, text displays and graphics adapters with their
// controllers and outputs, each name and device path claimed once.
#include "tool/scenario/ScenarioReader.h"

#include <algorithm>
#include <string>

namespace pctool::scenario {

std::optional<DevicePathSpec> Reader::ChildPath(const std::string& Text, const std::string& Where,
                                        const std::optional<DevicePathSpec>& Parent, const char* ParentWhat) {
  auto Path = this->Path(Text, Where, true);
  if (!Path || !Parent) return Path;
  auto ParentNodes = Nodes(*Parent), ChildNodes = Nodes(*Path);
  if (ChildNodes.size() <= ParentNodes.size() ||
      !std::equal(ParentNodes.begin(), ParentNodes.end(), ChildNodes.begin())) {
    Error(Where, std::string("expected a path that extends the ") + ParentWhat + "'s path " +
                     Cut(Parent->Text) + " by at least one node");
    return std::nullopt;
  }
  return Path;
}

std::optional<OutputSpec> Reader::Output(const json& Value, const std::string& Where,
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
  Out.GraphicsOutput = Bool(Value, Where, "graphics", true);
  Out.TextDisplay = Bool(Value, Where, "text", false);
  return Out;
}

namespace {

constexpr const char* kKindWords = "one of keyboard, serial-terminal, text-display, graphics-adapter, pointer";

// The kind and the console protocols it carries unless "protocols" says otherwise.
struct KindWord {
  const char* Word;
  DeviceKind Kind;
  bool TextIn;
  bool TextOut;
};
constexpr KindWord kKinds[] = {{"keyboard", DeviceKind::Keyboard, true, false},
                               {"serial-terminal", DeviceKind::SerialTerminal, true, true},
                               {"text-display", DeviceKind::TextDisplay, false, true},
                               {"graphics-adapter", DeviceKind::GraphicsAdapter, false, false},
                               {"pointer", DeviceKind::Pointer, false, false}};

// "kind"; false when it is missing or unknown.
bool ReadKind(Reader& R, const std::optional<std::string>& Kind, const std::string& Where, DeviceSpec& Device) {
  for (const KindWord& K : kKinds) {
    if (Kind != K.Word) continue;
    Device.Kind = K.Kind;
    Device.TextIn = K.TextIn;
    Device.TextOut = K.TextOut;
    return true;
  }
  if (Kind) R.Error(Join(Where, "kind"), "unknown device kind " + Quoted(*Kind) + "; expected " + kKindWords);
  return false;
}

void ReadDevicePath(Reader& R, const json& Value, const std::string& Where, bool IsAdapter, DeviceSpec& Device) {
  if (auto It = Value.find("path"); It == Value.end()) {
    R.Error(Join(Where, "path"), "missing; expected the device path in text form, or null for a device without one");
  } else if (It->is_null()) {
    if (IsAdapter) R.Error(Join(Where, "path"), "a graphics adapter needs a device path: its outputs' paths extend it");
  } else if (It->is_string()) {
    Device.Path = R.Path(It->get<std::string>(), Join(Where, "path"), true);
  } else {
    R.Error(Join(Where, "path"), "expected the device path in text form, or null, found " + TypeName(*It));
  }
}

// A pointer carries the simple pointer protocol and nothing a console driver takes.
constexpr const char* kPointerOnly = "a pointer carries the simple pointer protocol only; give a keyboard of its own for keys";

void ReadProtocols(Reader& R, const json& Value, const std::string& Where, bool IsAdapter, DeviceSpec& Device) {
  auto It = Value.find("protocols");
  if (It == Value.end()) return;
  if (IsAdapter) {
    R.Error(Join(Where, "protocols"), "a graphics adapter carries PCI I/O only; put text consoles on its outputs with \"text\": true");
  } else if (Device.Kind == DeviceKind::Pointer) {
    R.Error(Join(Where, "protocols"), kPointerOnly);
  } else if (!It->is_array()) {
    R.Error(Join(Where, "protocols"), "expected an array of \"text-in\" and \"text-out\", found " + TypeName(*It));
  } else {
    Device.TextIn = Device.TextOut = false;
    for (size_t I = 0; I < It->size(); I++) {
      const json& P = (*It)[I];
      if (P == "text-in") Device.TextIn = true;
      else if (P == "text-out") Device.TextOut = true;
      else R.Error(Index(Join(Where, "protocols"), I), "expected \"text-in\" or \"text-out\", found " + Preview(P));
    }
  }
}

void ReadHeldBy(Reader& R, const json& Value, const std::string& Where, bool IsAdapter, DeviceSpec& Device) {
  auto Holder = R.String(Value, Where, "held-by", false, "the name of the driver holding the device");
  if (!Holder) return;
  if (IsAdapter || Device.Kind == DeviceKind::Pointer) {
    R.Error(Join(Where, "held-by"), "only a device with a console protocol can be held by another driver");
  } else if (Holder->empty()) R.Error(Join(Where, "held-by"), "expected the name of the driver holding the device");
  else Device.HeldBy = *Holder;
}

// An intermediate controller: the adapter's path and one Ctrl node, with outputs of its own.
std::optional<ControllerSpec> ReadController(Reader& R, const json& Item, const std::string& ItemAt,
                                             const std::optional<DevicePathSpec>& AdapterPath) {
  if (!Item.is_object()) {
    R.Error(ItemAt, "expected an object describing an intermediate controller, found " + TypeName(Item));
    return std::nullopt;
  }
  R.CheckKeys(Item, ItemAt, {"name", "path", "outputs"});
  ControllerSpec Ctrl;
  Ctrl.Name = R.String(Item, ItemAt, "name", true, "a name for the controller").value_or("");
  std::optional<DevicePathSpec> CtrlPath;
  if (auto Text = R.String(Item, ItemAt, "path", true, "the controller's device path, such as .../Ctrl(0x0)")) {
    CtrlPath = R.ChildPath(*Text, Join(ItemAt, "path"), AdapterPath, "adapter");
    // A controller sits directly below its adapter: the adapter's path and one Ctrl node.
    if (CtrlPath && AdapterPath &&
        !(CtrlPath->Bytes.size() == AdapterPath->Bytes.size() + 8 &&
          CtrlPath->Bytes[AdapterPath->Bytes.size() - 4] == 0x01 &&
          CtrlPath->Bytes[AdapterPath->Bytes.size() - 3] == 0x05)) {
      R.Error(Join(ItemAt, "path"), "expected the adapter's path " + Cut(AdapterPath->Text) +
                                        " followed by one Ctrl node, such as " + Cut(AdapterPath->Text) + "/Ctrl(0x0)");
      CtrlPath.reset();
    }
    if (CtrlPath) Ctrl.Path = *CtrlPath;
  }
  if (auto Outs = Item.find("outputs"); Outs != Item.end()) {
    if (!Outs->is_array()) {
      R.Error(Join(ItemAt, "outputs"), "expected an array, found " + TypeName(*Outs));
    } else if (Outs->size() > kMaxOutputs) {
      R.Error(Index(Join(ItemAt, "outputs"), kMaxOutputs),
              "more than " + std::to_string(kMaxOutputs) + " outputs on one controller; a real adapter has a handful");
    } else {
      for (size_t J = 0; J < Outs->size(); J++) {
        if (auto Out = R.Output((*Outs)[J], Index(Join(ItemAt, "outputs"), J), CtrlPath, "controller"))
          Ctrl.Outputs.push_back(std::move(*Out));
      }
    }
  }
  return Ctrl;
}

// "outputs" and "controllers", which only a graphics adapter has.
void ReadChildren(Reader& R, const json& Value, const std::string& Where, const std::optional<std::string>& Kind,
                  bool KindKnown, DeviceSpec& Device) {
  const bool IsAdapter = KindKnown && Device.Kind == DeviceKind::GraphicsAdapter;
  for (const char* Key : {"outputs", "controllers"}) {
    auto It = Value.find(Key);
    if (It == Value.end()) continue;
    std::string At = Join(Where, Key);
    if (KindKnown && !IsAdapter) {
      R.Error(At, std::string("only a graphics-adapter has ") + Key + "; this device is a " + *Kind);
      continue;
    }
    if (!It->is_array()) {
      R.Error(At, "expected an array, found " + TypeName(*It));
      continue;
    }
    const bool IsOutputs = std::string(Key) == "outputs";
    const size_t Max = IsOutputs ? kMaxOutputs : kMaxControllers;
    if (It->size() > Max) {
      R.Error(Index(At, Max), "more than " + std::to_string(Max) + (IsOutputs ? " outputs" : " controllers") +
                                  " on one adapter; a real adapter has a handful");
      continue;
    }
    for (size_t I = 0; I < It->size(); I++) {
      if (IsOutputs) {
        if (auto Out = R.Output((*It)[I], Index(At, I), Device.Path, "adapter")) Device.Outputs.push_back(std::move(*Out));
      } else if (auto Ctrl = ReadController(R, (*It)[I], Index(At, I), Device.Path)) {
        Device.Controllers.push_back(std::move(*Ctrl));
      }
    }
  }
}

}  // namespace

std::optional<DeviceSpec> Reader::Device(const json& Value, const std::string& Where) {
  if (!Value.is_object()) {
    Error(Where, "expected an object describing a device, found " + TypeName(Value));
    return std::nullopt;
  }
  CheckKeys(Value, Where, {"name", "kind", "path", "protocols", "held-by", "present", "group", "outputs", "controllers"});
  DeviceSpec Device;
  Device.Name = String(Value, Where, "name", true, "a name for the device").value_or("");
  auto Kind = String(Value, Where, "kind", true, kKindWords);
  const bool KindKnown = ReadKind(*this, Kind, Where, Device);
  const bool IsAdapter = KindKnown && Device.Kind == DeviceKind::GraphicsAdapter;
  ReadDevicePath(*this, Value, Where, IsAdapter, Device);
  ReadProtocols(*this, Value, Where, IsAdapter, Device);
  ReadHeldBy(*this, Value, Where, IsAdapter, Device);
  Device.Present = Bool(Value, Where, "present", true);
  if (auto Group = String(Value, Where, "group", false, "the name of the group the device comes and goes with")) {
    if (ValidName(*Group)) Device.Group = *Group;
    else Error(Join(Where, "group"), "expected letters, digits, '-', '_' or '.', found " + Quoted(*Group));
  }
  ReadChildren(*this, Value, Where, Kind, KindKnown, Device);
  return Device;
}

void ReadDevices(const json& Root, Reader& R, Scenario& S, DeviceNames& Names) {
  std::map<std::vector<uint8_t>, std::string> PathOwners;
  auto Claim = [&](const std::string& Name, const std::string& Where, NamedHandle Handle,
                   const std::optional<DevicePathSpec>& Path, const std::string& PathWhere) {
    if (!R.ValidName(Name)) {
      if (!Name.empty()) R.Error(Join(Where, "name"), "expected letters, digits, '-', '_' or '.', found " + Quoted(Name));
    } else if (!Names.emplace(Name, Handle).second) {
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
    } else if (It->size() > kMaxDevices) {
      R.Error(Index("devices", kMaxDevices),
              "more than " + std::to_string(kMaxDevices) + " devices; a real platform has a few dozen at most");
    } else {
      size_t GraphicsOutputs = 0;
      for (size_t I = 0; I < It->size(); I++) {
        std::string Where = Index("devices", I);
        auto Device = R.Device((*It)[I], Where);
        if (!Device) continue;
        size_t At = S.Devices.size();
        const size_t Before = GraphicsOutputs;
        GraphicsOutputs += Device->Outputs.size();
        for (const ControllerSpec& Ctrl : Device->Controllers) GraphicsOutputs += Ctrl.Outputs.size();
        if (GraphicsOutputs > kMaxGraphicsOutputs && Before <= kMaxGraphicsOutputs) {
          R.Error(Where, "more than " + std::to_string(kMaxGraphicsOutputs) +
                             " graphics outputs on the platform with this adapter; a real platform has a handful");
        }
        Claim(Device->Name, Where, {At, true, false}, Device->Path, Join(Where, "path"));
        for (size_t J = 0; J < Device->Outputs.size(); J++) {
          std::string OutAt = Index(Join(Where, "outputs"), J);
          const auto& Out = Device->Outputs[J];
          Claim(Out.Name, OutAt, {At, false, true}, Out.Path, Join(OutAt, "path"));
        }
        for (size_t J = 0; J < Device->Controllers.size(); J++) {
          std::string CtrlAt = Index(Join(Where, "controllers"), J);
          const auto& Ctrl = Device->Controllers[J];
          Claim(Ctrl.Name, CtrlAt, {At, false, false}, Ctrl.Path, Join(CtrlAt, "path"));
          for (size_t K = 0; K < Ctrl.Outputs.size(); K++) {
            std::string OutAt = Index(Join(CtrlAt, "outputs"), K);
            Claim(Ctrl.Outputs[K].Name, OutAt, {At, false, true}, Ctrl.Outputs[K].Path, Join(OutAt, "path"));
          }
        }
        S.Devices.push_back(std::move(*Device));
      }
    }
  }
  // A group is named in plug and unplug actions, where a device's name means that device.
  std::map<std::string, bool> Groups;
  for (size_t I = 0; I < S.Devices.size(); I++) {
    const std::string& Group = S.Devices[I].Group;
    if (Group.empty() || !Groups.emplace(Group, true).second || !Names.count(Group)) continue;
    R.Error(Join(Index("devices", I), "group"), "the group " + Quoted(Group) + " has the name of a device; give it a name of its own");
  }
}

}  // namespace pctool::scenario
