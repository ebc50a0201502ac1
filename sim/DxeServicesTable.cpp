/*
 * Serves GetMemorySpaceDescriptor and SetMemorySpaceAttributes from a memory-space map sorted by
 * base address. The table's plain function pointers reach the object through a file-level pointer
 * that Install sets, and each call is also logged with the current firmware; attribute calls are
 * kept here too. Setting attributes first checks that the range is covered without gaps, then
 * rebuilds the map with descriptors split at the range's ends.
 */
#include "sim/DxeServicesTable.h"

#include <algorithm>
#include <cstdlib>

namespace sim {

namespace {
// Only one table serves at a time: the last Install wins, and the destructor clears the pointer
// only if it is still this table.
DxeServicesTable* ActiveDxeServices = nullptr;
}

struct DxeServicesTable::Impl {
  static DxeServicesTable& T() {
    // A service called before Install or after the table is destroyed aborts the run.
    if (ActiveDxeServices == nullptr) std::abort();
    return *ActiveDxeServices;
  }
  static EFI_STATUS EFIAPI GetMemorySpaceDescriptor(EFI_PHYSICAL_ADDRESS Base,
                                                    EFI_GCD_MEMORY_SPACE_DESCRIPTOR* Out) {
    // Describe runs first so its status goes into the log record, with Base as the value.
    const EFI_STATUS Status = Describe(Base, Out);
    CallRecord Record{CallKind::GetMemorySpaceDescriptor, nullptr, {}, {}, {}, nullptr, 0, Status};
    Record.Value = Base;
    Firmware::NoteServiceCall(std::move(Record));
    return Status;
  }
  static EFI_STATUS Describe(EFI_PHYSICAL_ADDRESS Base, EFI_GCD_MEMORY_SPACE_DESCRIPTOR* Out) {
    if (Out == nullptr) return EFI_INVALID_PARAMETER;
    for (const auto& D : T().Map_) {
      // The subtraction form cannot overflow for a descriptor that reaches the top of the address
      // space; a zero-length descriptor never matches.
      if (Base >= D.BaseAddress && Base - D.BaseAddress < D.Length) {
        *Out = D;
        return EFI_SUCCESS;
      }
    }
    return EFI_NOT_FOUND;
  }
  static EFI_STATUS EFIAPI SetMemorySpaceAttributes(EFI_PHYSICAL_ADDRESS Base, UINT64 Length,
                                                    UINT64 Attributes) {
    // Every call is recorded, failed ones included.
    EFI_STATUS Status = T().SetAttributes(Base, Length, Attributes);
    T().AttributeCalls_.push_back({Base, Length, Attributes, Status});
    CallRecord Record{CallKind::SetMemorySpaceAttributes, nullptr, {}, {}, {}, nullptr, 0, Status};
    Record.Value = Base;
    Record.Size = Length;
    Record.Flags = Attributes;
    Firmware::NoteServiceCall(std::move(Record));
    return Status;
  }
};

// Only two entries are filled in; the rest of Table_ stays zeroed.
DxeServicesTable::DxeServicesTable() {
  Table_.Hdr.Signature = EFI_DXE_SERVICES::SIGNATURE;
  Table_.Hdr.HeaderSize = sizeof Table_;
  Table_.GetMemorySpaceDescriptor = Impl::GetMemorySpaceDescriptor;
  Table_.SetMemorySpaceAttributes = Impl::SetMemorySpaceAttributes;
}

void DxeServicesTable::AddMemorySpace(EFI_PHYSICAL_ADDRESS Base, UINT64 Length,
                                      EFI_GCD_MEMORY_TYPE Type, UINT64 Capabilities,
                                      UINT64 Attributes) {
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR D{};
  D.BaseAddress = Base;
  D.Length = Length;
  D.Capabilities = Capabilities;
  D.Attributes = Attributes;
  D.GcdMemoryType = Type;
  Map_.push_back(D);
  // Re-sorting after every add lets the coverage walk in SetAttributes go in address order.
  std::sort(Map_.begin(), Map_.end(),
            [](const auto& A, const auto& B) { return A.BaseAddress < B.BaseAddress; });
}

DxeServicesTable::~DxeServicesTable() {
  if (ActiveDxeServices == this) ActiveDxeServices = nullptr;
}

void DxeServicesTable::Install(Firmware& Fw) {
  ActiveDxeServices = this;
  Fw.InstallConfigurationTable(DxeServicesTableGuid, &Table_);
}

EFI_STATUS DxeServicesTable::SetAttributes(EFI_PHYSICAL_ADDRESS Base, UINT64 Length,
                                           UINT64 Attributes) {
  if (Length == 0) return EFI_INVALID_PARAMETER;
  const UINT64 End = Base + Length;
  // A range whose end wraps past 2^64, including one ending exactly at the top, is rejected here.
  if (End < Base) return EFI_INVALID_PARAMETER;
  const UINT64 Last = End - 1;
  // The whole range must be known memory space whose capabilities allow the attributes. A
  // descriptor is taken by its last byte, so one that reaches the top of the address space
  // counts as well.
  UINT64 Next = Base;
  bool Covered = false;
  for (const auto& D : Map_) {
    if (D.Length == 0) continue;
    const UINT64 DLast = D.BaseAddress + (D.Length - 1);
    if (DLast < Next || D.BaseAddress > Next) continue;
    // Checked on every descriptor the range touches, before anything changes, so EFI_UNSUPPORTED
    // leaves the map as it was.
    if ((D.Capabilities & Attributes) != Attributes) return EFI_UNSUPPORTED;
    // Example: descriptors [0x1000,0x1FFF] and [0x2000,0x2FFF], Base 0x1800, Length 0x1000, Last
    // 0x27FF. The first contains Next, ends short, Next becomes 0x2000. The second contains it and
    // reaches past Last, so the range is covered; a gap would leave Next unmatched and give
    // EFI_NOT_FOUND.
    if (DLast >= Last) {
      Covered = true;
      break;
    }
    Next = DLast + 1;
  }
  if (!Covered) return EFI_NOT_FOUND;

  // Split the descriptors at the range's ends, then set the attributes inside it.
  std::vector<EFI_GCD_MEMORY_SPACE_DESCRIPTOR> Split;
  // A null NewAttributes keeps the descriptor's own attributes.
  auto Keep = [&Split](const EFI_GCD_MEMORY_SPACE_DESCRIPTOR& D, UINT64 First, UINT64 PieceLast,
                       const UINT64* NewAttributes) {
    EFI_GCD_MEMORY_SPACE_DESCRIPTOR Piece = D;
    Piece.BaseAddress = First;
    Piece.Length = PieceLast - First + 1;
    if (NewAttributes != nullptr) Piece.Attributes = *NewAttributes;
    Split.push_back(Piece);
  };
  for (const auto& D : Map_) {
    if (D.Length == 0) {
      Split.push_back(D);
      continue;
    }
    const UINT64 DLast = D.BaseAddress + (D.Length - 1);
    if (DLast < Base || D.BaseAddress > Last) {
      Split.push_back(D);
      continue;
    }
    // With D [0x1000,0x1FFF] and range 0x1800-0x27FF, this gives [0x1000,0x17FF] with old
    // attributes, then [0x1800,0x1FFF] with new ones. Pieces come out in address order, so the map
    // stays sorted; equal neighbours are not merged.
    if (D.BaseAddress < Base) Keep(D, D.BaseAddress, Base - 1, nullptr);
    Keep(D, std::max(D.BaseAddress, Base), std::min(DLast, Last), &Attributes);
    if (DLast > Last) Keep(D, Last + 1, DLast, nullptr);
  }
  Map_ = std::move(Split);
  return EFI_SUCCESS;
}

}  // namespace sim
