// The harness's graphics output: the scenario's modes (width x height, 32 bits a pixel, no frame
// buffer) behind EFI_GRAPHICS_OUTPUT_PROTOCOL on a handle of its own, recording SetMode. As the
// simulator's: QueryMode hands back pool memory the caller frees, and modes the plan marks
// refused answer it with EFI_DEVICE_ERROR. Freestanding.
#pragma once

#include "e2e/harness/PlatformPlan.h"
#include "uefi/SystemTable.h"

namespace e2e {

inline constexpr UINTN MaxGraphicsModeSets = 32;

struct GraphicsModeSet {
  UINT32 Mode;
  EFI_STATUS Status;
};

EFI_STATUS GraphicsOutputModelInstall(EFI_BOOT_SERVICES* Services, const PlanScreen& Screen);
bool GraphicsOutputModelInstalled();
// The current mode and its resolution.
UINT32 GraphicsOutputModelMode(UINT32* Width, UINT32* Height);
const GraphicsModeSet* GraphicsOutputModelSets(UINTN* Count);
VOID GraphicsOutputModelReset();

}  // namespace e2e
