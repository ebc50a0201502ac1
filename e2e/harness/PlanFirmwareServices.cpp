// Plan records 30 to 39: the firmware's own services (SMM base outside SMM, DXE services with
// their memory-space map, pointer conversion, the platform identifier, the lock-box handler, the
// runtime image), the S3 script record other modules left and the records they published. Each
// is checked whole before it is taken; nothing is read outside the record. Freestanding.
#include "e2e/harness/PlatformPlan.h"

namespace e2e {
namespace {

// Plan fields are little-endian and unaligned; the wider reads join smaller ones, low half first.
UINT16 FirmwareRead16(const UINT8* At) { return static_cast<UINT16>(At[0] | (At[1] << 8)); }
UINT32 FirmwareRead32(const UINT8* At) {
  return static_cast<UINT32>(FirmwareRead16(At)) | (static_cast<UINT32>(FirmwareRead16(At + 2)) << 16);
}
UINT64 FirmwareRead64(const UINT8* At) {
  return static_cast<UINT64>(FirmwareRead32(At)) | (static_cast<UINT64>(FirmwareRead32(At + 4)) << 32);
}

// Types are numbered 0 to 3 in the order listed, and anything from 4 up is refused.
constexpr UINT32 FirmwareMemoryTypes = 4;  // non-existent, reserved, system memory, memory-mapped I/O

// The record has a fixed size. A silent lock-box needs the lock-box flag as well, and PlatformId
// is read only when its flag is set, otherwise it stays 0.
const CHAR8* DecodeServices(const UINT8* Record, UINTN Size, PlanFirmware& F) {
  if (Size != sizeof(PlanFirmwareServicesRecord)) return "a firmware-services record of the wrong size";
  if (F.Services) return "two firmware-services records";
  const UINT8 Flags = Record[offsetof(PlanFirmwareServicesRecord, Flags)];
  if ((Flags & ~PlanServiceAll) != 0) return "a firmware service of an unknown flag";
  if ((Flags & PlanServiceLockBoxSilent) != 0 && (Flags & PlanServiceLockBox) == 0) {
    return "a silent lock-box handler without the handler";
  }
  F.Services = true;
  F.ServiceFlags = Flags;
  F.PlatformId = (Flags & PlanServicePlatformId) != 0
                     ? FirmwareRead16(Record + offsetof(PlanFirmwareServicesRecord, PlatformId))
                     : 0;
  return nullptr;
}

const CHAR8* DecodeMemorySpace(const UINT8* Record, UINTN Size, PlanFirmware& F) {
  if (Size != sizeof(PlanMemorySpaceRecord)) return "a memory-space record of the wrong size";
  // A descriptor must follow a services record that enables DXE services, so record order matters.
  if (!F.Services || (F.ServiceFlags & PlanServiceDxeServices) == 0) {
    return "a memory-space descriptor without the DXE services before it";
  }
  if (F.MemorySpaceCount == MaxPlanMemorySpaces) return "more memory-space descriptors than the harness holds";
  PlanMemorySpace D;
  D.Base = FirmwareRead64(Record + offsetof(PlanMemorySpaceRecord, Base));
  D.Length = FirmwareRead64(Record + offsetof(PlanMemorySpaceRecord, Length));
  D.Capabilities = FirmwareRead64(Record + offsetof(PlanMemorySpaceRecord, Capabilities));
  D.Attributes = FirmwareRead64(Record + offsetof(PlanMemorySpaceRecord, Attributes));
  D.Type = FirmwareRead32(Record + offsetof(PlanMemorySpaceRecord, Type));
  if (D.Type >= FirmwareMemoryTypes) return "a memory-space descriptor of an unknown type";
  // Base + (Length - 1) is the last byte, so a range may end at the top of the address space. Base
  // 0xFFFFFFFFFFFFF000 with Length 0x1000 ends at 0xFFFFFFFFFFFFFFFF and passes; Length 0x1001
  // wraps to 0 and fails.
  if (D.Length == 0 || D.Base + (D.Length - 1) < D.Base) return "a memory-space range that is empty or wraps";
  const UINT64 Last = D.Base + (D.Length - 1);
  for (UINTN Index = 0; Index < F.MemorySpaceCount; Index++) {
    const PlanMemorySpace& Other = F.MemorySpaces[Index];
    // Inclusive ranges overlap when each starts no later than the other ends. [0x1000, 0x1FFF] and
    // [0x1F00, 0x2FFF] overlap, while a range starting at 0x2000 only touches the first and is
    // accepted.
    if (D.Base <= Other.Base + (Other.Length - 1) && Other.Base <= Last) return "overlapping memory-space descriptors";
  }
  F.MemorySpaces[F.MemorySpaceCount++] = D;
  return nullptr;
}

const CHAR8* DecodeScript(const UINT8* Record, UINTN Size, PlanFirmware& F) {
  if (Size < sizeof(PlanScriptRecord)) return "an s3-script record shorter than its fields";
  if (F.Script) return "two s3-script records";
  const UINT8 Flags = Record[offsetof(PlanScriptRecord, Flags)];
  const UINT16 Pages = FirmwareRead16(Record + offsetof(PlanScriptRecord, TablePages));
  const UINT32 Header = FirmwareRead32(Record + offsetof(PlanScriptRecord, HeaderLength));
  const UINT32 Script = FirmwareRead32(Record + offsetof(PlanScriptRecord, ScriptSize));
  if ((Flags & ~PlanScriptAll) != 0) return "an s3-script record of an unknown flag";
  // The locked flag describes a record that another module created, so it needs the outside-record
  // flag too.
  if ((Flags & PlanScriptOutsideLocked) != 0 && (Flags & PlanScriptOutsideRecord) == 0) {
    return "a locked script record that nobody created";
  }
  if (Script > MaxPlanScriptBytes) return "a script longer than the harness takes";
  if (Script != Size - sizeof(PlanScriptRecord)) return "an s3-script record whose sizes disagree";
  // Without the table flag, pages, header length and script bytes must all be zero. With it, the
  // header and the script together must fit in the pages.
  if ((Flags & PlanScriptTable) == 0) {
    if (Pages != 0 || Header != 0 || Script != 0) return "a script table's size or bytes without the table";
  } else {
    if (Pages == 0 || Pages > MaxPlanScriptPages) return "a script table of no pages or more than the harness takes";
    if (Header < MinPlanScriptHeader) return "a script table header too short for its total length";
    // Widening to 64 bits keeps Header + Script from wrapping. With one 4096-byte page, a 64-byte
    // header and 4032 script bytes fit exactly, and 4033 bytes fail.
    if (static_cast<UINT64>(Header) + Script > static_cast<UINT64>(Pages) * EFI_PAGE_SIZE) {
      return "a script table header and script larger than its pages";
    }
  }
  F.Script = true;
  F.ScriptFlags = Flags;
  F.ScriptPages = Pages;
  F.ScriptHeaderLength = Header;
  // The script bytes are not copied; ScriptBytes points into the record, or is null when there are
  // none.
  F.ScriptBytes = Script != 0 ? Record + sizeof(PlanScriptRecord) : nullptr;
  F.ScriptSize = Script;
  return nullptr;
}

const CHAR8* DecodePublications(const UINT8* Record, UINTN Size, PlanFirmware& F) {
  if (Size != sizeof(PlanPublicationsRecord)) return "a publications record of the wrong size";
  if (F.Publications) return "two publications records";
  const UINT8 Flags = Record[offsetof(PlanPublicationsRecord, Flags)];
  if ((Flags & ~PlanPublishedAll) != 0) return "a publication of an unknown flag";
  const UINT8* Bytes = Record + offsetof(PlanPublicationsRecord, StartupRecord);
  // When the start-up record flag is clear, every byte of the record must be zero; in both cases
  // all the bytes are copied.
  for (UINTN Index = 0; (Flags & PlanPublishedStartupRecord) == 0 && Index < sizeof(F.StartupRecord); Index++) {
    if (Bytes[Index] != 0) return "start-up record bytes without the record";
  }
  F.Publications = true;
  F.PublicationFlags = Flags;
  for (UINTN Index = 0; Index < sizeof(F.StartupRecord); Index++) F.StartupRecord[Index] = Bytes[Index];
  return nullptr;
}

}  // namespace

// Each decoder writes only into Out->Firmware, and each returns null on success or a message
// naming what was wrong.
const CHAR8* DecodeFirmwareRecord(UINT16 Type, const UINT8* Record, UINTN Size, Plan* Out) {
  switch (Type) {
    case PlanRecordFirmwareServices: return DecodeServices(Record, Size, Out->Firmware);
    case PlanRecordMemorySpace: return DecodeMemorySpace(Record, Size, Out->Firmware);
    case PlanRecordScript: return DecodeScript(Record, Size, Out->Firmware);
    case PlanRecordPublications: return DecodePublications(Record, Size, Out->Firmware);
    default: return "a record of an unknown type";
  }
}

bool PlanHasService(const Plan& P, UINT8 Flag) {
  // Without the record the harness's own platform (its own configuration database: the built-in
  // plan) keeps its own lock-box handler; a plan that states its database gets exactly what it names.
  if (!P.Firmware.Services) return Flag == PlanServiceLockBox && P.DatabaseAndFlash.Database == PlanConfigDatabaseHarness;
  // Flag may combine several bits, and all of them must be set: PlanHasService(P, A | B) is true
  // only when both services are present.
  return (P.Firmware.ServiceFlags & Flag) == Flag;
}

}  // namespace e2e
