// Builds the bytes of a firmware version table for a flash region (sim/FlashDeviceMap.h): the
// build stamp at 6 and 10 (packed BCD), the texts at 14, 39 and 65, the tagged entries from 347
// ("$VEREX", "$PRODEX", "$CCBVEX", each marker followed by its text and a 0 byte, in that order,
// only those given) and the release date ("$RDATE" and three BCD bytes) after them. Fields are
// placed in offset order, so a text longer than its slot runs into the next field and is cut
// there by it. Bytes nobody placed hold Fill.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct VersionTableFields {
  struct Date {
    unsigned Year, Month, Day;  // Year 2000 to 2099 (the table holds the year within the century)
  };
  struct Time {
    unsigned Hour, Minute, Second;
  };
  std::optional<Date> BuildDate;
  std::optional<Time> BuildTime;
  std::optional<std::string> Item2, Item3, Item4;  // texts at 14, 39 and 65
  std::optional<std::string> Verex, Prodex, Ccbvex;
  std::optional<Date> ReleaseDate;
  size_t Size = 512;  // the region's size
  uint8_t Fill = 0x00;
};

// The table's bytes, or none with the reason in Error when a field does not fit in Size or a
// date cannot be written in two BCD digits per field.
std::optional<std::vector<uint8_t>> BuildVersionTable(const VersionTableFields& Fields, std::string& Error);

// The packed-BCD byte of a value from 0 to 99.
uint8_t ToBcd(unsigned Value);

}  // namespace sim
