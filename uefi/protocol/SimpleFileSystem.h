// EFI_SIMPLE_FILE_SYSTEM_PROTOCOL and EFI_FILE_PROTOCOL (revision 1 members; the revision 2
// members are kept as opaque pointers so the layout holds).
#pragma once

#include "uefi/Base.h"

// Only Open, Close and Read are typed; the other slots keep their 8 bytes so Flush stays at offset
// 80.
struct EFI_FILE_PROTOCOL {
  // This bit in OpenMode asks for read-only access.
  static constexpr UINT64 MODE_READ = 0x0000000000000001ULL;

  UINT64 Revision;
  // FileName is resolved relative to This. The new handle goes to *NewHandle and must later be
  // released with Close.
  EFI_STATUS(EFIAPI* Open)(EFI_FILE_PROTOCOL* This, EFI_FILE_PROTOCOL** NewHandle,
                           const CHAR16* FileName, UINT64 OpenMode, UINT64 Attributes);
  EFI_STATUS(EFIAPI* Close)(EFI_FILE_PROTOCOL* This);
  VOID* Delete;
  // On input *BufferSize is the buffer's capacity in bytes; on return it is the number of bytes
  // read, and 0 means the end of the file.
  EFI_STATUS(EFIAPI* Read)(EFI_FILE_PROTOCOL* This, UINTN* BufferSize, VOID* Buffer);
  VOID* Write;
  VOID* GetPosition;
  VOID* SetPosition;
  VOID* GetInfo;
  VOID* SetInfo;
  VOID* Flush;
};
static_assert(sizeof(EFI_FILE_PROTOCOL) == 88);
static_assert(offsetof(EFI_FILE_PROTOCOL, Open) == 8 && offsetof(EFI_FILE_PROTOCOL, Close) == 16 &&
              offsetof(EFI_FILE_PROTOCOL, Read) == 32 && offsetof(EFI_FILE_PROTOCOL, Flush) == 80);

struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL {
  static constexpr EFI_GUID Guid = {
      0x964E5B22, 0x6459, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

  UINT64 Revision;
  // OpenVolume yields the root directory handle, from which Open reaches every other file.
  EFI_STATUS(EFIAPI* OpenVolume)(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* This, EFI_FILE_PROTOCOL** Root);
};
static_assert(sizeof(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL) == 16);
static_assert(offsetof(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL, OpenVolume) == 8);
