// One action played on the platform and what the firmware's call log says it caused: the
// dispatch rows, tags, holders, variables and platform changes of the action's report.
#include "tool/run/RunSession.h"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "console/ConsoleTags.h"
#include "console/ConsoleVariable.h"
#include "console/DriverModel.h"
#include "startup/Entry.h"
#include "core/Module.h"
#include "tool/scenario/Explain.h"
#include "tool/run/Runner.h"
#include "tool/text/Text.h"

namespace pctool::runner {

// Keys each variable by its name and its vendor GUID as text, so the same name under two vendors
// gives two entries; Perform compares one of these maps taken before the action with one taken
// after.
std::map<std::pair<std::u16string, std::string>, std::vector<uint8_t>> Run::Snapshot() {
  std::map<std::pair<std::u16string, std::string>, std::vector<uint8_t>> Out;
  for (const sim::Variable& V : F_.Variables()) Out[{V.Name, sim::GuidText(V.VendorGuid)}] = V.Data;
  return Out;
}

// Fills only the device, handle and binding of a dispatch row. The caller sets the Supported,
// Start or Stop status.
DispatchReport Run::Row(const sim::CallRecord& Call) {
  DispatchReport D;
  D.Device = DeviceOf(Call.Handle);
  D.Handle = NameOf(Call.Handle);
  D.Binding = BindingOf(Call.Agent);
  return D;
}

// Reads what it needs before the action: the variables, the call-log length and, inside an
// UnloggedLook, the platform state and lock-box request count. It then runs the action and reads
// every log entry from Mark onward. An exception from the action becomes the status, and what was
// logged up to that point is still reported.
ActionReport Run::Perform(const ActionSpec& A, size_t Index) {
  ActionReport R;
  R.Index = Index;
  R.Action = ActionKindName(A.Kind);
  // A Connect or Disconnect with an empty device targets every live handle, so the target shows
  // empty.
  R.Target = A.Kind == ActionKind::SetVariable ? A.Variable.Name
             : A.Kind == ActionKind::Install   ? PlatformProtocolName(A.Protocol)
                                               : A.Device;
  auto Before = Snapshot();
  // Call-log index where the action starts. Every record from here on belongs to this action.
  size_t Mark = F_.Calls().size();
  std::optional<UnloggedLook> Quiet(std::in_place, F_);
  const PlatformState PlatformBefore = Services_->State();
  const size_t LockBoxMark = Services_->LockBoxRequestCount();
  // Ended before the action runs, and emplaced again once it has finished.
  Quiet.reset();

  // One firmware call on one handle gives the action its status; several leave it to the rows.
  auto Connect = [&](const std::vector<EFI_HANDLE>& Handles) {
    for (EFI_HANDLE H : Handles) {
      EFI_STATUS Status = F_.ConnectController(H, false);
      // With zero handles or with several, R.Status stays unset and the dispatch rows carry the
      // outcome.
      if (Handles.size() == 1) R.Status = StatusName(Status);
    }
  };
  try {
    switch (A.Kind) {
      case ActionKind::Connect:
        Connect(A.Device.empty() ? LiveHandles() : HandlesOf(A.Device));
        break;
      case ActionKind::Disconnect: {
        std::vector<EFI_HANDLE> Handles = A.Device.empty() ? LiveHandles() : HandlesOf(A.Device);
        // HandlesOf and LiveHandles list a device before what belongs to it, so walking backwards
        // disconnects children before their parents.
        for (auto It = Handles.rbegin(); It != Handles.rend(); ++It) {
          EFI_STATUS Status = F_.DisconnectController(*It);
          if (Handles.size() == 1) R.Status = StatusName(Status);
        }
        break;
      }
      case ActionKind::Plug:
        // Creates every described device with this name, then connects the handles now found under
        // the name.
        for (size_t I = 0; I < S_.Devices.size(); I++) {
          if (S_.Devices[I].Name == A.Device) Create(I);
        }
        Connect(HandlesOf(A.Device));
        break;
      case ActionKind::Unplug:
        // Remove returns the first error it met, or EFI_SUCCESS.
        R.Status = StatusName(Remove(A.Device));
        break;
      case ActionKind::SetVariable: {
        std::u16string Name = Wide(A.Variable.Name);
        const VariableSpec& V = A.Variable;
        // A delete passes zero attributes, zero size and no data. In UEFI, a SetVariable with
        // DataSize zero deletes the variable.
        EFI_STATUS Status = F_.RuntimeServices()->SetVariable(
            Name.c_str(), const_cast<EFI_GUID*>(&V.Guid), V.Delete ? 0 : V.Attributes,
            V.Delete ? 0 : V.Data.size(), V.Delete ? nullptr : const_cast<uint8_t*>(V.Data.data()));
        R.Status = StatusName(Status);
        break;
      }
      case ActionKind::Install:
        if (auto Status = Services_->Install(A.Protocol)) R.Status = StatusName(*Status);
        break;
      case ActionKind::ExitBootServices: {
        // As an OS loader ends boot services: the memory map's key, then ExitBootServices with
        // it, through the table (so the trace shows both).
        using GetMap = EFI_STATUS(EFIAPI*)(UINTN*, VOID*, UINTN*, UINTN*, UINT32*);
        using Exit = EFI_STATUS(EFIAPI*)(EFI_HANDLE, UINTN);
        UINTN MapSize = 0, MapKey = 0, DescriptorSize = 0;
        UINT32 DescriptorVersion = 0;
        // Called with no buffer and a size of zero. Its status is ignored, and only MapKey goes on
        // to ExitBootServices.
        reinterpret_cast<GetMap>(F_.BootServices()->GetMemoryMap)(&MapSize, nullptr, &MapKey, &DescriptorSize,
                                                                  &DescriptorVersion);
        // When the call through the table fails, the simulator's own ExitBootServices is called,
        // so the run goes on with boot services ended.
        if (EFI_ERROR(reinterpret_cast<Exit>(F_.BootServices()->ExitBootServices)(nullptr, MapKey))) F_.ExitBootServices();
        break;
      }
      case ActionKind::Unload: {
        // Finaliser steps already recorded. If there were 3 before and 7 after, the unload ran 4,
        // and the action's index is kept in FinalisersRan_.
        const size_t Ran = Chain_->Report().Finalisers.size();
        R.Status = StatusName(Unload());
        if (Chain_->Report().Finalisers.size() > Ran) {
          FinalisersRan_ = "at action " + std::to_string(Index) + " (unload)";
          R.Platform.push_back("the finaliser chain ran (" + std::to_string(Chain_->Report().Finalisers.size() - Ran) +
                               " steps, in the start-up chain section)");
        }
        break;
      }
    }
  } catch (const std::exception& Problem) {
    R.Status = std::string("failed: ") + Problem.what();
  }
  // What follows looks at what the action did; it is no part of it.
  Quiet.emplace(F_);

  // Written holds names in the order of their first write, and Writes holds a count per name. Both
  // key on the name alone, without the GUID.
  std::vector<std::u16string> Written;
  std::map<std::u16string, size_t> Writes;
  const auto& Calls = F_.Calls();
  // The firmware logs a binding call when it returns, so what a Start or Stop did lies between
  // the previous dispatch record and its own.
  size_t WindowStart = Mark;
  // Scans the window from WindowStart up to the dispatch record at End. For a Start at record 20
  // whose Supported was record 12, that is records 13 to 19. It collects the tags installed or
  // removed and the variables written (each once). KeepsOpen is set only for a successful Start:
  // it is true unless the same agent closed text input or output on the same handle within the
  // window.
  auto Effects = [&](DispatchReport& D, size_t End, const sim::CallRecord& Call) {
    bool Closed = false;
    for (size_t J = WindowStart; J < End; J++) {
      const sim::CallRecord& E = Calls[J];
      auto Tag = TagName(E.Guid);
      if (E.Kind == sim::CallKind::InstallProtocol && Tag) D.TagsInstalled.push_back(*Tag);
      if (E.Kind == sim::CallKind::UninstallProtocol && Tag) D.TagsRemoved.push_back(*Tag);
      if (E.Kind == sim::CallKind::SetVariable) {
        std::string Name = Narrow(E.Name);
        if (std::find(D.VariablesWritten.begin(), D.VariablesWritten.end(), Name) == D.VariablesWritten.end())
          D.VariablesWritten.push_back(Name);
      }
      if (E.Kind == sim::CallKind::CloseProtocol && E.Agent == Call.Agent && E.Handle == Call.Handle &&
          (E.Guid == EFI_SIMPLE_TEXT_INPUT_PROTOCOL::Guid || E.Guid == EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::Guid))
        Closed = true;
    }
    if (Call.Kind == sim::CallKind::Start && !EFI_ERROR(Call.Status)) D.KeepsOpen = !Closed;
  };
  // Runs parallel to R.Dispatch, so RowHandles[I] is the controller of row I.
  std::vector<EFI_HANDLE> RowHandles;  // the controller of each dispatch row
  for (size_t I = Mark; I < Calls.size(); I++) {
    const sim::CallRecord& C = Calls[I];
    if (C.Kind == sim::CallKind::Supported || C.Kind == sim::CallKind::Start || C.Kind == sim::CallKind::Stop) {
      // Pads with nulls up to the row count, so the next push lands at the same index as the next
      // row.
      RowHandles.resize(R.Dispatch.size(), nullptr);
    }
    switch (C.Kind) {
      case sim::CallKind::Supported:
        RowHandles.push_back(C.Handle);
        R.Dispatch.push_back(Row(C));
        R.Dispatch.back().Supported = StatusName(C.Status);
        // The next Start's window begins after this probe.
        WindowStart = I + 1;
        break;
      case sim::CallKind::Start: {
        DispatchReport* Entry = nullptr;
        // A Start joins the newest row with the same handle name and binding that has a Supported
        // result but no Start or Stop. Without such a row, for example a Start logged with no
        // matching Supported, it opens a row of its own.
        for (auto It = R.Dispatch.rbegin(); It != R.Dispatch.rend() && Entry == nullptr; ++It) {
          if (It->Handle == NameOf(C.Handle) && It->Binding == BindingOf(C.Agent) && It->Supported && !It->Start && !It->Stop)
            Entry = &*It;
        }
        if (Entry == nullptr) {
          RowHandles.push_back(C.Handle);
          R.Dispatch.push_back(Row(C));
          Entry = &R.Dispatch.back();
        }
        Entry->Start = StatusName(C.Status);
        Effects(*Entry, I, C);
        WindowStart = I + 1;
        break;
      }
      // A Stop always gets its own row.
      case sim::CallKind::Stop:
        RowHandles.push_back(C.Handle);
        R.Dispatch.push_back(Row(C));
        R.Dispatch.back().Stop = StatusName(C.Status);
        Effects(R.Dispatch.back(), I, C);
        WindowStart = I + 1;
        break;
      case sim::CallKind::InstallProtocol:
      case sim::CallKind::UninstallProtocol:
        // Only GUIDs with a TagName count. A tag installed inside a Start window appears both in
        // that row and here.
        if (auto Tag = TagName(C.Guid)) {
          R.Tags.push_back({DeviceOf(C.Handle), NameOf(C.Handle), *Tag, C.Kind == sim::CallKind::InstallProtocol});
        }
        break;
      case sim::CallKind::SetVariable:
        // The post-increment is zero only on a name's first write, which appends the name to
        // Written.
        if (Writes[C.Name]++ == 0) Written.push_back(C.Name);
        break;
      default:
        break;
    }
  }

  // Pads RowHandles once more, so the reason loop below can index it for every row.
  RowHandles.resize(R.Dispatch.size(), nullptr);
  for (size_t I = 0; I < R.Dispatch.size(); I++) {
    DispatchReport& D = R.Dispatch[I];
    // Reasons are given only to text-input and text-output rows. A row whose Supported succeeded
    // but has no Start gets none.
    if (D.Binding != "text-input" && D.Binding != "text-output") continue;
    if (D.Supported && *D.Supported != "EFI_SUCCESS") {
      ReasonReport Why;
      Why.Refusal = Refusal(RowHandles[I], D.Binding, *D.Supported);
      Why.Summary = "refused: " + Why.Refusal;
      D.Why = std::move(Why);
    } else if (D.Start && *D.Start == "EFI_SUCCESS") {
      D.Why = StartReason(RowHandles[I], D.Binding, Before);
    } else if (D.Start) {
      ReasonReport Why;
      Why.Summary = "Start failed with " + *D.Start + ": the device is left as it was";
      D.Why = std::move(Why);
    }
  }

  // Console protocols of the controllers the firmware dispatched, as they are left.
  std::vector<EFI_HANDLE> Dispatched;
  // Each handle that took part in dispatch, once, in the order of its first appearance.
  for (size_t I = Mark; I < Calls.size(); I++) {
    const sim::CallRecord& C = Calls[I];
    bool Dispatch = C.Kind == sim::CallKind::Supported || C.Kind == sim::CallKind::Start || C.Kind == sim::CallKind::Stop;
    if (Dispatch && std::find(Dispatched.begin(), Dispatched.end(), C.Handle) == Dispatched.end()) Dispatched.push_back(C.Handle);
  }
  for (EFI_HANDLE H : Dispatched) {
    // Skips handles that no longer exist, such as those of an unplugged device.
    if (!F_.IsHandle(H)) continue;
    for (const EFI_GUID& Guid : {EFI_SIMPLE_TEXT_INPUT_PROTOCOL::Guid, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::Guid}) {
      if (!F_.HasProtocol(H, Guid)) continue;
      std::string Holder;
      for (const sim::OpenRecord& Open : F_.OpenRecords(H, Guid)) {
        // Lists every agent holding the protocol BY_DRIVER, joined by commas.
        if (Open.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) Holder += (Holder.empty() ? "" : ", ") + HolderOf(H, Open.Agent);
      }
      // "Released" only where this driver had the protocol open and closed it.
      bool Released = false;
      // Checked only when nobody holds the protocol. Any successful CloseProtocol of it on this
      // handle by either text binding since Mark counts.
      for (size_t I = Mark; Holder.empty() && I < Calls.size(); I++) {
        const sim::CallRecord& C = Calls[I];
        if (C.Kind == sim::CallKind::CloseProtocol && C.Handle == H && C.Guid == Guid && EFI_ERROR(C.Status) == false &&
            (C.Agent == TextInBinding.DriverBindingHandle || C.Agent == TextOutBinding.DriverBindingHandle))
          Released = true;
      }
      R.Holders.push_back({DeviceOf(H), NameOf(H), ProtocolName(Guid), Holder, Released});
    }
  }

  // The variables as the action left them, compared with Before.
  auto After = Snapshot();
  // A text display's Stop removes every graphics sibling of its path from ConOutDev and ErrOutDev
  // too: the other outputs of its adapter, recorded in its place when it started, leave with it.
  for (DispatchReport& D : R.Dispatch) {
    // Looks only at successful text-output Stops that have no reason yet and whose device has a
    // recorded path.
    if (D.Binding != "text-output" || !D.Stop || *D.Stop != "EFI_SUCCESS" || D.Why) continue;
    auto Own = PathByName_.find(D.Device);
    if (Own == PathByName_.end()) continue;
    const auto* Path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Own->second.data());
    std::vector<std::string> Siblings, Variables;
    for (const char16_t* Name : {u"ConOutDev", u"ErrOutDev"}) {
      // Matches on the name alone, so the first key with that name is taken whatever its GUID.
      auto Old = std::find_if(Before.begin(), Before.end(), [&](const auto& E) { return E.first.first == Name; });
      if (Old == Before.end()) continue;
      auto New = std::find_if(After.begin(), After.end(), [&](const auto& E) { return E.first.first == Name; });
      // When the variable is gone after the action, nothing is left, and every old sibling
      // instance counts as removed.
      const auto Left = New == After.end() ? std::vector<std::vector<uint8_t>>{} : PathInstances(New->second);
      bool Removed = false;
      for (const auto& Instance : PathInstances(Old->second)) {
        // The display's own path, and instances still present afterwards, are not counted as
        // removed.
        if (Instance == Own->second || std::find(Left.begin(), Left.end(), Instance) != Left.end()) continue;
        if (!IsGraphicsSiblingWithin(Path, Own->second.size(), reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Instance.data()),
                                     Instance.size()))
          continue;
        Removed = true;
        std::string Which = VariableText(Instance);
        // Prefixes the text with each device whose recorded path equals this instance.
        for (const auto& [Device, Bytes] : PathByName_) {
          if (Bytes == Instance) Which = Device + " " + Which;
        }
        if (std::find(Siblings.begin(), Siblings.end(), Which) == Siblings.end()) Siblings.push_back(Which);
      }
      if (Removed) Variables.push_back(Narrow(Name));
    }
    // Without a removed sibling, the row keeps no reason.
    if (Siblings.empty()) continue;
    ReasonReport Why;
    Why.Summary = "its graphics siblings left " + Join(Variables, " and ") + " with it: " + Join(Siblings, ", ") +
                  "; a text display that stops takes every graphics sibling of its path (the other outputs of "
                  "its adapter, which its Start recorded with it) out of ConOutDev and ErrOutDev (docs/decisions.md)";
    D.Why = std::move(Why);
  }
  // The value as text, or none when the key is absent from that snapshot.
  auto Value = [](const auto& Map, const std::pair<std::u16string, std::string>& Key) -> std::optional<std::string> {
    auto It = Map.find(Key);
    if (It == Map.end()) return std::nullopt;
    return VariableText(It->second);
  };
  std::set<std::pair<std::u16string, std::string>> Keys;
  for (const auto& [Key, Data] : Before) Keys.insert(Key);
  for (const auto& [Key, Data] : After) Keys.insert(Key);
  // Written variables in the order of their first write, then any other change.
  std::vector<std::pair<std::u16string, std::string>> Listed;
  std::vector<std::u16string> WrittenAbsent;  // deleted while absent: written, never present
  // A written name lists every key with that name, whatever its GUID. A name written but present
  // neither before nor after, such as a delete of an absent variable, goes to WrittenAbsent.
  for (const std::u16string& Name : Written) {
    bool Present = false;
    for (const auto& Key : Keys) {
      if (Key.first == Name) {
        Listed.push_back(Key);
        Present = true;
      }
    }
    if (!Present) WrittenAbsent.push_back(Name);
  }
  for (const auto& Key : Keys) {
    // A key counts as changed when it was added, removed or its data differs. The count test comes
    // first, so at() is only reached when the key is in both maps.
    bool Changed = Before.count(Key) != After.count(Key) || (Before.count(Key) && Before.at(Key) != After.at(Key));
    if (Changed && std::find(Listed.begin(), Listed.end(), Key) == Listed.end()) Listed.push_back(Key);
  }
  for (const auto& Key : Listed) {
    // The write count is per name, so two GUIDs sharing a name both show the combined count.
    R.Variables.push_back({Narrow(Key.first), Value(Before, Key), Value(After, Key), Writes[Key.first]});
  }
  for (const std::u16string& Name : WrittenAbsent) R.Variables.push_back({Narrow(Name), std::nullopt, std::nullopt, Writes[Name]});
  // Compares the platform state read before the action with the state now.
  for (std::string& Line : PlatformStateChanges(PlatformBefore, Services_->State())) R.Platform.push_back(std::move(Line));
  // Only the lock-box requests made since the count taken before the action.
  R.LockBoxRequests = Services_->LockBoxRequests(LockBoxMark);
  return R;
}

// UnloadImage as the firmware performs it: the image's unload function, when it has one. The
// driver's is ImageUnload, which runs the finaliser chain; it is run here with the watcher
// attached, as ImageUnload would run it.
EFI_STATUS Run::Unload() {
  // Returns EFI_UNSUPPORTED without a loaded-image protocol or an unload function. A foreign
  // unload function is called directly.
  auto* Loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(F_.Interface(Driver_.ImageHandle, EFI_LOADED_IMAGE_PROTOCOL::Guid));
  if (Loaded == nullptr || Loaded->Unload == nullptr) return EFI_UNSUPPORTED;
  if (Loaded->Unload != ImageUnload) return Loaded->Unload(Driver_.ImageHandle);
  return RunLibraryFinalisers(Driver_.ImageHandle, ModuleSystemTable, &Chain_->Observer());
}

}  // namespace pctool::runner
