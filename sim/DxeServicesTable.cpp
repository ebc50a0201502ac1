#include "sim/DxeServicesTable.h"

#include <algorithm>
#include <cstdlib>

namespace sim {

namespace {
DxeServicesTable* ActiveDxeServices = nullptr;
}

struct DxeServicesTable::Impl {
  static DxeServicesTable& T() {
    if (ActiveDxeServices == nullptr) std::abort();
    return *ActiveDxeServices;
  }
  static EFI_STATUS EFIAPI GetMemorySpaceDescriptor(EFI_PHYSICAL_ADDRESS Base,
                                                    EFI_GCD_MEMORY_SPACE_DESCRIPTOR* Out) {
    const EFI_STATUS Status = Describe(Base, Out);
    CallRecord Record{CallKind::GetMemorySpaceDescriptor, nullptr, {}, {}, {}, nullptr, 0, Status};
    Record.Value = Base;
    Firmware::NoteServiceCall(std::move(Record));
    return Status;
  }
  static EFI_STATUS Describe(EFI_PHYSICAL_ADDRESS Base, EFI_GCD_MEMORY_SPACE_DESCRIPTOR* Out) {
    if (Out == nullptr) return EFI_INVALID_PARAMETER;
    for (const auto& D : T().Map_) {
      if (Base >= D.BaseAddress && Base - D.BaseAddress < D.Length) {
        *Out = D;
        return EFI_SUCCESS;
      }
    }
    return EFI_NOT_FOUND;
  }
  static EFI_STATUS EFIAPI SetMemorySpaceAttributes(EFI_PHYSICAL_ADDRESS Base, UINT64 Length,
                                                    UINT64 Attributes) {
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
  if (End < Base) return EFI_INVALID_PARAMETER;
  // The whole range must be known memory space whose capabilities allow the attributes.
  UINT64 Covered = Base;
  for (const auto& D : Map_) {
    const UINT64 DEnd = D.BaseAddress + D.Length;
    if (DEnd <= Covered || D.BaseAddress > Covered) continue;
    if ((D.Capabilities & Attributes) != Attributes) return EFI_UNSUPPORTED;
    Covered = DEnd;
    if (Covered >= End) break;
  }
  if (Covered < End) return EFI_NOT_FOUND;

  // Split the descriptors at the range's ends, then set the attributes inside it.
  std::vector<EFI_GCD_MEMORY_SPACE_DESCRIPTOR> Split;
  for (const auto& D : Map_) {
    const UINT64 DEnd = D.BaseAddress + D.Length;
    UINT64 Cuts[] = {D.BaseAddress, std::clamp(Base, D.BaseAddress, DEnd),
                     std::clamp(End, D.BaseAddress, DEnd), DEnd};
    for (int Index = 0; Index < 3; Index++) {
      if (Cuts[Index + 1] <= Cuts[Index]) continue;
      EFI_GCD_MEMORY_SPACE_DESCRIPTOR Piece = D;
      Piece.BaseAddress = Cuts[Index];
      Piece.Length = Cuts[Index + 1] - Cuts[Index];
      if (Piece.BaseAddress >= Base && Piece.BaseAddress < End) Piece.Attributes = Attributes;
      Split.push_back(Piece);
    }
  }
  Map_ = std::move(Split);
  return EFI_SUCCESS;
}

}  // namespace sim
