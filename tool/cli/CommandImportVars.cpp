// pcon import-vars: a real machine's console variables into a scenario.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tool/cli/Commands.h"
#include "tool/scenario/ImportVars.h"
#include "tool/text/Text.h"

namespace pctool::cli {
namespace {

namespace fs = std::filesystem;

// One source of variables: a file as efivarfs names it, or an efivar --print dump.
struct ImportSource {
  std::string Label;  // as the user named it (a directory's entries with the directory)
  fs::path Path;      // empty: standard input
  std::optional<EfivarfsName> Efivarfs;
};

// At most Limit + 1 bytes: a longer file is seen as such, and nothing is read past that.
bool ReadImportBytes(const ImportSource& From, std::istream& Stdin, size_t Limit, const char* TooLong, std::string& Bytes,
                     std::string& Why) {
  Bytes.clear();
  if (From.Path.empty()) {
    if (!ReadBoundedTo(Stdin, Bytes, Limit)) Why = "cannot read";
  } else {
    std::ifstream In(From.Path, std::ios::binary);
    if (!In || !ReadBoundedTo(In, Bytes, Limit)) Why = "cannot read";
  }
  if (Why.empty() && Bytes.size() > Limit) Why = TooLong;
  return Why.empty();
}

}  // namespace

int ImportVarsCommand(const std::vector<std::string>& Paths, std::istream& Stdin, std::ostream& Out, std::ostream& Err) {
  if (std::count(Paths.begin(), Paths.end(), "-") > 1) {
    Err << "pcon: standard input (-) can be read once only\n";
    return 2;
  }
  // The sources, a directory's entries in name order so that the output does not depend on the
  // order the file system lists them in.
  std::vector<ImportSource> Sources;
  std::vector<std::string> Skipped;
  for (const std::string& Path : Paths) {
    const std::string Label = Path == "-" ? "standard input" : Printable(Path);
    std::error_code Problem;
    if (Path != "-" && fs::is_directory(Path, Problem)) {
      std::vector<fs::path> Entries;
      for (fs::directory_iterator It(Path, Problem), End; !Problem && It != End; It.increment(Problem)) {
        if (Entries.size() == kMaxImportDirectoryEntries) {
          Err << "pcon: " << Label << ": more than " << kMaxImportDirectoryEntries << " entries; a variable store holds far fewer\n";
          return 1;
        }
        Entries.push_back(It->path());
      }
      if (Problem) {
        Err << "pcon: " << Label << ": cannot list the directory: " << Problem.message() << "\n";
        return 1;
      }
      std::sort(Entries.begin(), Entries.end());
      for (const fs::path& Entry : Entries) {
        const std::string EntryLabel = Printable((fs::path(Path) / Entry.filename()).string());
        auto Name = ParseEfivarfsName(Entry.filename().string());
        if (!Name || !fs::is_regular_file(Entry, Problem)) {
          Skipped.push_back(EntryLabel + ": " + (Name ? "not a regular file" : "not named NAME-GUID as efivarfs names variables"));
          continue;
        }
        Sources.push_back({EntryLabel, Entry, std::move(Name)});
      }
      continue;
    }
    if (Path != "-" && !fs::exists(Path, Problem)) {
      Err << "pcon: " << Label << ": no such file or directory\n";
      return 1;
    }
    std::optional<EfivarfsName> Name;
    if (Path != "-") Name = ParseEfivarfsName(fs::path(Path).filename().string());
    Sources.push_back({Label, Path == "-" ? fs::path() : fs::path(Path), std::move(Name)});
  }

  // Every source is read before anything is written: a malformed one is refused in one line and
  // no scenario is printed, so a half import is never taken for a whole one.
  std::vector<ImportedVariable> Console;
  std::map<std::string, std::string> Seen;  // NAME-GUID: where it came from
  bool Malformed = false;
  size_t Others = 0;
  auto Take = [&](ImportedVariable Var, const std::string& Label) {
    const std::string Key = Var.Name + "-" + GuidText(Var.Guid);
    if (const auto It = Seen.find(Key); It != Seen.end()) {
      Err << "pcon: " << Label << ": " << Printable(Var.Name, 60) << " (" << GuidText(Var.Guid) << ") is also given by "
          << It->second << "\n";
      Malformed = true;
      return;
    }
    Seen.emplace(Key, Label);
    if (!IsImportedConsoleVariable(Var.Name, Var.Guid)) {
      Others++;
      Skipped.push_back(Label + ": " + Printable(Var.Name, 60) + " (" + GuidText(Var.Guid) + ") is not a console variable");
      return;
    }
    Console.push_back(std::move(Var));
  };
  for (const ImportSource& From : Sources) {
    std::string Bytes, Why;
    if (From.Efivarfs) {
      // Only console variables are read: others are listed by name (a store may keep some from
      // all but the administrator).
      if (!IsImportedConsoleVariable(From.Efivarfs->Name, From.Efivarfs->Guid)) {
        ImportedVariable Other;
        Other.Name = From.Efivarfs->Name;
        Other.Guid = From.Efivarfs->Guid;
        Take(std::move(Other), From.Label);
        continue;
      }
      if (!ReadImportBytes(From, Stdin, kMaxImportedVariableBytes + 4,
                           "malformed efivarfs file: holds more than 1 MiB of data", Bytes, Why)) {
        Err << "pcon: " << From.Label << ": " << Why << "\n";
        Malformed = true;
        continue;
      }
      const std::span<const uint8_t> Data(reinterpret_cast<const uint8_t*>(Bytes.data()), Bytes.size());
      if (auto Var = ParseEfivarfsFile(*From.Efivarfs, Data, Why)) {
        Take(std::move(*Var), From.Label);
      } else {
        Err << "pcon: " << From.Label << ": malformed efivarfs file: " << Why << "\n";
        Malformed = true;
      }
      continue;
    }
    if (!ReadImportBytes(From, Stdin, kMaxEfivarDumpBytes, "more than 16 MiB; an efivar --print dump is read up to 16 MiB",
                         Bytes, Why)) {
      Err << "pcon: " << From.Label << ": " << Why << "\n";
      Malformed = true;
      continue;
    }
    if (auto Vars = ParseEfivarDump(Bytes, Why)) {
      for (ImportedVariable& Var : *Vars) Take(std::move(Var), From.Label);
    } else {
      Err << "pcon: " << From.Label << ": not an efivar --print dump: " << Why << "\n";
      Malformed = true;
    }
  }
  if (Malformed) return 1;

  for (const std::string& Line : Skipped) Err << "import-vars: skipped " << Line << "\n";
  if (Console.empty()) {
    Err << "pcon: no console variable (ConIn, ConOut, ErrOut, ConInDev, ConOutDev, ErrOutDev) found\n";
    return 1;
  }
  std::vector<std::string> Notes;
  nlohmann::ordered_json Scenario;
  Scenario["version"] = 1;
  Scenario["name"] = "imported";
  std::string From;
  for (const std::string& Path : Paths) From += (From.empty() ? "" : " ") + (Path == "-" ? std::string("standard input") : Printable(Path));
  Scenario["description"] = "console variables imported by pcon import-vars from " + From + "; add the devices";
  Scenario["variables"] = VariablesSection(Console, &Notes);
  for (const std::string& Note : Notes) Err << "import-vars: " << Note << "\n";
  std::string Names;
  for (const auto& [Name, Value] : Scenario["variables"].items()) Names += (Names.empty() ? "" : ", ") + Name;
  Err << "import-vars: " << Count(Console.size(), "console variable") << " imported (" << Names << "), "
      << Count(Others, "other variable") << " skipped\n";
  Out << Scenario.dump(2) << "\n";
  return 0;
}

}  // namespace pctool::cli
