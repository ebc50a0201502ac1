// pcon: runs the platform console driver on a described platform and reports what it did.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>

#include "console/DriverModel.h"
#include "host/DriverHost.h"
#include "sim/Firmware.h"
#include "uefi/protocol/ComponentName.h"

namespace {

// Keeps only the low byte of each UTF-16 unit and stops at the first zero unit; a null pointer
// gives an empty string.
std::string Narrow(const char16_t* Text) {
  std::string Result;
  for (; Text != nullptr && *Text != 0; Text++) Result += static_cast<char>(*Text);
  return Result;
}

// Names the four protocols this tool prints by their short names; any other GUID falls back to its
// text form from sim::GuidText.
std::string ProtocolName(const EFI_GUID& Guid) {
  if (Guid == EFI_DRIVER_BINDING_PROTOCOL::Guid) return "DriverBinding";
  if (Guid == EFI_COMPONENT_NAME_PROTOCOL::Guid) return "ComponentName";
  if (Guid == EFI_COMPONENT_NAME2_PROTOCOL::Guid) return "ComponentName2";
  if (Guid == EFI_LOADED_IMAGE_PROTOCOL::Guid) return "LoadedImage";
  return sim::GuidText(Guid);
}

// Every language code listed by a component-name record: three-letter runs, or ';'-separated.
std::vector<std::string> Languages(const EFI_COMPONENT_NAME_PROTOCOL* Record, bool Iso639) {
  std::vector<std::string> Codes;
  // A null language list is treated as empty, so such a record yields no codes and prints no
  // names.
  std::string All = Record->SupportedLanguages ? Record->SupportedLanguages : "";
  if (Iso639) {
    // ComponentName lists ISO 639-2 codes back to back, so "engfra" gives "eng" and "fra"; a
    // trailing run shorter than three characters, as in "engf", is dropped.
    for (size_t At = 0; At + 3 <= All.size(); At += 3) Codes.push_back(All.substr(At, 3));
  } else {
    size_t Start = 0;
    // The loop runs while Start is at most the size so a final segment is still read; empty
    // segments are skipped, so "en;;fr" gives "en" and "fr" and an empty list gives nothing.
    while (Start <= All.size()) {
      size_t End = All.find(';', Start);
      if (End == std::string::npos) End = All.size();
      if (End > Start) Codes.push_back(All.substr(Start, End - Start));
      Start = End + 1;
    }
  }
  return Codes;
}

int RunDefault() {
  sim::Firmware Firmware;
  host::LoadedDriver Driver = host::LoadAndStartDriver(Firmware);
  std::printf("Driver entry point returned 0x%llX\n",
              static_cast<unsigned long long>(Driver.EntryStatus));
  for (EFI_HANDLE Handle : Firmware.HandlesWith(EFI_DRIVER_BINDING_PROTOCOL::Guid)) {
    auto* Binding = static_cast<EFI_DRIVER_BINDING_PROTOCOL*>(
        Firmware.Interface(Handle, EFI_DRIVER_BINDING_PROTOCOL::Guid));
    // Only the binding at TextInBinding is called text input; every other binding found is
    // labelled text output.
    const char* Kind = Binding == &TextInBinding ? "text input" : "text output";
    std::printf("\nBinding handle %s (%s, version 0x%X%s)\n", Firmware.HandleName(Handle).c_str(),
                Kind, Binding->Version, Handle == Driver.ImageHandle ? ", image handle" : "");
    for (const EFI_GUID& Guid : Firmware.Protocols(Handle)) {
      std::printf("  protocol %s\n", ProtocolName(Guid).c_str());
    }
    // Both records are read through the ComponentName layout, which ComponentName2 shares; the
    // flag picks how each one's language list is split.
    for (const auto& [Guid, Iso639] : {std::pair{EFI_COMPONENT_NAME_PROTOCOL::Guid, true},
                                       std::pair{EFI_COMPONENT_NAME2_PROTOCOL::Guid, false}}) {
      auto* Record = static_cast<EFI_COMPONENT_NAME_PROTOCOL*>(Firmware.Interface(Handle, Guid));
      if (Record == nullptr) continue;
      for (const std::string& Code : Languages(Record, Iso639)) {
        const CHAR16* Name = nullptr;
        EFI_STATUS Status = Record->GetDriverName(Record, Code.c_str(), &Name);
        // An error status from GetDriverName prints "unsupported" in place of a name, so Name is
        // only read on success.
        std::printf("  %s \"%s\": %s\n", ProtocolName(Guid).c_str(), Code.c_str(),
                    EFI_ERROR(Status) ? "unsupported" : Narrow(Name).c_str());
      }
    }
  }
  std::printf("\nPool: %zu live allocations after start-up\n", Firmware.LiveAllocationCount());
  // The exit code follows the entry point's status alone, not the name lookups.
  return Driver.EntryStatus == EFI_SUCCESS ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App App{"Runs the platform console driver on a described platform"};
  App.require_subcommand(1);
  auto* Run = App.add_subcommand("run", "Run the driver in the firmware simulator");
  // CLI11_PARSE returns from main itself on a parse error or a help request.
  CLI11_PARSE(App, argc, argv);
  if (Run->parsed()) return RunDefault();
  return 0;
}
