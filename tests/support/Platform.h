// Shared helpers for tests: GUID and text comparison, and the driver loaded into a fresh
// simulated firmware.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "host/DriverHost.h"
#include "sim/Firmware.h"
#include "sim/Pit8254.h"

inline void PrintTo(const EFI_GUID& Guid, std::ostream* Out) { *Out << sim::GuidText(Guid); }

inline std::string Narrow(const char16_t* Text) {
  std::string Result;
  for (; Text != nullptr && *Text != 0; Text++) Result += static_cast<char>(*Text);
  return Result;
}

// A simulated firmware, with a PC's 8254 timer, with the driver loaded and started.
struct DriverFixture : ::testing::Test {
  sim::Firmware Firmware;
  sim::Pit8254 Timer{Firmware};
  host::LoadedDriver Driver;

  void SetUp() override { Driver = host::LoadAndStartDriver(Firmware); }
};
