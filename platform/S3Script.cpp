#include "platform/S3Script.h"

#include "base/Primitives.h"
#include "core/Module.h"
#include "core/ProtocolNotify.h"
#include "flash/Config.h"
#include "platform/Environment.h"
#include "platform/LockBox.h"

ScriptControlRecord* CurrentScriptRecord = nullptr;
ScriptControlRecord* SmmScriptRecord = nullptr;
EFI_SMM_SYSTEM_TABLE2* ScriptSmst = nullptr;
EFI_EVENT ScriptReadyToLockEvent = nullptr;
VOID* ScriptBootEndARegistration = nullptr;
VOID* ScriptBootEndBRegistration = nullptr;
VOID* ScriptSmmReadyToLockRegistration = nullptr;
BOOLEAN OutsideRecordOwned = FALSE;
BOOLEAN SmmRecordOwned = FALSE;

namespace {

ScriptControlRecord* OwnedOutsideRecord = nullptr;
VOID* ScriptReadyToLockRegistration = nullptr;

ScriptControlRecord* RecordAt(UINT64 Address) {
  return reinterpret_cast<ScriptControlRecord*>(static_cast<UINTN>(Address));
}

// Creates the outside record when no module has yet. FALSE when this module is left without a
// record: no page, or a record nobody else could find (without the configuration value to hold
// its address) or that would never be sealed (without the lock-point wait). Nothing of such a
// record stays behind.
BOOLEAN OutsideRecordPrepare() {
  if (ConfigGet64(&ScriptTokenSpaceGuid, ScriptOutsideRecordToken) != 0) {
    return TRUE;
  }
  // Resume code reads the record in 32-bit mode, so the page lies below 4 GiB.
  EFI_PHYSICAL_ADDRESS Page = 0xFFFFFFFF;
  if (EFI_ERROR(ModuleBootServices->AllocatePages(AllocateMaxAddress, EfiReservedMemoryType, 1,
                                                  &Page))) {
    return FALSE;
  }
  ScriptControlRecord* Record = RecordAt(Page);
  MemZero(Record, sizeof *Record);
  if (EFI_ERROR(ConfigSet64(&ScriptTokenSpaceGuid, ScriptOutsideRecordToken, Page))) {
    ModuleBootServices->FreePages(Page, 1);
    return FALSE;
  }
  OutsideRecordOwned = TRUE;
  OwnedOutsideRecord = Record;
  CurrentScriptRecord = Record;
  // Signalled at once: when the lock point has already passed, the table is sealed right away.
  ScriptReadyToLockEvent =
      CreateProtocolNotifyEvent(&DxeSmmReadyToLockProtocolGuid, TPL_CALLBACK,
                                ScriptReadyToLockNotify, nullptr, &ScriptReadyToLockRegistration);
  // No wait: the record is kept only when the signal at creation already sealed it.
  if (ScriptReadyToLockEvent == nullptr && Record->Locked != 1) {
    ConfigSet64(&ScriptTokenSpaceGuid, ScriptOutsideRecordToken, 0);
    ModuleBootServices->FreePages(Page, 1);
    OutsideRecordOwned = FALSE;
    OwnedOutsideRecord = nullptr;
    CurrentScriptRecord = nullptr;
    return FALSE;
  }
  return TRUE;
}

// The SMRAM record, created when no module inside SMM has yet; none when it cannot be.
ScriptControlRecord* SmramRecordPrepare(EFI_SMM_SYSTEM_TABLE2* Smst) {
  const UINT64 Address = ConfigGet64(&ScriptTokenSpaceGuid, ScriptSmramRecordToken);
  if (Address != 0) {
    return RecordAt(Address);
  }
  VOID* Buffer = nullptr;
  if (EFI_ERROR(Smst->SmmAllocatePool(EfiRuntimeServicesData, sizeof(ScriptControlRecord),
                                      &Buffer)) ||
      Buffer == nullptr) {
    return nullptr;
  }
  MemZero(Buffer, sizeof(ScriptControlRecord));
  if (EFI_ERROR(ConfigSet64(&ScriptTokenSpaceGuid, ScriptSmramRecordToken,
                            reinterpret_cast<UINT64>(Buffer)))) {
    Smst->SmmFreePool(Buffer);
    return nullptr;
  }
  SmmRecordOwned = TRUE;
  // The owner seals the boot-time part for every module inside SMM.
  Smst->SmmRegisterProtocolNotify(&SmmBootEndSignalAGuid, ScriptBootTimeSealNotify,
                                  &ScriptBootEndARegistration);
  Smst->SmmRegisterProtocolNotify(&SmmBootEndSignalBGuid, ScriptBootTimeSealNotify,
                                  &ScriptBootEndBRegistration);
  return static_cast<ScriptControlRecord*>(Buffer);
}

// Ends the script with the end record and puts the closed length into the table header. The
// record's own length stays as the writers left it. A table whose length leaves no room for the
// end record in its pages is not written to.
VOID ScriptTableClose(const ScriptControlRecord* Record) {
  if (Record->TableBase == 0) {
    return;
  }
  const UINT64 Capacity = static_cast<UINT64>(Record->TablePages) * EFI_PAGE_SIZE;
  const UINT64 Closed = static_cast<UINT64>(Record->TableLength) + sizeof ScriptEndRecord;
  if (Closed > Capacity || Capacity < ScriptTableLengthOffset + sizeof(UINT32)) {
    return;
  }
  UINT8* Table = reinterpret_cast<UINT8*>(static_cast<UINTN>(Record->TableBase));
  MemCopy(Table + Record->TableLength, ScriptEndRecord, sizeof ScriptEndRecord);
  const UINT32 Length = static_cast<UINT32>(Closed);
  MemCopy(Table + ScriptTableLengthOffset, &Length, sizeof Length);
}

// The lock point: runs once per record, however many modules see it.
VOID ScriptLockPoint() {
  VOID* Interface = nullptr;
  if (EFI_ERROR(ModuleBootServices->LocateProtocol(&DxeSmmReadyToLockProtocolGuid, nullptr,
                                                   &Interface))) {
    return;
  }
  ScriptControlRecord* Record = CurrentScriptRecord;
  if (Record == nullptr || Record->Locked == 1) {
    return;
  }
  ScriptTableClose(Record);
  Record->Locked = 1;
  // Failures (no table yet, no SMM communication) leave the resume path without that copy; the
  // next save is still attempted.
  LockBoxSave(&ScriptTableLockBoxGuid, reinterpret_cast<VOID*>(static_cast<UINTN>(Record->TableBase)),
              static_cast<UINTN>(Record->TablePages) * EFI_PAGE_SIZE);
  LockBoxSetAttributes(&ScriptTableLockBoxGuid, LockBoxRestoreInPlace);
  LockBoxSave(&ScriptTableBaseLockBoxGuid, &Record->TableBase, sizeof Record->TableBase);
  LockBoxSetAttributes(&ScriptTableBaseLockBoxGuid, LockBoxRestoreInPlace);
}

VOID SmmRegistrationWithdraw(const EFI_GUID* Protocol, VOID** Registration) {
  if (*Registration != nullptr) {
    ScriptSmst->SmmRegisterProtocolNotify(Protocol, nullptr, Registration);
    *Registration = nullptr;
  }
}

}  // namespace

VOID S3ScriptStateReset() {
  CurrentScriptRecord = nullptr;
  SmmScriptRecord = nullptr;
  ScriptSmst = nullptr;
  ScriptReadyToLockEvent = nullptr;
  ScriptBootEndARegistration = nullptr;
  ScriptBootEndBRegistration = nullptr;
  ScriptSmmReadyToLockRegistration = nullptr;
  OutsideRecordOwned = FALSE;
  SmmRecordOwned = FALSE;
  OwnedOutsideRecord = nullptr;
  ScriptReadyToLockRegistration = nullptr;
}

VOID EFIAPI ScriptReadyToLockNotify(EFI_EVENT, VOID*) { ScriptLockPoint(); }

EFI_STATUS EFIAPI ScriptBootTimeSealNotify(const EFI_GUID*, VOID*, EFI_HANDLE) {
  ScriptControlRecord* Record = CurrentScriptRecord;
  if (Record == nullptr || Record->BootTimeSealed == 1) {
    return EFI_SUCCESS;
  }
  // The script with its end record. A table's saved part never reaches past its pages (the end
  // record is left out when it did not fit); without a table nothing is saved from it, and the
  // length stays what the resume path expects of an empty script.
  const UINT64 Closed = static_cast<UINT64>(Record->TableLength) + sizeof ScriptEndRecord;
  const UINT64 Capacity = static_cast<UINT64>(Record->TablePages) * EFI_PAGE_SIZE;
  const BOOLEAN Capped = Record->TableBase != 0 && Closed > Capacity;
  Record->BootTimeLength = static_cast<UINT32>(Capped ? Capacity : Closed);
  // The table goes back to what was saved at the lock point before its boot-time part is kept.
  LockBoxRestore(&ScriptTableLockBoxGuid, nullptr, nullptr);
  LockBoxSave(&ScriptBootTimeLockBoxGuid,
              reinterpret_cast<VOID*>(static_cast<UINTN>(Record->TableBase)),
              Record->BootTimeLength);
  Record->BootTimeSealed = 1;
  Record->SavedCopy = 1;
  LockBoxSave(&ScriptControlLockBoxGuid, Record, sizeof *Record);
  LockBoxSetAttributes(&ScriptControlLockBoxGuid, LockBoxRestoreInPlace);
  Record->SavedCopy = 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ScriptSmmReadyToLockNotify(const EFI_GUID*, VOID*, EFI_HANDLE) {
  if (SmmScriptRecord == CurrentScriptRecord) {
    return EFI_SUCCESS;
  }
  ScriptLockPoint();
  if (SmmScriptRecord->TableBase == 0 && CurrentScriptRecord != nullptr) {
    MemCopy(SmmScriptRecord, CurrentScriptRecord, sizeof *SmmScriptRecord);
    SmmScriptRecord->SmramCopy = 1;
  }
  // From here on this module seals the SMRAM record.
  CurrentScriptRecord = SmmScriptRecord;
  return EFI_SUCCESS;
}

EFI_STATUS S3ScriptInitialise(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  if (!QueryInSmm() && !OutsideRecordPrepare()) {
    return EFI_SUCCESS;
  }
  CurrentScriptRecord = RecordAt(ConfigGet64(&ScriptTokenSpaceGuid, ScriptOutsideRecordToken));

  // Outside SMM this ends here: there is no SMM system table to be had.
  EFI_SMM_SYSTEM_TABLE2* Smst = nullptr;
  if (EFI_ERROR(SmmSystemTableLocate(&Smst)) || Smst == nullptr) {
    return EFI_SUCCESS;
  }
  ScriptSmst = Smst;
  ScriptControlRecord* Smram = SmramRecordPrepare(Smst);
  if (Smram == nullptr) {
    CurrentScriptRecord = nullptr;
    return EFI_SUCCESS;
  }
  SmmScriptRecord = Smram;
  // Every module inside SMM moves to the SMRAM record at the lock point, not only its owner.
  Smst->SmmRegisterProtocolNotify(&SmmReadyToLockProtocolGuid, ScriptSmmReadyToLockNotify,
                                  &ScriptSmmReadyToLockRegistration);
  return EFI_SUCCESS;
}

EFI_STATUS S3ScriptFinalise(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  if (ScriptReadyToLockEvent != nullptr) {
    ModuleBootServices->CloseEvent(ScriptReadyToLockEvent);
    ScriptReadyToLockEvent = nullptr;
  }
  if (ScriptSmst != nullptr) {
    SmmRegistrationWithdraw(&SmmBootEndSignalAGuid, &ScriptBootEndARegistration);
    SmmRegistrationWithdraw(&SmmBootEndSignalBGuid, &ScriptBootEndBRegistration);
    SmmRegistrationWithdraw(&SmmReadyToLockProtocolGuid, &ScriptSmmReadyToLockRegistration);
  }
  if (OutsideRecordOwned) {
    if (CurrentScriptRecord == OwnedOutsideRecord) {
      CurrentScriptRecord = nullptr;
    }
    ModuleBootServices->FreePages(reinterpret_cast<EFI_PHYSICAL_ADDRESS>(OwnedOutsideRecord), 1);
    ConfigSet64(&ScriptTokenSpaceGuid, ScriptOutsideRecordToken, 0);
    OutsideRecordOwned = FALSE;
    OwnedOutsideRecord = nullptr;
  }
  if (ScriptSmst != nullptr && SmmRecordOwned) {
    if (CurrentScriptRecord == SmmScriptRecord) {
      CurrentScriptRecord = nullptr;
    }
    ScriptSmst->SmmFreePool(SmmScriptRecord);
    ConfigSet64(&ScriptTokenSpaceGuid, ScriptSmramRecordToken, 0);
    SmmRecordOwned = FALSE;
    SmmScriptRecord = nullptr;
  }
  return EFI_SUCCESS;
}
