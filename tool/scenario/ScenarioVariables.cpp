// The "variables" key and variable values (also those of set-variable actions).
#include "tool/scenario/ScenarioReader.h"

#include <cctype>
#include <string>

#include "tool/devicepath/DevicePathText.h"
#include "tool/platform/PlatformSpec.h"

namespace pctool::scenario {

// A variable's value: "text" (a device path), or {"path"|"hex", "guid", "attributes"}.
std::optional<VariableSpec> Reader::VariableValue(const std::string& Name, const json& Value,
                                          const std::string& Where) {
  // The global-variable GUID and the attributes that DefaultVariableAttributes picks for the name
  // are filled in first, so "guid" and "attributes" only override them.
  VariableSpec Var;
  Var.Name = Name;
  Var.Guid = kGlobalVariableGuid;
  Var.Attributes = DefaultVariableAttributes(Name);
  if (Value.is_string()) {
    // The text form may hold several instances, so single-instance is not required.
    auto Path = this->Path(Value.get<std::string>(), Where, false);
    if (!Path) return std::nullopt;
    Var.Data = std::move(Path->Bytes);
    return Var;
  }
  if (!Value.is_object()) {
    Error(Where, "expected a device path in text form, or an object with \"path\" or \"hex\", found " +
                     TypeName(Value));
    return std::nullopt;
  }
  CheckKeys(Value, Where, {"path", "hex", "guid", "attributes"});
  // This count is taken after CheckKeys, so unknown keys are reported without dropping the
  // variable; every later error does drop it.
  size_t Before = Errors.size();
  bool HasPath = Value.contains("path"), HasHex = Value.contains("hex");
  if (HasPath == HasHex) {
    Error(Where, "expected exactly one of \"path\" (device-path text) or \"hex\" (raw bytes)");
  } else if (HasPath) {
    if (auto Text = String(Value, Where, "path", true, "a device path in text form")) {
      if (auto Path = this->Path(*Text, Join(Where, "path"), false)) Var.Data = std::move(Path->Bytes);
    }
  } else if (auto Text = String(Value, Where, "hex", true, "hex digits")) {
    Var.IsDevicePath = false;
    // Two digits make a byte: "7FFF0400" gives 7F FF 04 00. An odd count, an empty text or a
    // non-hex pair stops the loop, and the error below drops the variable.
    bool Ok = Text->size() % 2 == 0 && !Text->empty();
    for (size_t I = 0; Ok && I < Text->size(); I += 2) {
      Ok = std::isxdigit(static_cast<unsigned char>((*Text)[I])) &&
           std::isxdigit(static_cast<unsigned char>((*Text)[I + 1]));
      if (Ok) Var.Data.push_back(static_cast<uint8_t>(std::stoi(Text->substr(I, 2), nullptr, 16)));
    }
    if (!Ok) Error(Join(Where, "hex"), "expected a non-empty even number of hex digits, such as 7FFF0400");
  }
  if (auto Text = String(Value, Where, "guid", false, "a GUID such as 8BE4DF61-93CA-11D2-AA0D-00E098032B8C")) {
    if (auto Guid = ParseGuid(*Text)) Var.Guid = *Guid;
    else Error(Join(Where, "guid"), "expected a GUID such as 8BE4DF61-93CA-11D2-AA0D-00E098032B8C, found " + Quoted(*Text));
  }
  if (auto It = Value.find("attributes"); It != Value.end()) {
    // A negative number is a signed JSON integer and a fraction is a float, so both fail
    // is_number_unsigned; 0 and anything above 0xFFFFFFFF are refused too.
    if (!It->is_number_unsigned() || It->get<uint64_t>() == 0 || It->get<uint64_t>() > 0xFFFFFFFF) {
      Error(Join(Where, "attributes"), "expected a positive 32-bit integer such as 7 (non-volatile, "
                                       "boot-service and runtime access)");
    } else {
      Var.Attributes = It->get<UINT32>();
    }
  }
  // Every problem of the object is reported before the whole variable is dropped, so no half-read
  // value is stored.
  if (Errors.size() != Before) return std::nullopt;
  return Var;
}

void ReadVariables(const json& Root, Reader& R, Scenario& S) {
  if (auto It = Root.find("variables"); It != Root.end()) {
    if (!It->is_object()) {
      R.Error("variables", "expected an object of variable names and values, found " + TypeName(*It));
    } else {
      for (const auto& [Name, Value] : It->items()) {
        std::string Where = Join("variables", Name);
        // A bad name skips its value unread.
        if (!R.ValidVariableName(Name)) {
          R.Error(Where, "expected a variable name of printable ASCII characters, such as ConOut");
          continue;
        }
        // A value with problems adds nothing, since its errors are already in R.
        if (auto Var = R.VariableValue(Name, Value, Where)) S.Variables.push_back(std::move(*Var));
      }
    }
  }
}

}  // namespace pctool::scenario
