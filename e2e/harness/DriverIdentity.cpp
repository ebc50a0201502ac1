/*
 * Checks the driver's identity as the firmware sees it after start-up. BindingsOfDriver scans
 * every driver-binding handle and keeps the ones whose binding names the driver's image. It
 * records the binding on the image handle as the input binding and the other one as the output
 * binding, both in the shared State. ReportNames then queries the component-name records on those
 * two handles in both language codes, so BindingsOfDriver must run first.
 */
#include "e2e/harness/RunParts.h"
#include "e2e/harness/RunShared.h"
#include "uefi/protocol/ComponentName.h"
#include "uefi/protocol/DriverBinding.h"

namespace e2e {
namespace {

// True only when Wide holds exactly the ASCII characters of Ascii and ends where it ends: u"cn"
// matches "cn", u"cnx" fails the final terminator check, and a null Wide never matches.
bool SameAscii(const CHAR16* Wide, const CHAR8* Ascii) {
  if (Wide == nullptr) return false;
  UINTN Index = 0;
  for (; Ascii[Index] != 0; Index++) {
    if (Wide[Index] != static_cast<CHAR16>(Ascii[Index])) return false;
  }
  return Wide[Index] == 0;
}

}  // namespace

bool BindingsOfDriver(const RunContext& Context, const ReportSink& Sink) {
  UINTN Count = 0;
  EFI_HANDLE* Handles = nullptr;
  EFI_STATUS Status =
      Bs->LocateHandleBuffer(ByProtocol, &EFI_DRIVER_BINDING_PROTOCOL::Guid, nullptr, &Count, &Handles);
  if (EFI_ERROR(Status)) {
    ReportError(Sink, "locate-bindings", Status);
    return false;
  }
  UINTN Found = 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    VOID* Interface = nullptr;
    // A handle whose binding cannot be opened is skipped, not counted as an error.
    if (EFI_ERROR(Bs->OpenProtocol(Handles[Index], &EFI_DRIVER_BINDING_PROTOCOL::Guid, &Interface,
                                   State.Harness, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
      continue;
    }
    auto* Binding = static_cast<EFI_DRIVER_BINDING_PROTOCOL*>(Interface);
    if (Binding == nullptr || Binding->ImageHandle != Context.DriverImage) continue;
    Found++;
    // The text-input binding lives on the image handle, the text-output binding on a new one.
    const bool OnImage = Handles[Index] == Context.DriverImage;
    if (OnImage) {
      State.InBinding = Handles[Index];
    } else {
      State.OutBinding = Handles[Index];
    }
    Line(Sink, "binding")
        .Field("role", OnImage ? "in" : "out")
        .Field("handle", OnImage ? "image" : "new")
        .Hex("version", Binding->Version, 8);
  }
  Bs->FreePool(Handles);
  // Handles in the buffer are distinct, so two matches with both roles set means one binding on
  // the image handle and one on another handle; a third binding of the driver fails the check.
  return Found == 2 && State.InBinding != nullptr && State.OutBinding != nullptr;
}

VOID ReportNames(const ReportSink& Sink) {
  struct Query {
    const EFI_GUID* Protocol;
    const CHAR8* Name;
    const CHAR8* Language;
    bool Served;
  };
  // Each record answers its own language code and refuses the other one.
  const Query Queries[] = {
      {&EFI_COMPONENT_NAME_PROTOCOL::Guid, "cn", "eng", true},
      {&EFI_COMPONENT_NAME_PROTOCOL::Guid, "cn", "en", false},
      {&EFI_COMPONENT_NAME2_PROTOCOL::Guid, "cn2", "en", true},
      {&EFI_COMPONENT_NAME2_PROTOCOL::Guid, "cn2", "eng", false},
  };
  const EFI_HANDLE Roles[2] = {State.InBinding, State.OutBinding};
  for (EFI_HANDLE Handle : Roles) {
    const CHAR8* Role = Handle == State.InBinding ? "in" : "out";
    for (const Query& Q : Queries) {
      VOID* Interface = nullptr;
      EFI_STATUS Status = Bs->OpenProtocol(Handle, Q.Protocol, &Interface, State.Harness, nullptr,
                                           EFI_OPEN_PROTOCOL_GET_PROTOCOL);
      if (EFI_ERROR(Status) || Interface == nullptr) {
        Line(Sink, "name").Field("role", Role).Field("protocol", Q.Name).Field("lang", Q.Language)
            .Field("status", "absent");
        ReportMismatch(Sink, "start", "component-name", Q.Name);
        continue;
      }
      // Both GUIDs are read through the ComponentName layout, which ComponentName2 shares.
      auto* Record = static_cast<EFI_COMPONENT_NAME_PROTOCOL*>(Interface);
      const CHAR16* Name = nullptr;
      Status = Record->GetDriverName(Record, Q.Language, &Name);
      Line(Sink, "name")
          .Field("role", Role)
          .Field("protocol", Q.Name)
          .Field("lang", Q.Language)
          .Status("status", Status)
          .Field("languages", Record->SupportedLanguages ? Record->SupportedLanguages : "-")
          .Wide("text", EFI_ERROR(Status) ? nullptr : Name);
      // A served language must succeed with exactly DriverName; a refused one must answer
      // EFI_UNSUPPORTED, and any other error counts as a mismatch too.
      const bool Right = Q.Served ? (Status == EFI_SUCCESS && SameAscii(Name, DriverName))
                                  : Status == EFI_UNSUPPORTED;
      if (!Right) ReportMismatch(Sink, "start", "driver-name", Q.Language);
    }
  }
}

}  // namespace e2e
