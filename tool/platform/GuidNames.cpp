// The words a scenario and every report use for the GUIDs of this project: region types, HOB and
// table entries, token spaces, lock boxes, the platform's protocols, and every other GUID declared
// here. Shared by the scenario reader, the simulator run and the real-firmware boot.
#include "tool/platform/PlatformSpec.h"

#include <cstring>

#include "diag/PostCode.h"
#include "flash/FlashMap.h"
#include "flash/FlashPart.h"
#include "flash/SpiController.h"
#include "hii/BootMessageStrings.h"
#include "platform/LockBox.h"
#include "platform/Publications.h"
#include "platform/S3Script.h"
#include "platform/TscRate.h"
#include "platform/VariableAccess.h"
#include "sim/Firmware.h"
#include "uefi/DxeServices.h"
#include "uefi/Hob.h"
#include "uefi/protocol/Hash.h"
#include "uefi/protocol/HiiDatabase.h"
#include "uefi/protocol/HiiString.h"
#include "uefi/protocol/Pcd.h"
#include "uefi/protocol/PlatformId.h"
#include "uefi/protocol/PlatformServices.h"
#include "uefi/protocol/PointerConversion.h"
#include "uefi/protocol/SmmBase2.h"
#include "uefi/protocol/SmmCommunication.h"
#include "uefi/protocol/SpiFlash.h"

namespace pctool {

// Word tables that GuidName searches when a caller passes the matching list; each Name is the word
// a scenario may write in place of the GUID text.
const std::vector<WellKnownGuid> kRegionTypeNames = {
    {"id-keyed", IdKeyedRegionTypeGuid},
    {"version", {0x32415DFC, 0xD106, 0x48C7, {0x9E, 0xB5, 0x80, 0x6C, 0x11, 0x4D, 0xD1, 0x07}}},
    {"variable-store", {0xD9DDACA2, 0x0816, 0x48F3, {0xAD, 0xED, 0x6B, 0x71, 0x65, 0x6B, 0x24, 0x8A}}},
};
const std::vector<WellKnownGuid> kEntryNames = {{"tsc-frequency", TscFrequencyGuid}, {"debug-code", DebugCodeHobGuid}};
const std::vector<WellKnownGuid> kTokenSpaceNames = {{"flash-map", FlashMapTokenSpaceGuid},
                                                     {"s3-script", ScriptTokenSpaceGuid},
                                                     {"flash-layout", FlashLayoutTokenSpaceGuid},
                                                     {"flash-part", FlashPartTokenSpaceGuid},
                                                     {"flash-part-command", FlashPartCommandTokenSpaceGuid},
                                                     {"flash-part-info-a", FlashPartInfoATokenSpaceGuid},
                                                     {"flash-part-info-b", FlashPartInfoBTokenSpaceGuid}};
const std::vector<WellKnownGuid> kLockBoxNames = {{"script-table", ScriptTableLockBoxGuid},
                                                  {"script-table-base", ScriptTableBaseLockBoxGuid},
                                                  {"script-boot-time", ScriptBootTimeLockBoxGuid},
                                                  {"script-control", ScriptControlLockBoxGuid}};

// Each protocol an install action can place, with its word and whether it goes into the SMM
// protocol database; PlatformProtocolName searches this table in order.
const std::vector<PlatformProtocolWord> kPlatformProtocols = {
    {"dxe-ready-to-lock", PlatformProtocol::DxeReadyToLock, false},
    {"smm-ready-to-lock", PlatformProtocol::SmmReadyToLock, true},
    {"smm-boot-end-a", PlatformProtocol::SmmBootEndA, true},
    {"smm-boot-end-b", PlatformProtocol::SmmBootEndB, true},
    {"awaited", PlatformProtocol::Awaited, false},
    {"smm-variable-service", PlatformProtocol::SmmVariableService, true},
};

// Linear search of kPlatformProtocols; an enumerator missing from the table prints as "?" rather
// than failing.
const char* PlatformProtocolName(PlatformProtocol Protocol) {
  for (const PlatformProtocolWord& W : kPlatformProtocols) {
    if (W.Protocol == Protocol) return W.Word;
  }
  return "?";
}

std::optional<std::string> KnownGuidName(const EFI_GUID& Guid) {
  // Protocol, event-group and variable GUIDs that have no word table of their own; as a
  // function-local static it is built once, on the first call.
  static const WellKnownGuid Known[] = {
      {"hii-database", EFI_HII_DATABASE_PROTOCOL::Guid},
      {"hii-string", EFI_HII_STRING_PROTOCOL::Guid},
      {"configuration-database", EFI_PCD_PROTOCOL::Guid},
      {"spi-flash", SpiFlashProtocol::Guid},
      {"hash", EFI_HASH_PROTOCOL::Guid},
      {"sha256", EfiHashAlgorithmSha256Guid},
      {"platform-id", PlatformIdProtocol::Guid},
      {"smm-base", EFI_SMM_BASE2_PROTOCOL::Guid},
      {"smm-communication", EFI_SMM_COMMUNICATION_PROTOCOL::Guid},
      {"pointer-conversion", PointerConversionProtocol::Guid},
      {"platform-services", PlatformServicesProtocol::Guid},
      {"dxe-ready-to-lock", DxeSmmReadyToLockProtocolGuid},
      {"smm-ready-to-lock", SmmReadyToLockProtocolGuid},
      {"smm-boot-end-a", SmmBootEndSignalAGuid},
      {"smm-boot-end-b", SmmBootEndSignalBGuid},
      {"smm-variable-service", SmmVariableServiceGuid},
      {"awaited", AwaitedProtocolGuid},
      {"shared-list", SharedListProtocolGuid},
      {"startup-record", StartupRecordProtocolGuid},
      {"lock-box-communication", LockBoxCommunicationGuid},
      {"exit-boot-services", EfiEventExitBootServicesGuid},
      {"string-package-list", StringPackageListGuid},
      {"debug-code-variable", DebugCodeVariableGuid},
      {"global-variable", {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}}},
  };
  // The four word tables are searched first and Known second, so a GUID listed in both is named by
  // its table word.
  for (const std::vector<WellKnownGuid>* List : {&kRegionTypeNames, &kEntryNames, &kTokenSpaceNames, &kLockBoxNames}) {
    for (const WellKnownGuid& K : *List) {
      if (K.Guid == Guid) return K.Name;
    }
  }
  for (const WellKnownGuid& K : Known) {
    if (K.Guid == Guid) return K.Name;
  }
  // None means the GUID is not declared here; GuidName then falls back to the bare GUID text.
  return std::nullopt;
}

// Three steps, first match wins: the caller's word list gives the bare word, as a scenario writes
// it; any other declared GUID gets its name with the GUID text beside it; an unknown GUID gets
// only its text. Passing kEntryNames for a token-space GUID, for example, still gives "flash-map
// (...)" through KnownGuidName.
std::string GuidName(const EFI_GUID& Guid, const std::vector<WellKnownGuid>& Names) {
  for (const WellKnownGuid& Known : Names) {
    // Compares the whole GUID structure byte by byte.
    if (std::memcmp(&Known.Guid, &Guid, sizeof Guid) == 0) return Known.Name;
  }
  // Any other GUID this project declares is named too, with its GUID beside the name.
  if (auto Name = KnownGuidName(Guid)) return *Name + " (" + sim::GuidText(Guid) + ")";
  return sim::GuidText(Guid);
}

// Accepts only the 36-character 8-4-4-4-12 form with hyphens, hex digits of either case, and no
// braces or spaces; any other length, a non-hex digit or a misplaced hyphen gives none.
std::optional<EFI_GUID> ParseGuid(std::string_view T) {
  // 8-4-4-4-12 hex digits; the first three groups are numbers, the last two bytes in order.
  auto Digit = [](char C) -> int {
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    return -1;
  };
  // The length check up front keeps every later T[At] index in range: 32 digits plus 4 hyphens
  // make 36, and the last digit read is at index 35.
  if (T.size() != 36) return std::nullopt;
  uint8_t Raw[16];
  size_t At = 0, Byte = 0;
  static constexpr size_t Groups[] = {8, 4, 4, 4, 12};
  for (size_t G = 0; G < 5; G++) {
    // Digits are read in pairs, so each group length is twice its byte count; Byte reaches 16
    // after the 12-digit group (4+2+2+2+6 bytes).
    for (size_t I = 0; I < Groups[G]; I += 2, At += 2) {
      int Hi = Digit(T[At]), Lo = Digit(T[At + 1]);
      if (Hi < 0 || Lo < 0) return std::nullopt;
      Raw[Byte++] = static_cast<uint8_t>(Hi << 4 | Lo);
    }
    // After each of the first four groups the next character must be '-', and At steps past it.
    if (G < 4 && T[At++] != '-') return std::nullopt;
  }
  EFI_GUID Guid{};
  // Data1 to Data3 are taken most significant byte first from the text, so "01020304-..." gives
  // Data1 0x01020304 whatever the host byte order; Data4 keeps the text's byte order.
  Guid.Data1 = uint32_t{Raw[0]} << 24 | uint32_t{Raw[1]} << 16 | uint32_t{Raw[2]} << 8 | Raw[3];
  Guid.Data2 = static_cast<uint16_t>(Raw[4] << 8 | Raw[5]);
  Guid.Data3 = static_cast<uint16_t>(Raw[6] << 8 | Raw[7]);
  for (int I = 0; I < 8; I++) Guid.Data4[I] = Raw[8 + I];
  return Guid;
}

}  // namespace pctool
