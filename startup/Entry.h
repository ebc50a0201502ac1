// Image entry point, the library initialiser and finaliser chains, and unload.
#pragma once

#include "uefi/SystemTable.h"

// Build-time configuration.
inline constexpr UINT32 MinimumSystemTableRevision = 0;  // 0 switches the check off
inline constexpr BOOLEAN UnloadHandlerEnabled = FALSE;

typedef EFI_STATUS (*LIBRARY_STEP)(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

struct LibraryChainStep {
  const CHAR8* Name;  // for reports and tests
  LIBRARY_STEP Run;
};

// The fixed chains, in the order they run.
extern const LibraryChainStep LibraryInitialisers[];
extern const UINTN LibraryInitialiserCount;
extern const LibraryChainStep LibraryFinalisers[];
extern const UINTN LibraryFinaliserCount;

// Told about every step a chain runs: once before it (Status none) and once after it, with its
// status. Reports and tests watch the chains through it; the built image passes none.
struct LibraryStepObserver {
  VOID (*Observe)(VOID* Context, const LibraryChainStep* Step, const EFI_STATUS* Status);
  VOID* Context;
};

EFI_STATUS RunLibraryInitialisers(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable,
                                  const LibraryStepObserver* Observer = nullptr);
EFI_STATUS RunLibraryFinalisers(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable,
                                const LibraryStepObserver* Observer = nullptr);
EFI_STATUS EFIAPI ImageUnload(EFI_HANDLE ImageHandle);

// The image's entry point (EFI_IMAGE_ENTRY_POINT).
extern "C" EFI_STATUS EFIAPI PlatformConsoleEntryPoint(EFI_HANDLE ImageHandle,
                                                       EFI_SYSTEM_TABLE* SystemTable);

// The entry point's algorithm with its configuration and publication step as parameters, so that
// configurations other than the built one can be exercised on the host.
struct EntryConfiguration {
  UINT32 MinimumSystemTableRevision;
  BOOLEAN UnloadHandlerEnabled;
  EFI_STATUS (*Publish)(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
  const LibraryStepObserver* Observer = nullptr;
};
EFI_STATUS ImageEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable,
                      const EntryConfiguration& Configuration);
