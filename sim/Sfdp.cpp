/*
 * Builds an SFDP byte image: a 16-byte header with one parameter header, then the basic flash
 * parameter table at TablePointer, with every byte not written left at 0xFF. Truncate can then cut
 * the image short, like a part that stores less.
 */
#include "sim/Sfdp.h"

#include <algorithm>

namespace sim {

std::vector<uint8_t> SfdpImage(const SfdpLayout& Layout) {
  const size_t TableBytes = static_cast<size_t>(Layout.TableWords) * 4;
  // With the defaults, 9 words make 36 table bytes at 0x30, so the image is 84 bytes; 16 is the
  // floor so the header always fits.
  std::vector<uint8_t> Image(std::max<size_t>(16, Layout.TablePointer + TableBytes), 0xFF);
  for (size_t Index = 0; Index < 4; Index++) {
    Image[Index] = Index < Layout.Signature.size() ? static_cast<uint8_t>(Layout.Signature[Index]) : 0;
  }
  Image[4] = 6;     // minor revision
  Image[5] = 1;     // major revision
  Image[6] = 0;     // parameter headers minus one
  Image[7] = 0xFF;  // access protocol
  Image[8] = 0x00;  // basic flash parameter table
  Image[9] = 6;
  Image[10] = 1;
  Image[11] = Layout.TableWords;
  Image[12] = static_cast<uint8_t>(Layout.TablePointer);
  Image[13] = static_cast<uint8_t>(Layout.TablePointer >> 8);
  Image[14] = static_cast<uint8_t>(Layout.TablePointer >> 16);
  Image[15] = 0xFF;
  std::vector<uint8_t> Table(TableBytes, 0xFF);
  if (TableBytes >= 4) {
    Table[0] = Layout.EraseFlags | 0xF0;
    Table[1] = Layout.EraseInstruction;
  }
  // The density word is written only as far as the table reaches, so a one-word table holds no
  // density bytes.
  for (size_t Index = 0; Index < 4 && 4 + Index < TableBytes; Index++) {
    Table[4 + Index] = static_cast<uint8_t>(Layout.Density >> (8 * Index));
  }
  std::copy(Table.begin(), Table.end(), Image.begin() + Layout.TablePointer);
  if (Layout.Truncate != 0 && Layout.Truncate < Image.size()) Image.resize(Layout.Truncate);
  return Image;
}

}  // namespace sim
