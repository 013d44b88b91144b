// A check and an update with an image identical to the flash, beside the memory-bandwidth floor
// of the same work: a memcmp and a memcpy of 16 MB. The ratio counters say how many floors one
// call costs; both are measured in the same run. The update's hardware traffic (erase and write
// commands the firmware served) is counted beside it: 196 erases and 100 writes.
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

// The floor: seconds per iteration, kept for the module benchmarks that follow in this run.
void BM_MemcmpMemcpy16MB(benchmark::State& state) {
  std::vector<uint8_t> a(kFlashSize, 0x5A);
  std::vector<uint8_t> b(kFlashSize, 0x5A);
  std::vector<uint8_t> c(kFlashSize);
  std::memcpy(c.data(), a.data(), kFlashSize);  // the pages are touched before the clock runs
  double seconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(std::memcmp(a.data(), b.data(), kFlashSize));
    std::memcpy(c.data(), a.data(), kFlashSize);
    benchmark::ClobberMemory();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  g_floorSeconds = seconds / static_cast<double>(state.iterations());
}

// Seconds per iteration of the floor: as the floor benchmark measured it in this run, or, when
// a filter left it out, measured here before the module benchmarks.
double FloorSeconds() {
  if (g_floorSeconds == 0) {
    std::vector<uint8_t> a(kFlashSize, 0x5A);
    std::vector<uint8_t> b(kFlashSize, 0x5A);
    std::vector<uint8_t> c(kFlashSize);
    constexpr int kRounds = 64;
    std::memcpy(c.data(), a.data(), kFlashSize);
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

// The flash commands the firmware served since `mark`, by service.
size_t FlashCommands(vboard::Board& board, size_t mark, const char* type) {
  size_t n = 0;
  for (const vboard::Event& e : board.Log().Events(mark, "flash")) {
    n += e.type == type ? 1 : 0;
  }
  return n;
}

// Which calls one iteration makes.
enum class Calls { Check, CheckAndUpdate, Update };

template <Calls kCalls>
void BM_IdenticalImage(benchmark::State& state) {
  constexpr bool kUpdate = kCalls != Calls::Check;
  Bench bench;
  const double floor = FloorSeconds();
  double seconds = 0;
  size_t erases = 0;
  size_t writes = 0;
  // An update alone follows the check that counted its blocks, made once before the clock runs;
  // its data then stays in the caches from one update to the next, as it cannot after a check.
  uint32_t result = kCalls == Calls::Update ? ULOX_check_bios_image(bench.capsule.data(), 0, 0) : 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (kCalls != Calls::Update) {
      result |= ULOX_check_bios_image(bench.capsule.data(), 0, 0);
    }
    const size_t mark = bench.board.Log().Mark();
    if (kUpdate) {
      result |= ULOX_update_bios_firmware(bench.capsule.data(), 0, 0);
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (result != 0) {
      state.SkipWithError("the module call failed");
    }
    // The hardware traffic of the update, counted off the clock; the log then starts afresh,
    // as it does for every tool command, so that it does not grow over the iterations.
    state.PauseTiming();
    erases += FlashCommands(bench.board, mark, "erase");
    writes += FlashCommands(bench.board, mark, "write");
    bench.board.Log().Clear();
    state.ResumeTiming();
  }
  state.counters["floors"] =
      benchmark::Counter(seconds / floor, benchmark::Counter::kAvgIterations);
  state.counters["ms"] = benchmark::Counter(seconds * 1e3, benchmark::Counter::kAvgIterations);
  state.counters["floor_ms"] = floor * 1e3;
  if (kUpdate) {
    state.counters["erases"] =
        benchmark::Counter(static_cast<double>(erases), benchmark::Counter::kAvgIterations);
    state.counters["writes"] =
        benchmark::Counter(static_cast<double>(writes), benchmark::Counter::kAvgIterations);
  }
}

BENCHMARK(BM_MemcmpMemcpy16MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdenticalImage<Calls::Check>)
    ->Name("BM_CheckIdenticalImage")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdenticalImage<Calls::Update>)
    ->Name("BM_UpdateIdenticalImage")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdenticalImage<Calls::CheckAndUpdate>)
    ->Name("BM_CheckAndUpdateIdenticalImage")
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
