// The firmware's lock-point and boot-end signals, installable at any moment: the DXE
// ready-to-lock protocol in the boot-services database, and the SMM ready-to-lock protocol and
// the two boot-end signal protocols in the SMM database. Each installation is one more signal
// (a repeated one installs the protocol again on a new handle).
#pragma once

#include "sim/Firmware.h"
#include "sim/Smm.h"

namespace sim {

class LockPoints {
 public:
  void DxeReadyToLock(Firmware& Fw);
  void SmmReadyToLock(SmmEnvironment& Smm);
  void SmmBootEndA(SmmEnvironment& Smm);
  void SmmBootEndB(SmmEnvironment& Smm);

 private:
  // The interfaces are the implementer's choice; the driver only watches the installations.
  char Interface_ = 0;
};

}  // namespace sim
