/*
 * Builds a ChainStepReport for each library initialiser and finaliser of the start-up chain by
 * taking a Snapshot of simulator and module state around the step and comparing the two. The
 * constructor installs the static Observe as the chain observer, with the watcher as context. A
 * call with a null status stores a Snapshot in Before_, and the next call with a status takes
 * another and hands both to Compare, so the two kinds of call must alternate. Compare turns
 * differences in configuration-table entries, pointer-conversion calls, protocol lookups, events
 * and allocations into report fields. It then writes a step-specific summary, mostly from the
 * module's own globals, and Observe files the result under Report_'s initialisers or finalisers.
 */
#include "tool/run/ChainWatcher.h"

#include <algorithm>
#include <cstring>

#include "tool/run/PlatformServices.h"
#include "startup/Entry.h"
#include "core/Module.h"
#include "flash/Config.h"
#include "flash/FlashMap.h"
#include "flash/FlashPart.h"
#include "flash/SpiController.h"
#include "hii/HiiStrings.h"
#include "platform/Environment.h"
#include "platform/LockBox.h"
#include "platform/Lookup.h"
#include "platform/Publications.h"
#include "platform/S3Script.h"
#include "platform/TscRate.h"
#include "platform/VariableAccess.h"
#include "sim/ConfigDatabase.h"
#include "sim/DxeServicesTable.h"
#include "sim/FlashDeviceMap.h"
#include "sim/HashService.h"
#include "sim/HobList.h"
#include "sim/LockBoxService.h"
#include "sim/LockPoints.h"
#include "sim/Pit8254.h"
#include "sim/PlatformIdService.h"
#include "sim/PointerConversion.h"
#include "sim/ScriptTable.h"
#include "sim/Smm.h"
#include "tool/run/RunSession.h"
#include "tool/run/Runner.h"
#include "tool/text/Text.h"
#include "uefi/Hob.h"
#include "uefi/protocol/Pcd.h"
#include "uefi/protocol/PlatformId.h"
#include "uefi/protocol/PointerConversion.h"
#include "uefi/protocol/SmmBase2.h"

namespace pctool {
namespace {

// A display name with its GUID. The kProtocols entries are the lookups Take counts for every step;
// any other lookup is found in the call log instead.
struct KnownProtocol {
  const char* Name;
  EFI_GUID Guid;
};
const KnownProtocol kProtocols[] = {
    {"SMM base", EFI_SMM_BASE2_PROTOCOL::Guid},
    {"pointer-conversion", PointerConversionProtocol::Guid},
    {"configuration database", EFI_PCD_PROTOCOL::Guid},
    {"hash", EFI_HASH_PROTOCOL::Guid},
    {"platform identifier", PlatformIdProtocol::Guid},
};

// Names a module global by its address alone; any address not listed here reads "a module
// pointer".
std::string PointerName(const void* Address) {
  if (Address == &ModulePointerConversion) return "ModulePointerConversion";
  if (Address == &ActiveFlashDevice) return "ActiveFlashDevice";
  if (Address == &ModuleFlashAreaBase) return "ModuleFlashAreaBase";
  if (Address == &SpiBar) return "SpiBar";
  if (Address == &ModuleSpiFlash) return "ModuleSpiFlash";
  if (Address == &VariableRuntimeServices) return "VariableRuntimeServices";
  if (Address == &VariableRegionBase) return "VariableRegionBase";
  if (Address == &VariableStoreStart) return "VariableStoreStart";
  return "a module pointer";
}

// "at TPL_NOTIFY in the exit-boot-services group": how an open event will be signalled.
std::string EventText(const sim::EventInfo& E) {
  // Only TPL_NOTIFY and TPL_CALLBACK are named; any other level prints as its number.
  std::string Text = E.NotifyTpl == TPL_NOTIFY     ? "at TPL_NOTIFY"
                     : E.NotifyTpl == TPL_CALLBACK ? "at TPL_CALLBACK"
                                                   : "at TPL " + std::to_string(E.NotifyTpl);
  if (E.Group) {
    Text += (*E.Group == EfiEventExitBootServicesGuid) ? " in the exit-boot-services group"
                                                          : " in the group " + GuidName(*E.Group, {});
  }
  // Protocols the driver waits for without ever looking them up as a service.
  static const KnownProtocol Waited[] = {{"DXE ready-to-lock", DxeSmmReadyToLockProtocolGuid},
                                         {"awaited", AwaitedProtocolGuid}};
  // Each protocol first gets its GuidName, then a name from kProtocols or Waited when the GUID
  // matches one, with the later table winning; one clause is appended per protocol.
  for (const EFI_GUID& P : E.NotifyProtocols) {
    std::string Name = GuidName(P, {});
    for (const KnownProtocol& K : kProtocols) {
      if (K.Guid == P) Name = K.Name;
    }
    for (const KnownProtocol& K : Waited) {
      if (K.Guid == P) Name = K.Name;
    }
    Text += ", told when the " + Name + " protocol is installed";
  }
  return Text;
}

}  // namespace

// A static callback has no object of its own, so Observe gets this watcher back through Context.
ChainWatcher::ChainWatcher(sim::Firmware& Fw, PlatformServices& Services) : Fw_(Fw), Services_(Services) {
  Observer_.Observe = Observe;
  Observer_.Context = this;
}

VOID ChainWatcher::Observe(VOID* Context, const LibraryChainStep* Step, const EFI_STATUS* Status) {
  auto* Self = static_cast<ChainWatcher*>(Context);
  // A null status marks the call that opens a step: only the before snapshot is taken, and nothing
  // is reported.
  if (Status == nullptr) {
    Self->Before_ = Self->Take();
    return;
  }
  // A step is an initialiser exactly when its pointer lies inside the LibraryInitialisers array;
  // any other step is filed as a finaliser.
  bool Initialiser = Step >= LibraryInitialisers && Step < LibraryInitialisers + LibraryInitialiserCount;
  ChainStepReport Report = Self->Compare(*Step, *Status, Self->Take(), Initialiser);
  (Initialiser ? Self->Report_.Initialisers : Self->Report_.Finalisers).push_back(std::move(Report));
}

// Holds counts of the append-only logs rather than copies, so Compare can read just the entries a
// step added by starting at the before count.
ChainWatcher::Snapshot ChainWatcher::Take() const {
  Snapshot S;
  const EFI_SYSTEM_TABLE* Table = Fw_.SystemTable();
  for (UINTN I = 0; I < Table->NumberOfTableEntries; I++) {
    S.Table.push_back({Table->ConfigurationTable[I].VendorGuid, Table->ConfigurationTable[I].VendorTable});
  }
  for (const sim::EventInfo& E : Fw_.OpenEvents()) S.Events.insert(E.Event);
  // An optional service that is absent leaves its fields at their defaults in both snapshots, so
  // it shows no change.
  if (auto* P = Services_.PointerConversion()) S.PointerCalls = P->Calls().size();
  for (const KnownProtocol& K : kProtocols) {
    // Boot-services and SMM lookups are added together, so a lookup through either one counts.
    S.Locates[K.Name] = Fw_.LocateProtocolCount(K.Guid) + (Services_.Smm() ? Services_.Smm()->SmmLocateCount(K.Guid) : 0);
  }
  S.Calls = Fw_.Calls().size();
  // Live counts, so the report's Allocations is net of whatever the step freed.
  S.Allocations = Fw_.LiveAllocationCount();
  S.Now = Fw_.NowNanoseconds();
  S.Ports = Fw_.PortLog().size();
  S.Interrupts = Fw_.InterruptsEnabled();
  if (auto* Smm = Services_.Smm()) {
    S.SmmRegistrations = Smm->Notifications().Registrations().size();
    S.SmmPool = Smm->Pool().LiveCount();
  }
  S.LockBoxRequests = Services_.LockBoxRequestCount();
  S.PageAllocations = Fw_.LivePageAllocationCount();
  if (auto* C = Services_.Config()) S.ConfigSets = C->SetCalls().size();
  if (auto* T = Services_.Timer()) {
    S.SystemControl = T->SystemControl();
    S.ControlWord = T->Channel2ControlWord();
    S.Count = T->Channel2Count();
  }
  return S;
}

ChainStepReport ChainWatcher::Compare(const LibraryChainStep& Step, EFI_STATUS Status, const Snapshot& After,
                                      bool Initialiser) {
  const Snapshot& Before = Before_;
  ChainStepReport R;
  R.Step = Step.Name;
  R.Status = StatusName(Status);

  // Configuration-table entries the step added or changed.
  std::vector<std::pair<EFI_GUID, void*>> Added;
  // An entry is new when no before entry has both its GUID and its pointer, so republishing a GUID
  // with another pointer counts; entries that disappeared are not reported.
  for (const auto& Entry : After.Table) {
    const EFI_GUID& Guid = Entry.first;
    void* Pointer = Entry.second;
    bool Known = std::any_of(Before.Table.begin(), Before.Table.end(),
                             [&](const auto& E) { return E.first == Guid && E.second == Pointer; });
    if (Known) continue;
    Added.push_back({Guid, Pointer});
    std::string Text = GuidName(Guid, kEntryNames);
    // The TSC frequency entry shows the 64-bit value it points at, in Hz.
    if (Guid == TscFrequencyGuid && Pointer != nullptr) Text += " = " + Grouped(Load64(Pointer)) + " Hz";
    R.Published.push_back(Text);
  }
  if (auto* P = Services_.PointerConversion()) {
    // Only the calls made since the before snapshot, each sorted by whether it registered or
    // withdrew an address.
    for (size_t I = Before.PointerCalls; I < P->Calls().size(); I++) {
      const auto& Call = P->Calls()[I];
      (Call.Register ? R.Registered : R.Unregistered).push_back(PointerName(Call.Address));
    }
  }
  for (const KnownProtocol& K : kProtocols) {
    if (After.Locates.at(K.Name) == Before.Locates.at(K.Name)) continue;
    // A known protocol is reported once when its lookup count changed; present or absent is judged
    // from the handles that carry it now, after the step.
    R.Located.push_back(std::string(K.Name) + (Fw_.HandlesWith(K.Guid).empty() ? " (absent)" : " (present)"));
  }
  // Any other protocol the step looked for, from the call log, once each, with whether the
  // last look found it.
  std::vector<std::pair<EFI_GUID, bool>> Others;
  // Bounded by both the after count and the log's current size. Each unknown GUID is kept once, in
  // first-seen order, and later lookups overwrite whether it was found, so the last look decides.
  for (size_t I = Before.Calls; I < After.Calls && I < Fw_.Calls().size(); I++) {
    const sim::CallRecord& C = Fw_.Calls()[I];
    if (C.Kind != sim::CallKind::LocateProtocol && C.Kind != sim::CallKind::SmmLocateProtocol) continue;
    if (std::any_of(std::begin(kProtocols), std::end(kProtocols), [&](const KnownProtocol& K) { return K.Guid == C.Guid; })) continue;
    auto It = std::find_if(Others.begin(), Others.end(), [&](const auto& O) { return O.first == C.Guid; });
    if (It == Others.end()) Others.push_back({C.Guid, !EFI_ERROR(C.Status)});
    else It->second = !EFI_ERROR(C.Status);
  }
  for (const auto& [Guid, Found] : Others) R.Located.push_back(runner::ProtocolName(Guid) + (Found ? " (present)" : " (absent)"));
  // Net differences: a step that creates one event and closes another reports 0, and a negative
  // value means events were closed, which the finaliser branches below rely on.
  R.EventsCreated = static_cast<int>(After.Events.size()) - static_cast<int>(Before.Events.size());
  R.Allocations = static_cast<long long>(After.Allocations) - static_cast<long long>(Before.Allocations);

  // Describes an event only while it is still open; a closed or unknown handle adds nothing.
  auto Event = [&](EFI_EVENT Handle) {
    for (const sim::EventInfo& E : Fw_.OpenEvents()) {
      if (E.Event == Handle) return " (" + EventText(E) + ")";
    }
    return std::string();
  };
  auto Has = [](const std::vector<std::string>& List, const char* Name) {
    return std::find(List.begin(), List.end(), Name) != List.end();
  };
  // Why RuntimePointerRegister answers EFI_ABORTED, from the module state it decides on.
  auto Aborted = [&]() {
    // Reads the module state at comparison time, after the step has run.
    std::vector<std::string> Why;
    if (!IsRuntimeImage) Why.push_back("not a runtime image");
    if (ModulePointerConversion == nullptr) Why.push_back("no pointer-conversion service");
    return "EFI_ABORTED: " + Join(Why, ", ");
  };
  // The spec's mode alone is not enough for the inside-SMM branches below; most of them also
  // require the simulated SMM service to exist.
  const bool InSmm = Services_.Spec().Smm.Mode == SmmMode::Inside;
  std::vector<std::string>& S = R.Summary;
  auto ScriptStartup = [&]() {
    auto* Config = Services_.Config();
    const bool Smm = InSmm && Services_.Smm() != nullptr;
    // Without SMM (the mode is not inside, or there is no SMM service), the step is described by
    // its outside script record; otherwise it is described by the SMRAM record.
    if (!Smm) {
      // The first cause that applies is given: no configuration database, then the token not
      // declared in it, and otherwise the remaining two causes together.
      if (CurrentScriptRecord == nullptr) {
        S.push_back(std::string("no script record kept: ") +
                    (Config == nullptr ? "no configuration database to share one through"
                     : !Config->Find(ScriptTokenSpaceGuid, ScriptOutsideRecordToken)
                         ? "s3-script 0x30000 is not a declared configuration value, so a record could not be shared"
                         : "no page below 4 GiB, or no wait for the lock point"));
      } else if (OutsideRecordOwned) {
        const uint64_t At = reinterpret_cast<uint64_t>(CurrentScriptRecord);
        // Below means the whole page ends at or under 4 GiB: a page at 0xFFFFF000 ends exactly at
        // 1 << 32 and counts as below.
        S.push_back(std::string("created the outside script record (a page ") + (At + 4096 <= (uint64_t{1} << 32) ? "below" : "above") +
                    " 4 GiB) and published it as s3-script 0x30000");
      } else {
        S.push_back(std::string("found the outside script record another module published (s3-script 0x30000)") +
                    (CurrentScriptRecord->Locked == 1 ? ", already locked" : ""));
      }
      if (ScriptReadyToLockEvent != nullptr) S.push_back("waiting for the DXE ready-to-lock protocol" + Event(ScriptReadyToLockEvent));
      // An SMM service exists but the mode is not inside, so the step made no SMM registrations.
      if (Services_.Smm() != nullptr) S.push_back("outside SMM: GetSmstLocation gave no SMM system table, so no SMM registrations");
      return;
    }
    S.push_back(CurrentScriptRecord != nullptr ? "found the outside script record (s3-script 0x30000)"
                                               : "no outside script record yet (s3-script 0x30000 is 0)");
    if (ScriptSmst == nullptr) {
      S.push_back("GetSmstLocation gave no SMM system table: nothing more");
    } else if (SmmScriptRecord == nullptr) {
      S.push_back("no SMRAM record could be had: this module keeps no script record");
    } else {
      S.push_back(SmmRecordOwned ? "created the SMRAM record (s3-script 0x30001); the boot-end signals will seal it"
                                 : std::string("found the SMRAM record another module published (s3-script 0x30001)") +
                                       (SmmScriptRecord->BootTimeSealed == 1 ? ", already sealed" : ""));
      if (ScriptSmmReadyToLockRegistration != nullptr) S.push_back("waiting for the SMM ready-to-lock protocol");
    }
  };
  // Dispatch is on both the name and Initialiser, because FlashDevicePointer, RuntimeImage,
  // SpiController, VariableAccess and S3BootScript each appear both as an initialiser and as a
  // finaliser.
  const std::string Name = Step.Name;

  if (Initialiser && Name == "ModulePointers") {
    // The module's stored pointers are checked against the firmware's own tables, not against
    // anything the step returned.
    S.push_back(ModuleSystemTable == Fw_.SystemTable() && ModuleBootServices == Fw_.BootServices()
                    ? "stored the system table and the boot services"
                    : "did not store the system table");
  } else if (Initialiser && Name == "RuntimeServicesPointer") {
    S.push_back(ModuleRuntimeServices == Fw_.RuntimeServices() ? "stored the runtime services"
                                                               : "did not store the runtime services");
  } else if (Initialiser && Name == "HobList") {
    if (ModuleHobList == nullptr) {
      S.push_back("no HOB list: the firmware publishes none");
    } else {
      // The list is the one the tool laid out, so it is well formed and ends.
      size_t Count = 0;
      std::vector<std::string> Names;
      // Walks the list HOB by HOB using each header's length. It stops at the end marker or at a
      // length shorter than a header, which also keeps a zero length from looping forever.
      for (const auto* H = static_cast<const uint8_t*>(ModuleHobList);;) {
        const auto* Header = reinterpret_cast<const EFI_HOB_GENERIC_HEADER*>(H);
        if (Header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || Header->HobLength < sizeof *Header) break;
        Count++;
        if (Header->HobType == EFI_HOB_TYPE_GUID_EXTENSION) {
          Names.push_back(GuidName(reinterpret_cast<const EFI_HOB_GUID_TYPE*>(H)->Name, kEntryNames));
        }
        H += Header->HobLength;
      }
      S.push_back(Count == 0 ? "found the HOB list: no HOB before its end"
                             : "found the HOB list: " + std::to_string(Count) + (Count == 1 ? " GUID HOB (" : " GUID HOBs (") +
                                   Join(Names, ", ") + ")");
    }
  } else if (Initialiser && Name == "TscFrequency") {
    // Any port access during the step is taken as an 8254 measurement. Simulated nanoseconds
    // become microseconds, so 2,500,000 ns reads as 2500 us.
    const bool Measured = After.Ports > Before.Ports;
    const uint64_t Micros = (After.Now - Before.Now) / 1000;
    const void* Reused = nullptr;
    // The first TSC entry with a pointer that was already published before the step.
    for (const auto& [Guid, Pointer] : Before.Table) {
      if (Guid == TscFrequencyGuid && Pointer != nullptr && Reused == nullptr) Reused = Pointer;
    }
    const void* New = nullptr;
    // The last TSC entry with a pointer that the step added.
    for (const auto& [Guid, Pointer] : Added) {
      if (Guid == TscFrequencyGuid && Pointer != nullptr) New = Pointer;
    }
    // Reuse is reported only when nothing new was added. A new entry is credited to the
    // measurement, or else to a TSC HOB if one exists.
    if (Reused != nullptr && New == nullptr) {
      S.push_back("reused the published entry (" + Grouped(Load64(Reused)) + " Hz)");
    } else if (New != nullptr) {
      S.push_back("published " + Grouped(Load64(New)) + " Hz " +
                  (Measured ? "from the 8254 measurement over " + Grouped(Micros) + " us"
                            : GuidHobFirst(&TscFrequencyGuid) != nullptr ? "taken from the HOB" : "(source not seen)"));
    } else if (Measured && Status == EFI_DEVICE_ERROR && Services_.Timer() != nullptr) {
      S.push_back("8254 channel 2 never reached its terminal count (gave up after " + Grouped(Micros) +
                  " us): nothing published");
    } else {
      S.push_back("nothing published");
    }
    if (Measured && Services_.Timer() != nullptr) {
      std::vector<std::string> Changed;
      // Timer and interrupt state are compared across the step; the port and the mode are shown as
      // two hex digits and the count as four.
      if (After.SystemControl != Before.SystemControl)
        Changed.push_back("port 0x61 " + Hex(Before.SystemControl, 2) + " -> " + Hex(After.SystemControl, 2));
      if (After.ControlWord != Before.ControlWord)
        Changed.push_back("channel 2 mode " + Hex(Before.ControlWord, 2) + " -> " + Hex(After.ControlWord, 2));
      if (After.Count != Before.Count)
        Changed.push_back("channel 2 count " + Hex(Before.Count, 4) + " -> " + Hex(After.Count, 4));
      if (After.Interrupts != Before.Interrupts)
        Changed.push_back(std::string("interrupts ") + (After.Interrupts ? "turned on" : "left off"));
      S.push_back(Changed.empty() ? "timer, port 0x61 and interrupts left as found" : "left changed: " + Join(Changed, ", "));
    } else if (Measured) {
      S.push_back("no 8254 answered: port 0x61 reads as all ones, so channel 2's output was high from the start");
    }
  } else if (Initialiser && Name == "DxeServices") {
    if (ModuleDxeServices == nullptr) {
      S.push_back("no DXE services table");
    } else {
      std::string Text = "found the DXE services table";
      // The descriptor count is added only when the simulated DXE services exist.
      if (auto* D = Services_.DxeServices()) Text += " (" + std::to_string(D->Descriptors().size()) + " memory-space descriptors)";
      S.push_back(Text);
    }
  } else if (Initialiser && Name == "RuntimeImage") {
    if (InSmm && Services_.Smm() != nullptr) {
      S.push_back("inside SMM: no runtime-image decision, no pointer-conversion service wanted");
    } else {
      S.push_back(IsRuntimeImage ? "runtime image" : "boot-service image");
      if (ModulePointerConversion != nullptr) {
        S.push_back("found the pointer-conversion service");
        // Uses this step's registrations gathered above; when there is none, Aborted gives the
        // reasons from module state.
        S.push_back(Has(R.Registered, "ModulePointerConversion") ? "registered ModulePointerConversion with it"
                                                                 : "registered nothing (" + Aborted() + ")");
      } else if (PointerServiceEvent != nullptr) {
        S.push_back("pointer-conversion service absent, waiting for it" + Event(PointerServiceEvent));
      } else {
        S.push_back("pointer-conversion service absent, and no wait for it");
      }
    }
  } else if (Initialiser && Name == "SmmExitBoot") {
    if (Services_.Smm() == nullptr) S.push_back("no SMM base protocol: outside SMM");
    else S.push_back(InSmm ? "inside SMM" : "outside SMM");
    if (InSmm && Services_.Smm() != nullptr) {
      S.push_back(ModuleSmst != nullptr ? "SMM system table from GetSmstLocation; no exit-boot event"
                                        : "GetSmstLocation gave no SMM system table");
    } else {
      S.push_back(ExitBootServicesEvent != nullptr ? "exit-boot event created" + Event(ExitBootServicesEvent)
                                                   : "no exit-boot event");
    }
  } else if (Initialiser && Name == "SpiController") {
    // The flash summaries replace S wholesale, so anything extra is appended after them.
    S = Services_.Flash().ControllerSummary();
    S.push_back(!R.Registered.empty() ? "registered " + Join(R.Registered, ", ") : "registered nothing (" + Aborted() + ")");
    if (!R.Located.empty()) S.push_back("looked for " + Join(R.Located, ", "));
  } else if (Initialiser && Name == "FlashPart") {
    S = Services_.Flash().IdentificationSummary();
    if (!R.Located.empty()) S.push_back("looked for " + Join(R.Located, ", "));
  } else if (Initialiser && Name == "FlashDevicePointer") {
    S.push_back(Has(R.Registered, "ActiveFlashDevice") ? "registered ActiveFlashDevice"
                                                       : "ActiveFlashDevice not registered (" + Aborted() + ")");
  } else if (!Initialiser && Name == "FlashDevicePointer") {
    S.push_back(Has(R.Unregistered, "ActiveFlashDevice") ? "withdrew ActiveFlashDevice"
                                                         : "nothing withdrawn (" + Aborted() + ")");
  } else if (!Initialiser && Name == "ExitBootEvent") {
    // A finaliser that closed an event shows up as a negative EventsCreated.
    S.push_back(R.EventsCreated < 0 ? "closed the exit-boot event" : "no exit-boot event to close");
  } else if (!Initialiser && Name == "RuntimeImage") {
    if (R.EventsCreated < 0) S.push_back("closed the wait for the pointer-conversion service");
    else if (Has(R.Unregistered, "ModulePointerConversion")) S.push_back("withdrew ModulePointerConversion");
    else S.push_back("nothing to undo");
  } else if (Initialiser && Name == "S3BootScript") {
    ScriptStartup();
  } else if (!Initialiser && Name == "S3BootScript") {
    if (R.EventsCreated < 0) S.push_back("closed the wait for the DXE ready-to-lock protocol");
    // The comparison guards the unsigned subtraction below.
    if (After.SmmRegistrations < Before.SmmRegistrations)
      S.push_back("withdrew " + std::to_string(Before.SmmRegistrations - After.SmmRegistrations) + " SMM notification registration(s)");
    if (After.PageAllocations < Before.PageAllocations) S.push_back("freed the outside script record's page");
    if (After.SmmPool < Before.SmmPool) S.push_back("freed the SMRAM record");
    if (auto* C = Services_.Config()) {
      // Configuration-database writes made during this finaliser, each with its token space,
      // token, value and status.
      for (size_t I = Before.ConfigSets; I < After.ConfigSets; I++) {
        const auto& Set = C->SetCalls()[I];
        S.push_back("set " + GuidName(Set.Space, kTokenSpaceNames) + " " + Hex(Set.Token) + " to " + Hex(Set.Value) + " (" +
                    StatusName(Set.Status) + ")");
      }
    }
    // Placed last, so it appears only when none of the checks above added a line.
    if (S.empty()) S.push_back("nothing to withdraw");
  } else if (Initialiser && Name == "VariableAccess") {
    S.push_back(VariableRegionBase != 0 ? "variable region found (" + std::to_string(VariableRegionLength) + " bytes)"
                                        : "no variable region in the flash map");
    S.push_back(VariableStoreStart != 0 ? "variable store start found past the firmware-volume header of region 0xFFFF"
                                        : "no variable store start (no readable region with identifier 0xFFFF)");
    if (InSmm && Services_.Smm() != nullptr) {
      S.push_back(VariableSmst == nullptr        ? "inside SMM: no SMM system table, nothing more"
                  : SmmVariableService != nullptr ? "inside SMM: took the SMM variable service"
                                                  : "inside SMM: waiting for the SMM variable service");
    } else {
      S.push_back(R.Registered.empty() ? "registered nothing (" + Aborted() + ")" : "registered " + Join(R.Registered, ", "));
      S.push_back(VariableExitBootEvent != nullptr ? "exit-boot member created" + Event(VariableExitBootEvent) : "no exit-boot member");
    }
  } else if (!Initialiser && Name == "VariableAccess") {
    if (R.EventsCreated < 0) S.push_back("closed the exit-boot member");
    if (!R.Unregistered.empty()) S.push_back("withdrew " + Join(R.Unregistered, ", "));
    else if (VariableRuntimeServices != nullptr) S.push_back("withdrew nothing (" + Aborted() + ")");
    if (S.empty()) S.push_back("nothing to withdraw");
  } else if (!Initialiser && Name == "SpiController") {
    S.push_back(R.Unregistered.empty() ? "withdrew nothing (" + Aborted() + ")" : "withdrew " + Join(R.Unregistered, ", "));
  } else if (Initialiser && Name == "SharedList") {
    const std::string Database = InSmm && Services_.Smm() != nullptr ? "SMM" : "boot-services";
    // The anchor is placed in the SMM database only under the same inside-SMM test as the other
    // branches; LeftByOthers then decides between an anchor that was found and one that was
    // created.
    if (SharedListAnchor == nullptr) S.push_back("no shared list anchor: nothing published");
    else if (Services_.LeftByOthers(SharedListAnchor)) S.push_back("found the shared list anchor another module published (" + Database + " database)");
    else S.push_back("created an empty shared list anchor and installed it on a new handle (" + Database + " database)");
  } else if (Initialiser && Name == "FinalInitialiser") {
    if (ModuleStartupRecord == nullptr) {
      S.push_back("no start-up record: the string package is not registered and nothing is awaited");
    } else {
      // A created record is shown by its first 8 bytes in hex.
      S.push_back(Services_.LeftByOthers(ModuleStartupRecord)
                      ? "found the start-up record another module published"
                      : "created the start-up record (" + HexText(reinterpret_cast<const uint8_t*>(ModuleStartupRecord), 8) +
                            "...) on a new handle");
      if (DriverHiiHandle == nullptr) {
        S.push_back("the string package was not registered: nothing more");
      } else {
        S.push_back("registered the string package and filled the version strings");
        // An interface already taken is checked first, then an open wait, and only then neither.
        S.push_back(AwaitedProtocolInterface != nullptr ? "the awaited protocol was already installed: taken at once"
                    : AwaitedProtocolEvent != nullptr   ? "waiting for the awaited protocol" + Event(AwaitedProtocolEvent)
                                                        : "no wait for the awaited protocol");
      }
    }
  } else if (!Initialiser && Name == "AwaitedProtocol") {
    S.push_back(R.EventsCreated < 0              ? "closed the wait for the awaited protocol"
                : AwaitedProtocolInterface != nullptr ? "nothing to close: the awaited protocol was taken"
                                                      : "nothing to close");
  } else {
    // A step this report does not know yet: what the simulator saw.
    if (!R.Published.empty()) S.push_back("published " + Join(R.Published, ", "));
    if (!R.Registered.empty()) S.push_back("registered " + Join(R.Registered, ", "));
    if (!R.Unregistered.empty()) S.push_back("withdrew " + Join(R.Unregistered, ", "));
    // Steps without a branch above get a generic account: any event that is open now but was not
    // before is described with how it will be signalled.
    for (const sim::EventInfo& E : Fw_.OpenEvents()) {
      if (!Before.Events.count(E.Event)) S.push_back("created an event " + EventText(E));
    }
    if (R.EventsCreated < 0) S.push_back("closed " + std::to_string(-R.EventsCreated) + " event(s)");
    if (!R.Located.empty()) S.push_back("looked for " + Join(R.Located, ", "));
    // Reached only when none of the generic checks found anything.
    if (S.empty()) {
      S.push_back("no effect seen: no configuration-table entry published, no module pointer registered or withdrawn, "
                  "no event created or closed, no service looked for");
    }
  }
  return R;
}

}  // namespace pctool
