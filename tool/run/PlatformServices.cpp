/*
 * Builds the simulated platform a scenario describes, then reads back what the driver did with it.
 * The constructor installs services in a fixed order: timer, HOBs, configuration-table entries,
 * the configuration database with the flash map and S3 script records, the flash hardware, hash,
 * DXE services, platform identifier, SMM, lock points, lock box, published records and pointer
 * conversion. AfterStartup creates the script-table writer once the driver has published its
 * record, and Install adds protocols at chosen points of a run. Describe, State, LockBoxRequests
 * and ReadFlashMap turn the members, the database and the driver's globals into report readings.
 */
#include "tool/run/PlatformServices.h"

#include <algorithm>
#include <cstring>

#include "startup/Entry.h"
#include "core/Module.h"
#include "flash/Config.h"
#include "flash/FlashMap.h"
#include "flash/FlashPart.h"
#include "flash/SpiController.h"
#include "hii/HiiStrings.h"
#include "hii/VersionInfo.h"
#include "platform/Environment.h"
#include "platform/LockBox.h"
#include "platform/Lookup.h"
#include "platform/Publications.h"
#include "platform/S3Script.h"
#include "platform/TscRate.h"
#include "platform/VariableAccess.h"
#include "sim/ConfigDatabase.h"
#include "sim/DxeServicesTable.h"
#include "sim/FlashDeviceMap.h"
#include "sim/HashService.h"
#include "sim/HobList.h"
#include "sim/LockBoxService.h"
#include "sim/LockPoints.h"
#include "sim/Pit8254.h"
#include "sim/PlatformIdService.h"
#include "sim/PointerConversion.h"
#include "sim/ScriptTable.h"
#include "sim/Smm.h"
#include "tool/run/Runner.h"
#include "tool/text/Text.h"
#include "uefi/Hob.h"
#include "uefi/protocol/Pcd.h"
#include "uefi/protocol/PlatformId.h"
#include "uefi/protocol/PointerConversion.h"
#include "uefi/protocol/SmmBase2.h"

namespace pctool {

PlatformServices::PlatformServices(sim::Firmware& Fw, const PlatformSpec& Spec) : Spec_(Spec), Fw_(Fw) {
  if (Spec.Timer.Present) {
    Timer_ = std::make_unique<sim::Pit8254>(Fw);
    Timer_->SetNeverCounts(Spec.Timer.NeverCounts);
    if (Spec.Timer.ControlWord || Spec.Timer.Count) {
      // When only one of the control word and the count is given, the other half takes the default
      // shown here; Describe reports the same defaults.
      Timer_->Program(Spec.Timer.ControlWord.value_or(0xB6), Spec.Timer.Count.value_or(0x0500));
    }
  }
  // The image code type is set before anything loads.
  if (Spec.Services.RuntimeImage) Fw.SetImageCodeType(EfiRuntimeServicesCode);
  if (Spec.Hobs) {
    Hobs_ = std::make_unique<sim::HobList>();
    for (const GuidDataSpec& Hob : *Spec.Hobs) Hobs_->AddGuidHob(Hob.Guid, Hob.Data);
    // A HOB list is installed whenever the spec has one, even an empty one.
    Hobs_->Install(Fw);
  }
  for (const GuidDataSpec& Entry : Spec.ConfigurationTable) {
    // Each entry's data is copied into 8-byte words, rounded up, with at least one word: 13 bytes
    // take 2 words and 0 bytes take one zero word, so every table entry points at real storage.
    std::vector<uint64_t>& Data = TableData_.emplace_back(std::max<size_t>(1, (Entry.Data.size() + 7) / 8), 0);
    std::memcpy(Data.data(), Entry.Data.data(), Entry.Data.size());
    Fw.InstallConfigurationTable(Entry.Guid, Data.data());
  }
  if (Spec.Flash) Map_ = MakeFlashDeviceMap(*Spec.Flash);
  if (Spec.HasConfigDatabase()) {
    Config_ = std::make_unique<sim::ConfigDatabase>();
    for (const ConfigValueSpec& V : Spec.Config) {
      switch (V.Type) {
        case ConfigValueSpec::Kind::Uint32: Config_->Put32(V.Space, V.Token, static_cast<uint32_t>(V.Number)); break;
        case ConfigValueSpec::Kind::Uint64: Config_->Put64(V.Space, V.Token, V.Number); break;
        case ConfigValueSpec::Kind::Bytes: Config_->PutBytes(V.Space, V.Token, V.Bytes); break;
      }
    }
    // The flash map is published into the database only when a database exists.
    if (Map_) Map_->Publish(*Config_);
    if (Spec.S3Script) {
      // Declared, so the first module to start can publish its record's address.
      const S3ScriptSpec& Script = *Spec.S3Script;
      // Both tokens are declared as zero first, so they exist even when the scenario gives no
      // record.
      Config_->Put64(ScriptTokenSpaceGuid, ScriptOutsideRecordToken, 0);
      Config_->Put64(ScriptTokenSpaceGuid, ScriptSmramRecordToken, 0);
      if (Script.OutsideRecord) {
        OutsideRecord_ = std::make_unique<ScriptControlRecord>();
        // The record is zeroed before its lock flag is set, so every other field starts at 0.
        std::memset(OutsideRecord_.get(), 0, sizeof(ScriptControlRecord));
        OutsideRecord_->Locked = Script.OutsideLocked ? 1 : 0;
        Config_->Put64(ScriptTokenSpaceGuid, ScriptOutsideRecordToken, reinterpret_cast<uint64_t>(OutsideRecord_.get()));
        if (Script.Table) {
          // With an outside record, the table writer is attached to it now. Without one,
          // AfterStartup attaches it to whatever record the driver publishes.
          Table_ = std::make_unique<sim::ScriptTableWriter>(*OutsideRecord_, Script.Table->Pages, Script.Table->HeaderLength);
          if (!Script.Table->Script.empty()) Table_->Append(Script.Table->Script);
        }
      }
      if (Script.SmramRecord) {
        SmramRecord_ = std::make_unique<ScriptControlRecord>();
        std::memset(SmramRecord_.get(), 0, sizeof(ScriptControlRecord));
        SmramRecord_->BootTimeSealed = Script.SmramSealed ? 1 : 0;
        Config_->Put64(ScriptTokenSpaceGuid, ScriptSmramRecordToken, reinterpret_cast<uint64_t>(SmramRecord_.get()));
      }
    }
    // The database is installed only after all its values are put, so the driver finds them on its
    // first read.
    Config_->Install(Fw);
  }
  // The flash hardware is built after the database is installed and receives it, or null when
  // there is no database.
  Flash_ = std::make_unique<FlashPlatform>(Fw, Spec, Config_.get());
  if (Spec.Services.Hash) {
    Hash_ = std::make_unique<sim::HashService>();
    Hash_->Install(Fw);
  }
  if (Spec.Services.DxeServices) {
    Dxe_ = std::make_unique<sim::DxeServicesTable>();
    for (const MemorySpaceSpec& M : Spec.Services.MemorySpace) {
      Dxe_->AddMemorySpace(M.Base, M.Length, M.Type, M.Capabilities, M.Attributes);
    }
    Dxe_->Install(Fw);
  }
  if (Spec.Services.PlatformId) {
    PlatformId_ = std::make_unique<sim::PlatformIdService>(*Spec.Services.PlatformId);
    PlatformId_->Install(Fw);
  }
  if (Spec.Smm.Mode != SmmMode::None) {
    Smm_ = std::make_unique<sim::SmmEnvironment>(Spec.Smm.Mode == SmmMode::Inside);
    // Inside SMM the driver looks for its services in the SMM protocol database, where an SMM
    // firmware has instances of its own.
    if (Hash_) {
      // The hash instance installed just above is found again by handle, and the same interface is
      // placed in the SMM database. This needs Hash_ to be installed before this step.
      Smm_->InstallSmmProtocol(EFI_HASH_PROTOCOL::Guid,
                               Fw.Interface(Fw.HandlesWith(EFI_HASH_PROTOCOL::Guid).front(), EFI_HASH_PROTOCOL::Guid));
    }
    if (PlatformId_) Smm_->InstallSmmProtocol(PlatformIdProtocol::Guid, PlatformId_->Protocol());
    if (Spec.Smm.VariableService) Smm_->InstallSmmProtocol(SmmVariableServiceGuid, &VariableServiceInterface_);
    Smm_->Install(Fw);
  }
  // Lock points are always created, because Install's SMM cases drive them.
  LockPoints_ = std::make_unique<sim::LockPoints>();
  if (Spec.Services.LockBox) {
    LockBox_ = std::make_unique<sim::LockBoxService>();
    LockBox_->SetSilent(Spec.Services.LockBoxSilent);
    LockBox_->Install(Fw);
  }
  // Records other modules published before the driver starts; inside SMM the anchor is in the
  // SMM database, where modules there look for it.
  const PublicationsSpec& Published = Spec.Publications;
  if (Published.SharedList) {
    SharedList_ = std::make_unique<LIST_ENTRY>();
    // An empty list has both links pointing at the anchor; State reports exactly this case as
    // "empty".
    SharedList_->ForwardLink = SharedList_->BackLink = SharedList_.get();
    // The Inside mode implies Smm_ was created above, because the mode is not None.
    if (Spec.Smm.Mode == SmmMode::Inside) {
      Smm_->InstallSmmProtocol(SharedListProtocolGuid, SharedList_.get());
    } else {
      EFI_HANDLE Handle = nullptr;
      Fw.InstallProtocol(&Handle, SharedListProtocolGuid, SharedList_.get());
    }
  }
  if (Published.StartupRecord) {
    StartupRecord_ = std::make_unique<StartupRecord>();
    // The spec's data supplies the record's raw bytes, at least sizeof(StartupRecord) of them.
    std::memcpy(StartupRecord_.get(), Published.StartupRecord->data(), sizeof(StartupRecord));
    EFI_HANDLE Handle = nullptr;
    Fw.InstallProtocol(&Handle, StartupRecordProtocolGuid, StartupRecord_.get());
  }
  if (Published.Awaited) {
    EFI_HANDLE Handle = nullptr;
    Fw.InstallProtocol(&Handle, AwaitedProtocolGuid, &AwaitedInterface_);
  }
  if (Spec.Services.PointerConversion) {
    Pointers_ = std::make_unique<sim::PointerConversionService>();
    Pointers_->Install(Fw);
  }
}

PlatformServices::~PlatformServices() = default;

PlatformReport PlatformServices::Describe() {
  PlatformReport R;
  // Note sorts each name into the Present or the Absent list.
  auto Note = [&](bool Present, const std::string& Name) { (Present ? R.Present : R.Absent).push_back(Name); };
  Note(Config_ != nullptr, "configuration database");
  Note(Hash_ != nullptr, "hash");
  // The map as the platform gave it: the driver's own split of the flash area is its doing.
  Note(Dxe_ != nullptr, Dxe_ ? DxeServicesText(Spec_.Services.MemorySpace.size()) : "DXE services");
  // Three cases: inside SMM, an outside SMM environment, or no SMM at all (listed as absent).
  Note(Smm_ != nullptr, Spec_.Smm.Mode == SmmMode::Inside ? "SMM base (inside SMM)" : Smm_ ? "SMM base (outside SMM)" : "SMM base");
  Note(Pointers_ != nullptr, "pointer-conversion");
  Note(PlatformId_ != nullptr, PlatformId_ ? "platform identifier (" + std::to_string(*Spec_.Services.PlatformId) + ")"
                                           : "platform identifier");
  Note(LockBox_ != nullptr, Spec_.Services.LockBoxSilent ? "lock-box service (answering nothing)" : "lock-box service");
  // The SMM variable service is listed only for a driver running inside SMM.
  if (Spec_.Smm.Mode == SmmMode::Inside) Note(Spec_.Smm.VariableService, "SMM variable service");
  R.Image = Spec_.Services.RuntimeImage ? "runtime" : "boot-service";
  if (!Timer_) {
    R.Timer = "none";
  } else {
    R.Timer = Spec_.Timer.NeverCounts ? "8254 whose channel 2 never counts" : "8254";
    if (Spec_.Timer.ControlWord || Spec_.Timer.Count) {
      R.Timer += ", channel 2 programmed " + Hex(Spec_.Timer.ControlWord.value_or(0xB6), 2) + " count " +
                 Hex(Spec_.Timer.Count.value_or(0x0500), 4);
    }
  }
  R.HobList = Spec_.Hobs.has_value();
  if (Spec_.Hobs) {
    for (const GuidDataSpec& Hob : *Spec_.Hobs) R.Hobs.push_back(GuidDataText(Hob.Guid, Hob.Data));
  }
  for (const GuidDataSpec& Entry : Spec_.ConfigurationTable) R.ConfigurationTable.push_back(GuidDataText(Entry.Guid, Entry.Data));
  // The second argument tells whether the flash map was published, which needs both a map and a
  // database.
  R.Config = ConfigValueTexts(Spec_, Map_ && Config_);
  if (Spec_.Flash) R.Flash = ReadFlashMap();
  R.Diagnostics = Flash_->Describe();
  return R;
}

void PlatformServices::AfterStartup() {
  // Returns when no table is wanted, when the writer already exists from the constructor's outside
  // record, or when there is no database to look in.
  if (!Spec_.S3Script || !Spec_.S3Script->Table || Table_ || !Config_) return;
  // The writer finds the record the driver published, as any module would.
  auto Address = Config_->Find(ScriptTokenSpaceGuid, ScriptOutsideRecordToken);
  // A zero or missing token means the driver published no record, so no writer is made.
  if (!Address || Address->Number == 0) return;
  const ScriptTableSpec& T = *Spec_.S3Script->Table;
  // The token's number is the record's address, as stored by Put64 in the constructor or by the
  // driver.
  Table_ = std::make_unique<sim::ScriptTableWriter>(*reinterpret_cast<ScriptControlRecord*>(Address->Number), T.Pages,
                                                     T.HeaderLength);
  if (!T.Script.empty()) Table_->Append(T.Script);
}

// Only the two boot-services installs return a status. The SMM cases return nullopt and need an
// SMM environment.
std::optional<EFI_STATUS> PlatformServices::Install(PlatformProtocol Protocol) {
  EFI_HANDLE Handle = nullptr;
  switch (Protocol) {
    case PlatformProtocol::DxeReadyToLock:
      return Fw_.InstallProtocol(&Handle, DxeSmmReadyToLockProtocolGuid, nullptr);
    case PlatformProtocol::Awaited:
      return Fw_.InstallProtocol(&Handle, AwaitedProtocolGuid, &AwaitedInterface_);
    case PlatformProtocol::SmmReadyToLock: LockPoints_->SmmReadyToLock(*Smm_); break;
    case PlatformProtocol::SmmBootEndA: LockPoints_->SmmBootEndA(*Smm_); break;
    case PlatformProtocol::SmmBootEndB: LockPoints_->SmmBootEndB(*Smm_); break;
    case PlatformProtocol::SmmVariableService:
      Smm_->InstallSmmProtocol(SmmVariableServiceGuid, &VariableServiceInterface_);
      break;
  }
  return std::nullopt;
}

namespace {

// Saved bytes as hex, trailing zeros left out (a table's memory is mostly zero).
std::string SavedBytes(const std::vector<uint8_t>& Bytes) {
  // Trailing zeros are dropped first. Example: 40 bytes with the last 8 zero give all 32 used
  // bytes plus ", then zeros". Example: 50 non-zero bytes give the first 32 and "...".
  size_t Used = Bytes.size();
  while (Used > 0 && Bytes[Used - 1] == 0) Used--;
  if (Used == 0) return "all zero";
  const size_t Shown = std::min<size_t>(Used, 32);
  std::string Text = HexText(Bytes.data(), Shown) + (Shown < Used ? "..." : "");
  if (Used < Bytes.size()) Text += ", then zeros";
  return Text;
}

std::string RecordFields(const ScriptControlRecord& R) {
  return "table length " + Hex(R.TableLength) + ", " + std::to_string(R.TablePages) + " page(s), locked " +
         YesNo(R.Locked == 1) + ", boot-time sealed " + YesNo(R.BootTimeSealed == 1) + " (length " +
         Hex(R.BootTimeLength) + "), saved copy " + YesNo(R.SavedCopy == 1) + ", SMRAM copy " + YesNo(R.SmramCopy == 1);
}

}  // namespace

PlatformState PlatformServices::State() {
  PlatformState St;
  // TableAddress is 0 when no writer exists, so in that case TableName can only answer "none" or
  // "another address".
  const uint64_t TableAddress = Table_ ? reinterpret_cast<uint64_t>(Table_->Table()) : 0;
  auto TableName = [&](uint64_t Base) {
    return Base == 0 ? std::string("none") : Base == TableAddress ? std::string("the script table") : std::string("another address");
  };
  // Reads the record at whatever address the token now holds. Comparing it with Theirs tells the
  // scenario's own record apart from one the driver created.
  auto Record = [&](const char* Which, UINTN Token, const ScriptControlRecord* Theirs) {
    if (!Config_) return;
    auto Address = Config_->Find(ScriptTokenSpaceGuid, Token);
    if (!Address || Address->Number == 0) return;
    const auto* R = reinterpret_cast<const ScriptControlRecord*>(Address->Number);
    ScriptRecordReading Out;
    Out.Record = Which;
    // A record this class made plays another module's record, so a match is reported as another
    // module's.
    Out.Origin = R == Theirs ? "another module's" : "created by the driver";
    Out.Table = TableName(R->TableBase);
    Out.TableLength = R->TableLength;
    Out.TablePages = R->TablePages;
    Out.SmramCopy = R->SmramCopy == 1;
    Out.BootTimeSealed = R->BootTimeSealed == 1;
    Out.BootTimeLength = R->BootTimeLength;
    Out.Locked = R->Locked == 1;
    Out.SavedCopy = R->SavedCopy == 1;
    if (R->TableBase != 0 && R->TableBase == TableAddress) {
      Out.HeaderLength = Table_->HeaderTotalLength();
      // The three bytes after the script are read only if they fit in the table's pages. With 1
      // page, a length of 4093 fits (4096 <= 4096) and 4094 does not. The sum is widened to 64
      // bits so it cannot wrap.
      if (uint64_t{R->TableLength} + 3 <= uint64_t{R->TablePages} * 4096) {
        Out.AfterScript = HexText(Table_->Table() + R->TableLength, 3);
      }
    }
    St.ScriptRecords.push_back(std::move(Out));
  };
  Record("outside", ScriptOutsideRecordToken, OutsideRecord_.get());
  Record("SMRAM", ScriptSmramRecordToken, SmramRecord_.get());

  if (LockBox_) {
    St.LockBoxes.emplace();
    for (const auto& [Name, Box] : LockBox_->Boxes()) {
      LockBoxReading L;
      L.Name = GuidName(Name, kLockBoxNames);
      L.Size = Box.Bytes.size();
      L.Attributes = Box.Attributes;
      // The two known boxes are decoded only when their size matches the expected layout; any
      // other box shows as saved bytes.
      if (Name == ScriptTableBaseLockBoxGuid && Box.Bytes.size() == 8) {
        const uint64_t Base = Load64(Box.Bytes.data());
        L.Contents = Base == 0 ? "0 (no table)" : Base == TableAddress ? "the script table's address" : "an address";
      } else if (Name == ScriptControlLockBoxGuid && Box.Bytes.size() == sizeof(ScriptControlRecord)) {
        ScriptControlRecord Saved;
        std::memcpy(&Saved, Box.Bytes.data(), sizeof Saved);
        L.Contents = "a control record: table " + TableName(Saved.TableBase) + ", " + RecordFields(Saved);
      } else {
        L.Contents = SavedBytes(Box.Bytes);
      }
      St.LockBoxes->push_back(std::move(L));
    }
  }

  // Looks up the interface in the SMM database or in the first boot-services handle carrying the
  // GUID, and compares it with the instance this class installed.
  auto Publication = [&](const char* Name, const EFI_GUID& Guid, const void* Theirs, bool InSmmDatabase) {
    PublicationReading P;
    P.Protocol = Name;
    P.Database = InSmmDatabase ? "SMM" : "boot services";
    const void* Interface = nullptr;
    if (InSmmDatabase) {
      Interface = Smm_->SmmInterface(Guid);
    } else if (auto Handles = Fw_.HandlesWith(Guid); !Handles.empty()) {
      Interface = Fw_.Interface(Handles.front(), Guid);
    }
    if (Interface == nullptr) {
      P.Origin = "none";
    } else {
      P.Origin = Interface == Theirs ? "another module's" : "created by the driver";
      if (Guid == SharedListProtocolGuid) {
        const auto* Anchor = static_cast<const LIST_ENTRY*>(Interface);
        P.Contents = Anchor->ForwardLink == Anchor && Anchor->BackLink == Anchor ? "empty (both links point at the anchor)"
                                                                                 : "linked to entries";
      } else {
        // Any publication other than the shared list is shown as start-up record bytes.
        P.Contents = HexText(static_cast<const uint8_t*>(Interface), sizeof(StartupRecord));
      }
    }
    St.Publications.push_back(std::move(P));
  };
  const bool InSmm = Spec_.Smm.Mode == SmmMode::Inside;
  Publication("shared list anchor", SharedListProtocolGuid, SharedList_.get(), InSmm);
  Publication("start-up record", StartupRecordProtocolGuid, StartupRecord_.get(), false);

  // The driver's globals tell the state: an interface pointer means the protocol was taken, and an
  // event alone means the driver is still waiting for it.
  St.Awaited = AwaitedProtocolInterface != nullptr ? "taken" : AwaitedProtocolEvent != nullptr ? "waited for" : "not waited for";
  if (InSmm) {
    // The SMM variable service is read from the driver's globals only for a driver inside SMM.
    St.SmmVariableService = SmmVariableService != nullptr ? "taken" : VariableSmst != nullptr ? "waited for" : "not waited for";
  }
  St.ExitBootSeen = ExitBootServicesSeen == TRUE;
  St.VariableExitBootSeen = VariableExitBootSeen == TRUE;
  return St;
}

// Null never matches, even when one of these members is itself null.
bool PlatformServices::LeftByOthers(const void* Record) const {
  return Record != nullptr && (Record == SharedList_.get() || Record == StartupRecord_.get() ||
                               Record == OutsideRecord_.get() || Record == SmramRecord_.get());
}

// The count serves as a mark: LockBoxRequests(Mark) later returns only the requests sent after it.
size_t PlatformServices::LockBoxRequestCount() const { return LockBox_ ? LockBox_->Requests().size() : 0; }

std::vector<LockBoxRequestReading> PlatformServices::LockBoxRequests(size_t Mark) const {
  std::vector<LockBoxRequestReading> Out;
  if (!LockBox_) return Out;
  const auto& All = LockBox_->Requests();
  for (size_t I = Mark; I < All.size(); I++) {
    const auto& Sent = All[I];
    LockBoxRequestReading R;
    R.Status = Sent.Answer == LockBoxNoAnswer ? "unanswered" : StatusName(Sent.Answer);
    // A record shorter than the header has no name or command to decode.
    if (Sent.Bytes.size() < sizeof(LockBoxRequestHeader)) {
      R.Command = "short record";
      Out.push_back(std::move(R));
      continue;
    }
    LockBoxRequestHeader Header;
    std::memcpy(&Header, Sent.Bytes.data(), sizeof Header);
    R.Name = GuidName(Header.Name, kLockBoxNames);
    R.Command = Header.Command == LockBoxCommandSave      ? "save"
                : Header.Command == LockBoxCommandRestore ? "restore"
                : Header.Command == LockBoxCommandSetAttributes ? "set-attributes"
                                                                : "command " + std::to_string(Header.Command);
    // The request kind is chosen by exact size; other sizes get a command but no detail.
    if (Sent.Bytes.size() == sizeof(LockBoxTransferRequest)) {
      LockBoxTransferRequest T;
      std::memcpy(&T, Sent.Bytes.data(), sizeof T);
      // For a restore, a zero buffer means restore in place; otherwise the buffer length is shown.
      R.Detail = Header.Command == LockBoxCommandSave ? std::to_string(T.Length) + " bytes"
                 : T.Buffer == 0                      ? "in place"
                                                      : "into a buffer of " + std::to_string(T.Length) + " bytes";
    } else if (Sent.Bytes.size() == sizeof(LockBoxAttributesRequest)) {
      LockBoxAttributesRequest A;
      std::memcpy(&A, Sent.Bytes.data(), sizeof A);
      R.Detail = "attributes " + Hex(A.Attributes) + (A.Attributes == LockBoxRestoreInPlace ? " (restore in place)" : "");
    }
    Out.push_back(std::move(R));
  }
  return Out;
}

FlashReading PlatformServices::ReadFlashMap() {
  FlashReading Out;
  const std::vector<FlashRegionSpec>& Regions = Spec_.Flash->Regions;
  UINT8 Count = 0;
  // The driver's flash map functions are queried as any module would query them, and each answer
  // is matched back to the spec's regions.
  EFI_STATUS Status = FlashMapEntryCount(&Count);
  Out.CountStatus = StatusName(Status);
  if (!EFI_ERROR(Status)) Out.Count = Count;
  Out.PlatformId = Spec_.Services.PlatformId.value_or(0);

  // The region an answer points at: the one at that address, of that type when several share it
  // (an empty region shares its address with the next).
  auto RegionAt = [&](uint64_t Address, const EFI_GUID& Type) -> std::optional<size_t> {
    std::optional<size_t> Any;
    for (size_t I = 0; I < Regions.size(); I++) {
      if (Map_->RegionAddress(I) != Address) continue;
      // Returns a 1-based index. When an empty region 2 and region 3 share an address and region
      // 3's type is asked for, the answer is 3; otherwise it is the first region at that address.
      if (Regions[I].Type == Type) return I + 1;
      if (!Any) Any = I + 1;
    }
    return Any;
  };

  std::vector<std::pair<EFI_GUID, unsigned>> Seen;
  for (size_t I = 0; I < Regions.size(); I++) {
    const FlashRegionSpec& R = Regions[I];
    unsigned Instance = 1;
    // Instance is 1 plus the number of earlier regions of the same type, so the third region of
    // one type is instance 3.
    for (const auto& [Type, N] : Seen) Instance += (Type == R.Type) ? 1 : 0;
    Seen.push_back({R.Type, 1});
    FlashEntryReading E;
    E.Index = I + 1;
    E.Type = GuidName(R.Type, kRegionTypeNames);
    E.Instance = Instance;
    if (R.Type == IdKeyedRegionTypeGuid) {
      // Identity bytes are little-endian 16-bit fields: platform in bytes 0-1, region in bytes
      // 2-3, flags in bytes 4-5. Flags appear only when non-zero, and this needs at least six
      // identity bytes.
      uint16_t Platform = static_cast<uint16_t>(R.Identity[0] | R.Identity[1] << 8);
      uint16_t Region = static_cast<uint16_t>(R.Identity[2] | R.Identity[3] << 8);
      uint16_t Flags = static_cast<uint16_t>(R.Identity[4] | R.Identity[5] << 8);
      E.Identity = "platform " + std::to_string(Platform) + ", region " + Hex(Region, 4) +
                   (Flags != 0 ? ", flags " + Hex(Flags, 4) : "");
    } else {
      E.Identity = HexText(R.Identity.data(), R.Identity.size());
    }
    E.Size = R.Contents.size();
    E.Attributes = R.Attributes;
    E.Digest = R.Digest ? "given" : "computed";
    FlashMapEntryInfo Info{};
    // An instance above 255 cannot be passed as a UINT8, so it is reported as an invalid parameter
    // without calling the lookup.
    Status = Instance > 0xFF ? EFI_INVALID_PARAMETER : FlashMapFindEntry(&R.Type, static_cast<UINT8>(Instance), &Info);
    E.Status = StatusName(Status);
    // The entry's offset is relative to the flash map's base, so the base is added before matching
    // a region address.
    if (!EFI_ERROR(Status)) E.Found = RegionAt(FlashMapBase() + Info.Offset, R.Type);
    Out.Entries.push_back(std::move(E));
  }

  // Counts the entries per region identifier, then looks up each instance from 1 to that count,
  // capped at 255.
  std::vector<std::pair<uint16_t, unsigned>> Ids;  // region identifier, entries carrying it
  for (const FlashRegionSpec& R : Regions) {
    if (R.Type != IdKeyedRegionTypeGuid) continue;
    uint16_t Id = static_cast<uint16_t>(R.Identity[2] | R.Identity[3] << 8);
    auto It = std::find_if(Ids.begin(), Ids.end(), [&](const auto& P) { return P.first == Id; });
    if (It == Ids.end()) Ids.push_back({Id, 1});
    else It->second++;
  }
  for (const auto& [Id, Entries] : Ids) {
    for (unsigned Instance = 1; Instance <= Entries && Instance <= 0xFF; Instance++) {
      FlashIdReading L;
      L.Region = Id;
      L.Instance = Instance;
      UINTN Address = 0;
      UINT64 Size = 0;
      Status = FlashRegionLocateById(Id, static_cast<UINT8>(Instance), &Address, &Size);
      L.Status = StatusName(Status);
      if (!EFI_ERROR(Status)) L.Found = RegionAt(Address, IdKeyedRegionTypeGuid);
      Out.IdLookups.push_back(L);
    }
  }
  const bool HasVersionRegion = std::any_of(Regions.begin(), Regions.end(), [](const FlashRegionSpec& Region) {
    return Region.Type == VersionTableRegionGuid;
  });
  // Version items are queried only when the flash holds a version-table region.
  if (HasVersionRegion) {
    static const char* const Items[] = {"buildDate", "buildTime", "item2",  "item3",      "item4",
                                        "verex",     "prodex",    "ccbvex", "releaseDate"};
    for (INT32 Kind = VersionBuildDate; Kind <= VersionReleaseDate; Kind++) {
      VersionItemReading Item;
      // Items is indexed by Kind, in the order of the version item kinds from VersionBuildDate to
      // VersionReleaseDate.
      Item.Item = Items[Kind];
      CHAR16 Buffer[256];
      // The size passed in is the buffer's length in characters, 256, and the call overwrites it.
      UINTN Size = std::size(Buffer);
      EFI_STATUS Got = VersionInfoGet(Kind, &Size, Buffer);
      Item.Status = StatusName(Got);
      if (!EFI_ERROR(Got)) {
        std::string Text;
        // Reading stops at the returned size or at a terminator; characters outside printable
        // ASCII are shown as '?'.
        for (UINTN I = 0; I < Size && Buffer[I] != 0; I++) Text += Buffer[I] >= 0x20 && Buffer[I] < 0x7F ? static_cast<char>(Buffer[I]) : '?';
        Item.Text = Text;
      }
      Out.VersionItems.push_back(std::move(Item));
    }
  }
  return Out;
}

}  // namespace pctool
