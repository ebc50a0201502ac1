/*
 * Holds the run's shared globals (the state with its handles and counts, the played plan, the
 * service tables) and the byte helpers each part uses in place of a library. HandleRole names a
 * handle by testing the state's handles in a fixed order, then the played devices. ReportError and
 * ReportMismatch each raise their count before writing their line.
 */
#include "e2e/harness/RunShared.h"

namespace e2e {

// Compares raw bytes, so two GUIDs match only when all sizeof(EFI_GUID) bytes agree.
bool SameGuid(const EFI_GUID& A, const EFI_GUID& B) {
  const auto* X = reinterpret_cast<const UINT8*>(&A);
  const auto* Y = reinterpret_cast<const UINT8*>(&B);
  for (UINTN Index = 0; Index < sizeof(EFI_GUID); Index++) {
    if (X[Index] != Y[Index]) return false;
  }
  return true;
}

// A Size of zero returns true without reading either pointer.
bool SameBytes(const UINT8* A, const UINT8* B, UINTN Size) {
  for (UINTN Index = 0; Index < Size; Index++) {
    if (A[Index] != B[Index]) return false;
  }
  return true;
}

VOID CopyBytes(UINT8* Destination, const UINT8* Source, UINTN Size) {
  for (UINTN Index = 0; Index < Size; Index++) Destination[Index] = Source[Index];
}

EFI_STATUS InstallOnNewHandle(EFI_BOOT_SERVICES* Services, const EFI_GUID& Guid, VOID* Interface) {
  EFI_HANDLE Handle = nullptr;
  return Services->InstallProtocolInterface(&Handle, &Guid, EFI_NATIVE_INTERFACE, Interface);
}

// Text must not be null and must end with a zero, which is not counted.
UINTN AsciiLength(const CHAR8* Text) {
  UINTN Length = 0;
  while (Text[Length] != 0) Length++;
  return Length;
}

RunState State;
const Plan* Played = nullptr;
EFI_BOOT_SERVICES* Bs = nullptr;
EFI_RUNTIME_SERVICES* Rt = nullptr;

const CHAR8* HandleRole(EFI_HANDLE Handle) {
  // Null is tested first, so a role handle still null in State never matches a null handle.
  if (Handle == nullptr) return "none";
  if (Handle == State.InBinding) return "in-binding";
  if (Handle == State.OutBinding) return "out-binding";
  if (Handle == State.Harness) return "harness";
  if (Handle == State.GraphicsDriver) return "gfx-driver";
  if (Handle == State.OtherDriver) return "other-driver";
  // Devices come after the role handles, so a handle equal to both reports its role. This needs
  // Played to be set.
  for (INT32 Index = 0; Index < PlayedDevices(); Index++) {
    if (Handle == State.Devices[Index]) return DeviceOf(Index).Name;
  }
  return "other";
}

VOID ReportError(const ReportSink& Sink, const CHAR8* What, EFI_STATUS Status) {
  State.Errors++;
  Line(Sink, "error").Field("what", What).Status("status", Status);
}

VOID ReportMismatch(const ReportSink& Sink, const CHAR8* Snapshot, const CHAR8* What,
                    const CHAR8* Detail) {
  State.Mismatches++;
  Line(Sink, "mismatch").Field("snapshot", Snapshot).Field("what", What).Field("text", Detail);
}

}  // namespace e2e
