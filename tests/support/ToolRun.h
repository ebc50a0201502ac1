// Runs an inline scenario through the tool's runner, or checks that one is refused, for the tool's suites.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool/run/Runner.h"
#include "tool/scenario/Scenario.h"
#include "tool/text/Text.h"

inline pctool::Report RunJson(const char* Json) {
  pctool::ScenarioLoad Load = pctool::ParseScenario(Json);
  if (!Load.Value) {
    ADD_FAILURE() << pctool::FormatScenarioError("inline", Load.Errors.front());
    return {};
  }
  return pctool::RunScenario(*Load.Value);
}

// A scenario RefusedAt must refuse, with the place and the words of the problem.
struct RefusalCase {
  const char* Label;
  const char* Json;
  const char* Where;
  const char* MessagePart;
};

// Whether Json is refused as a whole with a problem at Where whose message holds MessagePart;
// on failure, every problem found.
inline testing::AssertionResult RefusedAt(const char* Json, const std::string& Where, const std::string& MessagePart) {
  pctool::ScenarioLoad Load = pctool::ParseScenario(Json);
  std::string All;
  bool Found = false;
  for (const pctool::ScenarioError& E : Load.Errors) {
    Found = Found || (E.Where == Where && E.Message.find(MessagePart) != std::string::npos);
    All += pctool::FormatScenarioError("f.json", E) + "\n";
  }
  if (Load.Value.has_value()) return testing::AssertionFailure() << "accepted";
  if (!Found) return testing::AssertionFailure() << "no problem at " << Where << " saying \"" << MessagePart << "\":\n" << All;
  return testing::AssertionSuccess();
}

// The step called Name in a report's initialiser or finaliser chain; a test failure if none is.
inline const pctool::ChainStepReport& ChainStep(const std::vector<pctool::ChainStepReport>& Steps,
                                                const std::string& Name) {
  for (const pctool::ChainStepReport& S : Steps) {
    if (S.Step == Name) return S;
  }
  static const pctool::ChainStepReport None{};
  ADD_FAILURE() << "no step " << Name;
  return None;
}

// A report's lines as one, "; " between them, to compare or print.
inline std::string OneLine(const std::vector<std::string>& Lines) { return pctool::Join(Lines, "; "); }

// A scenario the test expects to be accepted; a test failure, with every problem, if it is not.
inline pctool::Scenario ParseAccepted(const std::string& Json) {
  pctool::ScenarioLoad Load = pctool::ParseScenario(Json);
  std::string All;
  for (const pctool::ScenarioError& E : Load.Errors) All += pctool::FormatScenarioError("s.json", E) + "\n";
  EXPECT_TRUE(Load.Errors.empty()) << All;
  return Load.Value.value_or(pctool::Scenario{});
}

// The initialiser called Name in a report's start-up chain, and a step's summary on one line.
inline const pctool::ChainStepReport& InitialiserStep(const pctool::Report& R, const std::string& Name) {
  return ChainStep(R.Chain.Initialisers, Name);
}
inline std::string StepSummary(const pctool::ChainStepReport& S) { return OneLine(S.Summary); }
