// Cost of the console-variable edits on lists of 1, 8 and 64 instances, and of starting the
// text-output binding on a display of a four-output graphics adapter.
#include <benchmark/benchmark.h>

#include "support/Console.h"

using namespace sim;

namespace {

// A list of N distinct keyboard paths; the path edited is the last one (the walk's worst case).
DevicePath ListOf(int N) {
  DevicePath List = PciRoot(0) / Pci(0x14, 0) / Usb(0, 0) / Usb(1, 0);
  for (int Index = 1; Index < N; Index++) {
    List = List + (PciRoot(0) / Pci(0x14, 0) / Usb(static_cast<uint8_t>(Index / 16), 0) /
                   Usb(static_cast<uint8_t>(Index % 16), 0));
  }
  return List;
}

void EditBench(benchmark::State& State, ConsoleVarOp Op) {
  ConsoleRig Rig;
  const int N = static_cast<int>(State.range(0));
  const DevicePath List = ListOf(N);
  // Check and delete look for the last instance; append adds a path not listed.
  const DevicePath Path = Op == VarAppend ? paths::Serial() : List.Instance(List.InstanceCount() - 1);
  const std::vector<uint8_t> Bytes = List.Bytes(), PathBytes = Path.Bytes();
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
BENCHMARK(BM_EditCheck)->Arg(1)->Arg(8)->Arg(64);
BENCHMARK(BM_EditAppend)->Arg(1)->Arg(8)->Arg(64);
BENCHMARK(BM_EditDelete)->Arg(1)->Arg(8)->Arg(64);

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
