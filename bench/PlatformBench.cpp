// Identifier lookups in the flash device map (every lookup re-walks the map and re-hashes every
// identifier-keyed region it passes), and the start-up chain from load to ready in host time and
// in the simulator's virtual time.
#include <benchmark/benchmark.h>

#include <optional>

#include "flash/FlashMap.h"
#include "host/DriverHost.h"
#include "sim/FlashDeviceMap.h"
#include "sim/HashService.h"
#include "sim/Pit8254.h"
#include "support/Module.h"

namespace {

constexpr size_t RegionBytes = 4096;

// N identifier-keyed regions of 4 KiB for platform 0, region identifiers 1 to N; the lookup asks
// for the last one, the walk's worst case.
void BM_FlashRegionById(benchmark::State& State) {
  const int N = static_cast<int>(State.range(0));
  sim::Firmware Firmware;
  ModuleStateReset();
  ModuleSystemTable = Firmware.SystemTable();
  ModuleBootServices = Firmware.BootServices();
  sim::ConfigDatabase Config;
  Config.Install(Firmware);
  sim::HashService Hash;
  Hash.Install(Firmware);
  std::vector<sim::FlashRegion> Regions;
  for (int Index = 1; Index <= N; Index++) {
    sim::FlashRegion R;
    R.Type = IdKeyedRegionTypeGuid;
    R.Identity = sim::FlashDeviceMap::IdKeyedIdentity(0, static_cast<uint16_t>(Index));
    R.Contents.assign(RegionBytes, static_cast<uint8_t>(Index));
    Regions.push_back(std::move(R));
  }
  sim::FlashDeviceMap Map(std::move(Regions));
  Map.Publish(Config);
  for (auto _ : State) {
    benchmark::DoNotOptimize(FlashRegionById(static_cast<UINT16>(N), 1));
  }
  if (FlashRegionById(static_cast<UINT16>(N), 1) != Map.RegionAddress(N - 1)) {
    State.SkipWithError("the lookup did not find the last region");
  }
  State.counters["hashes/lookup"] =
      static_cast<double>(Hash.HashCalls()) / static_cast<double>(State.iterations() + 1);
  State.SetComplexityN(N);
}
BENCHMARK(BM_FlashRegionById)->Arg(8)->Arg(64)->Unit(benchmark::kMicrosecond);

// Load to ready: the whole chain (the 8254 window included) and the driver-model publication.
void BM_StartUp(benchmark::State& State) {
  uint64_t VirtualNs = 0;
  for (auto _ : State) {
    State.PauseTiming();
    sim::Firmware Firmware;
    sim::Pit8254 Timer(Firmware);
    const uint64_t Before = Firmware.NowNanoseconds();
    State.ResumeTiming();
    host::LoadAndStartDriver(Firmware);
    State.PauseTiming();
    VirtualNs = Firmware.NowNanoseconds() - Before;
    State.ResumeTiming();
  }
  State.counters["virtual_us"] = static_cast<double>(VirtualNs) / 1000.0;
}
BENCHMARK(BM_StartUp)->Unit(benchmark::kMicrosecond);

}  // namespace
