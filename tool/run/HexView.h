// Hex dumps as a firmware engineer reads them (offset, sixteen bytes, the printable ones), and the
// hex view of a run: each flash region as placed in the simulated flash, the S3 script table and
// every lock box's saved bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tool/report/Report.h"

namespace pctool {

// One dump line of up to sixteen bytes at Offset. Shell: the firmware shell's dmpstore form
// ("00000010: 01 02 ...-... *..*"); Canonical: hexdump -C's ("00000010  01 02 ...  ... |..|").
enum class HexRowStyle { Shell, Canonical };
std::string HexRow(const uint8_t* Data, size_t Count, uint64_t Offset, HexRowStyle Style);

// A canonical dump of Size bytes whose first lies at Base: a run of lines equal to the one before
// is one "*" line, and the last line is the offset after the last byte. MaxLines (0: no bound)
// stops it after that many lines; the rest is counted instead.
struct HexDumpLines {
  std::vector<std::string> Lines;
  size_t BytesLeft = 0;  // bytes after the last line shown
};
HexDumpLines HexDump(const uint8_t* Data, size_t Size, uint64_t Base, size_t MaxLines);

// What the hex view shows: Only lists kinds ("flash", "script-table", "lock-boxes"; empty: all),
// Lines bounds each dump unless All.
struct HexViewOptions {
  std::vector<std::string> Only;
  size_t Lines = 16;
  bool All = false;
};
inline constexpr const char* kHexViewKinds[] = {"flash", "script-table", "lock-boxes"};

std::string RenderHexText(const Report& R, const HexViewOptions& Options);
nlohmann::ordered_json RenderHexJson(const Report& R, const HexViewOptions& Options);

}  // namespace pctool
