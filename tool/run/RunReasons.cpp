// Why the driver decided what it did on a device: the refusal of Supported, or the console
// variables' listing of the device that Start acted on.
#include "tool/run/RunSession.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "console/DriverModel.h"
#include "tool/devicepath/DevicePathText.h"
#include "tool/scenario/Explain.h"

namespace pctool::runner {

// The refusal of Supported, from its status and the handle as it is.
std::string Run::Refusal(EFI_HANDLE H, const std::string& Binding, const std::string& Status) {
  const EFI_GUID& Protocol = Binding == "text-input" ? EFI_SIMPLE_TEXT_INPUT_PROTOCOL::Guid : EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::Guid;
  std::string Name = Binding == "text-input" ? "simple text input" : "simple text output";
  if (Status == "EFI_UNSUPPORTED") {
    if (F_.IsHandle(H) && !F_.HasProtocol(H, EFI_DEVICE_PATH_PROTOCOL::Guid)) {
      return "no device path: the driver lists consoles by device path, so it takes none without one";
    }
    if (F_.IsHandle(H) && !F_.HasProtocol(H, Protocol)) return "not a console for this binding: no " + Name + " protocol";
    return "unsupported";
  }
  if (Status == "EFI_ACCESS_DENIED") {
    std::string Holders;
    if (F_.IsHandle(H) && F_.HasProtocol(H, Protocol)) {
      for (const sim::OpenRecord& Open : F_.OpenRecords(H, Protocol)) {
        if (Open.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) Holders += (Holders.empty() ? "" : ", ") + HolderOf(H, Open.Agent);
      }
    }
    return "the " + Name + " protocol is held by " + (Holders.empty() ? "another driver" : Holders) +
           " (opened BY_DRIVER), which this driver does not take over";
  }
  if (Status == "EFI_ALREADY_STARTED") return "this binding already manages the device";
  return "Supported returned " + Status;
}

// Why a successful Start decided what it did: the driver's two questions, answered with its
// own predicates on the path and on the console variables as they were when the action began.
ReasonReport Run::StartReason(EFI_HANDLE H, const std::string& Binding,
                         const std::map<std::pair<std::u16string, std::string>, std::vector<uint8_t>>& Before) {
  ReasonReport Why;
  auto Path = PathOf(H);
  if (!Path) Path = PathByName_.count(NameOfDevice(H)) ? std::optional(PathByName_[NameOfDevice(H)]) : std::nullopt;
  if (!Path) {
    Why.Summary = "the device path is gone; nothing to explain";
    return Why;
  }
  auto Variable = [&](const char* Name) -> std::optional<std::vector<uint8_t>> {
    auto It = Before.find({Wide(Name), "8BE4DF61-93CA-11D2-AA0D-00E098032B8C"});
    if (It == Before.end()) return std::nullopt;
    return It->second;
  };
  auto Removable = RemovableNode(*Path);
  Why.Removable = Removable.has_value();
  Why.RemovableNode = Removable.value_or("");
  std::string Kind = Removable ? "removable (" + *Removable + ")" : "fixed (no USB, USB class, USB WWID or PC Card node)";
  auto Add = [&](const Listing& L) {
    Why.Listings.push_back({L.Variable, L.Present, L.Instances, L.Instance, L.InstancePath,
                            L.Instance == 0 ? "" : L.Exact ? "exact" : "graphics sibling"});
  };
  if (Binding == "text-input") {
    Listing In = FindListing("ConIn", Variable("ConIn"), *Path);
    Add(In);
    bool Listed = In.Instance != 0;
    std::string Outcome;
    if (Removable) {
      Outcome = Listed ? "a console at once (ConsoleIn), and recorded in ConInDev because ConIn lists it"
                       : "a console at once (ConsoleIn), as every hot-plugged input is; not recorded in ConInDev";
    } else {
      Outcome = Listed ? "recorded in ConInDev and made a console (ConsoleIn)"
                       : "recorded in ConInDev as a candidate only and released: not a console";
    }
    Why.Summary = Kind + "; " + DescribeListing(In) + ": " + Outcome;
    return Why;
  }
  Listing Out = FindListing("ConOut", Variable("ConOut"), *Path);
  Listing Err = FindListing("ErrOut", Variable("ErrOut"), *Path);
  Add(Out);
  Add(Err);
  std::string Outcome;
  if (Removable) {
    std::vector<std::string> Recorded;
    if (Out.Instance) Recorded.push_back("ConOutDev");
    if (Err.Instance) Recorded.push_back("ErrOutDev");
    Outcome = "a console output at once (ConsoleOut), never standard error; " +
              (Recorded.empty() ? std::string("recorded in neither ConOutDev nor ErrOutDev")
                                : "recorded in " + (Recorded.size() == 2 ? Recorded[0] + " and " + Recorded[1] : Recorded[0]));
  } else {
    Why.ExpandedTo = ExpansionAdapter(*Path);
    Outcome = Why.ExpandedTo.empty() ? "recorded in ConOutDev and ErrOutDev"
                                     : "recorded in ConOutDev and ErrOutDev as every graphics output of " + Why.ExpandedTo;
    if (Out.Instance && Err.Instance) Outcome += ", and made a console output (ConsoleOut) and standard error (StandardError)";
    else if (Out.Instance) Outcome += ", and made a console output (ConsoleOut)";
    else if (Err.Instance) Outcome += ", and made standard error (StandardError)";
    else Outcome += " as a candidate only, and released: not a console";
  }
  Why.Summary = Kind + "; " + DescribeListing(Out) + "; " + DescribeListing(Err) + ": " + Outcome;
  return Why;
}

// The adapter whose graphics outputs the driver records in place of a text display's own path:
// the path leads to a graphics output and to PCI I/O, as the driver's LocateDevicePath finds.
std::string Run::ExpansionAdapter(const std::vector<uint8_t>& Path) {
  std::vector<uint8_t> Copy = Path;
  auto* Remaining = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(Copy.data());
  EFI_HANDLE Gop = nullptr, Pci = nullptr;
  // The tool's own look-ups: through the test interface, so they stay out of the trace.
  if (EFI_ERROR(F_.LocateDevicePath(EFI_GRAPHICS_OUTPUT_PROTOCOL::Guid, &Remaining, &Gop))) return "";
  Remaining = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(Copy.data());
  if (EFI_ERROR(F_.LocateDevicePath(EFI_PCI_IO_PROTOCOL::Guid, &Remaining, &Pci))) return "";
  return DeviceOf(Pci) + " (" + NameOf(Pci) + ")";
}

}  // namespace pctool::runner
