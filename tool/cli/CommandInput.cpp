#include "tool/cli/Commands.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "tool/text/Text.h"

namespace pctool::cli {

bool ReadBoundedTo(std::istream& In, std::string& Text, size_t Limit) {
  char Chunk[65536];
  while (Text.size() <= Limit && In.read(Chunk, sizeof Chunk).gcount() > 0) {
    Text.append(Chunk, static_cast<size_t>(In.gcount()));
  }
  return !In.bad();
}

namespace {

// At most one byte past the scenario size limit from In: a pipe, a FIFO or a device has no size to
// check first, and /dev/zero never ends. False when the stream failed.
bool ReadBounded(std::istream& In, std::string& Text) {
  char Chunk[65536];
  while (Text.size() <= kMaxScenarioBytes && In.read(Chunk, sizeof Chunk).gcount() > 0) {
    Text.append(Chunk, static_cast<size_t>(In.gcount()));
  }
  return !In.bad();
}

std::string TooLarge(const std::string& Label) {
  return "pcon: " + Label + ": more than " + std::to_string(kMaxScenarioBytes >> 20) + " MiB; a scenario may be at most " +
         std::to_string(kMaxScenarioBytes >> 20) + " MiB\n";
}

}  // namespace

size_t HandleCount(const Scenario& S) {
  size_t Handles = 0;
  for (const DeviceSpec& D : S.Devices) {
    Handles += 1 + D.Outputs.size() + D.Controllers.size();
    for (const ControllerSpec& C : D.Controllers) Handles += C.Outputs.size();
  }
  return Handles;
}

// A scenario from a file, or from standard input when the name is "-". Bounded: a regular file
// past the scenario size limit is refused before it is read, and no file is read further than
// one byte past it.
bool ReadFile(const std::string& File, Source& Into, std::istream& Stdin, std::ostream& Err) {
  std::string Label = File == "-" ? "standard input" : Printable(File);
  std::string Text;
  if (File == "-") {
    if (!ReadBounded(Stdin, Text)) {
      Err << "pcon: standard input: cannot read\n";
      return false;
    }
  } else {
    std::error_code Ignored;
    if (std::filesystem::is_directory(File, Ignored)) {
      Err << "pcon: " << Label << ": is a directory; expected a scenario file\n";
      return false;
    }
    std::ifstream In(File, std::ios::binary);
    if (!In) {
      Err << "pcon: " << Label << ": cannot read: " << std::strerror(errno) << "\n";
      return false;
    }
    auto Size = std::filesystem::file_size(File, Ignored);
    if (!Ignored && std::filesystem::is_regular_file(File, Ignored) && Size > kMaxScenarioBytes) {
      Err << "pcon: " << Label << ": the file is " << Size << " bytes; a scenario may be at most "
          << (kMaxScenarioBytes >> 20) << " MiB\n";
      return false;
    }
    if (!ReadBounded(In, Text)) {
      Err << "pcon: " << Label << ": cannot read\n";
      return false;
    }
  }
  if (Text.size() > kMaxScenarioBytes) {
    Err << TooLarge(Label);
    return false;
  }
  Into = {Label, std::move(Text)};
  return true;
}

// Every problem of the scenario, one line each; nothing runs unless there is none. Warnings go
// into the report.
std::optional<Scenario> Load(const Source& From, std::ostream& Err) {
  ScenarioLoad Loaded = ParseScenario(From.Text);
  for (const ScenarioError& Error : Loaded.Errors) Err << FormatScenarioError(From.Label, Error) << "\n";
  return std::move(Loaded.Value);
}

std::optional<Narrowing> ReadNarrowing(const std::string& Only, const std::string& Device, std::ostream& Err) {
  Narrowing N;
  N.Device = Device;
  if (!Only.empty()) {
    SectionChoice Choice = ParseSections(Only);
    if (!Choice.Error.empty()) {
      Err << "pcon: " << Choice.Error << "\n";
      return std::nullopt;
    }
    N.Sections = std::move(Choice.Sections);
  }
  return N;
}

// The report narrowed to a device; false (with the line that says why) when it has no such device.
bool NarrowReport(Report& R, const Narrowing& N, const std::string& Label, std::ostream& Err) {
  if (N.Device.empty()) return true;
  if (auto Problem = NarrowToDevice(R, N.Device)) {
    Err << "pcon: " << Label << ": " << *Problem << "\n";
    return false;
  }
  return true;
}

bool UseColour(const std::string& Color, bool StdoutIsTerminal) {
  return Color == "always" || (Color == "auto" && StdoutIsTerminal && std::getenv("NO_COLOR") == nullptr);
}

// A value as a difference line shows it: short, on one line.
std::string Brief(const nlohmann::ordered_json& Value) {
  std::string Text = Value.dump();
  return Text.size() > 120 ? Text.substr(0, 117) + "..." : Text;
}

// The expected report of --expect: a JSON report as `pcon run --json` writes it.
std::optional<nlohmann::ordered_json> LoadExpected(const std::string& File, std::istream& Stdin, std::ostream& Err) {
  Source From;
  if (!ReadFile(File, From, Stdin, Err)) return std::nullopt;
  nlohmann::ordered_json Expected = nlohmann::ordered_json::parse(From.Text, nullptr, false);
  if (Expected.is_discarded() || !Expected.is_object() || !Expected.contains("schema")) {
    Err << "pcon: " << From.Label << ": not a JSON report; --expect takes a report written by pcon run --json\n";
    return std::nullopt;
  }
  if (Expected["schema"] != kReportSchema) {
    Err << "pcon: " << From.Label << ": a report of schema " << Brief(Expected["schema"]) << "; this pcon writes schema "
        << kReportSchema << "\n";
    return std::nullopt;
  }
  return Expected;
}

std::string Count(size_t N, const char* Noun) {
  return std::to_string(N) + " " + Noun + (N == 1 ? "" : "s");
}

}  // namespace pctool::cli
