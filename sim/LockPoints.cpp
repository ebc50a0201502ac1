/*
 * Each call installs one signal protocol on a new handle: the DXE one in the boot-services
 * database with no interface, the SMM ones in the SMM database all sharing one member byte's
 * address as interface.
 */
#include "sim/LockPoints.h"

#include "platform/S3Script.h"

namespace sim {

void LockPoints::DxeReadyToLock(Firmware& Fw) {
  EFI_HANDLE Handle = nullptr;
  Fw.InstallProtocol(&Handle, DxeSmmReadyToLockProtocolGuid, nullptr);
}

void LockPoints::SmmReadyToLock(SmmEnvironment& Smm) {
  Smm.InstallSmmProtocol(SmmReadyToLockProtocolGuid, &Interface_);
}

void LockPoints::SmmBootEndA(SmmEnvironment& Smm) {
  Smm.InstallSmmProtocol(SmmBootEndSignalAGuid, &Interface_);
}

void LockPoints::SmmBootEndB(SmmEnvironment& Smm) {
  Smm.InstallSmmProtocol(SmmBootEndSignalBGuid, &Interface_);
}

}  // namespace sim
