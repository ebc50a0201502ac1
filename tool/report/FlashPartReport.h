// The report's flash and diagnostics sections: the SPI controller's set-up, the flash-part
// identification walk candidate by candidate, the post codes emitted with the on-screen debug
// code, and the text console as the run left it. Rendered as text and as JSON beside the rest of
// the platform report (schema in docs/report.md).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace pctool {

// Something a run in real firmware cannot see, at the report's JSON path, and why. The report
// says so where the section would otherwise stand empty.
struct Unobserved {
  std::string Where;  // "chain.initialisers", "platform.diagnostics.postCodes.port80"
  std::string Why;
};
// The reason recorded for Where, or none.
const Unobserved* FindUnobserved(const std::vector<Unobserved>& List, const std::string& Where);
// "  <Label>: not observed in real firmware: <why>\n"
std::string UnobservedLine(const std::string& Label, const Unobserved& Gap);

struct SpiControllerReading {
  bool Fitted = false;          // a controller model answers at 00:1F.5
  std::string Function;         // "vendor 0x8086, register-block base register 0xFED1F000"
  std::optional<uint64_t> SpiBar;  // none: the driver left it 0 (not programmed)
  std::string Descriptor;       // "2 components: 16 MiB + 8 MiB; BIOS region from 0x300000"
  std::optional<uint32_t> MappedBase;  // the BiosRegionMappedBase the driver wrote
  std::string WriteStatus;      // the configuration database's answer to that write
  std::string Outcome;          // one sentence
  bool SpiFlashProtocol = false;  // the driver located the SPI flash protocol
};

struct FlashCandidateReading {
  std::string Token;      // "0x200", "0x12345678 (generic)"
  std::string Interface;  // "spi", "parallel-unlock", "type 7"
  std::string Identifier; // "0xEF4017", "by SFDP", "-"
  std::vector<std::string> Probe;  // what was read and answered, in order
  std::string Result;     // the probe's status, or "passed over"
  bool Identified = false;
};

struct FlashPartReading {
  std::string Fitted;       // "SPI part 0xEF4018, SFDP: standard tables"
  std::string List;         // "3 parts listed (0x100, 0x200, 0x300) and the generic part"
  std::string RememberedBefore;
  std::vector<FlashCandidateReading> Walk;
  std::string Remembered;   // the token written back, with the database's answer
  std::string Identified;   // the active device record, in words
};

struct PostCodeReading {
  std::vector<uint32_t> Codes;  // values written to port 0x80, in order
  std::optional<uint8_t> Cmos73;
  bool MarkerHob = false;
  std::string DebugCode;     // "H19DebugCode = 0x11: on, screen modes switched"
  std::vector<std::string> Screen;  // the display's effects: hook calls, mode changes
};

struct ConsoleReading {
  std::string Name;   // "text console (ConOut)"
  int Mode = 0;
  int Columns = 0;
  int Rows = 0;
  std::vector<std::string> Lines;  // every row, trailing blanks removed
  std::string Graphics;            // "mode 1: 1024x768", or empty without a graphics output
};

struct FlashDiagnosticsReport {
  SpiControllerReading Controller;
  FlashPartReading Part;
  PostCodeReading PostCodes;
  std::optional<ConsoleReading> Console;
  // Real firmware only: what it cannot show here (paths under platform.diagnostics).
  std::vector<Unobserved> NotObserved;
};

std::string RenderFlashDiagnosticsText(const FlashDiagnosticsReport& R, bool Colour);
nlohmann::ordered_json RenderFlashDiagnosticsJson(const FlashDiagnosticsReport& R);

}  // namespace pctool
