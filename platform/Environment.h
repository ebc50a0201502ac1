// Which setting the image runs in (boot-service module, runtime module, or inside SMM), decided
// once at start-up, and the facts the other layers consult: the pointer-conversion service for
// runtime images, the SMM system table inside SMM, and whether boot services have been exited.
#pragma once

#include "uefi/SmmSystemTable.h"
#include "uefi/protocol/PointerConversion.h"

extern PointerConversionProtocol* ModulePointerConversion;
extern BOOLEAN IsRuntimeImage;
extern EFI_EVENT PointerServiceEvent;  // open only while the service is awaited
extern EFI_SMM_SYSTEM_TABLE2* ModuleSmst;
extern EFI_EVENT ExitBootServicesEvent;
extern BOOLEAN ExitBootServicesSeen;

// TRUE when EFI_SMM_BASE2_PROTOCOL is installed and says the caller runs in SMRAM.
BOOLEAN QueryInSmm();

// Locates EFI_SMM_BASE2_PROTOCOL and asks it for the SMM system table: the locate's error when the
// protocol is missing, else GetSmstLocation's status (an error outside SMM).
EFI_STATUS SmmSystemTableLocate(EFI_SMM_SYSTEM_TABLE2** Smst);

// Have the pointer-conversion service keep the pointer stored at PointerAddress valid (or forget
// it). EFI_ABORTED, doing nothing, without the service or in an image that is not runtime code.
EFI_STATUS RuntimePointerRegister(VOID* PointerAddress);
EFI_STATUS RuntimePointerUnregister(VOID* PointerAddress);

// Initialisers, in chain order, and finalisers, in chain order.
EFI_STATUS RuntimeImageInitialise(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
EFI_STATUS SmmExitBootInitialise(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
EFI_STATUS FlashPointerInitialise(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
EFI_STATUS FlashPointerFinalise(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
EFI_STATUS ExitBootFinalise(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
EFI_STATUS RuntimeImageFinalise(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

// Notification functions (exposed for tests).
VOID EFIAPI PointerServiceNotify(EFI_EVENT Event, VOID* Context);
VOID EFIAPI ExitBootServicesNotify(EFI_EVENT Event, VOID* Context);

VOID EnvironmentStateReset();
