// One scenario run: the simulator, the driver loaded into it, the platform's devices and the
// report as it grows. Runner.cpp plays the run from start to end; the devices on the platform, the
// actions, the reasons given for the driver's decisions and the views of the firmware's state at
// the end each have a file of their own (RunPlatform, RunActions, RunReasons, RunViews).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/DriverHost.h"
#include "sim/Devices.h"
#include "sim/Firmware.h"
#include "sim/HiiDatabase.h"
#include "sim/HiiString.h"
#include "tool/run/ChainWatcher.h"
#include "tool/run/PlatformServices.h"
#include "tool/report/Report.h"
#include "tool/scenario/Scenario.h"
#include "uefi/protocol/ComponentName.h"

namespace pctool::runner {

std::string Narrow(const char16_t* Text);
std::string Narrow(const std::u16string& Text);
std::u16string Wide(const std::string& Text);
// "ConsoleIn", "ConsoleOut", "StandardError" for the console tags; none for anything else.
std::optional<std::string> TagName(const EFI_GUID& Guid);
// A protocol as the views name it: a word for those the tool knows, else the GUID.
std::string ProtocolName(const EFI_GUID& Guid);
// Every language code listed by a component-name record: three-letter runs, or ';'-separated.
std::vector<std::string> Languages(const EFI_COMPONENT_NAME_PROTOCOL* Record, bool Iso639);
sim::DevicePath ToSim(const std::vector<uint8_t>& Bytes);
// The nodes Child adds below Parent, as a path of their own.
sim::DevicePath Below(const DevicePathSpec& Parent, const DevicePathSpec& Child);
uint32_t ControllerNumber(const DevicePathSpec& Path);

// Keeps the tool's own look at the firmware (the driver's lookups run for the report, the records
// read back) out of the call log while it lives.
class UnloggedLook {
 public:
  explicit UnloggedLook(sim::Firmware& F) : F_(F) { F_.PauseCallLog(true); }
  ~UnloggedLook() { F_.PauseCallLog(false); }
  UnloggedLook(const UnloggedLook&) = delete;
  UnloggedLook& operator=(const UnloggedLook&) = delete;

 private:
  sim::Firmware& F_;
};

class Run {
 public:
  explicit Run(const Scenario& S, std::optional<size_t> AfterAction = std::nullopt, bool Trace = false)
      : S_(S), AfterAction_(AfterAction), Trace_(Trace) {
    for (const DeviceSpec& D : S_.Devices) {
      if (D.Path) PathByName_[D.Name] = D.Path->Bytes;
      for (const OutputSpec& O : D.Outputs) PathByName_[O.Name] = O.Path.Bytes;
      for (const ControllerSpec& C : D.Controllers) {
        PathByName_[C.Name] = C.Path.Bytes;
        for (const OutputSpec& O : C.Outputs) PathByName_[O.Name] = O.Path.Bytes;
      }
    }
  }

  Report Go();

 private:
  std::optional<HiiListReport> HiiSection();

  struct Live {
    std::string Device;  // scenario name
    std::string Name;    // handle name in the simulator
    EFI_HANDLE Parent = nullptr;
    EFI_GUID ParentBus{};
    std::string HeldBy;
  };

  // What a handle is, for the views: a scenario device, one of this driver's bindings, or
  // another driver.
  std::pair<std::string, std::string> Identity(EFI_HANDLE H);

  // A handle as the views name it: "h7 keyboard", "h2 text-output binding".
  std::string Labelled(EFI_HANDLE H);

  FirmwareViews Views();
  // The bytes of the hex view: flash regions, the script table, lock boxes (RunHex.cpp).
  HexViewData HexSection(const Report& R);

  // The calls logged since the last phase, named while their handles still exist.
  void TracePhase(const std::string& Phase, Report& R);

  // ConIn, ConOut and ErrOut instance by instance, with the devices each lists and their state.
  std::vector<ConsoleInstanceReport> ConsoleSection(const std::vector<TagState>& Tags);

  DriverReport DriverSection(const host::LoadedDriver& Driver);

  std::vector<HandleReport> PlatformSection();

  void Register(sim::Device& Model, const std::string& Name, sim::Device* Parent,
                const std::string& HeldBy);

  void Create(size_t Index);

  // A device's handles in creation order: the device, then what belongs to it.
  std::vector<EFI_HANDLE> HandlesOf(const std::string& Name);

  std::vector<EFI_HANDLE> LiveHandles();

  // Takes a device off the platform the way its bus driver would: its children first, each
  // releasing its parent, then each protocol, the console protocols before the device path so
  // that the drivers' Stop still finds the path.
  EFI_STATUS Remove(const std::string& Name);

  std::map<std::pair<std::u16string, std::string>, std::vector<uint8_t>> Snapshot();

  std::string DeviceOf(EFI_HANDLE H);
  std::string NameOf(EFI_HANDLE H);
  // Another agent by what it is: the platform's graphics driver, or a driver a device names.
  std::string AgentName(EFI_HANDLE Agent);
  std::string BindingOf(EFI_HANDLE Agent);
  std::string HolderOf(EFI_HANDLE Controller, EFI_HANDLE Agent);

  std::optional<std::vector<uint8_t>> PathOf(EFI_HANDLE H);

  // The refusal of Supported, from its status and the handle as it is.
  std::string Refusal(EFI_HANDLE H, const std::string& Binding, const std::string& Status);

  // Why a successful Start decided what it did: the driver's two questions, answered with its
  // own predicates on the path and on the console variables as they were when the action began.
  ReasonReport StartReason(EFI_HANDLE H, const std::string& Binding,
                           const std::map<std::pair<std::u16string, std::string>, std::vector<uint8_t>>& Before);

  // The adapter whose graphics outputs the driver records in place of a text display's own path:
  // the path leads to a graphics output and to PCI I/O, as the driver's LocateDevicePath finds.
  std::string ExpansionAdapter(const std::vector<uint8_t>& Path);

  std::string NameOfDevice(EFI_HANDLE H);

  DispatchReport Row(const sim::CallRecord& Call);

  ActionReport Perform(const ActionSpec& A, size_t Index);

  // UnloadImage as the firmware performs it: the image's unload function, when it has one. The
  // driver's is ImageUnload, which runs the finaliser chain; it is run here with the watcher
  // attached, as ImageUnload would run it.
  EFI_STATUS Unload();

  const Scenario& S_;
  std::optional<size_t> AfterAction_;  // the actions to perform; none: all
  bool Trace_ = false;
  size_t TraceMark_ = 0;  // calls of the log already traced
  // Events as the trace names them ("event 3"), numbered as they are created.
  std::map<const void*, size_t> TraceEvents_;
  size_t TraceEventCount_ = 0;
  std::string TraceEvent(const void* Event);
  sim::Firmware F_;
  // Platform firmware has an HII database and string protocol.
  sim::HiiDatabase HiiDatabase_{F_};
  sim::HiiString HiiString_{F_, HiiDatabase_};
  std::unique_ptr<PlatformServices> Services_;
  std::unique_ptr<ChainWatcher> Chain_;
  std::string FinalisersRan_;
  host::LoadedDriver Driver_;
  std::unique_ptr<sim::Platform> Platform_;
  std::map<EFI_HANDLE, Live> Known_;
  std::map<std::string, EFI_HANDLE> ByName_;
  std::vector<EFI_HANDLE> Order_;
  std::map<std::string, std::vector<uint8_t>> PathByName_;
  std::vector<HandleReport> Handles_;
  // The text screens of the platform's devices, by scenario name (the latest handle of each).
  std::vector<std::pair<std::string, std::pair<EFI_HANDLE, sim::ScreenModel*>>> Screens_;
};

}  // namespace pctool::runner
