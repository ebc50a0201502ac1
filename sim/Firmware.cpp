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
  BootServices_.RaiseTPL = Impl::RaiseTPL;
  BootServices_.RestoreTPL = Impl::RestoreTPL;
  BootServices_.AllocatePages = Impl::AllocatePages;
  BootServices_.FreePages = Impl::FreePages;
  BootServices_.AllocatePool = Impl::AllocatePool;
  BootServices_.FreePool = Impl::FreePool;
  BootServices_.CreateEvent = Impl::CreateEvent;
  BootServices_.SignalEvent = Impl::SignalEvent;
  BootServices_.CloseEvent = Impl::CloseEvent;
  BootServices_.InstallProtocolInterface = Impl::InstallProtocolInterface;
  BootServices_.ReinstallProtocolInterface = Impl::ReinstallProtocolInterface;
  BootServices_.UninstallProtocolInterface = Impl::UninstallProtocolInterface;
  BootServices_.HandleProtocol = Impl::HandleProtocol;
  BootServices_.RegisterProtocolNotify = Impl::RegisterProtocolNotify;
  BootServices_.LocateHandle = Impl::LocateHandle;
  BootServices_.LocateDevicePath = Impl::LocateDevicePath;
  BootServices_.InstallConfigurationTable = Impl::InstallConfigurationTable;
  BootServices_.LoadImage = Impl::LoadImage;
  BootServices_.StartImage = Impl::StartImage;
  BootServices_.GetMemoryMap = reinterpret_cast<VOID*>(Impl::GetMemoryMap);
  BootServices_.ExitBootServices = reinterpret_cast<VOID*>(Impl::ExitBootServices);
  BootServices_.UnloadImage = reinterpret_cast<VOID*>(Impl::UnloadImage);
  BootServices_.Stall = Impl::Stall;
  BootServices_.ConnectController = Impl::ConnectController;
  BootServices_.DisconnectController = Impl::DisconnectController;
  BootServices_.OpenProtocol = Impl::OpenProtocol;
  BootServices_.CloseProtocol = Impl::CloseProtocol;
  BootServices_.OpenProtocolInformation = Impl::OpenProtocolInformation;
  BootServices_.ProtocolsPerHandle = Impl::ProtocolsPerHandle;
  BootServices_.LocateHandleBuffer = Impl::LocateHandleBuffer;
  BootServices_.LocateProtocol = Impl::LocateProtocol;
  BootServices_.InstallMultipleProtocolInterfaces = Impl::InstallMultipleProtocolInterfaces;
  BootServices_.UninstallMultipleProtocolInterfaces = Impl::UninstallMultipleProtocolInterfaces;
  BootServices_.CreateEventEx = Impl::CreateEventEx;

  RuntimeServices_.Hdr = {EFI_RUNTIME_SERVICES::SIGNATURE, (2 << 16) | 100,
                          sizeof(EFI_RUNTIME_SERVICES), 0, 0};
  RuntimeServices_.ConvertPointer = Impl::ConvertPointer;
  RuntimeServices_.GetVariable = Impl::GetVariable;
  RuntimeServices_.GetNextVariableName = Impl::GetNextVariableName;
  RuntimeServices_.SetVariable = Impl::SetVariable;
  RuntimeServices_.QueryVariableInfo = Impl::QueryVariableInfo;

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
  for (auto& [Address, Pages] : Pages_) munmap(Address, Pages * EFI_PAGE_SIZE);
  CurrentFirmware = Previous_;
}

}  // namespace sim
