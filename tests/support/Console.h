// Helpers for the console-manager tests: a platform of simulated devices with the driver loaded,
// device variables as parsed paths, tags and opens on handles, the order of tag and variable
// updates, and byte buffers of exact size so that AddressSanitizer sees any overread.
#pragma once

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/ConsoleTags.h"
#include "console/ConsoleVariable.h"
#include "console/DriverModel.h"
#include "sim/DevicePathBuilder.h"
#include "sim/Devices.h"
#include "support/Platform.h"
#include "uefi/protocol/DevicePath.h"

// A heap copy of exactly Bytes.size() bytes (at least one byte is allocated, none readable
// beyond the data).
class ExactBytes {
 public:
  explicit ExactBytes(const std::vector<uint8_t>& Bytes, size_t Offset = 0)
      : Size_(Bytes.size()), Storage_(new uint8_t[Bytes.size() + Offset]) {
    if (!Bytes.empty()) std::memcpy(Storage_.get() + Offset, Bytes.data(), Bytes.size());
    Data_ = Storage_.get() + Offset;
  }
  const EFI_DEVICE_PATH_PROTOCOL* Path() const {
    return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Data_);
  }
  size_t Size() const { return Size_; }
  std::vector<uint8_t> Bytes() const { return {Data_, Data_ + Size_}; }

 private:
  size_t Size_;
  std::unique_ptr<uint8_t[]> Storage_;
  uint8_t* Data_;
};

inline std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> Parts) {
  std::vector<uint8_t> Out;
  for (const auto& Part : Parts) Out.insert(Out.end(), Part.begin(), Part.end());
  return Out;
}

inline std::vector<uint8_t> PathBytes(const EFI_DEVICE_PATH_PROTOCOL* Path, size_t Size) {
  const auto* Bytes = reinterpret_cast<const uint8_t*>(Path);
  return {Bytes, Bytes + Size};
}

// Typical device paths of the tests.
namespace paths {
using namespace sim;
inline DevicePath Ps2Keyboard() { return PciRoot(0) / Pci(0x1F, 0) / AcpiPnp(0x0303); }
inline DevicePath UsbKeyboard(uint8_t Port = 1) { return PciRoot(0) / Pci(0x14, 0) / Usb(Port, 0); }
inline DevicePath HubKeyboard() { return PciRoot(0) / Pci(0x14, 0) / Usb(1, 0) / Usb(2, 0); }
inline DevicePath Serial(uint32_t Uid = 0) {
  return PciRoot(0) / Pci(0x1F, 0) / AcpiPnp(0x0501, Uid) / Uart() / VenVt100();
}
inline DevicePath Gpu(uint8_t Device = 2) { return PciRoot(0) / Pci(Device, 0); }
inline DevicePath Output(uint32_t Adr, uint8_t Device = 2) { return Gpu(Device) / AcpiAdr(Adr); }
inline DevicePath Other() { return PciRoot(0) / Pci(0x1C, 0) / Pci(0, 0) / Uart() / VenPcAnsi(); }
}  // namespace paths

// The ACPI addresses of a graphics adapter's first two outputs.
inline constexpr uint32_t AdrA = 0x80010100;
inline constexpr uint32_t AdrB = 0x80010200;

// Selection variables (ConIn, ConOut, ErrOut) as a platform would store them; device variables
// with the attributes the driver writes them with.
inline void SetVarBytesOn(sim::Firmware& F, const std::u16string& Name, std::vector<uint8_t> Bytes) {
  const bool Device = Name.size() > 3 && Name.substr(Name.size() - 3) == u"Dev";
  F.PutVariable(Name, EfiGlobalVariableGuid,
                Device ? ConsoleVariableAttributes
                       : EFI_VARIABLE_NON_VOLATILE | ConsoleVariableAttributes,
                std::move(Bytes));
}
inline void SetVarOn(sim::Firmware& F, const std::u16string& Name, const sim::DevicePath& Value) {
  SetVarBytesOn(F, Name, Value.Bytes());
}
inline std::optional<std::vector<uint8_t>> VarBytesOn(const sim::Firmware& F,
                                                      const std::u16string& Name) {
  auto Found = F.FindVariable(Name, EfiGlobalVariableGuid);
  if (!Found) return std::nullopt;
  return Found->Data;
}
bool ValidWithin(const ExactBytes& Bytes);
// The variable as a path; nullopt when missing. A stored value that is not a valid list fails
// the test.
inline std::optional<sim::DevicePath> VarOn(const sim::Firmware& F, const std::u16string& Name) {
  auto Bytes = VarBytesOn(F, Name);
  if (!Bytes) return std::nullopt;
  ExactBytes Copy(*Bytes);
  EXPECT_TRUE(ValidWithin(Copy)) << "variable holds an invalid list";
  return sim::DevicePath::Parse(Bytes->data(), Bytes->size());
}
inline bool OpenBy(const sim::Firmware& F, EFI_HANDLE Handle, const EFI_GUID& Protocol,
                   EFI_HANDLE Agent) {
  for (const auto& Open : F.OpenRecords(Handle, Protocol)) {
    if (Open.Agent == Agent && (Open.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER)) return true;
  }
  return false;
}
// Tag installations and removals and variable writes since the last ClearCalls, in order:
// "+In", "+Out", "+Err" for a tag installed, "-In"... for one removed, "ConInDev" for a write.
inline std::vector<std::string> UpdatesOn(const sim::Firmware& F) {
  std::vector<std::string> Out;
  auto TagName = [](const EFI_GUID& Guid) -> std::string {
    if (Guid == ConsoleInDeviceGuid) return "In";
    if (Guid == ConsoleOutDeviceGuid) return "Out";
    if (Guid == StandardErrorDeviceGuid) return "Err";
    return "";
  };
  for (const auto& Call : F.Calls()) {
    if (Call.Kind == sim::CallKind::SetVariable) {
      Out.push_back(std::string(Call.Name.begin(), Call.Name.end()));
    } else if ((Call.Kind == sim::CallKind::InstallMultiple ||
                Call.Kind == sim::CallKind::UninstallMultiple) &&
               Call.Guids.size() == 1 && !TagName(Call.Guids[0]).empty() &&
               !EFI_ERROR(Call.Status)) {
      Out.push_back((Call.Kind == sim::CallKind::InstallMultiple ? "+" : "-") +
                    TagName(Call.Guids[0]));
    }
  }
  return Out;
}

// A simulated firmware with the driver started and an empty platform, for tests that need a
// fresh one per case. It becomes the current firmware.
struct ConsoleRig {
  sim::Firmware Firmware;
  host::LoadedDriver Driver = host::LoadAndStartDriver(Firmware);
  sim::Platform Devices{Firmware};
};

struct ConsoleFixture : DriverFixture {
  std::unique_ptr<sim::Platform> Devices;

  void SetUp() override {
    DriverFixture::SetUp();
    ASSERT_EQ(Driver.EntryStatus, EFI_SUCCESS);
    Devices = std::make_unique<sim::Platform>(Firmware);
  }

  EFI_HANDLE InAgent() const { return TextInBinding.DriverBindingHandle; }
  EFI_HANDLE OutAgent() const { return TextOutBinding.DriverBindingHandle; }

  void SetVar(const std::u16string& Name, const sim::DevicePath& Value) { SetVarOn(Firmware, Name, Value); }
  void SetVarBytes(const std::u16string& Name, std::vector<uint8_t> Bytes) {
    SetVarBytesOn(Firmware, Name, std::move(Bytes));
  }
  std::optional<std::vector<uint8_t>> VarBytes(const std::u16string& Name) const {
    return VarBytesOn(Firmware, Name);
  }
  std::optional<sim::DevicePath> Var(const std::u16string& Name) const { return VarOn(Firmware, Name); }
  bool HasTag(EFI_HANDLE Handle, const EFI_GUID& Tag) const { return Firmware.HasProtocol(Handle, Tag); }
  bool OpenByDriver(EFI_HANDLE Handle, const EFI_GUID& Protocol, EFI_HANDLE Agent) const {
    return OpenBy(Firmware, Handle, Protocol, Agent);
  }
  std::vector<std::string> Updates() const { return UpdatesOn(Firmware); }
};

#include "devicepath/DevicePath.h"
inline bool ValidWithin(const ExactBytes& Bytes) {
  return Bytes.Size() >= 4 && DevicePathIsValid(Bytes.Path(), Bytes.Size()) != 0;
}

inline std::string Describe(const std::optional<sim::DevicePath>& Path) {
  return Path ? Path->Text() : std::string("(missing)");
}
