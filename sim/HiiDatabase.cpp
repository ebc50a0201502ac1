/*
 * Keeps each registered package list in its own heap entry, in registration order, and serves them
 * through EFI_HII_DATABASE_PROTOCOL. NewPackageList from firmware and Register from tests share
 * one path: parse the list, reject a duplicate GUID, then hand out the entry's address as the HII
 * handle. Find and FindByGuid search linearly and return null when nothing matches.
 * ListPackageLists reports matching handles with the two-call size protocol.
 */
#include "sim/HiiDatabase.h"

#include <algorithm>

namespace sim {

HiiDatabase::HiiDatabase(Firmware& Owner) {
  Record_.Protocol.NewPackageList = NewPackageList;
  Record_.Protocol.ListPackageLists = ListPackageLists;
  Record_.Owner = this;
  Owner.InstallProtocol(&Handle_, EFI_HII_DATABASE_PROTOCOL::Guid, &Record_.Protocol);
}

HiiDatabase::Registered* HiiDatabase::Find(EFI_HII_HANDLE Handle) {
  for (auto& List : Lists_) {
    if (List->Handle == Handle) return List.get();
  }
  return nullptr;
}

const HiiDatabase::Registered* HiiDatabase::FindByGuid(const EFI_GUID& Guid) const {
  for (const auto& List : Lists_) {
    if (List->List.Guid == Guid) return List.get();
  }
  return nullptr;
}

EFI_STATUS HiiDatabase::Register(const uint8_t* Bytes, size_t Size, EFI_HANDLE DriverHandle,
                                 EFI_HII_HANDLE* Handle) {
  Calls_++;
  // Calls_ counts refused calls too. LastError_ is cleared first so that a success leaves it
  // empty.
  LastError_.clear();
  if (Bytes == nullptr || Handle == nullptr) {
    LastError_ = "no package list or no place for the handle";
    return EFI_INVALID_PARAMETER;
  }
  auto Entry = std::make_unique<Registered>();
  if (!ParsePackageList(Bytes, Size, Entry->List, LastError_)) return EFI_INVALID_PARAMETER;
  // Checked after parsing, because the GUID comes from the parsed list. A second list with the
  // same GUID is refused and the first one stays.
  if (FindByGuid(Entry->List.Guid) != nullptr) {
    LastError_ = "package list GUID " + GuidText(Entry->List.Guid) + " already registered";
    return EFI_INVALID_PARAMETER;
  }
  // HII handles are opaque to their users; the entry's address is unique while it lives.
  Entry->Handle = Entry.get();
  Entry->DriverHandle = DriverHandle;
  *Handle = Entry->Handle;
  // The unique_ptr keeps the entry, and so its handle, at one address however much Lists_ grows.
  Lists_.push_back(std::move(Entry));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI HiiDatabase::NewPackageList(const EFI_HII_DATABASE_PROTOCOL* This,
                                              const EFI_HII_PACKAGE_LIST_HEADER* PackageList,
                                              EFI_HANDLE DriverHandle, EFI_HII_HANDLE* Handle) {
  const EFI_STATUS Answer = [&]() -> EFI_STATUS {
  auto* Self = reinterpret_cast<const Record*>(This)->Owner;
  // A null list also goes through Register, so its refusal sets LastError.
  if (PackageList == nullptr) return Self->Register(nullptr, 0, DriverHandle, Handle);
  // The list's own length is all a firmware knows of its size.
  return Self->Register(reinterpret_cast<const uint8_t*>(PackageList), PackageList->PackageLength,
                        DriverHandle, Handle);
  }();
  // The GUID is logged only when a list was given.
  Firmware::NoteProtocolCall(EFI_HII_DATABASE_PROTOCOL::Guid, "NewPackageList", Answer, PackageList != nullptr ? std::vector<EFI_GUID>{PackageList->PackageListGuid} : std::vector<EFI_GUID>{});
  return Answer;
}

EFI_STATUS EFIAPI HiiDatabase::ListPackageLists(const EFI_HII_DATABASE_PROTOCOL* This, UINT8 PackageType,
                                                const EFI_GUID*, UINTN* HandleBufferLength,
                                                EFI_HII_HANDLE* Handle) {
  auto* Self = reinterpret_cast<const Record*>(This)->Owner;
  // Handle may be null only when asking for the size with a length of 0.
  if (HandleBufferLength == nullptr || (Handle == nullptr && *HandleBufferLength != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  constexpr UINT8 AnyPackage = 0;
  std::vector<EFI_HII_HANDLE> Found;
  for (const auto& List : Self->Lists_) {
    for (const Package& P : List->List.Packages) {
      if (PackageType == AnyPackage || P.Type == PackageType) {
        Found.push_back(List->Handle);
        // One handle per list, even when several of its packages match.
        break;
      }
    }
  }
  // Checked before the size, so no match gives EFI_NOT_FOUND even to a size query.
  if (Found.empty()) return EFI_NOT_FOUND;
  // With 8-byte handles, three lists need 24 bytes.
  const UINTN Needed = Found.size() * sizeof(EFI_HII_HANDLE);
  if (*HandleBufferLength < Needed) {
    *HandleBufferLength = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::copy(Found.begin(), Found.end(), Handle);
  *HandleBufferLength = Needed;
  return EFI_SUCCESS;
}

}  // namespace sim
