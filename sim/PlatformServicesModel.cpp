#include "sim/PlatformServicesModel.h"

#include <cstring>

namespace sim {

namespace {
// The hook takes no instance, so it reaches the one installed model through this.
PlatformServicesModel* Installed = nullptr;
}  // namespace

PlatformServicesModel::PlatformServicesModel() {
  const DebugCodeConsoleHook Hook = DebugCodeConsole;
  std::memcpy(Record_.Protocol.DebugCodeConsole, &Hook, sizeof Hook);
}

PlatformServicesModel::~PlatformServicesModel() {
  if (Installed == this) Installed = nullptr;
}

void PlatformServicesModel::Install(Firmware& Fw) {
  Installed = this;
  EFI_HANDLE Handle = nullptr;
  Fw.InstallProtocol(&Handle, PlatformServicesProtocol::Guid, Protocol());
}

VOID EFIAPI PlatformServicesModel::DebugCodeConsole(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Console,
                                                    BOOLEAN Shown) {
  if (Installed != nullptr) Installed->Calls_.push_back({Console, Shown});
}

}  // namespace sim
