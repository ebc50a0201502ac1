// AsciiFormat against the C library's snprintf, side by side, on the formats the driver uses and
// on the common conversions. Each pair first checks that both produce the same text: the engine
// prints upper-case hexadecimal, emits "\r\n" for "\n\r", and treats a string precision as a
// minimum width too, so the snprintf formats are chosen to match.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/Print.h"

namespace {

// Large enough for every output below; the longest, the post-code line, is about thirty characters
// with its terminator.
constexpr size_t BufferSize = 64;

// Only the engine benchmark calls this, once before timing, so a pair whose outputs differ reports
// an error instead of a timing.
bool SameText(const char* Engine, const char* Library, benchmark::State& State) {
  if (std::strcmp(Engine, Library) != 0) {
    State.SkipWithError(
        (std::string("outputs differ: '") + Engine + "' vs '" + Library + "'").c_str());
    return false;
  }
  return true;
}

}  // namespace

// Expands to two registered benchmarks with the same arguments; ClobberMemory after each call
// keeps the buffer writes from being dropped, so both sides pay for storing their text.
#define PRINT_PAIR(Name, EngineFormat, LibraryFormat, ...)                                      \
  static void BM_AsciiFormat_##Name(benchmark::State& State) {                                  \
    char Engine[BufferSize];                                                                    \
    char Library[BufferSize];                                                                   \
    AsciiFormat(Engine, BufferSize, EngineFormat, __VA_ARGS__);                                 \
    std::snprintf(Library, BufferSize, LibraryFormat, __VA_ARGS__);                             \
    if (!SameText(Engine, Library, State)) return;                                              \
    for (auto _ : State) {                                                                      \
      benchmark::DoNotOptimize(AsciiFormat(Engine, BufferSize, EngineFormat, __VA_ARGS__));     \
      benchmark::ClobberMemory();                                                               \
    }                                                                                           \
  }                                                                                             \
  static void BM_Snprintf_##Name(benchmark::State& State) {                                     \
    char Library[BufferSize];                                                                   \
    for (auto _ : State) {                                                                      \
      benchmark::DoNotOptimize(std::snprintf(Library, BufferSize, LibraryFormat, __VA_ARGS__)); \
      benchmark::ClobberMemory();                                                               \
    }                                                                                           \
  }                                                                                             \
  BENCHMARK(BM_AsciiFormat_##Name);                                                             \
  BENCHMARK(BM_Snprintf_##Name)

// Longer than the precision 5, so both sides cut it to "conso".
static const char LongText[] = "console manager";
// Shorter than the precision, so the engine's minimum-width reading pads it to five, matched by
// snprintf's "%5.5s" giving three spaces then "ab".
static const char ShortText[] = "ab";

PRINT_PAIR(Date, "%02d/%02d/%04d", "%02d/%02d/%04d", 5, 23, 2023);
PRINT_PAIR(Time, "%02d:%02d:%02d", "%02d:%02d:%02d", 9, 7, 42);
// Lower-case %02x on the engine side still prints "A5" to match snprintf's %02X, and its "\n\r"
// comes out as "\r\n".
PRINT_PAIR(PostCode, "TraceHub : POSTCODE=<%02x>\n\r", "TraceHub : POSTCODE=<%02X>\r\n", 0xA5);
PRINT_PAIR(PaddedDecimal, "%8d", "%8d", 123456);
// snprintf puts the sign before the zero fill, "-0004242"; the pair is timed only when the engine
// agrees.
PRINT_PAIR(ZeroFilledDecimal, "%08d", "%08d", -4242);
PRINT_PAIR(Hex, "%x", "%X", 0xDEADBEEFu);
PRINT_PAIR(ZeroFilledHex, "%08X", "%08X", 0xBEEFu);
PRINT_PAIR(StringPrecisionCaps, "%.5a", "%5.5s", LongText);
PRINT_PAIR(StringPrecisionPads, "%.5a", "%5.5s", ShortText);
