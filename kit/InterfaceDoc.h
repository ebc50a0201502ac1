// The module's interface table (kit/ModuleInterface.h) in the forms integrators use: the
// document docs/interface.md, its JSON twin docs/interface.json, and the dependency expression.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "kit/FirmwareFileWriter.h"

namespace kit {

// The protocols looked up once at start-up and never again, in table order.
std::vector<EFI_GUID> DependencyProtocols();
// Their names, to annotate the expression's text form.
std::vector<std::pair<EFI_GUID, std::string>> DependencyNames();

std::string InterfaceMarkdown();
std::string InterfaceJson();

}  // namespace kit
