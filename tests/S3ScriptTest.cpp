// S3 boot-script record: created or found outside SMM, the lock point before and after the
// protocol, repeated signals, the SMRAM record and its hand-over, boot-time sealing, the
// finaliser, and a module left without a record when it cannot have one.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/LockBox.h"
#include "platform/S3Script.h"
#include "sim/ConfigDatabase.h"
#include "sim/LockBoxService.h"
#include "sim/LockPoints.h"
#include "sim/ScriptTable.h"
#include "sim/Smm.h"
#include "support/Module.h"

namespace {

// Every test starts with both script tokens at 0, meaning no module has a record yet, plus a
// lock-box service. Token reads a value without a null check, so the token must already exist,
// which SetUp guarantees. ReadyToLockEvents counts open waits for the DXE lock point with
// ScriptReadyToLockNotify at TPL_CALLBACK.
struct S3ScriptTest : ModuleFixture {
  sim::ConfigDatabase Config;
  sim::LockBoxService LockBoxes;
  sim::LockPoints Signals;

  void SetUp() override {
    ModuleFixture::SetUp();
    Config.Put64(ScriptTokenSpaceGuid, ScriptOutsideRecordToken, 0);
    Config.Put64(ScriptTokenSpaceGuid, ScriptSmramRecordToken, 0);
    Config.Install(Firmware);
    LockBoxes.Install(Firmware);
  }
  uint64_t Token(UINTN Number) const {
    return Config.Find(ScriptTokenSpaceGuid, Number)->Number;
  }
  size_t ReadyToLockEvents() const {
    auto Events = Firmware.OpenEvents();
    return std::count_if(Events.begin(), Events.end(), [](const sim::EventInfo& E) {
      return E.Function == ScriptReadyToLockNotify && E.NotifyTpl == TPL_CALLBACK &&
             E.NotifyProtocols == std::vector<EFI_GUID>{DxeSmmReadyToLockProtocolGuid};
    });
  }
  // The initialiser returns success even when it keeps no record, so tests judge the outcome by
  // module state and not by the status alone.
  void Start() { EXPECT_EQ(S3ScriptInitialise(nullptr, Firmware.SystemTable()), EFI_SUCCESS); }
};

// Another module's record, in host memory, as if it had started first.
struct ForeignRecord {
  // The record is zero-initialised, so Locked, TableBase and TableLength all start at 0.
  alignas(8) ScriptControlRecord Record{};
};

// The first module outside SMM allocates one page, fills the outside token with its address, owns
// the page and opens one lock-point wait. It has no SMM table and makes no lock-box request yet.
TEST_F(S3ScriptTest, FirstModuleCreatesTheRecordBelow4GiB) {
  Start();
  ASSERT_NE(CurrentScriptRecord, nullptr);
  const uint64_t Address = reinterpret_cast<uint64_t>(CurrentScriptRecord);
  EXPECT_EQ(Token(ScriptOutsideRecordToken), Address);
  EXPECT_EQ(Address % EFI_PAGE_SIZE, 0u);
  // Address + 4095 must not exceed 0xFFFFFFFF, so the whole page lies below 4 GiB. For example, a
  // page at 0xFFFFF000 ends exactly at the limit.
  EXPECT_LE(Address + EFI_PAGE_SIZE - 1, 0xFFFFFFFFull);
  EXPECT_EQ(Firmware.LivePageAllocationCount(), 1u);
  const uint8_t Zero[24] = {};
  EXPECT_EQ(std::memcmp(CurrentScriptRecord, Zero, 24), 0);
  EXPECT_TRUE(OutsideRecordOwned);
  EXPECT_EQ(ReadyToLockEvents(), 1u);
  EXPECT_NE(ScriptReadyToLockEvent, nullptr);
  EXPECT_EQ(ScriptSmst, nullptr);
  EXPECT_TRUE(LockBoxes.Requests().empty()) << "the lock point has not come";
}

// A nonzero token means another module made the record. This module adopts it without owning it,
// allocates no page and opens no wait.
TEST_F(S3ScriptTest, LaterModuleFindsTheRecord) {
  ForeignRecord Other;
  Config.Put64(ScriptTokenSpaceGuid, ScriptOutsideRecordToken,
               reinterpret_cast<uint64_t>(&Other.Record));
  Start();
  EXPECT_EQ(CurrentScriptRecord, &Other.Record);
  EXPECT_FALSE(OutsideRecordOwned);
  EXPECT_EQ(Firmware.LivePageAllocationCount(), 0u);
  EXPECT_EQ(ReadyToLockEvents(), 0u);
  EXPECT_EQ(ScriptReadyToLockEvent, nullptr);
}

// When the firmware will not register the lock-point wait, the one signal at creation still runs:
// a lock point already passed seals the record, which is then kept; otherwise there is no wait
// and the module keeps no record.
TEST_F(S3ScriptTest, LockPointWaitThatCannotBeRegistered) {
  // The lock point has already passed before Start, so the creation signal seals the record. The
  // record is then kept even though registering the wait fails.
  Signals.DxeReadyToLock(Firmware);
  Firmware.FailAllocation(3);  // the page, the event, then its registration
  Start();
  Firmware.FailAllocation(0);
  ASSERT_NE(CurrentScriptRecord, nullptr);
  EXPECT_EQ(CurrentScriptRecord->Locked, 1);
  EXPECT_EQ(Token(ScriptOutsideRecordToken), reinterpret_cast<uint64_t>(CurrentScriptRecord));
  EXPECT_NE(LockBoxes.Find(ScriptTableBaseLockBoxGuid), nullptr);
  EXPECT_EQ(ReadyToLockEvents(), 0u);
  EXPECT_EQ(ScriptReadyToLockEvent, nullptr);
}

// With the same failure and no lock point yet, nothing seals the record. The page is released and
// the token returns to 0.
TEST_F(S3ScriptTest, UnregisteredWaitBeforeTheLockPointKeepsNoRecord) {
  Firmware.FailAllocation(3);
  Start();
  Firmware.FailAllocation(0);
  EXPECT_EQ(CurrentScriptRecord, nullptr);
  EXPECT_EQ(Token(ScriptOutsideRecordToken), 0u);
  EXPECT_EQ(Firmware.LivePageAllocationCount(), 0u);
  EXPECT_EQ(ReadyToLockEvents(), 0u);
}

// The lock point is tried both before and after the module starts, each time on a fresh firmware,
// configuration database and lock-box service.
TEST_F(S3ScriptTest, LockPointClosesTheTableOnce) {
  struct Case {
    const char* Label;
    bool ProtocolFirst;  // the lock point has passed when the module starts
  } Cases[] = {{"protocol installed later", false}, {"protocol installed first", true}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    sim::Firmware Fw;
    ModuleStateReset();
    ModuleBootServices = Fw.BootServices();
    sim::ConfigDatabase Db;
    Db.Put64(ScriptTokenSpaceGuid, ScriptOutsideRecordToken, 0);
    Db.Install(Fw);
    sim::LockBoxService Boxes;
    Boxes.Install(Fw);
    if (C.ProtocolFirst) Signals.DxeReadyToLock(Fw);
    ASSERT_EQ(S3ScriptInitialise(nullptr, Fw.SystemTable()), EFI_SUCCESS);
    ScriptControlRecord* Record = CurrentScriptRecord;
    ASSERT_NE(Record, nullptr);
    if (C.ProtocolFirst) {
      // Sealed at once with no table: only the table base (0) is kept.
      EXPECT_EQ(Record->Locked, 1);
      ASSERT_NE(Boxes.Find(ScriptTableBaseLockBoxGuid), nullptr);
      EXPECT_EQ(Boxes.Find(ScriptTableBaseLockBoxGuid)->Bytes, std::vector<uint8_t>(8, 0));
      EXPECT_EQ(Boxes.Find(ScriptTableBaseLockBoxGuid)->Attributes, LockBoxRestoreInPlace);
      EXPECT_EQ(Boxes.Find(ScriptTableLockBoxGuid), nullptr) << "a save of no table is refused";
      continue;
    }
    EXPECT_EQ(Record->Locked, 0) << "the signal at creation finds no protocol";
    // The writer builds a two-page table with a 13-byte header. Appending 0x40 - 13 = 51 bytes
    // brings TableLength to 13 + 51 = 0x40.
    sim::ScriptTableWriter Writer(*Record, 2, 13);
    Writer.Append(std::vector<uint8_t>(0x40 - 13, 0x5A));
    ASSERT_EQ(Record->TableLength, 0x40u);
    Signals.DxeReadyToLock(Fw);
    EXPECT_EQ(Record->Locked, 1);
    EXPECT_EQ(Record->TableLength, 0x40u) << "the record's length is not changed";
    // The end record is written just past the script at 0x40, and it raises the table header's
    // total length to 0x40 + 3 = 0x43.
    EXPECT_EQ(std::vector<uint8_t>(Writer.Table() + 0x40, Writer.Table() + 0x43),
              (std::vector<uint8_t>{0xFF, 0x00, 0x03}));
    EXPECT_EQ(Writer.HeaderTotalLength(), 0x43u);
    const auto* Table = Boxes.Find(ScriptTableLockBoxGuid);
    ASSERT_NE(Table, nullptr);
    EXPECT_EQ(Table->Address, Record->TableBase);
    // The table box covers both whole pages, not just the 0x43 bytes in use.
    EXPECT_EQ(Table->Bytes.size(), 2u * EFI_PAGE_SIZE);
    EXPECT_EQ(Table->Attributes, LockBoxRestoreInPlace);
    const auto* Base = Boxes.Find(ScriptTableBaseLockBoxGuid);
    ASSERT_NE(Base, nullptr);
    // The base box points at the record's TableBase field itself, so an in-place restore writes
    // the saved base back into the record.
    EXPECT_EQ(Base->Address, reinterpret_cast<uint64_t>(&Record->TableBase));
    uint64_t Saved;
    std::memcpy(&Saved, Base->Bytes.data(), 8);
    EXPECT_EQ(Saved, Record->TableBase);
    EXPECT_EQ(Base->Attributes, LockBoxRestoreInPlace);

    // Another signal: locked already, nothing is written or sent again.
    const size_t Requests = Boxes.Requests().size();
    Writer.Table()[0x40] = 0x11;
    Signals.DxeReadyToLock(Fw);
    EXPECT_EQ(Boxes.Requests().size(), Requests);
    EXPECT_EQ(Writer.Table()[0x40], 0x11);
    // The finaliser runs so this case's firmware releases the module's page and wait before the
    // next case starts.
    S3ScriptFinalise(nullptr, Fw.SystemTable());
  }
}

// A one-page table holds 13 + (4096 - 15) = 4094 bytes, leaving 2 bytes, one short of the 3-byte
// end record. The direct notify calls, before and after the lock point, must lock the record
// without changing any byte of the page while still saving the table.
TEST_F(S3ScriptTest, TableWithoutRoomForTheEndRecordIsNotWritten) {
  ForeignRecord Other;
  Config.Put64(ScriptTokenSpaceGuid, ScriptOutsideRecordToken,
               reinterpret_cast<uint64_t>(&Other.Record));
  sim::ScriptTableWriter Writer(Other.Record, 1, 13);
  Writer.Append(std::vector<uint8_t>(EFI_PAGE_SIZE - 13 - 2, 0x5A));  // two bytes left
  const std::vector<uint8_t> Before(Writer.Table(), Writer.Table() + EFI_PAGE_SIZE);
  Start();
  ScriptReadyToLockNotify(nullptr, nullptr);
  Signals.DxeReadyToLock(Firmware);
  ScriptReadyToLockNotify(nullptr, nullptr);
  EXPECT_EQ(Other.Record.Locked, 1);
  EXPECT_EQ(std::vector<uint8_t>(Writer.Table(), Writer.Table() + EFI_PAGE_SIZE), Before);
  ASSERT_NE(LockBoxes.Find(ScriptTableLockBoxGuid), nullptr) << "the table is still kept";
}

// The SMM base protocol is present but reports being outside SMM, so the module behaves like a
// plain module outside SMM: it makes no SMRAM record, no SMM registration and no SMM pool
// allocation.
TEST_F(S3ScriptTest, OutsideSmmWithTheSmmBaseMakesNoSmmRegistration) {
  sim::SmmEnvironment Outside(false);
  Outside.Install(Firmware);
  Start();
  EXPECT_NE(CurrentScriptRecord, nullptr);
  EXPECT_EQ(ScriptSmst, nullptr);
  EXPECT_EQ(SmmScriptRecord, nullptr);
  EXPECT_TRUE(Outside.Notifications().Registrations().empty());
  EXPECT_EQ(Token(ScriptSmramRecordToken), 0u);
  EXPECT_EQ(Outside.Pool().LiveCount(), 0u);
}

// The SMM variant installs an environment that reports being inside SMM. It points the outside
// token at a record as if a module outside SMM had made it. Registered lists the SMM notifications
// in registration order.
struct S3ScriptSmmTest : S3ScriptTest {
  sim::SmmEnvironment Smm{true};
  ForeignRecord Outside;  // the outside record, made by a module outside SMM
  void SetUp() override {
    S3ScriptTest::SetUp();
    Smm.Install(Firmware);
    Config.Put64(ScriptTokenSpaceGuid, ScriptOutsideRecordToken,
                 reinterpret_cast<uint64_t>(&Outside.Record));
  }
  std::vector<std::pair<EFI_GUID, EFI_SMM_NOTIFY_FN>> Registered() {
    std::vector<std::pair<EFI_GUID, EFI_SMM_NOTIFY_FN>> Out;
    for (const auto& R : Smm.Notifications().Registrations()) Out.push_back({R.Protocol, R.Function});
    return Out;
  }
};

// The first module inside SMM takes the SMM table and keeps working on the outside record until
// the hand-over. It makes a zeroed 24-byte runtime-data SMRAM record, publishes it and registers
// three notifications in a fixed order.
TEST_F(S3ScriptSmmTest, FirstSmmModuleCreatesTheSmramRecord) {
  Start();
  EXPECT_EQ(ScriptSmst, Smm.Table());
  EXPECT_EQ(CurrentScriptRecord, &Outside.Record);
  ASSERT_NE(SmmScriptRecord, nullptr);
  EXPECT_EQ(Token(ScriptSmramRecordToken), reinterpret_cast<uint64_t>(SmmScriptRecord));
  ASSERT_EQ(Smm.Pool().LiveCount(), 1u);
  const auto& [Buffer, Allocation] = *Smm.Pool().Live().begin();
  EXPECT_EQ(Buffer, SmmScriptRecord);
  EXPECT_EQ(Allocation.Size, 24u);
  EXPECT_EQ(Allocation.Type, EfiRuntimeServicesData);
  const uint8_t Zero[24] = {};
  EXPECT_EQ(std::memcmp(SmmScriptRecord, Zero, 24), 0);
  EXPECT_TRUE(SmmRecordOwned);
  EXPECT_EQ(Registered(), (std::vector<std::pair<EFI_GUID, EFI_SMM_NOTIFY_FN>>{
                              {SmmBootEndSignalAGuid, ScriptBootTimeSealNotify},
                              {SmmBootEndSignalBGuid, ScriptBootTimeSealNotify},
                              {SmmReadyToLockProtocolGuid, ScriptSmmReadyToLockNotify}}));
  EXPECT_EQ(Firmware.LivePageAllocationCount(), 0u) << "no outside record is made inside SMM";
}

// A filled SMRAM token means another SMM module owns that record. This module allocates nothing
// and registers only the lock-point notify, without the two boot-end signals.
TEST_F(S3ScriptSmmTest, LaterSmmModuleOnlyWaitsForTheLockPoint) {
  ForeignRecord Smram;
  Config.Put64(ScriptTokenSpaceGuid, ScriptSmramRecordToken,
               reinterpret_cast<uint64_t>(&Smram.Record));
  Start();
  EXPECT_EQ(SmmScriptRecord, &Smram.Record);
  EXPECT_FALSE(SmmRecordOwned);
  EXPECT_EQ(Smm.Pool().LiveCount(), 0u);
  EXPECT_EQ(Registered(), (std::vector<std::pair<EFI_GUID, EFI_SMM_NOTIFY_FN>>{
                              {SmmReadyToLockProtocolGuid, ScriptSmmReadyToLockNotify}}));
}

TEST_F(S3ScriptSmmTest, HandOverAndBootTimeSealing) {
  // The one-page table is the 13-byte header plus four bytes, so its length is 17.
  sim::ScriptTableWriter Writer(Outside.Record, 1, 13);
  Writer.Append({0x01, 0x02, 0x03, 0x04});
  Start();
  // The DXE lock point is delivered only through the boot-services database, so inside SMM the
  // outside record stays unlocked.
  Signals.DxeReadyToLock(Firmware);  // installed in the boot-services database: nothing in SMM
  EXPECT_EQ(Outside.Record.Locked, 0);
  Signals.SmmReadyToLock(Smm);
  // The outside record is sealed, then copied into SMRAM, which this module works on from now.
  EXPECT_EQ(Outside.Record.Locked, 1);
  EXPECT_EQ(CurrentScriptRecord, SmmScriptRecord);
  EXPECT_EQ(SmmScriptRecord->TableBase, Outside.Record.TableBase);
  EXPECT_EQ(SmmScriptRecord->TableLength, 17u);
  EXPECT_EQ(SmmScriptRecord->Locked, 1);
  EXPECT_EQ(SmmScriptRecord->SmramCopy, 1);
  EXPECT_EQ(Outside.Record.SmramCopy, 0);

  // Later writes are undone by the in-place restore before the boot-time part is kept.
  Writer.Table()[13] = 0xEE;
  Signals.SmmBootEndA(Smm);
  EXPECT_EQ(Writer.Table()[13], 0x01);
  EXPECT_EQ(SmmScriptRecord->BootTimeSealed, 1);
  EXPECT_EQ(SmmScriptRecord->BootTimeLength, 20u);
  EXPECT_EQ(SmmScriptRecord->SavedCopy, 0) << "the live record";
  const auto* BootTime = LockBoxes.Find(ScriptBootTimeLockBoxGuid);
  ASSERT_NE(BootTime, nullptr);
  EXPECT_EQ(BootTime->Bytes, std::vector<uint8_t>(Writer.Table(), Writer.Table() + 20));
  EXPECT_EQ(std::vector<uint8_t>(BootTime->Bytes.end() - 3, BootTime->Bytes.end()),
            (std::vector<uint8_t>{0xFF, 0x00, 0x03}));
  // The control box holds a copy of the record with SavedCopy set, while the live record keeps
  // SavedCopy at 0. The copy is restored in place at the SMRAM record's address.
  const auto* Control = LockBoxes.Find(ScriptControlLockBoxGuid);
  ASSERT_NE(Control, nullptr);
  ScriptControlRecord Copy;
  ASSERT_EQ(Control->Bytes.size(), sizeof Copy);
  std::memcpy(&Copy, Control->Bytes.data(), sizeof Copy);
  EXPECT_EQ(Copy.SavedCopy, 1);
  EXPECT_EQ(Copy.BootTimeSealed, 1);
  EXPECT_EQ(Copy.BootTimeLength, 20u);
  EXPECT_EQ(Control->Address, reinterpret_cast<uint64_t>(SmmScriptRecord));
  EXPECT_EQ(Control->Attributes, LockBoxRestoreInPlace);

  // The other signal, and the lock point again: each step ran once.
  const size_t Requests = LockBoxes.Requests().size();
  Signals.SmmBootEndB(Smm);
  Signals.SmmReadyToLock(Smm);
  EXPECT_EQ(LockBoxes.Requests().size(), Requests);
}

// When the end record did not fit (and was left out), boot-time sealing keeps only what the
// table's page holds, not the 4,097 bytes its length plus the end record would make.
TEST_F(S3ScriptSmmTest, BootTimeSealingKeepsNoMoreThanTheTable) {
  sim::ScriptTableWriter Writer(Outside.Record, 1, 13);
  Writer.Append(std::vector<uint8_t>(EFI_PAGE_SIZE - 13 - 2, 0x5A));  // two bytes left
  Start();
  Signals.SmmReadyToLock(Smm);
  Signals.SmmBootEndA(Smm);
  // The boot-time length is capped at the page size: 4094 + 3 = 4097 becomes 4096.
  EXPECT_EQ(SmmScriptRecord->BootTimeLength, EFI_PAGE_SIZE);
  const auto* BootTime = LockBoxes.Find(ScriptBootTimeLockBoxGuid);
  ASSERT_NE(BootTime, nullptr);
  EXPECT_EQ(BootTime->Bytes.size(), EFI_PAGE_SIZE);
  EXPECT_EQ(BootTime->Bytes, std::vector<uint8_t>(Writer.Table(), Writer.Table() + EFI_PAGE_SIZE));
}

// No writer made a table: the boot-time length is the empty script's with its end record, in
// the live record and in the copy the resume path reads, though no table bytes are kept.
TEST_F(S3ScriptSmmTest, BootTimeSealingWithoutATable) {
  Start();
  Signals.SmmReadyToLock(Smm);
  Signals.SmmBootEndA(Smm);
  // With TableBase 0 the boot-time length is just the 3-byte end record. The control copy is still
  // saved, but the table itself is not.
  EXPECT_EQ(SmmScriptRecord->TableBase, 0u);
  EXPECT_EQ(SmmScriptRecord->BootTimeSealed, 1);
  EXPECT_EQ(SmmScriptRecord->BootTimeLength, 3u);
  EXPECT_EQ(LockBoxes.Find(ScriptBootTimeLockBoxGuid), nullptr) << "a table base of 0 is refused";
  const auto* Control = LockBoxes.Find(ScriptControlLockBoxGuid);
  ASSERT_NE(Control, nullptr);
  ScriptControlRecord Copy;
  ASSERT_EQ(Control->Bytes.size(), sizeof Copy);
  std::memcpy(&Copy, Control->Bytes.data(), sizeof Copy);
  EXPECT_EQ(Copy.BootTimeLength, 3u);
  EXPECT_EQ(Copy.SavedCopy, 1);
}

// The SMRAM record already carries a copy, marked by SmramCopy = 1. The SMM lock point must not
// overwrite it (its length stays 99), and the module switches to it.
TEST_F(S3ScriptSmmTest, SmramRecordAlreadyFilledIsKept) {
  ForeignRecord Smram;
  Smram.Record.TableBase = 0x1234000;
  Smram.Record.TableLength = 99;
  Smram.Record.SmramCopy = 1;
  Config.Put64(ScriptTokenSpaceGuid, ScriptSmramRecordToken,
               reinterpret_cast<uint64_t>(&Smram.Record));
  Start();
  Signals.DxeReadyToLock(Firmware);
  Signals.SmmReadyToLock(Smm);
  EXPECT_EQ(Smram.Record.TableLength, 99u);
  EXPECT_EQ(CurrentScriptRecord, &Smram.Record);
}

// The finaliser withdraws all three SMM notifications, frees the owned SMRAM record once and
// zeroes the SMRAM token. It leaves the outside token alone, because that record belongs to
// another module.
TEST_F(S3ScriptSmmTest, FinaliserWithdrawsEverything) {
  Start();
  EXPECT_EQ(Smm.Notifications().Registrations().size(), 3u);
  EXPECT_EQ(S3ScriptFinalise(nullptr, Firmware.SystemTable()), EFI_SUCCESS);
  EXPECT_TRUE(Smm.Notifications().Registrations().empty());
  EXPECT_EQ(Smm.Pool().LiveCount(), 0u);
  EXPECT_EQ(Smm.Pool().BadFreeCount(), 0u);
  EXPECT_EQ(Token(ScriptSmramRecordToken), 0u);
  EXPECT_EQ(Token(ScriptOutsideRecordToken), reinterpret_cast<uint64_t>(&Outside.Record))
      << "not this module's";
  // Withdrawn: a lock point after unload reaches nothing of this module.
  Signals.SmmBootEndA(Smm);
  // After withdrawal, a boot-end signal reaches no notification of this module.
  EXPECT_TRUE(Smm.Notifications().Calls().empty());
}

// The owner outside SMM closes its wait, frees its page and zeroes both the token and the event
// global.
TEST_F(S3ScriptTest, OutsideFinaliserFreesTheOwnedPage) {
  Start();
  EXPECT_EQ(S3ScriptFinalise(nullptr, Firmware.SystemTable()), EFI_SUCCESS);
  EXPECT_EQ(ReadyToLockEvents(), 0u);
  EXPECT_EQ(Firmware.LivePageAllocationCount(), 0u);
  EXPECT_EQ(Token(ScriptOutsideRecordToken), 0u);
  EXPECT_EQ(ScriptReadyToLockEvent, nullptr);
}

// Three ways a module ends up without a record: no page, a refused token write
// (EFI_WRITE_PROTECTED), or no event. In each case the initialiser still succeeds but leaves
// nothing behind, and later signals and direct notify calls make no lock-box request.
TEST_F(S3ScriptTest, ModuleWithoutARecordDoesNothing) {
  struct Case {
    const char* Label;
    bool FailPages;
    bool RefuseSets;
    bool FailEvent;
  } Cases[] = {
      {"no page", true, false, false},
      {"configuration value refused", false, true, false},
      {"no lock-point wait", false, false, true},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    sim::Firmware Fw;
    ModuleStateReset();
    ModuleBootServices = Fw.BootServices();
    sim::ConfigDatabase Db;
    Db.Put64(ScriptTokenSpaceGuid, ScriptOutsideRecordToken, 0);
    Db.Install(Fw);
    sim::LockBoxService Boxes;
    Boxes.Install(Fw);
    if (C.RefuseSets) Db.RefuseSets(EFI_WRITE_PROTECTED);
    // The page is the first allocation, the event the second.
    if (C.FailPages) Fw.FailAllocation(1);
    if (C.FailEvent) Fw.FailAllocation(2);
    EXPECT_EQ(S3ScriptInitialise(nullptr, Fw.SystemTable()), EFI_SUCCESS);
    Fw.FailAllocation(0);
    EXPECT_EQ(CurrentScriptRecord, nullptr);
    EXPECT_FALSE(OutsideRecordOwned);
    EXPECT_EQ(Fw.LivePageAllocationCount(), 0u);
    // The token stays 0 whether its write was refused or the module released the record after a
    // later failure.
    EXPECT_EQ(Db.Find(ScriptTokenSpaceGuid, ScriptOutsideRecordToken)->Number, 0u);
    EXPECT_EQ(Fw.OpenEventCount(), 0u);
    Signals.DxeReadyToLock(Fw);
    ScriptReadyToLockNotify(nullptr, nullptr);
    ScriptBootTimeSealNotify(nullptr, nullptr, nullptr);
    EXPECT_TRUE(Boxes.Requests().empty());
    // With nothing owned, the finaliser succeeds and frees no page.
    EXPECT_EQ(S3ScriptFinalise(nullptr, Fw.SystemTable()), EFI_SUCCESS);
    EXPECT_EQ(Fw.LivePageAllocationCount(), 0u);
  }
}

// When the SMRAM record cannot be allocated, the module keeps no record at all, not even the
// outside one, and registers nothing. Later signals therefore leave the outside record unlocked.
TEST_F(S3ScriptSmmTest, NoSmramPoolLeavesNoRecord) {
  Firmware.FailAllocation(1);
  Start();
  Firmware.FailAllocation(0);
  EXPECT_EQ(CurrentScriptRecord, nullptr);
  EXPECT_EQ(SmmScriptRecord, nullptr);
  EXPECT_FALSE(SmmRecordOwned);
  EXPECT_EQ(Token(ScriptSmramRecordToken), 0u);
  EXPECT_TRUE(Smm.Notifications().Registrations().empty());
  Signals.DxeReadyToLock(Firmware);
  ScriptBootTimeSealNotify(nullptr, nullptr, nullptr);
  EXPECT_TRUE(LockBoxes.Requests().empty());
  EXPECT_EQ(Outside.Record.Locked, 0);
  EXPECT_EQ(S3ScriptFinalise(nullptr, Firmware.SystemTable()), EFI_SUCCESS);
  // The finaliser must not free an SMRAM record that was never allocated.
  EXPECT_EQ(Smm.Pool().BadFreeCount(), 0u);
}

}  // namespace
