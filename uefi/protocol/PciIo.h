// EFI_PCI_IO_PROTOCOL. The console manager only locates it on an adapter and reads who opened
// it, so the interface is opaque here.
#pragma once

#include "uefi/Base.h"

struct EFI_PCI_IO_PROTOCOL {
  static constexpr EFI_GUID Guid = {
      0x4CF5B200, 0x68B8, 0x4CA5, {0x9E, 0xEC, 0xB2, 0x3E, 0x3F, 0x50, 0x02, 0x9A}};
};
