/*
 * Builds the report for one driver run, as text and as JSON, from a Report. RenderReportText
 * writes the sections in a fixed order (warnings, driver bindings and names, platform services,
 * devices, each action, final state, then either the pool balance or the not-observed gaps), with
 * every grid drawn through Table; RenderText adds the call trace after that. Throughout, a
 * non-empty R.Firmware marks a run in real firmware: pool accounting is then replaced by
 * not-observed reasons, each written in full once. RenderJson carries the same content as one
 * ordered object, and ReadableHiiText makes HII UTF-16 strings printable.
 */
#include "tool/report/Report.h"
#include "tool/text/Text.h"

#include <cstdio>

#include <algorithm>
#include <sstream>

namespace pctool {
namespace {

using json = nlohmann::ordered_json;


// A cell's text may contain newlines; Colour is the escape code painted around each non-empty line
// of it, and null paints nothing.
struct Cell {
  std::string Text;
  const char* Colour = nullptr;
};

// An empty text still yields one empty line, so every cell is at least one line high. A trailing
// newline adds no empty line, because getline stops at end of input; "a\nb\n" gives {"a", "b"}.
std::vector<std::string> Lines(const std::string& Text) {
  std::vector<std::string> Out;
  std::stringstream In(Text);
  for (std::string Line; std::getline(In, Line);) Out.push_back(Line);
  if (Out.empty()) Out.push_back("");
  return Out;
}

// Columns padded to their widest cell; a cell may span several lines. The last column is not
// padded, so no line ends in blanks.
class Table {
 public:
  // Header cells are always bold, and Empty() relies on the header being the only row a new table
  // has.
  explicit Table(std::vector<std::string> Header) {
    std::vector<Cell> Row;
    for (auto& H : Header) Row.push_back({std::move(H), kBold});
    Rows_.push_back(std::move(Row));
  }
  void Add(std::vector<Cell> Row) { Rows_.push_back(std::move(Row)); }
  // True when no row has been added after the header.
  bool Empty() const { return Rows_.size() == 1; }

  // Column widths come from the longest line of each cell, so a multi-line cell is no wider than
  // its widest line. Each row prints as many lines as its tallest cell, with shorter cells left
  // blank below.
  void Render(std::string& Out, const std::string& Indent, bool Colour) const {
    std::vector<size_t> Width;
    for (const auto& Row : Rows_) {
      // Rows may have different lengths; the width vector grows to the longest one.
      if (Width.size() < Row.size()) Width.resize(Row.size(), 0);
      for (size_t C = 0; C < Row.size(); C++) {
        for (const auto& Line : Lines(Row[C].Text)) Width[C] = std::max(Width[C], Line.size());
      }
    }
    for (const auto& Row : Rows_) {
      // Each cell split once: a variable of thousands of instances is a cell of thousands of lines.
      std::vector<std::vector<std::string>> Split;
      // Height starts at 1, so a row with no cells still prints one line containing only the
      // indent.
      size_t Height = 1;
      for (const auto& Cell : Row) {
        Split.push_back(Lines(Cell.Text));
        Height = std::max(Height, Split.back().size());
      }
      for (size_t L = 0; L < Height; L++) {
        std::string Line = Indent;
        for (size_t C = 0; C < Row.size(); C++) {
          const auto& CellLines = Split[C];
          // A cell with fewer lines than the row's height is blank on the lines below.
          const std::string& Text = L < CellLines.size() ? CellLines[L] : std::string();
          bool Last = C + 1 == Row.size();
          std::string Padding = Last ? "" : std::string(Width[C] - Text.size() + 2, ' ');
          // Colour goes per line and only around non-empty text, so the blank lines of a tall row
          // carry no escape codes.
          if (Colour && Row[C].Colour != nullptr && !Text.empty()) {
            Line += Row[C].Colour + Text + kReset + Padding;
          } else {
            Line += Text + Padding;
          }
        }
        while (!Line.empty() && Line.back() == ' ') Line.pop_back();
        Out += Line + "\n";
      }
    }
  }

 private:
  std::vector<std::vector<Cell>> Rows_;
};

// Green for success, yellow for the three declining statuses, and red for any other string,
// including ones it does not know.
const char* StatusColour(const std::string& Status) {
  if (Status == "EFI_SUCCESS") return kGreen;
  // The usual ways a binding declines a controller.
  if (Status == "EFI_UNSUPPORTED" || Status == "EFI_ACCESS_DENIED" || Status == "EFI_ALREADY_STARTED")
    return kYellow;
  return kRed;
}

// A missing status means the call was not made; it shows as an uncoloured "-".
Cell StatusCell(const std::optional<std::string>& Status) {
  if (!Status) return {"-", nullptr};
  return {*Status, StatusColour(*Status)};
}

// Words filled into lines of at most Width characters (a longer word gets a line of its own).
std::string Wrap(const std::string& Text, size_t Width) {
  // Splits words on any whitespace, so existing line breaks and runs of spaces collapse. Every
  // output line ends in a newline, and blank input returns an empty string. With width 10, "aa bb
  // cc dd" gives "aa bb cc" (8 characters, since adding " dd" would make 11) and then "dd".
  std::string Out, Line;
  std::stringstream Words(Text);
  for (std::string Word; Words >> Word;) {
    if (!Line.empty() && Line.size() + 1 + Word.size() > Width) {
      Out += Line + "\n";
      Line.clear();
    }
    Line += (Line.empty() ? "" : " ") + Word;
  }
  return Line.empty() ? Out : Out + Line + "\n";
}

// Multi-instance paths one instance a line, so long variables stay readable.
std::string Instances(const std::string& Path) {
  // Breaks after each comma that is at parenthesis depth zero and outside quotes; the comma stays
  // at the end of its line. "A(1,2),B" becomes "A(1,2)," and "B".
  std::string Out;
  int Depth = 0;
  bool Quoted = false;
  for (char C : Path) {
    // A quote toggles quoting and is copied as usual; parentheses inside quotes leave the depth
    // unchanged.
    if (C == '"') Quoted = !Quoted;
    if (!Quoted && C == '(') Depth++;
    if (!Quoted && C == ')') Depth--;
    Out += C;
    if (!Quoted && Depth == 0 && C == ',') Out += "\n";
  }
  return Out;
}

// "writes ConInDev, +ConsoleIn, holds it": the effects of one Start or Stop.
std::string Decision(const DispatchReport& D) {
  // Parts come in a fixed order: variables written, tags installed, tags removed, then holding. An
  // unset KeepsOpen adds nothing, and a call with no effects gives an empty string.
  std::vector<std::string> Parts;
  if (!D.VariablesWritten.empty()) Parts.push_back("writes " + Join(D.VariablesWritten, ", "));
  for (const auto& Tag : D.TagsInstalled) Parts.push_back("+" + Tag);
  for (const auto& Tag : D.TagsRemoved) Parts.push_back("-" + Tag);
  if (D.KeepsOpen) Parts.push_back(*D.KeepsOpen ? "holds it" : "releases it");
  return Join(Parts, ", ");
}

// An action with no target that is not named above reads "<action> every device".
std::string DescribeAction(const ActionReport& A) {
  if (A.Action == "set-variable") return "set-variable " + A.Target;
  if (A.Action == "install") return "install " + A.Target;
  if (A.Action == "exit-boot-services" || A.Action == "unload") return A.Action;
  if (A.Target.empty()) return A.Action + " every device";
  return A.Action + " " + A.Target;
}

// "  Pool: not observed in real firmware: <why>", wrapped, continuation lines indented further.
void SayUnobserved(std::string& Out, const std::string& Label, const Unobserved& U) {
  // Wraps at 96 columns, with the first line indented two spaces and the rest four.
  bool FirstLine = true;
  for (const auto& Line : Lines(Wrap(UnobservedLine(Label, U), 96))) {
    Out += (FirstLine ? "  " : "    ") + Line + "\n";
    FirstLine = false;
  }
}

// Gaps: what a run in real firmware did not observe, by JSON path; null for the simulator's runs.
// Said: the reasons an earlier action gave, which a later one refers to rather than repeats.
void RenderAction(std::string& Out, const ActionReport& A, bool Colour, const std::vector<Unobserved>* Gaps,
                  std::vector<std::string>& Said) {
  // A non-null Gaps marks a real-firmware run; RenderReportText passes null for simulator runs.
  const bool RealFirmware = Gaps != nullptr;
  auto Gap = [&](const char* Member) -> const Unobserved* {
    // Gap paths are 0-based while A.Index is 1-based, so action 3 looks up "actions[2].dispatch".
    return Gaps ? FindUnobserved(*Gaps, "actions[" + std::to_string(A.Index - 1) + "]." + Member) : nullptr;
  };
  auto SayGap = [&](const std::string& Label, const Unobserved& U) {
    // Each distinct reason is written in full once; later gaps with the same Why only point back
    // to it. Said is shared by every action of the report, so the first action with a reason gets
    // the full text.
    if (std::find(Said.begin(), Said.end(), U.Why) != Said.end()) {
      Out += "  " + Label + ": not observed in real firmware, as above\n";
      return;
    }
    Said.push_back(U.Why);
    SayUnobserved(Out, Label, U);
  };
  std::string Title = "Action " + std::to_string(A.Index) + ": " + DescribeAction(A);
  Out += "\n";
  if (Colour) {
    Out += kBold + Title + kReset;
    // An empty status is left out; otherwise it follows the title in its StatusColour.
    if (!A.Status.empty()) Out += std::string("  ") + StatusColour(A.Status) + A.Status + kReset;
  } else {
    Out += Title;
    if (!A.Status.empty()) Out += "  " + A.Status;
  }
  Out += "\n";

  Table Dispatch({"DEVICE", "HANDLE", "BINDING", "SUPPORTED", "START", "STOP", "DECISION"});
  for (const auto& D : A.Dispatch) {
    Dispatch.Add({{D.Device}, {D.Handle}, {D.Binding}, StatusCell(D.Supported), StatusCell(D.Start),
                  StatusCell(D.Stop), {Decision(D)}});
  }
  // There are four cases, in order: no calls with a recorded gap, no calls in real firmware
  // without a gap, no calls in the simulator, or the table followed by any reasons.
  if (const Unobserved* U = Gap("dispatch"); Dispatch.Empty() && U != nullptr) {
    SayGap("Driver binding calls", *U);
  } else if (Dispatch.Empty() && RealFirmware) {
    Out += "  Driver binding calls are not observed in real firmware.\n";
  } else if (Dispatch.Empty()) {
    Out += "  No driver binding was called.\n";
  } else {
    Out += "  Driver bindings called:\n";
    Dispatch.Render(Out, "    ", Colour);
    bool Any = false;
    for (const auto& D : A.Dispatch) {
      // Only calls with a reason are listed, and the "Why:" heading is written once, before the
      // first of them.
      if (!D.Why) continue;
      if (!Any) Out += "  Why:\n";
      Any = true;
      std::string Head = D.Device + " " + D.Handle + " " + D.Binding + ": ";
      // Device, handle and binding head each reason so its line stands alone; the 96-column wrap
      // counts this head as well.
      std::string Body = Wrap(Head + D.Why->Summary, 96);
      // Continuation lines indented under the text, not the device.
      std::string Indented;
      bool FirstLine = true;
      for (const auto& Line : Lines(Body)) {
        Indented += (FirstLine ? "    " : "      ") + Line + "\n";
        FirstLine = false;
      }
      Out += Indented;
    }
  }

  if (!A.Tags.empty()) {
    Table Tags({"", "TAG", "DEVICE", "HANDLE"});
    for (const auto& T : A.Tags) {
      // The sign column has an empty header; installed tags show a green "+", removed ones a red
      // "-".
      Tags.Add({{T.Installed ? "+" : "-", T.Installed ? kGreen : kRed},
                {T.Tag},
                {T.Device},
                {T.Handle}});
    }
    Out += "  Tags installed (+) and removed (-):\n";
    Tags.Render(Out, "    ", Colour);
  } else {
    Out += "  No tag installed or removed.\n";
  }

  if (!A.Holders.empty()) {
    Table Holders({"DEVICE", "HANDLE", "PROTOCOL", "HELD BY"});
    for (const auto& H : A.Holders) {
      // An empty holder is dimmed and says whether this action released it.
      Holders.Add({{H.Device}, {H.Handle}, {H.Protocol},
                   H.HeldBy.empty() ? Cell{H.Released ? "nobody (released)" : "nobody", kDim} : Cell{H.HeldBy}});
    }
    Out += "  Console protocols afterwards:\n";
    Holders.Render(Out, "    ", Colour);
  }

  if (!A.Variables.empty()) {
    Table Vars({"VARIABLE", "CHANGE", "", "DEVICE PATHS"});
    for (const auto& V : A.Variables) {
      // If before and after are equal, the variable was written without change, or deleted while
      // already absent when both are missing. Otherwise a missing before means created and a
      // missing after means deleted.
      std::string Change = V.Before == V.After ? (V.Before ? "rewritten unchanged" : "deleted while absent")
                           : !V.Before         ? "created"
                           : !V.After          ? "deleted"
                                               : "changed";
      // Each variable takes two rows, before and after; the name and change appear only on the
      // first. An unchanged variable's change word is dimmed.
      Vars.Add({{V.Name}, {Change, V.Before == V.After ? kDim : nullptr}, {"before"},
                {V.Before ? Instances(*V.Before) : "(absent)", V.Before ? nullptr : kDim}});
      Vars.Add({{""}, {""}, {"after"}, {V.After ? Instances(*V.After) : "(absent)", V.After ? nullptr : kDim}});
    }
    Out += "  Variables written:\n";
    Vars.Render(Out, "    ", Colour);
  } else {
    // The sentence for an empty list differs between real firmware and the simulator.
    Out += RealFirmware ? "  No variable changed.\n" : "  No variable written.\n";
  }
  // The variables gap is reported even when some writes are listed above it.
  if (const Unobserved* U = Gap("variables")) SayGap("Variable writes", *U);

  if (!A.LockBoxRequests.empty()) {
    Table Requests({"LOCK-BOX REQUEST", "NAME", "DETAIL", "ANSWER"});
    for (const auto& L : A.LockBoxRequests) Requests.Add({{L.Command}, {L.Name}, {L.Detail}, {L.Status, StatusColour(L.Status)}});
    Out += "  Lock-box requests sent:\n";
    Requests.Render(Out, "    ", Colour);
  } else if (const Unobserved* U = Gap("lockBoxRequests")) {
    SayGap("Lock-box requests", *U);
  }
  // The platform gap is mentioned only when the action recorded no platform changes.
  if (const Unobserved* U = Gap("platform"); U != nullptr && A.Platform.empty()) SayGap("Platform records and waits", *U);
  if (!A.Platform.empty()) {
    Out += "  Platform records and waits changed:\n";
    for (const auto& Line : A.Platform) {
      bool FirstLine = true;
      // Each change is wrapped at 96 columns, with continuation lines indented two spaces more
      // than the first.
      for (const auto& Part : Lines(Wrap(Line, 96))) {
        Out += (FirstLine ? "    " : "      ") + Part + "\n";
        FirstLine = false;
      }
    }
  }
}

}  // namespace

// Instance 0 marks an absent console variable, shown as "(absent)". Otherwise each matched device
// takes one line of the DEVICE and STATE cells. The state cell is green only when every device is
// "up", and yellow if any is not. An instance that matched no device reads "nothing".
std::string RenderConsolesText(const std::vector<ConsoleInstanceReport>& Consoles, bool Colour) {
  if (Consoles.empty()) return "";
  std::string Out = "  Console variables, instance by instance (\"up\": tagged as that console):\n";
  Table Rows({"INSTANCE", "DEVICE", "STATE", "DEVICE PATH"});
  for (const auto& C : Consoles) {
    if (C.Instance == 0) {
      Rows.Add({{C.Variable}, {"(absent)", kDim}, {""}, {""}});
      continue;
    }
    std::string Devices, States;
    const char* StateColour = kGreen;
    for (size_t I = 0; I < C.Devices.size(); I++) {
      const ConsoleMatch& M = C.Devices[I];
      // Any match other than "exact" is named in brackets after the device.
      Devices += (I ? "\n" : "") + M.Device + (M.Match == "exact" ? "" : " (" + M.Match + ")");
      States += (I ? "\n" : "") + M.State;
      if (M.State != "up") StateColour = kYellow;
    }
    if (C.Devices.empty()) {
      Rows.Add({{C.Variable + " #" + std::to_string(C.Instance)}, {"nothing", kYellow}, {"-"}, {C.Path}});
    } else {
      Rows.Add({{C.Variable + " #" + std::to_string(C.Instance)}, {Devices}, {States, StateColour}, {C.Path}});
    }
  }
  Rows.Render(Out, "    ", Colour);
  return Out + "\n";
}

// Instance 0 writes null instance and path, matching the text's absent row; its devices array is
// empty unless devices were attached to it.
json RenderConsolesJson(const std::vector<ConsoleInstanceReport>& Consoles) {
  json Out = json::array();
  for (const auto& C : Consoles) {
    json Devices = json::array();
    for (const auto& M : C.Devices) {
      Devices.push_back({{"device", M.Device},
                         {"handle", M.Handle.empty() ? json(nullptr) : json(M.Handle)},
                         {"match", M.Match},
                         {"state", M.State}});
    }
    Out.push_back({{"variable", C.Variable},
                   {"instance", C.Instance == 0 ? json(nullptr) : json(C.Instance)},
                   {"path", C.Instance == 0 ? json(nullptr) : json(C.Path)},
                   {"devices", Devices}});
  }
  return Out;
}

// Calls are numbered from 1, in trace order.
std::string RenderTraceText(const std::vector<TraceEntry>& Trace, bool Colour) {
  if (Trace.empty()) return "";
  std::string Out = "\n" + Heading("Trace: firmware-service calls in order", Colour);
  Table Calls({"#", "WHEN", "CALL", "STATUS"});
  for (size_t I = 0; I < Trace.size(); I++) {
    Calls.Add({{std::to_string(I + 1)}, {Trace[I].Phase}, {Trace[I].Call}, {Trace[I].Status, StatusColour(Trace[I].Status)}});
  }
  Calls.Render(Out, "  ", Colour);
  return Out;
}

// The trace comes after the full report, and only when it has entries.
std::string RenderText(const Report& R, bool Colour, bool AllStrings) {
  return RenderReportText(R, Colour, AllStrings) + RenderTraceText(R.Trace, Colour);
}

std::string RenderReportText(const Report& R, bool Colour, bool AllStrings) {
  std::string Out;
  Out += Heading("Platform console driver" + (R.Scenario.empty() ? std::string() : " on \"" + R.Scenario + "\"") +
                     (R.Firmware.empty() ? std::string() : " in " + R.Firmware),
                 Colour);
  // The description is wrapped at 100 columns without indent.
  if (!R.Description.empty()) Out += Wrap(R.Description, 100);
  if (!R.Warnings.empty()) {
    Out += "\n" + Heading("Warnings", Colour);
    for (const auto& W : R.Warnings) {
      bool FirstLine = true;
      for (const auto& Line : Lines(Wrap(W.Where + ": " + W.Message, 96))) {
        std::string Text = (FirstLine ? "  " : "    ") + Line;
        Out += (Colour ? std::string(kYellow) + Text + kReset : Text) + "\n";
        FirstLine = false;
      }
    }
  }

  Out += "\n" + Heading("Driver", Colour);
  Out += "  Entry point returned " + R.Driver.EntryStatus + "\n";
  Table Bindings({"HANDLE", "BINDING", "VERSION", "IMAGE HANDLE", "PROTOCOLS"});
  Table Names({"HANDLE", "PROTOCOL", "LANGUAGE", "DRIVER NAME"});
  for (const auto& B : R.Driver.Bindings) {
    char Version[16];
    // "0x%X" of a 32-bit value fits the 16-byte buffer.
    std::snprintf(Version, sizeof Version, "0x%X", B.Version);
    Bindings.Add({{B.Handle}, {B.Binding}, {Version}, {B.ImageHandle ? "yes" : "no"}, {Join(B.Protocols, ", ")}});
    for (const auto& N : B.Names) {
      Names.Add({{B.Handle}, {N.Protocol}, {N.Language},
                 N.Name ? Cell{*N.Name} : Cell{"(unsupported)", kDim}});
    }
  }
  Bindings.Render(Out, "  ", Colour);
  Out += "\n";
  Names.Render(Out, "  ", Colour);
  // This adds nothing for a report with no chain and no unobserved entries.
  Out += RenderPlatformText(R.Platform, R.Chain, Colour);

  Out += "\n" + Heading("Platform", Colour);
  if (R.Handles.empty()) {
    Out += "  No devices.\n";
  } else {
    Table Handles({"DEVICE", "KIND", "HANDLE", "PROTOCOLS", "DEVICE PATH"});
    for (const auto& H : R.Handles) {
      std::string Kind = H.Kind + (H.Parent.empty() ? "" : " of " + H.Parent);
      std::vector<std::string> Protocols = H.Protocols;
      if (!H.HeldBy.empty()) Protocols.push_back("held by " + H.HeldBy);
      Handles.Add({{H.Device}, {Kind}, H.Handle.empty() ? Cell{"absent", kDim} : Cell{H.Handle},
                   Protocols.empty() ? Cell{"(none)", kDim} : Cell{Join(Protocols, ", ")},
                   H.Path ? Cell{*H.Path} : Cell{"(none)", kDim}});
    }
    Handles.Render(Out, "  ", Colour);
  }

  if (R.Actions.empty()) Out += "\nNo actions.\n";
  std::vector<std::string> Said;
  // Passing null when Firmware is empty keeps simulator reports free of not-observed lines.
  for (const auto& A : R.Actions) RenderAction(Out, A, Colour, R.Firmware.empty() ? nullptr : &R.Platform.NotObserved, Said);

  Out += "\n" + Heading("Final state", Colour);
  if (R.Variables.empty()) {
    Out += "  No variables.\n";
  } else {
    Table Vars({"VARIABLE", "ATTRIBUTES", "VALUE"});
    for (const auto& V : R.Variables) {
      std::string Name = V.Name;
      // Variables whose GUID differs from this one show their GUID on a second line of the name
      // cell.
      if (V.Guid != "8BE4DF61-93CA-11D2-AA0D-00E098032B8C") Name += "\n" + V.Guid;
      // Attributes are printed in decimal; a value that is not a device path is shown with the
      // prefix "hex".
      Vars.Add({{Name}, {std::to_string(V.Attributes)}, {V.IsDevicePath ? Instances(V.Value) : "hex " + V.Value}});
    }
    Vars.Render(Out, "  ", Colour);
  }
  Out += "\n";
  if (R.Tags.empty()) {
    Out += "  No handle carries a console tag.\n";
  } else {
    Table Tags({"DEVICE", "HANDLE", "TAGS"});
    for (const auto& T : R.Tags) Tags.Add({{T.Device}, {T.Handle}, {Join(T.Tags, ", ")}});
    Tags.Render(Out, "  ", Colour);
  }
  Out += "\n";
  Out += RenderConsolesText(R.Consoles, Colour);
  if (R.Hii) {
    // Unread is set only in real firmware, and only when a strings gap is recorded.
    const Unobserved* Unread = R.Firmware.empty() ? nullptr : FindUnobserved(R.Platform.NotObserved, "final.hii.strings");
    // The rewrite-marker note is left out when strings went unread.
    Out += "  HII package list " + R.Hii->Guid + ", languages " + Join(R.Hii->Languages, ", ") +
           (Unread ? "" : " (* rewritten from the version table)") + "\n";
    const size_t Rewritten = static_cast<size_t>(
        std::count_if(R.Hii->Strings.begin(), R.Hii->Strings.end(), [](const HiiStringRow& Row) { return Row.Rewritten; }));
    // Real firmware: the strings the harness read back, all of them, and why there are no more.
    if (Unread != nullptr) {
      // In real firmware every string that was read back is listed, whatever the caller asked for.
      AllStrings = true;
      SayUnobserved(Out, "Strings", *Unread);
    } else if (!AllStrings) {
      // For example, 40 strings with 2 rewritten read "40 strings, 2 rewritten; pcon run
      // --all-strings lists every one".
      Out += "  " + std::to_string(R.Hii->Strings.size()) + " strings, " +
             (Rewritten == 0 ? std::string("none") : std::to_string(Rewritten)) +
             " rewritten; pcon run --all-strings lists every one\n";
    }
    Table Strings({"ID", "LANGUAGE", "TEXT"});
    for (const auto& Row : R.Hii->Strings) {
      if (!AllStrings && !Row.Rewritten) continue;
      std::string Languages, Texts;
      for (size_t L = 0; L < R.Hii->Languages.size(); L++) {
        // This check assumes Texts has an entry for each language; it skips languages that were
        // not read back.
        if (Unread != nullptr && !Row.Texts[L]) continue;  // a language the harness did not read
        Languages += (Languages.empty() ? "" : "\n") + R.Hii->Languages[L];
        Texts += (Texts.empty() ? "" : "\n") + (Row.Texts[L] ? "\"" + *Row.Texts[L] + "\"" : std::string("-"));
      }
      Strings.Add({{std::to_string(Row.Id) + (Row.Rewritten ? "*" : "")}, {Languages}, {Texts}});
    }
    // Without AllStrings and with nothing rewritten, no table is printed; the table built above
    // then holds only its header.
    if (AllStrings || Rewritten != 0) {
      Strings.Render(Out, "  ", Colour);
      Out += "\n";
    }
  }
  if (!R.Chain.Initialisers.empty() || !R.Firmware.empty()) {
    // The state section appears when a chain ran or in real firmware. substr(1) drops its leading
    // newline, because a blank line has already been written.
    Out += RenderPlatformStateText(R.PlatformEnd, Colour).substr(1) + "\n";
  }
  if (!R.Firmware.empty()) {
    // Real firmware gives a reason for the missing pool figures when one is recorded, and a plain
    // line otherwise.
    if (const Unobserved* U = FindUnobserved(R.Platform.NotObserved, "final.pool")) {
      SayUnobserved(Out, "Pool", *U);
    } else {
      Out += "  Pool: not observed in real firmware\n";
    }
    // Each reason once, with every path it stands for (each action's binding calls, say).
    std::vector<std::pair<std::vector<std::string>, std::string>> Gaps;
    // Platform gaps come first, then diagnostics gaps. Reasons are grouped by exact Why text in
    // first-seen order, so two paths with the same reason print as "a, b: why".
    for (const auto* List : {&R.Platform.NotObserved, &R.Platform.Diagnostics.NotObserved}) {
      for (const Unobserved& U : *List) {
        auto Same = std::find_if(Gaps.begin(), Gaps.end(), [&](const auto& G) { return G.second == U.Why; });
        if (Same == Gaps.end()) {
          Gaps.push_back({{U.Where}, U.Why});
        } else {
          Same->first.push_back(U.Where);
        }
      }
    }
    if (!Gaps.empty()) {
      Out += "\n" + Heading("Not observed in real firmware", Colour);
      for (const auto& [Where, Why] : Gaps) {
        bool FirstLine = true;
        for (const auto& Line : Lines(Wrap(Join(Where, ", ") + ": " + Why, 96))) {
          Out += (FirstLine ? "  " : "    ") + Line + "\n";
          FirstLine = false;
        }
      }
    }
    // Real-firmware runs end here, before the pool balance.
    return Out;
  }
  // Signed difference, so fewer allocations at the end reads negative; 5 after start-up and 7 at
  // the end gives "+2 allocations".
  long long Balance = static_cast<long long>(R.Pool.AtEnd) - static_cast<long long>(R.Pool.AfterStartup);
  std::string PoolLine = "  Pool: " + std::to_string(R.Pool.AfterStartup) + " live allocations after start-up, " +
                         std::to_string(R.Pool.AtEnd) + " at the end (" + std::to_string(R.Pool.BytesAtEnd) +
                         " bytes); ";
  std::string Verdict = Balance == 0 ? "balanced" : (Balance > 0 ? "+" : "") + std::to_string(Balance) + " allocations";
  if (R.Pool.BadFrees != 0) Verdict += ", " + std::to_string(R.Pool.BadFrees) + " bad frees";
  // Green only when allocations balance and there were no bad frees.
  const char* VerdictColour = Balance == 0 && R.Pool.BadFrees == 0 ? kGreen : kRed;
  Out += PoolLine + (Colour ? std::string(VerdictColour) + Verdict + kReset : Verdict) + "\n";
  return Out;
}

namespace {

json Optional(const std::optional<std::string>& Value) {
  return Value ? json(*Value) : json(nullptr);
}

// Empty strings, instance 0 and a missing removable flag all become null, so each listing keeps
// the same keys.
json WhyJson(const ReasonReport& Why) {
  json Listings = json::array();
  for (const auto& L : Why.Listings) {
    Listings.push_back({{"variable", L.Variable},
                        {"present", L.Present},
                        {"instances", L.Instances},
                        {"instance", L.Instance == 0 ? json(nullptr) : json(L.Instance)},
                        {"path", L.Instance == 0 ? json(nullptr) : json(L.Path)},
                        {"match", L.Match.empty() ? json(nullptr) : json(L.Match)}});
  }
  return {{"summary", Why.Summary},
          {"refusal", Why.Refusal.empty() ? json(nullptr) : json(Why.Refusal)},
          {"removable", Why.Removable ? json(*Why.Removable) : json(nullptr)},
          {"removableNode", Why.RemovableNode.empty() ? json(nullptr) : json(Why.RemovableNode)},
          {"listings", Listings},
          {"expandedTo", Why.ExpandedTo.empty() ? json(nullptr) : json(Why.ExpandedTo)}};
}

}  // namespace

json RenderJson(const Report& R) {
  json Out;
  // schema comes first, and ordered_json keeps that order in the output.
  Out["schema"] = kReportSchema;
  // Only a run in real firmware names its firmware; the simulator's reports stay as they were.
  if (!R.Firmware.empty()) Out["firmware"] = R.Firmware;
  Out["scenario"] = R.Scenario;
  Out["description"] = R.Description;
  json Warnings = json::array();
  for (const auto& W : R.Warnings) Warnings.push_back({{"where", W.Where}, {"message", W.Message}});
  Out["warnings"] = Warnings;

  json Bindings = json::array();
  for (const auto& B : R.Driver.Bindings) {
    json Names = json::array();
    for (const auto& N : B.Names) {
      Names.push_back({{"protocol", N.Protocol}, {"language", N.Language}, {"name", Optional(N.Name)}});
    }
    Bindings.push_back({{"handle", B.Handle},
                        {"binding", B.Binding},
                        {"version", B.Version},
                        {"imageHandle", B.ImageHandle},
                        {"protocols", B.Protocols},
                        {"names", Names}});
  }
  Out["driver"] = {{"entryStatus", R.Driver.EntryStatus}, {"bindings", Bindings}};
  Out["platform"] = RenderPlatformJson(R.Platform);
  Out["chain"] = RenderChainJson(R.Chain);

  json Handles = json::array();
  for (const auto& H : R.Handles) {
    Handles.push_back({{"device", H.Device},
                       {"kind", H.Kind},
                       {"parent", H.Parent.empty() ? json(nullptr) : json(H.Parent)},
                       {"handle", H.Handle.empty() ? json(nullptr) : json(H.Handle)},
                       {"path", Optional(H.Path)},
                       {"protocols", H.Protocols},
                       {"heldBy", H.HeldBy.empty() ? json(nullptr) : json(H.HeldBy)}});
  }
  Out["devices"] = Handles;

  json Actions = json::array();
  for (const auto& A : R.Actions) {
    json Dispatch = json::array(), Tags = json::array(), Holders = json::array(), Vars = json::array();
    for (const auto& D : A.Dispatch) {
      Dispatch.push_back({{"device", D.Device},
                          {"handle", D.Handle},
                          {"binding", D.Binding},
                          {"supported", Optional(D.Supported)},
                          {"start", Optional(D.Start)},
                          {"stop", Optional(D.Stop)},
                          {"tagsInstalled", D.TagsInstalled},
                          {"tagsRemoved", D.TagsRemoved},
                          {"variablesWritten", D.VariablesWritten},
                          {"keepsOpen", D.KeepsOpen ? json(*D.KeepsOpen) : json(nullptr)},
                          {"why", D.Why ? WhyJson(*D.Why) : json(nullptr)}});
    }
    for (const auto& T : A.Tags) {
      Tags.push_back({{"device", T.Device},
                      {"handle", T.Handle},
                      {"tag", T.Tag},
                      {"change", T.Installed ? "installed" : "removed"}});
    }
    for (const auto& H : A.Holders) {
      Holders.push_back({{"device", H.Device},
                         {"handle", H.Handle},
                         {"protocol", H.Protocol},
                         {"heldBy", H.HeldBy.empty() ? json(nullptr) : json(H.HeldBy)},
                         {"released", H.Released}});
    }
    for (const auto& V : A.Variables) {
      Vars.push_back({{"name", V.Name}, {"before", Optional(V.Before)}, {"after", Optional(V.After)}, {"writes", V.Writes}});
    }
    Actions.push_back({{"index", A.Index},
                       {"action", A.Action},
                       {"target", A.Target.empty() ? json(nullptr) : json(A.Target)},
                       {"status", A.Status.empty() ? json(nullptr) : json(A.Status)},
                       {"dispatch", Dispatch},
                       {"tags", Tags},
                       {"holders", Holders},
                       {"variables", Vars},
                       {"lockBoxRequests", LockBoxRequestsJson(A.LockBoxRequests)},
                       {"platform", A.Platform}});
  }
  Out["actions"] = Actions;

  json Vars = json::array();
  for (const auto& V : R.Variables) {
    // Device-path values go under "path" and others under "hex", so each variable object has
    // exactly one of the two keys.
    Vars.push_back({{"name", V.Name},
                    {"guid", V.Guid},
                    {"attributes", V.Attributes},
                    {V.IsDevicePath ? "path" : "hex", V.Value}});
  }
  json Tags = json::array();
  for (const auto& T : R.Tags) Tags.push_back({{"device", T.Device}, {"handle", T.Handle}, {"tags", T.Tags}});
  json Hii = nullptr;
  if (R.Hii) {
    json Strings = json::array();
    for (const auto& Row : R.Hii->Strings) {
      json Texts = json::object();
      // Texts is keyed by language, with null for a language that has no text.
      for (size_t L = 0; L < R.Hii->Languages.size(); L++) Texts[R.Hii->Languages[L]] = Optional(Row.Texts[L]);
      Strings.push_back({{"id", Row.Id}, {"rewritten", Row.Rewritten}, {"texts", Texts}});
    }
    Hii = {{"guid", R.Hii->Guid}, {"languages", R.Hii->Languages}, {"strings", Strings}};
  }
  json Pool = nullptr;
  // Pool stays null for real-firmware runs, since pool figures are not reported for them.
  if (R.Firmware.empty()) {
    Pool = {{"afterStartup", R.Pool.AfterStartup},
            {"atEnd", R.Pool.AtEnd},
            {"bytesAtEnd", R.Pool.BytesAtEnd},
            {"badFrees", R.Pool.BadFrees}};
  }
  Out["final"] = {{"variables", Vars}, {"tags", Tags}, {"consoles", RenderConsolesJson(R.Consoles)}, {"pool", Pool}, {"hii", Hii}};
  // Added after the others, so platform is the last key of "final".
  Out["final"]["platform"] = RenderPlatformStateJson(R.PlatformEnd);
  if (!R.Firmware.empty()) {
    // What real firmware cannot show, by JSON path; the sections themselves keep their shape.
    json Gaps = json::array();
    // Unlike the text, which groups paths by reason, the JSON lists each gap separately, platform
    // gaps first.
    for (const auto* List : {&R.Platform.NotObserved, &R.Platform.Diagnostics.NotObserved}) {
      for (const Unobserved& U : *List) Gaps.push_back({{"where", U.Where}, {"why", U.Why}});
    }
    Out["notObserved"] = Gaps;
  }
  // trace is present only when there are entries.
  if (!R.Trace.empty()) {
    json Trace = json::array();
    for (const TraceEntry& T : R.Trace) Trace.push_back({{"when", T.Phase}, {"call", T.Call}, {"status", T.Status}});
    Out["trace"] = Trace;
  }
  return Out;
}

std::string ReadableHiiText(const std::u16string& Text) {
  std::string Out;
  for (char16_t C : Text) {
    if (C == 0xFFF1) {
      Out += "{wide}";
    } else if (C == 0xFFF0) {
      Out += "{narrow}";
    } else if (C == 0x00A0) {
      Out += "{nbsp}";
    } else if (C < 0x20 || C == 0x7F || (C >= 0xD800 && C < 0xE000)) {
      char Escape[8];
      std::snprintf(Escape, sizeof Escape, "\\u%04X", static_cast<unsigned>(C));
      Out += Escape;
    } else if (C < 0x80) {
      Out += static_cast<char>(C);
    } else if (C < 0x800) {
      // Two-byte form: 0xE9 becomes 0xC3 (0xC0 | 3) followed by 0xA9 (0x80 | 0x29).
      Out += static_cast<char>(0xC0 | (C >> 6));
      Out += static_cast<char>(0x80 | (C & 0x3F));
    } else {
      Out += static_cast<char>(0xE0 | (C >> 12));
      Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
      Out += static_cast<char>(0x80 | (C & 0x3F));
    }
  }
  return Out;
}

}  // namespace pctool
