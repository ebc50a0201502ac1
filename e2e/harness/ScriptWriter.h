// Other modules' part of the shared S3 boot-script record: the record outside SMRAM that a module
// started before the driver created (a page below 4 GiB, its address written to the configuration
// database through the PCD protocol, as that module would), perhaps already locked, and a script
// writer's table: behind that record before the driver starts, or right after start-up behind the
// record the driver created. The table's header carries its total length at offset 5, which the
// writer keeps in step with the record's table length. Freestanding.
#pragma once

#include "e2e/harness/PlatformPlan.h"
#include "uefi/SystemTable.h"

namespace e2e {

VOID ScriptWriterReset();
// Before the driver starts: the record another module made, with its table.
EFI_STATUS ScriptWriterBeforeStart(EFI_BOOT_SERVICES* Services, const Plan& Platform);
// Right after start-up: a table behind the record the driver made (when the plan has one and no
// other module made the record).
EFI_STATUS ScriptWriterAfterStartup(EFI_BOOT_SERVICES* Services, const Plan& Platform);
// The record another module made, and the writer's table; 0 when there is none.
UINT64 ScriptWriterRecord();
UINT64 ScriptWriterTable();

}  // namespace e2e
