// Scenarios with the S3 boot-script record, lock boxes, the published records and the waits:
// the keys read into the model, bad input refused at its JSON path, each lock-point and signal
// action with what it changed in the report, and records found rather than created.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "startup/Entry.h"
#include "support/ToolRun.h"
#include "tool/report/Report.h"
#include "tool/run/Runner.h"
#include "tool/scenario/Scenario.h"

namespace {

using namespace pctool;

// Returns the first script-record reading whose label equals Which, such as "outside" or "SMRAM";
// nullptr when there is none.
const ScriptRecordReading* Record(const PlatformState& St, const std::string& Which) {
  for (const ScriptRecordReading& R : St.ScriptRecords) {
    if (R.Record == Which) return &R;
  }
  return nullptr;
}

// Returns nullptr when the state has no lock-box list, as without the lock-box service, and also
// when no box has that name.
const LockBoxReading* Box(const PlatformState& St, const std::string& Name) {
  if (!St.LockBoxes) return nullptr;
  for (const LockBoxReading& L : *St.LockBoxes) {
    if (L.Name == Name) return &L;
  }
  return nullptr;
}

// "save script-table 4096 bytes EFI_SUCCESS", one a request.
std::vector<std::string> Requests(const ActionReport& A) {
  std::vector<std::string> Out;
  // One line per request in sending order: command, name, detail and status joined by spaces.
  for (const auto& R : A.LockBoxRequests) Out.push_back(R.Command + " " + R.Name + " " + R.Detail + " " + R.Status);
  return Out;
}

// Requires an exact whole-line match, not a substring.
bool Has(const std::vector<std::string>& Lines, const std::string& Line) {
  return std::find(Lines.begin(), Lines.end(), Line) != Lines.end();
}

// One scenario sets every key at once; each is checked in the loaded PlatformSpec and action list.
TEST(LockPointScenario, TheKeysReadIntoTheModel) {
  ScenarioLoad Load = ParseScenario(R"J({
    "smm": {"where": "inside", "variable-service": true},
    "services": {"lock-box": {"silent": true}, "unload-handler": true},
    "s3-script": {"outside-record": {"locked": true}, "smram-record": {"sealed": true},
                  "table": {"pages": 2, "header-length": 16, "script": "0102"}},
    "publications": {"shared-list": true, "startup-record": {"hex": "AA0000000000000000000000000000000000000000000055"},
                     "awaited": true},
    "actions": [{"action": "install", "protocol": "smm-boot-end-b"}, {"action": "exit-boot-services"},
                {"action": "unload"}]
  })J");
  // Formats the first error only when loading failed, to show why.
  ASSERT_TRUE(Load.Value.has_value()) << FormatScenarioError("s", Load.Errors.front());
  const PlatformSpec& P = Load.Value->Platform;
  EXPECT_EQ(P.Smm.Mode, SmmMode::Inside);
  EXPECT_TRUE(P.Smm.VariableService);
  // A lock-box object such as {"silent": true} still turns the service on, with the silent flag
  // set beside it.
  EXPECT_TRUE(P.Services.LockBox);
  EXPECT_TRUE(P.Services.LockBoxSilent);
  EXPECT_TRUE(P.Services.UnloadHandler);
  ASSERT_TRUE(P.S3Script.has_value());
  EXPECT_TRUE(P.S3Script->OutsideRecord && P.S3Script->OutsideLocked);
  EXPECT_TRUE(P.S3Script->SmramRecord && P.S3Script->SmramSealed);
  ASSERT_TRUE(P.S3Script->Table.has_value());
  EXPECT_EQ(P.S3Script->Table->Pages, 2);
  EXPECT_EQ(P.S3Script->Table->HeaderLength, 16u);
  // The script hex "0102" becomes the bytes 1 and 2.
  EXPECT_EQ(P.S3Script->Table->Script, (std::vector<uint8_t>{1, 2}));
  EXPECT_TRUE(P.HasConfigDatabase());  // the records are shared through configuration values
  EXPECT_TRUE(P.Publications.SharedList);
  EXPECT_TRUE(P.Publications.Awaited);
  ASSERT_TRUE(P.Publications.StartupRecord.has_value());
  // Only the first and last of the 24 given bytes are checked.
  EXPECT_EQ(P.Publications.StartupRecord->front(), 0xAA);
  EXPECT_EQ(P.Publications.StartupRecord->back(), 0x55);
  const auto& A = Load.Value->Actions;
  ASSERT_EQ(A.size(), 3u);
  EXPECT_EQ(A[0].Kind, ActionKind::Install);
  EXPECT_EQ(A[0].Protocol, PlatformProtocol::SmmBootEndB);
  EXPECT_EQ(A[1].Kind, ActionKind::ExitBootServices);
  EXPECT_EQ(A[2].Kind, ActionKind::Unload);
  EXPECT_TRUE(Load.Warnings.empty());  // the image has its unload function here

  // "startup-record": true is another module's record with the values every module starts it with.
  ScenarioLoad Plain = ParseScenario(R"J({"publications": {"startup-record": true}, "smm": "outside"})J");
  ASSERT_TRUE(Plain.Value.has_value());
  EXPECT_EQ(*Plain.Value->Platform.Publications.StartupRecord,
            (std::vector<uint8_t>{0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Plain.Value->Platform.Smm.Mode, SmmMode::Outside);
}

TEST(LockPointScenario, BadInputIsRefusedAtItsField) {
  // Each case gives a scenario, the JSON path its refusal must name, and part of the message, all
  // checked by RefusedAt. Pages run from 1 to 16 (0x10). A 4090-byte header plus a 7-byte script
  // needs 4097 bytes, one more than the default single page holds.
  const RefusalCase Cases[] = {
      {"script as an array", R"J({"s3-script": []})J", "s3-script", "expected an object such as"},
      {"unknown script key", R"J({"s3-script": {"tables": {}}})J", "s3-script.tables",
       "unknown key; expected one of outside-record, smram-record, table"},
      {"locked as text", R"J({"s3-script": {"outside-record": {"locked": "yes"}}})J", "s3-script.outside-record.locked",
       "expected true or false"},
      {"record as true", R"J({"s3-script": {"outside-record": true}})J", "s3-script.outside-record",
       "an object such as {\"locked\": false}"},
      {"table of no pages", R"J({"s3-script": {"table": {"pages": 0}}})J", "s3-script.table.pages", "at least one page"},
      {"table too large", R"J({"s3-script": {"table": {"pages": 17}}})J", "s3-script.table.pages",
       "an integer from 0 to 0x10"},
      {"header too short", R"J({"s3-script": {"table": {"header-length": 8}}})J", "s3-script.table.header-length",
       "at least 9 bytes"},
      {"header past the table", R"J({"s3-script": {"table": {"header-length": 4097}}})J", "s3-script.table.header-length",
       "an integer from 0 to 0x1000"},
      {"script past the table", R"J({"s3-script": {"table": {"header-length": 4090, "script": "01020304050607"}}})J",
       "s3-script.table.script", "take 4097 bytes; the table's 1 page(s) hold 4096"},
      {"script not hex", R"J({"s3-script": {"table": {"script": "0G"}}})J", "s3-script.table.script",
       "expected an even number of hex digits"},
      {"SMRAM record outside SMM", R"J({"smm": "outside", "s3-script": {"smram-record": {}}})J", "s3-script.smram-record",
       "give \"smm\": \"inside\""},
      {"records without the database", R"J({"s3-script": {}, "services": {"config-database": false}})J",
       "services.config-database", "\"s3-script\" describes records shared through configuration values"},
      {"record address beside s3-script",
       R"J({"s3-script": {}, "config": [{"space": "s3-script", "token": "0x30000", "type": "uint64", "value": 0}]})J",
       "config[0].token", "come from \"s3-script\""},
      {"record address pointing anywhere",
       R"J({"config": [{"space": "s3-script", "token": "0x30001", "type": "uint64", "value": "0x1000"}]})J", "config[0]",
       "only a uint64 value 0 (no record yet)"},
      {"SMM object without where", R"J({"smm": {"variable-service": true}})J", "smm.where", "missing; expected \"outside\""},
      {"SMM where unknown", R"J({"smm": {"where": "beside"}})J", "smm.where", "expected \"outside\" or \"inside\""},
      {"SMM variable service outside SMM", R"J({"smm": {"where": "outside", "variable-service": true}})J",
       "smm.variable-service", "only an image inside SMM reaches"},
      {"unknown SMM key", R"J({"smm": {"where": "inside", "variable": true}})J", "smm.variable",
       "unknown key; expected one of where, variable-service"},
      {"lock box as text", R"J({"services": {"lock-box": "yes"}})J", "services.lock-box",
       "true, false, or an object such as {\"silent\": true}"},
      {"unknown lock-box key", R"J({"services": {"lock-box": {"quiet": true}}})J", "services.lock-box.quiet",
       "unknown key; expected one of silent"},
      {"unload handler as a number", R"J({"services": {"unload-handler": 1}})J", "services.unload-handler",
       "expected true or false"},
      {"unknown publication", R"J({"publications": {"anchor": true}})J", "publications.anchor",
       "unknown key; expected one of shared-list, startup-record, awaited"},
      {"start-up record too short", R"J({"publications": {"startup-record": {"hex": "0001"}}})J",
       "publications.startup-record.hex", "expected the record's 24 bytes, found 2"},
      {"start-up record without bytes", R"J({"publications": {"startup-record": {}}})J",
       "publications.startup-record.hex", "missing; expected the record's 24 bytes"},
      {"unknown protocol", R"J({"actions": [{"action": "install", "protocol": "ready-to-lock"}]})J", "actions[0].protocol",
       "unknown protocol \"ready-to-lock\"; expected one of dxe-ready-to-lock, smm-ready-to-lock"},
      {"SMM protocol without SMM", R"J({"actions": [{"action": "install", "protocol": "smm-boot-end-a"}]})J",
       "actions[0].protocol", "this platform has none (give \"smm\")"},
      {"install without a protocol", R"J({"actions": [{"action": "install"}]})J", "actions[0].protocol", "missing; expected one of"},
      {"exit boot services of a device", R"J({"actions": [{"action": "exit-boot-services", "device": "kbd"}]})J",
       "actions[0].device", "unknown key; expected one of action"},
      {"unloaded twice", R"J({"services": {"unload-handler": true}, "actions": [{"action": "unload"}, {"action": "unload"}]})J",
       "actions[1].action", "already unloaded at this point"},
      {"unknown action", R"J({"actions": [{"action": "lock"}]})J", "actions[0].action",
       "expected one of connect, disconnect, plug, unplug, set-variable, install, exit-boot-services, unload"},
  };
  for (const RefusalCase& C : Cases) {
    SCOPED_TRACE(C.Label);
    EXPECT_TRUE(RefusedAt(C.Json, C.Where, C.MessagePart));
  }
}

// Without "unload-handler" an unload loads with a warning. When run it is refused with
// EFI_UNSUPPORTED, runs no finaliser and withdraws nothing.
TEST(LockPointScenario, AnUnloadWithoutTheUnloadFunctionIsWarnedAboutAndRefused) {
  ScenarioLoad Load = ParseScenario(R"J({"actions": [{"action": "unload"}]})J");
  ASSERT_TRUE(Load.Value.has_value());
  ASSERT_EQ(Load.Warnings.size(), 1u);
  EXPECT_EQ(Load.Warnings[0].Where, "actions[0].action");
  EXPECT_NE(Load.Warnings[0].Message.find("no finaliser runs"), std::string::npos);
  // The scenario runs despite the warning, so the refusal shows in the action's status.
  Report R = RunScenario(*Load.Value);
  ASSERT_EQ(R.Actions.size(), 1u);
  EXPECT_EQ(R.Actions[0].Status, "EFI_UNSUPPORTED");
  EXPECT_TRUE(R.Chain.Finalisers.empty());
  EXPECT_EQ(R.PlatformEnd.Awaited, "waited for");  // nothing was withdrawn
}

// The lock point outside SMM: the driver's record is closed and locked, and the table and its
// address go into lock boxes restorable in place; a second lock point changes nothing.
TEST(LockPointRun, ReadyToLockClosesTheTableAndSavesTwoLockBoxes) {
  // Outside SMM with the lock-box service and a 16-byte script; the DXE lock point is installed
  // twice to show the second does nothing.
  Report R = RunJson(R"J({"smm": "outside", "services": {"lock-box": true},
    "s3-script": {"table": {"script": "0102030405060708090A0B0C0D0E0F10"}},
    "actions": [{"action": "install", "protocol": "dxe-ready-to-lock"},
                {"action": "install", "protocol": "dxe-ready-to-lock"}]})J");
  // Start-up creates the outside record itself and starts waiting for the DXE lock point.
  EXPECT_NE(OneLine(ChainStep(R.Chain.Initialisers, "S3BootScript").Summary)
                .find("created the outside script record (a page below 4 GiB) and published it as s3-script 0x30000; "
                      "waiting for the DXE ready-to-lock protocol (at TPL_CALLBACK"),
            std::string::npos)
      << OneLine(ChainStep(R.Chain.Initialisers, "S3BootScript").Summary);
  ASSERT_EQ(R.Actions.size(), 2u);
  const ActionReport& Lock = R.Actions[0];
  EXPECT_EQ(Lock.Status, "EFI_SUCCESS");
  // Each box is saved and then given attribute 0x1: first the table (one 4096-byte page), then its
  // 8-byte address.
  EXPECT_EQ(Requests(Lock), (std::vector<std::string>{
                                "save script-table 4096 bytes EFI_SUCCESS",
                                "set-attributes script-table attributes 0x1 (restore in place) EFI_SUCCESS",
                                "save script-table-base 8 bytes EFI_SUCCESS",
                                "set-attributes script-table-base attributes 0x1 (restore in place) EFI_SUCCESS"}));
  // Header 13 bytes and 16 of script: the end record goes at 0x1D and the header's length becomes 0x20.
  EXPECT_TRUE(Has(Lock.Platform, "outside script record: locked: no -> yes")) << OneLine(Lock.Platform);
  // 0x1D is 13 header bytes plus 16 script bytes; the 3-byte end record written there brings the
  // header's length to 0x20.
  EXPECT_TRUE(Has(Lock.Platform, "outside script record: table header's total length: 0x1D -> 0x20")) << OneLine(Lock.Platform);
  EXPECT_TRUE(Has(Lock.Platform, "outside script record: bytes after the script: 000000 -> FF0003 (the end record)"))
      << OneLine(Lock.Platform);
  EXPECT_TRUE(Has(Lock.Platform, "lock boxes saved: 0 -> 2")) << OneLine(Lock.Platform);
  // The record is already locked, so the second lock point sends no request and changes nothing.
  EXPECT_TRUE(R.Actions[1].LockBoxRequests.empty());
  EXPECT_TRUE(R.Actions[1].Platform.empty()) << OneLine(R.Actions[1].Platform);

  const ScriptRecordReading* Outside = Record(R.PlatformEnd, "outside");
  ASSERT_NE(Outside, nullptr);
  EXPECT_EQ(Outside->Origin, "created by the driver");
  EXPECT_EQ(Outside->Table, "the script table");
  EXPECT_EQ(Outside->TableLength, 0x1Du);  // the writers' length is left alone
  EXPECT_TRUE(Outside->Locked);
  // The lock point only locks; nothing here seals the boot-time part.
  EXPECT_FALSE(Outside->BootTimeSealed);
  const LockBoxReading* Table = Box(R.PlatformEnd, "script-table");
  ASSERT_NE(Table, nullptr);
  EXPECT_EQ(Table->Size, 4096u);
  EXPECT_EQ(Table->Attributes, 1u);
  EXPECT_EQ(Table->Contents, "00AA0D000020000000000000000102030405060708090A0B0C0D0E0F10FF0003, then zeros");
  const LockBoxReading* Base = Box(R.PlatformEnd, "script-table-base");
  ASSERT_NE(Base, nullptr);
  EXPECT_EQ(Base->Size, 8u);
  EXPECT_EQ(Base->Attributes, 1u);
  EXPECT_EQ(Base->Contents, "the script table's address");
  // Exactly the two boxes the lock point saved.
  EXPECT_EQ(R.PlatformEnd.LockBoxes->size(), 2u);
}

// What the lock point leaves without a table, without the lock-box service, and with a handler
// that answers nothing.
TEST(LockPointRun, TheLockPointWithoutATableOrWithoutAnAnsweringService) {
  // Each case gives the services object, the lock-box requests expected, and how many boxes exist
  // at the end; nullopt means no lock-box list at all.
  struct Case {
    const char* Label;
    const char* Services;
    std::vector<std::string> Requests;
    std::optional<size_t> Boxes;
  } Cases[] = {
      // The client refuses a save of no buffer without sending it; the handler has no box to
      // give attributes to.
      {"no table", R"J({"lock-box": true})J",
       {"set-attributes script-table attributes 0x1 (restore in place) EFI_NOT_FOUND",
        "save script-table-base 8 bytes EFI_SUCCESS",
        "set-attributes script-table-base attributes 0x1 (restore in place) EFI_SUCCESS"},
       1},
      {"no lock-box service", "{}", {}, std::nullopt},
      {"a handler that answers nothing", R"J({"lock-box": {"silent": true}})J",
       {"set-attributes script-table attributes 0x1 (restore in place) unanswered",
        "save script-table-base 8 bytes unanswered",
        "set-attributes script-table-base attributes 0x1 (restore in place) unanswered"},
       0},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    // "s3-script": {} alone gives the driver's record with no table.
    std::string Json = std::string(R"J({"services": )J") + C.Services +
                       R"J(, "s3-script": {}, "actions": [{"action": "install", "protocol": "dxe-ready-to-lock"}]})J";
    Report R = RunJson(Json.c_str());
    ASSERT_EQ(R.Actions.size(), 1u);
    EXPECT_EQ(Requests(R.Actions[0]), C.Requests);
    const ScriptRecordReading* Outside = Record(R.PlatformEnd, "outside");
    ASSERT_NE(Outside, nullptr);
    EXPECT_TRUE(Outside->Locked);  // sealing goes on whatever the lock boxes answer
    EXPECT_EQ(Outside->Table, "none");
    // No lock-box service means no lock-box list, not an empty one.
    EXPECT_EQ(R.PlatformEnd.LockBoxes.has_value(), C.Boxes.has_value());
    if (C.Boxes) EXPECT_EQ(R.PlatformEnd.LockBoxes->size(), *C.Boxes);
    // An optional equals 1u only when it holds 1, so this runs for the "no table" case alone,
    // where the address box holds 0.
    if (C.Boxes == 1u) EXPECT_EQ(Box(R.PlatformEnd, "script-table-base")->Contents, "0 (no table)");
  }
}

// Inside SMM: the SMM lock point locks the outside record and copies it into the SMRAM record;
// the first boot-end signal seals the boot-time part, the second finds it sealed.
TEST(LockPointRun, BootEndInsideSmmSealsOnce) {
  // Inside SMM, with an outside record from another module; the lock points come first, then
  // boot-end b before boot-end a.
  Report R = RunJson(R"J({"smm": "inside", "services": {"lock-box": true},
    "s3-script": {"outside-record": {}, "table": {"script": "0100080000000000FE0100"}},
    "actions": [{"action": "install", "protocol": "dxe-ready-to-lock"},
                {"action": "install", "protocol": "smm-ready-to-lock"},
                {"action": "install", "protocol": "smm-boot-end-b"},
                {"action": "install", "protocol": "smm-boot-end-a"}]})J");
  // The outside record is found, not created, and the SMRAM record is created; the wait is for the
  // SMM lock point, not the DXE one.
  EXPECT_EQ(OneLine(ChainStep(R.Chain.Initialisers, "S3BootScript").Summary),
            "found the outside script record (s3-script 0x30000); created the SMRAM record (s3-script 0x30001); the "
            "boot-end signals will seal it; waiting for the SMM ready-to-lock protocol");
  ASSERT_EQ(R.Actions.size(), 4u);
  EXPECT_TRUE(R.Actions[0].Platform.empty());  // inside SMM nothing waits for the DXE protocol
  EXPECT_EQ(R.Actions[1].Status, "");          // the SMM database reports no status
  EXPECT_TRUE(Has(R.Actions[1].Platform, "SMRAM script record: filled from the outside record: no -> yes"))
      << OneLine(R.Actions[1].Platform);
  // The first boot-end signal restores the table, then saves the boot-time part. 13 header bytes,
  // 11 script bytes and the 3-byte end record make 27 (0x1B), the length checked below.
  EXPECT_EQ(Requests(R.Actions[2]),
            (std::vector<std::string>{"restore script-table in place EFI_SUCCESS", "save script-boot-time 27 bytes EFI_SUCCESS",
                                      "save script-control 24 bytes EFI_SUCCESS",
                                      "set-attributes script-control attributes 0x1 (restore in place) EFI_SUCCESS"}));
  EXPECT_TRUE(Has(R.Actions[2].Platform, "SMRAM script record: boot-time sealed: no -> yes, length 0x1B"))
      << OneLine(R.Actions[2].Platform);
  // The second signal finds the record sealed and sends nothing.
  EXPECT_TRUE(R.Actions[3].LockBoxRequests.empty());
  EXPECT_TRUE(R.Actions[3].Platform.empty()) << OneLine(R.Actions[3].Platform);

  const ScriptRecordReading* Smram = Record(R.PlatformEnd, "SMRAM");
  ASSERT_NE(Smram, nullptr);
  EXPECT_EQ(Smram->Origin, "created by the driver");
  EXPECT_TRUE(Smram->SmramCopy && Smram->Locked && Smram->BootTimeSealed);
  EXPECT_EQ(Smram->BootTimeLength, 0x1Bu);
  EXPECT_FALSE(Smram->SavedCopy);  // set only in the saved copy
  const ScriptRecordReading* Outside = Record(R.PlatformEnd, "outside");
  ASSERT_NE(Outside, nullptr);
  EXPECT_EQ(Outside->Origin, "another module's");
  EXPECT_FALSE(Outside->BootTimeSealed);  // the SMRAM record is the one sealed
  const LockBoxReading* Control = Box(R.PlatformEnd, "script-control");
  ASSERT_NE(Control, nullptr);
  EXPECT_EQ(Control->Attributes, 1u);
  EXPECT_NE(Control->Contents.find("boot-time sealed yes (length 0x1B), saved copy yes, SMRAM copy yes"), std::string::npos)
      << Control->Contents;
  const LockBoxReading* BootTime = Box(R.PlatformEnd, "script-boot-time");
  ASSERT_NE(BootTime, nullptr);
  // Unlike script-control, the boot-time box gets no restore-in-place attribute.
  EXPECT_EQ(BootTime->Attributes, 0u);
  EXPECT_EQ(BootTime->Contents, "00AA0D00001B000000000000000100080000000000FE0100FF0003");
}

// Inside SMM the awaited protocol and the SMM variable service are each taken when installed, and
// exit-boot-services changes nothing.
TEST(LockPointRun, TheAwaitedProtocolTheSmmVariableServiceAndTheEndOfBootServices) {
  Report R = RunJson(R"J({"smm": "inside", "actions": [
    {"action": "install", "protocol": "awaited"}, {"action": "install", "protocol": "smm-variable-service"},
    {"action": "exit-boot-services"}]})J");
  // The final initialiser starts the wait for the awaited protocol at TPL_CALLBACK.
  EXPECT_NE(OneLine(ChainStep(R.Chain.Initialisers, "FinalInitialiser").Summary)
                .find("waiting for the awaited protocol (at TPL_CALLBACK, told when the awaited protocol is installed)"),
            std::string::npos);
  // With no flash variable region, variable access inside SMM depends on the SMM variable service.
  EXPECT_EQ(OneLine(ChainStep(R.Chain.Initialisers, "VariableAccess").Summary),
            "no variable region in the flash map; no variable store start (no readable region with identifier 0xFFFF); "
            "inside SMM: waiting for the SMM variable service");
  ASSERT_EQ(R.Actions.size(), 3u);
  EXPECT_EQ(R.Actions[0].Status, "EFI_SUCCESS");
  EXPECT_EQ(R.Actions[0].Platform, std::vector<std::string>{"awaited protocol: waited for -> taken"});
  EXPECT_EQ(R.Actions[1].Platform, std::vector<std::string>{"SMM variable service: waited for -> taken"});
  // Inside SMM neither exit-boot member exists.
  EXPECT_TRUE(R.Actions[2].Platform.empty()) << OneLine(R.Actions[2].Platform);

  // Outside SMM, each of the two exit-boot members records the end of boot services.
  Report Outside = RunJson(R"J({"actions": [{"action": "exit-boot-services"}]})J");
  EXPECT_EQ(Outside.Actions[0].Platform, (std::vector<std::string>{"exit boot services seen (environment): no -> yes",
                                                                   "exit boot services seen (variable access): no -> yes"}));
}

// Records other modules published are found and used; the driver creates only what is missing.
TEST(LockPointRun, RecordsFoundOrCreated) {
  // Each case gives the publications that exist before start-up, the expected start-up summaries,
  // the origins of the anchor and of the start-up record, and the awaited protocol's state at the
  // end.
  struct Case {
    const char* Label;
    const char* Json;
    const char* SharedList;
    const char* Startup;
    const char* AnchorOrigin;
    const char* RecordOrigin;
    const char* Awaited;
  } Cases[] = {
      {"the driver starts first", "{}",
       "created an empty shared list anchor and installed it on a new handle (boot-services database)",
       "created the start-up record (0000010100000000...) on a new handle", "created by the driver",
       "created by the driver", "waited for"},
      {"another module started first", R"J({"publications": {"shared-list": true, "startup-record": true, "awaited": true}})J",
       "found the shared list anchor another module published (boot-services database)",
       "found the start-up record another module published", "another module's", "another module's", "taken"},
      {"inside SMM the anchor is in the SMM database",
       R"J({"smm": "inside", "publications": {"shared-list": true}})J",
       "found the shared list anchor another module published (SMM database)",
       "created the start-up record (0000010100000000...) on a new handle", "another module's", "created by the driver",
       "waited for"},
      {"inside SMM without an anchor", R"J({"smm": "inside"})J",
       "created an empty shared list anchor and installed it on a new handle (SMM database)",
       "created the start-up record (0000010100000000...) on a new handle", "created by the driver",
       "created by the driver", "waited for"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    Report R = RunJson(C.Json);
    EXPECT_EQ(OneLine(ChainStep(R.Chain.Initialisers, "SharedList").Summary), C.SharedList);
    // Only the first summary line of the final initialiser is compared.
    EXPECT_EQ(ChainStep(R.Chain.Initialisers, "FinalInitialiser").Summary.front(), C.Startup);
    // Publication 0 is the shared list anchor and 1 the start-up record; found or created, they
    // end with the same contents.
    ASSERT_EQ(R.PlatformEnd.Publications.size(), 2u);
    EXPECT_EQ(R.PlatformEnd.Publications[0].Origin, C.AnchorOrigin);
    EXPECT_EQ(R.PlatformEnd.Publications[0].Contents, "empty (both links point at the anchor)");
    EXPECT_EQ(R.PlatformEnd.Publications[1].Origin, C.RecordOrigin);
    EXPECT_EQ(R.PlatformEnd.Publications[1].Contents, "000001010000000000000000000000000000000000000000");
    EXPECT_EQ(R.PlatformEnd.Awaited, C.Awaited);
  }

  // A record another module left is used as it is.
  Report Odd = RunJson(R"J({"publications": {"startup-record": {"hex": "AA0000000000000000000000000000000000000000000055"}}})J");
  // The given bytes come through unchanged instead of being reset to the default contents.
  EXPECT_EQ(Odd.PlatformEnd.Publications[1].Contents, "AA0000000000000000000000000000000000000000000055");
  // An awaited protocol already there is taken at once, so no wait is left open.
  Report Early = RunJson(R"J({"publications": {"awaited": true}})J");
  EXPECT_NE(OneLine(ChainStep(Early.Chain.Initialisers, "FinalInitialiser").Summary)
                .find("the awaited protocol was already installed: taken at once"),
            std::string::npos);
}

// A second module outside SMM works on the record it finds and waits for nothing: the lock point
// is the creator's to handle, and a record locked already stays as it is.
TEST(LockPointRun, AFoundScriptRecordIsNotTheDriversToSeal) {
  // A found record, whether unlocked or already locked, must come through the lock point
  // untouched.
  for (const char* Locked : {"false", "true"}) {
    SCOPED_TRACE(Locked);
    std::string Json = std::string(R"J({"services": {"lock-box": true}, "s3-script": {"outside-record": {"locked": )J") +
                       Locked + R"J(}}, "actions": [{"action": "install", "protocol": "dxe-ready-to-lock"}]})J";
    Report R = RunJson(Json.c_str());
    std::string Summary = OneLine(ChainStep(R.Chain.Initialisers, "S3BootScript").Summary);
    // A record that is already locked is noted in the summary with ", already locked".
    EXPECT_EQ(Summary, std::string("found the outside script record another module published (s3-script 0x30000)") +
                           (std::string(Locked) == "true" ? ", already locked" : ""));
    // Even with the service present, the lock point sends no lock-box request for a record the
    // driver did not create.
    EXPECT_TRUE(R.Actions[0].LockBoxRequests.empty());
    EXPECT_TRUE(R.Actions[0].Platform.empty()) << OneLine(R.Actions[0].Platform);
    const ScriptRecordReading* Outside = Record(R.PlatformEnd, "outside");
    ASSERT_NE(Outside, nullptr);
    EXPECT_EQ(Outside->Origin, "another module's");
    EXPECT_EQ(Outside->Locked, std::string(Locked) == "true");
  }
}

// With its unload function the image can be unloaded: the finalisers run then, step by step in
// the chain, and the record the driver created goes with them.
TEST(LockPointRun, UnloadRunsTheFinalisersWithTheirStatuses) {
  // With unload-handler set, unloading after exit-boot-services runs every library finaliser.
  Report R = RunJson(R"J({"services": {"unload-handler": true}, "s3-script": {},
    "actions": [{"action": "exit-boot-services"}, {"action": "unload"}]})J");
  ASSERT_EQ(R.Actions.size(), 2u);
  EXPECT_EQ(R.Actions[1].Status, "EFI_SUCCESS");
  EXPECT_EQ(R.Chain.FinalisersRan, "at action 2 (unload)");
  // One finaliser step per LibraryFinalisers entry, in that order, each returning EFI_SUCCESS.
  ASSERT_EQ(R.Chain.Finalisers.size(), LibraryFinaliserCount);
  for (size_t I = 0; I < LibraryFinaliserCount; I++) {
    EXPECT_EQ(R.Chain.Finalisers[I].Step, LibraryFinalisers[I].Name);
    EXPECT_EQ(R.Chain.Finalisers[I].Status, "EFI_SUCCESS");
  }
  EXPECT_EQ(OneLine(ChainStep(R.Chain.Finalisers, "AwaitedProtocol").Summary), "closed the wait for the awaited protocol");
  // Both exit-boot members only set their flags when boot services ended: the finalisers close
  // their events.
  EXPECT_EQ(OneLine(ChainStep(R.Chain.Finalisers, "ExitBootEvent").Summary), "closed the exit-boot event");
  EXPECT_EQ(OneLine(ChainStep(R.Chain.Finalisers, "VariableAccess").Summary),
            "closed the exit-boot member; withdrew nothing (EFI_ABORTED: not a runtime image, no "
            "pointer-conversion service)");
  EXPECT_EQ(OneLine(ChainStep(R.Chain.Finalisers, "S3BootScript").Summary),
            "closed the wait for the DXE ready-to-lock protocol; freed the outside script record's page; set s3-script "
            "0x30000 to 0x0 (EFI_SUCCESS)");
  // The unload lists three changes: the seven-step chain ran, the wait was withdrawn, and the
  // created record is gone.
  EXPECT_EQ(R.Actions[1].Platform,
            (std::vector<std::string>{"the finaliser chain ran (7 steps, in the start-up chain section)",
                                      "awaited protocol: waited for -> not waited for",
                                      "outside script record: gone (was created by the driver)"}));
  // The freed record no longer appears in the end state.
  EXPECT_TRUE(R.PlatformEnd.ScriptRecords.empty());
  // The pool figure at the end is back to its level after start-up.
  EXPECT_EQ(R.Pool.AtEnd, R.Pool.AfterStartup);
}

// A one-byte script goes through the DXE lock point, and the result is rendered as both text and
// JSON.
TEST(LockPointReport, TextAndJsonCarryTheRecordsAndLockBoxes) {
  Report R = RunJson(R"J({"services": {"lock-box": true}, "s3-script": {"table": {"script": "01"}},
    "actions": [{"action": "install", "protocol": "dxe-ready-to-lock"}]})J");
  std::string Text = RenderText(R, false);
  EXPECT_NE(Text.find("Action 1: install dxe-ready-to-lock  EFI_SUCCESS\n"), std::string::npos) << Text;
  EXPECT_NE(Text.find("  Lock-box requests sent:\n    LOCK-BOX REQUEST  NAME               DETAIL"), std::string::npos) << Text;
  EXPECT_NE(Text.find("  Platform records and waits changed:\n    outside script record: locked: no -> yes\n"), std::string::npos)
      << Text;
  size_t End = Text.find("Records, lock boxes and waits at the end\n");
  ASSERT_NE(End, std::string::npos) << Text;
  // The final-state section comes before the section on records and lock boxes.
  EXPECT_LT(Text.find("\nFinal state\n"), End);
  EXPECT_NE(Text.find("  Outside script record: created by the driver\n", End), std::string::npos) << Text.substr(End);
  // 13 header bytes and 1 script byte put the end record at 0x0E and bring the length to 0x11.
  EXPECT_NE(Text.find("  script-table       4096  0x1 (restore in place)  00AA0D0000110000000000000001FF0003, then zeros\n", End),
            std::string::npos)
      << Text.substr(End);

  nlohmann::ordered_json Json = RenderJson(R);
  const auto& Action = Json["actions"][0];
  // Four requests, as with the 16-byte script: a save and a set-attributes for the table and for
  // its address.
  ASSERT_EQ(Action["lockBoxRequests"].size(), 4u);
  EXPECT_EQ(Action["lockBoxRequests"][0]["command"], "save");
  EXPECT_EQ(Action["lockBoxRequests"][0]["name"], "script-table");
  EXPECT_EQ(Action["lockBoxRequests"][0]["status"], "EFI_SUCCESS");
  const auto& Platform = Json["final"]["platform"];
  EXPECT_EQ(Platform["scriptRecords"][0]["record"], "outside");
  EXPECT_EQ(Platform["scriptRecords"][0]["locked"], true);
  EXPECT_EQ(Platform["scriptRecords"][0]["afterScript"], "FF0003");
  EXPECT_EQ(Platform["lockBoxes"].size(), 2u);
  // script-table is the second box in the JSON list.
  EXPECT_EQ(Platform["lockBoxes"][1]["name"], "script-table");
  EXPECT_EQ(Platform["lockBoxes"][1]["attributes"], 1);
  EXPECT_EQ(Platform["publications"][1]["protocol"], "start-up record");
  // No unload ran, so finalisersRan is null.
  EXPECT_EQ(Json["chain"]["finalisersRan"], nullptr);
}

}  // namespace
