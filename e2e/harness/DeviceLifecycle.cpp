/*
 * Puts the run's devices onto handles and takes them off again, sharing State.Devices,
 * State.ParentOpened and the run's driver handles with the code that installs them. BringDevice
 * installs the device, opens its parent, then makes the other driver's console opens if the plan
 * marks it held. TakeOffDevice reverses these opens first, then lists what is left on the handle
 * and uninstalls it, and finally releases the key event and device path it found there.
 */
#include "e2e/harness/DeviceLifecycle.h"

#include "e2e/harness/HarnessDevices.h"
#include "e2e/harness/RunShared.h"
#include "uefi/protocol/DevicePath.h"
#include "uefi/protocol/PciIo.h"
#include "uefi/protocol/SimpleTextIn.h"
#include "uefi/protocol/SimpleTextOut.h"

namespace e2e {
namespace {

const EFI_GUID* ParentProtocol(INT32 Parent) {
  // The protocol a parent's open is closed on: PCI I/O when the parent carries it, the harness bus
  // protocol otherwise.
  return (DeviceOf(Parent).Carries & CarriesPciIo) ? &EFI_PCI_IO_PROTOCOL::Guid : &HarnessBusProtocol::Guid;
}

// The other driver: it opens what it manages BY_DRIVER, as a driver whose Start ran first.
EFI_STATUS HoldDevice(INT32 Index) {
  const EFI_GUID* const Console[] = {&EFI_SIMPLE_TEXT_INPUT_PROTOCOL::Guid, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::Guid};
  const UINT8 Bits[] = {CarriesTextIn, CarriesTextOut};
  // Only the console protocols the device carries are opened; the first failure returns and leaves
  // the earlier opens in place.
  for (UINTN Which = 0; Which < 2; Which++) {
    if ((DeviceOf(Index).Carries & Bits[Which]) == 0) continue;
    VOID* Interface = nullptr;
    EFI_STATUS Status = Bs->OpenProtocol(State.Devices[Index], Console[Which], &Interface, State.OtherDriver,
                                         State.Devices[Index], EFI_OPEN_PROTOCOL_BY_DRIVER);
    if (EFI_ERROR(Status)) return Status;
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS BringDevice(INT32 Index) {
  EFI_STATUS Status = InstallDevice(Index);
  if (EFI_ERROR(Status)) return Status;
  if (DeviceOf(Index).Parent != NoDevice) {
    // The record in State.ParentOpened is what TakeOffDevice later checks to close this device's
    // own open as a parent.
    Status = OpenParent(Index, State.ParentOpened);
    if (EFI_ERROR(Status)) return Status;
  }
  if (Played->DeviceFlags[Index] & PlanDeviceHeld) return HoldDevice(Index);
  return EFI_SUCCESS;
}

EFI_STATUS TakeOffDevice(INT32 Index) {
  EFI_STATUS Result = EFI_SUCCESS;
  // Keeps only the first failure, so each later close and uninstall is still attempted.
  auto Note = [&](EFI_STATUS Status) {
    if (EFI_ERROR(Status) && !EFI_ERROR(Result)) Result = Status;
  };
  const EFI_HANDLE Handle = State.Devices[Index];
  const EFI_GUID* Mine[6] = {};
  const UINTN MineCount = DeviceProtocols(Index, Mine);
  // A held device's only other-driver opens are its two console protocols, so only those are
  // closed.
  if (Played->DeviceFlags[Index] & PlanDeviceHeld) {
    for (UINTN Which = 0; Which < MineCount; Which++) {
      if (SameGuid(*Mine[Which], EFI_SIMPLE_TEXT_INPUT_PROTOCOL::Guid) ||
          SameGuid(*Mine[Which], EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::Guid)) {
        Note(Bs->CloseProtocol(Handle, Mine[Which], State.OtherDriver, Handle));
      }
    }
  }
  const INT32 Parent = DeviceOf(Index).Parent;
  if (Parent != NoDevice) {
    // Closes the graphics driver's open of the parent that names this device as its child.
    Note(Bs->CloseProtocol(State.Devices[Parent], ParentProtocol(Parent), State.GraphicsDriver, Handle));
  }
  // A bus driver lets go of its controller before the controller goes.
  if (State.ParentOpened[Index]) {
    Note(Bs->CloseProtocol(Handle, ParentProtocol(Index), State.GraphicsDriver, Handle));
    State.ParentOpened[Index] = false;
  }

  // What is on the handle now, the driver's tags included, in the firmware's order; the device
  // path goes last.
  EFI_GUID** Listed = nullptr;
  UINTN Count = 0;
  EFI_STATUS Status = Bs->ProtocolsPerHandle(Handle, &Listed, &Count);
  if (EFI_ERROR(Status)) return Status;
  // Up to 15 other protocols are kept, leaving the sixteenth slot for the device path.
  EFI_GUID Guids[16];
  UINTN Kept = 0;
  bool HasPath = false;
  for (UINTN Which = 0; Which < Count; Which++) {
    if (SameGuid(*Listed[Which], EFI_DEVICE_PATH_PROTOCOL::Guid)) {
      HasPath = true;
    } else if (Kept < 15) {
      Guids[Kept++] = *Listed[Which];
    }
  }
  // The GUIDs were copied out above, because the list is freed here.
  Bs->FreePool(Listed);
  if (HasPath) Guids[Kept++] = EFI_DEVICE_PATH_PROTOCOL::Guid;

  // The key event and the path are released only after the uninstalls, once no protocol on the
  // handle refers to them.
  EFI_EVENT KeyEvent = nullptr;
  VOID* Path = nullptr;
  for (UINTN Which = 0; Which < Kept; Which++) {
    VOID* Interface = nullptr;
    // A driver's Stop may have taken its tags off on the way.
    if (EFI_ERROR(Bs->HandleProtocol(Handle, &Guids[Which], &Interface))) continue;
    if (SameGuid(Guids[Which], EFI_SIMPLE_TEXT_INPUT_PROTOCOL::Guid) && Interface != nullptr) {
      KeyEvent = static_cast<EFI_SIMPLE_TEXT_INPUT_PROTOCOL*>(Interface)->WaitForKey;
    }
    if (SameGuid(Guids[Which], EFI_DEVICE_PATH_PROTOCOL::Guid)) Path = Interface;
    Status = Bs->UninstallProtocolInterface(Handle, &Guids[Which], Interface);
    Note(Status);
    // A path whose uninstall failed is still on the handle, so it is not freed.
    if (EFI_ERROR(Status) && SameGuid(Guids[Which], EFI_DEVICE_PATH_PROTOCOL::Guid)) Path = nullptr;
  }
  if (KeyEvent != nullptr) Bs->CloseEvent(KeyEvent);
  if (Path != nullptr) Bs->FreePool(Path);
  // The handle is forgotten only when every step succeeded; after any failure it stays recorded.
  if (!EFI_ERROR(Result)) State.Devices[Index] = nullptr;
  return Result;
}

}  // namespace e2e
