/*
 * Keeps the firmware's HII string and database protocols, found once by HiiProtocolsLocate, and
 * uses them to register package lists and to write strings. HiiPackagesAdd strips each block's
 * 4-byte length, joins the packages behind a list header, closes them with an end package and
 * hands the list to the database. HiiStringSet walks a ';'-separated language list, either its own
 * copy or the list HiiLanguagesGet reads from the firmware, and creates or overwrites the string
 * in each language. Each returns none or 0 while its protocol is missing, which is the state
 * HiiStateReset restores.
 */
#include "hii/HiiStrings.h"

#include "base/Primitives.h"
#include "core/Module.h"

EFI_HII_STRING_PROTOCOL* ModuleHiiString = nullptr;
EFI_HII_DATABASE_PROTOCOL* ModuleHiiDatabase = nullptr;
EFI_HII_HANDLE DriverHiiHandle = nullptr;

VOID HiiStateReset() {
  ModuleHiiString = nullptr;
  ModuleHiiDatabase = nullptr;
  DriverHiiHandle = nullptr;
}

EFI_STATUS HiiProtocolsLocate(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  // A failed lookup leaves the interface absent; its users then do nothing.
  VOID* Interface = nullptr;
  if (!EFI_ERROR(ModuleBootServices->LocateProtocol(&EFI_HII_STRING_PROTOCOL::Guid, nullptr,
                                                    &Interface))) {
    ModuleHiiString = static_cast<EFI_HII_STRING_PROTOCOL*>(Interface);
  }
  Interface = nullptr;
  if (!EFI_ERROR(ModuleBootServices->LocateProtocol(&EFI_HII_DATABASE_PROTOCOL::Guid, nullptr,
                                                    &Interface))) {
    ModuleHiiDatabase = static_cast<EFI_HII_DATABASE_PROTOCOL*>(Interface);
  }
  return EFI_SUCCESS;
}

namespace {

constexpr UINTN BlockLengthSize = 4;
constexpr UINT8 EndPackage[4] = {0x04, 0x00, 0x00, EFI_HII_PACKAGE_END};

}  // namespace

EFI_HII_HANDLE EFIAPI HiiPackagesAdd(const EFI_GUID* PackageListGuid, EFI_HANDLE DeviceHandle, ...) {
  if (ModuleHiiDatabase == nullptr) {
    return nullptr;
  }
  EFI_VA_LIST Blocks;
  EFI_VA_START(Blocks, DeviceHandle);
  EFI_VA_LIST Again;
  // The argument list is walked twice, once to size the list and once to copy into it, so the
  // second walk needs its own copy of the start.
  EFI_VA_COPY(Again, Blocks);

  UINTN DataSize = 0;
  for (const UINT8* Block = EFI_VA_ARG(Blocks, const UINT8*); Block != nullptr;
       Block = EFI_VA_ARG(Blocks, const UINT8*)) {
    // The block's length counts its own four bytes, which are not copied: a block whose length
    // reads 100 brings 96 bytes of packages.
    DataSize += UnalignedLoad32(Block) - BlockLengthSize;
  }
  EFI_VA_END(Blocks);

  EFI_HII_HANDLE Handle = nullptr;
  // No packages means no list and a null handle; otherwise there is zero-filled room for the
  // header, the packages and the 4-byte end package.
  UINT8* List = DataSize == 0 ? nullptr
                              : static_cast<UINT8*>(PoolAllocZero(
                                    DataSize + sizeof(EFI_HII_PACKAGE_LIST_HEADER) + sizeof EndPackage));
  if (List != nullptr) {
    auto* Header = reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(List);
    GuidCopy(&Header->PackageListGuid, PackageListGuid);
    Header->PackageLength =
        static_cast<UINT32>(DataSize + sizeof(EFI_HII_PACKAGE_LIST_HEADER) + sizeof EndPackage);
    UINT8* Out = List + sizeof(EFI_HII_PACKAGE_LIST_HEADER);
    for (const UINT8* Block = EFI_VA_ARG(Again, const UINT8*); Block != nullptr;
         Block = EFI_VA_ARG(Again, const UINT8*)) {
      const UINTN Size = UnalignedLoad32(Block) - BlockLengthSize;
      MemCopy(Out, Block + BlockLengthSize, Size);
      Out += Size;
    }
    MemCopy(Out, EndPackage, sizeof EndPackage);

    // A refused list gives a null handle; the buffer is freed in both cases.
    if (EFI_ERROR(ModuleHiiDatabase->NewPackageList(ModuleHiiDatabase, Header, DeviceHandle,
                                                    &Handle))) {
      Handle = nullptr;
    }
    PoolFree(List);
  }
  EFI_VA_END(Again);
  return Handle;
}

CHAR8* HiiLanguagesGet(EFI_HII_HANDLE Handle) {
  if (ModuleHiiString == nullptr) {
    return nullptr;
  }
  CHAR8 Scratch = 0;
  UINTN Size = 0;
  // The first call, with a size of 0, only asks for the size; any answer other than
  // EFI_BUFFER_TOO_SMALL means there is no list to read.
  if (ModuleHiiString->GetLanguages(ModuleHiiString, Handle, &Scratch, &Size) != EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }
  // One byte more, left 0: a list that fills the size reported without its 0 byte still ends.
  auto* Languages = Size + 1 == 0 ? nullptr : static_cast<CHAR8*>(PoolAllocZero(Size + 1));
  if (Languages == nullptr) {
    return nullptr;
  }
  if (EFI_ERROR(ModuleHiiString->GetLanguages(ModuleHiiString, Handle, Languages, &Size))) {
    PoolFree(Languages);
    return nullptr;
  }
  return Languages;
}

EFI_STRING_ID HiiStringSet(EFI_HII_HANDLE Handle, EFI_STRING_ID StringId, const CHAR16* String,
                           const CHAR8* Languages) {
  if (ModuleHiiString == nullptr) {
    return 0;
  }
  const BOOLEAN FromFirmware = Languages == nullptr;
  // The list is always a pool copy, since the walk below writes 0 over each ';'.
  CHAR8* List = FromFirmware ? HiiLanguagesGet(Handle)
                             : static_cast<CHAR8*>(PoolAllocCopy(AsciiSize(Languages), Languages));
  if (List == nullptr) {
    return 0;
  }

  static constexpr CHAR8 KeywordPrefix[] = "x-UEFI";
  EFI_STATUS Status = EFI_INVALID_PARAMETER;  // an empty list sets nothing
  // For "en-US;fr-FR" with StringId 0, the first pass cuts at the ';' and calls NewString for
  // en-US, which sets StringId; the second pass then calls SetString with that ID for fr-FR.
  for (CHAR8* Language = List; *Language != 0;) {
    CHAR8* Next = Language;
    while (*Next != 0 && *Next != ';') {
      Next++;
    }
    if (*Next == ';') {
      *Next++ = 0;
    }
    // Keyword languages name configuration keywords, not texts; only the firmware's own list
    // carries them unasked.
    if (!(FromFirmware && AsciiCompareN(Language, KeywordPrefix, AsciiLength(KeywordPrefix)) == 0)) {
      if (StringId == 0) {
        Status = ModuleHiiString->NewString(ModuleHiiString, Handle, &StringId, Language, nullptr,
                                            String, nullptr);
      } else {
        Status = ModuleHiiString->SetString(ModuleHiiString, Handle, StringId, Language, String,
                                            nullptr);
      }
      // A refusal stops the walk and makes the result 0, though the languages before it keep what
      // was written.
      if (EFI_ERROR(Status)) {
        break;
      }
    }
    Language = Next;
  }
  PoolFree(List);
  // If every language was skipped as a keyword language, Status is still EFI_INVALID_PARAMETER and
  // the result is 0.
  return EFI_ERROR(Status) ? 0 : StringId;
}
