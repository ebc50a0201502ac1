// The fitted flash part. The platform lists its known parts as configuration values (one token
// per part, its data over four token spaces); identification walks them, starting with the part
// found last time, and falls back to a generic part the flash describes itself through its SFDP
// tables. The active part's record is registered with the pointer-conversion service so runtime
// users keep reaching it.
#pragma once

#include "uefi/SystemTable.h"

inline constexpr EFI_GUID FlashPartTokenSpaceGuid = {
    0xCBDEF572, 0x719D, 0x426E, {0x8A, 0x43, 0x75, 0xAE, 0x91, 0x3C, 0xFF, 0xB2}};
inline constexpr EFI_GUID FlashPartCommandTokenSpaceGuid = {
    0xEC17A54E, 0xFEC1, 0x431B, {0xAD, 0x9C, 0xB4, 0xF0, 0xBC, 0x6E, 0x2E, 0x56}};
inline constexpr EFI_GUID FlashPartInfoATokenSpaceGuid = {
    0x2F779836, 0x610C, 0x4615, {0xA4, 0x62, 0x54, 0xE7, 0x3E, 0xF1, 0x61, 0x92}};
inline constexpr EFI_GUID FlashPartInfoBTokenSpaceGuid = {
    0xE9A68F2A, 0x13F1, 0x4505, {0xB6, 0xA1, 0xE1, 0x82, 0x18, 0x8A, 0xC4, 0x9A}};

inline constexpr UINTN LastFlashPartToken = 0x20000001;
inline constexpr UINTN SfdpPartToken = 0x12345678;  // the generic part
inline constexpr UINT32 SfdpDeviceId = 0x12345678;  // identify by SFDP, not by identifier

inline constexpr UINT32 FlashIfParallelUnlock = 0;
inline constexpr UINT32 FlashIfParallelDirect = 1;
inline constexpr UINT32 FlashIfParallelNoProbe = 2;
inline constexpr UINT32 FlashIfSpi = 3;

inline constexpr UINT8 FlashSizeUnknown = 0xFF;
inline constexpr UINT32 FlashProbePostCode = 0x41;

// The part base record as the platform stores it.
struct FlashPartBaseRecord {
  UINT8 InterfaceType;
  UINT8 Reserved[3];
  UINT32 DeviceId;
  UINT32 AuxValue;
  UINT16 BlockUnits;  // erase block size / 256
  UINT16 BlockCount;
};
static_assert(sizeof(FlashPartBaseRecord) == 16 && offsetof(FlashPartBaseRecord, DeviceId) == 4 &&
              offsetof(FlashPartBaseRecord, AuxValue) == 8 &&
              offsetof(FlashPartBaseRecord, BlockUnits) == 12 &&
              offsetof(FlashPartBaseRecord, BlockCount) == 14);

// Command-block sizes the part storages hold, and the least each kind must carry.
inline constexpr UINTN SpiCommandBlockSize = 64;
inline constexpr UINTN ParallelCommandBlockSize = 32;
// The bytes of a command block its fields occupy; a shorter block is missing.
inline constexpr UINTN SpiCommandBlockUsed = 40;
inline constexpr UINTN ParallelCommandBlockUsed = 28;

struct FlashPartDescriptor {
  UINT32 Length;  // the base record's configuration size plus 12
  UINT8* CommandBlock;
  FlashPartBaseRecord BaseRecord;
  UINT8 InfoA[32];
  UINT8 InfoB[32];
};
static_assert(sizeof(FlashPartDescriptor) == 96 &&
              offsetof(FlashPartDescriptor, CommandBlock) == 8 &&
              offsetof(FlashPartDescriptor, BaseRecord) == 16 &&
              offsetof(FlashPartDescriptor, InfoA) == 32 && offsetof(FlashPartDescriptor, InfoB) == 64);

struct SpiPartInfo {
  UINT8 Opcodes[12];  // byte 1: the 4 KiB erase instruction
  // Bits 0..2 platform flags; 3: writes in pages of 64 bytes or more; 6..4: identifier-read mode;
  // 9..7 platform field; 10: block-protection bits non-volatile.
  UINT32 Flags;
  UINT8 Extra[4];
  UINT32 Size;
  UINT32 EraseBlockSize;
  UINT32 Tail;
};
static_assert(sizeof(SpiPartInfo) == 32 && offsetof(SpiPartInfo, Flags) == 12 &&
              offsetof(SpiPartInfo, Extra) == 16 && offsetof(SpiPartInfo, Size) == 20 &&
              offsetof(SpiPartInfo, EraseBlockSize) == 24 && offsetof(SpiPartInfo, Tail) == 28);

inline constexpr UINT32 SpiFlagWriteGranularity64 = 1u << 3;
inline constexpr UINT32 SpiFlagNonVolatileProtect = 1u << 10;
inline constexpr UINT32 SpiIdReadModeShift = 4;

struct ParallelPartAddresses {
  UINT64 IdAddress;
  UINT64 CommandAddressA;
  UINT64 CommandAddressB;
};
static_assert(sizeof(ParallelPartAddresses) == 24 &&
              offsetof(ParallelPartAddresses, CommandAddressA) == 8 &&
              offsetof(ParallelPartAddresses, CommandAddressB) == 16);

struct FlashDevice {
  UINT32 InterfaceType;
  UINT32 DeviceId;
  UINT32 AuxValue;
  UINT8 SizeCode;
  UINT8 InfoA[32];
  UINT8 InfoB[32];
  UINT16 BlockUnits;
  UINT16 BlockCount;
  UINT16 Reserved;  // always 0xFFFF
  VOID* InterfaceData;  // SpiPartInfo or ParallelPartAddresses
};
static_assert(sizeof(FlashDevice) == 96 && offsetof(FlashDevice, DeviceId) == 4 &&
              offsetof(FlashDevice, AuxValue) == 8 && offsetof(FlashDevice, SizeCode) == 12 &&
              offsetof(FlashDevice, InfoA) == 13 && offsetof(FlashDevice, InfoB) == 45 &&
              offsetof(FlashDevice, BlockUnits) == 78 && offsetof(FlashDevice, BlockCount) == 80 &&
              offsetof(FlashDevice, Reserved) == 82 && offsetof(FlashDevice, InterfaceData) == 88);

extern FlashDevice* ActiveFlashDevice;

// Decoding, free of register access.
UINT8 FlashSizeClass(UINT32 SizeBytes);
// Length of the SFDP header's first parameter table in 32-bit words, and that table's address
// (the low byte of its pointer); 0 when the 16 header bytes do not carry the signature.
UINT32 SfdpFirstTableLength(const UINT8 Header[16], UINT32* TableAddress);
// Applies the basic flash parameter table (at least two words, Length bytes) to Info: uniform
// 4 KiB erase with its instruction, the write granularity, the protection bits and the density.
// EFI_UNSUPPORTED without uniform 4 KiB erase, with an erase instruction of 0xFF, or with a
// density whose size in bytes does not fit 32 bits; Info is unchanged then.
EFI_STATUS SfdpBasicTableApply(const UINT8* Table, UINTN Length, SpiPartInfo* Info);

// Identification.
FlashPartDescriptor* FlashPartIdentify();
FlashPartDescriptor* FlashPartTry(const UINTN* Token);
EFI_STATUS FlashDeviceActivate(FlashPartDescriptor* Descriptor);
EFI_STATUS FlashDeviceBuild(const FlashPartDescriptor* Descriptor, FlashDevice* Device);
EFI_STATUS FlashDeviceSet(FlashDevice* Device);
EFI_STATUS FlashDeviceProbe();
EFI_STATUS SfdpParse(SpiPartInfo* Info);

// Chain step: identifies the part; the descriptor is not kept by the chain.
EFI_STATUS FlashPartInitialise(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

VOID FlashPartStateReset();
