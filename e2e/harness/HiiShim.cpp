/*
 * Wraps the firmware's HII database NewPackageList and four HII string protocol members, so a run
 * can record the driver's package-list registration and time each HII call it makes.
 * HiiShimInstall copies the firmware's members into this file's globals, swaps in the wrappers and
 * resets Result; HiiShimRemove writes the saved members back. Each wrapper builds a HiiTiming,
 * which splits the call's time into firmware ticks and wrapper ticks and adds both to Result when
 * it goes out of scope. With expansion on, NewPackageList first measures the rewritten list with
 * ExpandSkipBlocks, then writes it into a pool buffer that the firmware receives instead.
 */
#include "e2e/harness/HiiShim.h"

#include "base/Hw.h"
#include "e2e/harness/ServiceTrace.h"
#include "uefi/protocol/HiiString.h"

namespace e2e {
namespace {

EFI_BOOT_SERVICES* ShimBs = nullptr;
EFI_HII_DATABASE_PROTOCOL* Database = nullptr;
// The firmware's own NewPackageList: the wrapper forwards to it, and removal puts it back.
decltype(EFI_HII_DATABASE_PROTOCOL::NewPackageList) FirmwareNewPackageList = nullptr;
EFI_HII_STRING_PROTOCOL* Strings = nullptr;
// A whole copy of the firmware's string protocol, taken before its members are replaced, so the
// wrappers still reach the original functions and removal can restore them.
EFI_HII_STRING_PROTOCOL FirmwareStrings;
BOOLEAN Expand = FALSE;
// Reset on each install but not on removal, so HiiShimResult still reads the last run after
// HiiShimRemove.
HiiRegistration Result;

// Times one call: Firmware is the firmware's member, Entered the counter when the wrapper was
// entered. Calls inside a traced service are that service's time.
struct HiiTiming {
  // Decided at construction: a wrapper entered from inside a traced service adds nothing to
  // Result.
  bool Counted = !TraceInsideService();
  UINT64 Entered = TscRead();
  UINT64 Inner = 0;
  template <typename Call>
  EFI_STATUS Firmware(Call&& C) {
    const UINT64 Start = TscRead();
    const EFI_STATUS Status = C();
    Inner += TscRead() - Start;
    return Status;
  }
  // Runs as the wrapper returns, so for NewPackageList the wrapper share includes the expansion,
  // the pool free and the Result updates.
  ~HiiTiming() {
    if (!Counted) return;
    const UINT64 Total = TscRead() - Entered;
    Result.Calls++;
    Result.FirmwareTicks += Inner;
    // Clamped at zero so that an Inner at least as large as Total cannot wrap the unsigned
    // difference.
    Result.WrapperTicks += Total > Inner ? Total - Inner : 0;
  }
};

// Every argument, This included, goes to the saved member unchanged; the string wrappers only time
// the call.
EFI_STATUS EFIAPI WrappedNewString(const EFI_HII_STRING_PROTOCOL* This, EFI_HII_HANDLE PackageList,
                                   EFI_STRING_ID* StringId, const CHAR8* Language, const CHAR16* LanguageName,
                                   const CHAR16* String, const EFI_FONT_INFO* StringFontInfo) {
  HiiTiming T;
  return T.Firmware([&] {
    return FirmwareStrings.NewString(This, PackageList, StringId, Language, LanguageName, String, StringFontInfo);
  });
}
EFI_STATUS EFIAPI WrappedGetString(const EFI_HII_STRING_PROTOCOL* This, const CHAR8* Language, EFI_HII_HANDLE PackageList,
                                   EFI_STRING_ID StringId, CHAR16* String, UINTN* StringSize,
                                   EFI_FONT_INFO** StringFontInfo) {
  HiiTiming T;
  return T.Firmware([&] {
    return FirmwareStrings.GetString(This, Language, PackageList, StringId, String, StringSize, StringFontInfo);
  });
}
EFI_STATUS EFIAPI WrappedSetString(const EFI_HII_STRING_PROTOCOL* This, EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId,
                                   const CHAR8* Language, const CHAR16* String, const EFI_FONT_INFO* StringFontInfo) {
  HiiTiming T;
  return T.Firmware([&] { return FirmwareStrings.SetString(This, PackageList, StringId, Language, String, StringFontInfo); });
}
EFI_STATUS EFIAPI WrappedGetLanguages(const EFI_HII_STRING_PROTOCOL* This, EFI_HII_HANDLE PackageList, CHAR8* Languages,
                                      UINTN* LanguagesSize) {
  HiiTiming T;
  return T.Firmware([&] { return FirmwareStrings.GetLanguages(This, PackageList, Languages, LanguagesSize); });
}

// Byte-wise little-endian reads, so P needs no alignment; Le24 reads a package header's 24-bit
// length.
UINT32 Le24(const UINT8* P) { return P[0] | (P[1] << 8) | (static_cast<UINT32>(P[2]) << 16); }
UINT32 Le32(const UINT8* P) { return Le24(P) | (static_cast<UINT32>(P[3]) << 24); }

constexpr UINTN ListHeaderSize = sizeof(EFI_HII_PACKAGE_LIST_HEADER);

// Copies or measures one string package; returns its new size, or 0 when it cannot be read.
UINTN ExpandPackage(const UINT8* Package, UINTN Length, UINT8* Out, UINTN* Expanded) {
  // Twelve bytes are needed to read the 32-bit value at offset 8, taken as the offset of the first
  // string block; the bytes before it are copied unchanged.
  if (Length < 12) return 0;
  const UINTN Blocks = Le32(Package + 8);
  if (Blocks > Length) return 0;
  UINTN Size = 0;
  // With Out null Put only counts, so one walk gives the size on the measuring pass and the bytes
  // on the writing pass.
  auto Put = [&](UINT8 Byte) {
    if (Out != nullptr) Out[Size] = Byte;
    Size++;
  };
  for (UINTN At = 0; At < Blocks; At++) Put(Package[At]);
  for (UINTN At = Blocks; At < Length;) {
    const UINT8 Type = Package[At];
    if (Type == EFI_HII_SIBT_SKIP1 || Type == EFI_HII_SIBT_SKIP2) {
      const UINTN CountSize = Type == EFI_HII_SIBT_SKIP1 ? 1 : 2;
      if (Length - At < 1 + CountSize) return 0;
      // Example: a SKIP2 with count 3 takes three input bytes and yields three empty strings of
      // three bytes each (type plus two-byte terminator), nine bytes, so the package grows by six.
      const UINTN Count = CountSize == 1 ? Package[At + 1] : (Package[At + 1] | (Package[At + 2] << 8));
      for (UINTN Id = 0; Id < Count; Id++) {
        Put(EFI_HII_SIBT_STRING_UCS2);
        Put(0);
        Put(0);
      }
      *Expanded += Count;
      At += 1 + CountSize;
    } else if (Type == EFI_HII_SIBT_STRING_UCS2) {
      Put(Package[At++]);
      for (;;) {
        // A string is copied one 16-bit unit at a time through its zero terminator; one that runs
        // past the package makes the package unreadable.
        if (Length - At < 2) return 0;
        const BOOLEAN End = Package[At] == 0 && Package[At + 1] == 0;
        Put(Package[At++]);
        Put(Package[At++]);
        if (End) break;
      }
    } else if (Type == EFI_HII_SIBT_END) {
      while (At < Length) Put(Package[At++]);  // END and anything after it, unchanged
    } else {
      return 0;  // a block the wrapper does not read: leave the list alone
    }
  }
  // The package header's length field is 24 bits, so a package grown past that cannot be
  // described.
  if (Size > 0xFFFFFF) return 0;
  // Overwrites only the copied header's length; the type byte at offset 3 stays as copied.
  if (Out != nullptr) {
    Out[0] = static_cast<UINT8>(Size);
    Out[1] = static_cast<UINT8>(Size >> 8);
    Out[2] = static_cast<UINT8>(Size >> 16);
  }
  return Size;
}

EFI_STATUS EFIAPI WrappedNewPackageList(const EFI_HII_DATABASE_PROTOCOL* This,
                                        const EFI_HII_PACKAGE_LIST_HEADER* PackageList,
                                        EFI_HANDLE DriverHandle, EFI_HII_HANDLE* Handle) {
  HiiTiming T;
  const EFI_HII_PACKAGE_LIST_HEADER* Given = PackageList;
  VOID* Buffer = nullptr;
  UINTN Expanded = 0;
  if (Expand && PackageList != nullptr) {
    const auto* Bytes = reinterpret_cast<const UINT8*>(PackageList);
    const UINTN Needed = ExpandSkipBlocks(Bytes, nullptr, 0, &Expanded);
    // A copy is made only for a readable list with at least one skipped ID; an unreadable list,
    // one without skips, or a failed allocation sends the driver's own list and reports zero.
    if (Needed != 0 && Expanded != 0 &&
        !EFI_ERROR(ShimBs->AllocatePool(EfiBootServicesData, Needed, &Buffer))) {
      Expanded = 0;
      ExpandSkipBlocks(Bytes, static_cast<UINT8*>(Buffer), Needed, &Expanded);
      Given = static_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(Buffer);
    } else {
      Expanded = 0;
    }
  }
  // The copy is freed as soon as the firmware returns.
  const EFI_STATUS Status = T.Firmware([&] { return FirmwareNewPackageList(This, Given, DriverHandle, Handle); });
  if (Buffer != nullptr) ShimBs->FreePool(Buffer);
  Result.Seen = TRUE;
  Result.Status = Status;
  // The handle is taken only on success and only when the caller gave somewhere to store it.
  Result.Handle = (EFI_ERROR(Status) || Handle == nullptr) ? nullptr : *Handle;
  if (PackageList != nullptr) Result.Guid = PackageList->PackageListGuid;
  Result.Expanded = Expanded;
  return Status;
}

}  // namespace

// Two passes over the list: the first checks every package header and sums the sizes, and the
// second copies without checks because the first pass already accepted the same bytes.
UINTN ExpandSkipBlocks(const UINT8* List, UINT8* Out, UINTN Capacity, UINTN* Expanded) {
  *Expanded = 0;
  const UINTN Length = Le32(List + 16);
  if (Length < ListHeaderSize) return 0;
  // Measure first; write only when everything fits.
  UINTN Size = ListHeaderSize;
  for (UINTN At = ListHeaderSize; At < Length;) {
    if (Length - At < sizeof(EFI_HII_PACKAGE_HEADER)) return 0;
    const UINTN PackageLength = Le24(List + At);
    // Each package length must cover at least its own header and stay inside the list, so the walk
    // always advances and stops exactly at Length.
    if (PackageLength < sizeof(EFI_HII_PACKAGE_HEADER) || PackageLength > Length - At) return 0;
    if (List[At + 3] == EFI_HII_PACKAGE_STRINGS) {
      const UINTN NewLength = ExpandPackage(List + At, PackageLength, nullptr, Expanded);
      if (NewLength == 0) return 0;
      Size += NewLength;
    } else {
      Size += PackageLength;
    }
    At += PackageLength;
  }
  // A measuring call returns here; Expanded already holds this pass's count.
  if (Out == nullptr || Capacity < Size) return Size;

  UINTN Written = 0;
  for (; Written < ListHeaderSize; Written++) Out[Written] = List[Written];
  // The writing pass's counts are dropped, so Expanded keeps the first pass's value and is not
  // doubled.
  UINTN Ignored = 0;
  for (UINTN At = ListHeaderSize; At < Length;) {
    const UINTN PackageLength = Le24(List + At);
    if (List[At + 3] == EFI_HII_PACKAGE_STRINGS) {
      Written += ExpandPackage(List + At, PackageLength, Out + Written, &Ignored);
    } else {
      for (UINTN Index = 0; Index < PackageLength; Index++) Out[Written++] = List[At + Index];
    }
    At += PackageLength;
  }
  // Example: a 100-byte list holding one SKIP2 with count 3 comes out at 106 bytes, written here
  // little-endian into the list length.
  Out[16] = static_cast<UINT8>(Size);
  Out[17] = static_cast<UINT8>(Size >> 8);
  Out[18] = static_cast<UINT8>(Size >> 16);
  Out[19] = static_cast<UINT8>(Size >> 24);
  return Size;
}

// A firmware without the database protocol gets no wrappers at all, string ones included.
VOID HiiShimInstall(EFI_SYSTEM_TABLE* SystemTable, BOOLEAN ExpandSkips) {
  ShimBs = SystemTable->BootServices;
  Result = HiiRegistration{};
  Expand = ExpandSkips;
  VOID* Interface = nullptr;
  if (EFI_ERROR(ShimBs->LocateProtocol(&EFI_HII_DATABASE_PROTOCOL::Guid, nullptr, &Interface)) ||
      Interface == nullptr) {
    Database = nullptr;
    return;
  }
  Database = static_cast<EFI_HII_DATABASE_PROTOCOL*>(Interface);
  FirmwareNewPackageList = Database->NewPackageList;
  Database->NewPackageList = WrappedNewPackageList;
  Interface = nullptr;
  // Without a string protocol only NewPackageList is wrapped and timed.
  if (!EFI_ERROR(ShimBs->LocateProtocol(&EFI_HII_STRING_PROTOCOL::Guid, nullptr, &Interface)) && Interface != nullptr) {
    Strings = static_cast<EFI_HII_STRING_PROTOCOL*>(Interface);
    FirmwareStrings = *Strings;
    Strings->NewString = WrappedNewString;
    Strings->GetString = WrappedGetString;
    Strings->SetString = WrappedSetString;
    Strings->GetLanguages = WrappedGetLanguages;
  }
}

// Both pointers are cleared afterwards, so a second call changes nothing.
VOID HiiShimRemove() {
  if (Database != nullptr) Database->NewPackageList = FirmwareNewPackageList;
  Database = nullptr;
  if (Strings != nullptr) {
    Strings->NewString = FirmwareStrings.NewString;
    Strings->GetString = FirmwareStrings.GetString;
    Strings->SetString = FirmwareStrings.SetString;
    Strings->GetLanguages = FirmwareStrings.GetLanguages;
  }
  Strings = nullptr;
}

const HiiRegistration& HiiShimResult() { return Result; }

}  // namespace e2e
