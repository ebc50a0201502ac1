// A report narrowed for reading: only some of its sections (--only), or only one device's rows
// (--device). The text keeps the report's title; JSON keeps schema, scenario and description.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tool/report/Report.h"

namespace pctool {

// The section names --only accepts: the report's headings in lower case, blanks as dashes
// ("final-state"); every "Action N" block is "actions".
const std::vector<std::string>& ReportSectionNames();

// "driver,final-state" (any case, blanks or dashes) as section names; on an unknown name, the
// one line that says so and lists the valid ones.
struct SectionChoice {
  std::vector<std::string> Sections;
  std::string Error;
};
SectionChoice ParseSections(const std::string& Given);

// Only the sections chosen of a text report, each with its lines as they were.
std::string KeepTextSections(const std::string& Text, const std::vector<std::string>& Sections);
// Only the members of a JSON report that hold the chosen sections.
void KeepJsonSections(nlohmann::ordered_json& Json, const std::vector<std::string>& Sections);

// The report narrowed to one device (an adapter with its outputs and controllers): its platform
// row, the actions that touched it with only its dispatch, tag and holder rows, its final tags
// and the console-variable instances that list it. On a name the report does not know, the one line
// that says so, with the devices it knows.
std::optional<std::string> NarrowToDevice(Report& R, const std::string& Device);

// --only and --device as pcon run and boot apply them to the report they print.
struct Narrowing {
  std::vector<std::string> Sections;  // empty: every section
  std::string Device;                 // empty: every device
};
std::string NarrowedText(const std::string& Text, const Narrowing& N);
nlohmann::ordered_json NarrowedJson(nlohmann::ordered_json Json, const Narrowing& N);

}  // namespace pctool
