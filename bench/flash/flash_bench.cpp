// A check and an update with an image identical to the flash, beside the memory-bandwidth floor
// of the same work: a memcmp and a memcpy of 16 MB. The ratio counters say how many floors one
// call costs; both are measured in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "board/board.h"
#include "board/firmware/flash.h"
#include "flash/orveflash.h"
#include "platform/acpi.h"

namespace {

constexpr size_t kFlashSize = 0x1000000;

struct Bench {
  Bench() : board(vboard::Profile::Default()), guard(board) {
    orveflash::ResetFlashModule();
    ResetAcpiCaches();
    const auto& flash = board.Find<vboard::FlashFirmware>()->Chip().Bytes();
    capsule.assign(orveflash::kCapsuleSize, 0);
    std::memcpy(capsule.data(), orveflash::kCapsuleGuid, 16);
    const uint32_t header = orveflash::kCapsuleHeaderSize;
    const uint32_t size = orveflash::kCapsuleSize;
    std::memcpy(capsule.data() + 16, &header, 4);
    std::memcpy(capsule.data() + 24, &size, 4);
    capsule[29] = 0x10;
    std::memcpy(capsule.data() + header, flash.data(), kFlashSize);
    ULOX_caller_id = 0x0100;
  }
  ~Bench() { orveflash::ResetFlashModule(); }
  vboard::Board board;
  vboard::ActiveBoardGuard guard;
  std::vector<uint8_t> capsule;
};

double g_floorSeconds = 0;

void BM_MemcmpMemcpy16MB(benchmark::State& state) {
  std::vector<uint8_t> a(kFlashSize, 0x5A);
  std::vector<uint8_t> b(kFlashSize, 0x5A);
  std::vector<uint8_t> c(kFlashSize);
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::memcmp(a.data(), b.data(), kFlashSize));
    std::memcpy(c.data(), a.data(), kFlashSize);
    benchmark::ClobberMemory();
  }
}

// Seconds per iteration of the floor, measured once in this run before the module benchmarks.
double FloorSeconds() {
  if (g_floorSeconds == 0) {
    std::vector<uint8_t> a(kFlashSize, 0x5A);
    std::vector<uint8_t> b(kFlashSize, 0x5A);
    std::vector<uint8_t> c(kFlashSize);
    constexpr int kRounds = 8;
    std::memcpy(c.data(), a.data(), kFlashSize);  // the pages are touched before the clock runs
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds; ++i) {
      benchmark::DoNotOptimize(std::memcmp(a.data(), b.data(), kFlashSize));
      std::memcpy(c.data(), a.data(), kFlashSize);
      benchmark::ClobberMemory();
    }
    g_floorSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / kRounds;
  }
  return g_floorSeconds;
}

template <bool kUpdate>
void BM_IdenticalImage(benchmark::State& state) {
  Bench bench;
  const double floor = FloorSeconds();
  double seconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    uint32_t result = ULOX_check_bios_image(bench.capsule.data(), 0, 0);
    if (kUpdate) {
      result |= ULOX_update_bios_firmware(bench.capsule.data(), 0, 0);
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (result != 0) {
      state.SkipWithError("the module call failed");
    }
  }
  state.counters["floors"] =
      benchmark::Counter(seconds / floor, benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_MemcmpMemcpy16MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdenticalImage<false>)->Name("BM_CheckIdenticalImage")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdenticalImage<true>)
    ->Name("BM_CheckAndUpdateIdenticalImage")
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
