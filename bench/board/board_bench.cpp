// What a driver call costs the board, and what an open mapping of a device region adds to it:
// every call compares the mapping's shadow with what the board last put there and refreshes it.
// The baseline is the same port read with nothing mapped, measured in the same run; the
// mapping cases map one 4 KB page (the code maps a page per register access) and, for the
// bound, a whole PCI bus's configuration space (1 MB).
#include <benchmark/benchmark.h>

#include "board/board.h"
#include "platform/driver.h"

namespace {

constexpr uint64_t kPciWindow = 0xC0000000;
constexpr uint64_t kRam = 0x7EF00000;

void PortRead(benchmark::State& state, PhysAddr physical, uint32_t length) {
  vboard::Board board{vboard::Profile::Default()};
  vboard::ActiveBoardGuard guard{board};
  DriverHandle h = 0;
  void* linear = length ? MapPhysToLin(physical, length, &h) : nullptr;
  uint32_t value = 0;
  for (auto _ : state) {
    GetPortVal(0x71, &value, 1);
    benchmark::DoNotOptimize(value);
    if (board.Log().Entries().size() > 100000) {
      board.Log().Clear();
    }
  }
  if (linear) {
    UnmapPhysicalMemory(h, linear);
  }
  state.counters["bytes_compared_per_call"] =
      length && physical == kPciWindow ? static_cast<double>(length) : 0;
}

void NothingMapped(benchmark::State& state) {
  PortRead(state, 0, 0);
}
void RamPageMapped(benchmark::State& state) {
  PortRead(state, kRam, 0x1000);
}
void DevicePageMapped(benchmark::State& state) {
  PortRead(state, kPciWindow, 0x1000);
}
void DeviceBusMapped(benchmark::State& state) {
  PortRead(state, kPciWindow, 0x100000);
}

BENCHMARK(NothingMapped);
BENCHMARK(RamPageMapped);
BENCHMARK(DevicePageMapped);
BENCHMARK(DeviceBusMapped);

}  // namespace

BENCHMARK_MAIN();
