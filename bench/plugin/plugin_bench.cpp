// The plug-in's attach, and what the host's callback path costs over a direct virtual call.
#include <benchmark/benchmark.h>

#include <chrono>

#include "board/board.h"
#include "core/plugin.h"
#include "core/plugin_state.h"
#include "core/registry.h"
#include "host/zolin/zolin.h"

namespace {

// Both resets run before the entry call, so a repeated attach does not build on the one before it.
// Their cost is part of what BM_Attach times.
void Attach() {
  ResetPluginState();
  Zolin_Forget();
  PluginEntry(nullptr, PLUGIN_PROCESS_ATTACH, nullptr);
}

void BM_Attach(benchmark::State& state) {
  vboard::Board board{vboard::Profile::Default()};
  vboard::ActiveBoardGuard guard{board};
  for (auto _ : state) {
    Attach();
    // The logs are emptied off the clock, so they do not grow from one iteration to the next.
    state.PauseTiming();
    board.Debug().Clear();
    board.Log().Clear();
    state.ResumeTiming();
  }
  state.counters["items"] = static_cast<double>(ItemBuildRecord.count);
}
BENCHMARK(BM_Attach);

// Slot 0 holds the general group's marker, a C_CONST_ITEM; it is registered first.
constexpr uint32_t kMarkerSlot = 0;
// The direct path finds the item by slot, the callback path by host index. Both constants must
// lead to the same item, or the two timings cannot be compared.
constexpr uint32_t kMarkerIndex = 0;

void BM_GetItem_DirectVirtual(benchmark::State& state) {
  vboard::Board board{vboard::Profile::Default()};
  vboard::ActiveBoardGuard guard{board};
  Attach();
  C_ITEM* item = ItemInSlot(kMarkerSlot);
  ItemStatus status{};
  for (auto _ : state) {
    // Makes the compiler treat the pointer as possibly changed, so it cannot resolve the virtual
    // call once and reuse the result.
    benchmark::DoNotOptimize(item);
    item->GetItem(&status);
    benchmark::DoNotOptimize(status);
  }
}
BENCHMARK(BM_GetItem_DirectVirtual);

void BM_GetItem_HostCallback(benchmark::State& state) {
  vboard::Board board{vboard::Profile::Default()};
  vboard::ActiveBoardGuard guard{board};
  Attach();
  ItemStatus status{};
  for (auto _ : state) {
    benchmark::DoNotOptimize(Zolin_Get(kMarkerIndex, &status));
  }
}
BENCHMARK(BM_GetItem_HostCallback);

// Both paths timed in the same run; the counter is the callback path's cost in direct calls.
void BM_GetItem_CallbackOverDirect(benchmark::State& state) {
  vboard::Board board{vboard::Profile::Default()};
  vboard::ActiveBoardGuard guard{board};
  Attach();
  C_ITEM* item = ItemInSlot(kMarkerSlot);
  ItemStatus status{};
  // Each pass reads the clock three times for 8192 calls, so the clock's own cost hardly shows.
  constexpr int kCalls = 4096;
  double direct = 0;
  double callback = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kCalls; ++i) {
      benchmark::DoNotOptimize(item);
      item->GetItem(&status);
      benchmark::DoNotOptimize(status);
    }
    auto t1 = std::chrono::steady_clock::now();
    for (int i = 0; i < kCalls; ++i) {
      benchmark::DoNotOptimize(Zolin_Get(kMarkerIndex, &status));
    }
    auto t2 = std::chrono::steady_clock::now();
    // Times are summed before dividing, so longer passes weigh more: direct 10 and 20 with
    // callback 30 and 40 gives 70 / 30 = 2.33, not the mean ratio 2.5.
    direct += std::chrono::duration<double>(t1 - t0).count();
    callback += std::chrono::duration<double>(t2 - t1).count();
  }
  // A direct total of zero reports 0 instead of dividing by it.
  state.counters["callback_over_direct"] = direct > 0 ? callback / direct : 0;
}
BENCHMARK(BM_GetItem_CallbackOverDirect);

}  // namespace

BENCHMARK_MAIN();
