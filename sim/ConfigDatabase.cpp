/*
 * Serves EFI_PCD_PROTOCOL from an in-memory map keyed by token space and token. The protocol's
 * members are static functions of Impl that reach the database through ActiveDatabase, which
 * Install sets, so any member call made before Install, or after the installed database is
 * destroyed, aborts. Each Get records its call in GetCalls_ and the firmware log; Set32 and Set64
 * go through Store, which records them in SetCalls_.
 */
#include "sim/ConfigDatabase.h"

#include <cstdlib>

namespace sim {

namespace {
ConfigDatabase* ActiveDatabase = nullptr;
}

struct ConfigDatabase::Impl {
  static ConfigDatabase& D() {
    // A protocol call with no installed database stops the process rather than answering a
    // default.
    if (ActiveDatabase == nullptr) std::abort();
    return *ActiveDatabase;
  }
  static const Value* Lookup(const EFI_GUID* Space, UINTN Token) {
    if (Space == nullptr) return nullptr;
    auto It = D().Values_.find({*Space, Token});
    return It == D().Values_.end() ? nullptr : &It->second;
  }
  static void Note(Read Member, const EFI_GUID* Space, UINTN Token) {
    D().GetCalls_.push_back({Member, Space == nullptr ? EFI_GUID{} : *Space, Token});
  }
  // The call log's record of a member: the token space and the token, never the value (which
  // may be an address).
  static void Log(const char* Member, const EFI_GUID* Space, UINTN Token, EFI_STATUS Status = EFI_SUCCESS,
                  bool Returns = false) {
    Firmware::NoteProtocolCall(EFI_PCD_PROTOCOL::Guid, Member, Status,
                               Space != nullptr ? std::vector<EFI_GUID>{*Space} : std::vector<EFI_GUID>{}, Token,
                               std::nullopt, !Returns);
  }
  static uint64_t Number(const char* Member, const EFI_GUID* Space, UINTN Token) {
    Log(Member, Space, Token);
    Note(Read::Number, Space, Token);
    const Value* V = Lookup(Space, Token);
    // Bytes values and undeclared tokens read as 0; the Get width only truncates, so Get8 of a
    // Uint32 value 0x1234 answers 0x34.
    return V == nullptr || V->Type == Value::Kind::Bytes ? 0 : V->Number;
  }

  // The SKU is ignored; values are keyed only by space and token.
  static VOID EFIAPI SetSku(UINTN) {}
  static UINT8 EFIAPI Get8(const EFI_GUID* S, UINTN T) { return static_cast<UINT8>(Number("Get8", S, T)); }
  static UINT16 EFIAPI Get16(const EFI_GUID* S, UINTN T) {
    return static_cast<UINT16>(Number("Get16", S, T));
  }
  static UINT32 EFIAPI Get32(const EFI_GUID* S, UINTN T) {
    return static_cast<UINT32>(Number("Get32", S, T));
  }
  static UINT64 EFIAPI Get64(const EFI_GUID* S, UINTN T) { return Number("Get64", S, T); }
  static BOOLEAN EFIAPI GetBool(const EFI_GUID* S, UINTN T) { return Number("GetBool", S, T) != 0; }
  static VOID* EFIAPI GetPtr(const EFI_GUID* S, UINTN T) {
    Log("GetPtr", S, T);
    Note(Read::Pointer, S, T);
    const Value* V = Lookup(S, T);
    if (V == nullptr || V->Type != Value::Kind::Bytes) return nullptr;
    // The pointer aims into the stored vector, so a later PutBytes of the same token or the
    // database's destruction leaves it dangling.
    return const_cast<uint8_t*>(V->Bytes.data());
  }
  static UINTN EFIAPI GetSize(const EFI_GUID* S, UINTN T) {
    Log("GetSize", S, T);
    Note(Read::Size, S, T);
    const Value* V = Lookup(S, T);
    if (V == nullptr) return 0;
    switch (V->Type) {
      case Value::Kind::Uint32: return 4;
      case Value::Kind::Uint64: return 8;
      default: return V->Bytes.size();
    }
  }
  // Only Set32 and Set64 reach Store; the other Set members neither store nor appear in SetCalls_.
  static EFI_STATUS EFIAPI Set8(const EFI_GUID*, UINTN, UINT8) { return EFI_UNSUPPORTED; }
  static EFI_STATUS EFIAPI Set16(const EFI_GUID*, UINTN, UINT16) { return EFI_UNSUPPORTED; }
  static EFI_STATUS EFIAPI Set32(const EFI_GUID* S, UINTN T, UINT32 V) {
    const EFI_STATUS Status = S == nullptr ? EFI_INVALID_PARAMETER : D().Store(*S, T, V, Value::Kind::Uint32);
    Log("Set32", S, T, Status, true);
    return Status;
  }
  static EFI_STATUS EFIAPI Set64(const EFI_GUID* S, UINTN T, UINT64 V) {
    const EFI_STATUS Status = S == nullptr ? EFI_INVALID_PARAMETER : D().Store(*S, T, V, Value::Kind::Uint64);
    Log("Set64", S, T, Status, true);
    return Status;
  }
  static EFI_STATUS EFIAPI SetPtr(const EFI_GUID*, UINTN, UINTN*, VOID*) { return EFI_UNSUPPORTED; }
  static EFI_STATUS EFIAPI SetBool(const EFI_GUID*, UINTN, BOOLEAN) { return EFI_UNSUPPORTED; }
  static EFI_STATUS EFIAPI GetNextToken(const EFI_GUID* S, UINTN* Token) {
    if (S == nullptr || Token == nullptr) return EFI_INVALID_PARAMETER;
    Note(Read::NextToken, S, *Token);
    // A forced answer wins while its count lasts; once the count reaches 0 the lookup below runs
    // as usual.
    auto Forced = D().ForcedNext_.find({*S, *Token});
    if (Forced != D().ForcedNext_.end() && Forced->second.second > 0) {
      Forced->second.second--;
      *Token = Forced->second.first;
      return EFI_SUCCESS;
    }
    auto& Values = D().Values_;
    // Token 0 starts the walk at the space's lowest token; any other token must be held, and its
    // successor in map order is answered.
    auto It = *Token == 0 ? Values.lower_bound({*S, 0}) : Values.find({*S, *Token});
    if (*Token != 0 && It == Values.end() && D().KeepUnknownTokens_) return EFI_NOT_FOUND;
    if (It != Values.end() && *Token != 0) ++It;
    // For a space holding tokens 3 and 7: 0 gives 3, 3 gives 7, and 7 runs past the space,
    // answering EFI_NOT_FOUND with 0.
    if (It == Values.end() || !(It->first.first == *S)) {
      *Token = 0;  // past the last token, or a token the space does not hold
      return EFI_NOT_FOUND;
    }
    *Token = It->first.second;
    return EFI_SUCCESS;
  }
};

ConfigDatabase::ConfigDatabase() {
  Protocol_.SetSku = Impl::SetSku;
  Protocol_.Get8 = Impl::Get8;
  Protocol_.Get16 = Impl::Get16;
  Protocol_.Get32 = Impl::Get32;
  Protocol_.Get64 = Impl::Get64;
  Protocol_.GetPtr = Impl::GetPtr;
  Protocol_.GetBool = Impl::GetBool;
  Protocol_.GetSize = Impl::GetSize;
  Protocol_.Set8 = Impl::Set8;
  Protocol_.Set16 = Impl::Set16;
  Protocol_.Set32 = Impl::Set32;
  Protocol_.Set64 = Impl::Set64;
  Protocol_.SetPtr = Impl::SetPtr;
  Protocol_.SetBool = Impl::SetBool;
  Protocol_.GetNextToken = Impl::GetNextToken;
}

ConfigDatabase::~ConfigDatabase() {
  // Only the active database clears the pointer, so destroying another one leaves the installed
  // one serving.
  if (ActiveDatabase == this) ActiveDatabase = nullptr;
}

void ConfigDatabase::Put32(const EFI_GUID& Space, UINTN Token, uint32_t V) {
  // Putting over an existing token replaces its kind too, so a Put32 over a Bytes value drops the
  // bytes.
  Values_[{Space, Token}] = Value{Value::Kind::Uint32, V, {}};
}
void ConfigDatabase::Put64(const EFI_GUID& Space, UINTN Token, uint64_t V) {
  Values_[{Space, Token}] = Value{Value::Kind::Uint64, V, {}};
}
void ConfigDatabase::PutBytes(const EFI_GUID& Space, UINTN Token, std::vector<uint8_t> Bytes) {
  Values_[{Space, Token}] = Value{Value::Kind::Bytes, 0, std::move(Bytes)};
}

std::optional<ConfigDatabase::Value> ConfigDatabase::Find(const EFI_GUID& Space,
                                                          UINTN Token) const {
  auto It = Values_.find({Space, Token});
  if (It == Values_.end()) return std::nullopt;
  return It->second;
}

void ConfigDatabase::Install(Firmware& Fw) {
  // Each Install makes this the serving database, replacing any earlier one, and installs the
  // protocol on a new handle.
  ActiveDatabase = this;
  EFI_HANDLE Handle = nullptr;
  Fw.InstallProtocol(&Handle, EFI_PCD_PROTOCOL::Guid, &Protocol_);
}

EFI_STATUS ConfigDatabase::Store(const EFI_GUID& Space, UINTN Token, uint64_t Number,
                                 Value::Kind Type) {
  // A refusing status is answered as it stands, without looking up the token; the call is still
  // recorded below.
  EFI_STATUS Status = RefuseSets_;
  if (Status == EFI_SUCCESS) {
    auto It = Values_.find({Space, Token});
    if (It == Values_.end()) {
      Status = EFI_NOT_FOUND;
    } else if (It->second.Type != Type) {
      Status = EFI_INVALID_PARAMETER;  // a set of the wrong width
    } else {
      It->second.Number = Number;
    }
  }
  SetCalls_.push_back({Space, Token, Number, Status});
  return Status;
}

}  // namespace sim
