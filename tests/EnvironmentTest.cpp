// Execution environment: the SMM test, the runtime-image decision, the pointer-conversion service
// present, arriving later or never there, the exit-boot member, SMM start-up, and the finalisers.
#include <algorithm>

#include "startup/Entry.h"
#include "flash/FlashPart.h"
#include "platform/Environment.h"
#include "sim/PointerConversion.h"
#include "sim/Smm.h"
#include "support/Module.h"

namespace {

struct EnvironmentTest : ModuleFixture {
  // Sets the code memory type that the simulated loader records, then loads an image with no entry
  // point. This lets each case steer the runtime-image decision.
  EFI_HANDLE LoadImage(EFI_MEMORY_TYPE CodeType) {
    Firmware.SetImageCodeType(CodeType);
    return Firmware.LoadImage(NoEntry);
  }
  // The three environment initialisers, in chain order.
  void Start(EFI_HANDLE Image) {
    RuntimeImageInitialise(Image, Firmware.SystemTable());
    SmmExitBootInitialise(Image, Firmware.SystemTable());
    FlashPointerInitialise(Image, Firmware.SystemTable());
  }
  // Runs the finalisers in the reverse of Start's order, so the flash device pointer is withdrawn
  // before the conversion service's own pointer.
  void Finish(EFI_HANDLE Image) {
    FlashPointerFinalise(Image, Firmware.SystemTable());
    ExitBootFinalise(Image, Firmware.SystemTable());
    RuntimeImageFinalise(Image, Firmware.SystemTable());
  }
  // Counts the open events whose notify function is the given one. Tests use it to see whether a
  // waiting notification is still registered.
  size_t EventsFor(EFI_EVENT_NOTIFY Function) const {
    auto Events = Firmware.OpenEvents();
    return std::count_if(Events.begin(), Events.end(),
                         [&](const sim::EventInfo& E) { return E.Function == Function; });
  }
};

// The first two checks use the fixture's firmware. For the inside case, the module's boot-services
// pointer is switched to a second firmware that has an in-SMM environment, and the answer follows
// that pointer.
TEST_F(EnvironmentTest, QueryInSmm) {
  EXPECT_FALSE(QueryInSmm()) << "without the SMM base protocol";
  sim::SmmEnvironment Outside(false);
  Outside.Install(Firmware);
  EXPECT_FALSE(QueryInSmm());

  sim::Firmware Other;
  ModuleBootServices = Other.BootServices();
  sim::SmmEnvironment Inside(true);
  Inside.Install(Other);
  EXPECT_TRUE(QueryInSmm());
}

// An image counts as runtime only when its loaded-image record exists and records runtime-services
// code. Runtime-services data memory does not qualify.
TEST_F(EnvironmentTest, RuntimeImageDecision) {
  sim::PointerConversionService Service;
  Service.Install(Firmware);
  struct Case {
    const char* Label;
    EFI_MEMORY_TYPE CodeType;
    bool LoadedImage;
    BOOLEAN Runtime;
  } Cases[] = {
      {"boot-service driver", EfiBootServicesCode, true, FALSE},
      {"runtime driver", EfiRuntimeServicesCode, true, TRUE},
      {"loaded as data", EfiRuntimeServicesData, true, FALSE},
      {"no loaded-image record", EfiRuntimeServicesCode, false, FALSE},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    // Clears the environment state left by the previous case before the next image is loaded.
    EnvironmentStateReset();
    EFI_HANDLE Image = LoadImage(C.CodeType);
    if (!C.LoadedImage) {
      Firmware.UninstallProtocol(Image, EFI_LOADED_IMAGE_PROTOCOL::Guid,
                                 Firmware.Interface(Image, EFI_LOADED_IMAGE_PROTOCOL::Guid));
    }
    EXPECT_EQ(RuntimeImageInitialise(Image, Firmware.SystemTable()), EFI_SUCCESS);
    EXPECT_EQ(IsRuntimeImage, C.Runtime);
    // The service is found either way; only a runtime image registers anything.
    EXPECT_NE(ModulePointerConversion, nullptr);
    // The service was already installed, so no waiting event is needed.
    EXPECT_EQ(PointerServiceEvent, nullptr);
    int Probe = 0;
    void* Pointer = &Probe;
    // Registration works only for a runtime image. Otherwise both calls return EFI_ABORTED and the
    // service records nothing.
    EXPECT_EQ(RuntimePointerRegister(&Pointer), C.Runtime ? EFI_SUCCESS : EFI_ABORTED);
    EXPECT_EQ(Service.Registered().count(&ModulePointerConversion), C.Runtime ? 1u : 0u);
    EXPECT_EQ(RuntimePointerUnregister(&Pointer), C.Runtime ? EFI_SUCCESS : EFI_ABORTED);
    // The finaliser withdraws everything, including the service's own pointer, so the registered
    // set is empty again.
    RuntimeImageFinalise(Image, Firmware.SystemTable());
    EXPECT_TRUE(Service.Registered().empty());
  }
}

// A runtime image with no conversion service installed: the image is still marked runtime, but
// both register and unregister abort.
TEST_F(EnvironmentTest, RegistrationWithoutTheServiceIsAborted) {
  EFI_HANDLE Image = LoadImage(EfiRuntimeServicesCode);
  Start(Image);
  EXPECT_TRUE(IsRuntimeImage);
  EXPECT_EQ(ModulePointerConversion, nullptr);
  void* Pointer = nullptr;
  EXPECT_EQ(RuntimePointerRegister(&Pointer), EFI_ABORTED);
  EXPECT_EQ(RuntimePointerUnregister(&Pointer), EFI_ABORTED);
}

// Start registers the service's own pointer first and then the flash device pointer. Finish
// withdraws them in reverse and closes the exit-boot event, so the open-event count returns to its
// starting value.
TEST_F(EnvironmentTest, ServicePresentAtStartIsRegisteredAndWithdrawnInOrder) {
  sim::PointerConversionService Service;
  Service.Install(Firmware);
  EFI_HANDLE Image = LoadImage(EfiRuntimeServicesCode);
  const size_t EventsBefore = Firmware.OpenEventCount();
  Start(Image);
  // The exit-boot member is the only event; nothing waits for the service.
  EXPECT_EQ(Firmware.OpenEventCount(), EventsBefore + 1);
  EXPECT_EQ(EventsFor(PointerServiceNotify), 0u);
  ASSERT_EQ(Service.Calls().size(), 2u);
  EXPECT_TRUE(Service.Calls()[0].Register);
  EXPECT_EQ(Service.Calls()[0].Address, &ModulePointerConversion);
  EXPECT_EQ(Service.Calls()[1].Address, &ActiveFlashDevice);

  Finish(Image);
  ASSERT_EQ(Service.Calls().size(), 4u);
  EXPECT_FALSE(Service.Calls()[2].Register);
  EXPECT_EQ(Service.Calls()[2].Address, &ActiveFlashDevice);
  EXPECT_FALSE(Service.Calls()[3].Register);
  EXPECT_EQ(Service.Calls()[3].Address, &ModulePointerConversion) << "the service's own last";
  EXPECT_TRUE(Service.Registered().empty());
  EXPECT_EQ(Firmware.OpenEventCount(), EventsBefore);
}

// When the service is installed later, the waiting notification picks it up, registers its pointer
// and closes its own event. It leaves PointerServiceEvent null, so the finaliser does not close
// that event a second time.
TEST_F(EnvironmentTest, ServiceArrivingLaterIsTakenThenWithdrawnNotClosedTwice) {
  EFI_HANDLE Image = LoadImage(EfiRuntimeServicesCode);
  Start(Image);
  // The first, self-triggered signal found nothing: the event keeps waiting at TPL_CALLBACK.
  ASSERT_NE(PointerServiceEvent, nullptr);
  EXPECT_EQ(ModulePointerConversion, nullptr);
  auto Events = Firmware.OpenEvents();
  auto Waiting = std::find_if(Events.begin(), Events.end(), [](const sim::EventInfo& E) {
    return E.Function == PointerServiceNotify;
  });
  ASSERT_NE(Waiting, Events.end());
  EXPECT_EQ(Waiting->NotifyTpl, TPL_CALLBACK);
  EXPECT_EQ(Waiting->NotifyProtocols, std::vector<EFI_GUID>{PointerConversionProtocol::Guid});

  sim::PointerConversionService Service;
  Service.Install(Firmware);
  EXPECT_NE(ModulePointerConversion, nullptr);
  EXPECT_EQ(PointerServiceEvent, nullptr);
  EXPECT_EQ(EventsFor(PointerServiceNotify), 0u);
  EXPECT_EQ(Service.Registered().count(&ModulePointerConversion), 1u);

  Finish(Image);
  EXPECT_TRUE(Service.Registered().empty());
}

// A boot-service image with no service present still leaves one waiting event. The finaliser has
// to close it and clear PointerServiceEvent, leaving no event open.
TEST_F(EnvironmentTest, ServiceNeverThereLeavesAnEventTheFinaliserCloses) {
  EFI_HANDLE Image = LoadImage(EfiBootServicesCode);
  Start(Image);
  EXPECT_EQ(EventsFor(PointerServiceNotify), 1u);
  Finish(Image);
  EXPECT_EQ(Firmware.OpenEventCount(), 0u);
  EXPECT_EQ(PointerServiceEvent, nullptr);
}

TEST_F(EnvironmentTest, ExitBootServicesMember) {
  EFI_HANDLE Image = LoadImage(EfiBootServicesCode);
  Start(Image);
  auto Events = Firmware.OpenEvents();
  auto Member = std::find_if(Events.begin(), Events.end(), [](const sim::EventInfo& E) {
    return E.Function == ExitBootServicesNotify;
  });
  ASSERT_NE(Member, Events.end());
  EXPECT_EQ(Member->NotifyTpl, TPL_NOTIFY);
  EXPECT_EQ(Member->Type, EVT_NOTIFY_SIGNAL);
  EXPECT_EQ(Member->Group, EfiEventExitBootServicesGuid);
  EXPECT_FALSE(ExitBootServicesSeen);

  // Inside ExitBootServices the member only sets the flag; its event stays for the finaliser.
  Firmware.ExitBootServices();
  EXPECT_TRUE(ExitBootServicesSeen);
  EXPECT_NE(ExitBootServicesEvent, nullptr);
  EXPECT_EQ(EventsFor(ExitBootServicesNotify), 1u);
  // The finaliser closes the member's event and clears the handle. A BadFreeCount of zero shows
  // that nothing was released that was not live.
  ExitBootFinalise(Image, Firmware.SystemTable());
  EXPECT_EQ(ExitBootServicesEvent, nullptr);
  EXPECT_EQ(EventsFor(ExitBootServicesNotify), 0u);
  EXPECT_EQ(Firmware.BadFreeCount(), 0u);
}

// Inside SMM, start-up records the SMST and does nothing more. It makes no runtime decision, does
// not look up the service and creates no exit-boot event, so a later ExitBootServices leaves the
// flag clear.
TEST_F(EnvironmentTest, InsideSmm) {
  sim::SmmEnvironment Smm(true);
  Smm.Install(Firmware);
  sim::PointerConversionService Service;
  Service.Install(Firmware);
  EFI_HANDLE Image = LoadImage(EfiRuntimeServicesCode);
  Start(Image);
  EXPECT_EQ(ModuleSmst, Smm.Table());
  EXPECT_FALSE(IsRuntimeImage) << "decided only outside SMM";
  EXPECT_EQ(ModulePointerConversion, nullptr) << "never looked for in SMM";
  EXPECT_EQ(ExitBootServicesEvent, nullptr);
  EXPECT_EQ(Firmware.OpenEventCount(), 0u);
  EXPECT_TRUE(Service.Calls().empty());
  Firmware.ExitBootServices();
  EXPECT_FALSE(ExitBootServicesSeen);
}

// A failing SMST lookup is returned from the initialiser. ModuleSmst stays null and no event is
// created.
TEST_F(EnvironmentTest, SmstLocationFailing) {
  sim::SmmEnvironment Smm(true);
  Smm.FailGetSmstLocation(EFI_DEVICE_ERROR);
  Smm.Install(Firmware);
  EFI_HANDLE Image = LoadImage(EfiBootServicesCode);
  EXPECT_EQ(SmmExitBootInitialise(Image, Firmware.SystemTable()), EFI_DEVICE_ERROR);
  EXPECT_EQ(ModuleSmst, nullptr);
  EXPECT_EQ(Firmware.OpenEventCount(), 0u);
}

// The full chains register eight pointers. The finalisers withdraw all of them with the service's
// own pointer last, and no event is left open.
TEST_F(EnvironmentTest, TheChainsRunTheEnvironmentStepsInTheirOrder) {
  sim::PointerConversionService Service;
  Service.Install(Firmware);
  EFI_HANDLE Image = LoadImage(EfiRuntimeServicesCode);
  RunLibraryInitialisers(Image, Firmware.SystemTable());
  // The service's own pointer, the flash part's, and the SPI layer's and variable access's three.
  EXPECT_EQ(Service.Registered().size(), 8u);
  EXPECT_EQ(Service.Registered().count(&ModulePointerConversion), 1u);
  EXPECT_EQ(Service.Registered().count(&ActiveFlashDevice), 1u);
  RunLibraryFinalisers(Image, Firmware.SystemTable());
  EXPECT_TRUE(Service.Registered().empty());
  EXPECT_EQ(Service.Calls().back().Address, &ModulePointerConversion);
  EXPECT_EQ(Firmware.OpenEventCount(), 0u);
}

}  // namespace
