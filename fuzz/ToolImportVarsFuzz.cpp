// pcon import-vars' readers on arbitrary input: as an efivar --print dump and as an efivarfs
// file of ConOut. Whatever they accept must come out as a variables section that the scenario
// reader takes back to the same bytes and attributes. Inputs are exact-size heap copies, so a
// read past them is caught.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "tool/scenario/ImportVars.h"
#include "tool/scenario/Scenario.h"

namespace {

void ReadsBack(const std::vector<pctool::ImportedVariable>& Vars) {
  const nlohmann::ordered_json Scenario = {{"version", 1}, {"variables", pctool::VariablesSection(Vars)}};
  const pctool::ScenarioLoad Loaded = pctool::ParseScenario(Scenario.dump());
  if (!Loaded.Value) std::abort();
  for (const pctool::VariableSpec& Read : Loaded.Value->Variables) {
    bool Found = false;
    for (const pctool::ImportedVariable& V : Vars) {
      if (V.Name != Read.Name || !pctool::IsImportedConsoleVariable(V.Name, V.Guid)) continue;
      if (V.Data != Read.Data || V.Attributes != Read.Attributes) std::abort();
      Found = true;
    }
    if (!Found) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  std::unique_ptr<uint8_t[]> Copy(new uint8_t[Size ? Size : 1]);
  if (Size != 0) std::memcpy(Copy.get(), Data, Size);

  std::string Why;
  if (auto Vars = pctool::ParseEfivarDump(std::string_view(reinterpret_cast<const char*>(Copy.get()), Size), Why)) {
    // Within one dump a name may repeat; the command refuses that, so only the first is kept here.
    std::vector<pctool::ImportedVariable> Unique;
    for (pctool::ImportedVariable& V : *Vars) {
      bool Seen = false;
      for (const pctool::ImportedVariable& U : Unique) Seen |= U.Name == V.Name && std::memcmp(&U.Guid, &V.Guid, sizeof V.Guid) == 0;
      if (!Seen) Unique.push_back(std::move(V));
    }
    ReadsBack(Unique);
  }
  static const pctool::EfivarfsName ConOut = *pctool::ParseEfivarfsName("ConOut-8be4df61-93ca-11d2-aa0d-00e098032b8c");
  if (auto Var = pctool::ParseEfivarfsFile(ConOut, {Copy.get(), Size}, Why)) ReadsBack({*Var});
  return 0;
}
