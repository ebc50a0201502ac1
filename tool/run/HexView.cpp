/*
 * Turns byte buffers into hex-dump lines and renders a run report's hex view as text or JSON.
 * HexRow formats one line in the shell or canonical style. HexDump builds canonical lines, folds
 * repeated full lines into one "*" and stops at a line bound. Both renderers walk the kinds in
 * kHexViewKinds order, keep those the options want, and emit each matching block, then the
 * report's messages for that kind.
 */
#include "tool/run/HexView.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "tool/text/Text.h"

namespace pctool {

std::string HexRow(const uint8_t* Data, size_t Count, uint64_t Offset, HexRowStyle Style) {
  const bool Shell = Style == HexRowStyle::Shell;
  char Cell[32];
  // The offset column ends in a colon for the shell form and in a blank for the canonical form.
  std::snprintf(Cell, sizeof Cell, Shell ? "%08llX:" : "%08llX ", static_cast<unsigned long long>(Offset));
  std::string Line = Cell, Chars;
  for (size_t I = 0; I < 16; I++) {
    // The shell marks the middle with a dash; hexdump with a second blank.
    const char* Gap = I == 8 ? (Shell ? "-" : "  ") : " ";
    if (I < Count) {
      std::snprintf(Cell, sizeof Cell, "%s%02X", Gap, Data[I]);
      Line += Cell;
      Chars += std::isprint(Data[I]) ? static_cast<char>(Data[I]) : '.';
    } else {
      // A missing byte is padded by its gap plus two digit widths, so a short last line keeps the
      // character column aligned with full lines.
      Line += std::string(std::strlen(Gap), ' ') + "  ";
    }
  }
  // Printable bytes are framed by asterisks in the shell form and by bars in the canonical form;
  // other bytes show as dots.
  return Line + (Shell ? "  *" + Chars + "*" : "  |" + Chars + "|");
}

HexDumpLines HexDump(const uint8_t* Data, size_t Size, uint64_t Base, size_t MaxLines) {
  HexDumpLines Out;
  bool Starred = false;
  for (size_t At = 0; At < Size; At += 16) {
    const size_t Count = std::min<size_t>(16, Size - At);
    // hexdump's rule: a full line equal to the one before is left out, the first of a run as "*".
    if (At >= 16 && Count == 16 && std::memcmp(Data + At, Data + At - 16, 16) == 0) {
      if (!Starred) {
        // The "*" line counts toward MaxLines, so the bound is checked before adding it; BytesLeft
        // then counts from the first repeated line.
        if (MaxLines != 0 && Out.Lines.size() >= MaxLines) {
          Out.BytesLeft = Size - At;
          return Out;
        }
        Out.Lines.push_back("*");
      }
      Starred = true;
      continue;
    }
    Starred = false;
    // When the bound is reached, the end-offset line is not added; the caller reports BytesLeft
    // instead.
    if (MaxLines != 0 && Out.Lines.size() >= MaxLines) {
      Out.BytesLeft = Size - At;
      return Out;
    }
    Out.Lines.push_back(HexRow(Data + At, Count, Base + At, HexRowStyle::Canonical));
  }
  // The closing line is the offset just past the dumped bytes, e.g. Base 0x1000 and Size 0x30 give
  // "00001030".
  char End[24];
  std::snprintf(End, sizeof End, "%08llX", static_cast<unsigned long long>(Base + Size));
  Out.Lines.push_back(End);
  return Out;
}

namespace {

bool HexViewWants(const HexViewOptions& O, const std::string& Kind) {
  return O.Only.empty() || std::find(O.Only.begin(), O.Only.end(), Kind) != O.Only.end();
}

std::string HexViewHeading(const HexBlockView& B) {
  return B.Title + " (" + B.About + ")";
}

}  // namespace

std::string RenderHexText(const Report& R, const HexViewOptions& O) {
  std::string Out;
  // The output follows kHexViewKinds order, not the order of the blocks in the report.
  for (const char* Kind : kHexViewKinds) {
    if (!HexViewWants(O, Kind)) continue;
    for (const HexBlockView& B : R.Views.Hex.Blocks) {
      if (B.Kind != Kind) continue;
      Out += HexViewHeading(B) + "\n";
      // Without All, only the Used part is dumped, clamped to the buffer so a Used larger than the
      // bytes held cannot read past them.
      const size_t Size = O.All ? B.Bytes.size() : std::min(B.Bytes.size(), B.Used);
      // With All, MaxLines is 0, which HexDump takes as no bound.
      HexDumpLines D = HexDump(B.Bytes.data(), Size, B.Offset, O.All ? 0 : O.Lines);
      for (const std::string& Line : D.Lines) Out += "  " + Line + "\n";
      if (D.BytesLeft != 0) {
        Out += "  ... " + Hex(D.BytesLeft) + " more bytes to " + Hex(B.Offset + Size) + " (--all shows them, --lines N shows more)\n";
      }
      if (Size < B.Bytes.size()) {
        Out += "  ... " + Hex(B.Bytes.size() - Size) + " bytes of its memory past the part in use (--all shows them)\n";
      }
    }
    for (const auto& [MissingKind, Line] : R.Views.Hex.Missing) {
      if (MissingKind == Kind) Out += Line + "\n";
    }
  }
  return Out;
}

nlohmann::ordered_json RenderHexJson(const Report& R, const HexViewOptions& O) {
  nlohmann::ordered_json Blocks = nlohmann::ordered_json::array(), Missing = nlohmann::ordered_json::array();
  for (const char* Kind : kHexViewKinds) {
    if (!HexViewWants(O, Kind)) continue;
    for (const HexBlockView& B : R.Views.Hex.Blocks) {
      if (B.Kind != Kind) continue;
      const size_t Size = O.All ? B.Bytes.size() : std::min(B.Bytes.size(), B.Used);
      // The JSON bound counts bytes rather than lines: Lines sixteen-byte lines, e.g. 16 lines
      // give at most 256 bytes, with no folding of repeated lines.
      const size_t Shown = O.All ? Size : std::min(Size, O.Lines * 16);
      Blocks.push_back({{"kind", B.Kind},
                        {"name", B.Name},
                        {"about", B.About},
                        {"offset", B.Offset},
                        {"size", B.Bytes.size()},
                        {"used", B.Used},
                        {"shown", Shown},
                        {"hex", HexText(B.Bytes.data(), Shown)}});
    }
    for (const auto& [MissingKind, Line] : R.Views.Hex.Missing) {
      if (MissingKind == Kind) Missing.push_back({{"kind", MissingKind}, {"message", Line}});
    }
  }
  return {{"blocks", Blocks}, {"missing", Missing}};
}

}  // namespace pctool
