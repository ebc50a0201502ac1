// A writer of the S3 boot-script table, as the firmware's script library in another module would
// be: it takes the table memory, points the shared control record at it and appends records,
// keeping the record's length and the table header's total length in step.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/S3Script.h"

namespace sim {

class ScriptTableWriter {
 public:
  // The header is HeaderLength bytes (at least 9, so its 32-bit total length at offset 5 fits).
  ScriptTableWriter(ScriptControlRecord& Record, uint16_t Pages, uint32_t HeaderLength = 13);
  ~ScriptTableWriter();
  ScriptTableWriter(const ScriptTableWriter&) = delete;
  ScriptTableWriter& operator=(const ScriptTableWriter&) = delete;

  void Append(const std::vector<uint8_t>& Bytes);
  uint8_t* Table() { return Table_; }
  size_t Size() const { return Size_; }
  uint32_t HeaderTotalLength() const;

 private:
  ScriptControlRecord& Record_;
  uint8_t* Table_;
  size_t Size_;
};

}  // namespace sim
