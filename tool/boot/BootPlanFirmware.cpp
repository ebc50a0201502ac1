/*
 * Decides whether a scenario names any firmware service the harness must provide, checks the two
 * sizes the harness caps, and writes the services, memory-space, S3 script and publications
 * records. WriteFirmwareServices writes nothing unless NamesFirmwareServices is true. When it does
 * write, the services record comes first and the optional records follow.
 */
#include "tool/boot/BootPlanFirmware.h"

#include <string>

namespace pctool {

// Any one of these is enough. Memory-space descriptors, the S3 script and publications count here
// even though they have no bit in the services flags.
bool NamesFirmwareServices(const Scenario& S) {
  const PlatformSpec& P = S.Platform;
  const ServicesSpec& V = P.Services;
  return P.Smm.Mode == SmmMode::Outside || V.DxeServices || !V.MemorySpace.empty() || V.PointerConversion ||
         V.RuntimeImage || V.PlatformId.has_value() || V.LockBox || P.S3Script.has_value() ||
         P.Publications.SharedList || P.Publications.StartupRecord.has_value() || P.Publications.Awaited;
}

void CheckFirmwareServices(const Scenario& S, std::vector<ScenarioError>& Errors) {
  const PlatformSpec& P = S.Platform;
  // Checked even when DXE services are off, although the descriptors are written only when they
  // are on.
  if (P.Services.MemorySpace.size() > e2e::MaxPlanMemorySpaces) {
    Errors.push_back({"services.dxe-services.memory-space",
                      std::to_string(P.Services.MemorySpace.size()) + " descriptors; the harness holds " +
                          std::to_string(e2e::MaxPlanMemorySpaces)});
  }
  // Only a script table carries script bytes, so a scenario without one cannot exceed the cap.
  if (P.S3Script && P.S3Script->Table && P.S3Script->Table->Script.size() > e2e::MaxPlanScriptBytes) {
    Errors.push_back({"s3-script.table.script", std::to_string(P.S3Script->Table->Script.size()) +
                                                     " bytes of script; the harness writes at most " +
                                                     std::to_string(e2e::MaxPlanScriptBytes)});
  }
}

void WriteFirmwareServices(const Scenario& S, e2e::PlanWriter& Writer) {
  if (!NamesFirmwareServices(S)) return;
  const PlatformSpec& P = S.Platform;
  const ServicesSpec& V = P.Services;
  uint8_t Flags = 0;
  if (P.Smm.Mode == SmmMode::Outside) Flags |= e2e::PlanServiceSmmBase;
  if (V.DxeServices) Flags |= e2e::PlanServiceDxeServices;
  if (V.PointerConversion) Flags |= e2e::PlanServicePointerConversion;
  if (V.PlatformId) Flags |= e2e::PlanServicePlatformId;
  if (V.LockBox) Flags |= e2e::PlanServiceLockBox;
  // The silent bit is set only together with LockBox; on its own it is dropped.
  if (V.LockBox && V.LockBoxSilent) Flags |= e2e::PlanServiceLockBoxSilent;
  if (V.RuntimeImage) Flags |= e2e::PlanServiceRuntimeImage;
  // With no platform id, 0 is sent, and the PlatformId flag tells whether the number applies.
  Writer.AddFirmwareServices(Flags, V.PlatformId.value_or(0));
  // Without DXE services, listed descriptors are not written, yet they still make
  // NamesFirmwareServices true.
  if (V.DxeServices) {
    for (const MemorySpaceSpec& M : V.MemorySpace) Writer.AddMemorySpace(M.Base, M.Length, M.Type, M.Capabilities, M.Attributes);
  }
  if (P.S3Script) {
    const S3ScriptSpec& Script = *P.S3Script;
    uint8_t ScriptFlags = 0;
    if (Script.OutsideRecord) ScriptFlags |= e2e::PlanScriptOutsideRecord;
    // The locked bit likewise needs OutsideRecord.
    if (Script.OutsideRecord && Script.OutsideLocked) ScriptFlags |= e2e::PlanScriptOutsideLocked;
    if (Script.Table) {
      ScriptFlags |= e2e::PlanScriptTable;
      Writer.AddScript(ScriptFlags, Script.Table->Pages, Script.Table->HeaderLength, Script.Table->Script);
    } else {
      // Without a table, the script record is still sent, carrying only its record flags, zero
      // pages and header length, and an empty script.
      Writer.AddScript(ScriptFlags, 0, 0, {});
    }
  }
  const PublicationsSpec& Published = P.Publications;
  // The publications record is written only if some publication is asked for. An absent
  // StartupRecord is sent as empty bytes.
  if (Published.SharedList || Published.StartupRecord || Published.Awaited) {
    uint8_t Which = 0;
    if (Published.SharedList) Which |= e2e::PlanPublishedSharedList;
    if (Published.StartupRecord) Which |= e2e::PlanPublishedStartupRecord;
    if (Published.Awaited) Which |= e2e::PlanPublishedAwaited;
    Writer.AddPublications(Which, Published.StartupRecord.value_or(std::vector<uint8_t>{}));
  }
}

}  // namespace pctool
