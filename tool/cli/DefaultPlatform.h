// The platform `pcon run` uses when given no scenario file: the desktop of examples/desktop.json,
// built into the program so it runs from anywhere.
#pragma once

#include <string_view>

namespace pctool {

std::string_view BuiltInDesktopScenario();

}  // namespace pctool
