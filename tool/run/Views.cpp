/*
 * Renders the views kept in a Report as text for a terminal and as JSON. The views cover
 * variables, the device tree, handles with their openers, drivers, live pool memory, driver
 * bindings and screens, and each has a text and a JSON renderer reading the same fields. Text
 * renderers return a one-line "No …" message when nothing matches, while JSON renderers return an
 * empty array. Shared helpers turn attribute bits into names, dump bytes as hex rows and find
 * handles by id or name. ConvertDevicePath converts between device-path hex and text in either
 * direction.
 */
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

// Known bits are matched in list order, and each is cleared once named; any remaining bits are
// appended as hex, and zero gives "0". With the variable list, 0x7 gives "NV+BS+RT", and 0x81
// gives "NV+" followed by Hex(0x80).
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

// An empty name selects every variable.
bool Selected(const VariableState& V, const std::string& Name) { return Name.empty() || V.Name == Name; }

// Matches either the handle id or the name, and the first match in view order wins.
const HandleView* FindHandle(const Report& R, const std::string& Key) {
  for (const HandleView& H : R.Views.Handles) {
    if (H.Handle == Key || H.Name == Key) return &H;
  }
  return nullptr;
}

// The kind is omitted when it is empty or plain "handle".
std::string Label(const HandleView& H) {
  std::string Out = H.Handle;
  if (!H.Name.empty()) Out += " " + H.Name;
  if (!H.Kind.empty() && H.Kind != "handle") Out += " (" + H.Kind + ")";
  return Out;
}

}  // namespace

std::string VariableAttributeNames(uint32_t Attributes) {
  // The bit values are the UEFI variable attributes.
  return Names(Attributes, {{0x1, "NV"}, {0x2, "BS"}, {0x4, "RT"}, {0x8, "HR"}, {0x10, "AW"}, {0x20, "AT"}, {0x40, "AP"}}, "+");
}

std::string OpenAttributeNames(uint32_t Attributes) {
  // The bit values are the UEFI OpenProtocol attributes.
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
  // The array is indexed by the UEFI memory type value; values past its end print as hex.
  return Type < std::size(Types) ? Types[Type] : Hex(Type);
}

// Once boot services have ended, GetVariable finds only the variables with the runtime attribute:
// the view shows what a shell running then would see, unless asked for the whole store.
static bool Visible(const Report& R, const VariableState& V, bool Store) {
  // 0x4 is the RT attribute named above.
  return Store || !R.BootServicesExited || (V.Attributes & 0x4) != 0;
}

// Only variables hidden after ExitBootServices are counted, so Hidden stays 0 when Store is set or
// boot services are still running.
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
  // When every selected variable is hidden, this message and the hidden-count note both print.
  if (Shown == 0) Out += Name.empty() ? "No variables.\n" : "No variable named " + Name + ".\n";
  if (Hidden > 0) {
    Out += "Boot services have ended: " + std::to_string(Hidden) + (Hidden == 1 ? " variable" : " variables") +
           " without RT hidden, as GetVariable no longer finds them (--store shows the whole store).\n";
  } else if (Store && R.BootServicesExited) {
    Out += "Boot services have ended: this is the whole store, variables without RT included.\n";
  }
  return Out;
}

// Unlike the text form, hidden variables are dropped with no count.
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
  // Roots are the handles that have a device path and are listed as no handle's child. Children
  // are printed under their parent even without a path.
  std::map<std::string, const HandleView*> ByHandle;
  std::set<std::string> IsChild;
  for (const HandleView& H : R.Views.Handles) {
    ByHandle[H.Handle] = &H;
    for (const std::string& C : H.Children) IsChild.insert(C);
  }
  std::string Out;
  std::function<void(const HandleView&, int)> Walk = [&](const HandleView& H, int Depth) {
    // The line is written before the depth check, so a node at depth 33 prints while its children
    // do not; names not found among the handles are skipped.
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
      // Recursion stops once Depth reaches 32, so a node there lists no children.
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
    // A name shared by several handles lists each of them.
    if (!Key.empty() && H.Handle != Key && H.Name != Key) continue;
    Out += Label(H) + (H.Path ? "  " + *H.Path : "") + "\n";
    for (const ProtocolView& P : H.Protocols) {
      Out += "  " + P.Name + "\n";
      for (const OpenerView& O : P.Openers) {
        // The count is shown only for an agent that opened the protocol more than once.
        Out += "    opened by " + O.Agent + (O.Controller.empty() ? "" : " for " + O.Controller) + ": " +
               OpenAttributeNames(O.Attributes) + (O.Count > 1 ? " (" + std::to_string(O.Count) + " times)" : "") + "\n";
      }
    }
  }
  if (Out.empty()) return Key.empty() ? "No handles.\n" : "No handle or device named " + Key + ".\n";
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
  // The header row counts towards column widths. Each column except the last is padded to its
  // widest cell plus two spaces, so a widest DRV of "H5" makes that column 4 wide.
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

std::string RenderMemoryText(const Report& R) {
  // std::map keeps the per-type totals sorted by type name.
  std::map<std::string, std::pair<size_t, size_t>> ByType;  // allocations, bytes
  for (const MemoryView& M : R.Views.Memory) {
    ByType[M.Type].first++;
    ByType[M.Type].second += M.Size;
  }
  std::string Out = "Live pool allocations: " + std::to_string(R.Views.Memory.size()) + "\n";
  for (const auto& [Type, Totals] : ByType) {
    Out += "  " + Type + ": " + std::to_string(Totals.first) + " allocation" + (Totals.first == 1 ? "" : "s") + ", " +
           std::to_string(Totals.second) + " bytes\n";
  }
  if (!R.Views.Memory.empty()) Out += "  #     TYPE                    SIZE\n";
  for (const MemoryView& M : R.Views.Memory) {
    char Line[96];
    // Fixed-width columns; snprintf cuts any line longer than the 96-byte buffer.
    std::snprintf(Line, sizeof Line, "  %-5llu %-22s  %zu\n", static_cast<unsigned long long>(M.Sequence), M.Type.c_str(), M.Size);
    Out += Line;
  }
  return Out;
}

json RenderMemoryJson(const Report& R) {
  json Out = json::array();
  for (const MemoryView& M : R.Views.Memory) Out.push_back({{"sequence", M.Sequence}, {"type", M.Type}, {"size", M.Size}});
  return Out;
}

std::string RenderBindingsText(const Report& R) {
  std::string Out;
  for (const BindingView& B : R.Views.Bindings) {
    Out += B.Handle + " " + B.Name + (B.DriverBinding ? " (driver binding, version " + Hex(B.Version) + ")" : " (no driver binding)") + "\n";
    if (B.Manages.empty()) Out += "  manages no controller\n";
    for (const std::string& C : B.Manages) {
      // Controllers are shown with their handle label when found, otherwise as the raw key.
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

std::string RenderScreensText(const Report& R) {
  std::string Out;
  for (const ScreenView& S : R.Views.Screens) {
    Out += S.Name + (S.Handle.empty() ? "" : " (" + S.Handle + ")") + ", " + std::to_string(S.Columns) + "x" +
           std::to_string(S.Rows) + ", cursor at column " + std::to_string(S.CursorColumn) + ", row " +
           std::to_string(S.CursorRow) + "\n";
    std::string Rule = "+" + std::string(static_cast<size_t>(S.Columns), '-') + "+\n";
    Out += Rule;
    for (const std::u16string& Line : S.Lines) {
      std::string Narrow;
      // Characters outside 0x20 to 0x7E become '?', and each line is padded or cut to Columns, so
      // the box edges line up.
      for (char16_t C : Line) Narrow += C >= 0x20 && C < 0x7F ? static_cast<char>(C) : '?';
      Narrow.resize(static_cast<size_t>(S.Columns), ' ');
      Out += "|" + Narrow + "|\n";
    }
    Out += Rule;
  }
  return Out;
}

json RenderScreensJson(const Report& R) {
  json Out = json::array();
  for (const ScreenView& S : R.Views.Screens) {
    json Lines = json::array();
    for (const std::u16string& Line : S.Lines) {
      std::string Utf8;
      // Same replacement as the text view; lines are not padded here.
      for (char16_t C : Line) Utf8 += C >= 0x20 && C < 0x7F ? static_cast<char>(C) : '?';
      Lines.push_back(Utf8);
    }
    Out.push_back({{"name", S.Name}, {"handle", S.Handle.empty() ? json(nullptr) : json(S.Handle)}, {"columns", S.Columns},
                   {"rows", S.Rows}, {"cursor", {{"column", S.CursorColumn}, {"row", S.CursorRow}}},
                   {"attribute", S.Attribute}, {"lines", Lines}});
  }
  return Out;
}

// In "auto" mode, input counts as hex only if it has at least one digit and every other character
// is a blank, tab, colon or hyphen. "hex" forces hex, and any other From value parses text.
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
    // "12 3" leaves three digits and fails here, while "12:34" gives two bytes.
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
    // The offset is shown 1-based.
    Out.Error = "malformed device path at character " + std::to_string(Problem.Offset + 1) + ": " + Problem.Message;
    return Out;
  }
  Out.Hex = HexText(*Bytes);
  // The text is re-rendered from the parsed bytes to give canonical form, and it falls back to the
  // input if rendering fails.
  Out.Text = DevicePathToText(*Bytes).value_or(Input);
  return Out;
}

}  // namespace pctool
