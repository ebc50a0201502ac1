// `pcon boot --partial`: the scenario with what the harness refuses left out.
#include "tool/BootPlatform.h"
#include "tool/BootPlanDatabaseFlash.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace pctool {

// The scenario is copied and each refusal from the harness plan is cured by clearing the platform
// key its Where names or by removing the action it points at; a refusal with any other Where stays
// in Errors.
PartialScenario LeaveOutRefused(const Scenario& S) {
  PartialScenario Out;
  Out.Played = S;
  PlatformSpec& P = Out.Played.Platform;
  std::vector<size_t> Actions;  // refused actions, by index
  for (const ScenarioError& E : PlanForHarness(S).Errors) {
    bool Left = true;
    const std::string& W = E.Where;
    // Where "hobs" drops the whole HOB list, not only the HOBs beyond the harness's count.
    if (W == "hobs") P.Hobs.reset();
    else if (W == "configuration-table") P.ConfigurationTable.clear();
    else if (W == "config") P.Config.clear();
    else if (W == "versionTable") Out.Played.VersionTable.reset();
    else if (W == "flash") P.Flash.reset();
    else if (W == "timer") P.Timer = TimerSpec{};
    else if (W == "smm") P.Smm = SmmSpec{};
    else if (W == "services") {
      const ServicesSpec Kept = P.Services;
      P.Services = ServicesSpec{};
      // The harness plays these.
      P.Services.UnloadHandler = Kept.UnloadHandler;
      P.Services.Hash = Kept.Hash;
      P.Services.ConfigDatabase = Kept.ConfigDatabase;
    } else if (W == "s3-script") P.S3Script.reset();
    else if (W == "publications") P.Publications = PublicationsSpec{};
    else if (W == "spi-controller") P.FlashParts.Controller.reset();
    else if (W == "flash-part" || W.rfind("flash-part.", 0) == 0) P.FlashParts.Part.reset();
    else if (W == "flash-parts") LeaveOutPartList(P);
    else if (W == "text-console" || W.rfind("text-console.", 0) == 0) P.FlashParts.Console.reset();
    else if (W == "graphics-output" || W.rfind("graphics-output.", 0) == 0) P.FlashParts.Graphics.reset();
    else if (W.rfind("actions[", 0) == 0 && W.find(']') != std::string::npos) {
      // For Where "actions[12].protocol" the digits between "actions[" (8 characters) and ']' give
      // 12.
      Actions.push_back(std::stoul(W.substr(8, W.find(']') - 8)));
    } else {
      Left = false;
    }
    (Left ? Out.LeftOut : Out.Errors).push_back(E);
  }
  // One action can be refused under several Where values; sorting and removing duplicates makes
  // each index erased once.
  std::sort(Actions.begin(), Actions.end());
  Actions.erase(std::unique(Actions.begin(), Actions.end()), Actions.end());
  // Erasing from the highest index down keeps the lower indexes pointing at the same actions.
  for (auto It = Actions.rbegin(); It != Actions.rend(); ++It) {
    if (*It < Out.Played.Actions.size()) Out.Played.Actions.erase(Out.Played.Actions.begin() + static_cast<ptrdiff_t>(*It));
  }
  // What is left must play whole; a refusal that leaving out did not cure stays one.
  if (Out.Errors.empty()) {
    // The cut scenario is planned again only when every refusal was cured; any refusal that
    // remains is reported with the rest.
    for (const ScenarioError& E : PlanForHarness(Out.Played).Errors) Out.Errors.push_back(E);
  }
  return Out;
}

}  // namespace pctool
