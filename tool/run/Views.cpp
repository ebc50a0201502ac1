#include "tool/run/Views.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <map>
#include <set>

#include "tool/devicepath/DevicePathText.h"
#include "tool/run/HexView.h"
#include "tool/text/Text.h"

namespace pctool {
namespace {

using json = nlohmann::ordered_json;

std::string Names(uint32_t Bits, std::initializer_list<std::pair<uint32_t, const char*>> Known, const char* Separator) {
  std::string Out;
  for (const auto& [Bit, Name] : Known) {
    if (Bits & Bit) {
      Out += (Out.empty() ? "" : Separator) + std::string(Name);
      Bits &= ~Bit;
    }
  }
  if (Bits != 0) Out += (Out.empty() ? "" : Separator) + Hex(Bits);
  return Out.empty() ? "0" : Out;
}

// Sixteen bytes a line as the firmware shell's dmpstore shows them.
std::string Dump(const std::vector<uint8_t>& Data, const std::string& Indent) {
  std::string Out;
  for (size_t At = 0; At < Data.size(); At += 16) {
    Out += Indent + HexRow(Data.data() + At, std::min<size_t>(16, Data.size() - At), At, HexRowStyle::Shell) + "\n";
  }
  return Out;
}

bool Selected(const VariableState& V, const std::string& Name) { return Name.empty() || V.Name == Name; }

const HandleView* FindHandle(const Report& R, const std::string& Key) {
  for (const HandleView& H : R.Views.Handles) {
    if (H.Handle == Key || H.Name == Key) return &H;
  }
  return nullptr;
}

std::string Label(const HandleView& H) {
  std::string Out = H.Handle;
  if (!H.Name.empty()) Out += " " + H.Name;
  if (!H.Kind.empty() && H.Kind != "handle") Out += " (" + H.Kind + ")";
  return Out;
}

}  // namespace

std::string VariableAttributeNames(uint32_t Attributes) {
  return Names(Attributes, {{0x1, "NV"}, {0x2, "BS"}, {0x4, "RT"}, {0x8, "HR"}, {0x10, "AW"}, {0x20, "AT"}, {0x40, "AP"}}, "+");
}

std::string OpenAttributeNames(uint32_t Attributes) {
  return Names(Attributes,
               {{0x1, "BY_HANDLE_PROTOCOL"}, {0x2, "GET_PROTOCOL"}, {0x4, "TEST_PROTOCOL"}, {0x8, "BY_CHILD_CONTROLLER"},
                {0x10, "BY_DRIVER"}, {0x20, "EXCLUSIVE"}},
               "|");
}

std::string MemoryTypeName(uint64_t Type) {
  static const char* const Types[] = {"EfiReservedMemoryType", "EfiLoaderCode", "EfiLoaderData", "EfiBootServicesCode",
                                      "EfiBootServicesData", "EfiRuntimeServicesCode", "EfiRuntimeServicesData",
                                      "EfiConventionalMemory", "EfiUnusableMemory", "EfiACPIReclaimMemory",
                                      "EfiACPIMemoryNVS", "EfiMemoryMappedIO", "EfiMemoryMappedIOPortSpace",
                                      "EfiPalCode", "EfiPersistentMemory", "EfiUnacceptedMemoryType"};
  return Type < std::size(Types) ? Types[Type] : Hex(Type);
}

// Once boot services have ended, GetVariable finds only the variables with the runtime attribute:
// the view shows what a shell running then would see, unless asked for the whole store.
static bool Visible(const Report& R, const VariableState& V, bool Store) {
  return Store || !R.BootServicesExited || (V.Attributes & 0x4) != 0;
}

std::string RenderVarsText(const Report& R, const std::string& Name, bool Store) {
  std::string Out;
  size_t Shown = 0;
  size_t Hidden = 0;
  for (const VariableState& V : R.Variables) {
    if (!Selected(V, Name)) continue;
    if (!Visible(R, V, Store)) {
      Hidden++;
      continue;
    }
    Shown++;
    Out += "Variable " + VariableAttributeNames(V.Attributes) + " '" + V.Name + "' " + V.Guid +
           " DataSize = " + Hex(V.Data.size()) + "\n";
    Out += Dump(V.Data, "  ");
    if (V.IsDevicePath) Out += "  Device path: " + V.Value + "\n";
  }
  if (Shown == 0) Out += Name.empty() ? "No variables.\n" : "No variable named " + Printable(Name, 60) + ".\n";
  if (Hidden > 0) {
    Out += "Boot services have ended: " + std::to_string(Hidden) + (Hidden == 1 ? " variable" : " variables") +
           " without RT hidden, as GetVariable no longer finds them (--store shows the whole store).\n";
  } else if (Store && R.BootServicesExited) {
    Out += "Boot services have ended: this is the whole store, variables without RT included.\n";
  }
  return Out;
}

json RenderVarsJson(const Report& R, const std::string& Name, bool Store) {
  json Out = json::array();
  for (const VariableState& V : R.Variables) {
    if (!Selected(V, Name) || !Visible(R, V, Store)) continue;
    Out.push_back({{"name", V.Name},
                   {"guid", V.Guid},
                   {"attributes", V.Attributes},
                   {"attributeNames", VariableAttributeNames(V.Attributes)},
                   {"size", V.Data.size()},
                   {"hex", HexText(V.Data)},
                   {"path", V.IsDevicePath ? json(V.Value) : json(nullptr)}});
  }
  return Out;
}

// Devices with a device path, children below the handle that opened them BY_CHILD_CONTROLLER.
std::string RenderDevtreeText(const Report& R) {
  std::map<std::string, const HandleView*> ByHandle;
  std::set<std::string> IsChild;
  for (const HandleView& H : R.Views.Handles) {
    ByHandle[H.Handle] = &H;
    for (const std::string& C : H.Children) IsChild.insert(C);
  }
  std::string Out;
  std::function<void(const HandleView&, int)> Walk = [&](const HandleView& H, int Depth) {
    Out += std::string(2 * static_cast<size_t>(Depth), ' ') + Label(H) + "  " + H.Path.value_or("(no device path)") + "\n";
    if (Depth > 32) return;  // children come from open records; a cycle there would not end
    for (const std::string& C : H.Children) {
      if (auto It = ByHandle.find(C); It != ByHandle.end()) Walk(*It->second, Depth + 1);
    }
  };
  for (const HandleView& H : R.Views.Handles) {
    if (!H.Path || IsChild.count(H.Handle)) continue;
    Walk(H, 0);
  }
  return Out.empty() ? "No device handles.\n" : Out;
}

json RenderDevtreeJson(const Report& R) {
  std::map<std::string, const HandleView*> ByHandle;
  std::set<std::string> IsChild;
  for (const HandleView& H : R.Views.Handles) {
    ByHandle[H.Handle] = &H;
    for (const std::string& C : H.Children) IsChild.insert(C);
  }
  std::function<json(const HandleView&, int)> Node = [&](const HandleView& H, int Depth) {
    json Children = json::array();
    for (const std::string& C : H.Children) {
      if (auto It = ByHandle.find(C); It != ByHandle.end() && Depth < 32) Children.push_back(Node(*It->second, Depth + 1));
    }
    return json{{"handle", H.Handle}, {"name", H.Name}, {"kind", H.Kind},
                {"path", H.Path ? json(*H.Path) : json(nullptr)}, {"children", Children}};
  };
  json Out = json::array();
  for (const HandleView& H : R.Views.Handles) {
    if (H.Path && !IsChild.count(H.Handle)) Out.push_back(Node(H, 0));
  }
  return Out;
}

std::string RenderHandlesText(const Report& R, const std::string& Key) {
  std::string Out;
  for (const HandleView& H : R.Views.Handles) {
    if (!Key.empty() && H.Handle != Key && H.Name != Key) continue;
    Out += Label(H) + (H.Path ? "  " + *H.Path : "") + "\n";
    for (const ProtocolView& P : H.Protocols) {
      Out += "  " + P.Name + "\n";
      for (const OpenerView& O : P.Openers) {
        Out += "    opened by " + O.Agent + (O.Controller.empty() ? "" : " for " + O.Controller) + ": " +
               OpenAttributeNames(O.Attributes) + (O.Count > 1 ? " (" + std::to_string(O.Count) + " times)" : "") + "\n";
      }
    }
  }
  if (Out.empty()) return Key.empty() ? "No handles.\n" : "No handle or device named " + Printable(Key, 60) + ".\n";
  return Out;
}

json RenderHandlesJson(const Report& R, const std::string& Key) {
  json Out = json::array();
  for (const HandleView& H : R.Views.Handles) {
    if (!Key.empty() && H.Handle != Key && H.Name != Key) continue;
    json Protocols = json::array();
    for (const ProtocolView& P : H.Protocols) {
      json Openers = json::array();
      for (const OpenerView& O : P.Openers) {
        Openers.push_back({{"agent", O.Agent},
                           {"controller", O.Controller.empty() ? json(nullptr) : json(O.Controller)},
                           {"attributes", O.Attributes},
                           {"attributeNames", OpenAttributeNames(O.Attributes)},
                           {"count", O.Count}});
      }
      Protocols.push_back({{"name", P.Name}, {"guid", P.Guid}, {"openers", Openers}});
    }
    Out.push_back({{"handle", H.Handle}, {"name", H.Name}, {"kind", H.Kind},
                   {"path", H.Path ? json(*H.Path) : json(nullptr)}, {"protocols", Protocols}, {"children", H.Children}});
  }
  return Out;
}

std::string RenderDriversText(const Report& R) {
  if (R.Views.Drivers.empty()) return "No drivers.\n";
  std::vector<std::vector<std::string>> Rows = {{"DRV", "VERSION", "TYPE", "#D", "#C", "DRIVER NAME", "IMAGE NAME"}};
  for (const DriverView& D : R.Views.Drivers) {
    Rows.push_back({D.Handle, Hex(D.Version), D.Type, std::to_string(D.Devices), std::to_string(D.Children), D.Name, D.Image});
  }
  std::vector<size_t> Width(Rows[0].size(), 0);
  for (const auto& Row : Rows) {
    for (size_t C = 0; C < Row.size(); C++) Width[C] = std::max(Width[C], Row[C].size());
  }
  std::string Out;
  for (const auto& Row : Rows) {
    std::string Line;
    for (size_t C = 0; C < Row.size(); C++) Line += Row[C] + (C + 1 < Row.size() ? std::string(Width[C] - Row[C].size() + 2, ' ') : "");
    while (!Line.empty() && Line.back() == ' ') Line.pop_back();
    Out += Line + "\n";
  }
  return Out;
}

json RenderDriversJson(const Report& R) {
  json Out = json::array();
  for (const DriverView& D : R.Views.Drivers) {
    Out.push_back({{"handle", D.Handle}, {"version", D.Version}, {"type", D.Type}, {"devices", D.Devices},
                   {"children", D.Children}, {"name", D.Name}, {"image", D.Image}});
  }
  return Out;
}

namespace {

std::string MemoryPageCount(size_t Pages) { return std::to_string(Pages) + (Pages == 1 ? " page" : " pages"); }

// "Live pool allocations: 3" and a line a memory type, for pool (Pages false) or pages.
std::string MemoryTotals(const Report& R, bool Pages) {
  std::map<std::string, std::pair<size_t, size_t>> ByType;  // allocations, bytes or pages
  size_t Count = 0;
  for (const MemoryView& M : R.Views.Memory) {
    if ((M.Pages != 0) != Pages) continue;
    Count++;
    ByType[M.Type].first++;
    ByType[M.Type].second += Pages ? M.Pages : M.Size;
  }
  std::string Out = std::string(Pages ? "Live page allocations: " : "Live pool allocations: ") + std::to_string(Count) + "\n";
  for (const auto& [Type, Totals] : ByType) {
    Out += "  " + Type + ": " + std::to_string(Totals.first) + " allocation" + (Totals.first == 1 ? "" : "s") + ", " +
           (Pages ? MemoryPageCount(Totals.second) : std::to_string(Totals.second) + " bytes") + "\n";
  }
  return Out;
}

}  // namespace

std::string RenderMemoryText(const Report& R) {
  std::string Out = MemoryTotals(R, false) + MemoryTotals(R, true);
  if (R.Views.Memory.empty()) return Out;
  Out += "  #     KIND   TYPE                    SIZE\n";
  for (const MemoryView& M : R.Views.Memory) {
    const std::string Number = M.Sequence == 0 ? "-" : std::to_string(M.Sequence);
    const std::string Size = M.Pages == 0 ? std::to_string(M.Size) : MemoryPageCount(M.Pages) + " (" + std::to_string(M.Size) + " bytes)";
    char Line[160];
    std::snprintf(Line, sizeof Line, "  %-5s %-6s %-22s  %s\n", Number.c_str(), M.Pages == 0 ? "pool" : "pages", M.Type.c_str(),
                  Size.c_str());
    Out += Line;
  }
  Out += "  (#: the call that made it, as pcon run --trace numbers it)\n";
  return Out;
}

json RenderMemoryJson(const Report& R) {
  json Out = json::array();
  for (const MemoryView& M : R.Views.Memory) {
    Out.push_back({{"sequence", M.Sequence == 0 ? json(nullptr) : json(M.Sequence)},
                   {"kind", M.Pages == 0 ? "pool" : "pages"},
                   {"type", M.Type},
                   {"size", M.Size},
                   {"pages", M.Pages == 0 ? json(nullptr) : json(M.Pages)}});
  }
  return Out;
}

std::string RenderBindingsText(const Report& R) {
  std::string Out;
  for (const BindingView& B : R.Views.Bindings) {
    Out += B.Handle + " " + B.Name + (B.DriverBinding ? " (driver binding, version " + Hex(B.Version) + ")" : " (no driver binding)") + "\n";
    if (B.Manages.empty()) Out += "  manages no controller\n";
    for (const std::string& C : B.Manages) {
      const HandleView* H = FindHandle(R, C);
      Out += "  manages " + (H ? Label(*H) : C) + "\n";
    }
  }
  return Out.empty() ? "No driver bindings.\n" : Out;
}

json RenderBindingsJson(const Report& R) {
  json Out = json::array();
  for (const BindingView& B : R.Views.Bindings) {
    Out.push_back({{"handle", B.Handle}, {"name", B.Name}, {"driverBinding", B.DriverBinding},
                   {"version", B.DriverBinding ? json(B.Version) : json(nullptr)}, {"manages", B.Manages}});
  }
  return Out;
}

namespace {

// Rows up to the last one with anything but blanks on it; 0 when nothing was drawn.
size_t DrawnRows(const ScreenView& S) {
  size_t Rows = 0;
  for (size_t Row = 0; Row < S.Lines.size(); Row++) {
    if (S.Lines[Row].find_first_not_of(u' ') != std::u16string::npos) Rows = Row + 1;
  }
  return Rows;
}

}  // namespace

std::string RenderScreensText(const Report& R) {
  std::string Out;
  bool Drawn = false;
  for (const ScreenView& S : R.Views.Screens) {
    Out += S.Name + (S.Handle.empty() ? "" : " (" + S.Handle + ")") + ", " + std::to_string(S.Columns) + "x" +
           std::to_string(S.Rows) + ", cursor at column " + std::to_string(S.CursorColumn) + ", row " +
           std::to_string(S.CursorRow);
    const size_t Rows = DrawnRows(S);
    if (Rows == 0) {
      Out += ": nothing drawn\n";
      continue;
    }
    Drawn = true;
    Out += "\n";
    std::string Rule = "+" + std::string(static_cast<size_t>(S.Columns), '-') + "+\n";
    Out += Rule;
    for (size_t Row = 0; Row < Rows; Row++) {
      std::string Narrow;
      for (char16_t C : S.Lines[Row]) Narrow += C >= 0x20 && C < 0x7F ? static_cast<char>(C) : '?';
      Narrow.resize(static_cast<size_t>(S.Columns), ' ');
      Out += "|" + Narrow + "|\n";
    }
    Out += Rule;
    if (Rows < S.Lines.size()) {
      const size_t Blank = S.Lines.size() - Rows;
      Out += Blank == 1 ? "  the last row is blank\n" : "  the last " + std::to_string(Blank) + " rows are blank\n";
    }
  }
  if (!Drawn && !R.Views.Screens.empty()) {
    const PostCodeReading& Codes = R.Platform.Diagnostics.PostCodes;
    const size_t N = Codes.Codes.size();
    Out += "Nothing was drawn on any screen: the driver writes to one only to show the debug code on ConOut at a post code (" +
           (N == 0 ? std::string("none") : std::to_string(N)) + " this run; debug code: " + Codes.DebugCode + ").\n";
  }
  return Out;
}

json RenderScreensJson(const Report& R) {
  json Out = json::array();
  for (const ScreenView& S : R.Views.Screens) {
    json Lines = json::array();
    for (const std::u16string& Line : S.Lines) {
      std::string Utf8;
      for (char16_t C : Line) Utf8 += C >= 0x20 && C < 0x7F ? static_cast<char>(C) : '?';
      Lines.push_back(Utf8);
    }
    Out.push_back({{"name", S.Name}, {"handle", S.Handle.empty() ? json(nullptr) : json(S.Handle)}, {"columns", S.Columns},
                   {"rows", S.Rows}, {"cursor", {{"column", S.CursorColumn}, {"row", S.CursorRow}}},
                   {"attribute", S.Attribute}, {"drawn", DrawnRows(S) != 0}, {"lines", Lines}});
  }
  return Out;
}

DevicePathConversion ConvertDevicePath(const std::string& Input, const std::string& From) {
  DevicePathConversion Out;
  std::string Digits;
  bool AllHex = !Input.empty();
  for (char C : Input) {
    if (std::isxdigit(static_cast<unsigned char>(C))) Digits += static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
    else if (C != ' ' && C != '\t' && C != ':' && C != '-') AllHex = false;
  }
  if (Digits.rfind("0X", 0) == 0 && AllHex) AllHex = false;
  Out.FromHex = From == "hex" || (From == "auto" && AllHex && !Digits.empty());
  if (Out.FromHex) {
    if (!AllHex || Digits.size() % 2 != 0) {
      Out.Error = "expected an even number of hex digits (blanks allowed)";
      return Out;
    }
    std::vector<uint8_t> Bytes;
    for (size_t I = 0; I < Digits.size(); I += 2) Bytes.push_back(static_cast<uint8_t>(std::stoi(Digits.substr(I, 2), nullptr, 16)));
    std::string Why;
    auto Text = DevicePathToText(Bytes, &Why);
    if (!Text) {
      Out.Error = "not a device path: " + Why;
      return Out;
    }
    Out.Text = *Text;
    Out.Hex = HexText(Bytes);
    return Out;
  }
  DevicePathTextError Problem;
  auto Bytes = ParseDevicePathText(Input, &Problem);
  if (!Bytes) {
    Out.Error = "malformed device path at character " + std::to_string(Problem.Offset + 1) + ": " + Problem.Message;
    return Out;
  }
  Out.Hex = HexText(*Bytes);
  Out.Text = DevicePathToText(*Bytes).value_or(Input);
  return Out;
}

}  // namespace pctool
