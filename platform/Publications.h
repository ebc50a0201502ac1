// Meeting points between modules: a shared list anchor and the start-up record, each created by
// the first module that starts and found by every later one, and the wait for a protocol this
// image takes once another module installs it.
#pragma once

#include "base/Primitives.h"
#include "uefi/SystemTable.h"

inline constexpr EFI_GUID SharedListProtocolGuid = {
    0xF4540D21, 0x18C6, 0x4E74, {0xBC, 0x2D, 0x3C, 0x6F, 0xA0, 0x8D, 0x8B, 0xC6}};
inline constexpr EFI_GUID StartupRecordProtocolGuid = {
    0xDA8A55E4, 0x4940, 0x4AF9, {0x9F, 0x36, 0x2D, 0xB4, 0x3E, 0xC2, 0x82, 0x59}};
inline constexpr EFI_GUID AwaitedProtocolGuid = {
    0x8BFFF2C1, 0x0BB8, 0x47FD, {0x9F, 0x6A, 0xAE, 0xC1, 0x01, 0xAC, 0xBE, 0x6E}};

// Shared with other modules: the layout is fixed. What the fields mean is for the modules that
// read them; this image only creates the record with its initial values.
struct StartupRecord {
  UINT8 Byte0;  // 0
  UINT8 Byte1;  // 0
  UINT8 Byte2;  // 1
  UINT8 Byte3;  // 1
  UINT8 Byte4;  // 0
  UINT8 Reserved[3];
  UINT64 Value8;   // 0
  UINT64 Value16;  // 0
};
static_assert(sizeof(StartupRecord) == 24);
static_assert(offsetof(StartupRecord, Byte1) == 1 && offsetof(StartupRecord, Byte2) == 2 &&
              offsetof(StartupRecord, Byte3) == 3 && offsetof(StartupRecord, Byte4) == 4 &&
              offsetof(StartupRecord, Reserved) == 5 && offsetof(StartupRecord, Value8) == 8 &&
              offsetof(StartupRecord, Value16) == 16);

extern LIST_ENTRY* SharedListAnchor;
extern StartupRecord* ModuleStartupRecord;
extern EFI_EVENT AwaitedProtocolEvent;
extern VOID* AwaitedProtocolInterface;

// The first publication (an initialiser of the chain) and the second (the final initialiser's
// first action): found, or created and installed on a new handle.
EFI_STATUS SharedListPublish(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
EFI_STATUS StartupRecordPublish();
// The final initialiser's last action: wait for AwaitedProtocolGuid.
VOID AwaitedProtocolWatch();
VOID EFIAPI AwaitedProtocolNotify(EFI_EVENT Event, VOID* Context);
EFI_STATUS AwaitedProtocolFinalise(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

VOID PublicationsStateReset();
