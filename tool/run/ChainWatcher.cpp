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

// Why VariableAccess found no store start, from the same lookup it made: no region with
// identifier 0xFFFF, one at address 0, or one too short to hold the firmware-volume header's
// length field, which the store start is taken from. The look is the tool's own and stays out of
// the call log.
std::string VariableStoreMissing(sim::Firmware& Fw, const PlatformSpec& Spec) {
  const std::string None = "no variable store start (no readable region with identifier 0xFFFF)";
  if (!Spec.Flash) return None;
  UINTN Region = 0;
  UINT64 Size = 0;
  Fw.PauseCallLog(true);
  const EFI_STATUS Status = FlashRegionLocateById(VariableStoreRegionId, 1, &Region, &Size);
  Fw.PauseCallLog(false);
  if (EFI_ERROR(Status)) return None;
  if (Region == 0) return "no variable store start (region 0xFFFF lies at address 0)";
  if (Size < FirmwareVolumeHeaderLengthOffset + sizeof(UINT16)) {
    return "no variable store start (region 0xFFFF is " + std::to_string(Size) + (Size == 1 ? " byte" : " bytes") +
           ": too short for a firmware-volume header, whose length the driver reads at " +
           Hex(FirmwareVolumeHeaderLengthOffset, 2) + " to " + Hex(FirmwareVolumeHeaderLengthOffset + 1, 2) + ")";
  }
  return None;
}

// What a step changed that every step's report carries: configuration-table entries published,
// module pointers registered and withdrawn, services looked for, events and allocations. Returns
// the entries the step added or changed.
std::vector<std::pair<EFI_GUID, void*>> NoteChanges(sim::Firmware& Fw, PlatformServices& Services, const ChainWatcher::Snapshot& Before,
                                                    const ChainWatcher::Snapshot& After, ChainStepReport& R) {
  std::vector<std::pair<EFI_GUID, void*>> Added;
  for (const auto& Entry : After.Table) {
    const EFI_GUID& Guid = Entry.first;
    void* Pointer = Entry.second;
    bool Known = std::any_of(Before.Table.begin(), Before.Table.end(),
                             [&](const auto& E) { return E.first == Guid && E.second == Pointer; });
    if (Known) continue;
    Added.push_back({Guid, Pointer});
    std::string Text = GuidName(Guid, kEntryNames);
    if (Guid == TscFrequencyGuid && Pointer != nullptr) Text += " = " + Grouped(Load64(Pointer)) + " Hz";
    R.Published.push_back(Text);
  }
  if (auto* P = Services.PointerConversion()) {
    for (size_t I = Before.PointerCalls; I < P->Calls().size(); I++) {
      const auto& Call = P->Calls()[I];
      (Call.Register ? R.Registered : R.Unregistered).push_back(PointerName(Call.Address));
    }
  }
  for (const KnownProtocol& K : kProtocols) {
    if (After.Locates.at(K.Name) == Before.Locates.at(K.Name)) continue;
    R.Located.push_back(std::string(K.Name) + (Fw.HandlesWith(K.Guid).empty() ? " (absent)" : " (present)"));
  }
  // Any other protocol the step looked for, from the call log, once each, with whether the
  // last look found it.
  std::vector<std::pair<EFI_GUID, bool>> Others;
  for (size_t I = Before.Calls; I < After.Calls && I < Fw.Calls().size(); I++) {
    const sim::CallRecord& C = Fw.Calls()[I];
    if (C.Kind != sim::CallKind::LocateProtocol && C.Kind != sim::CallKind::SmmLocateProtocol) continue;
    if (std::any_of(std::begin(kProtocols), std::end(kProtocols), [&](const KnownProtocol& K) { return K.Guid == C.Guid; })) continue;
    auto It = std::find_if(Others.begin(), Others.end(), [&](const auto& O) { return O.first == C.Guid; });
    if (It == Others.end()) Others.push_back({C.Guid, !EFI_ERROR(C.Status)});
    else It->second = !EFI_ERROR(C.Status);
  }
  for (const auto& [Guid, Found] : Others) R.Located.push_back(runner::ProtocolName(Guid) + (Found ? " (present)" : " (absent)"));
  R.EventsCreated = static_cast<int>(After.Events.size()) - static_cast<int>(Before.Events.size());
  R.Allocations = static_cast<long long>(After.Allocations) - static_cast<long long>(Before.Allocations);
  return Added;
}

// What a step's summary is made from.
struct StepFacts {
  sim::Firmware& Fw;
  PlatformServices& Services;
  const ChainWatcher::Snapshot& Before;
  const ChainWatcher::Snapshot& After;
  const ChainStepReport& R;
  const std::vector<std::pair<EFI_GUID, void*>>& Added;  // configuration-table entries
  EFI_STATUS Status;
  bool InSmm;  // the scenario runs the image inside SMM

  // Inside SMM with the SMM environment there.
  bool SmmImage() const { return InSmm && Services.Smm() != nullptr; }
  // " (at TPL_NOTIFY ...)" for an open event, nothing for another.
  std::string Event(EFI_EVENT Handle) const {
    for (const sim::EventInfo& E : Fw.OpenEvents()) {
      if (E.Event == Handle) return " (" + EventText(E) + ")";
    }
    return std::string();
  }
};

bool StepListed(const std::vector<std::string>& List, const char* Name) { return std::find(List.begin(), List.end(), Name) != List.end(); }

// Why RuntimePointerRegister answers EFI_ABORTED, from the module state it decides on.
std::string AbortedWhy() {
  std::vector<std::string> Why;
  if (!IsRuntimeImage) Why.push_back("not a runtime image");
  if (ModulePointerConversion == nullptr) Why.push_back("no pointer-conversion service");
  return "EFI_ABORTED: " + Join(Why, ", ");
}

using StepLines = std::vector<std::string>;

StepLines ModulePointersSummary(const StepFacts& F) {
  return {ModuleSystemTable == F.Fw.SystemTable() && ModuleBootServices == F.Fw.BootServices()
              ? "stored the system table and the boot services"
              : "did not store the system table"};
}

StepLines RuntimeServicesPointerSummary(const StepFacts& F) {
  return {ModuleRuntimeServices == F.Fw.RuntimeServices() ? "stored the runtime services" : "did not store the runtime services"};
}

StepLines HobListSummary(const StepFacts&) {
  if (ModuleHobList == nullptr) return {"no HOB list: the firmware publishes none"};
  // The list is the one the tool laid out, so it is well formed and ends.
  size_t Count = 0;
  std::vector<std::string> Names;
  for (const auto* H = static_cast<const uint8_t*>(ModuleHobList);;) {
    const auto* Header = reinterpret_cast<const EFI_HOB_GENERIC_HEADER*>(H);
    if (Header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || Header->HobLength < sizeof *Header) break;
    Count++;
    if (Header->HobType == EFI_HOB_TYPE_GUID_EXTENSION) {
      Names.push_back(GuidName(reinterpret_cast<const EFI_HOB_GUID_TYPE*>(H)->Name, kEntryNames));
    }
    H += Header->HobLength;
  }
  return {Count == 0 ? "found the HOB list: no HOB before its end"
                     : "found the HOB list: " + std::to_string(Count) + (Count == 1 ? " GUID HOB (" : " GUID HOBs (") +
                           Join(Names, ", ") + ")"};
}

StepLines TscFrequencySummary(const StepFacts& F) {
  StepLines S;
  const auto& Before = F.Before;
  const auto& After = F.After;
  const bool Measured = After.Ports > Before.Ports;
  const uint64_t Micros = (After.Now - Before.Now) / 1000;
  const void* Reused = nullptr;
  for (const auto& [Guid, Pointer] : Before.Table) {
    if (Guid == TscFrequencyGuid && Pointer != nullptr && Reused == nullptr) Reused = Pointer;
  }
  const void* New = nullptr;
  for (const auto& [Guid, Pointer] : F.Added) {
    if (Guid == TscFrequencyGuid && Pointer != nullptr) New = Pointer;
  }
  if (Reused != nullptr && New == nullptr) {
    S.push_back("reused the published entry (" + Grouped(Load64(Reused)) + " Hz)");
  } else if (New != nullptr) {
    S.push_back("published " + Grouped(Load64(New)) + " Hz " +
                (Measured ? "from the 8254 measurement over " + Grouped(Micros) + " us"
                          : GuidHobFirst(&TscFrequencyGuid) != nullptr ? "taken from the HOB" : "(source not seen)"));
  } else if (Measured && F.Status == EFI_DEVICE_ERROR && F.Services.Timer() != nullptr) {
    S.push_back("8254 channel 2 never reached its terminal count (gave up after " + Grouped(Micros) + " us): nothing published");
  } else {
    S.push_back("nothing published");
  }
  if (Measured && F.Services.Timer() != nullptr) {
    std::vector<std::string> Changed;
    if (After.SystemControl != Before.SystemControl)
      Changed.push_back("port 0x61 " + Hex(Before.SystemControl, 2) + " -> " + Hex(After.SystemControl, 2));
    if (After.ControlWord != Before.ControlWord)
      Changed.push_back("channel 2 mode " + Hex(Before.ControlWord, 2) + " -> " + Hex(After.ControlWord, 2));
    if (After.Count != Before.Count) Changed.push_back("channel 2 count " + Hex(Before.Count, 4) + " -> " + Hex(After.Count, 4));
    if (After.Interrupts != Before.Interrupts)
      Changed.push_back(std::string("interrupts ") + (After.Interrupts ? "turned on" : "left off"));
    S.push_back(Changed.empty() ? "timer, port 0x61 and interrupts left as found" : "left changed: " + Join(Changed, ", "));
  } else if (Measured) {
    S.push_back("no 8254 answered: port 0x61 reads as all ones, so channel 2's output was high from the start");
  }
  return S;
}

StepLines DxeServicesSummary(const StepFacts& F) {
  if (ModuleDxeServices == nullptr) return {"no DXE services table"};
  std::string Text = "found the DXE services table";
  if (auto* D = F.Services.DxeServices()) Text += " (" + std::to_string(D->Descriptors().size()) + " memory-space descriptors)";
  return {Text};
}

StepLines RuntimeImageSummary(const StepFacts& F) {
  if (F.SmmImage()) return {"inside SMM: no runtime-image decision, no pointer-conversion service wanted"};
  StepLines S{IsRuntimeImage ? "runtime image" : "boot-service image"};
  if (ModulePointerConversion != nullptr) {
    S.push_back("found the pointer-conversion service");
    S.push_back(StepListed(F.R.Registered, "ModulePointerConversion") ? "registered ModulePointerConversion with it"
                                                               : "registered nothing (" + AbortedWhy() + ")");
  } else if (PointerServiceEvent != nullptr) {
    S.push_back("pointer-conversion service absent, waiting for it" + F.Event(PointerServiceEvent));
  } else {
    S.push_back("pointer-conversion service absent, and no wait for it");
  }
  return S;
}

StepLines SmmExitBootSummary(const StepFacts& F) {
  StepLines S{F.Services.Smm() == nullptr ? "no SMM base protocol: outside SMM" : F.InSmm ? "inside SMM" : "outside SMM"};
  if (F.SmmImage()) {
    S.push_back(ModuleSmst != nullptr ? "SMM system table from GetSmstLocation; no exit-boot event"
                                      : "GetSmstLocation gave no SMM system table");
  } else {
    S.push_back(ExitBootServicesEvent != nullptr ? "exit-boot event created" + F.Event(ExitBootServicesEvent) : "no exit-boot event");
  }
  return S;
}

StepLines SpiControllerSummary(const StepFacts& F) {
  StepLines S = F.Services.Flash().ControllerSummary();
  S.push_back(!F.R.Registered.empty() ? "registered " + Join(F.R.Registered, ", ") : "registered nothing (" + AbortedWhy() + ")");
  if (!F.R.Located.empty()) S.push_back("looked for " + Join(F.R.Located, ", "));
  return S;
}

StepLines FlashPartSummary(const StepFacts& F) {
  StepLines S = F.Services.Flash().IdentificationSummary();
  if (!F.R.Located.empty()) S.push_back("looked for " + Join(F.R.Located, ", "));
  return S;
}

StepLines FlashDevicePointerSummary(const StepFacts& F) {
  return {StepListed(F.R.Registered, "ActiveFlashDevice") ? "registered ActiveFlashDevice"
                                                   : "ActiveFlashDevice not registered (" + AbortedWhy() + ")"};
}

StepLines FlashDevicePointerUndone(const StepFacts& F) {
  return {StepListed(F.R.Unregistered, "ActiveFlashDevice") ? "withdrew ActiveFlashDevice" : "nothing withdrawn (" + AbortedWhy() + ")"};
}

StepLines ExitBootEventUndone(const StepFacts& F) {
  return {F.R.EventsCreated < 0 ? "closed the exit-boot event" : "no exit-boot event to close"};
}

StepLines RuntimeImageUndone(const StepFacts& F) {
  if (F.R.EventsCreated < 0) return {"closed the wait for the pointer-conversion service"};
  if (StepListed(F.R.Unregistered, "ModulePointerConversion")) return {"withdrew ModulePointerConversion"};
  return {"nothing to undo"};
}

// The outside record outside SMM: created, found or missing, and the wait for the lock point.
StepLines ScriptOutsideSmm(const StepFacts& F) {
  StepLines S;
  auto* Config = F.Services.Config();
  if (CurrentScriptRecord == nullptr) {
    S.push_back(std::string("no script record kept: ") +
                (Config == nullptr ? "no configuration database to share one through"
                 : !Config->Find(ScriptTokenSpaceGuid, ScriptOutsideRecordToken)
                     ? "s3-script 0x30000 is not a declared configuration value, so a record could not be shared"
                     : "no page below 4 GiB, or no wait for the lock point"));
  } else if (OutsideRecordOwned) {
    const uint64_t At = reinterpret_cast<uint64_t>(CurrentScriptRecord);
    S.push_back(std::string("created the outside script record (a page ") + (At + 4096 <= (uint64_t{1} << 32) ? "below" : "above") +
                " 4 GiB) and published it as s3-script 0x30000");
  } else {
    S.push_back(std::string("found the outside script record another module published (s3-script 0x30000)") +
                (CurrentScriptRecord->Locked == 1 ? ", already locked" : ""));
  }
  if (ScriptReadyToLockEvent != nullptr) S.push_back("waiting for the DXE ready-to-lock protocol" + F.Event(ScriptReadyToLockEvent));
  if (F.Services.Smm() != nullptr) S.push_back("outside SMM: GetSmstLocation gave no SMM system table, so no SMM registrations");
  return S;
}

StepLines S3BootScriptSummary(const StepFacts& F) {
  if (!F.SmmImage()) return ScriptOutsideSmm(F);
  StepLines S{CurrentScriptRecord != nullptr ? "found the outside script record (s3-script 0x30000)"
                                         : "no outside script record yet (s3-script 0x30000 is 0)"};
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
  return S;
}

StepLines S3BootScriptUndone(const StepFacts& F) {
  StepLines S;
  const auto& Before = F.Before;
  const auto& After = F.After;
  if (F.R.EventsCreated < 0) S.push_back("closed the wait for the DXE ready-to-lock protocol");
  if (After.SmmRegistrations < Before.SmmRegistrations)
    S.push_back("withdrew " + std::to_string(Before.SmmRegistrations - After.SmmRegistrations) + " SMM notification registration(s)");
  if (After.PageAllocations < Before.PageAllocations) S.push_back("freed the outside script record's page");
  if (After.SmmPool < Before.SmmPool) S.push_back("freed the SMRAM record");
  if (auto* C = F.Services.Config()) {
    for (size_t I = Before.ConfigSets; I < After.ConfigSets; I++) {
      const auto& Set = C->SetCalls()[I];
      S.push_back("set " + GuidName(Set.Space, kTokenSpaceNames) + " " + Hex(Set.Token) + " to " + Hex(Set.Value) + " (" +
                  StatusName(Set.Status) + ")");
    }
  }
  if (S.empty()) S.push_back("nothing to withdraw");
  return S;
}

StepLines VariableAccessSummary(const StepFacts& F) {
  StepLines S{VariableRegionBase != 0 ? "variable region found (" + std::to_string(VariableRegionLength) + " bytes)"
                                  : "no variable region in the flash map",
          VariableStoreStart != 0 ? "variable store start found past the firmware-volume header of region 0xFFFF"
                                  : VariableStoreMissing(F.Fw, F.Services.Spec())};
  if (F.SmmImage()) {
    S.push_back(VariableSmst == nullptr        ? "inside SMM: no SMM system table, nothing more"
                : SmmVariableService != nullptr ? "inside SMM: took the SMM variable service"
                                                : "inside SMM: waiting for the SMM variable service");
  } else {
    S.push_back(F.R.Registered.empty() ? "registered nothing (" + AbortedWhy() + ")" : "registered " + Join(F.R.Registered, ", "));
    S.push_back(VariableExitBootEvent != nullptr ? "exit-boot member created" + F.Event(VariableExitBootEvent) : "no exit-boot member");
  }
  return S;
}

StepLines VariableAccessUndone(const StepFacts& F) {
  StepLines S;
  if (F.R.EventsCreated < 0) S.push_back("closed the exit-boot member");
  if (!F.R.Unregistered.empty()) S.push_back("withdrew " + Join(F.R.Unregistered, ", "));
  else if (VariableRuntimeServices != nullptr) S.push_back("withdrew nothing (" + AbortedWhy() + ")");
  if (S.empty()) S.push_back("nothing to withdraw");
  return S;
}

StepLines SpiControllerUndone(const StepFacts& F) {
  return {F.R.Unregistered.empty() ? "withdrew nothing (" + AbortedWhy() + ")" : "withdrew " + Join(F.R.Unregistered, ", ")};
}

StepLines SharedListSummary(const StepFacts& F) {
  const std::string Database = F.SmmImage() ? "SMM" : "boot-services";
  if (SharedListAnchor == nullptr) return {"no shared list anchor: nothing published"};
  if (F.Services.LeftByOthers(SharedListAnchor)) return {"found the shared list anchor another module published (" + Database + " database)"};
  return {"created an empty shared list anchor and installed it on a new handle (" + Database + " database)"};
}

StepLines FinalInitialiserSummary(const StepFacts& F) {
  if (ModuleStartupRecord == nullptr) return {"no start-up record: the string package is not registered and nothing is awaited"};
  StepLines S{F.Services.LeftByOthers(ModuleStartupRecord)
              ? "found the start-up record another module published"
              : "created the start-up record (" + HexText(reinterpret_cast<const uint8_t*>(ModuleStartupRecord), 8) +
                    "...) on a new handle"};
  if (DriverHiiHandle == nullptr) {
    S.push_back("the string package was not registered: nothing more");
  } else {
    S.push_back("registered the string package and filled the version strings");
    S.push_back(AwaitedProtocolInterface != nullptr ? "the awaited protocol was already installed: taken at once"
                : AwaitedProtocolEvent != nullptr   ? "waiting for the awaited protocol" + F.Event(AwaitedProtocolEvent)
                                                    : "no wait for the awaited protocol");
  }
  return S;
}

StepLines AwaitedProtocolUndone(const StepFacts& F) {
  return {F.R.EventsCreated < 0                ? "closed the wait for the awaited protocol"
          : AwaitedProtocolInterface != nullptr ? "nothing to close: the awaited protocol was taken"
                                                : "nothing to close"};
}

// A step this report does not know yet: what the simulator saw.
StepLines UnknownStepSummary(const StepFacts& F) {
  StepLines S;
  const ChainStepReport& R = F.R;
  if (!R.Published.empty()) S.push_back("published " + Join(R.Published, ", "));
  if (!R.Registered.empty()) S.push_back("registered " + Join(R.Registered, ", "));
  if (!R.Unregistered.empty()) S.push_back("withdrew " + Join(R.Unregistered, ", "));
  for (const sim::EventInfo& E : F.Fw.OpenEvents()) {
    if (!F.Before.Events.count(E.Event)) S.push_back("created an event " + EventText(E));
  }
  if (R.EventsCreated < 0) S.push_back("closed " + std::to_string(-R.EventsCreated) + " event(s)");
  if (!R.Located.empty()) S.push_back("looked for " + Join(R.Located, ", "));
  if (S.empty()) {
    S.push_back("no effect seen: no configuration-table entry published, no module pointer registered or withdrawn, "
                "no event created or closed, no service looked for");
  }
  return S;
}

// The summary of each step the report knows, initialiser or finaliser.
struct StepSummariser {
  bool Initialiser;
  const char* Step;
  StepLines (*Summarise)(const StepFacts&);
};
const StepSummariser kSummarisers[] = {
    {true, "ModulePointers", ModulePointersSummary},
    {true, "RuntimeServicesPointer", RuntimeServicesPointerSummary},
    {true, "HobList", HobListSummary},
    {true, "TscFrequency", TscFrequencySummary},
    {true, "DxeServices", DxeServicesSummary},
    {true, "RuntimeImage", RuntimeImageSummary},
    {true, "SmmExitBoot", SmmExitBootSummary},
    {true, "SpiController", SpiControllerSummary},
    {true, "FlashPart", FlashPartSummary},
    {true, "FlashDevicePointer", FlashDevicePointerSummary},
    {true, "S3BootScript", S3BootScriptSummary},
    {true, "VariableAccess", VariableAccessSummary},
    {true, "SharedList", SharedListSummary},
    {true, "FinalInitialiser", FinalInitialiserSummary},
    {false, "FlashDevicePointer", FlashDevicePointerUndone},
    {false, "ExitBootEvent", ExitBootEventUndone},
    {false, "RuntimeImage", RuntimeImageUndone},
    {false, "S3BootScript", S3BootScriptUndone},
    {false, "VariableAccess", VariableAccessUndone},
    {false, "SpiController", SpiControllerUndone},
    {false, "AwaitedProtocol", AwaitedProtocolUndone},
};

}  // namespace

ChainWatcher::ChainWatcher(sim::Firmware& Fw, PlatformServices& Services) : Fw_(Fw), Services_(Services) {
  Observer_.Observe = Observe;
  Observer_.Context = this;
}

VOID ChainWatcher::Observe(VOID* Context, const LibraryChainStep* Step, const EFI_STATUS* Status) {
  auto* Self = static_cast<ChainWatcher*>(Context);
  if (Status == nullptr) {
    Self->Before_ = Self->Take();
    return;
  }
  bool Initialiser = Step >= LibraryInitialisers && Step < LibraryInitialisers + LibraryInitialiserCount;
  ChainStepReport Report = Self->Compare(*Step, *Status, Self->Take(), Initialiser);
  (Initialiser ? Self->Report_.Initialisers : Self->Report_.Finalisers).push_back(std::move(Report));
}

ChainWatcher::Snapshot ChainWatcher::Take() const {
  Snapshot S;
  const EFI_SYSTEM_TABLE* Table = Fw_.SystemTable();
  for (UINTN I = 0; I < Table->NumberOfTableEntries; I++) {
    S.Table.push_back({Table->ConfigurationTable[I].VendorGuid, Table->ConfigurationTable[I].VendorTable});
  }
  for (const sim::EventInfo& E : Fw_.OpenEvents()) S.Events.insert(E.Event);
  if (auto* P = Services_.PointerConversion()) S.PointerCalls = P->Calls().size();
  for (const KnownProtocol& K : kProtocols) {
    S.Locates[K.Name] = Fw_.LocateProtocolCount(K.Guid) + (Services_.Smm() ? Services_.Smm()->SmmLocateCount(K.Guid) : 0);
  }
  S.Calls = Fw_.Calls().size();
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
  ChainStepReport R;
  R.Step = Step.Name;
  R.Status = StatusName(Status);
  const std::vector<std::pair<EFI_GUID, void*>> Added = NoteChanges(Fw_, Services_, Before_, After, R);
  const StepFacts Facts{Fw_, Services_, Before_, After, R, Added, Status, Services_.Spec().Smm.Mode == SmmMode::Inside};
  const std::string Name = Step.Name;
  const StepSummariser* Found = nullptr;
  for (const StepSummariser& S : kSummarisers) {
    if (S.Initialiser == Initialiser && Name == S.Step) Found = &S;
  }
  R.Summary = Found != nullptr ? Found->Summarise(Facts) : UnknownStepSummary(Facts);
  return R;
}

}  // namespace pctool
