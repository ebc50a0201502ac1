// The hardware rows of the interface table against what the driver does: boots in the simulator,
// whose hardware facade logs every port and memory-mapped access, with the SPI controller there
// (a parallel part of each kind and the generic SPI part listed) and with no controller at all.
// Every access must be listed, with its width and direction, and every row must be done; the
// memory-attribute change must be the one listed; every build-time constant of the hardware
// headers must be in the table.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "host/DriverHost.h"
#include "kit/ModuleInterface.h"
#include "sim/Cmos.h"
#include "sim/ConfigDatabase.h"
#include "sim/DxeServicesTable.h"
#include "sim/HobList.h"
#include "sim/ParallelFlash.h"
#include "sim/Pit8254.h"
#include "sim/PostCodePort.h"
#include "sim/Sfdp.h"
#include "sim/SpiControllerModel.h"
#include "sim/SpiFlashPart.h"
#include "support/FlashParts.h"

namespace {

constexpr uint32_t ControllerBar = 0xFED1F000;
const sim::ParallelFlash::Layout PartLayout{};  // identifier and command addresses of the parts

std::vector<uint8_t> ParallelRecord(uint8_t Type) {
  std::vector<uint8_t> Bytes(16, 0);
  Bytes[0] = Type;
  const uint32_t NotFitted = 0x1234;  // so the walk goes on to the next part
  std::memcpy(&Bytes[4], &NotFitted, 4);
  Bytes[12] = 1;
  Bytes[14] = 1;
  return Bytes;
}

std::vector<uint8_t> ParallelCommands(const sim::ParallelFlash::Layout& L) {
  std::vector<uint8_t> Bytes(ParallelCommandBlockUsed, 0);
  std::memcpy(&Bytes[4], &L.IdAddress, 8);
  std::memcpy(&Bytes[12], &L.CommandA, 8);
  std::memcpy(&Bytes[20], &L.CommandB, 8);
  return Bytes;
}

// A board: the 8254, CMOS, the post-code port, the DXE services table knowing the flash area,
// and, when ControllerThere, the SPI controller with a one-component descriptor, a parallel part
// of each kind (neither the fitted one) and the generic part behind the SPI flash protocol.
struct HardwareBoot {
  sim::Firmware Firmware;
  sim::Pit8254 Timer{Firmware};
  sim::Cmos Cmos{Firmware};
  sim::PostCodePort PostCodes{Firmware};
  sim::HobList Hobs;
  sim::DxeServicesTable Dxe;
  sim::ConfigDatabase Config;
  std::optional<sim::SpiControllerModel> Controller;
  std::optional<sim::ParallelFlash> Parallel;
  sim::SpiFlashPart Part{0xEF4018, sim::SfdpImage({})};

  explicit HardwareBoot(bool ControllerThere) {
    // An access the rows do not foresee reads all ones and writes nowhere, and is still logged.
    Firmware.SetUnmappedMmioOpenBus(true);
    if (ControllerThere) {
      Controller.emplace(Firmware, ControllerBar);
      ListFlashParts(Config, *Controller);
      Parallel.emplace(Firmware, PartLayout);
      Config.PutBytes(FlashPartTokenSpaceGuid, 0x10, ParallelRecord(FlashIfParallelUnlock));
      Config.PutBytes(FlashPartCommandTokenSpaceGuid, 0x10, ParallelCommands(PartLayout));
      Config.PutBytes(FlashPartTokenSpaceGuid, 0x20, ParallelRecord(FlashIfParallelDirect));
      Config.PutBytes(FlashPartCommandTokenSpaceGuid, 0x20, ParallelCommands(PartLayout));
    } else {
      Controller.emplace(Firmware, ControllerBar, 0xFFFF);
    }
    Config.Install(Firmware);
    Hobs.Install(Firmware);
    Dxe.AddMemorySpace(0xFF000000, 0x1000000, EfiGcdMemoryTypeMemoryMappedIo, EFI_MEMORY_RUNTIME,
                       0);
    Dxe.Install(Firmware);
    Part.Install(Firmware);
    host::LoadAndStartDriver(Firmware);
  }
};

using Key = std::tuple<kit::AddressFrom, uint32_t, int, bool>;  // from, offset, width, write

const char* FromText(kit::AddressFrom From) {
  switch (From) {
    case kit::AddressFrom::PciConfiguration: return "PCI configuration";
    case kit::AddressFrom::SpiRegisterBlock: return "SPI register block";
    case kit::AddressFrom::FlashPartRecord: return "flash part";
  }
  return "?";
}

// Offsets of a flash part's accesses: 0 for its identifier address, 1 for a command address.
constexpr uint32_t PartIdentifier = 0;
constexpr uint32_t PartCommand = 1;

// What a logged access is, in the table's terms; none for one no row could describe.
std::optional<Key> Classify(const sim::MmioAccess& A) {
  if (!A.Mapped) return std::nullopt;
  if (A.Address >= PciExpressBase && A.Address < PciExpressBase + 0x10000000) {
    if (A.Flash) return std::nullopt;
    const uint64_t Relative = A.Address - PciExpressBase;
    if ((Relative >> 12) != ((SpiBus << 8) | (SpiDevice << 3) | SpiFunction)) return std::nullopt;
    return Key{kit::AddressFrom::PciConfiguration, static_cast<uint32_t>(Relative & 0xFFF),
               A.Width, A.IsWrite};
  }
  if (A.Address >= ControllerBar && A.Address < ControllerBar + 0x1000 && !A.Flash) {
    return Key{kit::AddressFrom::SpiRegisterBlock, static_cast<uint32_t>(A.Address - ControllerBar),
               A.Width, A.IsWrite};
  }
  if (A.Flash && A.Address == PartLayout.IdAddress) {
    return Key{kit::AddressFrom::FlashPartRecord, PartIdentifier, A.Width, A.IsWrite};
  }
  if (A.Flash && (A.Address == PartLayout.CommandA || A.Address == PartLayout.CommandB)) {
    return Key{kit::AddressFrom::FlashPartRecord, PartCommand, A.Width, A.IsWrite};
  }
  return std::nullopt;
}

bool Allows(kit::Access How, bool Write) {
  return How == kit::Access::ReadWrite || (How == kit::Access::Write) == Write;
}

// The row that lists an access; a flash part's rows are told apart by their names.
const kit::RegisterRow* RowFor(const Key& K) {
  const auto& [From, Offset, Width, Write] = K;
  for (const kit::RegisterRow& Row : kit::Registers) {
    if (Row.From != From || Row.Width != Width || !Allows(Row.How, Write)) continue;
    if (From == kit::AddressFrom::FlashPartRecord) {
      const bool IdentifierRow = std::string(Row.Name).find("identifier") != std::string::npos;
      if (IdentifierRow != (Offset == PartIdentifier)) continue;
    } else if (Row.Offset != Offset) {
      continue;
    }
    return &Row;
  }
  return nullptr;
}

std::string Describe(const sim::MmioAccess& A) {
  std::ostringstream Out;
  Out << (A.IsWrite ? "write" : "read") << A.Width << " at 0x" << std::hex << A.Address
      << (A.Flash ? " (flash)" : "") << (A.Mapped ? "" : " (nothing mapped)");
  return Out.str();
}

struct HardwareTable : ::testing::Test {
  static void SetUpTestSuite() {
    Board = new HardwareBoot(true);
    Bare = new HardwareBoot(false);
  }
  static void TearDownTestSuite() {
    delete Bare;
    delete Board;
  }
  static HardwareBoot* Board;
  static HardwareBoot* Bare;
};
HardwareBoot* HardwareTable::Board = nullptr;
HardwareBoot* HardwareTable::Bare = nullptr;

TEST_F(HardwareTable, EveryPortAccessIsListedAndEveryPortRowIsDone) {
  std::set<std::pair<const kit::PortRow*, bool>> Done;
  for (HardwareBoot* B : {Board, Bare}) {
    ASSERT_FALSE(B->Firmware.PortLog().empty());
    for (const sim::PortAccess& A : B->Firmware.PortLog()) {
      const kit::PortRow* Row = nullptr;
      for (const kit::PortRow& R : kit::Ports) {
        if (R.Port == A.Port && R.Width == A.Width && Allows(R.How, A.IsWrite)) Row = &R;
      }
      EXPECT_NE(Row, nullptr) << (A.IsWrite ? "write" : "read") << A.Width << " of port 0x"
                              << std::hex << A.Port << " is not in the table";
      if (Row != nullptr) Done.insert({Row, A.IsWrite});
    }
  }
  for (const kit::PortRow& Row : kit::Ports) {
    if (Row.How != kit::Access::Write) {
      EXPECT_TRUE(Done.count({&Row, false})) << Row.Name << ": listed as read, never read";
    }
    if (Row.How != kit::Access::Read) {
      EXPECT_TRUE(Done.count({&Row, true})) << Row.Name << ": listed as written, never written";
    }
  }
}

TEST_F(HardwareTable, EveryRegisterAccessIsListedAndEveryRegisterRowIsDone) {
  std::set<std::pair<const kit::RegisterRow*, bool>> Done;
  for (HardwareBoot* B : {Board, Bare}) {
    ASSERT_FALSE(B->Firmware.MmioLog().empty()) << "the facade logged no access";
    for (const sim::MmioAccess& A : B->Firmware.MmioLog()) {
      const std::optional<Key> K = Classify(A);
      const kit::RegisterRow* Row = K ? RowFor(*K) : nullptr;
      EXPECT_NE(Row, nullptr) << Describe(A) << " is not in the table";
      if (Row != nullptr) Done.insert({Row, A.IsWrite});
    }
  }
  for (const kit::RegisterRow& Row : kit::Registers) {
    SCOPED_TRACE(std::string(FromText(Row.From)) + ": " + Row.Name + ", " +
                 std::to_string(Row.Width) + "-bit");
    if (Row.How != kit::Access::Write) EXPECT_TRUE(Done.count({&Row, false})) << "never read";
    if (Row.How != kit::Access::Read) EXPECT_TRUE(Done.count({&Row, true})) << "never written";
  }
}

// Without a controller (vendor identifier all ones) only that identifier is read.
TEST_F(HardwareTable, WithoutTheControllerOnlyItsVendorIdentifierIsRead) {
  std::vector<std::string> Accesses;
  for (const sim::MmioAccess& A : Bare->Firmware.MmioLog()) Accesses.push_back(Describe(A));
  EXPECT_EQ(Accesses, std::vector<std::string>{"read16 at 0xe00fd000"});
}

TEST_F(HardwareTable, TheMemoryAttributeChangeIsTheOneListed) {
  const auto& Calls = Board->Dxe.AttributeCalls();
  ASSERT_EQ(Calls.size(), 1u);
  size_t Rows = 0;
  for (const kit::AddressRow& Row : kit::Addresses) {
    if (Row.AttributesAdded == 0) continue;
    Rows++;
    EXPECT_EQ(Calls[0].Base, Row.Base) << Row.Name;
    EXPECT_EQ(Calls[0].Length, Row.Length) << Row.Name;
    EXPECT_EQ(Calls[0].Attributes & Row.AttributesAdded, Row.AttributesAdded) << Row.Name;
  }
  EXPECT_EQ(Rows, 1u);
  // The configuration window and the controller's page the rows give are where the accesses went.
  bool ConfigPageSeen = false;
  for (const sim::MmioAccess& A : Board->Firmware.MmioLog()) {
    for (const kit::AddressRow& Row : kit::Addresses) {
      if (Row.Length == 0x1000 && A.Address >= Row.Base && A.Address < Row.Base + Row.Length) {
        ConfigPageSeen = true;
      }
    }
  }
  EXPECT_TRUE(ConfigPageSeen);
}

std::string ReadSource(const std::string& Relative) {
  std::ifstream In(std::string(PC_SOURCE_DIR) + "/" + Relative);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

TEST(HardwareConstants, EveryIntegerConstantOfTheHardwareHeadersIsListed) {
  std::set<std::string> Listed;
  for (const kit::ConstantRow& Row : kit::Constants) {
    EXPECT_TRUE(Listed.insert(Row.Name).second) << Row.Name << " twice";
    // Each row names a constant of the header it gives.
    const std::string Header = ReadSource(Row.Where);
    ASSERT_FALSE(Header.empty()) << Row.Where;
    EXPECT_TRUE(std::regex_search(Header, std::regex(std::string("constexpr \\w+ ") + Row.Name + " =")))
        << Row.Name << " is not declared in " << Row.Where;
  }
  const std::regex Declaration(R"(inline constexpr (UINT8|UINT16|UINT32|UINT64|UINTN|BOOLEAN) (\w+) =)");
  size_t Declared = 0;
  for (const char* Path : kit::ConstantHeaders) {
    const std::string Header = ReadSource(Path);
    ASSERT_FALSE(Header.empty()) << Path;
    for (auto It = std::sregex_iterator(Header.begin(), Header.end(), Declaration);
         It != std::sregex_iterator(); ++It) {
      Declared++;
      EXPECT_TRUE(Listed.count((*It)[2].str())) << (*It)[2].str() << " of " << Path
                                                << " is not in the table";
    }
  }
  EXPECT_GE(Declared, 30u);
}

}  // namespace
