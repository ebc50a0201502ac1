// The simulator's EFI_HII_DATABASE_PROTOCOL: NewPackageList parses the list (sim/StringPackage.h)
// and keeps it under a new HII handle; a malformed list, an unsupported string block or a
// PackageListGuid already registered is refused with EFI_INVALID_PARAMETER. ListPackageLists
// lists the handles by package type (0 for any) in registration order. The other members are
// not modelled (null).
//
//   sim::HiiDatabase Database(Firmware);   // installs the protocol on a new handle
//   const sim::HiiDatabase::Registered* List = Database.FindByGuid(StringPackageListGuid);
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/Firmware.h"
#include "sim/StringPackage.h"
#include "uefi/protocol/HiiDatabase.h"

namespace sim {

class HiiDatabase {
 public:
  struct Registered {
    EFI_HII_HANDLE Handle;
    EFI_HANDLE DriverHandle;
    PackageList List;  // string packages are kept current by the string protocol
  };

  explicit HiiDatabase(Firmware& Owner);
  HiiDatabase(const HiiDatabase&) = delete;
  HiiDatabase& operator=(const HiiDatabase&) = delete;

  EFI_HII_DATABASE_PROTOCOL* Protocol() { return &Record_.Protocol; }
  EFI_HANDLE Handle() const { return Handle_; }

  const std::vector<std::unique_ptr<Registered>>& Lists() const { return Lists_; }
  Registered* Find(EFI_HII_HANDLE Handle);
  const Registered* FindByGuid(const EFI_GUID& Guid) const;
  // Why the last NewPackageList call was refused (empty after a success).
  const std::string& LastError() const { return LastError_; }
  size_t NewPackageListCalls() const { return Calls_; }

  // Registers Bytes as NewPackageList would; the test API's way in.
  EFI_STATUS Register(const uint8_t* Bytes, size_t Size, EFI_HANDLE DriverHandle,
                      EFI_HII_HANDLE* Handle);

 private:
  struct Record {
    EFI_HII_DATABASE_PROTOCOL Protocol;  // first: This points here
    HiiDatabase* Owner;
  };
  static EFI_STATUS EFIAPI NewPackageList(const EFI_HII_DATABASE_PROTOCOL* This,
                                          const EFI_HII_PACKAGE_LIST_HEADER* PackageList,
                                          EFI_HANDLE DriverHandle, EFI_HII_HANDLE* Handle);
  static EFI_STATUS EFIAPI ListPackageLists(const EFI_HII_DATABASE_PROTOCOL* This, UINT8 PackageType,
                                            const EFI_GUID* PackageGuid, UINTN* HandleBufferLength,
                                            EFI_HII_HANDLE* Handle);

  Record Record_{};
  EFI_HANDLE Handle_ = nullptr;
  std::vector<std::unique_ptr<Registered>> Lists_;
  std::string LastError_;
  size_t Calls_ = 0;
};

}  // namespace sim
