/*
 * Walks raw device-path bytes node by node to answer the console driver's questions: which
 * instances a console variable holds, whether a path has a removable node, and which instance
 * lists a given device. Each node has its type at byte 0, its subtype at byte 1 and a
 * little-endian 16-bit length at bytes 2 and 3. FindListing is the core of the file. It splits a
 * variable with PathInstances and tests each instance exactly or with the driver's
 * graphics-sibling predicate. UnmatchedConsoleEntries and ConsoleInstances both go through
 * FindListing: the first against a scenario's declared devices, the second against candidates from
 * ScenarioConsoleCandidates whose handles and tags a caller has filled in. A malformed length ends
 * a walk instead of failing it.
 */
#include "tool/scenario/Explain.h"

#include <algorithm>
#include <cstring>

#include "console/ConsoleVariable.h"
#include "tool/devicepath/DevicePathText.h"

namespace pctool {
namespace {

// End-of-path node type. With kEndEntire as subtype and a length of 4 (bytes 04 00), it forms the
// four-byte terminator appended below to every instance and every lone node.
constexpr uint8_t kEndType = 0x7F;
constexpr uint8_t kEndEntire = 0xFF;

// Reads bytes 2 and 3 of the node at At as a little-endian length, with no bounds check, so
// callers must first ensure At + 4 <= Data.size().
size_t NodeLength(const std::vector<uint8_t>& Data, size_t At) {
  return static_cast<size_t>(Data[At + 2] | Data[At + 3] << 8);
}

// Falls back to a fixed placeholder when DevicePathToText gives no value, so every message still
// has something to print.
std::string Text(const std::vector<uint8_t>& Path) {
  return DevicePathToText(Path).value_or("(not a device path)");
}

// The nodes of a single-instance path, each on its own, without the end node.
std::vector<std::vector<uint8_t>> NodesOf(const std::vector<uint8_t>& Path) {
  std::vector<std::vector<uint8_t>> Out;
  // Stops at the first end node of any subtype, at a length below the four-byte header (which
  // would never advance At), or at a length that would run past the data. The nodes read so far
  // are kept.
  for (size_t At = 0; At + 4 <= Path.size();) {
    size_t Length = NodeLength(Path, At);
    if (Path[At] == kEndType || Length < 4 || Length > Path.size() - At) break;
    Out.emplace_back(Path.begin() + static_cast<ptrdiff_t>(At), Path.begin() + static_cast<ptrdiff_t>(At + Length));
    At += Length;
  }
  return Out;
}

// Takes the node by value so the terminator can be appended to the copy, which turns a lone node
// into a one-node path that the converter accepts.
std::string NodeText(std::vector<uint8_t> Node) {
  Node.insert(Node.end(), {kEndType, kEndEntire, 4, 0});
  return Text(Node);
}

// The device whose path shares the most leading nodes with Entry, and where the two part:
// "closest: uart2, differs at node 5: VenPcAnsi() vs VenVt100()".
std::string Closest(const std::vector<uint8_t>& Entry, const std::vector<std::pair<std::string, std::vector<uint8_t>>>& Devices) {
  // Same counts the leading nodes that are equal byte for byte. A device replaces Near only with a
  // strictly greater count, so on a tie the earlier device wins, and a device that shares no node
  // is never chosen.
  const auto Wanted = NodesOf(Entry);
  size_t Best = 0;
  const std::pair<std::string, std::vector<uint8_t>>* Near = nullptr;
  for (const auto& Device : Devices) {
    const auto Nodes = NodesOf(Device.second);
    size_t Same = 0;
    while (Same < Wanted.size() && Same < Nodes.size() && Wanted[Same] == Nodes[Same]) Same++;
    if (Same > Best) {
      Best = Same;
      Near = &Device;
    }
  }
  if (Near == nullptr) return "no device shares even its first node";
  const auto Nodes = NodesOf(Near->second);
  std::string Text = "closest: " + Near->first + ", ";
  // Best counts the shared nodes, so the first differing node is number Best + 1. With 4 shared
  // nodes, the message names node 5.
  const std::string At = "node " + std::to_string(Best + 1);
  // Both paths go on past the shared prefix, so the two differing nodes are shown side by side.
  if (Best < Wanted.size() && Best < Nodes.size()) {
    return Text + "differs at " + At + ": " + NodeText(Wanted[Best]) + " vs " + NodeText(Nodes[Best]);
  }
  // The device's path stops inside the entry, so only the entry's next node can be named.
  if (Best < Wanted.size()) return Text + "whose path ends where the entry goes on with " + NodeText(Wanted[Best]);
  return Text + "whose path goes on at " + At + " with " + NodeText(Nodes[Best]);
}

}  // namespace

// Unlike NodesOf, this walk continues past end-of-instance nodes. Each end node closes the current
// instance with an end-entire terminator, whatever its own subtype was, and only an end-entire
// node stops the walk. For example, the nodes A, end-instance, B, end-entire give two instances:
// A+end and B+end. Nodes after the last end node, which have no terminator, are dropped.
std::vector<std::vector<uint8_t>> PathInstances(const std::vector<uint8_t>& Data) {
  std::vector<std::vector<uint8_t>> Out;
  std::vector<uint8_t> Current;
  for (size_t At = 0; At + 4 <= Data.size();) {
    size_t Length = NodeLength(Data, At);
    if (Length < 4 || Length > Data.size() - At) break;
    if (Data[At] == kEndType) {
      Current.insert(Current.end(), {kEndType, kEndEntire, 4, 0});
      Out.push_back(std::move(Current));
      // The moved-from vector is in a valid but unspecified state, so it is cleared before the
      // next instance is built in it.
      Current.clear();
      if (Data[At + 1] == kEndEntire) break;
    } else {
      Current.insert(Current.end(), Data.begin() + static_cast<ptrdiff_t>(At),
                     Data.begin() + static_cast<ptrdiff_t>(At + Length));
    }
    At += Length;
  }
  return Out;
}

// Looks only at the first instance, because any end node stops the walk. The matching node is
// returned as the text of a one-node path.
std::optional<std::string> RemovableNode(const std::vector<uint8_t>& Path) {
  for (size_t At = 0; At + 4 <= Path.size();) {
    size_t Length = NodeLength(Path, At);
    if (Path[At] == kEndType || Length < 4 || Length > Path.size() - At) break;
    uint8_t Type = Path[At], Sub = Path[At + 1];
    bool Usb = Type == 0x03 && (Sub == 0x05 || Sub == 0x0F || Sub == 0x10);
    bool PcCard = Type == 0x01 && Sub == 0x02;
    if (Usb || PcCard) {
      std::vector<uint8_t> Node(Path.begin() + static_cast<ptrdiff_t>(At), Path.begin() + static_cast<ptrdiff_t>(At + Length));
      Node.insert(Node.end(), {kEndType, kEndEntire, 4, 0});
      return Text(Node);
    }
    At += Length;
  }
  return std::nullopt;
}

// Present and Instances are filled even when nothing matches. The scan stops at the first instance
// that matches either way, so an earlier sibling match hides a later exact one.
Listing FindListing(const std::string& Variable, const std::optional<std::vector<uint8_t>>& Data,
                    const std::vector<uint8_t>& Path) {
  Listing L;
  L.Variable = Variable;
  L.Present = Data.has_value();
  if (!Data) return L;
  auto Instances = PathInstances(*Data);
  L.Instances = Instances.size();
  for (size_t I = 0; I < Instances.size(); I++) {
    const auto& Instance = Instances[I];
    // Every instance ends in the four-byte end-entire node, so Path compares equal only if it ends
    // the same way.
    bool Exact = Instance == Path;
    // The driver's own sibling test, so the explanation cannot drift from the decision.
    bool Sibling = !Exact && IsGraphicsSiblingWithin(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Path.data()), Path.size(),
                                                     reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Instance.data()),
                                                     Instance.size());
    if (Exact || Sibling) {
      // The index is 1-based so that 0 can mean no match, which DescribeListing and the callers
      // test.
      L.Instance = I + 1;
      L.InstancePath = Text(Instance);
      L.Exact = Exact;
      break;
    }
  }
  return L;
}

std::string DescribeListing(const Listing& L) {
  if (!L.Present) return L.Variable + " is absent";
  // The count is made plural-aware: "(1 instance)" but "(3 instances)".
  if (L.Instance == 0) {
    return "no instance of " + L.Variable + " matches (" + std::to_string(L.Instances) + " instance" +
           (L.Instances == 1 ? "" : "s") + ")";
  }
  // An exact match is the device's own path; a sibling is worth showing.
  if (L.Exact) return L.Variable + " instance " + std::to_string(L.Instance) + " matches exactly";
  return L.Variable + " instance " + std::to_string(L.Instance) + " " + L.InstancePath +
         " is a graphics sibling (another output of the same adapter)";
}

// Devices that are never present are reported and left out of the set of paths to match. Each
// ConIn, ConOut and ErrOut device-path value, whether an initial variable or a set-variable
// action, is then checked instance by instance against every remaining device, output and
// controller path.
std::vector<ScenarioError> UnmatchedConsoleEntries(const Scenario& S) {
  std::vector<ScenarioError> Out;
  // Only a device that is on the platform at some point can ever match.
  std::vector<bool> EverPresent;
  // EverPresent runs parallel to S.Devices, index for index.
  for (const DeviceSpec& D : S.Devices) EverPresent.push_back(D.Present);
  for (const ActionSpec& A : S.Actions) {
    for (size_t I = 0; I < S.Devices.size(); I++) {
      // Plug actions are matched by device name; a plug naming no declared device marks nothing.
      if (A.Kind == ActionKind::Plug && A.Device == S.Devices[I].Name) EverPresent[I] = true;
    }
  }
  std::vector<std::pair<std::string, std::vector<uint8_t>>> Paths;
  for (size_t I = 0; I < S.Devices.size(); I++) {
    const DeviceSpec& D = S.Devices[I];
    if (!EverPresent[I]) {
      Out.push_back({"devices[" + std::to_string(I) + "].present",
                     "\"" + D.Name + "\" is never present: it starts with \"present\": false and no plug action brings it"});
      continue;
    }
    // A device without a path of its own still contributes its outputs and its controllers' paths.
    if (D.Path) Paths.push_back({D.Name, D.Path->Bytes});
    for (const OutputSpec& O : D.Outputs) Paths.push_back({O.Name, O.Path.Bytes});
    for (const ControllerSpec& C : D.Controllers) {
      Paths.push_back({C.Name, C.Path.Bytes});
      for (const OutputSpec& O : C.Outputs) Paths.push_back({O.Name, O.Path.Bytes});
    }
  }
  auto Check = [&](const VariableSpec& V, const std::string& Where) {
    static const EFI_GUID Global = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
    // Deletions, values that are not device paths, other GUIDs and other variable names are
    // skipped without any warning.
    if (V.Delete || !V.IsDevicePath || std::memcmp(&V.Guid, &Global, sizeof Global) != 0) return;
    if (V.Name != "ConIn" && V.Name != "ConOut" && V.Name != "ErrOut") return;
    auto Instances = PathInstances(V.Data);
    for (size_t I = 0; I < Instances.size(); I++) {
      bool Matched = false;
      for (const auto& P : Paths) {
        // The instance is passed as a one-instance variable, so FindListing's exact and sibling
        // tests apply to it unchanged.
        if (FindListing(V.Name, Instances[I], P.second).Instance != 0) {
          Matched = true;
          break;
        }
      }
      if (Matched) continue;
      std::string Message = "instance " + std::to_string(I + 1) + " " + Text(Instances[I]) +
                            " matches no device of this platform: the driver compares device paths byte for byte "
                            "(or as graphics siblings)";
      bool Class = false;
      // Scans the instance's nodes for the 0x03/0x0F pair that the message calls a USB class
      // entry. Such an entry gets that reason instead of a closest-device hint.
      for (size_t At = 0; At + 4 <= Instances[I].size() && Instances[I][At] != kEndType;) {
        if (Instances[I][At] == 0x03 && Instances[I][At + 1] == 0x0F) Class = true;
        size_t Length = NodeLength(Instances[I], At);
        if (Length < 4) break;
        At += Length;
      }
      if (Class) Message += ", so a USB class entry never matches a device";
      else Message += "; " + Closest(Instances[I], Paths);
      Out.push_back({Where, Message});
    }
  };
  // Where names the JSON location a warning points to: the variable's key, or the action's value.
  for (const VariableSpec& V : S.Variables) Check(V, "variables." + V.Name);
  for (size_t I = 0; I < S.Actions.size(); I++) {
    if (S.Actions[I].Kind == ActionKind::SetVariable) Check(S.Actions[I].Variable, "actions[" + std::to_string(I) + "].value");
  }
  return Out;
}

// Devices carry their own TextIn, TextOut and HeldBy. Outputs are output-only: TextIn is false,
// TextDisplay becomes TextOut, and they have no holder.
std::vector<ConsoleCandidate> ScenarioConsoleCandidates(const Scenario& S) {
  std::vector<ConsoleCandidate> Out;
  for (const DeviceSpec& D : S.Devices) {
    if (D.Path) Out.push_back({D.Name, D.Path->Bytes, D.TextIn, D.TextOut, "", {}, D.HeldBy});
    // This lambda serves both device-level and controller-level outputs, appending them in
    // declaration order.
    auto Outputs = [&](const std::vector<OutputSpec>& List) {
      for (const OutputSpec& O : List) Out.push_back({O.Name, O.Path.Bytes, false, O.TextDisplay, "", {}, ""});
    };
    Outputs(D.Outputs);
    for (const ControllerSpec& C : D.Controllers) Outputs(C.Outputs);
  }
  return Out;
}

// An absent variable gives one row with instance 0 and empty text. A present one gives a row per
// instance, even when no candidate is listed there.
std::vector<ConsoleInstanceReport> ConsoleInstances(
    const std::vector<std::pair<std::string, std::optional<std::vector<uint8_t>>>>& Variables,
    const std::vector<ConsoleCandidate>& Candidates) {
  std::vector<ConsoleInstanceReport> Out;
  for (const auto& [Name, Data] : Variables) {
    if (!Data) {
      Out.push_back({Name, 0, "", {}});
      continue;
    }
    const bool Input = Name == "ConIn";
    // The tag a candidate needs to count as up: ConsoleIn for ConIn, ConsoleOut for ConOut, and
    // StandardError for any other name.
    const std::string Tag = Input ? "ConsoleIn" : Name == "ConOut" ? "ConsoleOut" : "StandardError";
    const auto Instances = PathInstances(*Data);
    for (size_t I = 0; I < Instances.size(); I++) {
      ConsoleInstanceReport Row{Name, I + 1, Text(Instances[I]), {}};
      for (const ConsoleCandidate& C : Candidates) {
        // ConIn considers only text-input candidates; every other variable considers only
        // text-output ones.
        if (Input ? !C.TextIn : !C.TextOut) continue;
        Listing L = FindListing(Name, Instances[I], C.Path);
        if (L.Instance == 0) continue;
        std::string State;
        // States are chosen in order of priority: no handle means absent, the tag means up, a
        // holding driver is named, and otherwise the device is present but untagged.
        if (C.Handle.empty()) {
          State = "absent";
        } else if (std::find(C.Tags.begin(), C.Tags.end(), Tag) != C.Tags.end()) {
          State = "up";
        } else if (!C.HeldBy.empty()) {
          State = "held by " + C.HeldBy + ", not tagged";
        } else {
          State = "present, not tagged";
        }
        Row.Devices.push_back({C.Device, C.Handle, L.Exact ? "exact" : "graphics sibling", State});
      }
      Out.push_back(std::move(Row));
    }
  }
  return Out;
}

}  // namespace pctool
