/*
 * Turns a machine's UEFI variables into the console entries of a scenario's "variables" section.
 * Input comes either as one efivarfs file per variable (ParseEfivarfsName and then
 * ParseEfivarfsFile) or as one `efivar --print` text, which ParseEfivarDump reads line by line
 * through a small state machine. ParseDumpLine checks each hex-dump line against its own offset
 * and ASCII column before any bytes are kept. VariablesSection then keeps only the console
 * variables under the global GUID. It writes each one as device-path text when the bytes survive a
 * round trip, and as hex otherwise.
 */
#include "tool/scenario/ImportVars.h"

#include <cstdio>
#include <cstring>

#include "tool/devicepath/DevicePathText.h"
#include "tool/platform/PlatformSpec.h"
#include "tool/scenario/Scenario.h"
#include "tool/scenario/ScenarioReader.h"

namespace pctool {
namespace {

// The order VariablesSection emits entries in, whatever order the variables were read in.
constexpr const char* kConsoleNames[] = {"ConIn", "ConOut", "ErrOut", "ConInDev", "ConOutDev", "ErrOutDev"};

// The attribute names efivar prints, one a line, for the bits it knows.
struct AttributeName {
  const char* Name;
  uint32_t Bit;
};
// Each name is matched exactly against the text after the leading tab of an attribute line, and
// its bit is ORed into the variable's Attributes.
constexpr AttributeName kAttributeNames[] = {
    {"Non-Volatile", 0x1},
    {"Boot Service Access", 0x2},
    {"Runtime Service Access", 0x4},
    {"Hardware Error Record", 0x8},
    {"Authenticated Write Access", 0x10},
    {"Time-Based Authenticated Write Access", 0x20},
    {"Append Write", 0x40},
};

// Gives -1 for any character that is not a hex digit, so callers can test validity and value in
// one call.
int ImportHexDigit(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

bool StartsWith(std::string_view Text, std::string_view Prefix) {
  return Text.size() >= Prefix.size() && Text.substr(0, Prefix.size()) == Prefix;
}

// One line of efivar's hex dump: "OOOOOOOO  HH HH ... HH  HH ... HH  |ASCII...........|": an
// eight-digit offset, up to 16 bytes (a blank more after the eighth), blanks up to the ASCII
// column, which shows each byte (a '.' for one outside 0x20..0x7E) padded to 16 characters.
bool ParseDumpLine(std::string_view Line, std::vector<uint8_t>& Data, std::string& Why) {
  uint64_t Offset = 0;
  // Ten characters is the least that can hold the eight-digit offset plus a separator and
  // something after it; shorter lines are refused before any indexing.
  if (Line.size() < 10) {
    Why = "expected a hex dump line (offset, bytes, |text|)";
    return false;
  }
  for (size_t I = 0; I < 8; I++) {
    const int D = ImportHexDigit(Line[I]);
    if (D < 0) {
      Why = "expected an eight-digit hex offset at the start of the line";
      return false;
    }
    // The offset is read most significant digit first: "00000010" gives 16.
    Offset = Offset << 4 | static_cast<uint64_t>(D);
  }
  // Lines must follow on without gaps or overlaps: after one full line, Data holds 16 bytes, so
  // the next line must start with 00000010.
  if (Offset != Data.size()) {
    Why = "the line's offset is not where the previous line ended (" + std::to_string(Data.size()) + " bytes)";
    return false;
  }
  size_t At = 8, Count = 0;
  uint8_t Bytes[16];
  for (;;) {
    while (At < Line.size() && Line[At] == ' ') At++;
    if (At >= Line.size() || Line[At] == '|') break;
    if (Count == 16) {
      Why = "more than 16 bytes on one line";
      return false;
    }
    const int Hi = ImportHexDigit(Line[At]), Lo = At + 1 < Line.size() ? ImportHexDigit(Line[At + 1]) : -1;
    // A byte is exactly two digits followed by a blank or the line's end, so a run such as "ABC"
    // is refused instead of being split.
    if (Hi < 0 || Lo < 0 || (At + 2 < Line.size() && Line[At + 2] != ' ')) {
      Why = "expected two hex digits for a byte at column " + std::to_string(At + 1);
      return false;
    }
    Bytes[Count++] = static_cast<uint8_t>(Hi << 4 | Lo);
    At += 2;
  }
  // The text column must agree with the bytes: a line efivar did not write is refused rather than
  // read some other way.
  const std::string_view Text = At < Line.size() ? Line.substr(At) : std::string_view();
  // Eighteen characters means the two bars plus sixteen shown characters, so a line missing its
  // closing bar or its padding is refused.
  if (Count == 0 || Text.size() != 18 || Text.back() != '|') {
    Why = Count == 0 ? "a hex dump line without bytes" : "expected the |text| column of 16 characters after the bytes";
    return false;
  }
  for (size_t I = 0; I < 16; I++) {
    // Positions past the last byte must be blanks; a byte such as 0x41 must show as 'A', and 0x0A
    // as '.'.
    const char Expected = I >= Count ? ' ' : Bytes[I] >= 0x20 && Bytes[I] < 0x7F ? static_cast<char>(Bytes[I]) : '.';
    if (Text[1 + I] != Expected) {
      Why = "the |text| column does not show the line's bytes";
      return false;
    }
  }
  // Bytes are appended only after the whole line has passed every check, so a refused line leaves
  // Data as it was.
  Data.insert(Data.end(), Bytes, Bytes + Count);
  return true;
}

}  // namespace

// Prints uppercase hex in the 8-4-4-4-12 layout, with Data4 split as two bytes and then six; 36
// characters and the NUL fit in the 40-byte buffer.
std::string GuidText(const EFI_GUID& G) {
  char Text[40];
  std::snprintf(Text, sizeof Text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", G.Data1, G.Data2, G.Data3,
                G.Data4[0], G.Data4[1], G.Data4[2], G.Data4[3], G.Data4[4], G.Data4[5], G.Data4[6], G.Data4[7]);
  return Text;
}

std::optional<EfivarfsName> ParseEfivarfsName(std::string_view FileName) {
  // NAME, a '-', then the 36 characters of the GUID; the name may itself hold '-'.
  if (FileName.size() < 38 || FileName[FileName.size() - 37] != '-') return std::nullopt;
  // For "ConOut-" followed by a 36-character GUID, the size is 43, the '-' sits at index 6, and
  // the name is the first six characters. Because of the 38-character minimum, the name is never
  // empty.
  const auto Guid = ParseGuid(FileName.substr(FileName.size() - 36));
  if (!Guid) return std::nullopt;
  return EfivarfsName{std::string(FileName.substr(0, FileName.size() - 37)), *Guid};
}

std::optional<ImportedVariable> ParseEfivarfsFile(const EfivarfsName& Name, std::span<const uint8_t> Bytes,
                                                  std::string& Why) {
  if (Bytes.size() < 4) {
    Why = "holds " + std::to_string(Bytes.size()) + " bytes; an efivarfs file holds four bytes of attributes, then the data";
    return std::nullopt;
  }
  ImportedVariable Var;
  Var.Name = Name.Name;
  Var.Guid = Name.Guid;
  // The attributes are little endian: bytes 07 00 00 00 give 7.
  Var.Attributes = uint32_t{Bytes[0]} | uint32_t{Bytes[1]} << 8 | uint32_t{Bytes[2]} << 16 | uint32_t{Bytes[3]} << 24;
  if (Var.Attributes == 0) {
    Why = "its attributes are 0, which no stored variable has";
    return std::nullopt;
  }
  if (Bytes.size() == 4) {
    Why = "holds attributes but no data; a stored variable has at least one byte";
    return std::nullopt;
  }
  // The limit applies to the data alone, not counting the four attribute bytes; the message shows
  // it in MiB (1 for the 1 << 20 limit).
  if (Bytes.size() - 4 > kMaxImportedVariableBytes) {
    Why = "holds more than " + std::to_string(kMaxImportedVariableBytes >> 20) + " MiB of data";
    return std::nullopt;
  }
  Var.Data.assign(Bytes.begin() + 4, Bytes.end());
  return Var;
}

std::optional<std::vector<ImportedVariable>> ParseEfivarDump(std::string_view Text, std::string& Why) {
  // The states follow the order of an efivar block: GUID line, Name line, "Attributes:",
  // tab-indented attribute lines until "Value:", then hex lines until some other line.
  enum class Expect { Guid, Name, Attributes, AttributeOrValue, DumpLine };
  std::vector<ImportedVariable> Variables;
  Expect State = Expect::Guid;
  size_t LineNumber = 0, Start = 0;
  bool ShortLine = false;  // the last dump line held fewer than 16 bytes: nothing may follow it
  // Every refusal is prefixed with the number of the line being read, counted from 1.
  auto Refuse = [&](const std::string& Message) {
    Why = "line " + std::to_string(LineNumber) + ": " + Message;
    return std::nullopt;
  };
  if (Text.find('\0') != std::string_view::npos) {
    Why = "holds a NUL byte; an efivar --print dump is text";
    return std::nullopt;
  }
  while (Start < Text.size()) {
    size_t End = Text.find('\n', Start);
    if (End == std::string_view::npos) End = Text.size();
    std::string_view Line = Text.substr(Start, End - Start);
    // Start moves past the newline; a last line without a newline is still read, because End then
    // stops at the text's end.
    Start = End + 1;
    LineNumber++;
    // A CRLF line ending is accepted by dropping the '\r' before any comparison.
    if (!Line.empty() && Line.back() == '\r') Line.remove_suffix(1);
    if (State == Expect::DumpLine && !Line.empty() && ImportHexDigit(Line[0]) >= 0 && !StartsWith(Line, "GUID:")) {
      if (ShortLine) return Refuse("a hex dump line after a short one, which ends the value");
      const size_t Before = Variables.back().Data.size();
      std::string Problem;
      if (!ParseDumpLine(Line, Variables.back().Data, Problem)) return Refuse(Problem);
      if (Variables.back().Data.size() > kMaxImportedVariableBytes) {
        return Refuse("the value runs past " + std::to_string(kMaxImportedVariableBytes >> 20) + " MiB");
      }
      // Only a full 16-byte line lets another follow. For a 20-byte value the lines hold 16 and
      // then 4 bytes, and any third hex line is refused.
      ShortLine = Variables.back().Data.size() - Before < 16;
      continue;
    }
    // Any line that is not a hex line ends the value; the line is then handled as the start of the
    // next block, which may be a blank.
    if (State == Expect::DumpLine) {
      if (Variables.back().Data.empty()) return Refuse("the value of " + Variables.back().Name + " has no bytes");
      State = Expect::Guid;
    }
    switch (State) {
      case Expect::Guid: {
        if (Line.empty()) continue;  // blank lines between variables
        if (!StartsWith(Line, "GUID: ")) return Refuse("expected \"GUID: \" and the vendor GUID, as efivar --print begins");
        const auto Guid = ParseGuid(Line.substr(6));
        if (!Guid) return Refuse("expected a GUID such as 8be4df61-93ca-11d2-aa0d-00e098032b8c after \"GUID: \"");
        Variables.emplace_back();
        Variables.back().Guid = *Guid;
        State = Expect::Name;
        break;
      }
      case Expect::Name:
        // The minimum of nine characters is the seven of `Name: "` plus at least one name
        // character and the closing quote, so a name is never empty.
        if (!StartsWith(Line, "Name: \"") || Line.size() < 9 || Line.back() != '"') {
          return Refuse("expected Name: \"NAME\"");
        }
        Variables.back().Name = std::string(Line.substr(7, Line.size() - 8));
        State = Expect::Attributes;
        break;
      case Expect::Attributes:
        if (Line != "Attributes:") return Refuse("expected \"Attributes:\"");
        State = Expect::AttributeOrValue;
        break;
      case Expect::AttributeOrValue: {
        if (Line == "Value:") {
          // "Value:" is accepted only once at least one attribute line has set a bit.
          if (Variables.back().Attributes == 0) return Refuse("no attribute is listed for " + Variables.back().Name);
          State = Expect::DumpLine;
          ShortLine = false;
          break;
        }
        if (Line.empty() || Line[0] != '\t') return Refuse("expected a tab and an attribute name, or \"Value:\"");
        uint32_t Bit = 0;
        for (const AttributeName& A : kAttributeNames) {
          if (Line.substr(1) == A.Name) Bit = A.Bit;
        }
        if (Bit == 0) return Refuse("unknown attribute \"" + scenario::Cut(Line.substr(1), 60) + "\"");
        // Listing the same attribute twice is refused, rather than ORing its bit in again.
        if ((Variables.back().Attributes & Bit) != 0) return Refuse("attribute listed twice");
        Variables.back().Attributes |= Bit;
        break;
      }
      case Expect::DumpLine:
        break;
    }
  }
  // At the end of the text, LineNumber is moved one past the last line, so the message names the
  // point where the missing line was expected.
  if (State == Expect::DumpLine && Variables.back().Data.empty()) {
    LineNumber++;
    return Refuse("the value of " + Variables.back().Name + " has no bytes");
  }
  // Ending in the Name, Attributes or AttributeOrValue state means a block was cut short; ending
  // in Guid or in DumpLine with bytes is a complete dump.
  if (State != Expect::Guid && State != Expect::DumpLine) {
    LineNumber++;
    return Refuse("the dump ends inside the block of " + Variables.back().Name);
  }
  if (Variables.empty()) {
    Why = "holds no variable; expected the text efivar --print writes (GUID:, Name:, Attributes:, Value:)";
    return std::nullopt;
  }
  return Variables;
}

bool IsImportedConsoleVariable(const std::string& Name, const EFI_GUID& Guid) {
  return scenario::IsConsoleVariable(Name) && std::memcmp(&Guid, &scenario::kGlobalVariableGuid, sizeof Guid) == 0;
}

// The outer loop over kConsoleNames fixes the output order. If one console name appears more than
// once, each later variable overwrites the earlier entry, but every one kept as hex still adds its
// own note.
nlohmann::ordered_json VariablesSection(const std::vector<ImportedVariable>& Variables, std::vector<std::string>* Notes) {
  nlohmann::ordered_json Section = nlohmann::ordered_json::object();
  for (const char* Name : kConsoleNames) {
    for (const ImportedVariable& Var : Variables) {
      if (Var.Name != Name || !IsImportedConsoleVariable(Var.Name, Var.Guid)) continue;
      std::string Why;
      const std::optional<std::string> Path = DevicePathToText(Var.Data, &Why);
      // The lone end node prints as empty text, which names no path: kept as bytes.
      if (Path && !Path->empty() && ParseDevicePathText(*Path) == Var.Data) {
        // When the attributes match the scenario's default for that name, only the path string is
        // written; otherwise the attributes are kept next to it.
        if (Var.Attributes == DefaultVariableAttributes(Var.Name)) {
          Section[Name] = *Path;
        } else {
          Section[Name] = {{"path", *Path}, {"attributes", Var.Attributes}};
        }
        continue;
      }
      // Uppercase with no separators: bytes 01 AB give "01AB".
      std::string Hex;
      for (uint8_t Byte : Var.Data) {
        char Two[3];
        std::snprintf(Two, sizeof Two, "%02X", Byte);
        Hex += Two;
      }
      Section[Name] = {{"hex", Hex}, {"attributes", Var.Attributes}};
      if (Notes != nullptr) {
        Notes->push_back(Var.Name + ": not a device path (" + (Path ? std::string("only an end node") : Why) +
                         "): kept as bytes in hex");
      }
    }
  }
  return Section;
}

}  // namespace pctool
