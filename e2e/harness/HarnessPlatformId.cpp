/*
 * Installs a platform-identifier service that returns the identifier given at install and counts
 * each query; PlatformIdReset zeroes both.
 */
#include "e2e/harness/HarnessPlatformId.h"

#include "e2e/harness/RunShared.h"
#include "uefi/protocol/PlatformId.h"

namespace e2e {
namespace {

UINT16 PlatformIdAnswer = 0;
UINTN PlatformIdCount = 0;

UINT16 EFIAPI PlatformIdCurrent() {
  PlatformIdCount++;
  return PlatformIdAnswer;
}

// Only the third member is served.
PlatformIdProtocol HarnessPlatformIdService = {nullptr, nullptr, PlatformIdCurrent};

}  // namespace

VOID PlatformIdReset() {
  PlatformIdAnswer = 0;
  PlatformIdCount = 0;
}

EFI_STATUS PlatformIdInstall(EFI_BOOT_SERVICES* Services, UINT16 Identifier) {
  PlatformIdAnswer = Identifier;
  return InstallOnNewHandle(Services, PlatformIdProtocol::Guid, &HarnessPlatformIdService);
}

UINTN PlatformIdCalls() { return PlatformIdCount; }

}  // namespace e2e
