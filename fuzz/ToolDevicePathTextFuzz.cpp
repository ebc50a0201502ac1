// The tool's device-path text, both ways, on arbitrary input. As bytes (a variable's contents):
// a path the printer accepts must read back from its text to the same bytes. As text (a scenario
// field): a path the parser accepts must print, and the print must read back to the same bytes.
// Inputs are exact-size heap copies, so a read past them is caught.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "tool/devicepath/DevicePathText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  std::unique_ptr<uint8_t[]> Copy(new uint8_t[Size ? Size : 1]);
  if (Size != 0) std::memcpy(Copy.get(), Data, Size);
  std::vector<uint8_t> Bytes(Copy.get(), Copy.get() + Size);

  if (auto Text = pctool::DevicePathToText({Copy.get(), Size})) {
    auto Back = pctool::ParseDevicePathText(*Text);
    // The lone end node prints as empty text, which names no path.
    if (!Text->empty() && (!Back || *Back != Bytes)) std::abort();
  }

  std::string_view Text(reinterpret_cast<const char*>(Copy.get()), Size);
  if (auto Parsed = pctool::ParseDevicePathText(Text)) {
    auto Printed = pctool::DevicePathToText(*Parsed);
    if (!Printed) std::abort();
    auto Again = pctool::ParseDevicePathText(*Printed);
    if (!Again || *Again != *Parsed) std::abort();
  }
  return 0;
}
