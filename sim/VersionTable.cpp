/*
 * Builds a version table: a Size-byte vector filled with Fill, into which Place copies each given
 * field at its offset. Place refuses any copy that would run past the end. DateBytes packs a date
 * into three BCD bytes with ToBcd. The tagged entries are laid end to end from TaggedOffset, and
 * the release date follows the last of them.
 */
#include "sim/VersionTable.h"

#include <cstring>

namespace sim {
namespace {

constexpr size_t DateOffset = 6;
constexpr size_t TimeOffset = 10;
constexpr size_t ItemOffsets[3] = {14, 39, 65};
constexpr size_t TaggedOffset = 347;

}  // namespace

// The tens digit goes in the high nibble: 59 gives 0x59, 7 gives 0x07.
uint8_t ToBcd(unsigned Value) { return static_cast<uint8_t>(((Value / 10) << 4) | (Value % 10)); }

std::optional<std::vector<uint8_t>> BuildVersionTable(const VersionTableFields& Fields, std::string& Error) {
  std::vector<uint8_t> Table(Fields.Size, Fields.Fill);
  auto Place = [&](size_t Offset, const void* Data, size_t Size, const char* What) {
    // The check is written as two tests so that Offset plus Size cannot overflow; a copy ending
    // exactly at the end is allowed.
    if (Offset > Table.size() || Size > Table.size() - Offset) {
      Error = std::string(What) + " does not fit in a region of " + std::to_string(Table.size()) + " bytes";
      return false;
    }
    std::memcpy(Table.data() + Offset, Data, Size);
    return true;
  };
  auto DateBytes = [&](const VersionTableFields::Date& D, uint8_t Out[3], const char* What) {
    if (D.Year < 2000 || D.Year > 2099 || D.Month > 99 || D.Day > 99) {
      Error = std::string(What) + " cannot be written in the table (years 2000 to 2099)";
      return false;
    }
    // Only the year within the century is stored: 2024 gives 0x24.
    Out[0] = ToBcd(D.Year - 2000);
    Out[1] = ToBcd(D.Month);
    Out[2] = ToBcd(D.Day);
    return true;
  };

  if (Fields.BuildDate) {
    uint8_t Bytes[3];
    if (!DateBytes(*Fields.BuildDate, Bytes, "build date") || !Place(DateOffset, Bytes, 3, "build date")) {
      return std::nullopt;
    }
  }
  if (Fields.BuildTime) {
    const auto& T = *Fields.BuildTime;
    if (T.Hour > 99 || T.Minute > 99 || T.Second > 99) {
      Error = "build time cannot be written in the table";
      return std::nullopt;
    }
    const uint8_t Bytes[3] = {ToBcd(T.Hour), ToBcd(T.Minute), ToBcd(T.Second)};
    if (!Place(TimeOffset, Bytes, 3, "build time")) return std::nullopt;
  }
  const std::optional<std::string>* Items[3] = {&Fields.Item2, &Fields.Item3, &Fields.Item4};
  const char* ItemNames[3] = {"item 2", "item 3", "item 4"};
  for (int Index = 0; Index < 3; Index++) {
    // Each text is copied with its terminating 0 byte, so it takes its size plus one.
    if (*Items[Index] && !Place(ItemOffsets[Index], (*Items[Index])->c_str(), (*Items[Index])->size() + 1, ItemNames[Index])) {
      return std::nullopt;
    }
  }
  size_t At = TaggedOffset;
  const std::pair<const char*, const std::optional<std::string>*> Tagged[] = {
      {"$VEREX", &Fields.Verex}, {"$PRODEX", &Fields.Prodex}, {"$CCBVEX", &Fields.Ccbvex}};
  for (const auto& [Marker, Text] : Tagged) {
    if (!*Text) continue;
    std::string Entry = std::string(Marker) + **Text;
    if (!Place(At, Entry.c_str(), Entry.size() + 1, Marker)) return std::nullopt;
    // Example: Verex "1.2" writes "$VEREX1.2" and a 0 byte, ten bytes at 347, and the next entry
    // starts at 357.
    At += Entry.size() + 1;
  }
  if (Fields.ReleaseDate) {
    // The three unlisted bytes start at 0 and receive the BCD date; when no tagged entry is given,
    // the release date sits at 347.
    uint8_t Bytes[9] = {'$', 'R', 'D', 'A', 'T', 'E'};
    if (!DateBytes(*Fields.ReleaseDate, Bytes + 6, "release date") || !Place(At, Bytes, 9, "release date")) {
      return std::nullopt;
    }
  }
  return Table;
}

}  // namespace sim
