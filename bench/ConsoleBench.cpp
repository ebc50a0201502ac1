// Cost of the console-variable edits on lists of 1 to 16,384 instances (the variables persist and
// the operating system may fill them, so their size is outside input: each edit should grow
// linearly with it), and of starting the text-output binding on a display of a four-output
// graphics adapter.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include "support/Console.h"

using namespace sim;

namespace {

// A list of N distinct keyboard paths; the path edited is the last one (the walk's worst case).
DevicePath Keyboard(int Index) {
  return PciRoot(0) / Pci(0x14, 0) / Usb(static_cast<uint8_t>(Index >> 8), 0) /
         Usb(static_cast<uint8_t>(Index & 0xFF), 0);
}

std::vector<uint8_t> ListOf(int N) {
  std::vector<uint8_t> Bytes;
  for (int Index = 0; Index < N; Index++) {
    const std::vector<uint8_t> One = Keyboard(Index).Bytes();
    Bytes.insert(Bytes.end(), One.begin(), One.end());
    // Every end node but the last separates instances.
    if (Index + 1 < N) Bytes[Bytes.size() - 3] = END_INSTANCE_DEVICE_PATH_SUBTYPE;
  }
  return Bytes;
}

void EditBench(benchmark::State& State, ConsoleVarOp Op) {
  // The simulator's pool sits on the C library's heap, which would hand out blocks over 128 KiB
  // as fresh mappings and fault in every page of each one: a host cost a firmware pool does not
  // have, and at 16,384 instances it would outweigh the edit itself.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  ConsoleRig Rig;
  const int N = static_cast<int>(State.range(0));
  const std::vector<uint8_t> Bytes = ListOf(N);
  // Check and delete look for the last instance; append adds a path not listed.
  const DevicePath Path = Op == VarAppend ? paths::Serial() : Keyboard(N - 1);
  const std::vector<uint8_t> PathBytes = Path.Bytes();
  // The largest lists exceed the store's default limit; the write is part of what is measured.
  Rig.Firmware.SetMaximumVariableSize(Bytes.size() + PathBytes.size());
  for (auto _ : State) {
    State.PauseTiming();
    SetVarBytesOn(Rig.Firmware, u"ConOutDev", Bytes);
    Rig.Firmware.ClearCalls();
    State.ResumeTiming();
    benchmark::DoNotOptimize(EditConsoleVariable(
        u"ConOutDev", reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(PathBytes.data()), Op));
  }
  State.SetComplexityN(N);
}

void BM_EditCheck(benchmark::State& State) { EditBench(State, VarCheck); }
void BM_EditAppend(benchmark::State& State) { EditBench(State, VarAppend); }
void BM_EditDelete(benchmark::State& State) { EditBench(State, VarDelete); }
// Growth from 8 to 64 instances should stay within x10 and from 1,024 to 16,384 within x20.
BENCHMARK(BM_EditCheck)->Arg(1)->Arg(8)->Arg(64)->Arg(1024)->Arg(16384);
BENCHMARK(BM_EditAppend)->Arg(1)->Arg(8)->Arg(64)->Arg(1024)->Arg(16384);
BENCHMARK(BM_EditDelete)->Arg(1)->Arg(8)->Arg(64)->Arg(1024)->Arg(16384);

void BM_TextOutStartStopFourOutputs(benchmark::State& State) {
  ConsoleRig Rig;
  Device& Gpu = Rig.Devices.AddGraphicsAdapter(
      paths::Gpu(), {AcpiAdr(0x80010100), AcpiAdr(0x80010200), AcpiAdr(0x80010300),
                     AcpiAdr(0x80010400)});
  EFI_HANDLE Display = Gpu.Child(0).AttachTextDisplay().Handle();
  SetVarOn(Rig.Firmware, u"ConOut", paths::Output(0x80010100));
  for (auto _ : State) {
    benchmark::DoNotOptimize(TextOutBinding.Start(&TextOutBinding, Display, nullptr));
    TextOutBinding.Stop(&TextOutBinding, Display, 0, nullptr);
    State.PauseTiming();
    Rig.Firmware.ClearCalls();
    State.ResumeTiming();
  }
}
BENCHMARK(BM_TextOutStartStopFourOutputs);

}  // namespace
