// Finding handles and interfaces: LocateHandle, LocateHandleBuffer, LocateProtocol (with a
// registration key handing out each new handle once) and LocateDevicePath.
#include "sim/FirmwareImpl.h"

#include <cstring>

#include "uefi/protocol/DevicePath.h"

namespace sim {

// Shared by LocateHandle and LocateHandleBuffer. It builds the handle list for one search type and
// reports the outcome through Status, so a caller must check Status before using the vector. An
// empty result becomes EFI_NOT_FOUND at the end whatever the search type.
std::vector<EFI_HANDLE> Firmware::Impl::Search(
    EFI_LOCATE_SEARCH_TYPE Type, const EFI_GUID* Protocol, VOID* Key, EFI_STATUS& Status) {
  Status = EFI_SUCCESS;
  std::vector<EFI_HANDLE> Found;
  switch (Type) {
    case AllHandles:
      // AllHandles ignores Protocol and Key and returns every handle in HandleList_ order.
      for (auto& Record : F().HandleList_) Found.push_back(Record.get());
      break;
    case ByProtocol:
      if (Protocol == nullptr) {
        Status = EFI_INVALID_PARAMETER;
        return {};
      }
      for (auto& Record : F().HandleList_) {
        // Find returns null when the handle lacks the protocol, so only carriers are kept, in
        // HandleList_ order.
        if (Record->Find(*Protocol)) Found.push_back(Record.get());
      }
      break;
    case ByRegisterNotify: {
      auto* Notify = static_cast<NotifyRecord*>(Key);
      bool Known = false;
      // The key is compared against the live notify records before it is dereferenced, so a stale
      // or made-up key yields EFI_INVALID_PARAMETER instead of a read through it.
      for (auto& N : F().Notifies_) Known |= N.get() == Notify;
      if (!Known) {
        Status = EFI_INVALID_PARAMETER;
        return {};
      }
      // One handle per call, as the firmware hands them out.
      if (!Notify->Pending.empty()) {
        Found.push_back(Notify->Pending.front());
        // Erasing the front consumes the handle. A second search with the same key returns the
        // next pending handle, and once Pending is empty it returns EFI_NOT_FOUND.
        Notify->Pending.erase(Notify->Pending.begin());
      }
      break;
    }
    default:
      Status = EFI_INVALID_PARAMETER;
      return {};
  }
  if (Found.empty()) Status = EFI_NOT_FOUND;
  return Found;
}

EFI_STATUS EFIAPI Firmware::Impl::LocateHandle(
    EFI_LOCATE_SEARCH_TYPE Type, const EFI_GUID* Protocol, VOID* Key, UINTN* BufferSize,
    EFI_HANDLE* Buffer) {
  if (BufferSize == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS Status;
  auto Found = Search(Type, Protocol, Key, Status);
  if (EFI_ERROR(Status)) return Status;
  // Bytes, not a count: for example, three handles on a 64-bit host need 24 bytes.
  UINTN Needed = Found.size() * sizeof(EFI_HANDLE);
  // This is the size-probe convention. A caller passing 0 learns the needed size from
  // EFI_BUFFER_TOO_SMALL and calls again.
  if (*BufferSize < Needed) {
    *BufferSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  // The null-buffer check follows the size check, so a probe with a null Buffer and too small a
  // size still gets EFI_BUFFER_TOO_SMALL.
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  std::memcpy(Buffer, Found.data(), Needed);
  *BufferSize = Needed;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Firmware::Impl::LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE Type,
                                                     const EFI_GUID* Protocol, VOID* Key,
                                                     UINTN* NoHandles, EFI_HANDLE** Buffer) {
  // Both outputs are cleared before the search, so every later failure leaves zero handles and a
  // null buffer.
  if (NoHandles == nullptr || Buffer == nullptr) return EFI_INVALID_PARAMETER;
  *NoHandles = 0;
  *Buffer = nullptr;
  EFI_STATUS Status;
  auto Found = Search(Type, Protocol, Key, Status);
  if (EFI_ERROR(Status)) return Status;
  // The array comes from HostPool. It is therefore a tracked pool allocation that the caller
  // releases with FreePool, and a scheduled FailAllocation can make it fail.
  auto* Out = static_cast<EFI_HANDLE*>(
      HostPool(Found.size() * sizeof(EFI_HANDLE), EfiBootServicesData));
  if (Out == nullptr) return EFI_OUT_OF_RESOURCES;
  std::memcpy(Out, Found.data(), Found.size() * sizeof(EFI_HANDLE));
  *NoHandles = Found.size();
  *Buffer = Out;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Firmware::Impl::LocateProtocol(const EFI_GUID* Protocol, VOID* Registration,
                                                 VOID** Interface) {
  if (Protocol == nullptr || Interface == nullptr) return EFI_INVALID_PARAMETER;
  // Every call with valid pointers is tallied per GUID, whether it then succeeds or not.
  // LocateProtocolCount reads this tally.
  F().Locates_[*Protocol]++;
  *Interface = nullptr;
  if (Registration != nullptr) {
    auto* Notify = static_cast<NotifyRecord*>(Registration);
    bool Known = false;
    for (auto& N : F().Notifies_) Known |= N.get() == Notify;
    // Unlike Search, an unknown registration key yields EFI_NOT_FOUND here rather than
    // EFI_INVALID_PARAMETER.
    if (!Known) return EFI_NOT_FOUND;
    // Pending handles are consumed until one still exists and still carries the protocol. Handles
    // freed or stripped of it since installation are dropped on the way.
    while (!Notify->Pending.empty()) {
      H* Record = Rec(Notify->Pending.front());
      Notify->Pending.erase(Notify->Pending.begin());
      ProtocolEntry* Entry = Record ? Record->Find(*Protocol) : nullptr;
      if (Entry != nullptr) {
        *Interface = Entry->Interface;
        return EFI_SUCCESS;
      }
    }
    return EFI_NOT_FOUND;
  }
  // Without a registration, the first handle in HandleList_ that carries the protocol wins.
  for (auto& Record : F().HandleList_) {
    if (ProtocolEntry* Entry = Record->Find(*Protocol)) {
      *Interface = Entry->Interface;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI Firmware::Impl::LocateDevicePath(const EFI_GUID* Protocol,
                                                   EFI_DEVICE_PATH_PROTOCOL** DevicePath,
                                                   EFI_HANDLE* Device) {
  if (Protocol == nullptr || DevicePath == nullptr || *DevicePath == nullptr || Device == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Only the first instance counts, measured without its end node, and a malformed source is
  // rejected before any comparison.
  long SourceLength = InstanceLength(*DevicePath);
  if (SourceLength < 0) return EFI_INVALID_PARAMETER;
  H* Best = nullptr;
  long BestLength = -1;
  for (auto& Record : F().HandleList_) {
    if (Record->Find(*Protocol) == nullptr) continue;
    ProtocolEntry* Path = Record->Find(EFI_DEVICE_PATH_PROTOCOL::Guid);
    if (Path == nullptr || Path->Interface == nullptr) continue;
    long Length = InstanceLength(Path->Interface);
    // A handle path longer than the source cannot be its prefix.
    if (Length < 0 || Length > SourceLength) continue;
    if (std::memcmp(Path->Interface, *DevicePath, Length) != 0) continue;
    // The strict comparison keeps the longest byte-for-byte prefix; on a tie, the earlier handle
    // in HandleList_ stays.
    if (Length > BestLength) {
      Best = Record.get();
      BestLength = Length;
    }
  }
  if (Best == nullptr) return EFI_NOT_FOUND;
  *Device = Best;
  *DevicePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(
      reinterpret_cast<uint8_t*>(*DevicePath) + BestLength);
  return EFI_SUCCESS;
}

EFI_STATUS Firmware::LocateDevicePath(const EFI_GUID& Protocol, EFI_DEVICE_PATH_PROTOCOL** DevicePath,
                                      EFI_HANDLE* Device) {
  return Impl::LocateDevicePath(&Protocol, DevicePath, Device);
}

size_t Firmware::LocateProtocolCount(const EFI_GUID& Protocol) const {
  auto It = Locates_.find(Protocol);
  // Returns 0 for a GUID never passed to LocateProtocol.
  return It == Locates_.end() ? 0 : It->second;
}

}  // namespace sim
