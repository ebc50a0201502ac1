#include "flash/FlashPart.h"

#include "base/Hw.h"
#include "base/Primitives.h"
#include "diag/PostCode.h"
#include "flash/Config.h"
#include "flash/SpiController.h"

FlashDevice* ActiveFlashDevice = nullptr;

namespace {

// One storage of each kind, reused by every attempt: after identification they hold the last
// part tried.
FlashPartDescriptor DescriptorStorage;
FlashDevice DeviceStorage;
UINT8 SpiCommandBlock[SpiCommandBlockSize];
SpiPartInfo SpiInfoStorage;
UINT8 ParallelCommandBlock[ParallelCommandBlockSize];
ParallelPartAddresses ParallelStorage;

constexpr UINTN SfdpHeaderBytes = 16;
constexpr UINTN SfdpTableWordsRead = 9;
constexpr UINTN SfdpBufferBytes = SfdpHeaderBytes + SfdpTableWordsRead * 4;

UINTN Smaller(UINTN A, UINTN B) { return A < B ? A : B; }

// A walk over the part list: the answers so far, to see a database whose enumeration loops. The
// answer kept is replaced after 1, 2, 4, 8... answers, so a loop of any length meets it again
// within a few rounds (each token is tried a few times at most) and no storage grows.
struct TokenWalk {
  UINTN Kept;
  UINTN Answers;
  UINTN NextKeep;
};

BOOLEAN IsSpecialToken(UINTN Token) { return Token == LastFlashPartToken || Token == SfdpPartToken; }

// The next token of the part list after Token, passing over the two special tokens; 0 at the end.
// A database that does not hold Token (a remembered part since dropped from the list) may refuse
// and leave the number as it was: that ends the walk too, where asking again would never finish;
// so does an answer the walk has had before, where the enumeration loops.
UINTN NextOrdinaryToken(TokenWalk* Walk, UINTN Token) {
  for (;;) {
    const UINTN Next = ConfigNextToken(&FlashPartTokenSpaceGuid, Token);
    if (Next == Token || (Next != 0 && Next == Walk->Kept)) return 0;
    if (++Walk->Answers == Walk->NextKeep) {
      Walk->Kept = Next;
      Walk->NextKeep *= 2;
    }
    Token = Next;
    if (!IsSpecialToken(Token)) return Token;
  }
}

// Zero-filled behind the value's end and cut at the field's size.
VOID InfoCopy(const EFI_GUID* Space, UINTN Token, UINT8 Field[32]) {
  MemZero(Field, 32);
  const VOID* Value = ConfigGetPtr(Space, Token);
  if (Value != nullptr) MemCopy(Field, Value, Smaller(ConfigGetSize(Space, Token), 32));
}

UINT32 Load32(const UINT8* Bytes) {
  UINT32 Value;
  MemCopy(&Value, Bytes, sizeof Value);
  return Value;
}

// The JEDEC software-ID sequences: the part answers its identifier at IdAddress, then goes back
// to read mode.
EFI_STATUS ParallelProbe(const FlashDevice* Device) {
  const auto* Addresses = static_cast<const ParallelPartAddresses*>(Device->InterfaceData);
  UINT16 Id;
  if (Device->InterfaceType == FlashIfParallelUnlock) {
    const UINTN A = Addresses->CommandAddressA;
    const UINTN B = Addresses->CommandAddressB;
    FlashStore8(A, 0xAA);
    AccessFence();
    FlashStore8(B, 0x55);
    AccessFence();
    FlashStore8(A, 0x90);
    AccessFence();
    Id = FlashLoad16(Addresses->IdAddress);
    FlashStore8(A, 0xF0);
    AccessFence();
  } else {
    FlashStore8(Addresses->IdAddress, 0x90);
    Id = FlashLoad16(Addresses->IdAddress);
    FlashStore8(Addresses->IdAddress, 0xFF);
  }
  return Id == static_cast<UINT16>(Device->DeviceId) ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

EFI_STATUS SpiProbe(FlashDevice* Device) {
  if (PostCodeOutputEnabled()) PostCodeEmit(FlashProbePostCode);
  // Without the SPI flash protocol nothing can answer for the part.
  if (ModuleSpiFlash == nullptr) return EFI_UNSUPPORTED;
  auto* Info = static_cast<SpiPartInfo*>(Device->InterfaceData);

  if (Device->DeviceId != SfdpDeviceId) {
    UINT32 Id = 0;
    const UINT8 Mode = static_cast<UINT8>((Info->Flags >> SpiIdReadModeShift) & 0x7);
    ModuleSpiFlash->ReadId(ModuleSpiFlash, 0, Mode, &Id);
    return Id == Device->DeviceId ? EFI_SUCCESS : EFI_UNSUPPORTED;
  }

  const EFI_STATUS Status = SfdpParse(Info);
  if (EFI_ERROR(Status)) return Status;
  // A generic part whose configuration gives no erase block size cannot be divided into blocks.
  if (Info->EraseBlockSize == 0) return EFI_UNSUPPORTED;
  Device->SizeCode = FlashSizeClass(Info->Size);
  Device->BlockUnits = static_cast<UINT16>(Info->EraseBlockSize >> 8);
  Device->BlockCount = static_cast<UINT16>(Info->Size / Info->EraseBlockSize);
  return Status;
}

}  // namespace

UINT8 FlashSizeClass(UINT32 SizeBytes) {
  // 128 KiB is class 1; each doubling up to 64 MiB is the next class.
  for (UINT8 Class = 1; Class <= 10; Class++) {
    if (SizeBytes == (0x10000u << Class)) return Class;
  }
  return FlashSizeUnknown;
}

UINT32 SfdpFirstTableLength(const UINT8 Header[16], UINT32* TableAddress) {
  *TableAddress = 0;
  if (Header[0] != 'S' || Header[1] != 'F' || Header[2] != 'D' || Header[3] != 'P') return 0;
  *TableAddress = Header[12];
  return Header[11];
}

EFI_STATUS SfdpBasicTableApply(const UINT8* Table, UINTN Length, SpiPartInfo* Info) {
  if (Length < 8) return EFI_UNSUPPORTED;
  const UINT8 First = Table[0];
  const UINT8 EraseInstruction = Table[1];
  if ((First & 0x3) != 0x1) return EFI_UNSUPPORTED;  // no uniform 4 KiB erase
  if (EraseInstruction == 0xFF) return EFI_UNSUPPORTED;

  const UINT32 Density = Load32(Table + 4);
  UINT32 Size;
  if ((Density & 0x80000000u) == 0) {
    Size = (Density + 1) >> 3;
  } else {
    // 2 to the power N bits: only 8 bits up to 4 GiB - 1 bytes fit the size field.
    const UINT32 Exponent = Density & 0x7FFFFFFFu;
    if (Exponent < 3 || Exponent - 3 >= 32) return EFI_UNSUPPORTED;
    Size = 1u << (Exponent - 3);
  }

  Info->EraseBlockSize = 0x1000;
  Info->Opcodes[1] = EraseInstruction;
  Info->Flags &= ~(SpiFlagWriteGranularity64 | SpiFlagNonVolatileProtect);
  if ((First & 0x4) != 0) Info->Flags |= SpiFlagWriteGranularity64;
  if ((First & 0x8) == 0) Info->Flags |= SpiFlagNonVolatileProtect;
  Info->Size = Size;
  return EFI_SUCCESS;
}

EFI_STATUS SfdpParse(SpiPartInfo* Info) {
  if (ModuleSpiFlash == nullptr || Info == nullptr) return EFI_UNSUPPORTED;
  UINT8 Buffer[SfdpBufferBytes];
  MemZero(Buffer, sizeof Buffer);

  EFI_STATUS Status = ModuleSpiFlash->ReadSfdp(ModuleSpiFlash, 0, 0, SfdpHeaderBytes, Buffer);
  if (EFI_ERROR(Status)) return Status;
  UINT32 TableAddress = 0;
  const UINT32 Words = SfdpFirstTableLength(Buffer, &TableAddress);
  // No signature, or a table too short for the density: the part stays as configured.
  if (Words < 2) return Status;

  const UINT32 Bytes = static_cast<UINT32>(Smaller(Words, SfdpTableWordsRead) * 4);
  Status = ModuleSpiFlash->ReadSfdp(ModuleSpiFlash, 0, TableAddress, Bytes,
                                    Buffer + SfdpHeaderBytes);
  if (EFI_ERROR(Status)) return Status;

  Info->Flags &= ~0x3u;
  return SfdpBasicTableApply(Buffer + SfdpHeaderBytes, Bytes, Info);
}

EFI_STATUS FlashDeviceSet(FlashDevice* Device) {
  if (Device == nullptr) return EFI_INVALID_PARAMETER;
  ActiveFlashDevice = Device;
  return EFI_SUCCESS;
}

EFI_STATUS FlashDeviceBuild(const FlashPartDescriptor* Descriptor, FlashDevice* Device) {
  if (Descriptor == nullptr || Device == nullptr || Descriptor->CommandBlock == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const FlashPartBaseRecord& Base = Descriptor->BaseRecord;
  const UINT8* Block = Descriptor->CommandBlock;
  Device->InterfaceType = Base.InterfaceType;
  Device->DeviceId = Base.DeviceId;
  Device->AuxValue = Base.AuxValue;
  Device->BlockUnits = Base.BlockUnits;
  Device->BlockCount = Base.BlockCount;
  Device->Reserved = 0xFFFF;
  MemCopy(Device->InfoA, Descriptor->InfoA, sizeof Device->InfoA);
  MemCopy(Device->InfoB, Descriptor->InfoB, sizeof Device->InfoB);
  const UINT32 SizeBytes = static_cast<UINT32>(Base.BlockUnits) * Base.BlockCount * 256;
  Device->SizeCode = FlashSizeClass(SizeBytes);

  if (Base.InterfaceType < FlashIfSpi) {
    MemCopy(&ParallelStorage, Block + 4, sizeof ParallelStorage);
    Device->InterfaceData = &ParallelStorage;
    return EFI_SUCCESS;
  }
  if (Base.InterfaceType != FlashIfSpi) return EFI_INVALID_PARAMETER;
  SpiPartInfo& Info = SpiInfoStorage;
  MemCopy(Info.Opcodes, Block + 4, sizeof Info.Opcodes);
  Info.Flags = (Block[16] & 1u) | (Block[17] & 1u) << 1 | (Block[18] & 1u) << 2 |
               (Block[19] & 1u) << 3 | (Block[20] & 7u) << 4 | (Block[21] & 7u) << 7 |
               (Block[22] & 1u) << 10;
  MemCopy(Info.Extra, Block + 24, sizeof Info.Extra);
  Info.Size = SizeBytes;
  Info.EraseBlockSize = Load32(Block + 32);
  Info.Tail = Load32(Block + 36);
  Device->InterfaceData = &Info;
  return EFI_SUCCESS;
}

EFI_STATUS FlashDeviceProbe() {
  FlashDevice* Device = ActiveFlashDevice;
  if (Device == nullptr || Device->InterfaceData == nullptr) return EFI_UNSUPPORTED;
  switch (Device->InterfaceType) {
    case FlashIfParallelUnlock:
    case FlashIfParallelDirect:
      return ParallelProbe(Device);
    case FlashIfSpi:
      return SpiProbe(Device);
    default:
      return EFI_UNSUPPORTED;
  }
}

EFI_STATUS FlashDeviceActivate(FlashPartDescriptor* Descriptor) {
  FlashDeviceBuild(Descriptor, &DeviceStorage);
  FlashDeviceSet(&DeviceStorage);
  return FlashDeviceProbe();
}

FlashPartDescriptor* FlashPartTry(const UINTN* Token) {
  const UINTN T = *Token;
  FlashPartDescriptor& Descriptor = DescriptorStorage;
  const UINTN BaseSize = ConfigGetSize(&FlashPartTokenSpaceGuid, T);
  Descriptor.Length = static_cast<UINT32>(BaseSize + 12);
  const VOID* Base = ConfigGetPtr(&FlashPartTokenSpaceGuid, T);
  // A record too short for its fields is missing: nothing of an earlier attempt may fill the rest
  // (a probe would go to another part's addresses, or to address 0).
  if (Base == nullptr || BaseSize < sizeof Descriptor.BaseRecord) return nullptr;
  MemCopy(&Descriptor.BaseRecord, Base, sizeof Descriptor.BaseRecord);

  UINTN BlockSize;
  UINTN BlockNeeded;
  if (Descriptor.BaseRecord.InterfaceType < FlashIfSpi) {
    Descriptor.CommandBlock = ParallelCommandBlock;
    BlockSize = sizeof ParallelCommandBlock;
    BlockNeeded = ParallelCommandBlockUsed;
  } else if (Descriptor.BaseRecord.InterfaceType == FlashIfSpi) {
    Descriptor.CommandBlock = SpiCommandBlock;
    BlockSize = sizeof SpiCommandBlock;
    BlockNeeded = SpiCommandBlockUsed;
  } else {
    return nullptr;
  }
  const UINTN CommandSize = ConfigGetSize(&FlashPartCommandTokenSpaceGuid, T);
  const VOID* Command = ConfigGetPtr(&FlashPartCommandTokenSpaceGuid, T);
  if (Command == nullptr || CommandSize < BlockNeeded) return nullptr;
  MemCopy(Descriptor.CommandBlock, Command, Smaller(CommandSize, BlockSize));

  InfoCopy(&FlashPartInfoATokenSpaceGuid, T, Descriptor.InfoA);
  InfoCopy(&FlashPartInfoBTokenSpaceGuid, T, Descriptor.InfoB);

  return FlashDeviceActivate(&Descriptor) == EFI_SUCCESS ? &Descriptor : nullptr;
}

FlashPartDescriptor* FlashPartIdentify() {
  TokenWalk Walk = {0, 0, 1};
  UINTN Token = ConfigGet32(&FlashPartTokenSpaceGuid, LastFlashPartToken);
  if (Token == 0 || Token == LastFlashPartToken) Token = NextOrdinaryToken(&Walk, 0);
  // A remembered part that no longer answers leads on to the parts listed after it. The generic
  // part remembered after a fallback is tried first like any remembered part, so a board only it
  // describes probes nothing else; when it no longer answers, it is no listed part to resume
  // after, and the listed parts are all tried again from the first, so one failed boot does not
  // hide them for good.
  while (Token != 0) {
    FlashPartDescriptor* Descriptor = FlashPartTry(&Token);
    if (Descriptor != nullptr) {
      ConfigSet32(&FlashPartTokenSpaceGuid, LastFlashPartToken, static_cast<UINT32>(Token));
      return Descriptor;
    }
    Token = NextOrdinaryToken(&Walk, Token == SfdpPartToken ? 0 : Token);
  }
  Token = SfdpPartToken;
  FlashPartDescriptor* Descriptor = FlashPartTry(&Token);
  ConfigSet32(&FlashPartTokenSpaceGuid, LastFlashPartToken, static_cast<UINT32>(SfdpPartToken));
  return Descriptor;
}

EFI_STATUS FlashPartInitialise(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  FlashPartIdentify();
  return EFI_SUCCESS;
}

VOID FlashPartStateReset() {
  ActiveFlashDevice = nullptr;
  MemZero(&DescriptorStorage, sizeof DescriptorStorage);
  MemZero(&DeviceStorage, sizeof DeviceStorage);
  MemZero(SpiCommandBlock, sizeof SpiCommandBlock);
  MemZero(&SpiInfoStorage, sizeof SpiInfoStorage);
  MemZero(ParallelCommandBlock, sizeof ParallelCommandBlock);
  MemZero(&ParallelStorage, sizeof ParallelStorage);
}
