// What both harness applications need to start the driver and to speak once boot services are
// gone: the driver file's device path on the harness's own volume, and a line written straight to
// the serial port. Freestanding; compiled into the harness applications only.
#pragma once

#include "uefi/SystemTable.h"
#include "uefi/protocol/DevicePath.h"

namespace e2e {

// Where both harnesses find the driver on their own volume.
inline constexpr CHAR16 DriverFileName[] = u"\\EFI\\BOOT\\PlatformConsole.efi";

// The device path of the volume Image was loaded from, then a file-path node naming the driver,
// in pool memory the caller frees; none (with Status saying why) when it cannot be built.
EFI_DEVICE_PATH_PROTOCOL* DriverFilePath(EFI_BOOT_SERVICES* Bs, EFI_HANDLE Image, EFI_STATUS* Status);

// Writes Length bytes of text to COM1 (where QEMU's -nographic console listens), line ends as
// CR LF, waiting boundedly for the transmitter each time. Uses no firmware service.
VOID SerialWrite(const CHAR8* Text, UINTN Length);

}  // namespace e2e
