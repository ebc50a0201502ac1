#include "platform/TscRate.h"

#include "base/Hw.h"
#include "base/Primitives.h"
#include "core/Module.h"
#include "platform/Lookup.h"

UINT64 TscMeasure() {
  const BOOLEAN InterruptsWereOn = (FlagsRead() & FlagsInterruptEnable) != 0;
  if (InterruptsWereOn) {
    InterruptsOff();
  }

  const UINT8 SystemControl = IoRead8(SystemControlPort);
  IoWrite8(TimerControlPort, 0xE8);  // read-back: latch channel 2's status, not its count
  const UINT8 Channel2Status = IoRead8(TimerChannel2Port);

  // Gate on, speaker off; channel 2 in mode 0 counting 1193 clocks of 1.193182 MHz, ~1 ms.
  IoWrite8(SystemControlPort, static_cast<UINT8>((SystemControl & 0xFD) | 0x01));
  IoWrite8(TimerControlPort, 0xB0);
  IoWrite8(TimerChannel2Port, 0xA9);
  IoWrite8(TimerChannel2Port, 0x04);
  // Mode 0 drives the output low until the terminal count: an output already high means no timer
  // answers (the port reads all ones), and nothing is measured.
  const BOOLEAN Counting = (IoRead8(SystemControlPort) & Channel2OutputBit) == 0;

  const UINT64 Start = TscRead();
  BOOLEAN Reached = FALSE;
  for (UINT32 Poll = 0; Counting && Poll < TscMeasureMaxPolls; Poll++) {
    if ((IoRead8(SystemControlPort) & Channel2OutputBit) != 0) {
      Reached = TRUE;
      break;
    }
  }
  const UINT64 End = TscRead();
  const UINT64 Rate = Reached ? Mul64x32(End - Start, 1000) : 0;

  // Channel 2 gets back its access mode, counting mode and BCD bit; the count only for the
  // square-wave setting the firmware usually leaves it in.
  const UINT8 ControlWord = static_cast<UINT8>((Channel2Status & 0x3F) | 0x80);
  IoWrite8(TimerControlPort, ControlWord);
  if (ControlWord == 0xB6) {
    IoWrite8(TimerChannel2Port, 0x00);
    IoWrite8(TimerChannel2Port, 0x05);
  }
  IoWrite8(SystemControlPort, SystemControl);

  if (InterruptsWereOn) {
    InterruptsOn();
  }
  return Rate;
}

EFI_STATUS TscRateInitialise(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  VOID* Published = nullptr;
  if (!EFI_ERROR(ConfigTableLookup(&TscFrequencyGuid, &Published)) && Published != nullptr) {
    return EFI_SUCCESS;
  }

  VOID* Buffer = nullptr;
  EFI_STATUS Status = ModuleBootServices->AllocatePool(EfiBootServicesData, sizeof(UINT64), &Buffer);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  // The HOB's rate counts only when the HOB holds all eight bytes of it and it is not 0;
  // otherwise the rate is measured, as without a HOB.
  UINT64 Rate = 0;
  const EFI_HOB_GUID_TYPE* Hob = GuidHobFirst(&TscFrequencyGuid);
  if (Hob != nullptr && Hob->Header.HobLength >= sizeof *Hob + sizeof Rate) {
    Rate = UnalignedLoad64(Hob + 1);
  }
  if (Rate == 0) {
    Rate = TscMeasure();
    // A timer that never counted gives no rate; publishing 0 would mislead every later module.
    if (Rate == 0) {
      ModuleBootServices->FreePool(Buffer);
      return EFI_DEVICE_ERROR;
    }
  }

  UnalignedStore64(Buffer, Rate);
  Status = ModuleBootServices->InstallConfigurationTable(&TscFrequencyGuid, Buffer);
  if (EFI_ERROR(Status)) {
    // Nothing refers to the buffer when the firmware did not take it.
    ModuleBootServices->FreePool(Buffer);
    return Status;
  }
  return EFI_SUCCESS;
}
