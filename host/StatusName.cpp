/*
 * Names a UEFI status: error codes by table index once the error bit is cleared, three more errors
 * by their whole value, warnings by index, and anything else as hex.
 */
#include "host/StatusName.h"

#include <cstdio>
#include <iterator>

namespace host {

std::string StatusName(EFI_STATUS Status) {
  static const char* const Errors[] = {
      "EFI_SUCCESS", "EFI_LOAD_ERROR", "EFI_INVALID_PARAMETER", "EFI_UNSUPPORTED",
      "EFI_BAD_BUFFER_SIZE", "EFI_BUFFER_TOO_SMALL", "EFI_NOT_READY", "EFI_DEVICE_ERROR",
      "EFI_WRITE_PROTECTED", "EFI_OUT_OF_RESOURCES", "EFI_VOLUME_CORRUPTED", "EFI_VOLUME_FULL",
      "EFI_NO_MEDIA", "EFI_MEDIA_CHANGED", "EFI_NOT_FOUND", "EFI_ACCESS_DENIED",
      "EFI_NO_RESPONSE", "EFI_NO_MAPPING", "EFI_TIMEOUT", "EFI_NOT_STARTED",
      "EFI_ALREADY_STARTED", "EFI_ABORTED", "EFI_ICMP_ERROR", "EFI_TFTP_ERROR",
      "EFI_PROTOCOL_ERROR", "EFI_INCOMPATIBLE_VERSION", "EFI_SECURITY_VIOLATION", "EFI_CRC_ERROR",
      "EFI_END_OF_MEDIA"};
  static const char* const Warnings[] = {"EFI_SUCCESS", "EFI_WARN_UNKNOWN_GLYPH", "EFI_WARN_DELETE_FAILURE",
                                         "EFI_WARN_WRITE_FAILURE", "EFI_WARN_BUFFER_TOO_SMALL",
                                         "EFI_WARN_STALE_DATA"};
  uint64_t Code = Status & ~EFI_ERROR_BIT;
  if (EFI_ERROR(Status)) {
    // Code 0 with the error bit set is not EFI_SUCCESS, so index 0 is excluded here and such a
    // status falls through to hex.
    if (Code > 0 && Code < std::size(Errors)) return Errors[Code];
    if (Status == EFI_END_OF_FILE) return "EFI_END_OF_FILE";
    if (Status == EFI_INVALID_LANGUAGE) return "EFI_INVALID_LANGUAGE";
    if (Status == EFI_COMPROMISED_DATA) return "EFI_COMPROMISED_DATA";
  } else if (Code < std::size(Warnings)) {
    return Warnings[Code];
  }
  char Buffer[32];
  std::snprintf(Buffer, sizeof Buffer, "0x%llX", static_cast<unsigned long long>(Status));
  // The buffer becomes the returned std::string before it goes out of scope; its 32 bytes hold
  // "0x" and sixteen hex digits.
  return Buffer;
}

}  // namespace host
