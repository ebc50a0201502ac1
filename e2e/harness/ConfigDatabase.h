// The harness's configuration database (EFI_PCD_PROTOCOL). A plan without a configuration-database
// record gets the harness's own: the two S3 script record addresses, which the driver sets, and a
// flash-part list of one SPI part. A plan with one gets the scenario's values, served as the
// simulator's database serves them (ascending tokens within a space; a set of an undeclared token
// refused with EFI_NOT_FOUND, of the wrong width with EFI_INVALID_PARAMETER), or no database at
// all. Freestanding.
#pragma once

#include "e2e/harness/PlatformPlan.h"
#include "uefi/SystemTable.h"

namespace e2e {

// Every value and recorded call gone.
VOID ConfigDatabaseReset();
// Fills the database the plan names and installs it (nothing for a plan without a database).
EFI_STATUS ConfigDatabaseInstall(EFI_BOOT_SERVICES* Services, const Plan& Platform);
// Declares (or changes) a 64-bit value, as an earlier boot phase publishes an address: the flash
// map's, a record's. EFI_NOT_READY without a database, EFI_OUT_OF_RESOURCES when it is full.
EFI_STATUS ConfigDatabaseDeclare64(const EFI_GUID& Space, UINT64 Token, UINT64 Value);
// Whether the driver found the harness's own database: the run's fixed expectations of the script
// record and of the flash-probe post code rest on its values; a scenario's database is judged by
// the comparison with the simulator instead.
bool ConfigDatabaseIsHarness();
// The outside script record's address as the driver set it; 0 while unset or undeclared.
UINT64 ConfigDatabaseScriptRecord();

// The Set calls the driver made, in order (the first ConfigSetCallCapacity of them).
struct ConfigSetCall {
  EFI_GUID Space;
  UINT64 Token;
  UINT8 Width;  // 32 or 64
  UINT64 Value;
  EFI_STATUS Status;
};
inline constexpr UINTN ConfigSetCallCapacity = 32;
UINTN ConfigDatabaseSetCallCount();
const ConfigSetCall& ConfigDatabaseSetCallAt(UINTN Index);

}  // namespace e2e
