#include "tool/boot/BootReport.h"

#ifdef PC_HAVE_REAL_FIRMWARE

#include <nlohmann/json.hpp>

#include "tool/report/ReportDiff.h"
#include "tool/run/Runner.h"

namespace pctool {

int PrintBootReport(const Scenario& S, const BootPlan& Plan, const e2e::BootOutcome& Outcome, const BootPrint& Print,
                    std::ostream& Out, std::ostream& Err) {
  const e2e::Report& Harness = Outcome.Result.Parsed;
  // A platform the harness refused, or an image that never loaded, has nothing to report.
  if (Outcome.Status == 2 || !Outcome.Result.Error.empty() || !Harness.PlanProblem.empty() ||
      (Harness.LoadStatus && *Harness.LoadStatus != 0)) {
    return Outcome.Status == 0 ? 1 : Outcome.Status;
  }
  Report R = ReportFromHarness(S, Plan, Harness, Print.LeftOut);
  // A run stopped at the time limit reports only what it reached: comparing it would list every
  // action it never played as a difference.
  const bool CutShort = Outcome.Result.TimedOut;
  FieldComparison FromRun;
  if (CutShort) {
    const std::string Why = Print.CutShort.empty() ? "cut short by --time-limit " + std::to_string(Print.TimeLimit) + " s" : Print.CutShort;
    Err << "boot: " << Why << ": the report is incomplete and is not compared with pcon run\n";
  } else {
    // The same file through `pcon run`, field by field: every field the boot report fills must
    // read the same, or be one it says it did not observe.
    FromRun = CompareWithRun(R, RunScenario(S));
    for (const std::string& Line : FromRun.Differences) Err << "differs from run: " << Line << "\n";
    const std::string Same = Print.LeftOut.empty() ? "pcon run of the same file" : "pcon run of the same file, with the same left out,";
    const std::string Counted = " (" + std::to_string(FromRun.Compared) + " fields, " + std::to_string(FromRun.NotObserved) +
                                " of them not observed in real firmware)";
    Err << "boot: " << Same
        << (FromRun.Agrees() ? " agrees on every field" + Counted
                             : " disagrees on " + std::to_string(FromRun.Differences.size()) + " field" +
                                   (FromRun.Differences.size() == 1 ? "" : "s") + Counted)
        << "\n";
  }
  // Narrowed after the comparison, which takes the whole report; the name was checked before the boot.
  if (!Print.Narrow.Device.empty()) NarrowToDevice(R, Print.Narrow.Device);
  if (Print.Json || Print.Expected) {
    nlohmann::ordered_json Json = RenderJson(R);
    Json["simulator"] = {{"made", Outcome.Simulated.has_value()},
                         {"agrees", Outcome.Simulated.has_value() && Outcome.Differences.empty()},
                         {"differences", Outcome.Differences}};
    Json["run"] = {{"compared", !CutShort},
                   {"agrees", CutShort ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(FromRun.Agrees())},
                   {"fields", FromRun.Compared},
                   {"notObserved", FromRun.NotObserved},
                   {"differences", FromRun.Differences}};
    if (Print.Trace) Json["startUpTrace"] = StartUpTraceJson(Harness, Outcome.Simulated ? &*Outcome.Simulated : nullptr);
    if (Print.Expected) {
      const std::vector<std::string> Found = ReportDifferences(*Print.Expected, Json);
      for (const std::string& Line : Found) Out << Line << "\n";
      if (!Found.empty()) {
        Err << "pcon: " << Found.size() << " difference" << (Found.size() == 1 ? "" : "s") << " from " << Print.ExpectedFrom << "\n";
        return 1;
      }
    } else {
      Out << NarrowedJson(std::move(Json), Print.Narrow).dump(2) << "\n";
    }
  } else {
    Out << NarrowedText(RenderText(R, Print.Colour), Print.Narrow);
    if (Print.Trace) Out << "\n" << RenderStartUpTrace(Harness, Outcome.Simulated ? &*Outcome.Simulated : nullptr);
  }
  if (CutShort) return Outcome.Status == 0 ? 1 : Outcome.Status;
  return Outcome.Status == 0 && !FromRun.Agrees() ? 1 : Outcome.Status;
}

}  // namespace pctool

#endif
