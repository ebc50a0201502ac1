// Devices that come and go during a run: a plug installs a device the plan marked absent, an
// unplug takes one off the way its bus driver would, and a device the plan marks held is opened
// BY_DRIVER by another driver of the harness as soon as it is installed, before any connect.
// Freestanding, compiled into the harness and into the host library like every part of the run.
#pragma once

#include "uefi/Base.h"

namespace e2e {

// Installs device Index (e2e/harness/HarnessDevices.h), makes the graphics driver's opens of its parent
// and, when the plan marks it held, the other driver's BY_DRIVER opens of its console protocols.
EFI_STATUS BringDevice(INT32 Index);

// Takes device Index off: the other driver's opens and the graphics driver's opens of it (as
// parent and as child) are closed, then every protocol on the handle is uninstalled, the device
// path last, so a console driver's Stop (the firmware disconnects it when its protocol goes)
// still finds the path. The handle is forgotten. Returns the first failure, or EFI_SUCCESS.
EFI_STATUS TakeOffDevice(INT32 Index);

}  // namespace e2e
