// Where `pcon boot`'s report of a scenario disagrees with `pcon run`'s.
#include "tool/BootPlatform.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tool/BootVariables.h"

namespace pctool {
namespace {

// An absent variable value is shown as "(absent)", so a deletion reads as "X -> (absent)".
std::string Shown(const std::optional<std::string>& Value) { return Value ? *Value : "(absent)"; }

// Tag changes become one space-separated text such as "+ConsoleOut@com2 -ConsoleIn@com1", or
// "none" when there are none, so two lists compare as strings.
std::string TagText(const std::vector<TagChange>& Tags) {
  std::string Out;
  for (const TagChange& T : Tags) Out += (Out.empty() ? "" : " ") + std::string(T.Installed ? "+" : "-") + T.Tag + "@" + T.Device;
  return Out.empty() ? "none" : Out;
}

}  // namespace

// Each difference becomes one line "where: U-Boot x, run y"; an empty result means the two reports
// agree on entry status, action count, each common action's status, tag and variable changes, and
// the final console variables and tags.
std::vector<std::string> CompareWithRun(const Report& Boot, const Report& Run) {
  std::vector<std::string> Out;
  auto Check = [&](const std::string& Where, const std::string& Real, const std::string& Simulated) {
    if (Real != Simulated) Out.push_back(Where + ": U-Boot " + Real + ", run " + Simulated);
  };
  Check("entry status", Boot.Driver.EntryStatus, Run.Driver.EntryStatus);
  Check("actions", std::to_string(Boot.Actions.size()), std::to_string(Run.Actions.size()));
  // With differing action counts the count line is reported and only the common leading actions
  // are compared.
  for (size_t Index = 0; Index < std::min(Boot.Actions.size(), Run.Actions.size()); Index++) {
    const ActionReport& A = Boot.Actions[Index];
    const ActionReport& B = Run.Actions[Index];
    const std::string Where = "action " + std::to_string(A.Index);
    // An empty status on either side is shown as "-", so missing on both counts as equal.
    Check(Where + " status", A.Status.empty() ? "-" : A.Status, B.Status.empty() ? "-" : B.Status);
    // The order of tag changes within an action follows the binding calls, which only the
    // simulator sees: compare them as sets.
    std::vector<TagChange> TagsA = A.Tags, TagsB = B.Tags;
    auto Order = [](const TagChange& X, const TagChange& Y) {
      return std::tie(X.Device, X.Tag, X.Installed) < std::tie(Y.Device, Y.Tag, Y.Installed);
    };
    std::sort(TagsA.begin(), TagsA.end(), Order);
    std::sort(TagsB.begin(), TagsB.end(), Order);
    Check(Where + " tags", TagText(TagsA), TagText(TagsB));
    // Variables that changed value; the run also lists variables rewritten unchanged, which
    // U-Boot's side cannot see.
    std::map<std::string, std::pair<std::optional<std::string>, std::optional<std::string>>> Changed[2];
    // Side 0 is U-Boot and side 1 the run; only entries whose value differs before and after are
    // kept.
    for (int Side = 0; Side < 2; Side++) {
      for (const VariableChange& V : (Side == 0 ? A : B).Variables) {
        if (V.Before != V.After) Changed[Side][V.Name] = {V.Before, V.After};
      }
    }
    for (int Side = 0; Side < 2; Side++) {
      for (const auto& [Name, Values] : Changed[Side]) {
        // A name changed on both sides was already compared from side 0, so each name yields at
        // most one line.
        if (Side == 1 && Changed[0].count(Name)) continue;
        auto Real = Changed[0].find(Name);
        auto Simulated = Changed[1].find(Name);
        Check(Where + " " + Name,
              Real == Changed[0].end() ? "unchanged" : Shown(Real->second.first) + " -> " + Shown(Real->second.second),
              Simulated == Changed[1].end() ? "unchanged"
                                            : Shown(Simulated->second.first) + " -> " + Shown(Simulated->second.second));
      }
    }
  }
  // The final console variables (the real side reads the six the driver and boot manager keep).
  std::map<std::string, std::string> Final[2];
  for (int Side = 0; Side < 2; Side++) {
    for (const VariableState& V : (Side == 0 ? Boot : Run).Variables) {
      // Only the six tracked console variables are compared; any other variable in the run's
      // report is ignored.
      if (std::find(std::begin(kTrackedVariables), std::end(kTrackedVariables), V.Name) == std::end(kTrackedVariables)) continue;
      // Attributes in decimal and the value together, so a difference in either is reported.
      Final[Side][V.Name] = std::to_string(V.Attributes) + " " + V.Value;
    }
  }
  for (const char* Name : kTrackedVariables) {
    auto Real = Final[0].find(Name);
    auto Simulated = Final[1].find(Name);
    Check(std::string("final ") + Name, Real == Final[0].end() ? "(absent)" : Real->second,
          Simulated == Final[1].end() ? "(absent)" : Simulated->second);
  }
  std::map<std::string, std::string> Tags[2];
  for (int Side = 0; Side < 2; Side++) {
    for (const TagState& T : (Side == 0 ? Boot : Run).Tags) {
      std::string Text;
      // A device's final tags are joined with ',', in the order the report gives them.
      for (const std::string& Tag : T.Tags) Text += (Text.empty() ? "" : ",") + Tag;
      Tags[Side][T.Device] = Text;
    }
  }
  for (int Side = 0; Side < 2; Side++) {
    for (const auto& [Device, Text] : Tags[Side]) {
      // Devices with tags on both sides were handled from side 0; a device with tags on one side
      // only is compared against "none".
      if (Side == 1 && Tags[0].count(Device)) continue;
      Check("final tags of " + Device, Tags[0].count(Device) ? Tags[0][Device] : "none",
            Tags[1].count(Device) ? Tags[1][Device] : "none");
    }
  }
  return Out;
}

}  // namespace pctool
