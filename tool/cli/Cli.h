// The command line of pcon, apart from main() so that tests can drive it with their own streams.
#pragma once

#include <istream>
#include <ostream>

namespace pctool {

// Parses the arguments and runs the subcommand. StdoutIsTerminal decides --color=auto.
// Returns the process exit status: 0 on success, non-zero after a one-line reason on Err.
int PconMain(int Argc, const char* const* Argv, std::ostream& Out, std::ostream& Err, bool StdoutIsTerminal);
// The same, reading "-" (a scenario on standard input) from In.
int PconMain(int Argc, const char* const* Argv, std::istream& In, std::ostream& Out, std::ostream& Err,
             bool StdoutIsTerminal);

}  // namespace pctool
