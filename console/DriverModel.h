// The two driver bindings (text input, text output), the component-name protocols and their
// registration.
#pragma once

#include "uefi/protocol/ComponentName.h"
#include "uefi/protocol/DriverBinding.h"

inline constexpr UINT32 ConsoleDriverVersion = 0x0A;

// Build-time switches.
inline constexpr BOOLEAN SuppressComponentName = FALSE;
// Both switches are the defaults of InstallBindingWithNames's last two parameters, so callers that
// omit them get the built configuration.
inline constexpr BOOLEAN SuppressComponentName2 = FALSE;

extern EFI_DRIVER_BINDING_PROTOCOL TextInBinding;
extern EFI_DRIVER_BINDING_PROTOCOL TextOutBinding;
extern EFI_COMPONENT_NAME_PROTOCOL DriverComponentName;
extern EFI_COMPONENT_NAME2_PROTOCOL DriverComponentName2;

// LookupNameByLanguage takes a table of these rows as its Table argument.
struct DriverNameRow {
  const CHAR8* Languages;  // codes separated by ';'; absent in the end row
  const CHAR16* Name;
};
extern const DriverNameRow DriverNameTable[];

// Entry.cpp calls this as the publish step, after the library initialisers have set the module
// pointers.
EFI_STATUS InstallDriverModel(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

// InstallDriverModel with the suppression switches as parameters, for configurations other than
// the built one.
EFI_STATUS InstallDriverModelWith(EFI_HANDLE ImageHandle, BOOLEAN SuppressName,
                                  BOOLEAN SuppressName2);

// ImageHandle and Handle are separate parameters, so a binding can be installed on a handle other
// than the image's own.
EFI_STATUS InstallBindingWithNames(EFI_HANDLE ImageHandle, EFI_DRIVER_BINDING_PROTOCOL* Binding,
                                   EFI_HANDLE Handle, EFI_COMPONENT_NAME_PROTOCOL* ComponentName,
                                   EFI_COMPONENT_NAME2_PROTOCOL* ComponentName2,
                                   BOOLEAN SuppressName = SuppressComponentName,
                                   BOOLEAN SuppressName2 = SuppressComponentName2);

// EFIAPI gives these the firmware calling convention, because the firmware calls them through the
// protocol tables.
EFI_STATUS EFIAPI GetDriverName(EFI_COMPONENT_NAME_PROTOCOL* This, const CHAR8* Language,
                                const CHAR16** DriverName);
EFI_STATUS EFIAPI GetControllerName(EFI_COMPONENT_NAME_PROTOCOL* This,
                                    EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
                                    const CHAR8* Language, const CHAR16** ControllerName);
EFI_STATUS LookupNameByLanguage(const CHAR8* Language, const CHAR8* SupportedLanguages,
                                const DriverNameRow* Table, const CHAR16** Name,
                                BOOLEAN Iso639Mode);

VOID DriverModelStateReset();
