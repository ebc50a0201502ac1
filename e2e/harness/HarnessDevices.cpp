/*
 * Backs each device of the played plan with in-memory protocol interfaces, installs them on that
 * device's handle, and records the opens the graphics driver makes on a child's parent. Each
 * interface lives in fixed arrays indexed by the plan's device index. InstallDevice fills the
 * slots for the protocols a device carries, copies its device path into pool memory, and installs
 * every pair in a single InstallMultipleProtocolInterfaces call. DeviceProtocols reports the same
 * GUIDs in the same order without installing anything. OpenParent relies on a ParentOpened array
 * that the caller keeps across children, so that each parent is opened BY_DRIVER only once.
 */
#include "e2e/harness/HarnessDevices.h"

#include "e2e/harness/RunShared.h"
#include "uefi/protocol/DevicePath.h"
#include "uefi/protocol/GraphicsOutput.h"
#include "uefi/protocol/PciIo.h"
#include "uefi/protocol/SimpleTextIn.h"
#include "uefi/protocol/SimpleTextOut.h"

namespace e2e {
namespace {

// ---- Minimal honest device interfaces ----

// A text display of 80 by 25 characters in one mode. It keeps the cursor and attribute the
// console layer sets and counts what it was asked to show; there is no screen behind it.
struct TextOutDevice {
  // Protocol must stay the first member, because OutDevice turns the protocol pointer back into
  // its TextOutDevice by a plain cast.
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Protocol;
  SIMPLE_TEXT_OUTPUT_MODE Mode;
  // Printable characters that OutputString has accepted; CR and LF are not counted, and neither
  // Reset nor ClearScreen zeroes it.
  UINTN CharactersShown;
};

constexpr UINTN TextColumns = 80;
constexpr UINTN TextRows = 25;

// Valid only for protocols installed from TextOuts, since it depends on Protocol sitting at offset
// zero.
TextOutDevice* OutDevice(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This) {
  return reinterpret_cast<TextOutDevice*>(This);
}

// Extended verification is ignored; the cursor goes home and the attribute returns to the value
// InstallDevice gives it.
EFI_STATUS EFIAPI TextOutReset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, BOOLEAN) {
  This->Mode->CursorColumn = 0;
  This->Mode->CursorRow = 0;
  This->Mode->Attribute = 0x07;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextOutOutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, const CHAR16* String) {
  if (String == nullptr) return EFI_INVALID_PARAMETER;
  SIMPLE_TEXT_OUTPUT_MODE* Mode = This->Mode;
  // The cursor wraps and never scrolls: with the cursor at column 79, row 3, an 'A' leaves it at
  // column 0, row 4; on row 24 the same 'A' leaves it at column 0, row 24.
  for (; *String != 0; String++) {
    if (*String == u'\r') {
      Mode->CursorColumn = 0;
    } else if (*String == u'\n') {
      // LF moves down one row but keeps the column, so only CR then LF starts the next line at
      // column 0.
      if (Mode->CursorRow + 1 < static_cast<INT32>(TextRows)) Mode->CursorRow++;
    } else {
      OutDevice(This)->CharactersShown++;
      if (++Mode->CursorColumn == static_cast<INT32>(TextColumns)) {
        Mode->CursorColumn = 0;
        if (Mode->CursorRow + 1 < static_cast<INT32>(TextRows)) Mode->CursorRow++;
      }
    }
  }
  return EFI_SUCCESS;
}

// Any non-null string passes, because every character counts as showable.
EFI_STATUS EFIAPI TextOutTestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, const CHAR16* String) {
  return String == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextOutQueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN ModeNumber,
                                   UINTN* Columns, UINTN* Rows) {
  if (Columns == nullptr || Rows == nullptr) return EFI_INVALID_PARAMETER;
  // Mode 0 is the only mode, matching the MaxMode of 1 set at install.
  if (ModeNumber != 0) return EFI_UNSUPPORTED;
  *Columns = TextColumns;
  *Rows = TextRows;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextOutSetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN ModeNumber) {
  if (ModeNumber != 0) return EFI_UNSUPPORTED;
  This->Mode->CursorColumn = 0;
  This->Mode->CursorRow = 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextOutSetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Attribute) {
  // Accepted attributes run from 0 to 0x7F; larger values leave the current attribute unchanged.
  if (Attribute > 0x7F) return EFI_UNSUPPORTED;
  This->Mode->Attribute = static_cast<INT32>(Attribute);
  return EFI_SUCCESS;
}

// There is no text to erase, so only the cursor moves; CharactersShown keeps its count.
EFI_STATUS EFIAPI TextOutClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This) {
  This->Mode->CursorColumn = 0;
  This->Mode->CursorRow = 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextOutSetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Column,
                                           UINTN Row) {
  // Columns 0 to 79 and rows 0 to 24 are accepted; anything outside leaves the cursor where it
  // was.
  if (Column >= TextColumns || Row >= TextRows) return EFI_UNSUPPORTED;
  This->Mode->CursorColumn = static_cast<INT32>(Column);
  This->Mode->CursorRow = static_cast<INT32>(Row);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextOutEnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, BOOLEAN Visible) {
  This->Mode->CursorVisible = Visible;
  return EFI_SUCCESS;
}

// A keyboard with no key pressed: every read finds nothing, and its key event never fires.
EFI_STATUS EFIAPI TextInReset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL*, BOOLEAN) { return EFI_SUCCESS; }

// With a valid Key this always returns EFI_NOT_READY, so every poll finds an empty buffer.
EFI_STATUS EFIAPI TextInReadKeyStroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL*, EFI_INPUT_KEY* Key) {
  return Key == nullptr ? EFI_INVALID_PARAMETER : EFI_NOT_READY;
}

// Registered as the notify function of WaitForKey; it never signals the event, so the event stays
// unsignaled.
VOID EFIAPI NoKeyPending(EFI_EVENT, VOID*) {}

// A graphics output with one 800 by 600 mode and no frame buffer the harness exposes.
struct GopDevice {
  // Mode.Info points at Info and Protocol.Mode points at Mode, so the three have to stay together
  // in one slot for those pointers to remain valid.
  EFI_GRAPHICS_OUTPUT_PROTOCOL Protocol;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE Mode;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION Info;
};


// Returns a pool copy of the single mode's information, which the caller owns. With MaxMode at 1,
// only ModeNumber 0 passes the check.
EFI_STATUS EFIAPI GopQueryMode(EFI_GRAPHICS_OUTPUT_PROTOCOL* This, UINT32 ModeNumber,
                               UINTN* SizeOfInfo, EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** Info) {
  if (SizeOfInfo == nullptr || Info == nullptr || ModeNumber >= This->Mode->MaxMode) {
    return EFI_INVALID_PARAMETER;
  }
  VOID* Copy = nullptr;
  EFI_STATUS Status =
      Bs->AllocatePool(EfiBootServicesData, sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION), &Copy);
  if (EFI_ERROR(Status)) return Status;
  CopyBytes(static_cast<UINT8*>(Copy), reinterpret_cast<const UINT8*>(This->Mode->Info),
            sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION));
  *Info = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION*>(Copy);
  *SizeOfInfo = sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION);
  return EFI_SUCCESS;
}

// There is nothing to switch, so mode 0 succeeds and any higher number is refused.
EFI_STATUS EFIAPI GopSetMode(EFI_GRAPHICS_OUTPUT_PROTOCOL* This, UINT32 ModeNumber) {
  return ModeNumber < This->Mode->MaxMode ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

// Blt has no pixels to move to.
EFI_STATUS EFIAPI GopBlt(EFI_GRAPHICS_OUTPUT_PROTOCOL*, VOID*, UINT32, UINTN, UINTN, UINTN, UINTN,
                         UINTN, UINTN, UINTN) {
  // Every Blt request fails with EFI_DEVICE_ERROR.
  return EFI_DEVICE_ERROR;
}

// One slot per plan device. A slot is filled only when its device carries that protocol, and it
// means something only on that device's handle.
TextOutDevice TextOuts[MaxPlanDevices];
EFI_SIMPLE_TEXT_INPUT_PROTOCOL TextIns[MaxPlanDevices];
GopDevice Gops[MaxPlanDevices];
EFI_PCI_IO_PROTOCOL PciIos[MaxPlanDevices];
HarnessBusProtocol Buses[MaxPlanDevices];

}  // namespace

// Zeroing these slots between runs brings CharactersShown and the bus Children counts back to
// zero.
VOID ClearDevices() {
  Clear(TextOuts);
  Clear(TextIns);
  Clear(Gops);
  Clear(Buses);
}

EFI_STATUS InstallDevice(INT32 Index) {
  const DeviceSpec& Spec = DeviceOf(Index);
  // Six pairs cover the device path plus the five protocol bits that can be carried.
  const EFI_GUID* Guids[6] = {};
  VOID* Interfaces[6] = {};
  UINTN Count = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  if (Spec.Path != nullptr) {
    VOID* Path = nullptr;
    // The path is copied into pool memory so the installed interface does not point into the plan
    // itself; if the allocation fails, nothing has been installed yet.
    Status = Bs->AllocatePool(EfiBootServicesData, Spec.PathSize, &Path);
    if (EFI_ERROR(Status)) return Status;
    CopyBytes(static_cast<UINT8*>(Path), Spec.Path, Spec.PathSize);
    Guids[Count] = &EFI_DEVICE_PATH_PROTOCOL::Guid;
    Interfaces[Count++] = Path;
  }
  if (Spec.Carries & CarriesTextIn) {
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL& In = TextIns[Index];
    In.Reset = TextInReset;
    In.ReadKeyStroke = TextInReadKeyStroke;
    // WaitForKey is created with NoKeyPending as its notify function and the protocol as its
    // context.
    Status = Bs->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, NoKeyPending, &In, &In.WaitForKey);
    if (EFI_ERROR(Status)) return Status;
    Guids[Count] = &EFI_SIMPLE_TEXT_INPUT_PROTOCOL::Guid;
    Interfaces[Count++] = &In;
  }
  if (Spec.Carries & CarriesTextOut) {
    TextOutDevice& Out = TextOuts[Index];
    // The initializer follows the protocol's member order, with Mode pointing at the device's own
    // Mode.
    Out.Protocol = {TextOutReset,       TextOutOutputString,      TextOutTestString,
                    TextOutQueryMode,   TextOutSetMode,           TextOutSetAttribute,
                    TextOutClearScreen, TextOutSetCursorPosition, TextOutEnableCursor,
                    &Out.Mode};
    // MaxMode 1, mode 0, attribute 0x07, cursor at column 0 and row 0, cursor visible.
    Out.Mode = {1, 0, 0x07, 0, 0, TRUE};
    Guids[Count] = &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::Guid;
    Interfaces[Count++] = &Out.Protocol;
  }
  if (Spec.Carries & CarriesGop) {
    GopDevice& Gop = Gops[Index];
    // Version 0, 800 by 600 pixels, blue-green-red-reserved 8-bit format, an empty pixel mask, and
    // 800 pixels per scan line.
    Gop.Info = {0, 800, 600, PixelBlueGreenRedReserved8BitPerColor, {0, 0, 0, 0}, 800};
    // MaxMode 1, current mode 0, the Info pointer and its size, and a frame-buffer base and size
    // of 0.
    Gop.Mode = {1, 0, &Gop.Info, sizeof(Gop.Info), 0, 0};
    // The Blt member is typed VOID* here, so GopBlt is stored through a cast.
    Gop.Protocol = {GopQueryMode, GopSetMode, reinterpret_cast<VOID*>(GopBlt), &Gop.Mode};
    Guids[Count] = &EFI_GRAPHICS_OUTPUT_PROTOCOL::Guid;
    Interfaces[Count++] = &Gop.Protocol;
  }
  // The PCI I/O slot is installed as it stands; OpenParent opens it BY_DRIVER when this device is
  // the parent of a graphics child.
  if (Spec.Carries & CarriesPciIo) {
    Guids[Count] = &EFI_PCI_IO_PROTOCOL::Guid;
    Interfaces[Count++] = &PciIos[Index];
  }
  if (Spec.Carries & CarriesBus) {
    // Revision 1 with no children yet; OpenParent raises Children once for each child opened under
    // this bus.
    Buses[Index] = {1, 0};
    Guids[Count] = &HarnessBusProtocol::Guid;
    Interfaces[Count++] = &Buses[Index];
  }
  // The first absent GUID ends the list.
  for (UINTN Unused = Count; Unused < 6; Unused++) Guids[Unused] = nullptr;
  // The new handle is written into State.Devices[Index], and all the gathered pairs are installed
  // in one call, in the order they were collected.
  return Bs->InstallMultipleProtocolInterfaces(&State.Devices[Index], Guids[0], Interfaces[0],
                                               Guids[1], Interfaces[1], Guids[2], Interfaces[2],
                                               Guids[3], Interfaces[3], Guids[4], Interfaces[4],
                                               Guids[5], Interfaces[5], nullptr);
}

// This must mirror InstallDevice's order. For example, a device with a path, TextOut and Gop
// yields DevicePath, TextOut, Gop and a count of 3.
UINTN DeviceProtocols(INT32 Index, const EFI_GUID* (&Guids)[6]) {
  const UINT8 Carries = DeviceOf(Index).Carries;
  UINTN Count = 0;
  if (DeviceOf(Index).Path != nullptr) Guids[Count++] = &EFI_DEVICE_PATH_PROTOCOL::Guid;
  if (Carries & CarriesTextIn) Guids[Count++] = &EFI_SIMPLE_TEXT_INPUT_PROTOCOL::Guid;
  if (Carries & CarriesTextOut) Guids[Count++] = &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::Guid;
  if (Carries & CarriesGop) Guids[Count++] = &EFI_GRAPHICS_OUTPUT_PROTOCOL::Guid;
  if (Carries & CarriesPciIo) Guids[Count++] = &EFI_PCI_IO_PROTOCOL::Guid;
  if (Carries & CarriesBus) Guids[Count++] = &HarnessBusProtocol::Guid;
  return Count;
}

// The graphics driver's opens: the parent's protocol BY_DRIVER once, as the driver managing the
// adapter (or intermediate controller), then BY_CHILD_CONTROLLER for each child it produced.
EFI_STATUS OpenParent(INT32 Child, bool* ParentOpened) {
  // A parent carrying PCI I/O is treated as the adapter; any other parent is opened through the
  // bus protocol.
  const INT32 Parent = DeviceOf(Child).Parent;
  const EFI_GUID* Protocol = (DeviceOf(Parent).Carries & CarriesPciIo) ? &EFI_PCI_IO_PROTOCOL::Guid
                                                                      : &HarnessBusProtocol::Guid;
  VOID* Interface = nullptr;
  // The first child of a parent opens it BY_DRIVER, with the graphics driver as agent and the
  // parent as controller; later siblings find the flag already set and skip this step.
  if (!ParentOpened[Parent]) {
    EFI_STATUS Status = Bs->OpenProtocol(State.Devices[Parent], Protocol, &Interface,
                                         State.GraphicsDriver, State.Devices[Parent],
                                         EFI_OPEN_PROTOCOL_BY_DRIVER);
    if (EFI_ERROR(Status)) return Status;
    ParentOpened[Parent] = true;
  }
  // For example, two children under one bus parent leave Buses[Parent].Children at 2.
  if (DeviceOf(Parent).Carries & CarriesBus) Buses[Parent].Children++;
  // The child's handle is passed as the controller, which ties this open to that particular child.
  return Bs->OpenProtocol(State.Devices[Parent], Protocol, &Interface, State.GraphicsDriver,
                          State.Devices[Child], EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
}

}  // namespace e2e
