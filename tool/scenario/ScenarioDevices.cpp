// The "devices" key: keyboards, terminals, text displays and graphics adapters with their
// controllers and outputs, each name and device path claimed once.
#include "tool/scenario/ScenarioReader.h"

#include <algorithm>
#include <string>

namespace pctool::scenario {

// Turns one entry of the "devices" array into a DeviceSpec, descending into a graphics adapter's
// outputs and intermediate controllers and requiring each child's device path to extend its
// parent's. ReadDevices then registers every device, controller and output name in Names and every
// parsed path in a map of owners, so no name or path is used twice. Problems are reported through
// the Reader and parsing carries on, so a partly wrong device still yields a spec and further
// errors are found; the errors alone keep the scenario from loading. ReadDevices must run before
// ReadActions, which resolves action device names through Names.
std::optional<DevicePathSpec> Reader::ChildPath(const std::string& Text, const std::string& Where,
                                        const std::optional<DevicePathSpec>& Parent, const char* ParentWhat) {
  auto Path = this->Path(Text, Where, true);
  // Without a parent path (an adapter whose own path was null or failed to parse) the child's path
  // is taken without the prefix check.
  if (!Path || !Parent) return Path;
  // Compared as node lists: a child of three nodes whose first two equal a two-node parent passes,
  // while a path equal to the parent's or one that branches off it fails.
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
  // A missing name leaves an empty name, and the output is still returned so its other fields are
  // checked.
  Out.Name = String(Value, Where, "name", true, "a name for the output").value_or("");
  if (auto Text = String(Value, Where, "path", true, "the output's device path, such as .../AcpiAdr(0x80010100)")) {
    // On a rejected path Out.Path keeps empty text and bytes, which ReadDevices does not claim.
    if (auto Path = ChildPath(*Text, Join(Where, "path"), Parent, ParentWhat)) Out.Path = std::move(*Path);
  }
  // Every output carries graphics output unless "graphics": false, and gets a text console only
  // with "text": true.
  Out.GraphicsOutput = Bool(Value, Where, "graphics", true);
  Out.TextDisplay = Bool(Value, Where, "text", false);
  return Out;
}

std::optional<DeviceSpec> Reader::Device(const json& Value, const std::string& Where) {
  if (!Value.is_object()) {
    Error(Where, "expected an object describing a device, found " + TypeName(Value));
    return std::nullopt;
  }
  CheckKeys(Value, Where, {"name", "kind", "path", "protocols", "held-by", "present", "outputs", "controllers"});
  DeviceSpec Device;
  Device.Name = String(Value, Where, "name", true, "a name for the device").value_or("");
  auto Kind = String(Value, Where, "kind", true,
                     "one of keyboard, serial-terminal, text-display, graphics-adapter");
  // Each known kind fixes the default protocols: keyboard text in, serial terminal both, text
  // display text out, graphics adapter neither.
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
    // With an unknown or missing kind the entry is still read as far as it goes, and outputs and
    // controllers are read and checked rather than refused.
    KindKnown = false;
    if (Kind) {
      Error(Join(Where, "kind"), "unknown device kind " + Quoted(*Kind) +
                                     "; expected one of keyboard, serial-terminal, text-display, graphics-adapter");
    }
  }
  bool IsAdapter = KindKnown && Device.Kind == DeviceKind::GraphicsAdapter;

  if (auto It = Value.find("path"); It == Value.end()) {
    Error(Join(Where, "path"), "missing; expected the device path in text form, or null for a device without one");
  } else if (It->is_null()) {
    // Null leaves Path empty; for an adapter that is an error, and its children are then read with
    // no parent path to extend.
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
      // A "protocols" array replaces the kind's defaults entirely: [] gives a device with neither
      // protocol, and duplicates are harmless.
      Device.TextIn = Device.TextOut = false;
      for (size_t I = 0; I < It->size(); I++) {
        const json& P = (*It)[I];
        if (P == "text-in") Device.TextIn = true;
        else if (P == "text-out") Device.TextOut = true;
        else Error(Index(Join(Where, "protocols"), I), "expected \"text-in\" or \"text-out\", found " + Preview(P));
      }
    }
  }
  // Optional; an empty string is refused rather than taken to mean no holder.
  if (auto Holder = String(Value, Where, "held-by", false, "the name of the driver holding the device")) {
    if (IsAdapter) Error(Join(Where, "held-by"), "only a device with a console protocol can be held by another driver");
    else if (Holder->empty()) Error(Join(Where, "held-by"), "expected the name of the driver holding the device");
    else Device.HeldBy = *Holder;
  }
  Device.Present = Bool(Value, Where, "present", true);

  for (const char* Key : {"outputs", "controllers"}) {
    auto It = Value.find(Key);
    if (It == Value.end()) continue;
    std::string At = Join(Where, Key);
    // The kind is known here, so *Kind holds the word used in the message.
    if (KindKnown && !IsAdapter) {
      Error(At, std::string("only a graphics-adapter has ") + Key + "; this device is a " + *Kind);
      continue;
    }
    if (!It->is_array()) {
      Error(At, "expected an array, found " + TypeName(*It));
      continue;
    }
    const bool IsOutputs = std::string(Key) == "outputs";
    const size_t Max = IsOutputs ? kMaxOutputs : kMaxControllers;
    // The error points at the first index over the limit, e.g. outputs[16] for seventeen outputs,
    // and none of the entries are read.
    if (It->size() > Max) {
      Error(Index(At, Max), "more than " + std::to_string(Max) + (IsOutputs ? " outputs" : " controllers") +
                                " on one adapter; a real adapter has a handful");
      continue;
    }
    for (size_t I = 0; I < It->size(); I++) {
      const json& Item = (*It)[I];
      std::string ItemAt = Index(At, I);
      if (std::string(Key) == "outputs") {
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
        // ChildPath already checks the prefix. For an adapter path of 30 bytes ending in a 4-byte
        // end node, the test below wants 38 bytes with the new node's type at offset 26 and
        // subtype at 27, the hardware type 0x01 and controller subtype 0x05 of an 8-byte Ctrl
        // node.
        CtrlPath = ChildPath(*Text, Join(ItemAt, "path"), Device.Path, "adapter");
        // A controller sits directly below its adapter: the adapter's path and one Ctrl node.
        if (CtrlPath && Device.Path &&
            !(CtrlPath->Bytes.size() == Device.Path->Bytes.size() + 8 &&
              CtrlPath->Bytes[Device.Path->Bytes.size() - 4] == 0x01 &&
              CtrlPath->Bytes[Device.Path->Bytes.size() - 3] == 0x05)) {
          Error(Join(ItemAt, "path"), "expected the adapter's path " + Cut(Device.Path->Text) +
                                          " followed by one Ctrl node, such as " + Cut(Device.Path->Text) + "/Ctrl(0x0)");
          // With the path dropped, Ctrl.Path stays empty and this controller's outputs are read
          // without a parent path to extend.
          CtrlPath.reset();
        }
        if (CtrlPath) Ctrl.Path = *CtrlPath;
      }
      if (auto Outs = Item.find("outputs"); Outs != Item.end()) {
        if (!Outs->is_array()) {
          Error(Join(ItemAt, "outputs"), "expected an array, found " + TypeName(*Outs));
        } else if (Outs->size() > kMaxOutputs) {
          Error(Index(Join(ItemAt, "outputs"), kMaxOutputs),
                "more than " + std::to_string(kMaxOutputs) + " outputs on one controller; a real adapter has a handful");
        } else {
          for (size_t J = 0; J < Outs->size(); J++) {
            if (auto Out = Output((*Outs)[J], Index(Join(ItemAt, "outputs"), J), CtrlPath, "controller"))
              Ctrl.Outputs.push_back(std::move(*Out));
          }
        }
      }
      // Kept despite errors so its name and outputs are still claimed by ReadDevices.
      Device.Controllers.push_back(std::move(Ctrl));
    }
  }
  return Device;
}

void ReadDevices(const json& Root, Reader& R, Scenario& S, DeviceNames& Names) {
  // Keyed by path bytes, so two text spellings that parse to the same path collide.
  std::map<std::vector<uint8_t>, std::string> PathOwners;
  auto Claim = [&](const std::string& Name, const std::string& Where, size_t Device, bool TopLevel,
                   const std::optional<DevicePathSpec>& Path, const std::string& PathWhere) {
    // An invalid name is reported here only when it is not empty.
    if (!R.ValidName(Name)) {
      if (!Name.empty()) R.Error(Join(Where, "name"), "expected letters, digits, '-', '_' or '.', found " + Quoted(Name));
    } else if (!Names.emplace(Name, NamedHandle{Device, TopLevel}).second) {
      R.Error(Join(Where, "name"), "the name " + Quoted(Name) + " is already used by another device");
    }
    // Paths that failed to parse have no bytes and are not claimed.
    if (Path && !Path->Bytes.empty()) {
      auto [It, Fresh] = PathOwners.emplace(Path->Bytes, Name);
      if (!Fresh) R.Error(PathWhere, "the device path " + Cut(Path->Text) + " is already used by " + Quoted(It->second));
    }
  };
  if (auto It = Root.find("devices"); It != Root.end()) {
    if (!It->is_array()) {
      R.Error("devices", "expected an array of devices, found " + TypeName(*It));
    } else if (It->size() > kMaxDevices) {
      // Nothing is read from an oversized array, not even its first kMaxDevices entries.
      R.Error(Index("devices", kMaxDevices),
              "more than " + std::to_string(kMaxDevices) + " devices; a real platform has a few dozen at most");
    } else {
      size_t GraphicsOutputs = 0;
      for (size_t I = 0; I < It->size(); I++) {
        std::string Where = Index("devices", I);
        auto Device = R.Device((*It)[I], Where);
        if (!Device) continue;
        // Entries that are not objects are skipped without a push, so this is the index the device
        // will have in S.Devices, which ReadActions relies on.
        size_t At = S.Devices.size();
        const size_t Before = GraphicsOutputs;
        GraphicsOutputs += Device->Outputs.size();
        // Every output counts, whether or not it carries graphics output, including those below
        // controllers.
        for (const ControllerSpec& Ctrl : Device->Controllers) GraphicsOutputs += Ctrl.Outputs.size();
        // Only the adapter that crosses the limit is blamed: with 60 outputs before it and 8 on
        // it, the total of 68 is reported here, and a following adapter starting from 68 is not.
        if (GraphicsOutputs > kMaxGraphicsOutputs && Before <= kMaxGraphicsOutputs) {
          R.Error(Where, "more than " + std::to_string(kMaxGraphicsOutputs) +
                             " graphics outputs on the platform with this adapter; a real platform has a handful");
        }
        // The adapter and all its parts are claimed under index At, the adapter as top level and
        // each controller and output as a part.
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
}

}  // namespace pctool::scenario
