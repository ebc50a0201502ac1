// The "actions" key: what is played on the platform, in order, checked against the devices
// present at each point. Each action has its reader below; kReaders names them.
#include "tool/scenario/ScenarioReader.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tool/platform/PlatformSpec.h"

namespace pctool::scenario {
namespace {

constexpr const char* kActionWords =
    "one of connect, disconnect, plug, unplug, set-variable, install, exit-boot-services, unload";

// What the readers share while they walk the list: the platform as the actions so far leave it.
struct ActionContext {
  Reader& R;
  const Scenario& S;
  const DeviceNames& Names;
  std::vector<bool> Present;  // each top-level device at this point
  std::set<std::string> OutputGone;  // outputs unplugged while their adapter stays
  bool Unloaded = false;      // the image's unload function has run
};

// Each reader checks one action's keys and fills in Action; false leaves the action out.
using ActionReader = bool (*)(const json& Item, const std::string& Where, const std::string& Word, ActionContext& C,
                              ActionSpec& Action);

bool ReadInstall(const json& Item, const std::string& Where, const std::string&, ActionContext& C, ActionSpec& Action) {
  Action.Kind = ActionKind::Install;
  C.R.CheckKeys(Item, Where, {"action", "protocol"});
  std::string Words;
  for (const PlatformProtocolWord& W : kPlatformProtocols) Words += (Words.empty() ? "" : ", ") + std::string(W.Word);
  auto Protocol = C.R.String(Item, Where, "protocol", true, ("one of " + Words).c_str());
  if (!Protocol) return false;
  auto Word = std::find_if(kPlatformProtocols.begin(), kPlatformProtocols.end(),
                           [&](const PlatformProtocolWord& W) { return *Protocol == W.Word; });
  if (Word == kPlatformProtocols.end()) {
    C.R.Error(Join(Where, "protocol"), "unknown protocol " + Quoted(*Protocol) + "; expected one of " + Words);
    return false;
  }
  if (Word->Smm && C.S.Platform.Smm.Mode == SmmMode::None) {
    C.R.Error(Join(Where, "protocol"), Quoted(*Protocol) + " is installed in the SMM protocol database; "
                                       "this platform has none (give \"smm\")");
    return false;
  }
  Action.Protocol = Word->Protocol;
  return true;
}

bool ReadExitBootServices(const json& Item, const std::string& Where, const std::string&, ActionContext& C,
                          ActionSpec& Action) {
  Action.Kind = ActionKind::ExitBootServices;
  C.R.CheckKeys(Item, Where, {"action"});
  return true;
}

bool ReadUnload(const json& Item, const std::string& Where, const std::string&, ActionContext& C, ActionSpec& Action) {
  Action.Kind = ActionKind::Unload;
  C.R.CheckKeys(Item, Where, {"action"});
  // The firmware frees an image once its unload function has run.
  if (C.S.Platform.Services.UnloadHandler) {
    if (C.Unloaded) C.R.Error(Join(Where, "action"), "the image is already unloaded at this point; it is unloaded once");
    C.Unloaded = true;
  } else {
    C.R.Warn(Join(Where, "action"), "the image has no unload function (\"services\": {\"unload-handler\": true} "
                                    "builds it with one), so the firmware refuses the unload and no finaliser runs");
  }
  return true;
}

bool ReadSetVariable(const json& Item, const std::string& Where, const std::string&, ActionContext& C,
                     ActionSpec& Action) {
  Action.Kind = ActionKind::SetVariable;
  C.R.CheckKeys(Item, Where, {"action", "name", "value"});
  auto Name = C.R.String(Item, Where, "name", true, "the variable's name, such as ConOut");
  auto Value = Item.find("value");
  if (Value == Item.end()) {
    C.R.Error(Join(Where, "value"), "missing; expected a device path in text form, an object, or null to delete the variable");
  } else if (Name && C.R.ValidVariableName(*Name)) {
    if (Value->is_null()) {
      Action.Variable.Name = *Name;
      Action.Variable.Guid = kGlobalVariableGuid;
      Action.Variable.Delete = true;
    } else if (auto Var = C.R.VariableValue(*Name, *Value, Join(Where, "value"))) {
      Action.Variable = std::move(*Var);
    }
    if (!IsConsoleVariable(*Name)) {
      C.R.Warn(Join(Where, "name"), Quoted(*Name) + " is not a console variable (ConIn, ConOut, ErrOut, "
                                    "ConInDev, ConOutDev, ErrOutDev); the driver never reads it");
    }
  } else if (Name) {
    C.R.Error(Join(Where, "name"), "expected a variable name of printable ASCII characters, such as ConOut");
  }
  return true;
}

// The presence a plug or unplug of one device asks for and leaves; Plug: bring it, else take it.
void Bring(ActionContext& C, const std::string& At, size_t D, bool Plug) {
  if (Plug && C.Present[D]) C.R.Error(At, Quoted(C.S.Devices[D].Name) + " is already present at this point");
  if (!Plug && !C.Present[D]) {
    C.R.Error(At, Quoted(C.S.Devices[D].Name) + " is not present at this point "
                  "(it starts with \"present\": false or was unplugged)");
  }
  C.Present[D] = Plug;
  // An adapter comes and goes with all of its outputs.
  for (const OutputSpec& O : C.S.Devices[D].Outputs) C.OutputGone.erase(O.Name);
  for (const ControllerSpec& Ctrl : C.S.Devices[D].Controllers) {
    for (const OutputSpec& O : Ctrl.Outputs) C.OutputGone.erase(O.Name);
  }
}

// plug and unplug of a group: each of its devices, in scenario order.
void ReadGroupAction(const json& Item, const std::string& Where, ActionContext& C, ActionSpec& Action) {
  auto Group = C.R.String(Item, Where, "group", true, "the name of a group of devices");
  if (!Group) return;
  Action.Device = *Group;
  for (size_t D = 0; D < C.S.Devices.size(); D++) {
    if (C.S.Devices[D].Group != *Group) continue;
    Action.Members.push_back(C.S.Devices[D].Name);
    Bring(C, Join(Where, "group"), D, Action.Kind == ActionKind::Plug);
  }
  if (Action.Members.empty()) C.R.Error(Join(Where, "group"), "no device is in the group " + Quoted(*Group));
}

// plug and unplug of one graphics output: the display comes and goes, its adapter stays.
void ReadOutputAction(const std::string& At, const std::string& Name, size_t D, ActionContext& C, ActionKind Kind) {
  const bool Plug = Kind == ActionKind::Plug;
  if (!C.Present[D]) {
    C.R.Error(At, Quoted(Name) + " is an output of " + Quoted(C.S.Devices[D].Name) + ", which is not present at this point");
  } else if (Plug && !C.OutputGone.count(Name)) {
    C.R.Error(At, Quoted(Name) + " is already present at this point");
  } else if (!Plug && C.OutputGone.count(Name)) {
    C.R.Error(At, Quoted(Name) + " is not present at this point (its display was unplugged)");
  }
  if (Plug) C.OutputGone.erase(Name);
  else C.OutputGone.insert(Name);
}

// connect, disconnect, plug and unplug: a device by name, followed through its presence; plug
// and unplug also take a whole group, or a single output of an adapter.
bool ReadDeviceAction(const json& Item, const std::string& Where, const std::string& Word, ActionContext& C,
                      ActionSpec& Action) {
  static const std::map<std::string, ActionKind> Kinds = {
      {"connect", ActionKind::Connect}, {"disconnect", ActionKind::Disconnect},
      {"plug", ActionKind::Plug}, {"unplug", ActionKind::Unplug}};
  Action.Kind = Kinds.at(Word);
  const bool Whole = Action.Kind == ActionKind::Plug || Action.Kind == ActionKind::Unplug;
  if (Whole) C.R.CheckKeys(Item, Where, {"action", "device", "group"});
  else C.R.CheckKeys(Item, Where, {"action", "device"});
  if (Whole && Item.contains("group")) {
    if (Item.contains("device")) C.R.Error(Join(Where, "group"), "give either \"device\" or \"group\", not both");
    else ReadGroupAction(Item, Where, C, Action);
    return true;
  }
  auto Device = C.R.String(Item, Where, "device", Whole,
                           Whole ? "the name of a device, or \"group\" and the name of a group"
                                 : "the name of a device (omit for every device)");
  if (!Device) return true;
  Action.Device = *Device;
  auto Named = C.Names.find(*Device);
  if (Named == C.Names.end()) {
    C.R.Error(Join(Where, "device"), "no device is named " + Quoted(*Device));
    return true;
  }
  const size_t D = Named->second.Device;
  if (Whole && Named->second.Output) {
    ReadOutputAction(Join(Where, "device"), *Device, D, C, Action.Kind);
  } else if (Whole && !Named->second.TopLevel) {
    C.R.Error(Join(Where, "device"), Quoted(*Device) + " is part of " + Quoted(C.S.Devices[D].Name) +
                                         "; plug and unplug take a whole device, a group or an output");
  } else if (Whole) {
    Bring(C, Join(Where, "device"), D, Action.Kind == ActionKind::Plug);
  } else if (!C.Present[D]) {
    C.R.Error(Join(Where, "device"), Quoted(C.S.Devices[D].Name) + " is not present at this point "
                                     "(it starts with \"present\": false or was unplugged)");
  } else if (C.OutputGone.count(*Device)) {
    C.R.Error(Join(Where, "device"), Quoted(*Device) + " is not present at this point (its display was unplugged)");
  }
  return true;
}

const std::map<std::string, ActionReader> kReaders = {
    {"connect", ReadDeviceAction}, {"disconnect", ReadDeviceAction},  {"plug", ReadDeviceAction},
    {"unplug", ReadDeviceAction},  {"set-variable", ReadSetVariable}, {"install", ReadInstall},
    {"exit-boot-services", ReadExitBootServices}, {"unload", ReadUnload}};

}  // namespace

void ReadActions(const json& Root, Reader& R, Scenario& S, const DeviceNames& Names) {
  auto It = Root.find("actions");
  if (It == Root.end()) return;
  if (!It->is_array()) {
    R.Error("actions", "expected an array of actions, found " + TypeName(*It));
    return;
  }
  if (It->size() > kMaxActions) {
    R.Error(Index("actions", kMaxActions),
            "more than " + std::to_string(kMaxActions) + " actions; a session to replay has a few dozen");
    return;
  }
  ActionContext C{R, S, Names, {}, {}};
  for (const DeviceSpec& D : S.Devices) C.Present.push_back(D.Present);
  for (size_t I = 0; I < It->size(); I++) {
    const json& Item = (*It)[I];
    std::string Where = Index("actions", I);
    if (!Item.is_object()) {
      R.Error(Where, "expected an object such as {\"action\": \"connect\"}, found " + TypeName(Item));
      continue;
    }
    auto Kind = R.String(Item, Where, "action", true, kActionWords);
    if (!Kind) continue;
    auto Found = kReaders.find(*Kind);
    if (Found == kReaders.end()) {
      R.CheckKeys(Item, Where, {"action", "device"});
      R.Error(Join(Where, "action"), "unknown action " + Quoted(*Kind) + "; expected " + kActionWords);
      continue;
    }
    ActionSpec Action;
    if (Found->second(Item, Where, *Kind, C, Action)) S.Actions.push_back(std::move(Action));
  }
}

}  // namespace pctool::scenario
