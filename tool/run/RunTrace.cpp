// The trace of a run (--trace): every call of the simulator's log, named as the report names
// things (handles by what they are, protocols and GUIDs by name, variables by name, sizes,
// memory types, events by the order they were created in), with its status and phase.
#include <map>
#include <string>
#include <vector>

#include "tool/run/RunSession.h"
#include "tool/run/Runner.h"
#include "tool/scenario/ScenarioReader.h"
#include "tool/text/Text.h"
#include "tool/run/Views.h"

namespace pctool::runner {

namespace {

// Names the four standard task priority levels; any other value is shown as "TPL" followed by its
// decimal number, so an unexpected level still shows up in the trace.
std::string TraceTplName(uint64_t Tpl) {
  switch (Tpl) {
    case TPL_APPLICATION: return "TPL_APPLICATION";
    case TPL_CALLBACK: return "TPL_CALLBACK";
    case TPL_NOTIFY: return "TPL_NOTIFY";
    case TPL_HIGH_LEVEL: return "TPL_HIGH_LEVEL";
    default: return "TPL " + std::to_string(Tpl);
  }
}

// The two signal types are matched as whole values first, because each is a fixed combination of
// bits that the loop below would split into a partial name and a hex leftover.
std::string TraceEventTypeName(uint32_t Type) {
  if (Type == EVT_SIGNAL_EXIT_BOOT_SERVICES) return "EVT_SIGNAL_EXIT_BOOT_SERVICES";
  if (Type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE) return "EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE";
  std::vector<std::string> Bits;
  // Each known bit that is found is named and then cleared from Type, so that afterwards only the
  // unnamed bits remain. For example, EVT_TIMER|EVT_NOTIFY_SIGNAL yields
  // "EVT_TIMER|EVT_NOTIFY_SIGNAL" and leaves Type at 0.
  for (const auto& [Bit, Name] : std::initializer_list<std::pair<uint32_t, const char*>>{
           {EVT_TIMER, "EVT_TIMER"}, {EVT_RUNTIME, "EVT_RUNTIME"}, {EVT_NOTIFY_WAIT, "EVT_NOTIFY_WAIT"},
           {EVT_NOTIFY_SIGNAL, "EVT_NOTIFY_SIGNAL"}}) {
    if (Type & Bit) {
      Bits.push_back(Name);
      Type &= ~Bit;
    }
  }
  // Bits left without a name are appended in hex. A Type of 0 names no bit, so it prints as the
  // hex of zero, and the result is never an empty string.
  if (Type != 0 || Bits.empty()) Bits.push_back(Hex(Type));
  return Join(Bits, "|");
}

// Covers the three search types the trace knows; any other value prints with its number, so a
// malformed call is still visible.
std::string TraceSearchName(uint64_t Type) {
  switch (Type) {
    case AllHandles: return "AllHandles";
    case ByRegisterNotify: return "ByRegisterNotify";
    case ByProtocol: return "ByProtocol";
    default: return "search type " + std::to_string(Type);
  }
}

// Allocation types outside the three known ones print as their raw number rather than being
// dropped.
std::string TraceAllocateName(uint32_t Type) {
  switch (Type) {
    case AllocateAnyPages: return "AllocateAnyPages";
    case AllocateMaxAddress: return "AllocateMaxAddress";
    case AllocateAddress: return "AllocateAddress";
    default: return "allocation type " + std::to_string(Type);
  }
}

// Only a size of exactly 1 takes the singular: 1 gives "1 byte", while 0 and 2 give "0 bytes" and
// "2 bytes".
std::string TraceBytes(uint64_t Size) { return std::to_string(Size) + (Size == 1 ? " byte" : " bytes"); }

// A caller's buffer is worded as a capacity ("16-byte buffer"), so it reads differently from the
// byte counts that calls report back.
std::string TraceBuffer(uint64_t Size) { return std::to_string(Size) + "-byte buffer"; }

// Picks One only when N is exactly 1; zero takes the plural, as in "0 handles".
std::string TraceCount(uint64_t N, const char* One, const char* Many) {
  return std::to_string(N) + " " + (N == 1 ? One : Many);
}

// Variables under the global variable GUID read as "global". Any other vendor GUID goes through
// ProtocolName, which gives a known word or the GUID text.
std::string TraceVendor(const EFI_GUID& Guid) {
  return Guid == scenario::kGlobalVariableGuid ? "global" : ProtocolName(Guid);
}

}  // namespace

// An event gets a number only when TracePhase sees its successful creation. A handle that was
// never recorded there reads as "an unknown event" instead of failing.
std::string Run::TraceEvent(const void* Event) {
  auto It = TraceEvents_.find(Event);
  return It == TraceEvents_.end() ? std::string("an unknown event") : "event " + std::to_string(It->second);
}

// Turns every logged call from TraceMark_ to the end of the log into one row tagged with Phase,
// and leaves the mark at the end so the next phase starts after it. Handles are labelled from
// their current state, so this must run before later actions remove them.
void Run::TracePhase(const std::string& Phase, Report& R) {
  const auto& Calls = F_.Calls();
  // With tracing off, the mark still moves to the end of the log. Calls are then skipped rather
  // than piling up, and if tracing were on later they would not be reported under the wrong phase.
  if (!Trace_) {
    TraceMark_ = Calls.size();
    return;
  }
  auto Protocols = [&](const std::vector<EFI_GUID>& Guids) {
    std::vector<std::string> Names;
    for (const EFI_GUID& G : Guids) Names.push_back(ProtocolName(G));
    return Join(Names, ", ");
  };
  using K = sim::CallKind;
  // The loop advances the member TraceMark_ itself, not a local index, so the position carries
  // over from one phase to the next.
  for (; TraceMark_ < Calls.size(); TraceMark_++) {
    const sim::CallRecord& C = Calls[TraceMark_];
    // Failed decides which outputs get appended below: a failed call's counts, handles and names
    // are not shown.
    const bool Failed = EFI_ERROR(C.Status);
    // Status starts as the name of the returned status. The kinds whose calls return none
    // overwrite it with "-".
    std::string Status = StatusName(C.Status);
    std::string Text;
    switch (C.Kind) {
      case K::InstallProtocol:
        Text = "InstallProtocolInterface(" + Labelled(C.Handle) + ", " + ProtocolName(C.Guid) + ")";
        break;
      case K::UninstallProtocol:
        Text = "UninstallProtocolInterface(" + Labelled(C.Handle) + ", " + ProtocolName(C.Guid) + ")";
        break;
      case K::InstallMultiple:
        Text = "InstallMultipleProtocolInterfaces(" + Labelled(C.Handle) + ", " + Protocols(C.Guids) + ")";
        break;
      case K::UninstallMultiple:
        Text = "UninstallMultipleProtocolInterfaces(" + Labelled(C.Handle) + ", " + Protocols(C.Guids) + ")";
        break;
      case K::OpenProtocol:
        Text = "OpenProtocol(" + Labelled(C.Handle) + ", " + ProtocolName(C.Guid) + ", agent " + Labelled(C.Agent) + ", " +
               OpenAttributeNames(C.Attributes) + ")";
        break;
      case K::CloseProtocol:
        Text = "CloseProtocol(" + Labelled(C.Handle) + ", " + ProtocolName(C.Guid) + ", agent " + Labelled(C.Agent) + ")";
        break;
      case K::SetVariable:
        Text = "SetVariable(" + Narrow(C.Name) + ", " + TraceVendor(C.Guid) + ", " + VariableAttributeNames(C.Attributes) + ")";
        break;
      case K::Supported:
      case K::Start:
      case K::Stop: {
        // Supported, Start and Stop share one format. The agent is a driver binding handle, which
        // BindingOf names, and the controller is labelled like any other handle.
        const char* Name = C.Kind == K::Supported ? "Supported" : C.Kind == K::Start ? "Start" : "Stop";
        Text = std::string("DriverBinding.") + Name + "(" + BindingOf(C.Agent) + ", " + Labelled(C.Handle) + ")";
        break;
      }
      case K::RaiseTpl:
        // For RaiseTpl the log holds the new level in Value and the previous level in Size, so the
        // row shows both.
        Text = "RaiseTPL(" + TraceTplName(C.Value) + "): was " + TraceTplName(C.Size);
        // RaiseTPL and RestoreTPL return no EFI_STATUS, so the status column shows "-" instead of
        // a misleading success.
        Status = "-";
        break;
      case K::RestoreTpl:
        Text = "RestoreTPL(" + TraceTplName(C.Value) + ")";
        Status = "-";
        break;
      case K::AllocatePool:
        Text = "AllocatePool(" + MemoryTypeName(C.Value) + ", " + TraceBytes(C.Size) + ")";
        break;
      case K::FreePool:
        // A failed FreePool that logged size 0 means the pointer matched no allocation. Otherwise
        // the row shows the freed block's size and memory type.
        Text = C.Size == 0 && Failed ? "FreePool(not an allocation)"
                                     : "FreePool(" + TraceBytes(C.Size) + " of " + MemoryTypeName(C.Value) + ")";
        break;
      case K::AllocatePages:
        Text = "AllocatePages(" + TraceAllocateName(C.Attributes) + ", " + MemoryTypeName(C.Value) + ", " +
               TraceCount(C.Size, "page", "pages") + ")";
        break;
      case K::FreePages:
        Text = "FreePages(" + TraceCount(C.Size, "page", "pages") + ")";
        break;
      case K::CreateEvent:
      case K::CreateEventEx: {
        // The number is assigned before the row is built, so the creating call already names its
        // new event. The pre-increment starts numbering at 1: the first event created is "event
        // 1".
        if (!Failed && C.Handle != nullptr) TraceEvents_[C.Handle] = ++TraceEventCount_;
        Text = std::string(C.Kind == K::CreateEvent ? "CreateEvent(" : "CreateEventEx(") + TraceEventTypeName(C.Attributes) +
               ", " + TraceTplName(C.Value) + (C.Flags ? ", group " + ProtocolName(C.Guid) : "") + ")";
        if (!Failed && C.Handle != nullptr) Text += ": " + TraceEvent(C.Handle);
        break;
      }
      case K::SignalEvent:
        Text = "SignalEvent(" + TraceEvent(C.Handle) + ")";
        break;
      case K::CloseEvent:
        Text = "CloseEvent(" + TraceEvent(C.Handle) + ")";
        break;
      case K::RegisterProtocolNotify:
        Text = "RegisterProtocolNotify(" + ProtocolName(C.Guid) + ", " + TraceEvent(C.Handle) + ")";
        break;
      case K::ReinstallProtocol:
        Text = "ReinstallProtocolInterface(" + Labelled(C.Handle) + ", " + ProtocolName(C.Guid) + ")";
        break;
      case K::HandleProtocol:
        Text = "HandleProtocol(" + Labelled(C.Handle) + ", " + ProtocolName(C.Guid) + ")";
        break;
      case K::LocateHandle:
      case K::LocateHandleBuffer:
        // Only ByProtocol and ByRegisterNotify searches carry a protocol GUID, so an AllHandles
        // row names none. The handle count is shown only when the call succeeded.
        Text = std::string(C.Kind == K::LocateHandle ? "LocateHandle(" : "LocateHandleBuffer(") + TraceSearchName(C.Value) +
               (C.Value == ByProtocol || C.Value == ByRegisterNotify ? ", " + ProtocolName(C.Guid) : "") + ")";
        if (!Failed) Text += ": " + TraceCount(C.Size, "handle", "handles");
        break;
      case K::LocateProtocol:
        Text = "LocateProtocol(" + ProtocolName(C.Guid) + (C.Flags ? ", by registration" : "") + ")";
        break;
      case K::LocateDevicePath:
        Text = "LocateDevicePath(" + ProtocolName(C.Guid) + ")";
        if (!Failed) Text += ": " + Labelled(C.Handle);
        break;
      case K::ProtocolsPerHandle:
        Text = "ProtocolsPerHandle(" + Labelled(C.Handle) + ")";
        if (!Failed) Text += ": " + TraceCount(C.Size, "protocol", "protocols");
        break;
      case K::OpenProtocolInformation:
        Text = "OpenProtocolInformation(" + Labelled(C.Handle) + ", " + ProtocolName(C.Guid) + ")";
        if (!Failed) Text += ": " + TraceCount(C.Size, "entry", "entries");
        break;
      case K::InstallConfigurationTable:
        Text = "InstallConfigurationTable(" + ProtocolName(C.Guid) + (C.Flags ? ", removed" : "") + ")";
        break;
      case K::ConnectController:
        Text = "ConnectController(" + Labelled(C.Handle) + (C.Flags ? ", recursive" : "") + ")";
        break;
      case K::DisconnectController:
        Text = "DisconnectController(" + Labelled(C.Handle) + ")";
        break;
      case K::LoadImage:
        Text = "LoadImage()";
        break;
      case K::StartImage:
        Text = "StartImage(" + Labelled(C.Handle) + ")";
        break;
      case K::UnloadImage:
        Text = "UnloadImage(" + Labelled(C.Handle) + ")";
        break;
      case K::GetMemoryMap:
        Text = "GetMemoryMap(" + TraceBuffer(C.Size) + ")";
        break;
      case K::ExitBootServices:
        Text = "ExitBootServices(" + (C.Handle != nullptr ? Labelled(C.Handle) : std::string("the OS loader")) + ")";
        break;
      case K::Stall:
        Text = "Stall(" + std::to_string(C.Size) + " us)";
        break;
      case K::GetVariable:
        Text = "GetVariable(" + Narrow(C.Name) + ", " + TraceVendor(C.Guid) + ", " + TraceBuffer(C.Size) + ")";
        // The data size is also shown on EFI_BUFFER_TOO_SMALL, because there the firmware reports
        // the size the caller would need.
        if (!Failed || C.Status == EFI_BUFFER_TOO_SMALL) Text += ": " + TraceBytes(C.Value);
        break;
      case K::GetNextVariableName:
        Text = "GetNextVariableName()";
        if (!Failed) Text += ": " + Narrow(C.Name) + ", " + TraceVendor(C.Guid);
        break;
      case K::QueryVariableInfo:
        Text = "QueryVariableInfo(" + VariableAttributeNames(C.Attributes) + ")";
        break;
      case K::ConvertPointer:
        Text = "ConvertPointer()";
        break;
      case K::GetMemorySpaceDescriptor:
        Text = "DXE GetMemorySpaceDescriptor(" + Hex(C.Value) + ")";
        break;
      case K::SetMemorySpaceAttributes:
        Text = "DXE SetMemorySpaceAttributes(" + Hex(C.Value) + ", " + Hex(C.Size) + " bytes, attributes " + Hex(C.Flags) + ")";
        break;
      case K::SmmLocateProtocol:
        Text = "SMM SmmLocateProtocol(" + ProtocolName(C.Guid) + ")";
        break;
      case K::SmmAllocatePool:
        Text = "SMM SmmAllocatePool(" + MemoryTypeName(C.Value) + ", " + TraceBytes(C.Size) + ")";
        break;
      case K::SmmFreePool:
        Text = "SMM SmmFreePool()";
        break;
      case K::SmmRegisterProtocolNotify:
        Text = "SMM SmmRegisterProtocolNotify(" + ProtocolName(C.Guid) + ")";
        break;
      case K::SmmInstallProtocolInterface:
        Text = "SMM SmmInstallProtocolInterface(" + ProtocolName(C.Guid) + ")";
        break;
      // A generic protocol member call. Its arguments come from whichever fields are present: the
      // GUIDs, then the value in hex and the size only when their Flags bits are set, then the
      // name. A missing member name prints as "?".
      case K::ProtocolCall: {
        std::vector<std::string> Arguments;
        for (const EFI_GUID& G : C.Guids) Arguments.push_back(ProtocolName(G));
        if (C.Flags & sim::CallHasValue) Arguments.push_back(Hex(C.Value));
        if (C.Flags & sim::CallHasSize) Arguments.push_back(TraceBytes(C.Size));
        if (!C.Name.empty()) Arguments.push_back(Narrow(C.Name));
        Text = ProtocolName(C.Guid) + "." + (C.Member != nullptr ? C.Member : "?") + "(" + Join(Arguments, ", ") + ")";
        if (C.Flags & sim::CallNoStatus) Status = "-";
        break;
      }
    }
    // Rows are appended in log order, one for each call, with the phase that was current when
    // TracePhase ran.
    R.Trace.push_back({Phase, std::move(Text), std::move(Status)});
  }
}

}  // namespace pctool::runner
