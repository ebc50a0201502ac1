/*
 * Renders the platform-service and start-up-chain parts of a report as plain or ANSI-coloured text
 * and as ordered JSON. Text output is built as Grid tables, whose rows are laid out in columns as
 * wide as their widest cell, with one status column coloured by its EFI status name.
 * RenderPlatformText writes the services, the chain's initialisers and any finalisers, the flash
 * map's entry and identifier lookups, and then the flash diagnostics. The JSON builders carry the
 * same fields, with an absent optional written as null.
 */
#include "tool/PlatformReport.h"

#include <algorithm>
#include <cstdio>

namespace pctool {
namespace {

using json = nlohmann::ordered_json;

// ANSI SGR escape sequences for bold, green, yellow, red and reset.
const char* const kBold = "\x1b[1m";
const char* const kGreen = "\x1b[32m";
const char* const kYellow = "\x1b[33m";
const char* const kRed = "\x1b[31m";
const char* const kReset = "\x1b[0m";

std::string Join(const std::vector<std::string>& Items, const char* Separator) {
  std::string Out;
  // The separator is added only once Out is non-empty, so leading empty items add none: {"", "a"}
  // gives "a".
  for (const auto& I : Items) Out += (Out.empty() ? "" : Separator) + I;
  return Out;
}

// Rows of single-line cells, each column as wide as its widest cell; the last column unpadded.
// The first row is the header. Colour applies to the cells of one column (a status).
struct Grid {
  std::vector<std::vector<std::string>> Rows;
  // -1 leaves every column uncoloured.
  int StatusColumn = -1;

  void Render(std::string& Out, const std::string& Indent, bool Colour) const {
    std::vector<size_t> Width;
    for (const auto& Row : Rows) {
      // Rows may differ in length; Width grows to the longest row, and each width is measured on
      // the plain text, without escape codes.
      Width.resize(std::max(Width.size(), Row.size()), 0);
      for (size_t C = 0; C < Row.size(); C++) Width[C] = std::max(Width[C], Row[C].size());
    }
    for (size_t R = 0; R < Rows.size(); R++) {
      std::string Line = Indent;
      for (size_t C = 0; C < Rows[R].size(); C++) {
        const std::string& Text = Rows[R][C];
        // Each non-final cell is padded to its column width plus a two-space gap: "OK" in a column
        // six wide gets 6 - 2 + 2 = 6 spaces.
        std::string Padding = C + 1 == Rows[R].size() ? "" : std::string(Width[C] - Text.size() + 2, ' ');
        const char* Paint = nullptr;
        // The header row is always bold. In the status column, only the exact texts EFI_SUCCESS
        // (green) and EFI_NOT_FOUND (yellow) are matched; any other status is red.
        if (Colour && R == 0) Paint = kBold;
        else if (Colour && static_cast<int>(C) == StatusColumn)
          Paint = Text == "EFI_SUCCESS" ? kGreen : Text == "EFI_NOT_FOUND" ? kYellow : kRed;
        // Padding stays outside the escape codes so the colour does not shift alignment, and empty
        // cells get no escapes at all.
        Line += Paint != nullptr && !Text.empty() ? Paint + Text + kReset + Padding : Text + Padding;
      }
      while (!Line.empty() && Line.back() == ' ') Line.pop_back();
      Out += Line + "\n";
    }
  }
};

std::string Heading(const std::string& Text, bool Colour) {
  return Colour ? std::string(kBold) + Text + kReset + "\n" : Text + "\n";
}

std::string Hex4(unsigned Value) {
  char Text[16];
  // Pads to at least four hex digits: 7 gives "0x0007", and larger values widen the field.
  std::snprintf(Text, sizeof Text, "0x%04X", Value);
  return Text;
}

std::string Region(const std::optional<size_t>& Found) {
  return Found ? "region " + std::to_string(*Found) : "-";
}

void RenderSteps(std::string& Out, const std::vector<ChainStepReport>& Steps, bool Colour) {
  Grid G;
  G.StatusColumn = 1;
  G.Rows.push_back({"STEP", "STATUS", "WHAT IT FOUND, PUBLISHED OR REGISTERED"});
  for (const auto& S : Steps) {
    // One sentence a line keeps long findings readable.
    for (size_t I = 0; I < std::max<size_t>(1, S.Summary.size()); I++) {
      G.Rows.push_back({I == 0 ? S.Step : "", I == 0 ? S.Status : "", I < S.Summary.size() ? S.Summary[I] : ""});
    }
  }
  G.Render(Out, "  ", Colour);
}

json Steps(const std::vector<ChainStepReport>& List) {
  json Out = json::array();
  for (const auto& S : List) {
    Out.push_back({{"step", S.Step},
                   {"status", S.Status},
                   {"summary", S.Summary},
                   {"published", S.Published},
                   {"registered", S.Registered},
                   {"unregistered", S.Unregistered},
                   {"located", S.Located},
                   {"eventsCreated", S.EventsCreated},
                   {"allocations", S.Allocations}});
  }
  return Out;
}

json Optional(const std::optional<size_t>& Value) { return Value ? json(*Value) : json(nullptr); }

}  // namespace

std::string RenderPlatformText(const PlatformReport& P, const ChainReport& Chain, bool Colour) {
  // Every run has a chain; a report assembled without one has nothing to show here.
  if (Chain.Initialisers.empty() && Chain.Finalisers.empty()) return "";
  std::string Out = "\n" + Heading("Platform services", Colour);
  Out += "  Present: " + (P.Present.empty() ? std::string("none") : Join(P.Present, ", ")) + "\n";
  Out += "  Absent: " + (P.Absent.empty() ? std::string("none") : Join(P.Absent, ", ")) + "\n";
  Out += "  Image: " + P.Image + " code; timer: " + P.Timer + "\n";
  // Three cases: no HOB list prints "none", a list with no entries prints "empty", and otherwise
  // the entries are joined.
  Out += "  HOB list: " + (!P.HobList ? std::string("none") : P.Hobs.empty() ? "empty" : Join(P.Hobs, "; ")) + "\n";
  // Unlike Present and Absent, this line is left out entirely when there is nothing to list.
  if (!P.ConfigurationTable.empty()) Out += "  Configuration table beforehand: " + Join(P.ConfigurationTable, "; ") + "\n";
  for (const auto& C : P.Config) Out += "  Configuration value: " + C + "\n";

  Out += "\n" + Heading("Start-up chain", Colour);
  RenderSteps(Out, Chain.Initialisers, Colour);
  if (!Chain.Finalisers.empty()) {
    Out += "  Finalisers (the driver was not published):\n";
    RenderSteps(Out, Chain.Finalisers, Colour);
  }

  if (P.Flash) {
    const FlashReading& F = *P.Flash;
    Out += "\n" + Heading("Flash device map as the driver reads it", Colour);
    // The entry count is appended only when the reading produced one; otherwise the status stands
    // alone.
    Out += "  Entry count: " + F.CountStatus + (F.Count ? ", " + std::to_string(*F.Count) + " entries" : "") + "\n";
    if (!F.Entries.empty()) {
      Grid G;
      // Column 7 is LOOKUP, the status of the driver's find for that entry.
      G.StatusColumn = 7;
      G.Rows.push_back({"#", "TYPE", "INSTANCE", "IDENTITY", "SIZE", "ATTRIBUTES", "DIGEST", "LOOKUP", "FINDS"});
      for (const auto& E : F.Entries) {
        char Attributes[16];
        std::snprintf(Attributes, sizeof Attributes, "0x%X", E.Attributes);
        G.Rows.push_back({std::to_string(E.Index), E.Type, std::to_string(E.Instance), E.Identity, std::to_string(E.Size),
                          Attributes, E.Digest, E.Status, Region(E.Found)});
      }
      G.Render(Out, "  ", Colour);
    }
    if (!F.IdLookups.empty()) {
      Out += "  Lookups by region identifier for platform " + std::to_string(F.PlatformId) + ":\n";
      Grid G;
      G.StatusColumn = 2;
      G.Rows.push_back({"REGION", "INSTANCE", "LOOKUP", "FINDS"});
      for (const auto& L : F.IdLookups) {
        G.Rows.push_back({Hex4(L.Region), std::to_string(L.Instance), L.Status, Region(L.Found)});
      }
      // The deeper indent sets this table under its heading line.
      G.Render(Out, "    ", Colour);
    }
  }
  Out += RenderFlashDiagnosticsText(P.Diagnostics, Colour);
  return Out;
}

json RenderPlatformJson(const PlatformReport& P) {
  // Stays null in the JSON when no flash reading was taken.
  json Flash = nullptr;
  if (P.Flash) {
    const FlashReading& F = *P.Flash;
    json Entries = json::array(), Ids = json::array();
    for (const auto& E : F.Entries) {
      Entries.push_back({{"region", E.Index},
                         {"type", E.Type},
                         {"instance", E.Instance},
                         {"identity", E.Identity},
                         {"size", E.Size},
                         {"attributes", E.Attributes},
                         {"digest", E.Digest},
                         {"status", E.Status},
                         {"finds", Optional(E.Found)}});
    }
    for (const auto& L : F.IdLookups) {
      Ids.push_back({{"regionId", L.Region}, {"instance", L.Instance}, {"status", L.Status}, {"finds", Optional(L.Found)}});
    }
    Flash = {{"countStatus", F.CountStatus},
             {"count", F.Count ? json(*F.Count) : json(nullptr)},
             {"platformId", F.PlatformId},
             {"entries", Entries},
             {"idLookups", Ids}};
  }
  return {{"present", P.Present},
          {"absent", P.Absent},
          {"image", P.Image},
          {"timer", P.Timer},
          {"hobs", P.HobList ? json(P.Hobs) : json(nullptr)},
          {"configurationTable", P.ConfigurationTable},
          {"config", P.Config},
          {"flash", Flash},
          {"diagnostics", RenderFlashDiagnosticsJson(P.Diagnostics)}};
}

json RenderChainJson(const ChainReport& Chain) {
  // Both arrays are always present; finalisers is an empty array when none ran.
  return {{"initialisers", Steps(Chain.Initialisers)}, {"finalisers", Steps(Chain.Finalisers)}};
}

}  // namespace pctool
