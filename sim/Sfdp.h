// JESD216 SFDP images for simulated SPI flash parts: the header with one parameter header and a
// basic flash parameter table, with switches for the malformed forms a part may answer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct SfdpLayout {
  std::string Signature = "SFDP";
  uint8_t TableWords = 9;         // length of the first parameter table, in 32-bit words
  uint32_t TablePointer = 0x30;   // 24-bit address of the first parameter table
  // First byte of the basic table: bits 1..0 = 01 uniform 4 KiB erase, bit 2 write granularity
  // of 64 bytes or more, bit 3 block-protection bits volatile.
  uint8_t EraseFlags = 0x01 | 0x04;
  uint8_t EraseInstruction = 0x20;
  uint32_t Density = 0x00FFFFFF;  // the table's second word: bits minus one, or 2^N bits
  // Bytes of the image past which nothing is stored (0: as long as the table needs).
  size_t Truncate = 0;
};

std::vector<uint8_t> SfdpImage(const SfdpLayout& Layout);

}  // namespace sim
