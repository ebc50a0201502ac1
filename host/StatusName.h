// A UEFI status by its name ("EFI_LOAD_ERROR"), as the tool and the real-firmware runner print
// statuses; one not named by UEFI as hex.
#pragma once

#include <string>

#include "uefi/Base.h"

namespace host {

std::string StatusName(EFI_STATUS Status);

}  // namespace host
