// The "actions" key: what is played on the platform, in order, checked against the devices
// present at each point.
#include "tool/scenario/ScenarioReader.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tool/platform/PlatformSpec.h"

namespace pctool::scenario {

// Reads each entry of the "actions" array into an ActionSpec appended to S.Actions, in file order,
// choosing the branch by the "action" word: install, the two actions without arguments,
// set-variable, and last the four device actions. A local copy of each top-level device's
// "present" flag is updated as plug and unplug go by, so each device action is checked against the
// platform as it stands at that point, not as it starts. Device names are looked up in Names,
// which ReadDevices fills and must therefore run first. Errors go to the Reader and do not stop
// the loop, so every bad action in the file is reported.
constexpr const char* kActionWords =
    "one of connect, disconnect, plug, unplug, set-variable, install, exit-boot-services, unload";

void ReadActions(const json& Root, Reader& R, Scenario& S, const DeviceNames& Names) {
  if (auto It = Root.find("actions"); It != Root.end()) {
    if (!It->is_array()) {
      R.Error("actions", "expected an array of actions, found " + TypeName(*It));
    } else {
      // Indexed like S.Devices, which is also the index Names stores for a device and for each of
      // its parts.
      std::vector<bool> Present;
      for (const DeviceSpec& D : S.Devices) Present.push_back(D.Present);
      // Set by the first unload on an image with an unload function, so any later unload is an
      // error.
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
        if (!Kind) continue;
        if (*Kind == "install") {
          Action.Kind = ActionKind::Install;
          R.CheckKeys(Item, Where, {"action", "protocol"});
          std::string Words;
          // The words are joined with ", " once and used both as the hint for a missing protocol
          // and in the unknown-protocol message.
          for (const PlatformProtocolWord& W : kPlatformProtocols) Words += (Words.empty() ? "" : ", ") + std::string(W.Word);
          auto Protocol = R.String(Item, Where, "protocol", true, ("one of " + Words).c_str());
          if (!Protocol) continue;
          auto Word = std::find_if(kPlatformProtocols.begin(), kPlatformProtocols.end(),
                                   [&](const PlatformProtocolWord& W) { return *Protocol == W.Word; });
          if (Word == kPlatformProtocols.end()) {
            R.Error(Join(Where, "protocol"), "unknown protocol " + Quoted(*Protocol) + "; expected one of " + Words);
            continue;
          }
          // A protocol marked Smm needs a platform whose SMM mode is not None.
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
            // The error is reported but Unloaded stays set, so a third unload is reported as well.
            if (Unloaded) R.Error(Join(Where, "action"), "the image is already unloaded at this point; it is unloaded once");
            Unloaded = true;
          }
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
          if (Value == Item.end()) {
            R.Error(Join(Where, "value"), "missing; expected a device path in text form, an object, or null to delete the variable");
          } else if (Name && R.ValidVariableName(*Name)) {
            // null deletes: the variable is taken in the global-variable GUID with no data, and
            // its attributes stay 0.
            if (Value->is_null()) {
              Action.Variable.Name = *Name;
              Action.Variable.Guid = kGlobalVariableGuid;
              Action.Variable.Delete = true;
            } else if (auto Var = R.VariableValue(*Name, *Value, Join(Where, "value"))) {
              Action.Variable = std::move(*Var);
            }
            // The warning is given for deletions as well as writes.
            if (!IsConsoleVariable(*Name)) {
              R.Warn(Join(Where, "name"), Quoted(*Name) + " is not a console variable (ConIn, ConOut, ErrOut, "
                                          "ConInDev, ConOutDev, ErrOutDev); the driver never reads it");
            }
          } else if (Name) {
            R.Error(Join(Where, "name"), "expected a variable name of printable ASCII characters, such as ConOut");
          }
          // Pushed even when parts were rejected; the recorded errors already keep the whole
          // scenario from loading.
          S.Actions.push_back(std::move(Action));
          continue;
        }
        // Only the four device actions remain, so besides the action word the item may carry a
        // device and nothing else.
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
        // Plug and unplug need a device; connect and disconnect without one act on every present
        // device, and Device stays empty.
        bool Whole = Action.Kind == ActionKind::Plug || Action.Kind == ActionKind::Unplug;
        auto Device = R.String(Item, Where, "device", Whole,
                               Whole ? "the name of a device" : "the name of a device (omit for every device)");
        if (Device) {
          Action.Device = *Device;
          auto Named = Names.find(*Device);
          if (Named == Names.end()) {
            R.Error(Join(Where, "device"), "no device is named " + Quoted(*Device));
          } else if (Whole && !Named->second.TopLevel) {
            R.Error(Join(Where, "device"), Quoted(*Device) + " is part of " + Quoted(S.Devices[Named->second.Device].Name) +
                                               "; plug and unplug take a whole device");
          } else {
            size_t D = Named->second.Device;
            if (Action.Kind == ActionKind::Plug) {
              // Presence is set even after the error, so later actions are checked as if the plug
              // had happened.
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
}

}  // namespace pctool::scenario
