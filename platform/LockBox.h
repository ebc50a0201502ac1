// The lock-box client: named copies of memory ranges kept by the firmware's SMM lock-box handler,
// reached through EFI_SMM_COMMUNICATION_PROTOCOL. Each operation builds one request record in its
// own frame, sends it and returns the status the handler wrote back.
#pragma once

#include "uefi/SystemTable.h"

// Header GUID that routes a request to the SMM lock-box handler.
inline constexpr EFI_GUID LockBoxCommunicationGuid = {
    0x2A3CFEBD, 0x27E8, 0x4D0A, {0x8B, 0x79, 0xD6, 0x88, 0xC2, 0xA3, 0xE1, 0xC0}};

inline constexpr UINT32 LockBoxCommandSave = 1;
inline constexpr UINT32 LockBoxCommandRestore = 3;
inline constexpr UINT32 LockBoxCommandSetAttributes = 4;

// The only attribute: the box may be restored to the range it was saved from.
inline constexpr UINT64 LockBoxRestoreInPlace = 0x1;

// What the handler finds in its status field when it does not answer.
inline constexpr UINT64 LockBoxNoAnswer = ~0ULL;

#pragma pack(push, 1)
// The part every request shares: the communication header, then the handler's own header.
struct LockBoxRequestHeader {
  EFI_GUID HeaderGuid;
  UINT64 MessageLength;  // the bytes after this field
  UINT32 Command;
  UINT32 DataLength;     // the same value as MessageLength
  UINT64 ReturnStatus;   // written by the handler
  EFI_GUID Name;
};

// Save and restore.
struct LockBoxTransferRequest {
  LockBoxRequestHeader Header;
  UINT64 Buffer;  // 0 for a restore into the saved range
  UINT64 Length;  // restore: the buffer's size in, the box's length out
};

struct LockBoxAttributesRequest {
  LockBoxRequestHeader Header;
  UINT64 Attributes;
};
#pragma pack(pop)

static_assert(sizeof(LockBoxRequestHeader) == 56);
static_assert(offsetof(LockBoxRequestHeader, MessageLength) == 16 &&
              offsetof(LockBoxRequestHeader, Command) == 24 &&
              offsetof(LockBoxRequestHeader, DataLength) == 28 &&
              offsetof(LockBoxRequestHeader, ReturnStatus) == 32 &&
              offsetof(LockBoxRequestHeader, Name) == 40);
static_assert(sizeof(LockBoxTransferRequest) == 72);
static_assert(offsetof(LockBoxTransferRequest, Buffer) == 56 &&
              offsetof(LockBoxTransferRequest, Length) == 64);
static_assert(sizeof(LockBoxAttributesRequest) == 64);
static_assert(offsetof(LockBoxAttributesRequest, Attributes) == 56);

// EFI_INVALID_PARAMETER for a missing name or buffer or a zero length.
EFI_STATUS LockBoxSave(const EFI_GUID* Name, const VOID* Buffer, UINTN Length);
// Either both Buffer and Length are given or neither (a restore into the saved range). *Length
// receives the length field as the handler left it, whatever the status.
EFI_STATUS LockBoxRestore(const EFI_GUID* Name, VOID* Buffer, UINTN* Length);
// EFI_INVALID_PARAMETER for any attribute bit other than LockBoxRestoreInPlace.
EFI_STATUS LockBoxSetAttributes(const EFI_GUID* Name, UINT64 Attributes);
