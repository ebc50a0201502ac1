// The harness's configuration database (the PCD protocol): the two S3 script record addresses,
// which the driver sets, and a flash-part list of one SPI part. Every other value reads 0 and
// refuses a set, as without a database. Freestanding.
#pragma once

#include "uefi/SystemTable.h"

namespace e2e {

// Every value back to 0.
VOID ConfigDatabaseReset();
EFI_STATUS ConfigDatabaseInstall(EFI_BOOT_SERVICES* Services);
// The outside script record's address as the driver set it; 0 while unset.
UINT64 ConfigDatabaseScriptRecord();

}  // namespace e2e
