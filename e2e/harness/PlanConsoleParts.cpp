// The plan's screen, platform-services and SPI-part records, checked before anything is played.
// Freestanding, like DecodePlan, which calls this for record types of this range.
#include "e2e/harness/PlatformPlan.h"

namespace e2e {
namespace {

// Plan fields are little-endian and may sit at any alignment, so values are assembled byte by byte
// rather than read through a cast.
UINT16 ConsolePartRead16(const UINT8* At) { return static_cast<UINT16>(At[0] | (At[1] << 8)); }
UINT32 ConsolePartRead32(const UINT8* At) {
  return static_cast<UINT32>(At[0]) | (static_cast<UINT32>(At[1]) << 8) | (static_cast<UINT32>(At[2]) << 16) |
         (static_cast<UINT32>(At[3]) << 24);
}

// TextModeCount and TextConsole are set only after every mode passes. A rejected record leaves
// them as they were, though TextModes may already hold some of its entries.
const CHAR8* DecodeTextConsole(const UINT8* Record, UINTN Size, PlanScreen* Out) {
  if (Out->TextConsole) return "two text-console records";
  if (Size < sizeof(PlanTextConsoleRecord)) return "a text-console record shorter than its fields";
  const UINTN Count = ConsolePartRead16(Record + offsetof(PlanTextConsoleRecord, ModeCount));
  if (Count == 0 || Count > MaxPlanScreenModes) return "a text console with no modes or more than the harness holds";
  // The size must equal the fixed part plus exactly Count mode entries. With 3 modes that is
  // sizeof(PlanTextConsoleRecord) + 3 * sizeof(PlanTextMode); both extra and missing bytes fail.
  if (Size != sizeof(PlanTextConsoleRecord) + Count * sizeof(PlanTextMode)) return "a text-console record whose sizes disagree";
  for (UINTN Mode = 0; Mode < Count; Mode++) {
    const UINT8* Entry = Record + sizeof(PlanTextConsoleRecord) + Mode * sizeof(PlanTextMode);
    const UINT16 Columns = ConsolePartRead16(Entry + offsetof(PlanTextMode, Columns));
    const UINT16 Rows = ConsolePartRead16(Entry + offsetof(PlanTextMode, Rows));
    if (Columns == 0 || Rows == 0 || Columns > MaxPlanTextColumns || Rows > MaxPlanTextRows) {
      return "a text mode outside the harness's screen";
    }
    Out->TextModes[Mode][0] = Columns;
    Out->TextModes[Mode][1] = Rows;
  }
  Out->TextModeCount = Count;
  Out->TextConsole = true;
  return nullptr;
}

// Follows the text-console pattern: every field is checked first, and the count, current mode,
// refused mask and flag are stored only at the end.
const CHAR8* DecodeGraphicsOutput(const UINT8* Record, UINTN Size, PlanScreen* Out) {
  if (Out->GraphicsOutput) return "two graphics-output records";
  if (Size < sizeof(PlanGraphicsOutputRecord)) return "a graphics-output record shorter than its fields";
  const UINTN Count = ConsolePartRead16(Record + offsetof(PlanGraphicsOutputRecord, ModeCount));
  if (Count == 0 || Count > MaxPlanScreenModes) return "a graphics output with no modes or more than the harness holds";
  if (Size != sizeof(PlanGraphicsOutputRecord) + Count * sizeof(PlanGraphicsMode)) {
    return "a graphics-output record whose sizes disagree";
  }
  // Current is a 16-bit field widened to 32 bits, and it must name one of the listed modes.
  const UINT32 Current = ConsolePartRead16(Record + offsetof(PlanGraphicsOutputRecord, Current));
  const UINT32 Refused = ConsolePartRead32(Record + offsetof(PlanGraphicsOutputRecord, RefusedModes));
  if (Current >= Count) return "a current graphics mode the output does not have";
  // Bit N of Refused marks mode N. With Count 3, any bit from 3 up fails: 0x9 is rejected and 0x5
  // is accepted. At 32 modes or more every bit names a mode, and a shift by 32 would be undefined,
  // so the check is skipped.
  if (Count < 32 && (Refused >> Count) != 0) return "a refused graphics mode the output does not have";
  for (UINTN Mode = 0; Mode < Count; Mode++) {
    const UINT8* Entry = Record + sizeof(PlanGraphicsOutputRecord) + Mode * sizeof(PlanGraphicsMode);
    const UINT32 Width = ConsolePartRead32(Entry + offsetof(PlanGraphicsMode, Width));
    const UINT32 Height = ConsolePartRead32(Entry + offsetof(PlanGraphicsMode, Height));
    if (Width == 0 || Height == 0 || Width > MaxPlanGraphicsSide || Height > MaxPlanGraphicsSide) {
      return "a graphics mode outside the harness's limits";
    }
    Out->GraphicsModes[Mode][0] = Width;
    Out->GraphicsModes[Mode][1] = Height;
  }
  Out->GraphicsModeCount = Count;
  Out->GraphicsCurrent = Current;
  Out->GraphicsRefused = Refused;
  Out->GraphicsOutput = true;
  return nullptr;
}

// The SFDP bytes are not copied: Sfdp points into the record, so the plan's buffer must outlive
// the decoded screen.
const CHAR8* DecodeSpiPart(const UINT8* Record, UINTN Size, PlanScreen* Out) {
  if (Out->SpiPart) return "two SPI-part records";
  if (Size < sizeof(PlanSpiPartRecord)) return "an SPI-part record shorter than its fields";
  const UINT8 Flags = Record[offsetof(PlanSpiPartRecord, Flags)];
  const UINTN SfdpSize = ConsolePartRead32(Record + offsetof(PlanSpiPartRecord, SfdpSize));
  // PlanSpiSfdpReadFails is the only flag accepted; any other bit refuses the record.
  if ((Flags & ~PlanSpiSfdpReadFails) != 0) return "an SPI-part record of an unknown flag";
  if (SfdpSize > MaxPlanSfdpBytes) return "SFDP data longer than the harness takes";
  // The subtraction cannot underflow, because a shorter record has already returned. An SfdpSize
  // of 0 is allowed and leaves Sfdp null.
  if (SfdpSize != Size - sizeof(PlanSpiPartRecord)) return "an SPI-part record whose sizes disagree";
  Out->SpiJedecId = ConsolePartRead32(Record + offsetof(PlanSpiPartRecord, JedecId));
  Out->SpiFlags = Flags;
  Out->Sfdp = SfdpSize != 0 ? Record + sizeof(PlanSpiPartRecord) : nullptr;
  Out->SfdpSize = SfdpSize;
  Out->SpiPart = true;
  return nullptr;
}

}  // namespace

// Size covers the whole record, header included. Each decoder returns null on success or a message
// naming what was wrong, and a second record of any one of these types is refused.
const CHAR8* DecodeConsolePartRecord(UINT16 Type, const UINT8* Record, UINTN Size, PlanScreen* Out) {
  switch (Type) {
    case PlanRecordTextConsole:
      return DecodeTextConsole(Record, Size, Out);
    case PlanRecordGraphicsOutput:
      return DecodeGraphicsOutput(Record, Size, Out);
    case PlanRecordPlatformServices:
      // The platform-services record is only its header; any payload byte refuses it.
      if (Size != sizeof(PlanRecordHeader)) return "a platform-services record with a payload";
      if (Out->PlatformServices) return "two platform-services records";
      Out->PlatformServices = true;
      return nullptr;
    case PlanRecordSpiPart:
      return DecodeSpiPart(Record, Size, Out);
    default:
      return "a record of an unknown type";
  }
}

}  // namespace e2e
