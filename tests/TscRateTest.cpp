// The counter-rate initialiser: reuse of a published rate, the HOB's rate, and the 8254 channel 2
// measurement with its exact port sequence and the state it restores.
#include <vector>

#include "platform/TscRate.h"
#include "sim/HobList.h"
#include "sim/Pit8254.h"
#include "support/Module.h"

namespace {

struct Access {
  uint16_t Port;
  bool IsWrite;
  uint32_t Value;  // for writes
  bool operator==(const Access&) const = default;
};

std::ostream& operator<<(std::ostream& Out, const Access& A) {
  return Out << (A.IsWrite ? "write " : "read ") << std::hex << "0x" << A.Port << " = 0x"
             << A.Value;
}

struct TscRateTest : ModuleFixture {
  sim::Pit8254 Timer{Firmware};

  // The port log with reads' values dropped and the polling reads of port 0x61 folded into one.
  std::vector<Access> Sequence() const {
    std::vector<Access> Result;
    const auto& Log = Firmware.PortLog();
    for (size_t Index = 0; Index < Log.size(); Index++) {
      const sim::PortAccess& A = Log[Index];
      EXPECT_EQ(A.Width, 8) << "every access is one byte";
      Access Entry{A.Port, A.IsWrite, A.IsWrite ? A.Value : 0};
      if (!Result.empty() && Result.back() == Entry && Entry == Access{0x61, false, 0}) continue;
      Result.push_back(Entry);
    }
    return Result;
  }

  uint64_t Published() const {
    auto* Rate = static_cast<const uint64_t*>(Firmware.ConfigurationTable(TscFrequencyGuid));
    return Rate == nullptr ? 0 : *Rate;
  }
};

TEST_F(TscRateTest, MeasuresAgainstChannel2AndRestoresIt) {
  // P reads 0x2C: bits 2 and 3 as set, and bit 5, the square wave's output, high.
  Timer.SetSystemControl(0x0C);
  EXPECT_EQ(TscRateInitialise(nullptr, Firmware.SystemTable()), EFI_SUCCESS);

  const std::vector<Access> Expected = {
      {0x61, false, 0},     // keep P
      {0x43, true, 0xE8},   // latch channel 2's status
      {0x42, false, 0},     // S
      {0x61, true, 0x2D},   // gate on, speaker off
      {0x43, true, 0xB0},   // channel 2, mode 0
      {0x42, true, 0xA9},   // 1193 counts
      {0x42, true, 0x04},
      {0x61, false, 0},     // one read discarded, then the polling (folded)
      {0x43, true, 0xB6},   // the square wave it was in
      {0x42, true, 0x00},   // with count 0x0500
      {0x42, true, 0x05},
      {0x61, true, 0x2C},   // P written back
  };
  EXPECT_EQ(Sequence(), Expected);
  EXPECT_EQ(Timer.SystemControl(), 0x0C);
  EXPECT_EQ(Timer.Channel2ControlWord(), 0xB6);
  EXPECT_EQ(Timer.Channel2Count(), 0x0500);

  // 1193 clocks of the 1.193182 MHz input is 0.99985 ms; the counter reads and port polls add
  // a few microseconds at most.
  const double Rate = static_cast<double>(Published());
  const double Hz = static_cast<double>(Firmware.TscHz());
  EXPECT_GT(Rate, Hz * 0.999);
  EXPECT_LT(Rate, Hz * 1.003);
}

TEST_F(TscRateTest, InterruptsAreMaskedForTheWindowAndRestoredAsFound) {
  for (bool WereOn : {true, false}) {
    SCOPED_TRACE(WereOn ? "interrupts on" : "interrupts off");
    Firmware.SetInterruptsEnabled(WereOn);
    const size_t Before = Firmware.PortLog().size();
    EXPECT_NE(TscMeasure(), 0u);
    for (size_t Index = Before; Index < Firmware.PortLog().size(); Index++) {
      EXPECT_FALSE(Firmware.PortLog()[Index].InterruptsEnabled) << "access " << Index;
    }
    EXPECT_EQ(Firmware.InterruptsEnabled(), WereOn);
  }
}

TEST_F(TscRateTest, OtherFormerModesGetOnlyTheirControlWordBack) {
  struct Case {
    const char* Label;
    uint8_t ControlWord;  // as earlier firmware programmed it
    uint8_t Restored;
  } Cases[] = {
      {"mode 2, low byte only", 0x94, 0x94},
      {"mode 0, low then high, BCD", 0xB1, 0xB1},
      {"mode 3, high byte only", 0xA6, 0xA6},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    Timer.Program(C.ControlWord, 0x1234);
    const size_t Before = Firmware.PortLog().size();
    EXPECT_NE(TscMeasure(), 0u);
    std::vector<sim::PortAccess> After(Firmware.PortLog().begin() + Before, Firmware.PortLog().end());
    ASSERT_GE(After.size(), 2u);
    // The last two accesses: the control word, then port 0x61; no count in between.
    EXPECT_EQ(After[After.size() - 2].Port, 0x43);
    EXPECT_EQ(After[After.size() - 2].Value, C.Restored);
    EXPECT_EQ(After.back().Port, 0x61);
    EXPECT_EQ(Timer.Channel2ControlWord(), C.Restored);
  }
}

TEST_F(TscRateTest, APublishedRateIsReusedAndAHobRateTakenOver) {
  uint64_t Earlier = 1'234'567'890;
  Firmware.InstallConfigurationTable(TscFrequencyGuid, &Earlier);
  const size_t Allocations = Firmware.AllocationCount();
  EXPECT_EQ(TscRateInitialise(nullptr, Firmware.SystemTable()), EFI_SUCCESS);
  EXPECT_EQ(Firmware.ConfigurationTable(TscFrequencyGuid), &Earlier);
  EXPECT_TRUE(Firmware.PortLog().empty());
  EXPECT_EQ(Firmware.AllocationCount(), Allocations);

  Firmware.InstallConfigurationTable(TscFrequencyGuid, nullptr);
  sim::HobList Hobs;
  Hobs.AddGuidHob(TscFrequencyGuid, {0x00, 0x5E, 0xD0, 0xB2, 0x00, 0x00, 0x00, 0x00});
  Hobs.Install(Firmware);
  EXPECT_EQ(TscRateInitialise(nullptr, Firmware.SystemTable()), EFI_SUCCESS);
  EXPECT_EQ(Published(), 3'000'000'000u);
  EXPECT_TRUE(Firmware.PortLog().empty());
  EXPECT_EQ(Firmware.LiveAllocationCount(), 1u);
}

TEST_F(TscRateTest, APublishedEntryWithoutAPointerCountsAsMissing) {
  EFI_CONFIGURATION_TABLE Entries[] = {{TscFrequencyGuid, nullptr}};
  EFI_SYSTEM_TABLE Copy = *Firmware.SystemTable();
  Copy.NumberOfTableEntries = 1;
  Copy.ConfigurationTable = Entries;
  ModuleSystemTable = &Copy;
  EXPECT_EQ(TscRateInitialise(nullptr, &Copy), EFI_SUCCESS);
  EXPECT_NE(Published(), 0u);
  EXPECT_FALSE(Firmware.PortLog().empty());
}

TEST_F(TscRateTest, ATimerThatNeverCountsPublishesNothingAndRestoresEverything) {
  Timer.SetNeverCounts(true);
  Timer.SetSystemControl(0x03);
  EXPECT_EQ(TscRateInitialise(nullptr, Firmware.SystemTable()), EFI_DEVICE_ERROR);
  EXPECT_EQ(Firmware.ConfigurationTable(TscFrequencyGuid), nullptr);
  EXPECT_EQ(Firmware.LiveAllocationCount(), 0u);
  EXPECT_EQ(Timer.SystemControl(), 0x03);
  EXPECT_EQ(Timer.Channel2ControlWord(), 0xB6);
  EXPECT_TRUE(Firmware.InterruptsEnabled());
  size_t Polls = 0;
  for (const auto& A : Firmware.PortLog()) Polls += A.Port == 0x61 && !A.IsWrite;
  EXPECT_EQ(Polls, 2 + size_t{TscMeasureMaxPolls});  // P, the discarded read, then the bound
}

TEST(TscRateWithoutTimer, NothingIsMeasuredWhereNoTimerAnswers) {
  // No 8254 at all: every port reads all ones, so channel 2's output is high from the start.
  sim::Firmware Firmware;
  ModuleStateReset();
  ModuleSystemTable = Firmware.SystemTable();
  ModuleBootServices = Firmware.BootServices();
  EXPECT_EQ(TscRateInitialise(nullptr, Firmware.SystemTable()), EFI_DEVICE_ERROR);
  EXPECT_EQ(Firmware.ConfigurationTable(TscFrequencyGuid), nullptr);
  EXPECT_EQ(Firmware.LiveAllocationCount(), 0u);
  size_t Reads = 0;
  for (const auto& A : Firmware.PortLog()) Reads += A.Port == 0x61 && !A.IsWrite;
  EXPECT_EQ(Reads, 2u) << "P and the read that finds the output high; no polling";
}

TEST_F(TscRateTest, FailuresToPublishLeaveNothingBehind) {
  Firmware.FailAllocation(1);
  EXPECT_EQ(TscRateInitialise(nullptr, Firmware.SystemTable()), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(Firmware.PortLog().empty()) << "nothing is measured without a buffer";

  Firmware.FailNextConfigurationTableInstall(EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(TscRateInitialise(nullptr, Firmware.SystemTable()), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Firmware.ConfigurationTable(TscFrequencyGuid), nullptr);
  EXPECT_EQ(Firmware.LiveAllocationCount(), 0u);
  EXPECT_EQ(Firmware.BadFreeCount(), 0u);
}

}  // namespace

// The HOB's rate is used only when the HOB holds eight bytes of it and the rate is not 0;
// otherwise the rate is measured, as without a HOB.
TEST_F(TscRateTest, AHobWithoutAUsableRateIsMeasuredInstead) {
  struct Case {
    const char* Label;
    std::vector<uint8_t> Data;
  } Cases[] = {
      {"no data: the end-of-list header would be read as the rate", {}},
      {"rate 0", std::vector<uint8_t>(8, 0)},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    sim::Firmware Fw;
    ModuleStateReset();
    ModuleSystemTable = Fw.SystemTable();
    ModuleBootServices = Fw.BootServices();
    ModuleRuntimeServices = Fw.RuntimeServices();
    sim::Pit8254 Pit{Fw};
    sim::HobList Hobs;
    Hobs.AddGuidHob(TscFrequencyGuid, C.Data);
    Hobs.Install(Fw);
    EXPECT_EQ(TscRateInitialise(nullptr, Fw.SystemTable()), EFI_SUCCESS);
    auto* Rate = static_cast<const uint64_t*>(Fw.ConfigurationTable(TscFrequencyGuid));
    ASSERT_NE(Rate, nullptr);
    EXPECT_NEAR(static_cast<double>(*Rate), static_cast<double>(Fw.TscHz()), Fw.TscHz() * 0.01);
    EXPECT_FALSE(Fw.PortLog().empty()) << "measured against the timer";
  }
}
