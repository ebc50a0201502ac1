// `pcon boot --trace`: the driver's start-up calls in U-Boot beside the simulator's, and the split
// of the entry point's time.
#include "tool/boot/BootPlatform.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "tool/run/Runner.h"

namespace pctool {
namespace {

// Converts ticks at the report's reference rate. For example, 3000 ticks at 3,000,000 Hz gives
// 1000 µs. With no counter record or a zero rate, every time reads 0.
double Microseconds(uint64_t Ticks, const e2e::Report& R) {
  const uint64_t Hz = R.Tsc && R.Tsc->Reference != 0 ? R.Tsc->Reference : 0;
  return Hz == 0 ? 0.0 : static_cast<double>(Ticks) * 1e6 / static_cast<double>(Hz);
}

// One decimal place; for example, 12.34 prints as "12.3".
std::string Fixed(double Value) {
  char Buffer[32];
  std::snprintf(Buffer, sizeof Buffer, "%.1f", Value);
  return Buffer;
}

// Service and argument together: what the two traces are compared on, with the status compared
// separately.
std::string CallText(const e2e::TraceLine& T) { return T.Service + "(" + T.What + ")"; }

struct SplitUs {
  double Entry = 0, Services = 0, Window = 0, Hii = 0, Harness = 0, Own = 0;
  uint64_t HiiCalls = 0;
};

// Without a split record every figure is 0. Own is what remains after the measured parts: entry
// 100 with services 40, window 10, HII 20 and harness 5 leaves 25.
SplitUs SplitOf(const e2e::Report& R) {
  SplitUs S;
  if (!R.Split) return S;
  S.Entry = Microseconds(R.Split->EntryTicks, R);
  S.Services = Microseconds(R.Split->ServiceTicks, R);
  S.Window = Microseconds(R.Split->WindowTicks, R);
  S.Hii = Microseconds(R.Split->HiiTicks, R);
  S.HiiCalls = R.Split->HiiCalls;
  S.Harness = Microseconds(R.Split->HarnessTicks, R);
  S.Own = S.Entry - S.Services - S.Window - S.Hii - S.Harness;
  return S;
}

}  // namespace

std::string RenderStartUpTrace(const e2e::Report& Real, const e2e::Report* Simulated) {
  std::string Out = "Start-up calls of the driver (U-Boot beside the simulator)\n";
  char Row[256];
  std::snprintf(Row, sizeof Row, "  %-4s %-46s %-22s %10s  %-46s %-22s\n", "#", "U-BOOT CALL", "STATUS", "TIME (us)",
                "SIMULATOR CALL", "STATUS");
  Out += Row;
  // Rows run to the longer trace, and the shorter side shows "-" past its end.
  const size_t Rows = std::max(Real.Trace.size(), Simulated ? Simulated->Trace.size() : 0);
  size_t Findings = 0;
  for (size_t Index = 0; Index < Rows; Index++) {
    const e2e::TraceLine* A = Index < Real.Trace.size() ? &Real.Trace[Index] : nullptr;
    const e2e::TraceLine* B = Simulated && Index < Simulated->Trace.size() ? &Simulated->Trace[Index] : nullptr;
    // Only a row with a simulator trace can be a finding: one side missing, a different call, or a
    // different status. Times are never compared.
    const bool Finding = Simulated && (!A || !B || CallText(*A) != CallText(*B) || A->Status != B->Status);
    Findings += Finding;
    std::snprintf(Row, sizeof Row, "  %-4zu %-46s %-22s %10s  %-46s %-22s%s\n", Index, A ? CallText(*A).c_str() : "-",
                  A ? StatusName(A->Status).c_str() : "-", A ? Fixed(Microseconds(A->Ticks, Real)).c_str() : "-",
                  B ? CallText(*B).c_str() : "-", B ? StatusName(B->Status).c_str() : "-",
                  Finding ? "  FINDING: order or status differs" : "");
    Out += Row;
  }
  const SplitUs S = SplitOf(Real);
  Out += "Entry point in U-Boot: " + Fixed(S.Entry) + " us = firmware services " + Fixed(S.Services) +
         " us (with the notifications they ran) + counter window " + Fixed(S.Window) + " us + U-Boot's HII services " +
         Fixed(S.Hii) + " us (" + std::to_string(S.HiiCalls) + (S.HiiCalls == 1 ? " call" : " calls") +
         " through the HII protocols) + the harness's own " + Fixed(S.Harness) +
         " us (its call records and HII wrapper) + the driver's own code " + Fixed(S.Own) + " us\n";
  // Reports how many calls did not fit in the harness's trace record.
  if (Real.Split && Real.Split->Dropped != 0) Out += "  " + std::to_string(Real.Split->Dropped) + " calls past the trace's room were not recorded\n";
  Out += Simulated ? (Findings == 0 ? "The simulator made the same calls in the same order with the same statuses.\n"
                                    : std::to_string(Findings) + " finding(s): the two firmwares saw different calls.\n")
                   : "No simulator trace to line up.\n";
  return Out;
}

// The same rows and finding rule as the text form. A missing side is null, and only the U-Boot
// side carries microseconds.
nlohmann::ordered_json StartUpTraceJson(const e2e::Report& Real, const e2e::Report* Simulated) {
  nlohmann::ordered_json Calls = nlohmann::ordered_json::array();
  const size_t Rows = std::max(Real.Trace.size(), Simulated ? Simulated->Trace.size() : 0);
  for (size_t Index = 0; Index < Rows; Index++) {
    const e2e::TraceLine* A = Index < Real.Trace.size() ? &Real.Trace[Index] : nullptr;
    const e2e::TraceLine* B = Simulated && Index < Simulated->Trace.size() ? &Simulated->Trace[Index] : nullptr;
    nlohmann::ordered_json Row;
    Row["uboot"] = A ? nlohmann::ordered_json{{"service", A->Service}, {"what", A->What}, {"status", StatusName(A->Status)},
                                              {"microseconds", Microseconds(A->Ticks, Real)}}
                     : nlohmann::ordered_json(nullptr);
    Row["simulator"] = B ? nlohmann::ordered_json{{"service", B->Service}, {"what", B->What}, {"status", StatusName(B->Status)}}
                         : nlohmann::ordered_json(nullptr);
    Row["finding"] = Simulated != nullptr && (!A || !B || CallText(*A) != CallText(*B) || A->Status != B->Status);
    Calls.push_back(Row);
  }
  const SplitUs S = SplitOf(Real);
  return {{"calls", Calls},
          {"split", {{"entryMicroseconds", S.Entry}, {"servicesMicroseconds", S.Services},
                     {"counterWindowMicroseconds", S.Window}, {"hiiMicroseconds", S.Hii}, {"hiiCalls", S.HiiCalls},
                     {"harnessMicroseconds", S.Harness}, {"ownCodeMicroseconds", S.Own}}}};
}

}  // namespace pctool
