/*
 * Builds the device path of the driver file on the volume the running image was loaded from, and
 * writes text to the COM1 serial port by polling. DriverFilePath follows the loaded image to its
 * device handle's path. It copies that path's nodes up to the end node, appends a media file-path
 * node holding DriverFileName and a new end node, and returns the result in a pool buffer.
 */
#include "e2e/harness/DriverFile.h"

#include "base/Hw.h"
#include "uefi/protocol/LoadedImage.h"

namespace e2e {
namespace {

constexpr UINT16 SerialPort = 0x3F8;  // COM1

// Walks the nodes by their little-endian 16-bit length in bytes 2 and 3; one 12-byte node followed
// by an end node gives 12. A length below 4 also stops the walk, since such a node could not
// advance it.
UINTN DevicePathSizeWithoutEnd(const UINT8* Bytes) {
  UINTN Size = 0;
  for (;;) {
    const UINTN Length = Bytes[Size + 2] | (static_cast<UINTN>(Bytes[Size + 3]) << 8);
    if ((Bytes[Size] == END_DEVICE_PATH_TYPE && Bytes[Size + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) ||
        Length < END_DEVICE_PATH_LENGTH) {
      return Size;
    }
    Size += Length;
  }
}

VOID SerialPut(CHAR8 C) {
  // Waits for the line status register's transmit-empty bit (0x20) for up to 100000 polls, then
  // writes regardless.
  for (UINT32 Poll = 0; Poll < 100000 && (IoRead8(SerialPort + 5) & 0x20) == 0; Poll++) {
  }
  IoWrite8(SerialPort, static_cast<UINT8>(C));
}

}  // namespace

// On any failure *Status holds the failing call's status and the result is null.
EFI_DEVICE_PATH_PROTOCOL* DriverFilePath(EFI_BOOT_SERVICES* Bs, EFI_HANDLE Image, EFI_STATUS* Status) {
  VOID* Interface = nullptr;
  *Status = Bs->OpenProtocol(Image, &EFI_LOADED_IMAGE_PROTOCOL::Guid, &Interface, Image, nullptr,
                             EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(*Status)) return nullptr;
  VOID* VolumePath = nullptr;
  *Status = Bs->OpenProtocol(static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(Interface)->DeviceHandle,
                             &EFI_DEVICE_PATH_PROTOCOL::Guid, &VolumePath, Image, nullptr,
                             EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(*Status)) return nullptr;

  const auto* In = static_cast<const UINT8*>(VolumePath);
  const UINTN Prefix = DevicePathSizeWithoutEnd(In);
  // A 4-byte node header followed by the whole DriverFileName array.
  const UINTN NodeSize = 4 + sizeof(DriverFileName);
  VOID* Buffer = nullptr;
  *Status = Bs->AllocatePool(EfiLoaderData, Prefix + NodeSize + END_DEVICE_PATH_LENGTH, &Buffer);
  if (EFI_ERROR(*Status)) return nullptr;
  auto* Out = static_cast<UINT8*>(Buffer);
  for (UINTN Index = 0; Index < Prefix; Index++) Out[Index] = In[Index];
  UINT8* Node = Out + Prefix;
  Node[0] = MEDIA_DEVICE_PATH;
  Node[1] = MEDIA_FILEPATH_DP;
  Node[2] = static_cast<UINT8>(NodeSize);
  Node[3] = static_cast<UINT8>(NodeSize >> 8);
  const auto* Name = reinterpret_cast<const UINT8*>(DriverFileName);
  for (UINTN Index = 0; Index < sizeof(DriverFileName); Index++) Node[4 + Index] = Name[Index];
  UINT8* End = Node + NodeSize;
  End[0] = END_DEVICE_PATH_TYPE;
  End[1] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  End[2] = END_DEVICE_PATH_LENGTH;
  End[3] = 0;
  return static_cast<EFI_DEVICE_PATH_PROTOCOL*>(Buffer);
}

VOID SerialWrite(const CHAR8* Text, UINTN Length) {
  for (UINTN Index = 0; Index < Length; Index++) {
    // Each newline is sent as carriage return then line feed.
    if (Text[Index] == '\n') SerialPut('\r');
    SerialPut(Text[Index]);
  }
}

}  // namespace e2e
