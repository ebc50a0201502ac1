// The simulated screens as pictures: each character cell drawn from a small built-in font, the
// screens one below the other, written as a PNG file (libpng).
#pragma once

#include <string>
#include <vector>

#include "tool/report/Report.h"

namespace pctool {

inline constexpr int kCellWidth = 8;
inline constexpr int kCellHeight = 16;

// Grey levels (0 black, 255 white), Width x Height, one byte a pixel, rows top to bottom.
struct Picture {
  int Width = 0;
  int Height = 0;
  std::vector<uint8_t> Pixels;
};

// The screens stacked, each below a title bar naming it; characters outside printable ASCII are
// drawn as a box.
Picture DrawScreens(const std::vector<ScreenView>& Screens);

// Writes the picture as an 8-bit greyscale PNG; an error text, empty on success.
std::string WritePng(const Picture& P, const std::string& File);

}  // namespace pctool
