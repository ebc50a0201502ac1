// The platform configuration database behind EFI_PCD_PROTOCOL: typed values by token space and
// token number, enumerated in ascending token order within a space. Values are declared by the
// platform; a set of an undeclared token is refused (EFI_NOT_FOUND), as for a real database.
// One database serves at a time (the protocol's members take no instance).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "sim/Firmware.h"
#include "uefi/protocol/Pcd.h"

namespace sim {

class ConfigDatabase {
 public:
  struct Value {
    enum class Kind { Uint32, Uint64, Bytes } Type = Kind::Uint32;
    uint64_t Number = 0;
    std::vector<uint8_t> Bytes;
  };
  using Key = std::pair<EFI_GUID, UINTN>;

  ConfigDatabase();
  ~ConfigDatabase();
  ConfigDatabase(const ConfigDatabase&) = delete;
  ConfigDatabase& operator=(const ConfigDatabase&) = delete;

  // Declares (or changes) a value.
  void Put32(const EFI_GUID& Space, UINTN Token, uint32_t Value);
  void Put64(const EFI_GUID& Space, UINTN Token, uint64_t Value);
  void PutBytes(const EFI_GUID& Space, UINTN Token, std::vector<uint8_t> Bytes);
  std::optional<Value> Find(const EFI_GUID& Space, UINTN Token) const;
  const std::map<Key, Value>& Values() const { return Values_; }

  // Installs EFI_PCD_PROTOCOL on a new handle of Fw.
  void Install(Firmware& Fw);
  // Every Set member answers Status without storing anything (EFI_SUCCESS: normal behaviour).
  void RefuseSets(EFI_STATUS Status) { RefuseSets_ = Status; }
  // GetNextToken for a token the space does not hold: false (normal) answers EFI_NOT_FOUND with
  // 0, true answers EFI_NOT_FOUND and leaves the number as it was, as some databases do.
  void KeepUnknownTokens(bool Keep) { KeepUnknownTokens_ = Keep; }
  // GetNextToken of After in Space answers Next, up to Times times, whatever the values hold: a
  // database whose enumeration loops.
  void AnswerNextToken(const EFI_GUID& Space, UINTN After, UINTN Next, size_t Times) {
    ForcedNext_[{Space, After}] = {Next, Times};
  }
  // Set calls in order: token space, token, value and status.
  struct SetCall {
    EFI_GUID Space;
    UINTN Token;
    uint64_t Value;
    EFI_STATUS Status;
  };
  const std::vector<SetCall>& SetCalls() const { return SetCalls_; }
  // Get, GetSize, GetPtr and GetNextToken calls in order, so a caller's walk over the values
  // can be followed (GetNextToken records the number it was given).
  enum class Read { Number, Size, Pointer, NextToken };
  struct GetCall {
    Read Member;
    EFI_GUID Space;
    UINTN Token;
  };
  const std::vector<GetCall>& GetCalls() const { return GetCalls_; }

  struct Impl;

 private:
  EFI_STATUS Store(const EFI_GUID& Space, UINTN Token, uint64_t Number, Value::Kind Type);

  std::map<Key, Value> Values_;
  EFI_PCD_PROTOCOL Protocol_{};
  EFI_STATUS RefuseSets_ = EFI_SUCCESS;
  bool KeepUnknownTokens_ = false;
  std::map<Key, std::pair<UINTN, size_t>> ForcedNext_;
  std::vector<SetCall> SetCalls_;
  std::vector<GetCall> GetCalls_;
};

}  // namespace sim
