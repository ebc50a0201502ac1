// Host side of the plan file (e2e/harness/PlatformPlan.h): builds the bytes the harness reads. Header
// only: the tool builds plans in every tree, the sanitized one (without the runner) included. It
// writes what it is given; the harness's DecodePlan is the one check of what a plan may hold.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "e2e/harness/PlatformPlan.h"

namespace e2e {

// Builds a plan in memory. Each Add call appends one record to Records_ and counts it in
// RecordCount_, and Bytes puts the file header in front. The device and variable numbers returned
// are the values that a device's Parent, a step's Target and AddDeviceState's Device refer to. The
// constructor writes the name record, so that record always comes first.
class PlanWriter {
 public:
  explicit PlanWriter(std::string_view PlatformName);

  // Each returns the number of what it added, counted per kind from 0.
  int AddDevice(std::string_view Name, const std::vector<uint8_t>& Path, uint8_t Carries, int Parent);
  int AddVariable(std::string_view Name, const EFI_GUID& Guid, uint32_t Attributes,
                  const std::vector<uint8_t>& Data, PlanVariableRole Role);
  void AddStep(Action What, int Target);
  void AddDeviceState(int Device, uint8_t Flags);  // PlanDeviceFlags
  void AddImage(uint8_t Flags);                    // PlanImageFlags
  // Platform services: the HOB list (before its HOBs) and configuration-table entries.
  void AddHobList() { Record(PlanRecordHobList, {}); }
  void AddHob(const EFI_GUID& Guid, const std::vector<uint8_t>& Data) { AddGuidData(PlanRecordHob, Guid, Data); }
  void AddTableEntry(const EFI_GUID& Guid, const std::vector<uint8_t>& Data) {
    AddGuidData(PlanRecordTable, Guid, Data);
  }

  // The firmware's own services and what other modules left (records 30 to 39).
  void AddFirmwareServices(uint8_t Flags, uint16_t PlatformId);  // PlanServiceFlags
  void AddMemorySpace(uint64_t Base, uint64_t Length, uint32_t Type, uint64_t Capabilities, uint64_t Attributes);
  void AddScript(uint8_t Flags, uint16_t Pages, uint32_t HeaderLength, const std::vector<uint8_t>& Script);
  void AddPublications(uint8_t Flags, const std::vector<uint8_t>& StartupRecord);  // 24 bytes or none

  // The screen, the platform services protocol and the fitted SPI part.
  void AddTextConsole(const std::vector<std::pair<uint16_t, uint16_t>>& Modes);
  void AddGraphicsOutput(const std::vector<std::pair<uint32_t, uint32_t>>& Modes, uint16_t Current, uint32_t Refused);
  void AddPlatformServices() { Record(PlanRecordPlatformServices, {}); }
  void AddSpiPart(uint32_t JedecId, uint8_t Flags, const std::vector<uint8_t>& Sfdp);

  // The configuration database (PlanConfigDatabaseKind; before its values), its values, the
  // flash device map with the flash behind it, and the hash service.
  void AddConfigDatabase(uint8_t Kind) { Record(PlanRecordConfigDatabase, {Kind, 0, 0, 0}); }
  void AddConfigValue(const EFI_GUID& Space, uint64_t Token, uint8_t Kind, uint64_t Number,
                      const std::vector<uint8_t>& Data);
  void AddFlashMap(const std::vector<uint8_t>& Map, const std::vector<uint8_t>& Flash);
  void AddHash() { Record(PlanRecordHash, {}); }

  // May be called at any time; the result holds the records added so far.
  std::vector<uint8_t> Bytes() const;

 private:
  void Record(uint16_t Type, const std::vector<uint8_t>& Payload);
  void AddGuidData(PlanRecordType Type, const EFI_GUID& Guid, const std::vector<uint8_t>& Data);

  // Record bytes only, with no file header; Bytes adds the header on each call, so more records
  // can still be added afterwards.
  std::vector<uint8_t> Records_;
  // The record count written into the file header.
  uint32_t RecordCount_ = 0;
  // Devices and variables are numbered separately, so the first device and the first variable are
  // both 0.
  int Devices_ = 0, Variables_ = 0;
};

// ---- Inline so the tool builds plans in every build tree ----

namespace plan_bytes {

// Writes the low 16 bits of Value, little-endian, and drops the higher bits. It takes uint32_t so
// that both sizes and 16-bit fields can be passed.
inline void Put16(std::vector<uint8_t>& Out, uint32_t Value) {
  Out.push_back(static_cast<uint8_t>(Value));
  Out.push_back(static_cast<uint8_t>(Value >> 8));
}
// Low half first: 0x12345678 is written as 78 56 34 12.
inline void Put32(std::vector<uint8_t>& Out, uint32_t Value) {
  plan_bytes::Put16(Out, Value & 0xFFFF);
  plan_bytes::Put16(Out, Value >> 16);
}

}  // namespace plan_bytes

// The name is written with a terminating NUL, so "pc" takes 3 bytes.
inline PlanWriter::PlanWriter(std::string_view PlatformName) {
  std::vector<uint8_t> Payload(PlatformName.begin(), PlatformName.end());
  Payload.push_back(0);
  Record(PlanRecordName, Payload);
}

// Record layout: a 16-bit type, 16 zero bits, a 32-bit length that counts the record header plus
// the payload, then the payload. With an empty payload the length is just
// sizeof(PlanRecordHeader).
inline void PlanWriter::Record(uint16_t Type, const std::vector<uint8_t>& Payload) {
  plan_bytes::Put16(Records_, Type);
  plan_bytes::Put16(Records_, 0);
  plan_bytes::Put32(Records_, static_cast<uint32_t>(sizeof(PlanRecordHeader) + Payload.size()));
  Records_.insert(Records_.end(), Payload.begin(), Payload.end());
  RecordCount_++;
}

// Payload: Carries, a zero byte, Parent as 16 bits, the name length including its NUL, the path
// length, then the name, its NUL and the path bytes.
inline int PlanWriter::AddDevice(std::string_view Name, const std::vector<uint8_t>& Path, uint8_t Carries, int Parent) {
  std::vector<uint8_t> Payload;
  Payload.push_back(Carries);
  Payload.push_back(0);
  // Going through int16_t keeps the bits of a negative Parent: -1 is written as FF FF.
  plan_bytes::Put16(Payload, static_cast<uint16_t>(static_cast<int16_t>(Parent)));
  plan_bytes::Put16(Payload, static_cast<uint32_t>(Name.size() + 1));
  plan_bytes::Put16(Payload, static_cast<uint32_t>(Path.size()));
  Payload.insert(Payload.end(), Name.begin(), Name.end());
  Payload.push_back(0);
  Payload.insert(Payload.end(), Path.begin(), Path.end());
  Record(PlanRecordDevice, Payload);
  // Post-increment, so the number returned is the one this device was given, and the next device
  // gets one more.
  return Devices_++;
}

// Payload: the GUID bytes as they lie in memory, the attributes, the role, a zero byte, the name's
// length in UTF-16 bytes, the data length, then the name and the data.
inline int PlanWriter::AddVariable(std::string_view Name, const EFI_GUID& Guid, uint32_t Attributes,
                            const std::vector<uint8_t>& Data, PlanVariableRole Role) {
  std::vector<uint8_t> Payload(sizeof(EFI_GUID));
  std::memcpy(Payload.data(), &Guid, sizeof(EFI_GUID));
  plan_bytes::Put32(Payload, Attributes);
  Payload.push_back(Role);
  Payload.push_back(0);
  // Two bytes per character plus a 2-byte terminator: "Boot" gives 10.
  plan_bytes::Put16(Payload, static_cast<uint32_t>((Name.size() + 1) * 2));
  plan_bytes::Put32(Payload, static_cast<uint32_t>(Data.size()));
  // Each char byte becomes one 16-bit unit whose high byte is zero.
  for (char C : Name) plan_bytes::Put16(Payload, static_cast<uint8_t>(C));
  plan_bytes::Put16(Payload, 0);
  Payload.insert(Payload.end(), Data.begin(), Data.end());
  Record(PlanRecordVariable, Payload);
  return Variables_++;
}

// Target is written in the same signed 16-bit form as a device's Parent.
inline void PlanWriter::AddStep(Action What, int Target) {
  std::vector<uint8_t> Payload;
  Payload.push_back(static_cast<uint8_t>(What));
  Payload.push_back(0);
  plan_bytes::Put16(Payload, static_cast<uint16_t>(static_cast<int16_t>(Target)));
  Record(PlanRecordStep, Payload);
}

// The device number as signed 16 bits, then the flag byte and a zero byte.
inline void PlanWriter::AddDeviceState(int Device, uint8_t Flags) {
  std::vector<uint8_t> Payload;
  plan_bytes::Put16(Payload, static_cast<uint16_t>(static_cast<int16_t>(Device)));
  Payload.push_back(Flags);
  Payload.push_back(0);
  Record(PlanRecordDeviceState, Payload);
}

// One flag byte, padded to four bytes.
inline void PlanWriter::AddImage(uint8_t Flags) {
  Record(PlanRecordImage, {Flags, 0, 0, 0});
}

// Shared by HOBs and table entries: the GUID, a 32-bit data length, 32 zero bits, then the data.
inline void PlanWriter::AddGuidData(PlanRecordType Type, const EFI_GUID& Guid, const std::vector<uint8_t>& Data) {
  std::vector<uint8_t> Payload(sizeof(EFI_GUID));
  std::memcpy(Payload.data(), &Guid, sizeof(EFI_GUID));
  plan_bytes::Put32(Payload, static_cast<uint32_t>(Data.size()));
  plan_bytes::Put32(Payload, 0);
  Payload.insert(Payload.end(), Data.begin(), Data.end());
  Record(Type, Payload);
}

// Flags, a zero byte, the platform id and four zero bytes: eight bytes in all.
inline void PlanWriter::AddFirmwareServices(uint8_t Flags, uint16_t PlatformId) {
  std::vector<uint8_t> Payload{Flags, 0};
  plan_bytes::Put16(Payload, PlatformId);
  plan_bytes::Put32(Payload, 0);
  Record(PlanRecordFirmwareServices, Payload);
}

// Base, Length, Capabilities and Attributes are each written low 32 bits first, then Type and a
// zero word. Type goes last even though it is the third argument.
inline void PlanWriter::AddMemorySpace(uint64_t Base, uint64_t Length, uint32_t Type, uint64_t Capabilities,
                                       uint64_t Attributes) {
  std::vector<uint8_t> Payload;
  for (uint64_t Value : {Base, Length, Capabilities, Attributes}) {
    plan_bytes::Put32(Payload, static_cast<uint32_t>(Value));
    plan_bytes::Put32(Payload, static_cast<uint32_t>(Value >> 32));
  }
  plan_bytes::Put32(Payload, Type);
  plan_bytes::Put32(Payload, 0);
  Record(PlanRecordMemorySpace, Payload);
}

inline void PlanWriter::AddScript(uint8_t Flags, uint16_t Pages, uint32_t HeaderLength,
                                  const std::vector<uint8_t>& Script) {
  // Flags, a zero byte, the page count, the header length, the script length and a zero word, then
  // the script bytes.
  std::vector<uint8_t> Payload{Flags, 0};
  plan_bytes::Put16(Payload, Pages);
  plan_bytes::Put32(Payload, HeaderLength);
  plan_bytes::Put32(Payload, static_cast<uint32_t>(Script.size()));
  plan_bytes::Put32(Payload, 0);
  Payload.insert(Payload.end(), Script.begin(), Script.end());
  Record(PlanRecordScript, Payload);
}

// The startup record is fitted to exactly 24 bytes: a shorter or empty one is zero-filled, and a
// longer one is cut to its first 24 bytes.
inline void PlanWriter::AddPublications(uint8_t Flags, const std::vector<uint8_t>& StartupRecord) {
  std::vector<uint8_t> Payload{Flags, 0, 0, 0};
  std::vector<uint8_t> Bytes = StartupRecord;
  Bytes.resize(24, 0);
  Payload.insert(Payload.end(), Bytes.begin(), Bytes.end());
  Record(PlanRecordPublications, Payload);
}

// The mode count and a zero 16-bit field, then each mode's columns and rows, four bytes per mode.
inline void PlanWriter::AddTextConsole(const std::vector<std::pair<uint16_t, uint16_t>>& Modes) {
  std::vector<uint8_t> Payload;
  plan_bytes::Put16(Payload, static_cast<uint32_t>(Modes.size()));
  plan_bytes::Put16(Payload, 0);
  for (const auto& [Columns, Rows] : Modes) {
    plan_bytes::Put16(Payload, Columns);
    plan_bytes::Put16(Payload, Rows);
  }
  Record(PlanRecordTextConsole, Payload);
}

// The mode count, the current mode and Refused fill the first eight bytes, then each mode's width
// and height follow, eight bytes per mode.
inline void PlanWriter::AddGraphicsOutput(const std::vector<std::pair<uint32_t, uint32_t>>& Modes, uint16_t Current,
                                          uint32_t Refused) {
  std::vector<uint8_t> Payload;
  plan_bytes::Put16(Payload, static_cast<uint32_t>(Modes.size()));
  plan_bytes::Put16(Payload, Current);
  plan_bytes::Put32(Payload, Refused);
  for (const auto& [Width, Height] : Modes) {
    plan_bytes::Put32(Payload, Width);
    plan_bytes::Put32(Payload, Height);
  }
  Record(PlanRecordGraphicsOutput, Payload);
}

// The JEDEC id, the flags padded to four bytes, the SFDP length and a zero word, then the SFDP
// bytes.
inline void PlanWriter::AddSpiPart(uint32_t JedecId, uint8_t Flags, const std::vector<uint8_t>& Sfdp) {
  std::vector<uint8_t> Payload;
  plan_bytes::Put32(Payload, JedecId);
  Payload.push_back(Flags);
  Payload.insert(Payload.end(), 3, 0);
  plan_bytes::Put32(Payload, static_cast<uint32_t>(Sfdp.size()));
  plan_bytes::Put32(Payload, 0);
  Payload.insert(Payload.end(), Sfdp.begin(), Sfdp.end());
  Record(PlanRecordSpiPart, Payload);
}

// Token and Number are each split into low and high 32-bit halves. Unlike the other GUID records,
// no zero word follows the data length.
inline void PlanWriter::AddConfigValue(const EFI_GUID& Space, uint64_t Token, uint8_t Kind, uint64_t Number,
                                       const std::vector<uint8_t>& Data) {
  std::vector<uint8_t> Payload(sizeof(EFI_GUID));
  std::memcpy(Payload.data(), &Space, sizeof(EFI_GUID));
  plan_bytes::Put32(Payload, static_cast<uint32_t>(Token));
  plan_bytes::Put32(Payload, static_cast<uint32_t>(Token >> 32));
  plan_bytes::Put32(Payload, static_cast<uint32_t>(Number));
  plan_bytes::Put32(Payload, static_cast<uint32_t>(Number >> 32));
  Payload.insert(Payload.end(), {Kind, 0, 0, 0});
  plan_bytes::Put32(Payload, static_cast<uint32_t>(Data.size()));
  Payload.insert(Payload.end(), Data.begin(), Data.end());
  Record(PlanRecordConfigValue, Payload);
}

// Both lengths come first, then the map and the flash back to back, so a reader splits them using
// the first length.
inline void PlanWriter::AddFlashMap(const std::vector<uint8_t>& Map, const std::vector<uint8_t>& Flash) {
  std::vector<uint8_t> Payload;
  plan_bytes::Put32(Payload, static_cast<uint32_t>(Map.size()));
  plan_bytes::Put32(Payload, static_cast<uint32_t>(Flash.size()));
  Payload.insert(Payload.end(), Map.begin(), Map.end());
  Payload.insert(Payload.end(), Flash.begin(), Flash.end());
  Record(PlanRecordFlashMap, Payload);
}

// The file header is the magic bytes, the version, the total length (header plus all records), the
// record count and a zero word. The records follow in the order they were added.
inline std::vector<uint8_t> PlanWriter::Bytes() const {
  std::vector<uint8_t> Out(PlanMagic, PlanMagic + sizeof(PlanMagic));
  plan_bytes::Put32(Out, PlanVersion);
  plan_bytes::Put32(Out, static_cast<uint32_t>(sizeof(PlanFileHeader) + Records_.size()));
  plan_bytes::Put32(Out, RecordCount_);
  plan_bytes::Put32(Out, 0);
  Out.insert(Out.end(), Records_.begin(), Records_.end());
  return Out;
}

}  // namespace e2e
