/*
 * Models a graphics output device from the plan's screen. Install copies the modes, selects the
 * current one and installs the protocol on a new handle. QueryMode and SetMode answer the driver
 * from the one file-level state, and the accessors let the report read the current mode and the
 * recorded SetMode calls. Reset, also done at the start of Install, returns everything to zero and
 * uninstalled.
 */
#include "e2e/harness/GraphicsOutputModel.h"

#include "e2e/harness/RunShared.h"
#include "uefi/protocol/GraphicsOutput.h"

namespace e2e {
namespace {

struct GraphicsModelState {
  bool Installed;
  // The firmware's own AllocatePool, taken before the driver starts: the pool QueryMode hands out
  // is the graphics output's, not a call of the driver's for the start-up trace to record.
  EFI_STATUS(EFIAPI* AllocatePool)(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID** Buffer);
  // Width and height of each mode, indexed by mode number.
  UINT32 Modes[MaxPlanScreenModes][2];
  UINT32 ModeCount;
  // Bit n set refuses QueryMode for mode n.
  UINT32 Refused;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION Info;
  // The mode record the protocol exposes; its Info points at Info above.
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE Mode;
  GraphicsModeSet Sets[MaxGraphicsModeSets];
  UINTN SetCount;
};
GraphicsModelState GraphicsModel;

VOID GraphicsFillInfo(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* Info, UINT32 Mode) {
  Clear(*Info);
  Info->HorizontalResolution = GraphicsModel.Modes[Mode][0];
  Info->VerticalResolution = GraphicsModel.Modes[Mode][1];
  Info->PixelFormat = PixelBlueGreenRedReserved8BitPerColor;
  Info->PixelsPerScanLine = GraphicsModel.Modes[Mode][0];
}

VOID GraphicsSelect(UINT32 Mode) {
  GraphicsModel.Mode.Mode = Mode;
  GraphicsFillInfo(&GraphicsModel.Info, Mode);
  // Four bytes a pixel: 800 x 600 gives 1,920,000 bytes.
  GraphicsModel.Mode.FrameBufferSize =
      static_cast<UINTN>(GraphicsModel.Modes[Mode][0]) * GraphicsModel.Modes[Mode][1] * 4;
}

EFI_STATUS EFIAPI GraphicsQueryMode(EFI_GRAPHICS_OUTPUT_PROTOCOL*, UINT32 Mode, UINTN* SizeOfInfo,
                                    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** Info) {
  if (SizeOfInfo == nullptr || Info == nullptr || Mode >= GraphicsModel.ModeCount) return EFI_INVALID_PARAMETER;
  // Refused = 0b100 makes mode 2 answer EFI_DEVICE_ERROR while modes 0 and 1 still answer; range
  // is checked first, so a mode past ModeCount is an invalid parameter even with its bit set.
  if ((GraphicsModel.Refused >> Mode) & 1) return EFI_DEVICE_ERROR;
  VOID* Copy = nullptr;
  // Each answer is a fresh pool copy from the saved AllocatePool, so the caller's FreePool never
  // touches the shared Info.
  const EFI_STATUS Status =
      GraphicsModel.AllocatePool(EfiBootServicesData, sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION), &Copy);
  if (EFI_ERROR(Status)) return Status;
  GraphicsFillInfo(static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION*>(Copy), Mode);
  *Info = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION*>(Copy);
  *SizeOfInfo = sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GraphicsSetMode(EFI_GRAPHICS_OUTPUT_PROTOCOL*, UINT32 Mode) {
  const EFI_STATUS Status = Mode < GraphicsModel.ModeCount ? EFI_SUCCESS : EFI_UNSUPPORTED;
  // Every call is recorded, failing ones too, up to MaxGraphicsModeSets; later calls still take
  // effect but leave no record.
  if (GraphicsModel.SetCount < MaxGraphicsModeSets) GraphicsModel.Sets[GraphicsModel.SetCount++] = {Mode, Status};
  if (!EFI_ERROR(Status)) GraphicsSelect(Mode);
  return Status;
}

// Blt is left null: the model draws nothing.
EFI_GRAPHICS_OUTPUT_PROTOCOL GraphicsModelProtocol = {GraphicsQueryMode, GraphicsSetMode, nullptr, &GraphicsModel.Mode};

}  // namespace

VOID GraphicsOutputModelReset() {
  Clear(GraphicsModel);
}

EFI_STATUS GraphicsOutputModelInstall(EFI_BOOT_SERVICES* Services, const PlanScreen& Screen) {
  // Resetting first leaves a plan without graphics output with the model uninstalled and no modes.
  GraphicsOutputModelReset();
  if (!Screen.GraphicsOutput) return EFI_SUCCESS;
  GraphicsModel.AllocatePool = Services->AllocatePool;
  for (UINTN Mode = 0; Mode < Screen.GraphicsModeCount; Mode++) {
    GraphicsModel.Modes[Mode][0] = Screen.GraphicsModes[Mode][0];
    GraphicsModel.Modes[Mode][1] = Screen.GraphicsModes[Mode][1];
  }
  GraphicsModel.ModeCount = static_cast<UINT32>(Screen.GraphicsModeCount);
  GraphicsModel.Refused = Screen.GraphicsRefused;
  GraphicsModel.Mode.MaxMode = GraphicsModel.ModeCount;
  GraphicsModel.Mode.Info = &GraphicsModel.Info;
  GraphicsModel.Mode.SizeOfInfo = sizeof GraphicsModel.Info;
  GraphicsSelect(Screen.GraphicsCurrent);
  EFI_HANDLE Handle = nullptr;
  const EFI_STATUS Status = Services->InstallProtocolInterface(&Handle, &EFI_GRAPHICS_OUTPUT_PROTOCOL::Guid,
                                                               EFI_NATIVE_INTERFACE, &GraphicsModelProtocol);
  // Installed follows the install's outcome, so a refused install reads as no graphics output.
  GraphicsModel.Installed = !EFI_ERROR(Status);
  return Status;
}

bool GraphicsOutputModelInstalled() { return GraphicsModel.Installed; }

// The resolution comes from the selected mode's Info, so it tracks the last successful SetMode.
UINT32 GraphicsOutputModelMode(UINT32* Width, UINT32* Height) {
  *Width = GraphicsModel.Info.HorizontalResolution;
  *Height = GraphicsModel.Info.VerticalResolution;
  return GraphicsModel.Mode.Mode;
}

const GraphicsModeSet* GraphicsOutputModelSets(UINTN* Count) {
  *Count = GraphicsModel.SetCount;
  return GraphicsModel.Sets;
}

}  // namespace e2e
