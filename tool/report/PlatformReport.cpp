/*
 * Turns the platform-service parts of a report into text and JSON: the services and start-up chain
 * from a PlatformReport and ChainReport, the flash device map the driver read, and the records,
 * lock boxes and waits of a PlatformState. Text output goes through Grid, which pads columns and
 * can colour one status column. JSON is built with ordered_json, so keys keep the order they are
 * written in. PlatformStateFacts flattens a state into key/value pairs, and both
 * PlatformStateChanges and RenderPlatformStateText read that one list, so a fact added there shows
 * in the diff and in the text section together.
 */
#include "tool/report/PlatformReport.h"
#include "tool/text/Text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace pctool {
namespace {

using json = nlohmann::ordered_json;


// Rows of single-line cells, each column as wide as its widest cell; the last column unpadded.
// The first row is the header. Colour applies to the cells of one column (a status).
struct Grid {
  // Each inner vector is one printed line; rows may differ in length, and Render sizes the columns
  // to the longest row.
  std::vector<std::vector<std::string>> Rows;
  // The default of -1 matches no column index, so only the header row gets colour.
  int StatusColumn = -1;

  // Works in two passes. The first finds each column's width over every row; the second writes
  // each row, padding cells to that width plus a two-space gap. Colour codes wrap only the text
  // and are added after widths are measured, so escape sequences never shift the alignment.
  void Render(std::string& Out, const std::string& Indent, bool Colour) const {
    std::vector<size_t> Width;
    for (const auto& Row : Rows) {
      // Width grows to the longest row seen so far; a shorter row leaves its missing columns at
      // the widths other rows gave them.
      Width.resize(std::max(Width.size(), Row.size()), 0);
      for (size_t C = 0; C < Row.size(); C++) Width[C] = std::max(Width[C], Row[C].size());
    }
    for (size_t R = 0; R < Rows.size(); R++) {
      std::string Line = Indent;
      for (size_t C = 0; C < Rows[R].size(); C++) {
        const std::string& Text = Rows[R][C];
        // The first pass makes Width[C] at least Text.size(), so this cannot underflow; a column 9
        // wide with the cell "OK" gets 9 - 2 + 2 = 9 spaces.
        std::string Padding = C + 1 == Rows[R].size() ? "" : std::string(Width[C] - Text.size() + 2, ' ');
        const char* Paint = nullptr;
        // The header test comes first, so the header is bold in every column, including the status
        // column. In the status column, EFI_SUCCESS is green, EFI_NOT_FOUND is yellow and any
        // other text is red.
        if (Colour && R == 0) Paint = kBold;
        else if (Colour && static_cast<int>(C) == StatusColumn)
          Paint = Text == "EFI_SUCCESS" ? kGreen : Text == "EFI_NOT_FOUND" ? kYellow : kRed;
        // Empty cells stay unpainted, so the blank name and status cells on RenderSteps'
        // continuation rows carry no escape codes.
        Line += Paint != nullptr && !Text.empty() ? Paint + Text + kReset + Padding : Text + Padding;
      }
      while (!Line.empty() && Line.back() == ' ') Line.pop_back();
      // Trailing blanks have already been stripped, including padding before an empty last cell,
      // so no output line ends in spaces.
      Out += Line + "\n";
    }
  }
};

// Shows the 1-based region the driver's answer pointed at, or "-" when there is none; 3 becomes
// "region 3".
std::string Region(const std::optional<size_t>& Found) {
  return Found ? "region " + std::to_string(*Found) : "-";
}

// A step gets one row per summary sentence, with its name and status only on the first row. A step
// with an empty summary still gets one row, with a blank third cell. Column 1 holds the status, so
// it is the coloured one.
void RenderSteps(std::string& Out, const std::vector<ChainStepReport>& Steps, bool Colour) {
  Grid G;
  G.StatusColumn = 1;
  G.Rows.push_back({"STEP", "STATUS", "WHAT IT FOUND, PUBLISHED OR REGISTERED"});
  for (const auto& S : Steps) {
    // One sentence a line keeps long findings readable.
    for (size_t I = 0; I < std::max<size_t>(1, S.Summary.size()); I++) {
      // A step with summary {"a", "b"} gives the rows (step, status, "a") and ("", "", "b").
      G.Rows.push_back({I == 0 ? S.Step : "", I == 0 ? S.Status : "", I < S.Summary.size() ? S.Summary[I] : ""});
    }
  }
  G.Render(Out, "  ", Colour);
}

// Writes one object per step, in list order, with every ChainStepReport field, including the net
// event and allocation counts that the text table leaves out.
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

// Writes null instead of omitting the key, so every entry has the same set of keys.
json Optional(const std::optional<size_t>& Value) { return Value ? json(*Value) : json(nullptr); }

}  // namespace

namespace {


// Gives the one-line form of a lock box for the facts list. Attributes equal to 1 get the label
// "restore in place", the same label the lock-box grid in RenderPlatformStateText adds.
std::string BoxText(const LockBoxReading& L) {
  return std::to_string(L.Size) + " bytes, attributes " + Hex(L.Attributes) +
         (L.Attributes == 1 ? " (restore in place)" : "") + ": " + L.Contents;
}

}  // namespace

// Prefixes each key with its record's name, as in "outside script record: locked".
// PlatformStateChanges relies on this to report a vanished record once. Some facts are emitted
// only when present (the SMRAM copy flag, saved copy, header length, bytes after the script, the
// SMM variable service), so when one appears or vanishes it shows as added or gone, not as
// changed.
std::vector<std::pair<std::string, std::string>> PlatformStateFacts(const PlatformState& St) {
  std::vector<std::pair<std::string, std::string>> Facts;
  for (const ScriptRecordReading& R : St.ScriptRecords) {
    const std::string Name = R.Record + " script record";
    Facts.push_back({Name, R.Origin});
    std::string Table = R.Table;
    // The page count is added only when a table exists, as in "the script table, 2 page(s)".
    if (R.Table != "none") Table += ", " + std::to_string(R.TablePages) + " page(s)";
    Facts.push_back({Name + ": table", Table});
    Facts.push_back({Name + ": table length", Hex(R.TableLength)});
    Facts.push_back({Name + ": locked", YesNo(R.Locked)});
    if (R.Record == "SMRAM") Facts.push_back({Name + ": filled from the outside record", YesNo(R.SmramCopy)});
    Facts.push_back({Name + ": boot-time sealed", R.BootTimeSealed ? "yes, length " + Hex(R.BootTimeLength) : "no"});
    // A false SavedCopy emits no fact at all, not "no".
    if (R.SavedCopy) Facts.push_back({Name + ": saved copy", "yes"});
    if (R.HeaderLength) Facts.push_back({Name + ": table header's total length", Hex(*R.HeaderLength)});
    if (R.AfterScript) {
      Facts.push_back({Name + ": bytes after the script", *R.AfterScript + (*R.AfterScript == "FF0003" ? " (the end record)" : "")});
    }
  }
  // Without a lock-box service there is no count fact; a service with nothing saved still reports
  // a count of "0".
  if (St.LockBoxes) {
    Facts.push_back({"lock boxes saved", std::to_string(St.LockBoxes->size())});
    for (const LockBoxReading& L : *St.LockBoxes) Facts.push_back({"lock box " + L.Name, BoxText(L)});
  }
  for (const PublicationReading& P : St.Publications) {
    // Database and contents are shown only for a published protocol; an unpublished one reads just
    // "none".
    Facts.push_back({P.Protocol, P.Origin == "none" ? "none" : P.Origin + " (" + P.Database + " database): " + P.Contents});
  }
  Facts.push_back({"awaited protocol", St.Awaited});
  if (!St.SmmVariableService.empty()) Facts.push_back({"SMM variable service", St.SmmVariableService});
  Facts.push_back({"exit boot services seen (environment)", YesNo(St.ExitBootSeen)});
  Facts.push_back({"exit boot services seen (variable access)", YesNo(St.VariableExitBootSeen)});
  return Facts;
}

// Compares facts by key. A key only in After is listed as added, a changed value as "old -> new",
// and a key only in Before as gone. Added and changed lines come first, in After's order, then
// gone lines in Before's order. Each lookup is a linear scan.
std::vector<std::string> PlatformStateChanges(const PlatformState& Before, const PlatformState& After) {
  auto Old = PlatformStateFacts(Before), New = PlatformStateFacts(After);
  // Returns the first pair with the key, so if a key appears more than once, only its first value
  // is compared.
  auto Find = [](const auto& List, const std::string& Key) -> const std::string* {
    for (const auto& [K, V] : List) {
      if (K == Key) return &V;
    }
    return nullptr;
  };
  std::vector<std::string> Out;
  for (const auto& [Key, Value] : New) {
    const std::string* Was = Find(Old, Key);
    if (Was == nullptr) Out.push_back(Key + ": " + Value);
    else if (*Was != Value) Out.push_back(Key + ": " + *Was + " -> " + Value);
  }
  // A thing that is gone is named once, not field by field.
  std::vector<std::string> Gone;
  // Every gone key is recorded in Gone, even one folded into an earlier key, so deeper prefixes
  // still match.
  for (const auto& [Key, Value] : Old) {
    if (Find(New, Key) != nullptr) continue;
    const std::string& Name = Key;
    // A gone key is folded in when it starts with an earlier gone key followed by ": ". For
    // example, once "outside script record" is gone, "outside script record: locked" is not
    // listed. PlatformStateFacts emits a record's name fact before its fields, so the name is
    // always met first.
    bool Part = std::any_of(Gone.begin(), Gone.end(), [&](const std::string& G) { return Name.rfind(G + ": ", 0) == 0; });
    Gone.push_back(Key);
    if (!Part) Out.push_back(Key + ": gone (was " + Value + ")");
  }
  return Out;
}

// Output starts with a newline before the heading, and RenderReportText strips it with substr(1).
// Every fact is listed except the lock-box ones, which get their own table below; each key has its
// first letter upper-cased.
std::string RenderPlatformStateText(const PlatformState& St, bool Colour) {
  std::string Out = "\n" + Heading("Records, lock boxes and waits at the end", Colour);
  for (const auto& [Key, Value] : PlatformStateFacts(St)) {
    // The prefix test skips both "lock boxes saved" and each "lock box NAME" fact.
    if (Key.rfind("lock box", 0) == 0) continue;
    std::string Name = Key;
    // The cast to unsigned char keeps toupper defined for bytes above 127.
    Name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(Name[0])));
    Out += "  " + Name + ": " + Value + "\n";
  }
  // There are three cases: no lock-box service, a service with nothing saved, and a table of saved
  // boxes.
  if (!St.LockBoxes) {
    Out += "  No lock-box service.\n";
  } else if (St.LockBoxes->empty()) {
    Out += "  No lock box saved.\n";
  } else {
    // There is no status column here, so colour only bolds the header.
    Grid G;
    G.Rows.push_back({"LOCK BOX", "SIZE", "ATTRIBUTES", "CONTENTS"});
    for (const LockBoxReading& L : *St.LockBoxes) {
      G.Rows.push_back({L.Name, std::to_string(L.Size), Hex(L.Attributes) + (L.Attributes == 1 ? " (restore in place)" : ""),
                        L.Contents});
    }
    G.Render(Out, "  ", Colour);
  }
  return Out;
}

// Holds the same content as the facts, but structured. Missing optional fields become null, and
// lockBoxes is null when there is no service but an empty array when nothing was saved, so the two
// cases stay distinct.
json RenderPlatformStateJson(const PlatformState& St) {
  json Records = json::array();
  for (const ScriptRecordReading& R : St.ScriptRecords) {
    Records.push_back({{"record", R.Record},
                       {"origin", R.Origin},
                       {"table", R.Table},
                       {"tableLength", R.TableLength},
                       {"tablePages", R.TablePages},
                       {"smramCopy", R.SmramCopy},
                       {"bootTimeSealed", R.BootTimeSealed},
                       {"bootTimeLength", R.BootTimeLength},
                       {"locked", R.Locked},
                       {"savedCopy", R.SavedCopy},
                       {"headerLength", R.HeaderLength ? json(*R.HeaderLength) : json(nullptr)},
                       {"afterScript", R.AfterScript ? json(*R.AfterScript) : json(nullptr)}});
  }
  json Boxes = nullptr;
  if (St.LockBoxes) {
    Boxes = json::array();
    for (const LockBoxReading& L : *St.LockBoxes) {
      Boxes.push_back({{"name", L.Name}, {"size", L.Size}, {"attributes", L.Attributes}, {"contents", L.Contents}});
    }
  }
  json Publications = json::array();
  for (const PublicationReading& P : St.Publications) {
    // Database and contents are null for an unpublished protocol, matching the text's "none".
    Publications.push_back({{"protocol", P.Protocol},
                            {"origin", P.Origin},
                            {"database", P.Origin == "none" ? json(nullptr) : json(P.Database)},
                            {"contents", P.Origin == "none" ? json(nullptr) : json(P.Contents)}});
  }
  return {{"scriptRecords", Records},
          {"lockBoxes", Boxes},
          {"publications", Publications},
          {"awaited", St.Awaited},
          {"smmVariableService", St.SmmVariableService.empty() ? json(nullptr) : json(St.SmmVariableService)},
          {"exitBootSeen", St.ExitBootSeen},
          {"variableExitBootSeen", St.VariableExitBootSeen}};
}

// Writes one object per request, in the order given; RenderJson calls this for each action.
json LockBoxRequestsJson(const std::vector<LockBoxRequestReading>& Requests) {
  json Out = json::array();
  for (const LockBoxRequestReading& R : Requests) {
    Out.push_back({{"command", R.Command}, {"name", R.Name}, {"detail", R.Detail}, {"status", R.Status}});
  }
  return Out;
}

// Writes, in order: the services, the start-up chain, the finalisers, the flash map with its
// lookup and version grids, then the diagnostics.
std::string RenderPlatformText(const PlatformReport& P, const ChainReport& Chain, bool Colour) {
  // Every run has a chain, and a run in real firmware says why it has none; a report assembled
  // without either has nothing to show here.
  if (Chain.Initialisers.empty() && Chain.Finalisers.empty() && P.NotObserved.empty()) return "";
  std::string Out = "\n" + Heading("Platform services", Colour);
  Out += "  Present: " + (P.Present.empty() ? std::string("none") : Join(P.Present, ", ")) + "\n";
  Out += "  Absent: " + (P.Absent.empty() ? std::string("none") : Join(P.Absent, ", ")) + "\n";
  Out += "  Image: " + P.Image + " code; timer: " + P.Timer + "\n";
  // The HOB list has three states: no list ("none"), a list with no HOBs ("empty"), or the HOBs
  // joined by "; ".
  Out += "  HOB list: " + (!P.HobList ? std::string("none") : P.Hobs.empty() ? "empty" : Join(P.Hobs, "; ")) + "\n";
  if (!P.ConfigurationTable.empty()) Out += "  Configuration table beforehand: " + Join(P.ConfigurationTable, "; ") + "\n";
  for (const auto& C : P.Config) Out += "  Configuration value: " + C + "\n";

  Out += "\n" + Heading("Start-up chain", Colour);
  // The unobserved line replaces the step table only when there are no steps; recorded steps are
  // shown even if a gap is also listed.
  if (const Unobserved* U = FindUnobserved(P.NotObserved, "chain.initialisers"); U != nullptr && Chain.Initialisers.empty()) {
    Out += UnobservedLine("Steps", *U);
  } else {
    RenderSteps(Out, Chain.Initialisers, Colour);
  }
  // Finalisers are listed when there are any. Otherwise a line appears only if a finalisers gap is
  // recorded, and with neither, nothing is written.
  if (!Chain.Finalisers.empty()) {
    Out += "  Finalisers" + (Chain.FinalisersRan.empty() ? std::string() : ", run " + Chain.FinalisersRan) + ":\n";
    RenderSteps(Out, Chain.Finalisers, Colour);
  } else if (const Unobserved* U = FindUnobserved(P.NotObserved, "chain.finalisers")) {
    Out += UnobservedLine("Finalisers" + (Chain.FinalisersRan.empty() ? std::string() : ", run " + Chain.FinalisersRan), *U);
  }

  if (P.Flash) {
    const FlashReading& F = *P.Flash;
    Out += "\n" + Heading("Flash device map as the driver reads it", Colour);
    // Status EFI_SUCCESS with a count of 1 reads "EFI_SUCCESS, 1 entry"; without a count, only the
    // status is shown.
    Out += "  Entry count: " + F.CountStatus + (F.Count ? ", " + std::to_string(*F.Count) + (*F.Count == 1 ? " entry" : " entries") : "") + "\n";
    if (!F.Entries.empty()) {
      Grid G;
      // Column 7 is LOOKUP, the status the driver's lookup returned for the entry.
      G.StatusColumn = 7;
      G.Rows.push_back({"#", "TYPE", "INSTANCE", "IDENTITY", "SIZE", "ATTRIBUTES", "DIGEST", "LOOKUP", "FINDS"});
      for (const auto& E : F.Entries) {
        char Attributes[16];
        // A 32-bit value in "0x%X" form needs at most 10 characters plus the terminator, which
        // fits the 16-byte buffer.
        std::snprintf(Attributes, sizeof Attributes, "0x%X", E.Attributes);
        G.Rows.push_back({std::to_string(E.Index), E.Type, std::to_string(E.Instance), E.Identity, std::to_string(E.Size),
                          Attributes, E.Digest, E.Status, Region(E.Found)});
      }
      G.Render(Out, "  ", Colour);
    }
    if (!F.IdLookups.empty()) {
      Out += "  Lookups by region identifier for platform " + std::to_string(F.PlatformId) + ":\n";
      Grid G;
      // In this grid, LOOKUP is column 2.
      G.StatusColumn = 2;
      G.Rows.push_back({"REGION", "INSTANCE", "LOOKUP", "FINDS"});
      for (const auto& L : F.IdLookups) {
        G.Rows.push_back({Hex(L.Region, 4), std::to_string(L.Instance), L.Status, Region(L.Found)});
      }
      // Nested grids are indented four spaces, under their two-space label line.
      G.Render(Out, "    ", Colour);
    }
    if (!F.VersionItems.empty()) {
      Out += "  Version table, every item as the driver's VersionInfoGet reads it:\n";
      Grid G;
      G.StatusColumn = 1;
      G.Rows.push_back({"ITEM", "STATUS", "TEXT"});
      // Text is quoted so leading and trailing spaces stay visible; an item with no text shows
      // "-".
      for (const auto& V : F.VersionItems) G.Rows.push_back({V.Item, V.Status, V.Text ? "\"" + *V.Text + "\"" : "-"});
      G.Render(Out, "    ", Colour);
    }
  }
  // Diagnostics are appended whether or not there is a flash reading.
  Out += RenderFlashDiagnosticsText(P.Diagnostics, Colour);
  return Out;
}

// flash is null without a reading, and versionTable is added only when there are items, so the key
// is absent rather than empty. hobs is null when there is no HOB list, unlike the empty array
// written for a list with no HOBs.
json RenderPlatformJson(const PlatformReport& P) {
  json Flash = nullptr;
  if (P.Flash) {
    const FlashReading& F = *P.Flash;
    json Entries = json::array(), Ids = json::array();
    for (const auto& E : F.Entries) {
      // "region" holds Index, the entry's 1-based position in the scenario's regions.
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
    if (!F.VersionItems.empty()) {
      json Items = json::array();
      for (const auto& V : F.VersionItems) {
        Items.push_back({{"item", V.Item}, {"status", V.Status}, {"text", V.Text ? json(*V.Text) : json(nullptr)}});
      }
      Flash["versionTable"] = Items;
    }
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

// finalisersRan is null when FinalisersRan is empty; both step lists are always arrays, even when
// empty.
json RenderChainJson(const ChainReport& Chain) {
  return {{"initialisers", Steps(Chain.Initialisers)},
          {"finalisers", Steps(Chain.Finalisers)},
          {"finalisersRan", Chain.FinalisersRan.empty() ? json(nullptr) : json(Chain.FinalisersRan)}};
}

}  // namespace pctool
