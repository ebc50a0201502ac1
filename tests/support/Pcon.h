// Runs the tool's main in this process, as a shell would run `pcon ARGS...`, for the tool's suites.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "tool/cli/Cli.h"

struct PconResult {
  int Status;
  std::string Out;
  std::string Err;
};

// Terminal says whether standard output is a terminal (colour on "auto"); Stdin is what `-` reads.
inline PconResult Pcon(std::vector<std::string> Args, bool Terminal = false, const std::string& Stdin = "") {
  Args.insert(Args.begin(), "pcon");
  std::vector<const char*> Argv;
  for (const auto& A : Args) Argv.push_back(A.c_str());
  std::istringstream In(Stdin);
  std::ostringstream Out, Err;
  int Status = pctool::PconMain(static_cast<int>(Argv.size()), Argv.data(), In, Out, Err, Terminal);
  return {Status, Out.str(), Err.str()};
}

// The path of a shipped example scenario.
inline std::string Example(const std::string& Name) { return std::string(PC_EXAMPLES_DIR) + "/" + Name; }
