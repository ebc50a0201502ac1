// The system table's configuration table.
#include "sim/FirmwareImpl.h"

#include <algorithm>
#include <utility>

namespace sim {

// The pending failure is taken and reset in one step, so only this one call fails. A null Guid is
// rejected before that failure is used up.
EFI_STATUS EFIAPI Firmware::Impl::InstallConfigurationTable(const EFI_GUID* Guid, VOID* Table) {
  if (Guid == nullptr) return EFI_INVALID_PARAMETER;
  if (EFI_STATUS Failure = std::exchange(F().FailConfigTable_, EFI_SUCCESS); Failure != EFI_SUCCESS) {
    return Failure;
  }
  return F().InstallConfigurationTable(*Guid, Table);
}

// One entry is kept per GUID. A non-null Table replaces the pointer of an existing entry or
// appends a new one; a null Table removes the entry. Removing a GUID that has no entry answers
// EFI_NOT_FOUND, and then nothing changes and no group is signalled.
EFI_STATUS Firmware::InstallConfigurationTable(const EFI_GUID& Guid, void* Table) {
  auto It = std::find_if(ConfigTables_.begin(), ConfigTables_.end(),
                         [&](const EFI_CONFIGURATION_TABLE& Entry) { return Entry.VendorGuid == Guid; });
  if (It != ConfigTables_.end()) {
    if (Table == nullptr) {
      ConfigTables_.erase(It);
    } else {
      It->VendorTable = Table;
    }
  } else {
    if (Table == nullptr) return EFI_NOT_FOUND;
    ConfigTables_.push_back({Guid, Table});
  }
  // The system table is pointed at the vector again after every change, because erase or push_back
  // may move its storage. An empty table is shown as null.
  SystemTable_.NumberOfTableEntries = ConfigTables_.size();
  SystemTable_.ConfigurationTable = ConfigTables_.empty() ? nullptr : ConfigTables_.data();
  // Events in the group named by the table's GUID are signalled and run at the current TPL.
  SignalEventGroup(Guid);
  return EFI_SUCCESS;
}

void* Firmware::ConfigurationTable(const EFI_GUID& Guid) const {
  for (const EFI_CONFIGURATION_TABLE& Entry : ConfigTables_) {
    if (Entry.VendorGuid == Guid) return Entry.VendorTable;
  }
  return nullptr;
}

}  // namespace sim
