// The image entry point: the fixed initialiser chain, the revision check, the optional unload
// function and the failure path of the driver-model publication.
#include "startup/Entry.h"
#include "core/Module.h"
#include "support/Platform.h"
#include "uefi/protocol/LoadedImage.h"

namespace {

// Shared with FakePublish. Tests set the status it returns, then read how often it ran and what
// module state it saw.
EFI_STATUS PublishedStatus = EFI_SUCCESS;
bool PublishSawModulePointers = false;
int PublishCalls = 0;

// Publication hook handed to ImageEntry through EntryConfiguration. It records whether the
// module's system-table, boot-services and runtime-services pointers already match the table the
// entry received.
EFI_STATUS FakePublish(EFI_HANDLE, EFI_SYSTEM_TABLE* SystemTable) {
  PublishCalls++;
  PublishSawModulePointers = ModuleSystemTable == SystemTable &&
                             ModuleBootServices == SystemTable->BootServices &&
                             ModuleRuntimeServices == SystemTable->RuntimeServices;
  return PublishedStatus;
}

struct EntryTest : ::testing::Test {
  sim::Firmware Firmware;
  EFI_HANDLE Image = nullptr;

  // Module state and the hook's globals are process-wide, so they are reset before each test to
  // stop one case from leaking into the next.
  void SetUp() override {
    ModuleStateReset();
    PublishedStatus = EFI_SUCCESS;
    PublishSawModulePointers = false;
    PublishCalls = 0;
    Image = Firmware.LoadImage(PlatformConsoleEntryPoint);
  }

  EFI_LOADED_IMAGE_PROTOCOL* Loaded() {
    return static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(
        Firmware.Interface(Image, EFI_LOADED_IMAGE_PROTOCOL::Guid));
  }
};

// Names that appear in both lists run in reverse order in the finalisers, so the later-initialised
// parts are torn down first. ExitBootEvent and AwaitedProtocol have no initialiser of the same
// name.
TEST(EntryChain, InitialisersRunInTheirFixedOrder) {
  std::vector<std::string> Names;
  for (UINTN Index = 0; Index < LibraryInitialiserCount; Index++) {
    Names.push_back(LibraryInitialisers[Index].Name);
  }
  EXPECT_EQ(Names, (std::vector<std::string>{"ModulePointers", "RuntimeServicesPointer", "HobList",
                                              "TscFrequency", "HiiProtocols", "DxeServices",
                                              "RuntimeImage", "SmmExitBoot", "FlashDevicePointer",
                                              "S3BootScript", "VariableAccess", "SpiController",
                                              "FlashPart", "SharedList", "FinalInitialiser"}));
  std::vector<std::string> Finalisers;
  for (UINTN Index = 0; Index < LibraryFinaliserCount; Index++) {
    Finalisers.push_back(LibraryFinalisers[Index].Name);
  }
  EXPECT_EQ(Finalisers,
            (std::vector<std::string>{"AwaitedProtocol", "SpiController", "VariableAccess",
                                      "S3BootScript", "FlashDevicePointer", "ExitBootEvent",
                                      "RuntimeImage"}));
}

TEST_F(EntryTest, ModulePointersAreSetBeforePublication) {
  // The configuration fields are the minimum revision (0 disables the check), the unload switch
  // and the publication hook.
  EntryConfiguration Configuration{0, FALSE, FakePublish};
  EXPECT_EQ(ImageEntry(Image, Firmware.SystemTable(), Configuration), EFI_SUCCESS);
  EXPECT_EQ(PublishCalls, 1);
  EXPECT_TRUE(PublishSawModulePointers);
}

// Any minimum at or below the table's revision passes. A minimum one above it returns
// EFI_INCOMPATIBLE_VERSION, and the hook never runs.
TEST_F(EntryTest, RevisionCheck) {
  const UINT32 Revision = Firmware.SystemTable()->Hdr.Revision;
  struct Case {
    const char* Label;
    UINT32 Minimum;
    EFI_STATUS Expected;
  } Cases[] = {
      {"check off", 0, EFI_SUCCESS},
      {"equal to the table", Revision, EFI_SUCCESS},
      {"below the table", Revision - 1, EFI_SUCCESS},
      {"above the table", Revision + 1, EFI_INCOMPATIBLE_VERSION},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Label);
    ModuleStateReset();
    PublishCalls = 0;
    EntryConfiguration Configuration{C.Minimum, FALSE, FakePublish};
    EXPECT_EQ(ImageEntry(Image, Firmware.SystemTable(), Configuration), C.Expected);
    bool Ran = C.Expected == EFI_SUCCESS;
    EXPECT_EQ(PublishCalls, Ran ? 1 : 0);
    // A refused image has run nothing, not even the first initialiser.
    EXPECT_EQ(ModuleSystemTable != nullptr, Ran);
  }
}

TEST_F(EntryTest, AnyRevisionIsAcceptedAsBuilt) {
  // Revision 1 would fail any nonzero minimum, so success through StartImage shows that the built
  // entry point has the check off.
  Firmware.SystemTable()->Hdr.Revision = 1;
  EXPECT_EQ(Firmware.StartImage(Image), EFI_SUCCESS);
}

EFI_STATUS EFIAPI FirmwareUnload(EFI_HANDLE) { return EFI_SUCCESS; }

// With the switch off, the Unload field keeps the value already set on the loaded image. With it
// on, ImageEntry replaces that value with ImageUnload, which returns success here.
TEST_F(EntryTest, UnloadFunctionFollowsTheSwitch) {
  Loaded()->Unload = FirmwareUnload;
  EntryConfiguration Off{0, FALSE, FakePublish};
  EXPECT_EQ(ImageEntry(Image, Firmware.SystemTable(), Off), EFI_SUCCESS);
  EXPECT_EQ(Loaded()->Unload, FirmwareUnload);

  EntryConfiguration On{0, TRUE, FakePublish};
  EXPECT_EQ(ImageEntry(Image, Firmware.SystemTable(), On), EFI_SUCCESS);
  EXPECT_EQ(Loaded()->Unload, ImageUnload);
  EXPECT_EQ(Loaded()->Unload(Image), EFI_SUCCESS);
}

TEST_F(EntryTest, FailedPublicationIsReturned) {
  PublishedStatus = EFI_DEVICE_ERROR;
  EntryConfiguration Configuration{0, FALSE, FakePublish};
  EXPECT_EQ(ImageEntry(Image, Firmware.SystemTable(), Configuration), EFI_DEVICE_ERROR);
  EXPECT_EQ(PublishCalls, 1);
}

// A warning from publication is passed back unchanged, neither raised to an error nor reduced to
// success.
TEST_F(EntryTest, WarningFromPublicationIsNotAnError) {
  PublishedStatus = EFI_WARN_STALE_DATA;
  EntryConfiguration Configuration{0, FALSE, FakePublish};
  EXPECT_EQ(ImageEntry(Image, Firmware.SystemTable(), Configuration), EFI_WARN_STALE_DATA);
}

}  // namespace
