// pcon: runs the platform console driver on a described platform and reports what it did.
#include <unistd.h>

#include <iostream>

#include "tool/cli/Cli.h"

int main(int argc, char** argv) {
  return pctool::PconMain(argc, argv, std::cout, std::cerr, isatty(STDOUT_FILENO) != 0);
}
