// Why the driver decided what it did: the two questions its Start asks of every console device
// (is it removable? which instance of ConIn, ConOut or ErrOut lists it?) answered with the
// driver's own predicates, and the console-variable entries that no device of a platform can
// ever match. The decision tables these answers feed are described in docs/decisions.md.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tool/report/Report.h"
#include "tool/scenario/Scenario.h"

namespace pctool {

// The instances of a multi-instance path, each ending with an end-of-path node; a walk that
// would leave the data stops there (what follows is not an instance the driver could read).
std::vector<std::vector<uint8_t>> PathInstances(const std::vector<uint8_t>& Data);

// The first USB, USB class, USB WWID or PC Card node of Path, in text form: the node that makes
// a device removable for the driver; none for a fixed device.
std::optional<std::string> RemovableNode(const std::vector<uint8_t>& Path);

// Where a console variable lists a device.
struct Listing {
  std::string Variable;         // ConIn, ConOut or ErrOut
  bool Present = false;         // the variable exists
  size_t Instances = 0;         // how many instances it holds
  size_t Instance = 0;          // 1-based instance that matched; 0: none did
  std::string InstancePath;     // that instance, in text form
  bool Exact = false;           // byte for byte; otherwise a graphics sibling
};

// Looks Path up in a variable's data (none: the variable is absent) the way the driver does: an
// instance matches when it is Path exactly, or a graphics sibling of it.
Listing FindListing(const std::string& Variable, const std::optional<std::vector<uint8_t>>& Data,
                    const std::vector<uint8_t>& Path);

// "ConIn instance 2 PciRoot(0x0)/... (exact)", "no instance of ConIn (3) matches",
// "ConIn is absent".
std::string DescribeListing(const Listing& L);

// Warnings for instances of ConIn, ConOut and ErrOut (initial variables and set-variable
// actions) that match no handle of the platform, exactly or as a graphics sibling.
std::vector<ScenarioError> UnmatchedConsoleEntries(const Scenario& S);

// A device that could be a console, as it is at the end of a run.
struct ConsoleCandidate {
  std::string Device;
  std::vector<uint8_t> Path;
  bool TextIn = false;
  bool TextOut = false;
  std::string Handle;  // empty: absent
  std::vector<std::string> Tags;  // ConsoleIn, ConsoleOut, StandardError
  std::string HeldBy;  // another driver holding its console protocols
};

// The devices a console variable can list, in the scenario's order: each device with a path (with
// its console protocols and the driver holding them) and each output. All absent and untagged: the
// caller fills in the handles and tags of those present.
std::vector<ConsoleCandidate> ScenarioConsoleCandidates(const Scenario& S);

// ConIn, ConOut and ErrOut instance by instance ("ConOut #1 -> edp, up; #2 -> nothing"): each
// instance with the candidates the driver would find listed there, text input for ConIn, text
// output for the other two. Variables holds the data of each variable, none when it is absent.
std::vector<ConsoleInstanceReport> ConsoleInstances(
    const std::vector<std::pair<std::string, std::optional<std::vector<uint8_t>>>>& Variables,
    const std::vector<ConsoleCandidate>& Candidates);

}  // namespace pctool
