/*
 * Writes one snapshot of the console state into the report: the console and device variables,
 * then, for each plugged-in device, its console tags and who holds its protocols open. When the
 * plan knows the expected outcome, device variable contents, tags and BY_DRIVER holds are
 * compared, and each difference becomes a mismatch line. It reads the shared run state through
 * Played and State and the firmware through Bs and Rt, and frees the buffers the firmware hands
 * back.
 */
#include "e2e/harness/HarnessDevices.h"
#include "e2e/harness/RunParts.h"
#include "e2e/harness/RunShared.h"
#include "uefi/protocol/DevicePath.h"
#include "uefi/protocol/GraphicsOutput.h"
#include "uefi/protocol/PciIo.h"
#include "uefi/protocol/SimpleTextIn.h"
#include "uefi/protocol/SimpleTextOut.h"

namespace e2e {
namespace {

constexpr EFI_GUID ConsoleInDeviceGuid = {
    0xD3B36F2B, 0xD551, 0x11D4, {0x9A, 0x46, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
constexpr EFI_GUID ConsoleOutDeviceGuid = {
    0xD3B36F2C, 0xD551, 0x11D4, {0x9A, 0x46, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
constexpr EFI_GUID StandardErrorDeviceGuid = {
    0xD3B36F2D, 0xD551, 0x11D4, {0x9A, 0x46, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};


// Reads a global variable into pool memory. Data stays none when the variable has no data.
EFI_STATUS ReadVariable(const CHAR16* Name, UINT32* Attributes, UINT8** Data, UINTN* Size) {
  *Attributes = 0;
  *Data = nullptr;
  *Size = 0;
  UINTN Needed = 0;
  // Sizing call with zero size and no buffer: only EFI_BUFFER_TOO_SMALL leads on. Any other
  // status, such as EFI_NOT_FOUND, is returned with Data null and Size 0.
  EFI_STATUS Status = Rt->GetVariable(Name, &EfiGlobalVariableGuid, Attributes, &Needed, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) return Status;
  VOID* Buffer = nullptr;
  Status = Bs->AllocatePool(EfiBootServicesData, Needed, &Buffer);
  if (EFI_ERROR(Status)) return Status;
  Status = Rt->GetVariable(Name, &EfiGlobalVariableGuid, Attributes, &Needed, Buffer);
  // On a failed second read the buffer is freed here; on success the caller owns it and frees it
  // with FreePool.
  if (EFI_ERROR(Status)) {
    Bs->FreePool(Buffer);
    return Status;
  }
  *Data = static_cast<UINT8*>(Buffer);
  *Size = Needed;
  return EFI_SUCCESS;
}

// Names a list of devices for a mismatch line: "ps2-kbd,com1".
VOID DescribeList(const INT32* List, CHAR8* Out, UINTN Capacity) {
  UINTN Used = 0;
  // The list ends at NoDevice.
  for (UINTN Item = 0; List[Item] != NoDevice; Item++) {
    const CHAR8* Name = DeviceOf(List[Item]).Name;
    const UINTN Length = AsciiLength(Name);
    // Room is kept for a comma and the terminator. The first name that would not fit ends the
    // text, so it is cut at a whole name.
    if (Used + Length + 2 > Capacity) break;
    if (Item != 0) Out[Used++] = ',';
    CopyBytes(reinterpret_cast<UINT8*>(Out + Used), reinterpret_cast<const UINT8*>(Name), Length);
    Used += Length;
  }
  // An empty list, or one whose first name does not fit, prints as -.
  if (Used == 0 && Capacity > 1) Out[Used++] = '-';
  Out[Used] = 0;
}

VOID ReportVariable(const ReportSink& Sink, const CHAR8* AsciiName, const CHAR16* Name,
                    const CHAR8* Snapshot, const INT32* ExpectedList) {
  UINT32 Attributes = 0;
  UINT8* Data = nullptr;
  UINTN Size = 0;
  const EFI_STATUS Status = ReadVariable(Name, &Attributes, &Data, &Size);
  Line(Sink, "var")
      .Field("name", AsciiName)
      .Status("status", Status)
      .Hex("attrs", Attributes, 8)
      .Decimal("size", Size)
      .Bytes("data", Data, Size);
  if (ExpectedList != nullptr) {
    UINT8 Expected[1024];
    const UINTN ExpectedSize = DeviceListBytes(Played->Devices, ExpectedList, Expected, sizeof(Expected));
    // An empty expected list means the variable must be absent. Otherwise status, attributes, size
    // and bytes must all match.
    const bool Right = ExpectedSize == 0
                           ? Status == EFI_NOT_FOUND
                           : Status == EFI_SUCCESS && Attributes == DeviceVariableAttributes &&
                                 Size == ExpectedSize && SameBytes(Data, Expected, Size);
    if (!Right) {
      CHAR8 Detail[200];
      DescribeList(ExpectedList, Detail, sizeof(Detail));
      ReportMismatch(Sink, Snapshot, AsciiName, Detail);
    }
  }
  if (Data != nullptr) Bs->FreePool(Data);
}

// Returns a bitmask of the three console tag GUIDs installed on Handle; it is 0, with Status set,
// when the handle's protocols cannot be listed.
UINT8 TagsOn(EFI_HANDLE Handle, EFI_STATUS* Status) {
  EFI_GUID** Protocols = nullptr;
  UINTN Count = 0;
  *Status = Bs->ProtocolsPerHandle(Handle, &Protocols, &Count);
  if (EFI_ERROR(*Status)) return 0;
  UINT8 Tags = 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    if (SameGuid(*Protocols[Index], ConsoleInDeviceGuid)) Tags |= TagIn;
    if (SameGuid(*Protocols[Index], ConsoleOutDeviceGuid)) Tags |= TagOut;
    if (SameGuid(*Protocols[Index], StandardErrorDeviceGuid)) Tags |= TagErr;
  }
  Bs->FreePool(Protocols);
  return Tags;
}

// Reports who has the console protocol open and tells whether Binding holds it BY_DRIVER.
bool ReportOpeners(const ReportSink& Sink, INT32 Device, const EFI_GUID& Protocol,
                   const CHAR8* ProtocolName, EFI_HANDLE Binding) {
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* Entries = nullptr;
  UINTN Count = 0;
  EFI_STATUS Status = Bs->OpenProtocolInformation(State.Devices[Device], &Protocol, &Entries, &Count);
  if (EFI_ERROR(Status)) {
    ReportError(Sink, "open-information", Status);
    return false;
  }
  bool Held = false;
  for (UINTN Index = 0; Index < Count; Index++) {
    const EFI_OPEN_PROTOCOL_INFORMATION_ENTRY& Entry = Entries[Index];
    Line(Sink, "open")
        .Field("device", DeviceOf(Device).Name)
        .Field("protocol", ProtocolName)
        .Field("agent", HandleRole(Entry.AgentHandle))
        .Field("controller", HandleRole(Entry.ControllerHandle))
        .Hex("attrs", Entry.Attributes, 8)
        .Decimal("count", Entry.OpenCount);
    // Held is set only when Binding opened the device's own handle BY_DRIVER. Callers pass nullptr
    // for report-only protocols and ignore the result.
    if (Entry.AgentHandle == Binding && Entry.ControllerHandle == State.Devices[Device] &&
        (Entry.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0) {
      Held = true;
    }
  }
  if (Entries != nullptr) Bs->FreePool(Entries);
  return Held;
}

}  // namespace

VOID TakeSnapshot(const ReportSink& Sink, INT32 Snapshot) {
  CHAR8 Label[16];
  PlanSnapshotLabel(*Played, Snapshot, Label);
  // Only the built-in platform knows its outcome in advance.
  const ExpectedSnapshot* Want =
      Played->Expected != nullptr && Snapshot >= 0 && Snapshot < SnapshotCount ? &Played->Expected[Snapshot] : nullptr;
  Line(Sink, "snapshot").Field("label", Label);

  // The three console variables are only reported; the device variables are also checked against
  // the plan when Want is set.
  ReportVariable(Sink, "ConIn", u"ConIn", Label, nullptr);
  ReportVariable(Sink, "ConOut", u"ConOut", Label, nullptr);
  ReportVariable(Sink, "ErrOut", u"ErrOut", Label, nullptr);
  for (INT32 Variable = 0; Variable < DeviceVariableCount; Variable++) {
    ReportVariable(Sink, DeviceVariableAsciiNames[Variable], DeviceVariableNames[Variable], Label,
                   Want != nullptr ? Want->Variables[Variable] : nullptr);
  }

  for (INT32 Device = 0; Device < PlayedDevices(); Device++) {
    if (State.Devices[Device] == nullptr) continue;  // not plugged in now
    EFI_STATUS Status = EFI_SUCCESS;
    const UINT8 Tags = TagsOn(State.Devices[Device], &Status);
    if (EFI_ERROR(Status)) ReportError(Sink, "protocols-per-handle", Status);
    CHAR8 TagText[16];
    UINTN Used = 0;
    // TagText holds at most in,out,err plus the terminator, which fits in 16.
    const struct {
      UINT8 Bit;
      const CHAR8* Name;
    } TagNames[] = {{TagIn, "in"}, {TagOut, "out"}, {TagErr, "err"}};
    for (const auto& Tag : TagNames) {
      if ((Tags & Tag.Bit) == 0) continue;
      if (Used != 0) TagText[Used++] = ',';
      for (const CHAR8* C = Tag.Name; *C != 0; C++) TagText[Used++] = *C;
    }
    // A device with no tags prints as -.
    if (Used == 0) TagText[Used++] = '-';
    TagText[Used] = 0;
    Line(Sink, "device").Field("name", DeviceOf(Device).Name).Field("tags", TagText);
    if (Want != nullptr && Tags != Want->Tags[Device]) ReportMismatch(Sink, Label, "tags", DeviceOf(Device).Name);

    // Collects which text protocols the in and out bindings hold BY_DRIVER, compared as one mask
    // with the plan.
    UINT8 Held = 0;
    if (DeviceOf(Device).Carries & CarriesTextIn) {
      if (ReportOpeners(Sink, Device, EFI_SIMPLE_TEXT_INPUT_PROTOCOL::Guid, "textin", State.InBinding)) {
        Held |= HeldTextIn;
      }
    }
    if (DeviceOf(Device).Carries & CarriesTextOut) {
      if (ReportOpeners(Sink, Device, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::Guid, "textout",
                        State.OutBinding)) {
        Held |= HeldTextOut;
      }
    }
    if (Want != nullptr && Held != Want->Held[Device]) ReportMismatch(Sink, Label, "held", DeviceOf(Device).Name);

    // The other protocols' openers show how each firmware keeps its open records: the driver's
    // device-path opens and the graphics driver's child opens.
    if (DeviceOf(Device).Path != nullptr) {
      ReportOpeners(Sink, Device, EFI_DEVICE_PATH_PROTOCOL::Guid, "devicepath", nullptr);
    }
    if (DeviceOf(Device).Carries & CarriesGop) {
      ReportOpeners(Sink, Device, EFI_GRAPHICS_OUTPUT_PROTOCOL::Guid, "gop", nullptr);
    }
    if (DeviceOf(Device).Carries & CarriesPciIo) {
      ReportOpeners(Sink, Device, EFI_PCI_IO_PROTOCOL::Guid, "pciio", nullptr);
    }
    if (DeviceOf(Device).Carries & CarriesBus) {
      ReportOpeners(Sink, Device, HarnessBusProtocol::Guid, "bus", nullptr);
    }
  }
}

}  // namespace e2e
