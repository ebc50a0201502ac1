/*
 * Allocates page-aligned, zeroed table memory, writes the header and publishes the table's
 * address, page count and length in the shared control record. Append copies bytes after the
 * current length and rewrites the header's total length at offset 5, so the record and the header
 * stay equal.
 */
#include "sim/ScriptTable.h"

#include <cstdlib>
#include <cstring>

namespace sim {

ScriptTableWriter::ScriptTableWriter(ScriptControlRecord& Record, uint16_t Pages,
                                     uint32_t HeaderLength)
    : Record_(Record), Size_(size_t{Pages} * 4096) {
  // Zero pages still allocate one page, but the check below then aborts, since a Size_ of 0 is
  // below the minimum header length of 9.
  Table_ = static_cast<uint8_t*>(std::aligned_alloc(4096, Size_ == 0 ? 4096 : Size_));
  if (Table_ == nullptr || HeaderLength < 9 || HeaderLength > Size_) std::abort();
  std::memset(Table_, 0, Size_);
  // Header: its code and length, then the table's total length at offset 5.
  Table_[0] = 0x00;
  Table_[1] = 0xAA;
  Table_[2] = static_cast<uint8_t>(HeaderLength);
  std::memcpy(Table_ + 5, &HeaderLength, 4);
  Record_.TableBase = reinterpret_cast<uint64_t>(Table_);
  Record_.TablePages = Pages;
  Record_.TableLength = HeaderLength;
}

ScriptTableWriter::~ScriptTableWriter() { std::free(Table_); }

void ScriptTableWriter::Append(const std::vector<uint8_t>& Bytes) {
  // An append that would run past the pages aborts instead of being cut short.
  if (Record_.TableLength + Bytes.size() > Size_) std::abort();
  std::memcpy(Table_ + Record_.TableLength, Bytes.data(), Bytes.size());
  Record_.TableLength += static_cast<uint32_t>(Bytes.size());
  std::memcpy(Table_ + 5, &Record_.TableLength, 4);
}

uint32_t ScriptTableWriter::HeaderTotalLength() const {
  uint32_t Length;
  std::memcpy(&Length, Table_ + 5, 4);
  return Length;
}

}  // namespace sim
