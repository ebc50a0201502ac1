/*
 * Renders a FlashDiagnosticsReport as text and as JSON. The text has headed sections in a fixed
 * order (SPI controller, flash-part identification, post codes, then the screen when a console was
 * read), and where a reading is empty and NotObserved holds a reason at its JSON path, the reason
 * prints instead. The JSON mirrors the same readings under spiController, flashPart, postCodes and
 * textConsole, with absent optionals and some empty strings written as null.
 */
#include "tool/report/FlashPartReport.h"
#include "tool/text/Text.h"

#include <algorithm>
#include <cstdio>

namespace pctool {
namespace {

using json = nlohmann::ordered_json;

// Rows of cells, each column as wide as its widest cell, the last one unpadded.
void Columns(std::string& Out, const std::vector<std::vector<std::string>>& Rows, const std::string& Indent) {
  // Width[C] is the widest cell in column C over all rows; rows may differ in length, so Width
  // grows to the longest row.
  std::vector<size_t> Width;
  for (const auto& Row : Rows) {
    Width.resize(std::max(Width.size(), Row.size()), 0);
    for (size_t C = 0; C < Row.size(); C++) Width[C] = std::max(Width[C], Row[C].size());
  }
  for (const auto& Row : Rows) {
    std::string Line = Indent;
    // Every cell but a row's last is padded to its column width plus a two-space gap; with a
    // first-column width of 1, "1" becomes "1  " before the next cell.
    for (size_t C = 0; C < Row.size(); C++) Line += C + 1 == Row.size() ? Row[C] : Row[C] + std::string(Width[C] - Row[C].size() + 2, ' ');
    while (!Line.empty() && Line.back() == ' ') Line.pop_back();
    // Padding left before an empty last cell, such as a blank PROBE cell, has just been trimmed,
    // so no line ends in spaces.
    Out += Line + "\n";
  }
}

}  // namespace

// The first entry whose Where equals the path exactly; null makes the renderer print the reading
// as it stands.
const Unobserved* FindUnobserved(const std::vector<Unobserved>& List, const std::string& Where) {
  for (const Unobserved& U : List) {
    if (U.Where == Where) return &U;
  }
  return nullptr;
}

std::string UnobservedLine(const std::string& Label, const Unobserved& Gap) {
  return "  " + Label + ": not observed in real firmware: " + Gap.Why + "\n";
}

std::string RenderFlashDiagnosticsText(const FlashDiagnosticsReport& R, bool Colour) {
  std::string Out = "\n" + Heading("SPI controller", Colour);
  // Paths get the "platform.diagnostics." prefix here, so NotObserved entries must carry the full
  // JSON path, such as "platform.diagnostics.postCodes.port80".
  auto Gap = [&](const std::string& Where) { return FindUnobserved(R.NotObserved, "platform.diagnostics." + Where); };
  const SpiControllerReading& C = R.Controller;
  if (!C.Function.empty()) Out += "  PCI 00:1F.5: " + C.Function + "\n";
  if (C.SpiBar) Out += "  Register block: " + Hex(*C.SpiBar, 8) + "; descriptor: " + C.Descriptor + "\n";
  // The reason replaces the outcome only while the outcome is empty; a non-empty outcome prints
  // even when a gap is recorded.
  if (const Unobserved* U = Gap("spiController.outcome"); U != nullptr && C.Outcome.empty()) {
    Out += UnobservedLine("Outcome", *U);
  } else {
    Out += "  " + C.Outcome + "\n";
  }
  Out += std::string("  SPI flash protocol: ") + (C.SpiFlashProtocol ? "located" : "none") + "\n";

  Out += "\n" + Heading("Flash-part identification", Colour);
  const FlashPartReading& P = R.Part;
  Out += "  Fitted: " + P.Fitted + "\n";
  Out += "  Listed: " + P.List + "\n";
  Out += "  Remembered before: " + P.RememberedBefore + "\n";
  // A non-empty walk prints as a table; the gap reason, or "No part tried.", shows only for an
  // empty walk.
  if (!P.Walk.empty()) {
    std::vector<std::vector<std::string>> Rows = {{"#", "TOKEN", "INTERFACE", "IDENTIFIER", "RESULT", "PROBE"}};
    for (size_t I = 0; I < P.Walk.size(); I++) {
      const FlashCandidateReading& W = P.Walk[I];
      // One probe step a line keeps the table narrow.
      for (size_t L = 0; L < std::max<size_t>(1, W.Probe.size()); L++) {
        // Taking max(1, size) gives a candidate with no probe steps one row with an empty PROBE
        // cell; later steps get rows with the first five cells blank, so three steps give three
        // rows under one number.
        if (L == 0) Rows.push_back({std::to_string(I + 1), W.Token, W.Interface, W.Identifier, W.Result, W.Probe.empty() ? "" : W.Probe[0]});
        else Rows.push_back({"", "", "", "", "", W.Probe[L]});
      }
    }
    Columns(Out, Rows, "  ");
  } else if (const Unobserved* U = Gap("flashPart.walk")) {
    Out += UnobservedLine("Walk", *U);
  } else {
    Out += "  No part tried.\n";
  }
  Out += "  Remembered: " + P.Remembered + "\n";
  Out += "  Identified: " + P.Identified + "\n";

  Out += "\n" + Heading("Post codes", Colour);
  const PostCodeReading& D = R.PostCodes;
  std::vector<std::string> Codes;
  for (uint32_t V : D.Codes) Codes.push_back(Hex(V, 4));
  // As with the outcome, the gap line stands in only when no codes were captured; otherwise the
  // line shows "none" or the codes joined by commas.
  if (const Unobserved* U = Gap("postCodes.port80"); U != nullptr && Codes.empty()) {
    Out += UnobservedLine("Port 0x80", *U);
  } else {
    Out += "  Port 0x80: " + (Codes.empty() ? std::string("none") : Join(Codes, ", ")) + "\n";
  }
  // The CMOS 0x73 line is left out entirely when there is neither a value nor a gap reason.
  if (D.Cmos73) {
    Out += "  CMOS 0x73: " + Hex(*D.Cmos73, 2) + "\n";
  } else if (const Unobserved* U = Gap("postCodes.cmos73")) {
    Out += UnobservedLine("CMOS 0x73", *U);
  }
  Out += "  Debug code: " + D.DebugCode + "\n";
  for (const std::string& S : D.Screen) Out += "  " + S + "\n";

  if (R.Console) {
    const ConsoleReading& S = *R.Console;
    Out += "\n" + Heading("Screen: " + S.Name + ", mode " + std::to_string(S.Mode) + " (" + std::to_string(S.Columns) + "x" +
                              std::to_string(S.Rows) + ")" + (S.Graphics.empty() ? "" : "; graphics " + S.Graphics),
                          Colour);
    // The rows down to the last one written, framed so the right edge shows.
    size_t Used = S.Lines.size();
    while (Used > 0 && S.Lines[Used - 1].empty()) Used--;
    // The frame is Columns wide whatever the lines' lengths; blank rows at the bottom were dropped
    // above and are summarised after the last drawn row.
    const std::string Edge = "  +" + std::string(static_cast<size_t>(S.Columns), '-') + "+\n";
    Out += Edge;
    for (size_t Row = 0; Row < Used; Row++) {
      const std::string& L = S.Lines[Row];
      // Short lines are padded out to Columns; the min keeps the pad count from going below zero
      // when a line is longer than Columns.
      Out += "  |" + L + std::string(static_cast<size_t>(S.Columns) - std::min(L.size(), static_cast<size_t>(S.Columns)), ' ') + "|\n";
    }
    // Trailing blank rows are counted, not drawn: with 25 lines of which the last 20 are empty,
    // Used is 5 and the note reads "rows 5 to 24 blank"; a single blank row gives "row N blank".
    if (Used < S.Lines.size()) {
      Out += "  (" + (Used + 1 == S.Lines.size() ? "row " + std::to_string(Used) + " blank"
                                                 : "rows " + std::to_string(Used) + " to " + std::to_string(S.Lines.size() - 1) + " blank") +
             ")\n";
    }
    Out += Edge;
  }
  return Out;
}

json RenderFlashDiagnosticsJson(const FlashDiagnosticsReport& R) {
  const SpiControllerReading& C = R.Controller;
  // Each candidate keeps all its probe steps as one array, unlike the text table's row per step.
  json Walk = json::array();
  for (const FlashCandidateReading& W : R.Part.Walk) {
    Walk.push_back({{"token", W.Token},
                    {"interface", W.Interface},
                    {"identifier", W.Identifier},
                    {"probe", W.Probe},
                    {"result", W.Result},
                    {"identified", W.Identified}});
  }
  // textConsole stays null when no console was read.
  json Console = nullptr;
  if (R.Console) {
    const ConsoleReading& S = *R.Console;
    Console = {{"name", S.Name},
               {"mode", S.Mode},
               {"columns", S.Columns},
               {"rows", S.Rows},
               {"lines", S.Lines},
               {"graphics", S.Graphics.empty() ? json(nullptr) : json(S.Graphics)}};
  }
  return {{"spiController",
           {{"fitted", C.Fitted},
            {"function", C.Function.empty() ? json(nullptr) : json(C.Function)},
            {"spiBar", C.SpiBar ? json(*C.SpiBar) : json(nullptr)},
            {"descriptor", C.Descriptor.empty() ? json(nullptr) : json(C.Descriptor)},
            {"biosRegionMappedBase", C.MappedBase ? json(*C.MappedBase) : json(nullptr)},
            {"writeStatus", C.WriteStatus.empty() ? json(nullptr) : json(C.WriteStatus)},
            {"outcome", C.Outcome},
            {"spiFlashProtocol", C.SpiFlashProtocol}}},
          {"flashPart",
           {{"fitted", R.Part.Fitted},
            {"listed", R.Part.List},
            {"rememberedBefore", R.Part.RememberedBefore},
            {"walk", Walk},
            {"remembered", R.Part.Remembered},
            {"identified", R.Part.Identified}}},
          {"postCodes",
           {{"port80", R.PostCodes.Codes},
            {"cmos73", R.PostCodes.Cmos73 ? json(*R.PostCodes.Cmos73) : json(nullptr)},
            {"markerHob", R.PostCodes.MarkerHob},
            {"debugCode", R.PostCodes.DebugCode},
            {"screen", R.PostCodes.Screen}}},
          {"textConsole", Console}};
}

}  // namespace pctool
