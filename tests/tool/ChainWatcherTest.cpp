// The start-up and finaliser chains as the report tells them for each kind of platform, step by
// step.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "startup/Entry.h"
#include "core/Module.h"
#include "platform/TscRate.h"
#include "support/ToolRun.h"
#include "tool/run/ChainWatcher.h"
#include "tool/run/PlatformServices.h"
#include "tool/report/Report.h"
#include "tool/run/Runner.h"
#include "tool/scenario/Scenario.h"

namespace {

using namespace pctool;

// Runs the empty scenario "{}" through the whole tool, then checks what each start-up step says it
// found when the platform offers nothing.
TEST(PlatformChain, AnEmptyPlatformGivesEveryStepInChainOrder) {
  Report R = RunScenario(ParseAccepted("{}"));
  // Asserted rather than expected, so that the index loop below never reads past the end of the
  // reported steps when fewer steps were recorded.
  ASSERT_EQ(R.Chain.Initialisers.size(), LibraryInitialiserCount);
  for (size_t I = 0; I < LibraryInitialiserCount; I++) {
    EXPECT_EQ(R.Chain.Initialisers[I].Step, LibraryInitialisers[I].Name);
    // Streaming the step's name labels the failure with the step whose summary came out empty.
    EXPECT_FALSE(R.Chain.Initialisers[I].Summary.empty()) << LibraryInitialisers[I].Name;
  }
  EXPECT_TRUE(R.Chain.Finalisers.empty());  // the driver was published
  EXPECT_EQ(StepSummary(InitialiserStep(R, "HobList")), "no HOB list: the firmware publishes none");
  // Held by reference into R, which lives until the end of the test, so the reference stays valid
  // for every check below.
  const ChainStepReport& Tsc = InitialiserStep(R, "TscFrequency");
  EXPECT_EQ(Tsc.Status, "EFI_SUCCESS");
  ASSERT_EQ(Tsc.Published.size(), 1u);
  // rfind with position 0 is a starts-with test; only the prefix is fixed because the rate that
  // follows it comes from a measurement.
  EXPECT_EQ(Tsc.Published[0].rfind("tsc-frequency = ", 0), 0u);
  // With no HOB and no configuration-table entry, the rate has to come from timing against the
  // 8254.
  EXPECT_NE(StepSummary(Tsc).find("from the 8254 measurement over"), std::string::npos) << StepSummary(Tsc);
  // The summary must also say that the timer, port 0x61 and the interrupt state were put back as
  // they were found.
  EXPECT_NE(StepSummary(Tsc).find("timer, port 0x61 and interrupts left as found"), std::string::npos) << StepSummary(Tsc);
  EXPECT_EQ(Tsc.Allocations, 1);  // the published rate
  // The empty scenario lists no DXE services, so this lookup fails while the chain still goes on
  // to the next step.
  EXPECT_EQ(InitialiserStep(R, "DxeServices").Status, "EFI_NOT_FOUND");
  // Every protocol a step looks for is named, each once, whether or not the tool follows it otherwise.
  EXPECT_EQ(StepSummary(InitialiserStep(R, "HiiProtocols")), "looked for hii-string (present), hii-database (present)");
  // Located lists every lookup in the order made, with whether it was present. All three are
  // absent here.
  EXPECT_EQ(InitialiserStep(R, "FinalInitialiser").Located,
            (std::vector<std::string>{"configuration database (absent)", "startup-record (absent)", "awaited (absent)"}));
  EXPECT_EQ(StepSummary(InitialiserStep(R, "RuntimeImage")),
            "boot-service image; pointer-conversion service absent, waiting for it (at TPL_CALLBACK, told when the "
            "pointer-conversion protocol is installed)");
  // The single event is the wait for the pointer-conversion protocol named in the summary above.
  EXPECT_EQ(InitialiserStep(R, "RuntimeImage").EventsCreated, 1);
  EXPECT_EQ(StepSummary(InitialiserStep(R, "SmmExitBoot")),
            "no SMM base protocol: outside SMM; exit-boot event created (at TPL_NOTIFY in the exit-boot-services group)");
  EXPECT_EQ(StepSummary(InitialiserStep(R, "FlashDevicePointer")),
            "ActiveFlashDevice not registered (EFI_ABORTED: not a runtime image, no pointer-conversion service)");
  // Comparing with an empty vector, rather than testing empty(), prints any unexpected members
  // when it fails.
  EXPECT_EQ(R.Platform.Present, std::vector<std::string>{});
  EXPECT_FALSE(R.Platform.Flash.has_value());
}

// One platform feature each, and the step whose finding it changes.
TEST(PlatformChain, EachStepTellsWhatItFound) {
  // Each case changes one platform feature and names the one step whose report that feature should
  // change.
  struct Case {
    const char* Label;
    const char* Json;
    const char* Step;
    const char* Status;
    // Matched as a substring of the step's summary, so a case gives only the wording that feature
    // produces.
    const char* SummaryPart;
  } Cases[] = {
      {"rate from a HOB", R"J({"hobs": [{"guid": "tsc-frequency", "value": 1800000000}]})J", "TscFrequency",
       "EFI_SUCCESS", "published 1,800,000,000 Hz taken from the HOB"},
      {"HOB list found", R"J({"hobs": [{"guid": "tsc-frequency", "value": 1}, {"guid": "12345678-9ABC-DEF0-1122-334455667788", "hex": ""}]})J",
       "HobList", "EFI_SUCCESS", "found the HOB list: 2 GUID HOBs (tsc-frequency, 12345678-9ABC-DEF0-1122-334455667788)"},
      {"empty HOB list", R"J({"hobs": []})J", "HobList", "EFI_SUCCESS", "found the HOB list: no HOB before its end"},
      {"rate already published", R"J({"configuration-table": [{"guid": "tsc-frequency", "value": 2400000000}]})J",
       "TscFrequency", "EFI_SUCCESS", "reused the published entry (2,400,000,000 Hz)"},
      {"timer that never counts", R"J({"timer": {"never-counts": true}})J", "TscFrequency", "EFI_DEVICE_ERROR",
       "8254 channel 2 never reached its terminal count (gave up after"},
      {"no timer at all", R"J({"timer": {"present": false}})J", "TscFrequency", "EFI_DEVICE_ERROR",
       "nothing published; no 8254 answered: port 0x61 reads as all ones, so channel 2's output was high from the start"},
      {"timer restored to the usual count", R"J({"timer": {"control-word": "0xB6", "count": "0x1234"}})J",
       "TscFrequency", "EFI_SUCCESS", "left changed: channel 2 count 0x1234 -> 0x0500"},
      {"timer in another mode keeps its mode", R"J({"timer": {"control-word": "0xB0", "count": "0xFFFF"}})J",
       "TscFrequency", "EFI_SUCCESS", "left changed: channel 2 count 0xFFFF -> 0x04A9"},
      {"DXE services", R"J({"services": {"dxe-services": {"memory-space": [
            {"base": 0, "length": "0x1000", "type": "system-memory"}, {"base": "0x1000", "length": "0x1000", "type": "reserved"}]}}})J",
       "DxeServices", "EFI_SUCCESS", "found the DXE services table (2 memory-space descriptors)"},
      {"runtime image with the service", R"J({"services": {"image": "runtime", "pointer-conversion": true}})J",
       "RuntimeImage", "EFI_SUCCESS", "runtime image; found the pointer-conversion service; registered ModulePointerConversion with it"},
      {"boot-service image with the service", R"J({"services": {"pointer-conversion": true}})J", "RuntimeImage",
       "EFI_SUCCESS", "boot-service image; found the pointer-conversion service; registered nothing (EFI_ABORTED: not a runtime image)"},
      {"runtime image without the service", R"J({"services": {"image": "runtime"}})J", "FlashDevicePointer",
       "EFI_SUCCESS", "ActiveFlashDevice not registered (EFI_ABORTED: no pointer-conversion service)"},
      {"flash pointer registered", R"J({"services": {"image": "runtime", "pointer-conversion": true}})J",
       "FlashDevicePointer", "EFI_SUCCESS", "registered ActiveFlashDevice"},
      {"outside SMM", R"J({"smm": "outside"})J", "SmmExitBoot", "EFI_SUCCESS", "outside SMM; exit-boot event created"},
      {"inside SMM", R"J({"smm": "inside"})J", "SmmExitBoot", "EFI_SUCCESS",
       "inside SMM; SMM system table from GetSmstLocation; no exit-boot event"},
      {"inside SMM, no runtime decision", R"J({"smm": "inside", "services": {"image": "runtime"}})J", "RuntimeImage",
       "EFI_SUCCESS", "inside SMM: no runtime-image decision"},
  };
  // Every case is a separate full run from its own JSON, so no state from an earlier case can make
  // a later one pass.
  for (const Case& C : Cases) {
    // Labels any failure inside this iteration with the case it came from.
    SCOPED_TRACE(C.Label);
    Report R = RunScenario(ParseAccepted(C.Json));
    // InitialiserStep looks the step up by name, so a case does not depend on where the step sits
    // in the chain.
    const ChainStepReport& S = InitialiserStep(R, C.Step);
    EXPECT_EQ(S.Status, C.Status);
    EXPECT_NE(StepSummary(S).find(C.SummaryPart), std::string::npos) << StepSummary(S);
    // Whatever a feature changes, the pool allocations counted at the end must equal those counted
    // right after start-up.
    EXPECT_EQ(R.Pool.AtEnd, R.Pool.AfterStartup);
  }
}

// Given to the entry point as its publishing routine. Its failure status makes ImageEntry fail
// with EFI_OUT_OF_RESOURCES, and that failure is what sends the chain through its finalisers.
EFI_STATUS RefusePublishing(EFI_HANDLE, EFI_SYSTEM_TABLE*) { return EFI_OUT_OF_RESOURCES; }

// The finalisers run only when the driver cannot be published; each undoes its initialiser.
TEST(PlatformChain, FinalisersTellWhatTheyUndid) {
  // One case per platform, with the expected summary of every finaliser in LibraryFinalisers
  // order.
  struct Case {
    const char* Label;
    const char* Json;
    std::vector<std::string> Summaries;
  } Cases[] = {
      // Awaited protocol, SPI controller, variable access, S3 script record, then the environment's three.
      // Without an HII database the final initialiser stops before it waits for anything.
      {"nothing registered", "{}",
       {"nothing to close",
        "withdrew nothing (EFI_ABORTED: not a runtime image, no pointer-conversion service)",
        "closed the exit-boot member; withdrew nothing (EFI_ABORTED: not a runtime image, no pointer-conversion service)",
        "nothing to withdraw", "nothing withdrawn (EFI_ABORTED: not a runtime image, no pointer-conversion service)",
        "closed the exit-boot event", "closed the wait for the pointer-conversion service"}},
      {"runtime image with the service", R"J({"services": {"image": "runtime", "pointer-conversion": true}})J",
       {"nothing to close", "withdrew ModuleFlashAreaBase, SpiBar, ModuleSpiFlash",
        "closed the exit-boot member; withdrew VariableRuntimeServices, VariableRegionBase, VariableStoreStart",
        "nothing to withdraw", "withdrew ActiveFlashDevice", "closed the exit-boot event",
        "withdrew ModulePointerConversion"}},
      {"inside SMM", R"J({"smm": "inside"})J",
       {"nothing to close",
        "withdrew nothing (EFI_ABORTED: not a runtime image, no pointer-conversion service)",
        "nothing to withdraw", "nothing to withdraw",
        "nothing withdrawn (EFI_ABORTED: not a runtime image, no pointer-conversion service)",
        "no exit-boot event to close", "nothing to undo"}},
      // The record the driver created is freed and its configuration value cleared.
      {"script record created", R"J({"s3-script": {}})J",
       {"nothing to close",
        "withdrew nothing (EFI_ABORTED: not a runtime image, no pointer-conversion service)",
        "closed the exit-boot member; withdrew nothing (EFI_ABORTED: not a runtime image, no pointer-conversion service)",
        "closed the wait for the DXE ready-to-lock protocol; freed the outside script record's page; set s3-script "
        "0x30000 to 0x0 (EFI_SUCCESS)",
        "nothing withdrawn (EFI_ABORTED: not a runtime image, no pointer-conversion service)",
        "closed the exit-boot event", "closed the wait for the pointer-conversion service"}},
      {"SMRAM record created inside SMM", R"J({"smm": "inside", "s3-script": {}})J",
       {"nothing to close",
        "withdrew nothing (EFI_ABORTED: not a runtime image, no pointer-conversion service)",
        "nothing to withdraw",
        "withdrew 3 SMM notification registration(s); freed the SMRAM record; set s3-script 0x30001 to 0x0 (EFI_SUCCESS)",
        "nothing withdrawn (EFI_ABORTED: not a runtime image, no pointer-conversion service)",
        "no exit-boot event to close", "nothing to undo"}},
  };
  // The run is assembled by hand rather than by RunScenario, so that the entry configuration can
  // carry the refusing publisher.
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    Scenario S = ParseAccepted(C.Json);
    // A fresh simulated firmware per case, so the open-event count checked at the end covers only
    // this case's events.
    sim::Firmware Fw;
    PlatformServices Services(Fw, S.Platform);
    // The watcher reads the same firmware and services. Its observer, passed in the configuration
    // below, is how the chain's steps reach Watcher.Report().
    ChainWatcher Watcher(Fw, Services);
    // Cleared before the image is loaded, so each case starts from the same module state.
    ModuleStateReset();
    EFI_HANDLE Image = Fw.LoadImage(PlatformConsoleEntryPoint);
    EntryConfiguration Configuration{0, FALSE, RefusePublishing, &Watcher.Observer()};
    // The entry point hands back the publisher's failure status unchanged.
    EXPECT_EQ(ImageEntry(Image, Fw.SystemTable(), Configuration), EFI_OUT_OF_RESOURCES);
    const ChainReport& Chain = Watcher.Report();
    // The initialisers all ran before publishing failed, so their count is still the full library
    // count.
    EXPECT_EQ(Chain.Initialisers.size(), LibraryInitialiserCount);
    // Asserted so that the indexed loop reading LibraryFinalisers[I] stays within both lists.
    ASSERT_EQ(Chain.Finalisers.size(), LibraryFinaliserCount);
    std::vector<std::string> Summaries;
    for (size_t I = 0; I < Chain.Finalisers.size(); I++) {
      // Finalisers are checked against LibraryFinalisers in the same order.
      EXPECT_EQ(Chain.Finalisers[I].Step, LibraryFinalisers[I].Name);
      Summaries.push_back(StepSummary(Chain.Finalisers[I]));
    }
    // Comparing the whole vector checks the wording of every finaliser and the order they ran in.
    EXPECT_EQ(Summaries, C.Summaries);
    // Every event the initialisers opened, such as the exit-boot event and the protocol waits,
    // must have been closed by the finalisers.
    EXPECT_EQ(Fw.OpenEventCount(), 0u);
  }
}

}  // namespace
