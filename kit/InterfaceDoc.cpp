#include "kit/InterfaceDoc.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "kit/ModuleInterface.h"

namespace kit {

namespace {

const char* KindText(GuidKind Kind) {
  switch (Kind) {
    case GuidKind::Protocol: return "protocol";
    case GuidKind::ControllerTag: return "controller tag";
    case GuidKind::ConfigurationTable: return "configuration table";
    case GuidKind::Hob: return "HOB";
    case GuidKind::EventGroup: return "event group";
    case GuidKind::SmmProtocol: return "SMM protocol";
    case GuidKind::HiiPackageList: return "HII package list";
    case GuidKind::FlashRegion: return "flash region type";
    case GuidKind::LockBox: return "lock box";
    case GuidKind::SmmHandler: return "SMM handler";
  }
  return "?";
}

const char* UseText(GuidUse Use) {
  switch (Use) {
    case GuidUse::LocatedOnce: return "located once at start-up";
    case GuidUse::LocatedUntilFound: return "located at each use until found";
    case GuidUse::LocatedEachUse: return "located on every use";
    case GuidUse::LocatedOrAwaited: return "located at start-up, else awaited";
    case GuidUse::Awaited: return "awaited";
    case GuidUse::OpenedOnController: return "opened on controllers";
    case GuidUse::OpenedOnImage: return "opened on the image handle";
    case GuidUse::Installed: return "installed";
    case GuidUse::InstalledUnlessPresent: return "installed unless present";
    case GuidUse::TaggedOnController: return "installed on controllers";
    case GuidUse::ReadAtStartup: return "read at start-up";
    case GuidUse::ReadEachUse: return "read on every use";
    case GuidUse::ReadOrPublished: return "read, else published";
    case GuidUse::Joined: return "joined";
    case GuidUse::Registered: return "registered";
    case GuidUse::LookedUp: return "looked up";
    case GuidUse::Saved: return "saved";
    case GuidUse::Addressed: return "addressed";
  }
  return "?";
}

const char* AccessText(Access How) {
  switch (How) {
    case Access::Read: return "read";
    case Access::Write: return "written";
    case Access::ReadWrite: return "read and written";
  }
  return "?";
}

const char* WidthText(Width Size) {
  switch (Size) {
    case Width::Bits32: return "32-bit";
    case Width::Bits64: return "64-bit";
    case Width::Bytes: return "pointer and size";
  }
  return "?";
}

const char* TriggerText(Trigger On) {
  switch (On) {
    case Trigger::ProtocolNotify: return "protocol installed";
    case Trigger::EventGroup: return "event group signalled";
    case Trigger::SmmProtocolNotify: return "SMM protocol installed";
  }
  return "?";
}

std::string TplText(EFI_TPL Tpl) {
  if (Tpl == TPL_CALLBACK) return "TPL_CALLBACK (8)";
  if (Tpl == TPL_NOTIFY) return "TPL_NOTIFY (16)";
  if (Tpl == 0) return "none (SMM)";
  return std::to_string(Tpl);
}

std::string Narrow(const char16_t* Text) {
  std::string Out;
  for (; *Text != 0; Text++) Out += static_cast<char>(*Text);
  return Out;
}

std::string Hex(UINT64 Value) {
  char Text[24];
  std::snprintf(Text, sizeof Text, "0x%llX", static_cast<unsigned long long>(Value));
  return Text;
}

const char* AddressFromText(AddressFrom From) {
  switch (From) {
    case AddressFrom::PciConfiguration: return "PCI configuration of 00:1F.5";
    case AddressFrom::SpiRegisterBlock: return "SPI register block";
    case AddressFrom::FlashPartRecord: return "flash part, from its record";
  }
  return "?";
}

std::string WidthBits(int Width) { return std::to_string(Width) + "-bit"; }

std::string GuidNameFor(const EFI_GUID& Guid) {
  for (const GuidRow& Row : Guids) {
    if (GuidText(Row.Guid) == GuidText(Guid)) return Row.Name;
  }
  return GuidText(Guid);
}

const char* YesNo(bool Value) { return Value ? "yes" : "no"; }

}  // namespace

std::vector<EFI_GUID> DependencyProtocols() {
  std::vector<EFI_GUID> Out;
  for (const GuidRow& Row : Guids) {
    if (Row.Kind == GuidKind::Protocol && Row.Use == GuidUse::LocatedOnce) Out.push_back(Row.Guid);
  }
  return Out;
}

std::vector<std::pair<EFI_GUID, std::string>> DependencyNames() {
  std::vector<std::pair<EFI_GUID, std::string>> Out;
  for (const GuidRow& Row : Guids) {
    if (Row.Kind == GuidKind::Protocol && Row.Use == GuidUse::LocatedOnce) {
      Out.emplace_back(Row.Guid, Row.Name);
    }
  }
  return Out;
}

std::string InterfaceMarkdown() {
  std::string M;
  M += "# The module's interface\n\n";
  M += "Generated from `kit/ModuleInterface.h` by `pckit interface`; do not edit by hand. "
       "`cmake --build build --target interface-docs` rewrites this file and "
       "`docs/interface.json`, and the tests `Kit.InterfaceDocsMatchTheTable.*` fail while they "
       "differ from the table. The table is built from the driver's own declarations, and "
       "`tests/kit/InterfaceTableTest.cpp` runs the driver in the simulator and fails when it "
       "looks up, installs, reads, writes, allocates, registers, emits or waits for anything "
       "the table does not list, or the table lists what it does not do.\n\n";

  M += "## Firmware file\n\n";
  M += "| | |\n|---|---|\n";
  M += "| file | `PlatformConsole.ffs`, type DXE driver (0x07) |\n";
  M += "| file GUID | `" + GuidText(ModuleFileGuid) + "` |\n";
  M += "| user interface | `" + Narrow(ModuleName) + "` |\n";
  M += "| version | build " + std::to_string(ModuleBuildNumber) + ", `" +
       Narrow(ModuleVersionText) + "` |\n";
  M += "| sections | DXE dependency, PE32 image, user interface, version |\n\n";

  M += "## Dependency expression\n\n";
  M += "`PlatformConsole.depex`, also the file's DXE dependency section:\n\n```\n";
  M += DepexText(DepexBuild(DependencyProtocols()), DependencyNames()).value_or("(malformed)\n");
  M += "```\n\n";
  M += "A protocol is in it when the driver looks it up once, in its start-up chain, and never "
       "again: started before it, the driver would run the whole boot without it. The dispatcher "
       "starts the driver only once all of them are installed; a platform that never installs "
       "one of them never starts the driver, so such a platform drops that GUID from its copy of "
       "the expression (the driver itself starts and serves without each). Every other protocol "
       "is looked up again when needed, waited for with a notification, opened on the handles "
       "the firmware offers, or provided by the driver; configuration tables and HOBs are not "
       "protocols, and the DXE core has the HOB list and the DXE services table in place before "
       "it dispatches any driver.\n\n";
  M += "| protocol | in the expression | why |\n|---|---|---|\n";
  for (const GuidRow& Row : Guids) {
    if (Row.Kind != GuidKind::Protocol) continue;
    M += std::string("| `") + Row.Name + "` | " + YesNo(Row.Use == GuidUse::LocatedOnce) +
         " | " + Row.Why + " |\n";
  }
  M += "\n";

  M += "## GUIDs\n\n";
  M += "| name | GUID | kind | how | where |\n|---|---|---|---|---|\n";
  for (const GuidRow& Row : Guids) {
    M += std::string("| `") + Row.Name + "` | `" + GuidText(Row.Guid) + "` | " +
         KindText(Row.Kind) + " | " + UseText(Row.Use) + " | " + Row.Where + " |\n";
  }
  M += "\n";

  M += "## Configuration tokens\n\n";
  M += "| token space | space GUID | token | name | width | access | inside SMM only | where |\n"
       "|---|---|---|---|---|---|---|---|\n";
  for (const TokenRow& Row : Tokens) {
    M += std::string("| `") + Row.Space + "` | `" + GuidText(Row.SpaceGuid) + "` | " +
         (Row.AnyToken ? std::string("each listed") : Hex(Row.Token)) + " | " + Row.Name +
         " | " + WidthText(Row.Size) + " | " + AccessText(Row.How) + " | " +
         YesNo(Row.InsideSmmOnly) + " | " + Row.Where + " |\n";
  }
  M += "\n";

  M += "## Variables\n\n";
  M += "| name | vendor | vendor GUID | attributes written | access | where |\n"
       "|---|---|---|---|---|---|\n";
  for (const VariableRow& Row : Variables) {
    M += "| `" + Narrow(Row.Name) + "` | " + Row.Vendor + " | `" + GuidText(Row.VendorGuid) +
         "` | " + (Row.Attributes == 0 ? std::string("-") : Hex(Row.Attributes)) + " | " +
         AccessText(Row.How) + " | " + Row.Where + " |\n";
  }
  M += "\nAttributes 0x6: boot-service and runtime access, not non-volatile.\n\n";

  M += "## Memory\n\n";
  M += "| memory type | service | what | inside SMM only |\n|---|---|---|---|\n";
  for (const MemoryRow& Row : Memory) {
    M += std::string("| ") + Row.TypeName + " (" + std::to_string(Row.Type) + ") | " +
         Row.Service + " | " + Row.What + " | " + YesNo(Row.InsideSmmOnly) + " |\n";
  }
  M += "\n";

  M += "## Pointers registered for runtime conversion\n\n";
  M += "Registered with the pointer-conversion service when the image is loaded as a runtime "
       "image (code type EfiRuntimeServicesCode) and the service is there.\n\n";
  M += "| pointer | where |\n|---|---|\n";
  for (const RuntimePointerRow& Row : RuntimePointers) {
    M += std::string("| `") + Row.Name + "` | " + Row.Where + " |\n";
  }
  M += "\n";

  M += "## Post codes\n\n";
  M += "Sent to port 0x80, the CMOS byte 0x73 and, while it is on, the on-screen debug code.\n\n";
  M += "| code | when | where |\n|---|---|---|\n";
  for (const PostCodeRow& Row : PostCodes) {
    M += "| " + Hex(Row.Code) + " | " + Row.When + " | " + Row.Where + " |\n";
  }
  M += "\n";

  M += "## Notifications\n\n";
  M += "| function | runs when | GUID | TPL | closes its own event | inside ExitBootServices | "
       "where |\n|---|---|---|---|---|---|---|\n";
  for (const NotificationRow& Row : Notifications) {
    M += std::string("| `") + Row.Function + "` | " + TriggerText(Row.On) + " | `" +
         GuidNameFor(Row.Guid) + "` | " + TplText(Row.Tpl) + " | " + YesNo(Row.ClosesOwnEvent) +
         " | " + YesNo(Row.InsideExitBootServices) + " | " + Row.Where + " |\n";
  }
  M += "\n";

  M += "## Hardware\n\n";
  M += "Every port and memory-mapped access goes through the hardware facade (`base/Hw.h`). "
       "`tests/kit/HardwareTableTest.cpp` runs the driver in the simulator, whose facade logs "
       "each access, and fails when the driver touches a port, register or address not listed "
       "here (with its width and direction), or a row lists one it does not touch. Check these "
       "against the board before the first boot: a board whose values differ rebuilds the image "
       "with its own (see the build-time constants).\n\n";
  M += "### I/O ports\n\n";
  M += "| port | what | width | access | how | where |\n|---|---|---|---|---|---|\n";
  for (const PortRow& Row : Ports) {
    M += "| " + Hex(Row.Port) + " | " + Row.Name + " | " + WidthBits(Row.Width) + " | " +
         AccessText(Row.How) + " | " + Row.What + " | " + Row.Where + " |\n";
  }
  M += "\n### Registers\n\n";
  M += "PCI configuration accesses go through the memory-mapped window at " + Hex(PciExpressBase) +
       " (bus << 20, device << 15, function << 12, plus the offset), the SPI controller's at " +
       Hex(PcieFunctionBase(SpiBus, SpiDevice, SpiFunction)) +
       ". Register accesses are single accesses of the width given, fenced before and after; "
       "the SPI register block is touched only when the controller answers with a usable "
       "base, and a flash part only at the addresses its record in the configuration database "
       "gives.\n\n";
  M += "| register of | offset | name | width | access | how | where |\n"
       "|---|---|---|---|---|---|---|\n";
  for (const RegisterRow& Row : Registers) {
    M += std::string("| ") + AddressFromText(Row.From) + " | " +
         (Row.From == AddressFrom::FlashPartRecord ? std::string("-") : Hex(Row.Offset)) + " | " +
         Row.Name + " | " + WidthBits(Row.Width) + " | " + AccessText(Row.How) + " | " +
         Row.What + " | " + Row.Where + " |\n";
  }
  M += "\n### Addresses and memory attributes\n\n";
  M += "| what | base | length | attributes added | how | where |\n|---|---|---|---|---|---|\n";
  for (const AddressRow& Row : Addresses) {
    M += std::string("| ") + Row.Name + " | " + (Row.Base == 0 ? std::string("-") : Hex(Row.Base)) +
         " | " + (Row.Length == 0 ? std::string("-") : Hex(Row.Length)) + " | " +
         (Row.AttributesAdded == 0 ? std::string("-")
                                   : "EFI_MEMORY_RUNTIME (" + Hex(Row.AttributesAdded) + ")") +
         " | " + Row.What + " | " + Row.Where + " |\n";
  }
  M += "\n### Build-time constants\n\n";
  M += "| name | value | what | where |\n|---|---|---|---|\n";
  for (const ConstantRow& Row : Constants) {
    M += std::string("| `") + Row.Name + "` | " + Hex(Row.Value) + " (" +
         std::to_string(Row.Value) + ") | " + Row.What + " | " + Row.Where + " |\n";
  }
  return M;
}

std::string InterfaceJson() {
  using Json = nlohmann::ordered_json;
  Json J;
  J["file"] = {{"name", Narrow(ModuleName)},
               {"guid", GuidText(ModuleFileGuid)},
               {"type", "DXE driver"},
               {"buildNumber", ModuleBuildNumber},
               {"version", Narrow(ModuleVersionText)}};
  Json Depex = Json::array();
  for (const auto& [Guid, Name] : DependencyNames()) {
    Depex.push_back({{"name", Name}, {"guid", GuidText(Guid)}});
  }
  J["dependencyExpression"] = {
      {"text", DepexText(DepexBuild(DependencyProtocols())).value_or("")}, {"protocols", Depex}};
  Json G = Json::array();
  for (const GuidRow& Row : Guids) {
    G.push_back({{"name", Row.Name},
                 {"guid", GuidText(Row.Guid)},
                 {"kind", KindText(Row.Kind)},
                 {"how", UseText(Row.Use)},
                 {"inDependencyExpression",
                  Row.Kind == GuidKind::Protocol && Row.Use == GuidUse::LocatedOnce},
                 {"where", Row.Where},
                 {"why", Row.Why}});
  }
  J["guids"] = G;
  Json T = Json::array();
  for (const TokenRow& Row : Tokens) {
    Json Entry = {{"space", Row.Space}, {"spaceGuid", GuidText(Row.SpaceGuid)}};
    Entry["token"] = Row.AnyToken ? Json(nullptr) : Json(Row.Token);
    Entry["name"] = Row.Name;
    Entry["width"] = WidthText(Row.Size);
    Entry["access"] = AccessText(Row.How);
    Entry["insideSmmOnly"] = Row.InsideSmmOnly;
    Entry["where"] = Row.Where;
    T.push_back(Entry);
  }
  J["tokens"] = T;
  Json V = Json::array();
  for (const VariableRow& Row : Variables) {
    V.push_back({{"name", Narrow(Row.Name)},
                 {"vendor", Row.Vendor},
                 {"vendorGuid", GuidText(Row.VendorGuid)},
                 {"attributes", Row.Attributes},
                 {"access", AccessText(Row.How)},
                 {"where", Row.Where}});
  }
  J["variables"] = V;
  Json Mem = Json::array();
  for (const MemoryRow& Row : Memory) {
    Mem.push_back({{"type", Row.TypeName},
                   {"value", static_cast<int>(Row.Type)},
                   {"service", Row.Service},
                   {"what", Row.What},
                   {"insideSmmOnly", Row.InsideSmmOnly}});
  }
  J["memory"] = Mem;
  Json P = Json::array();
  for (const RuntimePointerRow& Row : RuntimePointers) {
    P.push_back({{"name", Row.Name}, {"where", Row.Where}});
  }
  J["runtimePointers"] = P;
  Json C = Json::array();
  for (const PostCodeRow& Row : PostCodes) {
    C.push_back({{"code", Row.Code}, {"when", Row.When}, {"where", Row.Where}});
  }
  J["postCodes"] = C;
  Json N = Json::array();
  for (const NotificationRow& Row : Notifications) {
    N.push_back({{"function", Row.Function},
                 {"on", TriggerText(Row.On)},
                 {"guid", GuidText(Row.Guid)},
                 {"guidName", GuidNameFor(Row.Guid)},
                 {"tpl", Row.Tpl == 0 ? Json(nullptr) : Json(Row.Tpl)},
                 {"closesOwnEvent", Row.ClosesOwnEvent},
                 {"insideExitBootServices", Row.InsideExitBootServices},
                 {"where", Row.Where}});
  }
  J["notifications"] = N;
  Json Hw;
  Json HwPorts = Json::array();
  for (const PortRow& Row : Ports) {
    HwPorts.push_back({{"port", Row.Port},
                       {"name", Row.Name},
                       {"width", Row.Width},
                       {"access", AccessText(Row.How)},
                       {"what", Row.What},
                       {"where", Row.Where}});
  }
  Hw["ports"] = HwPorts;
  Hw["pciExpressBase"] = PciExpressBase;
  Hw["spiController"] = {{"bus", SpiBus},
                         {"device", SpiDevice},
                         {"function", SpiFunction},
                         {"configurationAddress", PcieFunctionBase(SpiBus, SpiDevice, SpiFunction)}};
  Json HwRegisters = Json::array();
  for (const RegisterRow& Row : Registers) {
    Json Entry = {{"of", AddressFromText(Row.From)}};
    Entry["offset"] = Row.From == AddressFrom::FlashPartRecord ? Json(nullptr) : Json(Row.Offset);
    Entry["name"] = Row.Name;
    Entry["width"] = Row.Width;
    Entry["access"] = AccessText(Row.How);
    Entry["what"] = Row.What;
    Entry["where"] = Row.Where;
    HwRegisters.push_back(Entry);
  }
  Hw["registers"] = HwRegisters;
  Json HwAddresses = Json::array();
  for (const AddressRow& Row : Addresses) {
    Json Entry = {{"name", Row.Name}};
    Entry["base"] = Row.Base == 0 ? Json(nullptr) : Json(Row.Base);
    Entry["length"] = Row.Length == 0 ? Json(nullptr) : Json(Row.Length);
    Entry["attributesAdded"] = Row.AttributesAdded;
    Entry["what"] = Row.What;
    Entry["where"] = Row.Where;
    HwAddresses.push_back(Entry);
  }
  Hw["addresses"] = HwAddresses;
  Json HwConstants = Json::array();
  for (const ConstantRow& Row : Constants) {
    HwConstants.push_back(
        {{"name", Row.Name}, {"value", Row.Value}, {"what", Row.What}, {"where", Row.Where}});
  }
  Hw["constants"] = HwConstants;
  J["hardware"] = Hw;
  return J.dump(2) + "\n";
}

}  // namespace kit
