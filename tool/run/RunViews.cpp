// What the report shows of the firmware once the run is over: the driver's bindings and names,
// its HII strings, and the handle, binding and screen views.
#include "tool/run/RunSession.h"

#include <set>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "console/DriverModel.h"
#include "hii/BootMessageStrings.h"
#include "sim/TextConsole.h"
#include "tool/devicepath/DevicePathText.h"
#include "tool/scenario/Explain.h"
#include "tool/run/Runner.h"
#include "tool/text/Text.h"
#include "tool/run/Views.h"

namespace pctool::runner {

// Finds the package list registered under StringPackageListGuid and returns no section when there
// is none. It makes one row per string id, with one text per language package in package order,
// and nullopt where a package lacks that id.
std::optional<HiiListReport> Run::HiiSection() {
  const sim::HiiDatabase::Registered* List = HiiDatabase_.FindByGuid(StringPackageListGuid);
  if (List == nullptr) return std::nullopt;
  HiiListReport Hii;
  Hii.Guid = sim::GuidText(List->List.Guid);
  // End starts at 1, so with no packages, or none reaching past id 1, no rows are made. With
  // packages whose EndId is 5 and 8, ids 1 to 7 are listed.
  EFI_STRING_ID End = 1;
  for (const sim::StringPackage& Package : List->List.Strings) {
    Hii.Languages.push_back(Package.Language);
    End = std::max(End, Package.EndId);
  }
  for (EFI_STRING_ID Id = 1; Id < End; Id++) {
    HiiStringRow Row;
    Row.Id = Id;
    for (const sim::StringPackage& Package : List->List.Strings) {
      auto Text = Package.Texts.find(Id);
      Row.Texts.push_back(Text == Package.Texts.end() ? std::nullopt
                                                      : std::optional(ReadableHiiText(Text->second)));
    }
    // A string counts as rewritten only when HiiString_ recorded a successful set on this list's
    // handle for the same id; failed sets leave the flag false.
    for (const auto& Set : HiiString_.Sets()) {
      if (Set.Handle == List->Handle && Set.Id == Id && !EFI_ERROR(Set.Status)) Row.Rewritten = true;
    }
    Hii.Strings.push_back(std::move(Row));
  }
  return Hii;
}

// What a handle is, for the views: a scenario device, one of this driver's bindings, or
// another driver.
std::pair<std::string, std::string> Run::Identity(EFI_HANDLE H) {
  // A device the run registered takes its Kind from the first platform report with the same device
  // name. A device without such a report falls back to "device".
  if (auto It = Known_.find(H); It != Known_.end()) {
    for (const HandleReport& Spec : Handles_) {
      if (Spec.Device == It->second.Device) return {Spec.Device, Spec.Kind};
    }
    return {It->second.Device, "device"};
  }
  // These checks run after the known-device lookup, so a handle registered as a device is never
  // labelled as a binding or a driver.
  if (H == TextInBinding.DriverBindingHandle) return {"text-input binding", "driver image"};
  if (H == TextOutBinding.DriverBindingHandle) return {"text-output binding", "driver"};
  if (Platform_ && H == Platform_->GraphicsDriverHandle()) return {"graphics driver", "driver"};
  // The other driver is named by every distinct HeldBy of the scenario's devices, comma-joined. A
  // name already in the text, even as part of a longer name, is not added again.
  if (Platform_ && H == Platform_->ForeignDriverHandle()) {
    std::string Names;
    for (const DeviceSpec& D : S_.Devices) {
      if (!D.HeldBy.empty() && Names.find(D.HeldBy) == std::string::npos) Names += (Names.empty() ? "" : ", ") + D.HeldBy;
    }
    return {Names.empty() ? "other driver" : Names, "driver"};
  }
  // Any other handle gets an empty name, so Labelled shows the bare handle name.
  return {"", "handle"};
}

// A handle as the views name it: "h7 keyboard", "h2 text-output binding".
std::string Run::Labelled(EFI_HANDLE H) {
  // For example, handle "h7" with identity "keyboard" gives "h7 keyboard"; an unidentified handle
  // gives just "h7".
  std::string Name = Identity(H).first;
  return F_.HandleName(H) + (Name.empty() ? "" : " " + Name);
}

// A first pass builds each handle's view and fills Managed: each agent mapped to the controllers
// it opened BY_DRIVER or BY_CHILD_CONTROLLER, listed once each in the order first seen. The
// drivers and bindings tables below read Managed, and the bindings loop erases the entries it
// uses.
FirmwareViews Run::Views() {
  FirmwareViews V;
  std::map<EFI_HANDLE, std::vector<EFI_HANDLE>> Managed;
  auto Manage = [&](EFI_HANDLE Agent, EFI_HANDLE Controller) {
    auto& List = Managed[Agent];
    if (std::find(List.begin(), List.end(), Controller) == List.end()) List.push_back(Controller);
  };
  for (EFI_HANDLE H : F_.Handles()) {
    HandleView View;
    View.Handle = F_.HandleName(H);
    std::tie(View.Name, View.Kind) = Identity(H);
    // When DevicePathToText cannot render the path, its raw bytes are shown in hex instead.
    if (auto Path = PathOf(H)) View.Path = DevicePathToText(*Path).value_or(HexText(*Path));
    for (const EFI_GUID& Guid : F_.Protocols(H)) {
      ProtocolView P{ProtocolName(Guid), sim::GuidText(Guid), {}};
      for (const sim::OpenRecord& Open : F_.OpenRecords(H, Guid)) {
        P.Openers.push_back({Labelled(Open.Agent), Open.Controller ? Labelled(Open.Controller) : "", Open.Attributes, Open.OpenCount});
        // Children are collected from BY_CHILD_CONTROLLER opens that name a controller, each child
        // handle listed once.
        if (Open.Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER && Open.Controller) {
          std::string Child = F_.HandleName(Open.Controller);
          if (std::find(View.Children.begin(), View.Children.end(), Child) == View.Children.end()) View.Children.push_back(Child);
        }
        if (Open.Attributes & (EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER)) Manage(Open.Agent, H);
      }
      View.Protocols.push_back(std::move(P));
    }
    V.Handles.push_back(std::move(View));
  }
  // The drivers table: each binding with its name as its component name gives it.
  std::map<EFI_HANDLE, std::set<EFI_HANDLE>> Children;
  // Counts distinct child controllers for each agent in a set. A binding with any children is
  // typed "bus" below; one with none is typed "device".
  for (EFI_HANDLE H : F_.Handles()) {
    for (const EFI_GUID& Guid : F_.Protocols(H)) {
      for (const sim::OpenRecord& Open : F_.OpenRecords(H, Guid)) {
        if (Open.Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER && Open.Controller) Children[Open.Agent].insert(Open.Controller);
      }
    }
  }
  for (EFI_HANDLE H : F_.HandlesWith(EFI_DRIVER_BINDING_PROTOCOL::Guid)) {
    auto* Binding = static_cast<EFI_DRIVER_BINDING_PROTOCOL*>(F_.Interface(H, EFI_DRIVER_BINDING_PROTOCOL::Guid));
    // Indexing Managed and Children with operator[] creates empty entries for bindings that hold
    // nothing, so their counts read 0. It also gives the bindings loop below an entry to erase for
    // every binding.
    DriverView D{F_.HandleName(H), Binding->Version, "", Managed[Binding->DriverBindingHandle].size(),
                 Children[Binding->DriverBindingHandle].size(), Identity(H).first, "(the simulator's)"};
    D.Type = D.Children != 0 ? "bus" : "device";
    if (auto* Name = static_cast<EFI_COMPONENT_NAME2_PROTOCOL*>(F_.Interface(H, EFI_COMPONENT_NAME2_PROTOCOL::Guid))) {
      const CHAR16* Text = nullptr;
      // The name is asked for in "en" only, and only from ComponentName2. On failure or a null
      // text, D.Name stays empty.
      if (!EFI_ERROR(Name->GetDriverName(Name, const_cast<CHAR8*>("en"), &Text)) && Text != nullptr) D.Name = Narrow(Text);
    }
    // The bindings of this driver's image: the host build of its sources, run by the tool.
    if (H == TextInBinding.DriverBindingHandle || H == TextOutBinding.DriverBindingHandle) {
      D.Image = "PlatformConsole.efi (its sources, built into pcon)";
    }
    V.Drivers.push_back(std::move(D));
  }
  for (const auto& [Address, A] : F_.LiveAllocations()) {
    V.Memory.push_back({A.Sequence, MemoryTypeName(A.Type), A.Size});
  }
  // LiveAllocations comes back in map order. Sorting by Sequence lists the memory table in the
  // order the blocks were allocated.
  std::sort(V.Memory.begin(), V.Memory.end(), [](const MemoryView& L, const MemoryView& R) { return L.Sequence < R.Sequence; });
  for (EFI_HANDLE H : F_.HandlesWith(EFI_DRIVER_BINDING_PROTOCOL::Guid)) {
    auto* Binding = static_cast<EFI_DRIVER_BINDING_PROTOCOL*>(F_.Interface(H, EFI_DRIVER_BINDING_PROTOCOL::Guid));
    BindingView B{F_.HandleName(H), Identity(H).first, true, Binding->Version, {}};
    if (B.Name.empty()) B.Name = "driver binding";
    for (EFI_HANDLE C : Managed[Binding->DriverBindingHandle]) B.Manages.push_back(F_.HandleName(C));
    // Erasing each binding's entry leaves only agents that hold controllers without a binding. The
    // next loop lists those with the binding flag false and version 0.
    Managed.erase(Binding->DriverBindingHandle);
    V.Bindings.push_back(std::move(B));
  }
  // Agents that hold controllers without a binding of their own (the simulator's device models).
  for (const auto& [Agent, Controllers] : Managed) {
    BindingView B{F_.HandleName(Agent), Identity(Agent).first, false, 0, {}};
    for (EFI_HANDLE C : Controllers) B.Manages.push_back(F_.HandleName(C));
    V.Bindings.push_back(std::move(B));
  }
  auto Screen = [](const std::string& Name, const std::string& Handle, const sim::TextConsole& M) {
    ScreenView S{Name, Handle, M.Columns(), M.Rows(), {}, M.Mode().CursorColumn, M.Mode().CursorRow, M.Mode().Attribute};
    for (int Row = 0; Row < M.Rows(); Row++) S.Lines.push_back(M.Line(Row));
    return S;
  };
  // Which screen is the console: the scenario's text console replaces the system console as the
  // system table's ConOut.
  const sim::TextConsole* Text = Services_->Flash().Console();
  // The firmware's own console screen always comes first. When the flash services supply a text
  // console, that screen is labelled as not being ConOut, and a second screen follows under the
  // handle the system table gives as ConsoleOutHandle.
  V.Screens.push_back(Screen(Text ? "system console (not ConOut: the text console is)" : "system console (ConOut)", "", F_.Console()));
  if (const sim::TextConsole* T = Text) {
    V.Screens.push_back(Screen("text console (ConOut)", F_.HandleName(F_.SystemTable()->ConsoleOutHandle), *T));
  }
  for (const auto& [Name, Model] : Screens_) {
    // A device screen is shown only while its handle still exists, so devices removed during the
    // run drop out of the view.
    if (F_.IsHandle(Model.first)) V.Screens.push_back(Screen(Name, F_.HandleName(Model.first), *Model.second));
  }
  return V;
}

// Reports the entry point's status, then one record per handle with a driver binding. Only the
// interface that is exactly TextInBinding is called text-input; any other binding is labelled
// text-output.
DriverReport Run::DriverSection(const host::LoadedDriver& Driver) {
  DriverReport Out;
  Out.EntryStatus = StatusName(Driver.EntryStatus);
  for (EFI_HANDLE Handle : F_.HandlesWith(EFI_DRIVER_BINDING_PROTOCOL::Guid)) {
    auto* Binding = static_cast<EFI_DRIVER_BINDING_PROTOCOL*>(F_.Interface(Handle, EFI_DRIVER_BINDING_PROTOCOL::Guid));
    BindingReport B;
    B.Handle = F_.HandleName(Handle);
    B.Binding = Binding == &TextInBinding ? "text-input" : "text-output";
    B.Version = Binding->Version;
    B.ImageHandle = Handle == Driver.ImageHandle;
    for (const EFI_GUID& Guid : F_.Protocols(Handle)) B.Protocols.push_back(ProtocolName(Guid));
    // Queries both component-name protocols: the first with ISO 639-2 three-letter codes, the
    // second with ';'-separated codes. A code whose GetDriverName fails still gets a row with no
    // name, rather than being dropped.
    for (const auto& [Guid, Iso639] : {std::pair{EFI_COMPONENT_NAME_PROTOCOL::Guid, true},
                                       std::pair{EFI_COMPONENT_NAME2_PROTOCOL::Guid, false}}) {
      auto* Record = static_cast<EFI_COMPONENT_NAME_PROTOCOL*>(F_.Interface(Handle, Guid));
      if (Record == nullptr) continue;
      for (const std::string& Code : Languages(Record, Iso639)) {
        const CHAR16* Name = nullptr;
        EFI_STATUS Status = Record->GetDriverName(Record, Code.c_str(), &Name);
        B.Names.push_back({ProtocolName(Guid), Code,
                           EFI_ERROR(Status) ? std::nullopt : std::optional<std::string>(Narrow(Name))});
      }
    }
    Out.Bindings.push_back(std::move(B));
  }
  return Out;
}

}  // namespace pctool::runner
