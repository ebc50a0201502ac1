// `pcon boot --gdb [PORT]`: source-level debugging of the driver in real firmware. QEMU's gdb
// server listens on 127.0.0.1; the harness loads the driver, says where, and waits; the tool then
// prints the gdb commands that attach, load the debug variant's symbols at that address and let
// the harness go on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace pctool {

inline constexpr uint16_t kDefaultGdbPort = 1234;

// What the harness says once it has loaded the driver ("PCE2E-GDB base=... size=... release=...").
struct GdbLoad {
  uint64_t Base = 0;     // where the firmware placed the image
  uint64_t Size = 0;
  uint64_t Release = 0;  // the byte a debugger sets to let the harness start the driver
};
std::optional<GdbLoad> ParseGdbLoadLine(const std::string& Line);

// The symbol file for a boot: checked before anything boots.
struct GdbSymbols {
  std::filesystem::path File;  // the debug variant
  uint64_t ImageBase = 0;      // the base its addresses are linked for
  std::filesystem::path Sources;
};

// Whether the debug variant describes the image to boot (the same code and data at the same
// addresses), and that the port is free on 127.0.0.1. The symbols, or nothing after one line on Why.
std::optional<GdbSymbols> PrepareGdb(const std::filesystem::path& Booted, const std::filesystem::path& SymbolFile,
                                     const std::filesystem::path& Sources, uint16_t Port, std::string& Why);

// The lines that say where the driver is and the gdb commands to type, each command on a line of
// its own indented by two blanks.
std::string GdbInstructions(const GdbLoad& Load, const GdbSymbols& Symbols, uint16_t Port);

}  // namespace pctool
