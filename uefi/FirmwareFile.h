// Firmware volumes, firmware-file-system files, their sections and DXE dependency expressions,
// written from the PI 1.8 specification (volume 3). The driver never reads these; the build's
// packaging tool writes them so the image can be delivered as a firmware file.
#pragma once

#include "uefi/Base.h"

// ---- Firmware volume ----

inline constexpr UINT32 EFI_FVH_SIGNATURE = 0x4856465F;  // "_FVH"
inline constexpr UINT8 EFI_FVH_REVISION = 0x02;
// The volume's file system: FFS version 2 (files up to 16 MiB, 24-byte headers).
inline constexpr EFI_GUID EFI_FIRMWARE_FILE_SYSTEM2_GUID = {
    0x8C8CE578, 0x8A3D, 0x4F1C, {0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3}};

typedef UINT32 EFI_FVB_ATTRIBUTES_2;
inline constexpr EFI_FVB_ATTRIBUTES_2 EFI_FVB2_READ_ENABLED_CAP = 0x00000002;
inline constexpr EFI_FVB_ATTRIBUTES_2 EFI_FVB2_READ_STATUS = 0x00000004;
inline constexpr EFI_FVB_ATTRIBUTES_2 EFI_FVB2_MEMORY_MAPPED = 0x00000400;
inline constexpr EFI_FVB_ATTRIBUTES_2 EFI_FVB2_ERASE_POLARITY = 0x00000800;
// Bits 16 to 20 hold log2 of the volume's alignment.
inline constexpr UINT32 EFI_FVB2_ALIGNMENT_SHIFT = 16;
inline constexpr EFI_FVB_ATTRIBUTES_2 EFI_FVB2_ALIGNMENT_8 = 3u << EFI_FVB2_ALIGNMENT_SHIFT;

struct EFI_FV_BLOCK_MAP_ENTRY {
  UINT32 NumBlocks;
  UINT32 Length;
};
static_assert(sizeof(EFI_FV_BLOCK_MAP_ENTRY) == 8);
static_assert(offsetof(EFI_FV_BLOCK_MAP_ENTRY, NumBlocks) == 0 &&
              offsetof(EFI_FV_BLOCK_MAP_ENTRY, Length) == 4);

// The header proper; the block map follows it, ended by an entry of zeros. HeaderLength counts
// both, and the 16-bit words of all HeaderLength bytes sum to zero.
struct EFI_FIRMWARE_VOLUME_HEADER {
  UINT8 ZeroVector[16];
  EFI_GUID FileSystemGuid;
  UINT64 FvLength;
  UINT32 Signature;
  EFI_FVB_ATTRIBUTES_2 Attributes;
  UINT16 HeaderLength;
  UINT16 Checksum;
  UINT16 ExtHeaderOffset;
  UINT8 Reserved[1];
  UINT8 Revision;
};
static_assert(sizeof(EFI_FIRMWARE_VOLUME_HEADER) == 56);
static_assert(offsetof(EFI_FIRMWARE_VOLUME_HEADER, FileSystemGuid) == 16 &&
              offsetof(EFI_FIRMWARE_VOLUME_HEADER, FvLength) == 32 &&
              offsetof(EFI_FIRMWARE_VOLUME_HEADER, Signature) == 40 &&
              offsetof(EFI_FIRMWARE_VOLUME_HEADER, Attributes) == 44 &&
              offsetof(EFI_FIRMWARE_VOLUME_HEADER, HeaderLength) == 48 &&
              offsetof(EFI_FIRMWARE_VOLUME_HEADER, Checksum) == 50 &&
              offsetof(EFI_FIRMWARE_VOLUME_HEADER, ExtHeaderOffset) == 52 &&
              offsetof(EFI_FIRMWARE_VOLUME_HEADER, Reserved) == 54 &&
              offsetof(EFI_FIRMWARE_VOLUME_HEADER, Revision) == 55);

// Files in a volume start on 8-byte boundaries.
inline constexpr UINTN EFI_FFS_FILE_ALIGNMENT = 8;

// ---- Firmware file ----

typedef UINT8 EFI_FV_FILETYPE;
inline constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_DRIVER = 0x07;

typedef UINT8 EFI_FFS_FILE_ATTRIBUTES;
inline constexpr EFI_FFS_FILE_ATTRIBUTES FFS_ATTRIB_LARGE_FILE = 0x01;
inline constexpr EFI_FFS_FILE_ATTRIBUTES FFS_ATTRIB_FIXED = 0x04;
inline constexpr EFI_FFS_FILE_ATTRIBUTES FFS_ATTRIB_DATA_ALIGNMENT = 0x38;
inline constexpr EFI_FFS_FILE_ATTRIBUTES FFS_ATTRIB_CHECKSUM = 0x40;
// The file checksum of a file without FFS_ATTRIB_CHECKSUM.
inline constexpr UINT8 FFS_FIXED_CHECKSUM = 0xAA;

// State bits in positive logic; a volume whose erase polarity is 1 stores them inverted.
typedef UINT8 EFI_FFS_FILE_STATE;
inline constexpr EFI_FFS_FILE_STATE EFI_FILE_HEADER_CONSTRUCTION = 0x01;
inline constexpr EFI_FFS_FILE_STATE EFI_FILE_HEADER_VALID = 0x02;
inline constexpr EFI_FFS_FILE_STATE EFI_FILE_DATA_VALID = 0x04;

struct EFI_FFS_INTEGRITY_CHECK {
  // Header: makes the 8-bit sum of the header zero, with State and File taken as zero.
  UINT8 Header;
  // File: makes the 8-bit sum of the file's data zero (FFS_ATTRIB_CHECKSUM), else 0xAA.
  UINT8 File;
};
static_assert(sizeof(EFI_FFS_INTEGRITY_CHECK) == 2);
static_assert(offsetof(EFI_FFS_INTEGRITY_CHECK, Header) == 0 &&
              offsetof(EFI_FFS_INTEGRITY_CHECK, File) == 1);

struct EFI_FFS_FILE_HEADER {
  EFI_GUID Name;
  EFI_FFS_INTEGRITY_CHECK IntegrityCheck;
  EFI_FV_FILETYPE Type;
  EFI_FFS_FILE_ATTRIBUTES Attributes;
  UINT8 Size[3];  // the whole file, header included
  EFI_FFS_FILE_STATE State;
};
static_assert(sizeof(EFI_FFS_FILE_HEADER) == 24);
static_assert(offsetof(EFI_FFS_FILE_HEADER, Name) == 0 &&
              offsetof(EFI_FFS_FILE_HEADER, IntegrityCheck) == 16 &&
              offsetof(EFI_FFS_FILE_HEADER, Type) == 18 &&
              offsetof(EFI_FFS_FILE_HEADER, Attributes) == 19 &&
              offsetof(EFI_FFS_FILE_HEADER, Size) == 20 &&
              offsetof(EFI_FFS_FILE_HEADER, State) == 23);
// Largest file the 24-bit size field describes.
inline constexpr UINTN EFI_FFS_MAX_FILE_SIZE = 0xFFFFFF;

// ---- Sections ----

typedef UINT8 EFI_SECTION_TYPE;
inline constexpr EFI_SECTION_TYPE EFI_SECTION_PE32 = 0x10;
inline constexpr EFI_SECTION_TYPE EFI_SECTION_DXE_DEPEX = 0x13;
inline constexpr EFI_SECTION_TYPE EFI_SECTION_VERSION = 0x14;
inline constexpr EFI_SECTION_TYPE EFI_SECTION_USER_INTERFACE = 0x15;
inline constexpr EFI_SECTION_TYPE EFI_SECTION_RAW = 0x19;

// Sections within a file start on 4-byte boundaries.
inline constexpr UINTN EFI_SECTION_ALIGNMENT = 4;

struct EFI_COMMON_SECTION_HEADER {
  UINT8 Size[3];  // the whole section, header included
  EFI_SECTION_TYPE Type;
};
static_assert(sizeof(EFI_COMMON_SECTION_HEADER) == 4);
static_assert(offsetof(EFI_COMMON_SECTION_HEADER, Size) == 0 &&
              offsetof(EFI_COMMON_SECTION_HEADER, Type) == 3);
inline constexpr UINTN EFI_SECTION_MAX_SIZE = 0xFFFFFF;

// The version section's fixed part; a NUL-terminated UCS-2 version text follows.
struct EFI_VERSION_SECTION {
  EFI_COMMON_SECTION_HEADER CommonHeader;
  UINT16 BuildNumber;
};
static_assert(sizeof(EFI_VERSION_SECTION) == 6);
static_assert(offsetof(EFI_VERSION_SECTION, CommonHeader) == 0 &&
              offsetof(EFI_VERSION_SECTION, BuildNumber) == 4);
// The user-interface section is the common header and a NUL-terminated UCS-2 name.

// ---- DXE dependency expression ----
// A postfix program over a stack of booleans: PUSH puts "this protocol is installed" on it.

typedef UINT8 EFI_DEPEX_OPCODE;
inline constexpr EFI_DEPEX_OPCODE EFI_DEP_BEFORE = 0x00;
inline constexpr EFI_DEPEX_OPCODE EFI_DEP_AFTER = 0x01;
inline constexpr EFI_DEPEX_OPCODE EFI_DEP_PUSH = 0x02;
inline constexpr EFI_DEPEX_OPCODE EFI_DEP_AND = 0x03;
inline constexpr EFI_DEPEX_OPCODE EFI_DEP_OR = 0x04;
inline constexpr EFI_DEPEX_OPCODE EFI_DEP_NOT = 0x05;
inline constexpr EFI_DEPEX_OPCODE EFI_DEP_TRUE = 0x06;
inline constexpr EFI_DEPEX_OPCODE EFI_DEP_FALSE = 0x07;
inline constexpr EFI_DEPEX_OPCODE EFI_DEP_END = 0x08;
inline constexpr EFI_DEPEX_OPCODE EFI_DEP_SOR = 0x09;

// PUSH and its operand, packed as the expression stores them.
struct __attribute__((packed)) EFI_DEPEX_PUSH {
  EFI_DEPEX_OPCODE OpCode;
  EFI_GUID Protocol;
};
static_assert(sizeof(EFI_DEPEX_PUSH) == 17);
static_assert(offsetof(EFI_DEPEX_PUSH, OpCode) == 0 && offsetof(EFI_DEPEX_PUSH, Protocol) == 1);
