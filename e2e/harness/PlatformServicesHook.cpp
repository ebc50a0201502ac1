/*
 * Serves a platform services protocol whose only filled entry is the debug-code console hook, and
 * records each call made through it. Install clears the record, then installs the protocol on a
 * new handle only when the plan's screen asks for platform services. The recorded calls are read
 * back later through PlatformServicesHookCalls.
 */
#include "e2e/harness/PlatformServicesHook.h"

#include "e2e/harness/RunShared.h"
#include "uefi/protocol/PlatformServices.h"

namespace e2e {
namespace {

struct PlatformServicesHookState {
  PlatformServicesCall Calls[MaxPlatformServicesCalls];
  UINTN CallCount;
};
PlatformServicesHookState HookState;
PlatformServicesProtocol HookProtocol;

VOID EFIAPI HookDebugCodeConsole(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Console, BOOLEAN Shown) {
  // Calls past MaxPlatformServicesCalls are dropped silently, so the count never exceeds the
  // array.
  if (HookState.CallCount < MaxPlatformServicesCalls) HookState.Calls[HookState.CallCount++] = {Console, Shown};
}

}  // namespace

VOID PlatformServicesHookReset() {
  Clear(HookState);
}

EFI_STATUS PlatformServicesHookInstall(EFI_BOOT_SERVICES* Services, const PlanScreen& Screen) {
  // Reset runs even when nothing is installed, so a plan without the hook reports zero calls
  // rather than an earlier run's.
  PlatformServicesHookReset();
  if (!Screen.PlatformServices) return EFI_SUCCESS;
  // The hook sits at an unaligned offset: stored byte by byte.
  const DebugCodeConsoleHook Hook = HookDebugCodeConsole;
  const auto* From = reinterpret_cast<const UINT8*>(&Hook);
  for (UINTN Index = 0; Index < sizeof Hook; Index++) HookProtocol.DebugCodeConsole[Index] = From[Index];
  return InstallOnNewHandle(Services, PlatformServicesProtocol::Guid, &HookProtocol);
}

const PlatformServicesCall* PlatformServicesHookCalls(UINTN* Count) {
  *Count = HookState.CallCount;
  return HookState.Calls;
}

}  // namespace e2e
