// The scenario as a plan the real-firmware harness plays (e2e/harness/PlatformPlan.h), and what of it the
// harness refuses, each at its JSON path.
#include "tool/boot/BootPlatform.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "e2e/host/PlanWriter.h"
#include "tool/boot/BootPlanDatabaseFlash.h"
#include "tool/boot/BootPlanFirmware.h"
#include "tool/text/Text.h"

namespace pctool {
namespace {

// What the harness can carry in a report field (e2e/harness/PlatformPlan.cpp checks the same).
bool PlayableName(const std::string& Name, size_t Limit) {
  // Accepts a name of 1 to Limit characters, each above the blank and below 0x7F, excluding '='
  // and ','. For example, "disk0" passes, "my disk" fails on the blank, and an empty name fails.
  return !Name.empty() && Name.size() <= Limit && std::all_of(Name.begin(), Name.end(), [](char C) {
           return C > 0x20 && C < 0x7F && C != '=' && C != ',';
         });
}

// One plan device: a scenario device, one of its outputs, one of its controllers, or a
// controller's output. Parent is the owner's index in Handles_, or NoDevice for a top-level
// device. Carries is a mask of e2e::Carries* bits.
struct Handle {
  std::string Name;
  std::string Where;  // JSON path of the handle's object
  uint8_t Carries = 0;
  int Parent = e2e::NoDevice;
  std::vector<uint8_t> Path;  // empty: no device path
  uint8_t Flags = 0;          // e2e::PlanDeviceFlags
};

// Single use: Build runs every check, then writes the plan. S_ is held by reference, so the
// scenario must outlive the Planner.
class Planner {
 public:
  explicit Planner(const Scenario& S) : S_(S) {}

  // All four checks run before any early return, so every refusal is reported at once.
  // CollectHandles must run before the write loop, which reads Handles_.
  BootPlan Build() {
    CheckPlatformKeys();
    CollectHandles();
    CheckVariables();
    CheckActions();
    // Returning before any Writer exists keeps Bytes empty whenever Errors is not.
    if (!Plan_.Errors.empty()) return std::move(Plan_);

    // An unplayable scenario name is not an error here: PlatformName substitutes "scenario".
    e2e::PlanWriter Writer(PlatformName());
    if (Plan_.UnloadImage) Writer.AddImage(e2e::PlanImageUnloadHandler);
    for (size_t Index = 0; Index < Handles_.size(); Index++) {
      const Handle& H = Handles_[Index];
      Writer.AddDevice(H.Name, H.Path, H.Carries, H.Parent);
      // The number passed to AddDeviceState is the handle's index in Handles_. That is the order
      // AddDevice is called in, and the order of Plan_.Devices.
      if (H.Flags != 0) Writer.AddDeviceState(static_cast<int>(Index), H.Flags);
      Plan_.Devices.push_back(H.Name);
      // Order_ starts with the present handles in creation order. Absent ones enter it only when a
      // plug action creates them.
      if ((H.Flags & e2e::PlanDeviceAbsent) == 0) Order_.push_back(static_cast<int>(Index));
    }
    for (const VariableSpec& V : S_.Variables) {
      Writer.AddVariable(V.Name, V.Guid, V.Attributes, V.Data, e2e::PlanVariableInitial);
    }
    WriteFirmwareServices(S_, Writer);
    if (S_.Platform.Hobs) {
      Writer.AddHobList();
      for (const GuidDataSpec& Hob : *S_.Platform.Hobs) Writer.AddHob(Hob.Guid, Hob.Data);
    }
    for (const GuidDataSpec& Entry : S_.Platform.ConfigurationTable) Writer.AddTableEntry(Entry.Guid, Entry.Data);
    WriteConsoleParts(S_, Writer);
    PlanDatabaseAndFlash(S_, Writer);
    // Each set-variable step names the count of variables before it. With 3 initial variables, the
    // first set-variable action passes 3 and the next passes 4.
    int Variables = static_cast<int>(S_.Variables.size());
    // Step 0 is the "start" snapshot. From here on, Steps is the number the next step gets.
    Writer.AddStep(e2e::Action::Snapshot, 0);
    size_t Steps = 1;
    for (size_t Index = 0; Index < S_.Actions.size(); Index++) {
      const ActionSpec& A = S_.Actions[Index];
      // ActionSteps records [First, Steps) and excludes the trailing snapshot. For example, a
      // first action connecting two handles writes steps 1 and 2, records {1, 3}, and its snapshot
      // is step 3.
      const int First = static_cast<int>(Steps);
      if (A.Kind == ActionKind::Install) {
        // Any protocol other than Awaited becomes DxeReadyToLock. CheckActions has already refused
        // every other protocol, so only those two reach this line.
        Writer.AddStep(e2e::Action::Install, A.Protocol == PlatformProtocol::Awaited ? e2e::PlanProtocolAwaited
                                                                                     : e2e::PlanProtocolDxeReadyToLock);
        Steps++;
      } else if (A.Kind == ActionKind::ExitBootServices || A.Kind == ActionKind::Unload) {
        Writer.AddStep(A.Kind == ActionKind::Unload ? e2e::Action::Unload : e2e::Action::ExitBootServices, 0);
        Steps++;
      } else if (A.Kind == ActionKind::SetVariable) {
        const VariableSpec& V = A.Variable;
        // A deletion is written with attributes 0 and no data.
        Writer.AddVariable(V.Name, V.Guid, V.Delete ? 0 : V.Attributes, V.Delete ? std::vector<uint8_t>{} : V.Data,
                           e2e::PlanVariableStep);
        Writer.AddStep(e2e::Action::SetVariable, Variables++);
        Steps++;
      } else if (A.Kind == ActionKind::Plug) {
        // As `pcon run` plugs a device: it and what belongs to it are created, then connected.
        std::vector<int> Targets;
        for (size_t Index = 0; Index < Handles_.size(); Index++) {
          // Targets are the named device and every handle whose parent chain reaches it, in
          // Handles_ order, so each parent comes before its children. An unknown name gives Root
          // NoDevice, and then no targets.
          if (Below(static_cast<int>(Index), Root(A.Device))) Targets.push_back(static_cast<int>(Index));
        }
        for (int T : Targets) {
          Writer.AddStep(e2e::Action::Plug, T);
          // Erasing and re-appending moves a re-plugged handle to the end of Order_. A later
          // connect of every device then treats it as created last.
          std::erase(Order_, T);
          Order_.push_back(T);
          Steps++;
        }
        // Called after Order_ is updated, so the connects cover exactly the handles just plugged,
        // in their new order.
        for (int T : HandlesOf(A.Device)) {
          Writer.AddStep(e2e::Action::Connect, T);
          Steps++;
        }
      } else if (A.Kind == ActionKind::Unplug) {
        const std::vector<int> Targets = HandlesOf(A.Device);
        // Reverse of creation order: outputs and controllers, which follow their device in Order_,
        // go before it. Removing them from Order_ keeps later connects from reaching them.
        for (auto It = Targets.rbegin(); It != Targets.rend(); ++It) {
          Writer.AddStep(e2e::Action::Unplug, *It);
          std::erase(Order_, *It);
          Steps++;
        }
      } else {
        const std::vector<int> Targets = HandlesOf(A.Device);
        const bool Connect = A.Kind == ActionKind::Connect;
        // Connect walks Targets forward, disconnect walks it backward. With Targets {0,1,2},
        // connect plays 0,1,2 and disconnect plays 2,1,0.
        for (size_t T = 0; T < Targets.size(); T++) {
          Writer.AddStep(Connect ? e2e::Action::Connect : e2e::Action::Disconnect,
                         Targets[Connect ? T : Targets.size() - 1 - T]);
          Steps++;
        }
      }
      Plan_.ActionSteps.push_back({First, static_cast<int>(Steps)});
      // Snapshots are numbered from 1 after actions ("action-N"); 0 is the start snapshot.
      Writer.AddStep(e2e::Action::Snapshot, static_cast<int>(Index + 1));
      Steps++;
    }
    // Checked only once every step is written, because each action's step count depends on the
    // handles installed at that point. The snapshots are included. No Bytes are kept.
    if (Steps > e2e::MaxPlanSteps) {
      Error("actions", "the actions make " + std::to_string(Steps) + " harness steps (each device connected or "
                       "disconnected, and a snapshot after each action); the harness holds " +
                           std::to_string(e2e::MaxPlanSteps));
      return std::move(Plan_);
    }
    Plan_.Bytes = Writer.Bytes();
    // The size limit applies to the finished bytes. Clearing them keeps Bytes empty alongside the
    // error. The empty path names the whole scenario.
    if (Plan_.Bytes.size() > e2e::MaxPlanBytes) {
      Plan_.Bytes.clear();
      Error("", "the platform takes more than the harness's " + std::to_string(e2e::MaxPlanBytes / 1024) + " KiB");
    }
    return std::move(Plan_);
  }

 private:
  // Where is the JSON path the error is reported at.
  void Error(const std::string& Where, const std::string& Message) { Plan_.Errors.push_back({Where, Message}); }

  std::string PlatformName() const {
    return PlayableName(S_.Name, e2e::MaxPlanNameLength) ? S_.Name : std::string("scenario");
  }

  void CheckPlatformKeys() {
    const PlatformSpec& P = S_.Platform;
    CheckHobsAndTable();
    CheckDatabaseAndFlash(S_, Plan_.Errors);
    // Any timer that is absent or has a setting of its own is refused. Only a present, plain timer
    // passes.
    if (!P.Timer.Present || P.Timer.NeverCounts || P.Timer.ControlWord || P.Timer.Count) {
      Error("timer", "the timer is QEMU's own 8254 under U-Boot; the harness cannot change it");
    }
    if (P.Smm.Mode == SmmMode::Inside) {
      Error("smm", "the image would run inside SMM, which neither QEMU's U-Boot nor the harness has: "
                         "U-Boot starts it as a boot-service driver, so its SMM branches cannot run there");
    }
    CheckFirmwareServices(S_, Plan_.Errors);
    // An image with its unload function is one the build makes for this (never shipped).
    Plan_.UnloadImage = P.Services.UnloadHandler;
    const FlashPlatformSpec& F = P.FlashParts;
    // Nothing at 00:1f.5 is what q35 is; a controller there is not.
    if (F.Controller && F.Controller->Present) {
      Error("spi-controller", "q35 has no device at 00:1f.5, and the harness plays none");
    }
    // Console refusals are appended with their own JSON paths unchanged.
    for (const ScenarioError& E : CheckConsoleParts(S_)) Error(E.Where, E.Message);
  }

  // The harness publishes the HOB list and the table entries as a PI firmware's core would. The
  // scenario reader already holds each to 4096 bytes and the table to one entry per GUID, none
  // the HOB list's; the harness's counts remain.
  void CheckHobsAndTable() {
    const PlatformSpec& P = S_.Platform;
    // Hobs is optional. When it is not given, Build writes no HOB list. When it is given but
    // empty, Build writes an empty HOB list.
    if (P.Hobs && P.Hobs->size() > e2e::MaxPlanHobs) {
      Error("hobs", std::to_string(P.Hobs->size()) + " HOBs; the harness holds " + std::to_string(e2e::MaxPlanHobs));
    }
    if (P.ConfigurationTable.size() > e2e::MaxPlanTableEntries) {
      Error("configuration-table", std::to_string(P.ConfigurationTable.size()) + " entries; the harness holds " +
                                       std::to_string(e2e::MaxPlanTableEntries));
    }
  }

  void AddHandle(const std::string& Name, const std::string& Where, uint8_t Carries, int Parent,
                 const std::vector<uint8_t>& Path, uint8_t Flags) {
    // The handle is recorded even when its name or path is refused. This keeps later indexes, and
    // the parents that CollectHandles computes from them, consistent. The errors stop Build before
    // anything is written.
    if (!PlayableName(Name, e2e::MaxPlanNameLength)) {
      Error(Where + ".name", "the harness reports a name of 1 to " + std::to_string(e2e::MaxPlanNameLength) +
                                 " printable characters without blanks, '=' or ','");
    }
    if (Path.size() > e2e::MaxPlanPathBytes) {
      Error(Where + ".path", "a device path longer than the harness's " + std::to_string(e2e::MaxPlanPathBytes) + " bytes");
    }
    Handles_.push_back({Name, Where, Carries, Parent, Path, Flags});
  }

  // Numbers handles as the device, its outputs, then each controller followed by that controller's
  // outputs. For example, a device with 2 outputs and one controller with 1 output gives device 0,
  // outputs 1 and 2 (parent 0), controller 3 (parent 0), and output 4 (parent 3).
  void CollectHandles() {
    for (size_t Index = 0; Index < S_.Devices.size(); Index++) {
      const DeviceSpec& D = S_.Devices[Index];
      const std::string Where = At("devices", Index);
      // Outputs and controllers inherit only the device's absence. PlanDeviceHeld goes on the
      // device's own handle alone.
      const uint8_t Absent = D.Present ? 0 : e2e::PlanDeviceAbsent;
      const uint8_t Flags = Absent | (D.HeldBy.empty() ? 0 : e2e::PlanDeviceHeld);
      uint8_t Carries = 0;
      // A graphics adapter carries only PCI I/O; its TextIn and TextOut are ignored.
      if (D.Kind == DeviceKind::GraphicsAdapter) {
        Carries = e2e::CarriesPciIo;
      } else {
        if (D.TextIn) Carries |= e2e::CarriesTextIn;
        if (D.TextOut) Carries |= e2e::CarriesTextOut;
      }
      // Taken before AddHandle, so this is the device's own index, which its outputs and
      // controllers use as parent.
      const int Device = static_cast<int>(Handles_.size());
      AddHandle(D.Name, Where, Carries, e2e::NoDevice, D.Path ? D.Path->Bytes : std::vector<uint8_t>{}, Flags);
      auto Outputs = [&](const std::vector<OutputSpec>& List, const std::string& ListWhere, int Parent) {
        for (size_t O = 0; O < List.size(); O++) {
          const OutputSpec& Output = List[O];
          uint8_t Has = 0;
          if (Output.GraphicsOutput) Has |= e2e::CarriesGop;
          if (Output.TextDisplay) Has |= e2e::CarriesTextOut;
          AddHandle(Output.Name, At(ListWhere, O), Has, Parent, Output.Path.Bytes, Absent);
        }
      };
      Outputs(D.Outputs, Where + ".outputs", Device);
      for (size_t C = 0; C < D.Controllers.size(); C++) {
        const ControllerSpec& Controller = D.Controllers[C];
        const std::string ControllerWhere = At(Where + ".controllers", C);
        // Likewise the controller's own index, used as parent for its outputs.
        const int Number = static_cast<int>(Handles_.size());
        AddHandle(Controller.Name, ControllerWhere, e2e::CarriesBus, Device, Controller.Path.Bytes, Absent);
        Outputs(Controller.Outputs, ControllerWhere + ".outputs", Number);
      }
    }
    // The total is checked after every handle is added, alongside any per-handle errors.
    if (Handles_.size() > e2e::MaxPlanDevices) {
      Error("devices", "the devices, outputs and controllers make " + std::to_string(Handles_.size()) +
                           " handles; the harness holds " + std::to_string(e2e::MaxPlanDevices));
    }
  }

  void CheckVariable(const VariableSpec& V, const std::string& Where) {
    // An over-long name gets only the length error. Otherwise PlayableName decides, and an empty
    // name fails there.
    if (V.Name.size() > e2e::MaxPlanVariableNameLength) {
      Error(Where, "a variable name longer than the harness's " + std::to_string(e2e::MaxPlanVariableNameLength) +
                       " characters");
    } else if (!PlayableName(V.Name, e2e::MaxPlanVariableNameLength)) {
      Error(Where, "the harness reports a variable name without blanks, '=' or ','");
    }
    if (V.Data.size() > e2e::MaxPlanVariableData) {
      Error(Where, "variable data longer than the harness's " + std::to_string(e2e::MaxPlanVariableData) + " bytes");
    }
  }

  void CheckVariables() {
    // Initial variables are reported at a path keyed by name, not by position.
    for (const VariableSpec& V : S_.Variables) CheckVariable(V, "variables." + V.Name);
  }

  void CheckActions() {
    // Starts at the initial count and grows with each accepted set-variable action. This follows
    // the numbering Build gives set-variable steps.
    size_t Variables = S_.Variables.size();
    std::optional<size_t> Ended;  // the action that ended boot services
    for (size_t Index = 0; Index < S_.Actions.size(); Index++) {
      const ActionSpec& A = S_.Actions[Index];
      const std::string Where = At("actions", Index);
      // Every action after ExitBootServices is refused, a second ExitBootServices included. The
      // continue skips the switch, so a refused set-variable is not counted toward the limit.
      if (Ended) {
        Error(Where + ".action", std::string("boot services ended at actions[") + std::to_string(*Ended) +
                                     "]: real firmware has no " + ActionKindName(A.Kind) +
                                     " after ExitBootServices (its services are gone)");
        continue;
      }
      switch (A.Kind) {
        case ActionKind::Install:
          if (A.Protocol != PlatformProtocol::DxeReadyToLock && A.Protocol != PlatformProtocol::Awaited) {
            Error(Where + ".protocol", std::string("the harness installs dxe-ready-to-lock and awaited; ") +
                                           PlatformProtocolName(A.Protocol) +
                                           " goes into the SMM protocol database, which U-Boot does not have");
          }
          break;
        case ActionKind::ExitBootServices:
          Ended = Index;
          break;
        case ActionKind::Unload:
          break;
        case ActionKind::Connect:
        case ActionKind::Disconnect:
        case ActionKind::Plug:
        case ActionKind::Unplug:
          break;
        case ActionKind::SetVariable:
          CheckVariable(A.Variable, Where + ".name");
          Variables++;
          break;
        // Any action kind not listed above is refused.
        default:
          Error(Where + ".action", std::string("the harness does not play ") + ActionKindName(A.Kind));
          break;
      }
    }
    if (Variables > e2e::MaxPlanVariables) {
      Error("variables", "the variables and set-variable actions make " + std::to_string(Variables) +
                             " variables; the harness holds " + std::to_string(e2e::MaxPlanVariables));
    }
  }

  // Walks Parent links up from Child and includes Child itself. For example, with output 4 under
  // controller 3 under device 0, Below(4, 0) visits 4, 3, 0 and returns true. An Ancestor of
  // NoDevice is never matched, because the loop stops before comparing it.
  bool Below(int Child, int Ancestor) const {
    for (int Up = Child; Up != e2e::NoDevice; Up = Handles_[static_cast<size_t>(Up)].Parent) {
      if (Up == Ancestor) return true;
    }
    return false;
  }

  // The first handle with the name wins. NoDevice is returned when no handle has it.
  int Root(const std::string& Name) const {
    for (size_t Index = 0; Index < Handles_.size(); Index++) {
      if (Handles_[Index].Name == Name) return static_cast<int>(Index);
    }
    return e2e::NoDevice;
  }

  // As `pcon run` plays an action: every handle installed then, or the named one and what
  // belongs to it, in the order they were (last) created.
  std::vector<int> HandlesOf(const std::string& Name) const {
    // An empty name selects every installed handle. An unknown name selects none, since Top is
    // then NoDevice.
    std::vector<int> Out;
    const int Top = Root(Name);
    for (int Index : Order_) {
      if (Name.empty() || (Top != e2e::NoDevice && Below(Index, Top))) Out.push_back(Index);
    }
    return Out;
  }

  const Scenario& S_;
  BootPlan Plan_;
  std::vector<Handle> Handles_;
  std::vector<int> Order_;  // the handles installed, in the order they were (last) created
};

}  // namespace

// A fresh Planner per call, so no handles, order or errors carry over between scenarios.
BootPlan PlanForHarness(const Scenario& S) { return Planner(S).Build(); }

}  // namespace pctool
