#include "tool/report/ReportFilter.h"

#include <algorithm>
#include <set>
#include <sstream>

#include "tool/text/Text.h"

namespace pctool {
namespace {

// Each section: its name, the heading that opens it in the text (a prefix where the heading
// goes on with a name or number), and the JSON member that holds it.
struct SectionInfo {
  const char* Name;
  const char* Heading;
  bool Prefix;
  const char* JsonMember;
};

const SectionInfo kSections[] = {
    {"warnings", "Warnings", false, "warnings"},
    {"driver", "Driver", false, "driver"},
    {"platform-services", "Platform services", false, "platform"},
    {"start-up-chain", "Start-up chain", false, "chain"},
    {"flash-device-map", "Flash device map as the driver reads it", false, "platform"},
    {"spi-controller", "SPI controller", false, "platform"},
    {"flash-part-identification", "Flash-part identification", false, "platform"},
    {"post-codes", "Post codes", false, "platform"},
    {"screen", "Screen: ", true, "platform"},
    {"platform", "Platform", false, "devices"},
    {"actions", "Action ", true, "actions"},
    {"final-state", "Final state", false, "final"},
    {"records", "Records, lock boxes and waits at the end", false, "final"},
    {"not-observed", "Not observed in real firmware", false, "notObserved"},
    {"trace", "Trace: ", true, "trace"},
};

std::string Normalised(std::string Name) {
  for (char& C : Name) {
    if (C == ' ' || C == '_') C = '-';
    if (C >= 'A' && C <= 'Z') C = static_cast<char>(C - 'A' + 'a');
  }
  return Name;
}

// The section a line opens, when it is a heading: headings stand at the start of a line, in
// bold on a terminal.
const SectionInfo* HeadingOf(std::string Line) {
  if (Line.rfind("\x1b[1m", 0) == 0) Line = Line.substr(4);
  if (const size_t Reset = Line.find("\x1b[0m"); Reset != std::string::npos) Line = Line.substr(0, Reset);
  for (const SectionInfo& S : kSections) {
    if (S.Prefix ? Line.rfind(S.Heading, 0) == 0 : Line == S.Heading) {
      // "Action 3: plug dock": a number follows; anything else is not a heading.
      if (std::string(S.Name) == "actions" && (Line.size() <= 7 || Line[7] < '0' || Line[7] > '9')) return nullptr;
      return &S;
    }
  }
  return nullptr;
}

}  // namespace

const std::vector<std::string>& ReportSectionNames() {
  static const std::vector<std::string> Names = [] {
    std::vector<std::string> Out;
    for (const SectionInfo& S : kSections) Out.push_back(S.Name);
    return Out;
  }();
  return Names;
}

SectionChoice ParseSections(const std::string& Given) {
  SectionChoice Choice;
  std::stringstream In(Given);
  for (std::string Item; std::getline(In, Item, ',');) {
    while (!Item.empty() && Item.front() == ' ') Item.erase(Item.begin());
    while (!Item.empty() && Item.back() == ' ') Item.pop_back();
    const std::string Name = Normalised(Item);
    const auto& Names = ReportSectionNames();
    if (std::find(Names.begin(), Names.end(), Name) == Names.end()) {
      Choice.Error = "--only: no section \"" + Printable(Item, 40) + "\"; the report's sections are " + Join(Names, ", ");
      Choice.Sections.clear();
      return Choice;
    }
    if (std::find(Choice.Sections.begin(), Choice.Sections.end(), Name) == Choice.Sections.end()) {
      Choice.Sections.push_back(Name);
    }
  }
  if (Choice.Sections.empty()) Choice.Error = "--only: no section given; the report's sections are " + Join(ReportSectionNames(), ", ");
  return Choice;
}

std::string KeepTextSections(const std::string& Text, const std::vector<std::string>& Sections) {
  std::string Out;
  bool Keep = true;  // the title and description, before the first section
  bool Title = true;
  std::stringstream In(Text);
  for (std::string Line; std::getline(In, Line);) {
    if (const SectionInfo* S = HeadingOf(Line)) {
      Keep = std::find(Sections.begin(), Sections.end(), S->Name) != Sections.end();
      // Each section after a blank line, as in the whole report.
      if (Keep && (Title || (Out.size() >= 2 && Out.substr(Out.size() - 2) != "\n\n"))) Out += "\n";
      Title = false;
    } else if (Title && Line.empty()) {
      continue;  // the blank line before the first section
    }
    if (Keep) Out += Line + "\n";
  }
  return Out;
}

void KeepJsonSections(nlohmann::ordered_json& Json, const std::vector<std::string>& Sections) {
  std::set<std::string> Members = {"schema", "firmware", "scenario", "description"};
  for (const SectionInfo& S : kSections) {
    if (std::find(Sections.begin(), Sections.end(), S.Name) != Sections.end()) Members.insert(S.JsonMember);
  }
  nlohmann::ordered_json Kept = nlohmann::ordered_json::object();
  for (const auto& [Key, Value] : Json.items()) {
    if (Members.count(Key) != 0) Kept[Key] = Value;
  }
  Json = std::move(Kept);
}

std::optional<std::string> NarrowToDevice(Report& R, const std::string& Device) {
  // The device, then what belongs to it: rows of the platform table list parents first.
  std::set<std::string> Names;
  for (const HandleReport& H : R.Handles) {
    if (H.Device == Device || (!H.Parent.empty() && Names.count(H.Parent) != 0)) Names.insert(H.Device);
  }
  if (Names.empty()) {
    std::vector<std::string> Known;
    for (const HandleReport& H : R.Handles) Known.push_back(H.Device);
    return "--device: no device \"" + Printable(Device, 40) + "\" in this scenario; its devices are " +
           (Known.empty() ? std::string("none") : Join(Known, ", "));
  }
  auto Mine = [&](const std::string& Name) { return Names.count(Name) != 0; };
  auto KeepIf = [](auto& List, auto Wanted) { List.erase(std::remove_if(List.begin(), List.end(), [&](const auto& Item) { return !Wanted(Item); }), List.end()); };
  KeepIf(R.Handles, [&](const HandleReport& H) { return Mine(H.Device); });
  for (ActionReport& A : R.Actions) {
    KeepIf(A.Dispatch, [&](const DispatchReport& D) { return Mine(D.Device); });
    KeepIf(A.Tags, [&](const TagChange& T) { return Mine(T.Device); });
    KeepIf(A.Holders, [&](const HolderReport& H) { return Mine(H.Device); });
  }
  // An action that touched none of it is left out, so that no action reads "no binding called".
  KeepIf(R.Actions, [&](const ActionReport& A) {
    return Mine(A.Target) || !A.Dispatch.empty() || !A.Tags.empty() || !A.Holders.empty();
  });
  KeepIf(R.Tags, [&](const TagState& T) { return Mine(T.Device); });
  for (ConsoleInstanceReport& C : R.Consoles) KeepIf(C.Devices, [&](const ConsoleMatch& M) { return Mine(M.Device); });
  KeepIf(R.Consoles, [](const ConsoleInstanceReport& C) { return !C.Devices.empty(); });
  return std::nullopt;
}

std::string NarrowedText(const std::string& Text, const Narrowing& N) {
  return N.Sections.empty() ? Text : KeepTextSections(Text, N.Sections);
}

nlohmann::ordered_json NarrowedJson(nlohmann::ordered_json Json, const Narrowing& N) {
  if (!N.Sections.empty()) KeepJsonSections(Json, N.Sections);
  return Json;
}

}  // namespace pctool
