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

std::string TraceTplName(uint64_t Tpl) {
  switch (Tpl) {
    case TPL_APPLICATION: return "TPL_APPLICATION";
    case TPL_CALLBACK: return "TPL_CALLBACK";
    case TPL_NOTIFY: return "TPL_NOTIFY";
    case TPL_HIGH_LEVEL: return "TPL_HIGH_LEVEL";
    default: return "TPL " + std::to_string(Tpl);
  }
}

std::string TraceEventTypeName(uint32_t Type) {
  if (Type == EVT_SIGNAL_EXIT_BOOT_SERVICES) return "EVT_SIGNAL_EXIT_BOOT_SERVICES";
  if (Type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE) return "EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE";
  std::vector<std::string> Bits;
  for (const auto& [Bit, Name] : std::initializer_list<std::pair<uint32_t, const char*>>{
           {EVT_TIMER, "EVT_TIMER"}, {EVT_RUNTIME, "EVT_RUNTIME"}, {EVT_NOTIFY_WAIT, "EVT_NOTIFY_WAIT"},
           {EVT_NOTIFY_SIGNAL, "EVT_NOTIFY_SIGNAL"}}) {
    if (Type & Bit) {
      Bits.push_back(Name);
      Type &= ~Bit;
    }
  }
  if (Type != 0 || Bits.empty()) Bits.push_back(Hex(Type));
  return Join(Bits, "|");
}

std::string TraceSearchName(uint64_t Type) {
  switch (Type) {
    case AllHandles: return "AllHandles";
    case ByRegisterNotify: return "ByRegisterNotify";
    case ByProtocol: return "ByProtocol";
    default: return "search type " + std::to_string(Type);
  }
}

std::string TraceAllocateName(uint32_t Type) {
  switch (Type) {
    case AllocateAnyPages: return "AllocateAnyPages";
    case AllocateMaxAddress: return "AllocateMaxAddress";
    case AllocateAddress: return "AllocateAddress";
    default: return "allocation type " + std::to_string(Type);
  }
}

std::string TraceBytes(uint64_t Size) { return std::to_string(Size) + (Size == 1 ? " byte" : " bytes"); }

std::string TraceBuffer(uint64_t Size) { return std::to_string(Size) + "-byte buffer"; }

std::string TraceCount(uint64_t N, const char* One, const char* Many) {
  return std::to_string(N) + " " + (N == 1 ? One : Many);
}

std::string TraceVendor(const EFI_GUID& Guid) {
  return Guid == scenario::kGlobalVariableGuid ? "global" : ProtocolName(Guid);
}

std::string TraceProtocols(const std::vector<EFI_GUID>& Guids) {
  std::vector<std::string> Names;
  for (const EFI_GUID& G : Guids) Names.push_back(ProtocolName(G));
  return Join(Names, ", ");
}

}  // namespace

std::string Run::TraceEvent(const void* Event) {
  auto It = TraceEvents_.find(Event);
  return It == TraceEvents_.end() ? std::string("an unknown event") : "event " + std::to_string(It->second);
}

void Run::TracePhase(const std::string& Phase, Report& R) {
  const auto& Calls = F_.Calls();
  if (!Trace_) {
    TraceMark_ = Calls.size();
    return;
  }
  for (; TraceMark_ < Calls.size(); TraceMark_++) {
    const sim::CallRecord& C = Calls[TraceMark_];
    std::string Status = StatusName(C.Status);
    std::string Text = TraceCallText(C, Status);
    R.Trace.push_back({Phase, std::move(Text), std::move(Status)});
  }
}

// One call in words, by the family of services it belongs to; Status becomes "-" for a service
// that returns none.
std::string Run::TraceCallText(const sim::CallRecord& C, std::string& Status) {
  using K = sim::CallKind;
  switch (C.Kind) {
    case K::InstallProtocol: case K::UninstallProtocol: case K::InstallMultiple: case K::UninstallMultiple:
    case K::ReinstallProtocol: case K::OpenProtocol: case K::CloseProtocol: case K::HandleProtocol:
    case K::Supported: case K::Start: case K::Stop: case K::ConnectController: case K::DisconnectController:
      return TraceProtocolCall(C);
    case K::RaiseTpl: case K::RestoreTpl: case K::AllocatePool: case K::FreePool: case K::AllocatePages:
    case K::FreePages: case K::CreateEvent: case K::CreateEventEx: case K::SignalEvent: case K::CloseEvent:
    case K::RegisterProtocolNotify:
      return TraceTplMemoryEventCall(C, Status);
    case K::LocateHandle: case K::LocateHandleBuffer: case K::LocateProtocol: case K::LocateDevicePath:
    case K::ProtocolsPerHandle: case K::OpenProtocolInformation: case K::InstallConfigurationTable:
      return TraceLookupCall(C);
    case K::LoadImage: case K::StartImage: case K::UnloadImage: case K::GetMemoryMap: case K::ExitBootServices:
    case K::Stall: case K::SetVariable: case K::GetVariable: case K::GetNextVariableName: case K::QueryVariableInfo:
    case K::ConvertPointer:
      return TraceImageVariableCall(C);
    case K::GetMemorySpaceDescriptor: case K::SetMemorySpaceAttributes: case K::SmmLocateProtocol:
    case K::SmmAllocatePool: case K::SmmFreePool: case K::SmmRegisterProtocolNotify:
    case K::SmmInstallProtocolInterface: case K::ProtocolCall:
      return TraceDxeSmmProtocolCall(C, Status);
  }
  return "";
}

// The protocol database and the driver model: installs, opens, bindings, connections.
std::string Run::TraceProtocolCall(const sim::CallRecord& C) {
  using K = sim::CallKind;
  switch (C.Kind) {
    case K::InstallProtocol:
      return "InstallProtocolInterface(" + Labelled(C.Handle) + ", " + ProtocolName(C.Guid) + ")";
    case K::UninstallProtocol:
      return "UninstallProtocolInterface(" + Labelled(C.Handle) + ", " + ProtocolName(C.Guid) + ")";
    case K::InstallMultiple:
      return "InstallMultipleProtocolInterfaces(" + Labelled(C.Handle) + ", " + TraceProtocols(C.Guids) + ")";
    case K::UninstallMultiple:
      return "UninstallMultipleProtocolInterfaces(" + Labelled(C.Handle) + ", " + TraceProtocols(C.Guids) + ")";
    case K::ReinstallProtocol:
      return "ReinstallProtocolInterface(" + Labelled(C.Handle) + ", " + ProtocolName(C.Guid) + ")";
    case K::OpenProtocol:
      return "OpenProtocol(" + Labelled(C.Handle) + ", " + ProtocolName(C.Guid) + ", agent " + Labelled(C.Agent) + ", " +
             OpenAttributeNames(C.Attributes) + ")";
    case K::CloseProtocol:
      return "CloseProtocol(" + Labelled(C.Handle) + ", " + ProtocolName(C.Guid) + ", agent " + Labelled(C.Agent) + ")";
    case K::HandleProtocol:
      return "HandleProtocol(" + Labelled(C.Handle) + ", " + ProtocolName(C.Guid) + ")";
    case K::Supported:
    case K::Start:
    case K::Stop: {
      const char* Name = C.Kind == K::Supported ? "Supported" : C.Kind == K::Start ? "Start" : "Stop";
      return std::string("DriverBinding.") + Name + "(" + BindingOf(C.Agent) + ", " + Labelled(C.Handle) + ")";
    }
    case K::ConnectController:
      return "ConnectController(" + Labelled(C.Handle) + (C.Flags ? ", recursive" : "") + ")";
    case K::DisconnectController:
      return "DisconnectController(" + Labelled(C.Handle) + ")";
    default:
      return "";
  }
}

// Task priority, pool and pages, and events (numbered by the order they were created in).
std::string Run::TraceTplMemoryEventCall(const sim::CallRecord& C, std::string& Status) {
  using K = sim::CallKind;
  const bool Failed = EFI_ERROR(C.Status);
  switch (C.Kind) {
    case K::RaiseTpl:
      Status = "-";
      return "RaiseTPL(" + TraceTplName(C.Value) + "): was " + TraceTplName(C.Size);
    case K::RestoreTpl:
      Status = "-";
      return "RestoreTPL(" + TraceTplName(C.Value) + ")";
    case K::AllocatePool:
      return "AllocatePool(" + MemoryTypeName(C.Value) + ", " + TraceBytes(C.Size) + ")";
    case K::FreePool:
      return C.Size == 0 && Failed ? "FreePool(not an allocation)"
                                   : "FreePool(" + TraceBytes(C.Size) + " of " + MemoryTypeName(C.Value) + ")";
    case K::AllocatePages:
      return "AllocatePages(" + TraceAllocateName(C.Attributes) + ", " + MemoryTypeName(C.Value) + ", " +
             TraceCount(C.Size, "page", "pages") + ")";
    case K::FreePages:
      return "FreePages(" + TraceCount(C.Size, "page", "pages") + ")";
    case K::CreateEvent:
    case K::CreateEventEx: {
      if (!Failed && C.Handle != nullptr) TraceEvents_[C.Handle] = ++TraceEventCount_;
      std::string Text = std::string(C.Kind == K::CreateEvent ? "CreateEvent(" : "CreateEventEx(") +
                         TraceEventTypeName(C.Attributes) + ", " + TraceTplName(C.Value) +
                         (C.Flags ? ", group " + ProtocolName(C.Guid) : "") + ")";
      if (!Failed && C.Handle != nullptr) Text += ": " + TraceEvent(C.Handle);
      return Text;
    }
    case K::SignalEvent:
      return "SignalEvent(" + TraceEvent(C.Handle) + ")";
    case K::CloseEvent:
      return "CloseEvent(" + TraceEvent(C.Handle) + ")";
    case K::RegisterProtocolNotify:
      return "RegisterProtocolNotify(" + ProtocolName(C.Guid) + ", " + TraceEvent(C.Handle) + ")";
    default:
      return "";
  }
}

// Handle and protocol searches, and the configuration table.
std::string Run::TraceLookupCall(const sim::CallRecord& C) {
  using K = sim::CallKind;
  const bool Failed = EFI_ERROR(C.Status);
  std::string Text;
  switch (C.Kind) {
    case K::LocateHandle:
    case K::LocateHandleBuffer:
      Text = std::string(C.Kind == K::LocateHandle ? "LocateHandle(" : "LocateHandleBuffer(") + TraceSearchName(C.Value) +
             (C.Value == ByProtocol || C.Value == ByRegisterNotify ? ", " + ProtocolName(C.Guid) : "") + ")";
      if (!Failed) Text += ": " + TraceCount(C.Size, "handle", "handles");
      return Text;
    case K::LocateProtocol:
      return "LocateProtocol(" + ProtocolName(C.Guid) + (C.Flags ? ", by registration" : "") + ")";
    case K::LocateDevicePath:
      Text = "LocateDevicePath(" + ProtocolName(C.Guid) + ")";
      if (!Failed) Text += ": " + Labelled(C.Handle);
      return Text;
    case K::ProtocolsPerHandle:
      Text = "ProtocolsPerHandle(" + Labelled(C.Handle) + ")";
      if (!Failed) Text += ": " + TraceCount(C.Size, "protocol", "protocols");
      return Text;
    case K::OpenProtocolInformation:
      Text = "OpenProtocolInformation(" + Labelled(C.Handle) + ", " + ProtocolName(C.Guid) + ")";
      if (!Failed) Text += ": " + TraceCount(C.Size, "entry", "entries");
      return Text;
    case K::InstallConfigurationTable:
      return "InstallConfigurationTable(" + ProtocolName(C.Guid) + (C.Flags ? ", removed" : "") + ")";
    default:
      return "";
  }
}

// Images, the end of boot services, stalls, and the runtime services' variables and pointers.
std::string Run::TraceImageVariableCall(const sim::CallRecord& C) {
  using K = sim::CallKind;
  const bool Failed = EFI_ERROR(C.Status);
  std::string Text;
  switch (C.Kind) {
    case K::LoadImage:
      return "LoadImage()";
    case K::StartImage:
      return "StartImage(" + Labelled(C.Handle) + ")";
    case K::UnloadImage:
      return "UnloadImage(" + Labelled(C.Handle) + ")";
    case K::GetMemoryMap:
      return "GetMemoryMap(" + TraceBuffer(C.Size) + ")";
    case K::ExitBootServices:
      return "ExitBootServices(" + (C.Handle != nullptr ? Labelled(C.Handle) : std::string("the OS loader")) + ")";
    case K::Stall:
      return "Stall(" + std::to_string(C.Size) + " us)";
    case K::SetVariable:
      return "SetVariable(" + Narrow(C.Name) + ", " + TraceVendor(C.Guid) + ", " + VariableAttributeNames(C.Attributes) + ")";
    case K::GetVariable:
      Text = "GetVariable(" + Narrow(C.Name) + ", " + TraceVendor(C.Guid) + ", " + TraceBuffer(C.Size) + ")";
      if (!Failed || C.Status == EFI_BUFFER_TOO_SMALL) Text += ": " + TraceBytes(C.Value);
      return Text;
    case K::GetNextVariableName:
      Text = "GetNextVariableName()";
      if (!Failed) Text += ": " + Narrow(C.Name) + ", " + TraceVendor(C.Guid);
      return Text;
    case K::QueryVariableInfo:
      return "QueryVariableInfo(" + VariableAttributeNames(C.Attributes) + ")";
    case K::ConvertPointer:
      return "ConvertPointer()";
    default:
      return "";
  }
}

// The DXE services, the SMM table, and members of the protocols the simulator serves.
std::string Run::TraceDxeSmmProtocolCall(const sim::CallRecord& C, std::string& Status) {
  using K = sim::CallKind;
  switch (C.Kind) {
    case K::GetMemorySpaceDescriptor:
      return "DXE GetMemorySpaceDescriptor(" + Hex(C.Value) + ")";
    case K::SetMemorySpaceAttributes:
      return "DXE SetMemorySpaceAttributes(" + Hex(C.Value) + ", " + Hex(C.Size) + " bytes, attributes " + Hex(C.Flags) + ")";
    case K::SmmLocateProtocol:
      return "SMM SmmLocateProtocol(" + ProtocolName(C.Guid) + ")";
    case K::SmmAllocatePool:
      return "SMM SmmAllocatePool(" + MemoryTypeName(C.Value) + ", " + TraceBytes(C.Size) + ")";
    case K::SmmFreePool:
      return "SMM SmmFreePool()";
    case K::SmmRegisterProtocolNotify:
      return "SMM SmmRegisterProtocolNotify(" + ProtocolName(C.Guid) + ")";
    case K::SmmInstallProtocolInterface:
      return "SMM SmmInstallProtocolInterface(" + ProtocolName(C.Guid) + ")";
    case K::ProtocolCall: {
      std::vector<std::string> Arguments;
      for (const EFI_GUID& G : C.Guids) Arguments.push_back(ProtocolName(G));
      if (C.Flags & sim::CallHasValue) Arguments.push_back(Hex(C.Value));
      if (C.Flags & sim::CallHasSize) Arguments.push_back(TraceBytes(C.Size));
      if (!C.Name.empty()) Arguments.push_back(Narrow(C.Name));
      if (C.Flags & sim::CallNoStatus) Status = "-";
      return ProtocolName(C.Guid) + "." + (C.Member != nullptr ? C.Member : "?") + "(" + Join(Arguments, ", ") + ")";
    }
    default:
      return "";
  }
}

}  // namespace pctool::runner
