// The overclocking mailbox in board terms: board milliseconds and MSR accesses per voltage
// read, voltage write and ratio apply, beside the least the protocol allows. A transaction is
// at least a poll, the write, a poll and two readings (5 MSR accesses) and 10 ms of settle plus
// one 1 ms poll per wait; a voltage read is one transaction, a voltage write four (FIVR read and
// write, VF read and write, plus the unlock register), a ratio apply two (VF read and write, plus
// the ratio-limit register read and write and the unlock register).
#include <benchmark/benchmark.h>

#include "board/board.h"
#include "core/plugin_state.h"
#include "core/registry.h"
#include "host/zolin/zolin.h"

namespace {

namespace logged = vboard::logged;

constexpr double kTransactionMs = 10 + 2 * 1;
constexpr double kTransactionMsrs = 5;

struct Minimum {
  double transactions;
  double otherMsrs;
};

class Bench {
 public:
  Bench() {
    ResetPluginState();
    Zolin_Forget();
    RunGroupChain(OverclockingChain);
  }
  ~Bench() {
    ResetPluginState();
    Zolin_Forget();
  }

  template <class Op>
  void Run(benchmark::State& state, Minimum minimum, Op op) {
    double boardMs = 0;
    double msrs = 0;
    double commands = 0;
    for (auto _ : state) {
      state.PauseTiming();
      board.Log().Clear();
      const uint64_t start = board.Clock().Now();
      state.ResumeTiming();
      op();
      state.PauseTiming();
      boardMs += static_cast<double>(board.Clock().Now() - start);
      msrs += static_cast<double>(board.Log().Count<logged::MsrRead>() +
                                  board.Log().Count<logged::MsrWrite>());
      commands += static_cast<double>(board.Log().Events(0, "oc_mailbox").size());
      state.ResumeTiming();
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["board_ms"] = boardMs / n;
    state.counters["board_ms_min"] = minimum.transactions * kTransactionMs;
    state.counters["msr"] = msrs / n;
    state.counters["msr_min"] = minimum.transactions * kTransactionMsrs + minimum.otherMsrs;
    state.counters["transactions"] = commands / n;
    state.counters["transactions_min"] = minimum.transactions;
  }

  vboard::Board board{vboard::Profile::Default()};
  vboard::ActiveBoardGuard guard{board};
};

constexpr uint32_t kCoreVoltage = 33;
constexpr uint32_t kPerfSelect = 26;
constexpr uint32_t kPerfRatio = 29;

void BM_VoltageRead(benchmark::State& state) {
  Bench bench;
  uint32_t words[22] = {};
  bench.Run(state, {1, 0}, [&] {
    ItemStatus status{};
    status.bufferSize = sizeof words;
    status.buffer = words;
    ItemInSlot(kCoreVoltage)->GetItem(&status);
    benchmark::DoNotOptimize(status);
  });
}
BENCHMARK(BM_VoltageRead);

void BM_VoltageWrite(benchmark::State& state) {
  Bench bench;
  uint32_t list[] = {0, 949, 1, 50, 2, 1, 0xFFFFFFFF};
  bench.Run(state, {4, 1}, [&] {
    ItemStatus status{};
    status.bufferSize = sizeof list;
    status.buffer = list;
    ItemInSlot(kCoreVoltage)->SetItem(&status);
    benchmark::DoNotOptimize(status);
  });
}
BENCHMARK(BM_VoltageWrite);

void BM_RatioApply(benchmark::State& state) {
  Bench bench;
  ItemStatus select{};
  select.value = 0;
  SlotSetItem(kPerfSelect, &select);
  ItemStatus stage{};
  stage.value = 20;
  stage.operation = 0x02;
  SlotSetItem(kPerfRatio, &stage);
  select.value = 0xFF;
  SlotSetItem(kPerfSelect, &select);
  bench.Run(state, {2, 3}, [&] {
    ItemStatus status{};
    status.operation = 0x02;
    SlotSetItem(kPerfRatio, &status);
    benchmark::DoNotOptimize(status);
  });
}
BENCHMARK(BM_RatioApply);

}  // namespace

BENCHMARK_MAIN();
