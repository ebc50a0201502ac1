// The tool's reader of LAVA job logs (pcon lava --results) on arbitrary text: it must never read
// past the input, and what it returns must hold together: every report line it kept starts with
// the report prefix and ends its line, and there are no more test cases than lines.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "tool/boot/Lava.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  std::unique_ptr<char[]> Copy(new char[Size ? Size : 1]);
  if (Size != 0) std::memcpy(Copy.get(), Data, Size);
  const std::string_view Text(Copy.get(), Size);
  const pctool::LavaLog Log = pctool::ReadLavaLog(Text);
  size_t Lines = 1;
  for (char C : Text) Lines += C == '\n';
  if (Log.Entries > Lines || Log.Cases.size() > Lines) std::abort();
  size_t At = 0;
  while (At < Log.Records.size()) {
    if (Log.Records.compare(At, 6, "PCE2E ") != 0) std::abort();
    const size_t End = Log.Records.find('\n', At);
    if (End == std::string::npos) std::abort();
    At = End + 1;
  }
  return 0;
}
