// Registration of the two driver bindings and the component-name protocols, and the driver-name
// lookups.
#include <set>

#include "console/DriverModel.h"
#include "startup/Entry.h"
#include "core/Module.h"
#include "platform/Publications.h"
#include "platform/TscRate.h"
#include "support/Platform.h"
#include "uefi/protocol/LoadedImage.h"

namespace {

using sim::CallKind;

// Keeps only the multiple-interface installations from the firmware's call log, in their original
// order. Tests use this to check how many handles were populated, and with which GUIDs in which
// order.
std::vector<sim::CallRecord> InstallMultipleCalls(const sim::Firmware& Firmware) {
  std::vector<sim::CallRecord> Result;
  for (const auto& Call : Firmware.Calls()) {
    if (Call.Kind == CallKind::InstallMultiple) Result.push_back(Call);
  }
  return Result;
}

// The text-input binding sits on the image handle itself. The text-output binding gets a second,
// distinct handle. Both name the image as their ImageHandle and carry version 0x0A.
TEST_F(DriverFixture, EntryPublishesBothBindingsOnTwoHandles) {
  ASSERT_EQ(Driver.EntryStatus, EFI_SUCCESS);
  EFI_HANDLE Image = Driver.ImageHandle;

  EXPECT_EQ(TextInBinding.ImageHandle, Image);
  EXPECT_EQ(TextInBinding.DriverBindingHandle, Image);
  EXPECT_EQ(TextOutBinding.ImageHandle, Image);
  ASSERT_NE(TextOutBinding.DriverBindingHandle, nullptr);
  EXPECT_NE(TextOutBinding.DriverBindingHandle, Image);
  EXPECT_EQ(TextInBinding.Version, 0x0Au);
  EXPECT_EQ(TextOutBinding.Version, 0x0Au);

  EXPECT_EQ(Firmware.Interface(Image, EFI_DRIVER_BINDING_PROTOCOL::Guid), &TextInBinding);
  EXPECT_EQ(Firmware.Interface(TextOutBinding.DriverBindingHandle, EFI_DRIVER_BINDING_PROTOCOL::Guid),
            &TextOutBinding);
  // Both handles carry the same pair of component-name records. The name2 record is compared as a
  // name-protocol pointer.
  for (EFI_HANDLE Handle : {Image, TextOutBinding.DriverBindingHandle}) {
    SCOPED_TRACE(Firmware.HandleName(Handle));
    EXPECT_EQ(Firmware.Interface(Handle, EFI_COMPONENT_NAME_PROTOCOL::Guid), &DriverComponentName);
    EXPECT_EQ(Firmware.Interface(Handle, EFI_COMPONENT_NAME2_PROTOCOL::Guid),
              static_cast<EFI_COMPONENT_NAME_PROTOCOL*>(&DriverComponentName2));
  }

  // One installation call per handle, binding first, then the two name protocols.
  auto Calls = InstallMultipleCalls(Firmware);
  // Exactly two installation calls are made, one per handle, with the image handle first.
  ASSERT_EQ(Calls.size(), 2u);
  EXPECT_EQ(Calls[0].Handle, Image);
  EXPECT_EQ(Calls[1].Handle, TextOutBinding.DriverBindingHandle);
  for (const auto& Call : Calls) {
    ASSERT_EQ(Call.Guids.size(), 3u);
    EXPECT_EQ(Call.Guids[0], EFI_DRIVER_BINDING_PROTOCOL::Guid);
    EXPECT_EQ(Call.Guids[1], EFI_COMPONENT_NAME_PROTOCOL::Guid);
    EXPECT_EQ(Call.Guids[2], EFI_COMPONENT_NAME2_PROTOCOL::Guid);
  }
}

// The live set must equal the published set exactly, so any other buffer left over from entry
// fails the test. The loaded image's Unload field also stays null after entry.
TEST_F(DriverFixture, PublicationLeavesNoPoolBehindAndNoUnloadFunction) {
  // The buffers left are the records other modules read: the published counter rate, the shared
  // list anchor and the start-up record.
  ASSERT_EQ(Firmware.LiveAllocationCount(), 3u);
  std::set<void*> Published = {
      Firmware.ConfigurationTable(TscFrequencyGuid),
      Firmware.Interface(Firmware.HandlesWith(SharedListProtocolGuid).at(0), SharedListProtocolGuid),
      Firmware.Interface(Firmware.HandlesWith(StartupRecordProtocolGuid).at(0),
                         StartupRecordProtocolGuid)};
  std::set<void*> Live;
  // The comparison is by address as a set, so allocation order does not matter but each live
  // buffer must be one of the published interfaces.
  for (const auto& [Buffer, Allocation] : Firmware.LiveAllocations()) Live.insert(Buffer);
  EXPECT_EQ(Live, Published);
  auto* Loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(
      Firmware.Interface(Driver.ImageHandle, EFI_LOADED_IMAGE_PROTOCOL::Guid));
  ASSERT_NE(Loaded, nullptr);
  EXPECT_EQ(Loaded->Unload, nullptr);
}

// Expected is the GUID list that each of the two installation calls should carry when the flagged
// name protocols are left out.
struct SuppressionCase {
  const char* Label;
  BOOLEAN SuppressName;
  BOOLEAN SuppressName2;
  std::vector<EFI_GUID> Expected;
};

TEST(DriverModel, SuppressionSwitchesShapeTheSingleInstallationCall) {
  const EFI_GUID Binding = EFI_DRIVER_BINDING_PROTOCOL::Guid;
  const EFI_GUID Name = EFI_COMPONENT_NAME_PROTOCOL::Guid;
  const EFI_GUID Name2 = EFI_COMPONENT_NAME2_PROTOCOL::Guid;
  const SuppressionCase Cases[] = {
      {"both names", FALSE, FALSE, {Binding, Name, Name2}},
      {"name suppressed", TRUE, FALSE, {Binding, Name2}},
      {"name2 suppressed", FALSE, TRUE, {Binding, Name}},
      {"both suppressed", TRUE, TRUE, {Binding}},
  };
  // Each case starts from a fresh firmware and a reset module state. It then runs the library
  // initialisers directly instead of starting the image, so InstallDriverModelWith is the only
  // installer. ClearCalls drops the initialisers' own calls from the log.
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Label);
    sim::Firmware Firmware;
    ModuleStateReset();
    EFI_HANDLE Image = Firmware.LoadImage(PlatformConsoleEntryPoint);
    RunLibraryInitialisers(Image, Firmware.SystemTable());
    Firmware.ClearCalls();

    ASSERT_EQ(InstallDriverModelWith(Image, Case.SuppressName, Case.SuppressName2), EFI_SUCCESS);

    auto Calls = InstallMultipleCalls(Firmware);
    // Suppression changes the GUID list but never the number of calls. Both handles are still
    // populated even when only the binding remains.
    ASSERT_EQ(Calls.size(), 2u);
    for (const auto& Call : Calls) {
      EXPECT_EQ(Call.Guids, Case.Expected);
      EXPECT_EQ(Call.Status, EFI_SUCCESS);
    }
    // TextOutBinding.DriverBindingHandle is shared module state filled in by the installation, so
    // it names the second handle for this case.
    for (EFI_HANDLE Handle : {Image, TextOutBinding.DriverBindingHandle}) {
      EXPECT_EQ(Firmware.HasProtocol(Handle, Name), !Case.SuppressName);
      EXPECT_EQ(Firmware.HasProtocol(Handle, Name2), !Case.SuppressName2);
    }
  }
}

// A binding already on the image handle makes the first installation fail, yet StartImage still
// returns success. The earlier interface stays, and the name protocols of that call are not added.
// The text-output binding still gets its own handle.
TEST(DriverModel, FailedInstallationOfOneBindingDoesNotStopTheOther) {
  sim::Firmware Firmware;
  ModuleStateReset();
  EFI_HANDLE Image = Firmware.LoadImage(PlatformConsoleEntryPoint);
  // Something else already put a driver binding on the image handle.
  static EFI_DRIVER_BINDING_PROTOCOL Foreign{};
  ASSERT_EQ(Firmware.InstallProtocol(&Image, EFI_DRIVER_BINDING_PROTOCOL::Guid, &Foreign),
            EFI_SUCCESS);

  EXPECT_EQ(Firmware.StartImage(Image), EFI_SUCCESS);

  EXPECT_EQ(Firmware.Interface(Image, EFI_DRIVER_BINDING_PROTOCOL::Guid), &Foreign);
  EXPECT_FALSE(Firmware.HasProtocol(Image, EFI_COMPONENT_NAME_PROTOCOL::Guid));
  ASSERT_NE(TextOutBinding.DriverBindingHandle, nullptr);
  EXPECT_EQ(Firmware.Interface(TextOutBinding.DriverBindingHandle,
                               EFI_DRIVER_BINDING_PROTOCOL::Guid),
            &TextOutBinding);
}

// WantName false passes a null output pointer, which must be refused even when the language is
// supported.
struct NameCase {
  const char* Label;
  EFI_COMPONENT_NAME_PROTOCOL* Record;
  const char* Language;
  bool WantName;
  EFI_STATUS Expected;
};

// The ISO record compares the first three letters of the request. So "engx" and "eng-US" succeed,
// while "en", "e" and an empty string fail. The RFC record matches whole entries, so only "en"
// succeeds and "en-US" or "eng" are refused.
TEST(DriverModel, DriverNameLookups) {
  EFI_COMPONENT_NAME_PROTOCOL* Iso = &DriverComponentName;
  EFI_COMPONENT_NAME_PROTOCOL* Rfc = &DriverComponentName2;
  const NameCase Cases[] = {
      {"eng through name", Iso, "eng", true, EFI_SUCCESS},
      {"longer code, three letters count", Iso, "engx", true, EFI_SUCCESS},
      {"eng-US through name", Iso, "eng-US", true, EFI_SUCCESS},
      {"en through name", Iso, "en", true, EFI_UNSUPPORTED},
      {"e through name", Iso, "e", true, EFI_UNSUPPORTED},
      {"empty through name", Iso, "", true, EFI_UNSUPPORTED},
      {"fra through name", Iso, "fra", true, EFI_UNSUPPORTED},
      {"en through name2", Rfc, "en", true, EFI_SUCCESS},
      {"eng through name2", Rfc, "eng", true, EFI_UNSUPPORTED},
      {"en-US through name2", Rfc, "en-US", true, EFI_UNSUPPORTED},
      {"e through name2", Rfc, "e", true, EFI_UNSUPPORTED},
      {"fr through name2", Rfc, "fr", true, EFI_UNSUPPORTED},
      {"absent language", Iso, nullptr, true, EFI_INVALID_PARAMETER},
      {"absent language and place", Rfc, nullptr, false, EFI_INVALID_PARAMETER},
      {"absent place, supported language", Iso, "eng", false, EFI_INVALID_PARAMETER},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Label);
    // Name starts at a sentinel so that failed lookups can be shown to leave the output untouched.
    const CHAR16* Sentinel = u"untouched";
    const CHAR16* Name = Sentinel;
    EFI_STATUS Status =
        Case.Record->GetDriverName(Case.Record, Case.Language, Case.WantName ? &Name : nullptr);
    EXPECT_EQ(Status, Case.Expected);
    if (Case.Expected == EFI_SUCCESS) {
      EXPECT_EQ(Narrow(Name), "Platform Console Management Driver");
    } else {
      EXPECT_EQ(Name, Sentinel);
    }
  }
}

TEST(DriverModel, LookupRefusesAbsentTablesAndUnlistedLanguages) {
  const CHAR16* Name = nullptr;
  // A missing supported-language string or a missing table is reported as unsupported, not as a
  // bad parameter.
  EXPECT_EQ(LookupNameByLanguage("eng", nullptr, DriverNameTable, &Name, TRUE), EFI_UNSUPPORTED);
  EXPECT_EQ(LookupNameByLanguage("eng", "eng", nullptr, &Name, TRUE), EFI_UNSUPPORTED);
  // Supported by the record but listed in no table row.
  const DriverNameRow FrenchOnly[] = {{"fra;fr", u"Pilote"}, {nullptr, nullptr}};
  // "eng" appears in the supported string "engfra", but the table's only row lists "fra;fr". A
  // language must be found in both for the lookup to succeed.
  EXPECT_EQ(LookupNameByLanguage("eng", "engfra", FrenchOnly, &Name, TRUE), EFI_UNSUPPORTED);
  EXPECT_EQ(LookupNameByLanguage("fra", "engfra", FrenchOnly, &Name, TRUE), EFI_SUCCESS);
  EXPECT_EQ(Narrow(Name), "Pilote");
  // RFC mode: entries separated by runs of ';', a trailing separator ends the walk.
  EXPECT_EQ(LookupNameByLanguage("fr", "en;;fr", FrenchOnly, &Name, FALSE), EFI_SUCCESS);
  EXPECT_EQ(LookupNameByLanguage("de", "en;fr;", FrenchOnly, &Name, FALSE), EFI_UNSUPPORTED);
  // ISO mode: a short last code ends the walk without stepping past the string.
  EXPECT_EQ(LookupNameByLanguage("fra", "engfr", FrenchOnly, &Name, TRUE), EFI_UNSUPPORTED);
}

TEST(DriverModel, ControllerNamesAreNotProvided) {
  // GetControllerName is refused even with null handles, and the output string keeps its prior
  // value.
  const CHAR16* Name = u"untouched";
  EXPECT_EQ(DriverComponentName.GetControllerName(&DriverComponentName, nullptr, nullptr, "eng",
                                                  &Name),
            EFI_UNSUPPORTED);
  EXPECT_EQ(Narrow(Name), "untouched");
}

}  // namespace
