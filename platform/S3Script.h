// The start-up and sealing side of the shared S3 boot script: the control record every writer of
// the script shares (created by the first module, found through a configuration value by the
// rest), and, at the firmware's lock points, the end record and the lock-box copies the resume
// path relies on. Outside SMM this image uses the outside-record steps; the SMM steps run when
// the same logic is loaded into SMM.
#pragma once

#include "uefi/SmmSystemTable.h"

inline constexpr EFI_GUID ScriptTokenSpaceGuid = {
    0xA1AFF049, 0xFDEB, 0x442A, {0xB3, 0x20, 0x13, 0xAB, 0x4C, 0xB7, 0x2B, 0xBC}};
inline constexpr UINTN ScriptOutsideRecordToken = 0x30000;  // shared outside SMM
inline constexpr UINTN ScriptSmramRecordToken = 0x30001;    // shared inside SMM

inline constexpr EFI_GUID DxeSmmReadyToLockProtocolGuid = {
    0x60FF8964, 0xE906, 0x41D0, {0xAF, 0xED, 0xF2, 0x41, 0xE9, 0x74, 0xE0, 0x8E}};
inline constexpr EFI_GUID SmmReadyToLockProtocolGuid = {
    0x47B7FA8C, 0xF4BD, 0x4AF6, {0x82, 0x00, 0x33, 0x30, 0x86, 0xF0, 0xD2, 0xC8}};
inline constexpr EFI_GUID SmmBootEndSignalAGuid = {
    0x296EB418, 0xC4C8, 0x4E05, {0xAB, 0x59, 0x39, 0xE8, 0xAF, 0x56, 0xF0, 0x0A}};
inline constexpr EFI_GUID SmmBootEndSignalBGuid = {
    0x85A8AB57, 0x0644, 0x4110, {0x85, 0x0F, 0x98, 0x13, 0x22, 0x04, 0x70, 0x70}};

// Lock boxes: the table memory, the record's 8-byte table base field, the boot-time part of the
// table, and the whole control record.
inline constexpr EFI_GUID ScriptTableLockBoxGuid = {
    0xAEA6B965, 0xDCF5, 0x4311, {0xB4, 0xB8, 0x0F, 0x12, 0x46, 0x44, 0x94, 0xD2}};
inline constexpr EFI_GUID ScriptTableBaseLockBoxGuid = {
    0x1810AB4A, 0x2314, 0x4DF6, {0x81, 0xEB, 0x67, 0xC6, 0xEC, 0x05, 0x85, 0x91}};
inline constexpr EFI_GUID ScriptBootTimeLockBoxGuid = {
    0xB5AF1D7A, 0xB8CF, 0x4EB3, {0x89, 0x25, 0xA8, 0x20, 0xE1, 0x6B, 0x68, 0x7D}};
inline constexpr EFI_GUID ScriptControlLockBoxGuid = {
    0x627EE2DA, 0x3BF9, 0x439B, {0x92, 0x9F, 0x2E, 0x0E, 0x6E, 0x9D, 0xBA, 0x62}};

// Shared between modules and saved in a lock box: the layout is fixed.
struct ScriptControlRecord {
  UINT64 TableBase;       // 0 while no writer has created a table
  UINT32 TableLength;     // script bytes written, without the end record
  UINT16 TablePages;      // table memory in 4096-byte pages
  UINT8 SmramCopy;        // 1 in the SMRAM record once filled from the outside record
  UINT8 BootTimeSealed;   // 1 once the boot-time part has been sealed
  UINT32 BootTimeLength;  // TableLength + 3 when sealed
  UINT8 Locked;           // 1 once the lock point has been handled
  UINT8 SavedCopy;        // 1 only in the copy saved in ScriptControlLockBoxGuid
  UINT16 Reserved;
};
static_assert(sizeof(ScriptControlRecord) == 24);
static_assert(offsetof(ScriptControlRecord, TableLength) == 8 &&
              offsetof(ScriptControlRecord, TablePages) == 12 &&
              offsetof(ScriptControlRecord, SmramCopy) == 14 &&
              offsetof(ScriptControlRecord, BootTimeSealed) == 15 &&
              offsetof(ScriptControlRecord, BootTimeLength) == 16 &&
              offsetof(ScriptControlRecord, Locked) == 20 &&
              offsetof(ScriptControlRecord, SavedCopy) == 21 &&
              offsetof(ScriptControlRecord, Reserved) == 22);

// Table facts: the header's 32-bit total length at offset 5, and the three-byte end record.
inline constexpr UINTN ScriptTableLengthOffset = 5;
inline constexpr UINT8 ScriptEndRecord[3] = {0xFF, 0x00, 0x03};

extern ScriptControlRecord* CurrentScriptRecord;  // none: this module has no script record
extern ScriptControlRecord* SmmScriptRecord;
extern EFI_SMM_SYSTEM_TABLE2* ScriptSmst;
extern EFI_EVENT ScriptReadyToLockEvent;
extern VOID* ScriptBootEndARegistration;
extern VOID* ScriptBootEndBRegistration;
extern VOID* ScriptSmmReadyToLockRegistration;
extern BOOLEAN OutsideRecordOwned;
extern BOOLEAN SmmRecordOwned;

EFI_STATUS S3ScriptInitialise(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
EFI_STATUS S3ScriptFinalise(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

// Notification functions (exposed for tests).
VOID EFIAPI ScriptReadyToLockNotify(EFI_EVENT Event, VOID* Context);
EFI_STATUS EFIAPI ScriptSmmReadyToLockNotify(const EFI_GUID* Protocol, VOID* Interface,
                                             EFI_HANDLE Handle);
EFI_STATUS EFIAPI ScriptBootTimeSealNotify(const EFI_GUID* Protocol, VOID* Interface,
                                           EFI_HANDLE Handle);

VOID S3ScriptStateReset();
