/*
 * Checks before a boot that the debug variant's symbols fit the image to boot and that QEMU's gdb
 * server can take the loopback port, then, once the harness reports where it loaded the driver,
 * turns that report into gdb commands. ParseGdbLoadLine reads the base, size and release address
 * from a console line. PrepareGdb gives the symbol file's absolute path and linked base.
 * GdbInstructions needs both results, so PrepareGdb's must be kept until the load line arrives. No
 * state is shared between the calls.
 */
#include "tool/boot/BootGdb.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "tool/boot/PeSections.h"
#include "tool/text/Text.h"

namespace pctool {
namespace {

std::string GdbHex(uint64_t Value) {
  char Text[24];
  // Uppercase hex with a "0x" prefix and no padding: 0x140000000 prints as "0x140000000". The 24
  // bytes hold "0x", at most 16 digits and the terminator.
  std::snprintf(Text, sizeof Text, "0x%llX", static_cast<unsigned long long>(Value));
  return Text;
}

// A field "key=<16 hex digits>" of the line.
std::optional<uint64_t> HexField(const std::string& Line, const std::string& Key) {
  // The blank before the key keeps a key from matching the tail of a longer one, such as "size"
  // inside "filesize"; the caller's record begins with "PCE2E-GDB ", so the first field has its
  // blank.
  const size_t At = Line.find(" " + Key + "=");
  if (At == std::string::npos) return std::nullopt;
  // Skips the blank, the key and the '=' to the first digit.
  const size_t Start = At + Key.size() + 2;
  // The find matched the whole " key=", so Start never exceeds the length and this subtraction
  // cannot wrap.
  if (Line.size() - Start < 16) return std::nullopt;
  uint64_t Value = 0;
  for (size_t I = Start; I < Start + 16; I++) {
    const char C = Line[I];
    // Only lowercase hex digits count: "00000000000ABCDE" is rejected.
    const int Digit = C >= '0' && C <= '9' ? C - '0' : C >= 'a' && C <= 'f' ? C - 'a' + 10 : -1;
    if (Digit < 0) return std::nullopt;
    Value = Value << 4 | static_cast<uint64_t>(Digit);
  }
  // The 16 digits must end the line or be followed by a blank, so a 17-digit value is rejected
  // rather than cut short.
  if (Start + 16 != Line.size() && Line[Start + 16] != ' ') return std::nullopt;
  return Value;
}

// At most Limit bytes of a file; false when it cannot be read or is longer.
bool GdbReadAtMost(const std::filesystem::path& File, size_t Limit, std::vector<uint8_t>& Bytes) {
  std::ifstream In(File, std::ios::binary);
  if (!In) return false;
  Bytes.clear();
  char Chunk[65536];
  // A short final read sets failbit but still reports its count, so the last partial chunk is kept
  // and the next read stops the loop. Reading stops once the size passes Limit, so an oversized
  // file costs at most one extra chunk.
  while (Bytes.size() <= Limit && In.read(Chunk, sizeof Chunk).gcount() > 0) {
    Bytes.insert(Bytes.end(), Chunk, Chunk + In.gcount());
  }
  // bad() separates an I/O error from the end of the file; a file of exactly Limit bytes passes.
  return !In.bad() && Bytes.size() <= Limit;
}

constexpr size_t GdbMaxImageBytes = 64u << 20;

}  // namespace

std::optional<GdbLoad> ParseGdbLoadLine(const std::string& Line) {
  const size_t At = Line.find("PCE2E-GDB ");
  if (At == std::string::npos) return std::nullopt;
  const std::string Record = Line.substr(At);
  const auto Base = HexField(Record, "base"), Size = HexField(Record, "size"), Release = HexField(Record, "release");
  if (!Base || !Size || !Release) return std::nullopt;
  return GdbLoad{*Base, *Size, *Release};
}

std::optional<GdbSymbols> PrepareGdb(const std::filesystem::path& Booted, const std::filesystem::path& SymbolFile,
                                     const std::filesystem::path& Sources, uint16_t Port, std::string& Why) {
  std::vector<uint8_t> Image, Symbols;
  if (!GdbReadAtMost(Booted, GdbMaxImageBytes, Image)) {
    Why = Printable(Booted.string()) + ": cannot read the image to boot, or it is over 64 MiB";
    return std::nullopt;
  }
  if (!GdbReadAtMost(SymbolFile, GdbMaxImageBytes, Symbols)) {
    Why = Printable(SymbolFile.string()) + ": cannot read the debug variant (build the image-debug target), or it is over 64 MiB";
    return std::nullopt;
  }
  // LoadedContentsDiffer returns a reason only when the loaded code or data differ; that reason
  // goes into the message.
  if (const auto Differs = LoadedContentsDiffer(Image, Symbols)) {
    Why = Printable(SymbolFile.string()) + " does not describe " + Printable(Booted.string()) + " (" + *Differs +
          "): its symbols would point at the wrong code; boot this build's image, or the debug variant itself with --driver";
    return std::nullopt;
  }
  GdbSymbols Result;
  Result.File = std::filesystem::absolute(SymbolFile);
  Result.ImageBase = ReadPeImage(Symbols)->ImageBase;
  Result.Sources = Sources;

  // QEMU binds with SO_REUSEADDR; a port only waiting out an old connection is free for it too.
  const int Socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (Socket < 0) {
    Why = std::string("cannot make a socket to check the port: ") + std::strerror(errno);
    return std::nullopt;
  }
  const int On = 1;
  ::setsockopt(Socket, SOL_SOCKET, SO_REUSEADDR, &On, sizeof On);
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_port = htons(Port);
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The bind only probes the port. The socket is closed at once, so nothing holds the port until
  // QEMU binds it.
  const bool Bound = ::bind(Socket, reinterpret_cast<const sockaddr*>(&Address), sizeof Address) == 0;
  // errno is taken before close, which could overwrite it.
  const int Error = errno;
  ::close(Socket);
  if (!Bound) {
    Why = "port " + std::to_string(Port) + " on 127.0.0.1 is not free for QEMU's gdb server (" + std::strerror(Error) +
          "); give another with --gdb PORT";
    return std::nullopt;
  }
  return Result;
}

std::string GdbInstructions(const GdbLoad& Load, const GdbSymbols& Symbols, uint16_t Port) {
  // gdb places the file's sections at their linked addresses plus the offset, modulo 2^64.
  const uint64_t Offset = Load.Base - Symbols.ImageBase;
  // The unsigned offset wraps, which gdb accepts, but a negative offset is printed with a sign to
  // be readable: a base of 0x7E000000 against a linked base of 0x140000000 gives "-0xC2000000".
  const std::string SignedOffset = Load.Base >= Symbols.ImageBase ? GdbHex(Offset) : "-" + GdbHex(Symbols.ImageBase - Load.Base);
  std::ostringstream Out;
  Out << "boot: the harness loaded the driver at " << GdbHex(Load.Base) << " (" << Load.Size
      << " bytes) and waits for a debugger on 127.0.0.1:" << Port << "; in gdb:\n"
      << "  target remote 127.0.0.1:" << Port << "\n"
      << "  add-symbol-file " << Symbols.File.string() << " -o " << SignedOffset << "\n"
      << "  directory " << Symbols.Sources.string() << "\n"
      << "  set {unsigned char}" << GdbHex(Load.Release) << " = 1\n"
      << "  break TextInStart\n"
      << "  continue\n"
      << "boot: the set lets the harness start the driver; break on any driver function (or FILE:LINE) before "
         "continue; detach to let the run finish\n";
  return Out.str();
}

}  // namespace pctool
