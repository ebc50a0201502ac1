#include "console/DriverModel.h"

#include "base/Primitives.h"
#include "console/TextIn.h"
#include "console/TextOut.h"
#include "core/Module.h"

EFI_DRIVER_BINDING_PROTOCOL TextInBinding = {
    TextInSupported, TextInStart, TextInStop, ConsoleDriverVersion, nullptr, nullptr};

EFI_DRIVER_BINDING_PROTOCOL TextOutBinding = {
    TextOutSupported, TextOutStart, TextOutStop, ConsoleDriverVersion, nullptr, nullptr};

EFI_COMPONENT_NAME_PROTOCOL DriverComponentName = {GetDriverName, GetControllerName, "eng"};

EFI_COMPONENT_NAME2_PROTOCOL DriverComponentName2 = {{GetDriverName, GetControllerName, "en"}};

const DriverNameRow DriverNameTable[] = {
    {"eng;en", u"Platform Console Management Driver"},
    {nullptr, nullptr},
};

VOID DriverModelStateReset() {
  TextInBinding.ImageHandle = nullptr;
  TextInBinding.DriverBindingHandle = nullptr;
  TextOutBinding.ImageHandle = nullptr;
  TextOutBinding.DriverBindingHandle = nullptr;
}

EFI_STATUS InstallBindingWithNames(EFI_HANDLE ImageHandle, EFI_DRIVER_BINDING_PROTOCOL* Binding,
                                   EFI_HANDLE Handle, EFI_COMPONENT_NAME_PROTOCOL* ComponentName,
                                   EFI_COMPONENT_NAME2_PROTOCOL* ComponentName2,
                                   BOOLEAN SuppressName, BOOLEAN SuppressName2) {
  Binding->ImageHandle = ImageHandle;
  Binding->DriverBindingHandle = Handle;

  // One installation call per handle, with the optional pairs packed behind the binding; the
  // first absent GUID ends the list.
  const EFI_GUID* Guids[3] = {&EFI_DRIVER_BINDING_PROTOCOL::Guid, nullptr, nullptr};
  VOID* Interfaces[3] = {Binding, nullptr, nullptr};
  UINTN Count = 1;
  if (ComponentName != nullptr && !SuppressName) {
    Guids[Count] = &EFI_COMPONENT_NAME_PROTOCOL::Guid;
    Interfaces[Count++] = ComponentName;
  }
  if (ComponentName2 != nullptr && !SuppressName2) {
    Guids[Count] = &EFI_COMPONENT_NAME2_PROTOCOL::Guid;
    Interfaces[Count++] = ComponentName2;
  }
  return ModuleBootServices->InstallMultipleProtocolInterfaces(
      &Binding->DriverBindingHandle, Guids[0], Interfaces[0], Guids[1], Interfaces[1], Guids[2],
      Interfaces[2], nullptr);
}

EFI_STATUS InstallDriverModelWith(EFI_HANDLE ImageHandle, BOOLEAN SuppressName,
                                  BOOLEAN SuppressName2) {
  // A failed installation is not reported: the other binding still goes in and the image starts.
  InstallBindingWithNames(ImageHandle, &TextInBinding, ImageHandle, &DriverComponentName,
                          &DriverComponentName2, SuppressName, SuppressName2);
  InstallBindingWithNames(ImageHandle, &TextOutBinding, nullptr, &DriverComponentName,
                          &DriverComponentName2, SuppressName, SuppressName2);
  return EFI_SUCCESS;
}

EFI_STATUS InstallDriverModel(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE*) {
  return InstallDriverModelWith(ImageHandle, SuppressComponentName, SuppressComponentName2);
}

EFI_STATUS EFIAPI GetDriverName(EFI_COMPONENT_NAME_PROTOCOL* This, const CHAR8* Language,
                                const CHAR16** DriverName) {
  // The language rules follow the identity of the record, not its contents.
  return LookupNameByLanguage(Language, This->SupportedLanguages, DriverNameTable, DriverName,
                              This == &DriverComponentName ? TRUE : FALSE);
}

EFI_STATUS EFIAPI GetControllerName(EFI_COMPONENT_NAME_PROTOCOL*, EFI_HANDLE, EFI_HANDLE,
                                    const CHAR8*, const CHAR16**) {
  return EFI_UNSUPPORTED;
}

namespace {

UINTN EntryLength(const CHAR8* Entry) {
  UINTN Length = 0;
  while (Entry[Length] != 0 && Entry[Length] != ';') {
    Length++;
  }
  return Length;
}

BOOLEAN Iso639Supported(const CHAR8* Language, const CHAR8* Supported) {
  // A run of three-letter codes; only the first three characters of Language count. They are
  // compared character by character so that a shorter Language is never read past its
  // terminator, and a short last code ends the walk instead of stepping past the string's end.
  for (const CHAR8* Code = Supported;; Code += 3) {
    if (Code[0] == 0) {
      return FALSE;
    }
    if (AsciiCompareN(Code, Language, 3) == 0) {
      return TRUE;
    }
    if (Code[1] == 0 || Code[2] == 0) {
      return FALSE;
    }
  }
}

BOOLEAN Rfc4646Supported(const CHAR8* Language, const CHAR8* Supported) {
  const CHAR8* Entry = Supported;
  for (;;) {
    if (*Entry == 0) {
      return FALSE;
    }
    UINTN Length = EntryLength(Entry);
    if (AsciiCompareN(Entry, Language, Length) == 0 && Language[Length] == 0) {
      return TRUE;
    }
    Entry += Length;
    if (*Entry == 0) {
      return FALSE;
    }
    while (*Entry == ';') {
      Entry++;
    }
  }
}

}  // namespace

EFI_STATUS LookupNameByLanguage(const CHAR8* Language, const CHAR8* SupportedLanguages,
                                const DriverNameRow* Table, const CHAR16** Name,
                                BOOLEAN Iso639Mode) {
  if (Language == nullptr || Name == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (SupportedLanguages == nullptr || Table == nullptr) {
    return EFI_UNSUPPORTED;
  }
  BOOLEAN Supported = Iso639Mode ? Iso639Supported(Language, SupportedLanguages)
                                 : Rfc4646Supported(Language, SupportedLanguages);
  if (!Supported) {
    return EFI_UNSUPPORTED;
  }

  // A prefix test over each entry's length: Language may go on after the entry.
  for (const DriverNameRow* Row = Table; Row->Languages != nullptr; Row++) {
    const CHAR8* Entry = Row->Languages;
    while (*Entry != 0) {
      UINTN Length = EntryLength(Entry);
      if (AsciiCompareN(Entry, Language, Length) == 0) {
        *Name = Row->Name;
        return EFI_SUCCESS;
      }
      Entry += Length;
      while (*Entry == ';') {
        Entry++;
      }
    }
  }
  return EFI_UNSUPPORTED;
}
