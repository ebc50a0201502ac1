// The report's HII section: the registered package list with its languages and texts, and the
// strings a scenario's version table rewrites; the scenario's version-table key.
#include <gtest/gtest.h>

#include "support/ToolRun.h"
#include "tool/report/Report.h"
#include "tool/run/Runner.h"
#include "tool/scenario/Scenario.h"

namespace {

using namespace pctool;

// Looks a string up by its 1-based id: row Id is Strings.at(Id - 1), so Id 1 reads Strings[0]. The
// column is the language's position in Languages. An id of 0, or one past the table, throws from
// at(). An unknown language records a non-fatal failure and returns nullopt, which is also what an
// untranslated entry returns.
std::optional<std::string> Text(const Report& R, const std::string& Language, uint16_t Id) {
  for (size_t L = 0; L < R.Hii->Languages.size(); L++) {
    if (R.Hii->Languages[L] == Language) return R.Hii->Strings.at(Id - 1).Texts[L];
  }
  ADD_FAILURE() << "no language " << Language;
  return std::nullopt;
}

TEST(HiiReport, ShowsThePackagedStringsReadably) {
  Report R = RunJson(R"J({"devices": []})J");
  ASSERT_TRUE(R.Hii.has_value());
  EXPECT_EQ(R.Hii->Guid, "3B4D9B23-95AC-44F6-9FCD-0E9594586C72");
  EXPECT_EQ(R.Hii->Languages, (std::vector<std::string>{"en-US", "fr-FR", "zh-TW", "es-ES", "zh-CN"}));
  // Asserted rather than expected so that the lookups below, up to id 23, stay inside the table.
  ASSERT_EQ(R.Hii->Strings.size(), 41u);
  EXPECT_EQ(Text(R, "zh-TW", 1), "{wide}中文{narrow}");
  EXPECT_EQ(Text(R, "fr-FR", 6), "Unité{nbsp}CD/DVD ROM USB");
  // String 21 has an en-US text but no fr-FR one; the missing translation stays empty instead of
  // borrowing another language's text.
  EXPECT_EQ(Text(R, "fr-FR", 21), std::nullopt);
  EXPECT_EQ(Text(R, "en-US", 21), "F.19");
  for (const HiiStringRow& Row : R.Hii->Strings) EXPECT_FALSE(Row.Rewritten) << Row.Id;

  // The third argument asks for every string, as pcon run --all-strings does; texts appear quoted,
  // with placeholders such as {wide} kept.
  const std::string Rendered = RenderText(R, false, true);
  EXPECT_NE(Rendered.find("\"{wide}中文{narrow}\""), std::string::npos);
  // By default the text report lists only what the version table rewrote: here, nothing.
  const std::string Short = RenderText(R, false);
  EXPECT_EQ(Short.find("{wide}"), std::string::npos);
  EXPECT_NE(Short.find("  41 strings, none rewritten; pcon run --all-strings lists every one\n"), std::string::npos);
  const auto Json = RenderJson(R);
  // The JSON array is 0-based, so entry 0 is string 1 and entry 20 is string 21, whose absent
  // fr-FR text becomes null.
  EXPECT_EQ(Json["final"]["hii"]["strings"][0]["texts"]["fr-FR"], "Français");
  EXPECT_TRUE(Json["final"]["hii"]["strings"][20]["texts"]["fr-FR"].is_null());
}

TEST(HiiReport, VersionTableFieldsRewriteStringsTwentyOneToTwentyThree) {
  Report R = RunJson(R"J({"versionTable": {"buildDate": "2023-05-17", "buildTime": "09:30:00",
                                          "item2": "F.20", "item3": "8600", "item4": "06.01.02"}})J");
  ASSERT_TRUE(R.Hii.has_value());
  EXPECT_EQ(Text(R, "en-US", 21), "F.20");
  EXPECT_EQ(Text(R, "en-US", 22), "8600");
  EXPECT_EQ(Text(R, "en-US", 23), "06.01.02");
  // Only 21 to 23 are flagged: buildDate and buildTime are accepted but rewrite none of the 41
  // strings.
  for (const HiiStringRow& Row : R.Hii->Strings) EXPECT_EQ(Row.Rewritten, Row.Id >= 21 && Row.Id <= 23) << Row.Id;
  // The rewritten strings are listed by default, and only they.
  const std::string Short = RenderText(R, false);
  // A rewritten row carries a star after its id; string 20, left alone, appears only in the full
  // listing.
  EXPECT_NE(Short.find("  21*"), std::string::npos);
  EXPECT_NE(Short.find("  41 strings, 3 rewritten;"), std::string::npos);
  EXPECT_EQ(Short.find("  20 "), std::string::npos);
  EXPECT_NE(RenderText(R, false, true).find("  20 "), std::string::npos);
}

TEST(HiiReport, VersionTableAsRawBytes) {
  // 64 bytes: the text at 14 is "AB"; no text ends inside the region at 39 or 65.
  std::string Hex(64 * 2, 'F');
  // Each byte takes two hex digits, so byte 14 starts at digit 28; the six digits replace three
  // bytes, the two letters and the zero ending them.
  Hex.replace(14 * 2, 6, "414200");
  const std::string Json = R"({"versionTable": {"hex": ")" + Hex + R"("}})";
  Report R = RunJson(Json.c_str());
  ASSERT_TRUE(R.Hii.has_value());
  EXPECT_EQ(Text(R, "en-US", 21), "AB");
  // With no text ending at the other two offsets, strings 22 and 23 are not taken from these
  // bytes.
  EXPECT_EQ(Text(R, "en-US", 22), "8532");
  EXPECT_EQ(Text(R, "en-US", 23), "05.23.04");
}

TEST(HiiReport, VersionTableMistakesAreReportedWhereTheyAre) {
  struct Case {
    const char* Label;
    const char* Json;
    const char* Where;
    const char* Message;
  } Cases[] = {
      {"not an object", R"({"versionTable": 3})", "versionTable", "expected an object"},
      {"bad date", R"({"versionTable": {"buildDate": "17.5.2023"}})", "versionTable.buildDate", "2023-05-17"},
      {"unknown field", R"({"versionTable": {"item5": "x"}})", "versionTable.item5", "unknown key"},
      {"odd hex", R"({"versionTable": {"hex": "ABC"}})", "versionTable.hex", "hex digits"},
      {"does not fit", R"({"versionTable": {"size": 20, "item3": "x"}})", "versionTable", "does not fit"},
      {"a month past 99", R"({"versionTable": {"buildDate": "2026-100-400"}})", "versionTable.buildDate",
       "two BCD digits each (at most 99), found 100 and 400"},
      {"a year the table cannot hold", R"({"versionTable": {"releaseDate": "1999-12-31"}})", "versionTable.releaseDate",
       "years 2000 to 2099, found 1999"},
      {"an hour past 99", R"({"versionTable": {"buildTime": "100:00:00"}})", "versionTable.buildTime", "at most 99"},
  };
  // Each case must fail to load; only the first error is checked, its JSON path exactly and its
  // message by substring, so Message holds just a fragment.
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    ScenarioLoad Load = ParseScenario(C.Json);
    ASSERT_FALSE(Load.Value.has_value());
    ASSERT_FALSE(Load.Errors.empty());
    EXPECT_EQ(Load.Errors[0].Where, C.Where);
    EXPECT_NE(Load.Errors[0].Message.find(C.Message), std::string::npos) << Load.Errors[0].Message;
  }
}

// Dates and times the table holds but the driver refuses are accepted with a warning at their
// field, so that the refusal can be tested on purpose; the report shows what the driver made of
// every item.
TEST(HiiReport, VersionTableItemsAsTheDriverReadsThem) {
  struct Case {
    const char* Label;
    const char* Table;
    const char* Where;    // of the warning; empty: none
    const char* Warning;
    std::vector<std::string> Statuses;  // the nine items in order
  } Cases[] = {
      {"every item readable",
       R"("buildDate": "2023-05-17", "buildTime": "09:30:00", "item2": "F.20", "item3": "8600", "item4": "06.01.02",
          "verex": "1.2.3", "prodex": "P", "ccbvex": "C", "releaseDate": "2023-06-01")",
       "", "", {"05/17/2023", "09:30:00", "F.20", "8600", "06.01.02", "1.2.3", "P", "C", "06/01/2023"}},
      {"month 13", R"("buildDate": "2026-13-45", "buildTime": "09:30:00")", "versionTable.buildDate",
       "month 13 is not a month: the driver refuses the date and reads neither the build date nor the build time",
       {"EFI_NOT_FOUND", "EFI_NOT_FOUND", "-", "-", "-", "EFI_NOT_FOUND", "EFI_NOT_FOUND", "EFI_NOT_FOUND", "EFI_NOT_FOUND"}},
      {"25:99:99", R"("buildDate": "2026-01-02", "buildTime": "25:99:99")", "versionTable.buildTime",
       "not a time of day", {"EFI_NOT_FOUND", "EFI_NOT_FOUND", "-", "-", "-", "EFI_NOT_FOUND", "EFI_NOT_FOUND", "EFI_NOT_FOUND", "EFI_NOT_FOUND"}},
      {"29 February of a common year", R"("releaseDate": "2023-02-29")", "versionTable.releaseDate",
       "day 29 is not a day of that month: the driver refuses the date and reads no release date",
       {"EFI_NOT_FOUND", "EFI_NOT_FOUND", "-", "-", "-", "EFI_NOT_FOUND", "EFI_NOT_FOUND", "EFI_NOT_FOUND", "EFI_NOT_FOUND"}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    // Table holds the object's members without braces; they are wrapped into a versionTable object
    // here.
    const std::string Json = std::string(R"({"versionTable": {)") + C.Table + "}}";
    ScenarioLoad Load = ParseScenario(Json);
    // The reader must still load these dates and times, since only the driver refuses them; a load
    // failure prints its first error.
    ASSERT_TRUE(Load.Value.has_value()) << (Load.Errors.empty() ? "" : Load.Errors[0].Where + ": " + Load.Errors[0].Message);
    std::string Warnings;
    for (const ScenarioError& W : Load.Warnings) Warnings += W.Where + ": " + W.Message + "\n";
    // An empty Where means no warning at all, so the joined warnings must be empty; otherwise the
    // expected one appears as "path: message" among them.
    if (*C.Where) EXPECT_NE(Warnings.find(std::string(C.Where) + ": " + C.Warning), std::string::npos) << Warnings;
    else EXPECT_EQ(Warnings, "");
    Report R = RunScenario(*Load.Value);
    ASSERT_TRUE(R.Platform.Flash.has_value());
    std::vector<std::string> Statuses;
    for (const VersionItemReading& V : R.Platform.Flash->VersionItems) {
      // A text the driver read is shown; items 2 to 4 read as whatever the empty slots hold.
      Statuses.push_back(V.Item.rfind("item", 0) == 0 && !V.Text ? "-" : V.Text ? *V.Text : V.Status);
      // Indexes the expectation of the item just pushed: where that is "-", a text read from an
      // empty slot becomes "-" too, since the case does not fix its value.
      if (V.Item.rfind("item", 0) == 0 && C.Statuses[Statuses.size() - 1] == "-") Statuses.back() = "-";
    }
    EXPECT_EQ(Statuses, C.Statuses);
    const auto Rendered = RenderJson(R);
    // The JSON carries all nine items whatever the driver made of them.
    EXPECT_EQ(Rendered["platform"]["flash"]["versionTable"].size(), 9u);
    EXPECT_NE(RenderText(R, false).find("Version table, every item as the driver's VersionInfoGet reads it"), std::string::npos);
  }
}

}  // namespace
