// Variables: attributes, the EFI_BUFFER_TOO_SMALL size protocol, deletion, GetNextVariableName,
// and boot-service-only variables hidden once boot services have ended.
#include "sim/FirmwareImpl.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace sim {

// After boot services end, only variables with RUNTIME_ACCESS are visible. Hidden ones stay in
// Variables_, and the C++ FindVariable still returns them.
bool Firmware::Impl::Visible(const Variable& Var) {
  return !F().BootServicesExited_ || (Var.Attributes & EFI_VARIABLE_RUNTIME_ACCESS);
}

// Both the name and the GUID must match exactly, and hidden variables are skipped.
Variable* Firmware::Impl::FindVar(const CHAR16* Name, const EFI_GUID& Guid) {
  for (Variable& Var : F().Variables_) {
    if (Var.VendorGuid == Guid && Var.Name == std::u16string(Name) && Visible(Var)) return &Var;
  }
  return nullptr;
}

EFI_STATUS EFIAPI Firmware::Impl::GetVariable(const CHAR16* Name, const EFI_GUID* Guid,
                                              UINT32* Attributes, UINTN* DataSize, VOID* Data) {
  if (Name == nullptr || Guid == nullptr || DataSize == nullptr) return EFI_INVALID_PARAMETER;
  // An empty name is reported as not found rather than as a bad parameter.
  if (Name[0] == 0) return EFI_NOT_FOUND;
  Variable* Var = FindVar(Name, *Guid);
  if (Var == nullptr) return EFI_NOT_FOUND;
  if (Attributes != nullptr) *Attributes = Var->Attributes;
  // The size announced includes the stale bytes. With 16 data and 8 stale bytes, a *DataSize of 10
  // becomes 24 with EFI_BUFFER_TOO_SMALL. A *DataSize of 24 copies all 24 bytes but reports 16.
  const size_t Announced = Var->Data.size() + Var->Stale.size();
  if (*DataSize < Announced) {
    *DataSize = Announced;
    return EFI_BUFFER_TOO_SMALL;
  }
  // Data is checked only once the size suffices, so a size query with a null buffer and *DataSize
  // 0 works.
  if (Data == nullptr) return EFI_INVALID_PARAMETER;
  std::memcpy(Data, Var->Data.data(), Var->Data.size());
  if (!Var->Stale.empty()) {
    std::memcpy(static_cast<uint8_t*>(Data) + Var->Data.size(), Var->Stale.data(), Var->Stale.size());
  }
  *DataSize = Var->Data.size();
  return EFI_SUCCESS;
}

EFI_STATUS Firmware::Impl::SetVariableCore(
    const CHAR16* Name, const EFI_GUID* Guid, UINT32 Attributes, UINTN DataSize, const VOID* Data) {
  Firmware& Fw = F();
  if (Name == nullptr || Guid == nullptr || Name[0] == 0) return EFI_INVALID_PARAMETER;
  if (DataSize != 0 && Data == nullptr) return EFI_INVALID_PARAMETER;
  constexpr UINT32 Known = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                           EFI_VARIABLE_RUNTIME_ACCESS;
  // Attribute bits other than these three are refused.
  if (Attributes & ~Known) return EFI_INVALID_PARAMETER;
  if ((Attributes & EFI_VARIABLE_RUNTIME_ACCESS) && !(Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS)) {
    return EFI_INVALID_PARAMETER;
  }
  // After boot services end, only runtime variables can be written. Attributes 0 still passes
  // here, as a deletion.
  if (Fw.BootServicesExited_ && Attributes != 0 && !(Attributes & EFI_VARIABLE_RUNTIME_ACCESS)) {
    return EFI_INVALID_PARAMETER;
  }
  Variable* Existing = FindVar(Name, *Guid);
  // A zero size or zero attributes deletes the variable whatever its attributes are. Deleting a
  // variable that does not exist gives EFI_NOT_FOUND.
  if (DataSize == 0 || Attributes == 0) {
    if (Existing == nullptr) return EFI_NOT_FOUND;
    std::erase_if(Fw.Variables_, [&](const Variable& Var) { return &Var == Existing; });
    return EFI_SUCCESS;
  }
  // An update must carry exactly the stored attributes. The size limit applies only to writes.
  if (Existing != nullptr && Existing->Attributes != Attributes) return EFI_INVALID_PARAMETER;
  if (DataSize > Fw.MaximumVariableSize_) return EFI_OUT_OF_RESOURCES;
  const auto* Bytes = static_cast<const uint8_t*>(Data);
  if (Existing != nullptr) {
    // An update replaces only Data, so stale bytes set earlier stay announced.
    Existing->Data.assign(Bytes, Bytes + DataSize);
  } else {
    Fw.Variables_.push_back(Variable{Name, *Guid, Attributes, {Bytes, Bytes + DataSize}, {}});
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Firmware::Impl::SetVariable(
    const CHAR16* Name, const EFI_GUID* Guid, UINT32 Attributes, UINTN DataSize, const VOID* Data) {
  // Every call is logged, failed ones included, with an empty name when Name is null.
  EFI_STATUS Status = SetVariableCore(Name, Guid, Attributes, DataSize, Data);
  Log({CallKind::SetVariable, nullptr, Guid ? *Guid : EFI_GUID{}, Name ? Name : u"", {}, nullptr,
       Attributes, Status});
  return Status;
}

// Walks the visible variables in Variables_ order. An empty name starts from the first, and the
// variable after the last gives EFI_NOT_FOUND.
EFI_STATUS EFIAPI Firmware::Impl::GetNextVariableName(
    UINTN* NameSize, CHAR16* Name, EFI_GUID* Guid) {
  if (NameSize == nullptr || Name == nullptr || Guid == nullptr) return EFI_INVALID_PARAMETER;
  // The given name must end within the buffer the caller described.
  UINTN Chars = *NameSize / sizeof(CHAR16);
  UINTN Length = 0;
  while (Length < Chars && Name[Length] != 0) Length++;
  // No terminator inside the described buffer is refused. For example, NameSize 6 holding "Boo"
  // with no null gives EFI_INVALID_PARAMETER.
  if (Length == Chars) return EFI_INVALID_PARAMETER;
  std::vector<const Variable*> Listed;
  for (const Variable& Var : F().Variables_) {
    if (Visible(Var)) Listed.push_back(&Var);
  }
  size_t Next = 0;
  if (Length != 0) {
    std::u16string Current(Name, Length);
    auto It = std::find_if(Listed.begin(), Listed.end(), [&](const Variable* Var) {
      return Var->Name == Current && Var->VendorGuid == *Guid;
    });
    // A current name and GUID that match no visible variable are refused rather than restarting.
    if (It == Listed.end()) return EFI_INVALID_PARAMETER;
    Next = static_cast<size_t>(It - Listed.begin()) + 1;
  }
  if (Next >= Listed.size()) return EFI_NOT_FOUND;
  const Variable* Var = Listed[Next];
  // The size includes the terminator; for example, "Boot" needs 10 bytes.
  UINTN Needed = (Var->Name.size() + 1) * sizeof(CHAR16);
  if (*NameSize < Needed) {
    *NameSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Name, Var->Name.c_str(), Needed);
  *NameSize = Needed;
  *Guid = Var->VendorGuid;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Firmware::Impl::QueryVariableInfo(
    UINT32, UINT64* MaximumStorage, UINT64* Remaining, UINT64* MaximumSize) {
  if (MaximumStorage == nullptr || Remaining == nullptr || MaximumSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  uint64_t Used = 0;
  // Used counts data plus two bytes per name character, with no terminator or stale bytes, against
  // a fixed 1 MiB total. Remaining is clamped at zero, and the attributes argument is ignored.
  for (const Variable& Var : F().Variables_) Used += Var.Data.size() + Var.Name.size() * 2;
  *MaximumStorage = 1 << 20;
  *Remaining = Used > *MaximumStorage ? 0 : *MaximumStorage - Used;
  *MaximumSize = F().MaximumVariableSize_;
  return EFI_SUCCESS;
}

// Writes directly, with no attribute, size or visibility checks. A match also takes the new
// attributes, and its stale bytes are kept.
void Firmware::PutVariable(const std::u16string& Name, const EFI_GUID& Guid, UINT32 Attributes,
                           std::vector<uint8_t> Data) {
  for (Variable& Var : Variables_) {
    if (Var.Name == Name && Var.VendorGuid == Guid) {
      Var.Attributes = Attributes;
      Var.Data = std::move(Data);
      return;
    }
  }
  Variables_.push_back(Variable{Name, Guid, Attributes, std::move(Data), {}});
}

void Firmware::AnnounceStaleBytes(const std::u16string& Name, const EFI_GUID& Guid,
                                  std::vector<uint8_t> Stale) {
  for (Variable& Var : Variables_) {
    // Does nothing when no variable matches.
    if (Var.Name == Name && Var.VendorGuid == Guid) Var.Stale = std::move(Stale);
  }
}

// Returns a copy whether or not the variable is visible.
std::optional<Variable> Firmware::FindVariable(const std::u16string& Name,
                                               const EFI_GUID& Guid) const {
  for (const Variable& Var : Variables_) {
    if (Var.Name == Name && Var.VendorGuid == Guid) return Var;
  }
  return std::nullopt;
}

}  // namespace sim
