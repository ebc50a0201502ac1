// The console variables the harness reads at each snapshot: those the driver and the boot manager
// keep. Shared by the report built from the harness's records and its comparison with `pcon run`.
#pragma once

namespace pctool {

inline constexpr const char* kTrackedVariables[] = {"ConIn", "ConOut", "ErrOut", "ConInDev", "ConOutDev", "ErrOutDev"};

}  // namespace pctool
