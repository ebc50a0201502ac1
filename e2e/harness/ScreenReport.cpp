// What the screen, the platform services hook and the SPI part saw while the driver started: the
// part's reads in order, the hook's calls, the modes set, the text console's rows and the
// graphics mode as the start-up left them, and the debug-code display's setting. Only for a plan
// that plays one of them or leaves the display's marker HOB.
#include "diag/PostCode.h"
#include "e2e/harness/GraphicsOutputModel.h"
#include "e2e/harness/PlatformServicesHook.h"
#include "e2e/harness/RunParts.h"
#include "e2e/harness/RunShared.h"
#include "e2e/harness/SpiFlashModel.h"
#include "e2e/harness/TextConsoleModel.h"

namespace e2e {

bool PlanLeavesDebugMarker(const Plan& P) {
  for (UINTN Index = 0; Index < P.HobCount; Index++) {
    if (SameGuid(P.Hobs[Index].Guid, DebugCodeHobGuid)) return true;
  }
  return false;
}

bool PlanPlaysScreen(const Plan& P) {
  const PlanScreen& S = P.Screen;
  return PlanLeavesDebugMarker(P) || S.TextConsole || S.GraphicsOutput || S.PlatformServices || S.SpiPart;
}

VOID ReportScreen(const ReportSink& Sink, EFI_SYSTEM_TABLE* SystemTable) {
  if (Played == nullptr || !PlanPlaysScreen(*Played)) return;
  UINTN Count = 0;
  const SpiModelRead* Reads = SpiFlashModelReads(&Count);
  for (UINTN Index = 0; Index < Count; Index++) {
    Line L(Sink, "spi-read");
    L.Decimal("index", Index).Field("kind", Reads[Index].Sfdp ? "sfdp" : "id");
    if (Reads[Index].Sfdp) {
      L.Hex("address", Reads[Index].Address, 8).Decimal("length", Reads[Index].Length);
    } else {
      L.Decimal("mode", Reads[Index].Mode);
    }
    L.Status("status", Reads[Index].Status);
  }
  const PlatformServicesCall* Calls = PlatformServicesHookCalls(&Count);
  for (UINTN Index = 0; Index < Count; Index++) {
    const EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Console = Calls[Index].Console;
    Line(Sink, "screen-hook")
        .Decimal("index", Index)
        .Field("shown", Calls[Index].Shown ? "yes" : "no")
        .Field("console", Console == nullptr                          ? "none"
                          : Console == TextConsoleModel()             ? "model"
                          : Console == SystemTable->ConOut            ? "conout"
                                                                      : "other");
  }
  const TextModeSet* TextSets = TextConsoleModelSets(&Count);
  for (UINTN Index = 0; Index < Count; Index++) {
    Line(Sink, "text-mode-set").Decimal("index", Index).Decimal("mode", TextSets[Index].Mode).Status("status", TextSets[Index].Status);
  }
  const GraphicsModeSet* GraphicsSets = GraphicsOutputModelSets(&Count);
  for (UINTN Index = 0; Index < Count; Index++) {
    Line(Sink, "graphics-mode-set")
        .Decimal("index", Index)
        .Decimal("mode", GraphicsSets[Index].Mode)
        .Status("status", GraphicsSets[Index].Status);
  }
  if (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Model = TextConsoleModel()) {
    Line(Sink, "text-screen")
        .Decimal("mode", static_cast<UINT64>(Model->Mode->Mode))
        .Decimal("columns", TextConsoleModelColumns())
        .Decimal("rows", TextConsoleModelRows());
    for (UINTN Row = 0; Row < TextConsoleModelRows(); Row++) {
      CHAR8 Text[MaxPlanTextColumns + 1];
      TextConsoleModelRow(Row, Text);
      // The row number is the record's index, so each row is a case of its own for a lab.
      if (Text[0] != 0) Line(Sink, "text-row").Decimal("index", Row).Field("text", Text);
    }
  }
  if (GraphicsOutputModelInstalled()) {
    UINT32 Width = 0, Height = 0;
    const UINT32 Mode = GraphicsOutputModelMode(&Width, &Height);
    Line(Sink, "graphics-screen").Decimal("mode", Mode).Decimal("width", Width).Decimal("height", Height);
  }
  UINT8 Setting[8];
  UINTN Size = sizeof Setting;
  UINT32 Attributes = 0;
  const EFI_STATUS Status = Rt->GetVariable(DebugCodeVariableName, const_cast<EFI_GUID*>(&DebugCodeVariableGuid),
                                            &Attributes, &Size, Setting);
  Line(Sink, "debug-code")
      .Field("present", EFI_ERROR(Status) ? "no" : "yes")
      .Bytes("data", Setting, EFI_ERROR(Status) ? 0 : Size)
      .Hex("attrs", EFI_ERROR(Status) ? 0 : Attributes, 8);
}

}  // namespace e2e
