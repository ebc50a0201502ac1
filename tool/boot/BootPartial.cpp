// `pcon boot --partial`: the scenario with what the harness refuses left out.
#include "tool/boot/BootPlatform.h"
#include "tool/boot/BootPlanDatabaseFlash.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace pctool {
namespace {

// Whether a refusal's JSON path is the key's own or one inside it ("config[3]", "flash-part.sfdp").
bool Under(const std::string& Where, const std::string& Key) {
  if (Where.rfind(Key, 0) != 0) return false;
  return Where.size() == Key.size() || Where[Key.size()] == '.' || Where[Key.size()] == '[';
}

}  // namespace

PartialScenario LeaveOutRefused(const Scenario& S) {
  PartialScenario Out;
  Out.Played = S;
  PlatformSpec& P = Out.Played.Platform;
  std::vector<size_t> Actions;  // refused actions, by index
  for (const ScenarioError& E : PlanForHarness(S).Errors) {
    bool Left = true;
    const std::string& W = E.Where;
    if (Under(W, "hobs")) P.Hobs.reset();
    else if (Under(W, "configuration-table")) P.ConfigurationTable.clear();
    else if (Under(W, "config")) P.Config.clear();
    else if (Under(W, "versionTable")) Out.Played.VersionTable.reset();
    else if (Under(W, "flash")) P.Flash.reset();
    else if (Under(W, "timer")) P.Timer = TimerSpec{};
    else if (Under(W, "smm")) P.Smm = SmmSpec{};
    else if (Under(W, "services.dxe-services")) {
      P.Services.DxeServices = false;
      P.Services.MemorySpace.clear();
    } else if (Under(W, "s3-script")) P.S3Script.reset();
    else if (Under(W, "publications")) P.Publications = PublicationsSpec{};
    else if (Under(W, "spi-controller")) P.FlashParts.Controller.reset();
    else if (Under(W, "flash-part")) P.FlashParts.Part.reset();
    else if (Under(W, "flash-parts")) LeaveOutPartList(P);
    else if (Under(W, "text-console")) P.FlashParts.Console.reset();
    else if (Under(W, "graphics-output")) P.FlashParts.Graphics.reset();
    else if (W.rfind("actions[", 0) == 0 && W.find(']') != std::string::npos) {
      Actions.push_back(std::stoul(W.substr(8, W.find(']') - 8)));
    } else {
      Left = false;
    }
    (Left ? Out.LeftOut : Out.Errors).push_back(E);
  }
  std::sort(Actions.begin(), Actions.end());
  Actions.erase(std::unique(Actions.begin(), Actions.end()), Actions.end());
  for (auto It = Actions.rbegin(); It != Actions.rend(); ++It) {
    if (*It < Out.Played.Actions.size()) Out.Played.Actions.erase(Out.Played.Actions.begin() + static_cast<ptrdiff_t>(*It));
  }
  // What is left must play whole; a refusal that leaving out did not cure stays one.
  if (Out.Errors.empty()) {
    for (const ScenarioError& E : PlanForHarness(Out.Played).Errors) Out.Errors.push_back(E);
  }
  return Out;
}

}  // namespace pctool
