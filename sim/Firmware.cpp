// The simulated firmware itself: its tables, wired to the services of the Firmware*.cpp files, and
// the one firmware that is current.
#include "sim/ExitBootRule.h"
#include "sim/FirmwareImpl.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/Devices.h"

bool operator==(const EFI_GUID& A, const EFI_GUID& B) { return std::memcmp(&A, &B, sizeof A) == 0; }
bool operator<(const EFI_GUID& A, const EFI_GUID& B) { return std::memcmp(&A, &B, sizeof A) < 0; }

namespace sim {

std::string GuidText(const EFI_GUID& G) {
  char Text[40];
  std::snprintf(Text, sizeof Text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", G.Data1,
                G.Data2, G.Data3, G.Data4[0], G.Data4[1], G.Data4[2], G.Data4[3], G.Data4[4],
                G.Data4[5], G.Data4[6], G.Data4[7]);
  return Text;
}

namespace {

Firmware* CurrentFirmware = nullptr;

}  // namespace

EFI_STATUS EFIAPI Firmware::Impl::ConvertPointer(UINTN, VOID**) { return EFI_UNSUPPORTED; }

void Firmware::NoteServiceCall(CallRecord Record) {
  if (CurrentFirmware != nullptr && !CurrentFirmware->CallLogPaused_) {
    CurrentFirmware->Calls_.push_back(std::move(Record));
  }
}

void Firmware::NoteProtocolCall(const EFI_GUID& Protocol, const char* Member, EFI_STATUS Status,
                                std::vector<EFI_GUID> Guids, std::optional<uint64_t> Value,
                                std::optional<uint64_t> Size, bool NoStatus, const char* Text) {
  CallRecord Record{CallKind::ProtocolCall, nullptr, Protocol, {}, std::move(Guids), nullptr, 0, Status};
  for (; Text != nullptr && *Text != 0; Text++) Record.Name += static_cast<char16_t>(static_cast<unsigned char>(*Text));
  Record.Member = Member;
  Record.Value = Value.value_or(0);
  Record.Size = Size.value_or(0);
  Record.Flags = (Value ? CallHasValue : 0) | (Size ? CallHasSize : 0) | (NoStatus ? CallNoStatus : 0);
  NoteServiceCall(std::move(Record));
}

Firmware& Firmware::Current() {
  if (CurrentFirmware == nullptr) {
    std::fprintf(stderr, "sim: a firmware service was called with no simulated firmware live\n");
    std::abort();
  }
  return *CurrentFirmware;
}

Firmware::Firmware() {
  Previous_ = CurrentFirmware;
  CurrentFirmware = this;

  BootServices_.Hdr = {EFI_BOOT_SERVICES::SIGNATURE, (2 << 16) | 100, sizeof(EFI_BOOT_SERVICES), 0, 0};
  // The services that log themselves (for device models as for the driver); every other entry
  // logs at the table.
  BootServices_.InstallProtocolInterface = Impl::InstallProtocolInterface;
  BootServices_.UninstallProtocolInterface = Impl::UninstallProtocolInterface;
  BootServices_.OpenProtocol = Impl::OpenProtocol;
  BootServices_.CloseProtocol = Impl::CloseProtocol;
  BootServices_.InstallMultipleProtocolInterfaces = Impl::InstallMultipleProtocolInterfaces;
  BootServices_.UninstallMultipleProtocolInterfaces = Impl::UninstallMultipleProtocolInterfaces;

  RuntimeServices_.Hdr = {EFI_RUNTIME_SERVICES::SIGNATURE, (2 << 16) | 100,
                          sizeof(EFI_RUNTIME_SERVICES), 0, 0};
  RuntimeServices_.SetVariable = Impl::SetVariable;
  Impl::InstallLoggedEntries(BootServices_, RuntimeServices_);

  SystemTable_.Hdr = {EFI_SYSTEM_TABLE::SIGNATURE, (2 << 16) | 100, sizeof(EFI_SYSTEM_TABLE), 0, 0};
  SystemTable_.FirmwareVendor = u"Platform Console Simulator";
  SystemTable_.FirmwareRevision = 0x00010000;
  SystemTable_.BootServices = &BootServices_;
  SystemTable_.RuntimeServices = &RuntimeServices_;
  SystemTable_.NumberOfTableEntries = 0;
  SystemTable_.ConfigurationTable = nullptr;
  // The console the firmware's console splitter would present; it has no handle of its own here.
  Console_ = std::make_unique<ScreenModel>(80, 25);
  SystemTable_.ConOut = Console_->Protocol();
  SystemTable_.StdErr = Console_->Protocol();
  // The PCI Express configuration window: a function with no device behind it reads as all ones
  // and drops writes. Devices mapped later take their own pages.
  MapMmio(0xE0000000, 0xEFFFFFFF,
          MmioDevice{[](uint64_t, int Width) -> uint64_t {
                       return Width >= 64 ? ~0ULL : (1ULL << Width) - 1;
                     },
                     [](uint64_t, int, uint64_t) {}});
}

Firmware::~Firmware() {
  ExitBootRuleEnd(*this);
  for (auto& [Buffer, Info] : Pool_) std::free(Buffer);
  for (auto& [Address, Pages] : Pages_) munmap(Address, Pages.Pages * EFI_PAGE_SIZE);
  CurrentFirmware = Previous_;
}

}  // namespace sim
