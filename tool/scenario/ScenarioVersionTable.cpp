// The "versionTable" key: the table as raw bytes, or built from its fields.
#include "tool/scenario/ScenarioReader.h"

#include <cctype>
#include <cstdio>
#include <string>

#include "hii/VersionInfo.h"
#include "sim/VersionTable.h"

namespace pctool::scenario {

std::optional<std::vector<uint8_t>> ReadVersionTable(Reader& R, const json& Value) {
  const std::string Where = "versionTable";
  if (!Value.is_object()) {
    R.Error(Where, "expected an object of version-table fields or {\"hex\": ...}, found " + TypeName(Value));
    return std::nullopt;
  }
  // "hex" selects the raw form, and every other key beside it is reported as unknown.
  if (Value.contains("hex")) {
    R.CheckKeys(Value, Where, {"hex"});
    auto Text = R.String(Value, Where, "hex", true, "hex digits");
    if (!Text) return std::nullopt;
    std::vector<uint8_t> Bytes;
    // As in variable values: two digits make a byte, the text must be non-empty and even, and the
    // loop stops at the first bad pair.
    bool Ok = Text->size() % 2 == 0 && !Text->empty();
    for (size_t I = 0; Ok && I < Text->size(); I += 2) {
      Ok = std::isxdigit(static_cast<unsigned char>((*Text)[I])) &&
           std::isxdigit(static_cast<unsigned char>((*Text)[I + 1]));
      if (Ok) Bytes.push_back(static_cast<uint8_t>(std::stoi(Text->substr(I, 2), nullptr, 16)));
    }
    if (!Ok) R.Error(Join(Where, "hex"), "expected a non-empty even number of hex digits");
    return Ok ? std::optional(Bytes) : std::nullopt;
  }
  R.CheckKeys(Value, Where, {"buildDate", "buildTime", "item2", "item3", "item4", "verex", "prodex", "ccbvex",
                             "releaseDate", "size"});
  sim::VersionTableFields F;
  bool Ok = true;
  // Returns true only when the key is present and parsed. An absent key gives false without
  // touching Ok, while a wrong type or bad text sets Ok false so the table is not built.
  auto Numbers = [&](const char* Key, char Separator, const char* Expected, unsigned Out[3]) {
    auto Text = R.String(Value, Where, Key, false, Expected);
    if (!Text) return Value.contains(Key) ? (Ok = false) : false;
    unsigned A = 0, B = 0, C = 0;
    char S1 = 0, S2 = 0;
    int Used = 0;
    // The check needs five conversions (%n is not counted), both separators as expected, and Used
    // equal to the length. So "09:30:00" gives 9, 30, 0, while "2023-05-17x" is refused for its
    // trailing text.
    if (std::sscanf(Text->c_str(), "%u%c%u%c%u%n", &A, &S1, &B, &S2, &C, &Used) != 5 || S1 != Separator ||
        S2 != Separator || static_cast<size_t>(Used) != Text->size()) {
      R.Error(Join(Where, Key), std::string("expected ") + Expected + ", found " + Quoted(*Text));
      return Ok = false;
    }
    Out[0] = A, Out[1] = B, Out[2] = C;
    return true;
  };
  // What the table cannot hold is refused at its field; what it holds but the driver will refuse
  // is a warning, so that the path can be tested on purpose.
  auto Date = [&](const char* Key, unsigned N[3], const char* Refused) {
    const std::string At = Join(Where, Key);
    if (N[0] < 2000 || N[0] > 2099) {
      R.Error(At, "the table holds the year in two BCD digits: years 2000 to 2099, found " + std::to_string(N[0]));
      return Ok = false;
    }
    if (N[1] > 99 || N[2] > 99) {
      R.Error(At, "the table holds the month and the day in two BCD digits each (at most 99), found " +
                      std::to_string(N[1]) + " and " + std::to_string(N[2]));
      return Ok = false;
    }
    EFI_TIME Time{};
    Time.Year = static_cast<UINT16>(N[0]);
    Time.Month = static_cast<UINT8>(N[1]);
    Time.Day = static_cast<UINT8>(N[2]);
    // A date such as 2023-02-30 fits the table, so it only draws a warning: "day 30 is not a day
    // of that month".
    if (!DayOfMonthValid(&Time)) {
      R.Warn(At, std::string(N[1] < 1 || N[1] > 12 ? "month " + std::to_string(N[1]) + " is not a month"
                                                   : "day " + std::to_string(N[2]) + " is not a day of that month") +
                     ": the driver refuses the date and reads " + Refused);
    }
    return true;
  };
  // N is reused for each field; every Numbers call that returns true has just filled it.
  unsigned N[3];
  // && runs Date only on numbers that parsed, and nothing is stored when Date refuses them.
  if (Numbers("buildDate", '-', "a date such as 2023-05-17", N) && Date("buildDate", N, "neither the build date nor the build time")) {
    F.BuildDate = {{N[0], N[1], N[2]}};
  }
  if (Numbers("buildTime", ':', "a time such as 09:30:00", N)) {
    const std::string At = Join(Where, "buildTime");
    if (N[0] > 99 || N[1] > 99 || N[2] > 99) {
      R.Error(At, "the table holds the hour, minute and second in two BCD digits each (at most 99)");
      Ok = false;
    } else {
      // A value that fits BCD but is no clock time, such as 25:00:00, draws a warning and is still
      // stored.
      if (N[0] > 23 || N[1] > 59 || N[2] > 59) {
        R.Warn(At, "not a time of day (hours 0 to 23, minutes and seconds 0 to 59): the driver refuses it and reads "
                   "neither the build date nor the build time");
      }
      F.BuildTime = {{N[0], N[1], N[2]}};
    }
  }
  if (Numbers("releaseDate", '-', "a date such as 2023-05-17", N) && Date("releaseDate", N, "no release date")) {
    F.ReleaseDate = {{N[0], N[1], N[2]}};
  }
  const std::pair<const char*, std::optional<std::string>*> Texts[] = {
      {"item2", &F.Item2}, {"item3", &F.Item3}, {"item4", &F.Item4},
      {"verex", &F.Verex}, {"prodex", &F.Prodex}, {"ccbvex", &F.Ccbvex}};
  // Each text field is set straight from String: an absent key leaves it empty, and a wrong type
  // leaves it empty and sets Ok false.
  for (const auto& [Key, Field] : Texts) {
    *Field = R.String(Value, Where, Key, false, "a text");
    if (Value.contains(Key) && !*Field) Ok = false;
  }
  if (auto It = Value.find("size"); It != Value.end()) {
    // 1 << 20 is 1048576; negative and fractional numbers fail is_number_unsigned.
    if (!It->is_number_unsigned() || It->get<uint64_t>() > 1 << 20) {
      R.Error(Join(Where, "size"), "expected the region's size in bytes, up to 1048576");
      Ok = false;
    } else {
      F.Size = It->get<size_t>();
    }
  }
  // Every field is checked first so all problems are reported; the table is built only when none
  // failed.
  if (!Ok) return std::nullopt;
  std::string Problem;
  auto Bytes = sim::BuildVersionTable(F, Problem);
  // BuildVersionTable's own problem is reported at the key itself.
  if (!Bytes) R.Error(Where, Problem);
  return Bytes;
}

}  // namespace pctool::scenario
