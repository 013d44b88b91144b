// What the Super I/O, hardware-monitor and chipset-pad operations cost on the board: port
// accesses, mappings and board time per operation, beside the least the operation needs.
#include <benchmark/benchmark.h>

#include "board/board.h"
#include "core/plugin_state.h"
#include "core/registry.h"
#include "host/zolin/zolin.h"
#include "platform/gpio.h"
#include "platform/superio.h"

namespace {

namespace logged = vboard::logged;

struct Cost {
  explicit Cost(vboard::Board& b) : board(b) { Start(); }
  void Start() {
    board.Log().Clear();
    startMs = board.Clock().Now();
  }
  // Per-operation figures over `ops` operations, next to the minimum the operation implies.
  void Report(benchmark::State& state, double ops, double minimumPorts) {
    const auto& log = board.Log();
    const double ports =
        static_cast<double>(log.Count<logged::PortRead>() + log.Count<logged::PortWrite>());
    state.counters["ports_per_op"] = ports / ops;
    state.counters["ports_minimum"] = minimumPorts;
    state.counters["maps_per_op"] = static_cast<double>(log.Count<logged::Map>()) / ops;
    state.counters["map_writes_per_op"] = static_cast<double>(log.Count<logged::MapWrite>()) / ops;
    state.counters["board_ms_per_op"] = static_cast<double>(board.Clock().Now() - startMs) / ops;
  }
  vboard::Board& board;
  uint64_t startMs = 0;
};

// Runs `op` once per iteration and reports through `report(cost, ops)`, starting the count
// over whenever the access log grows large (`clearDebug`: the board's debug output too).
template <typename Op, typename Report>
void Measure(benchmark::State& state, vboard::Board& board, bool clearDebug, Op op, Report report) {
  Cost cost(board);
  double ops = 0;
  for (auto _ : state) {
    op();
    ++ops;
    if (board.Log().Entries().size() > 1u << 16) {
      state.PauseTiming();
      report(cost, ops);
      if (clearDebug) {
        board.Debug().Clear();
      }
      cost.Start();
      ops = 0;
      state.ResumeTiming();
    }
  }
  if (ops > 0) {
    report(cost, ops);
  }
}

// The plain figures of Cost::Report beside `minimumPorts`.
auto PortsReport(benchmark::State& state, double minimumPorts) {
  return [&state, minimumPorts](Cost& cost, double ops) { cost.Report(state, ops, minimumPorts); };
}

// One configuration pass: the key twice, the device select (index and data), the register
// index, the data read and the exit key: 7 port accesses.
void BM_SioRegisterRead(benchmark::State& state) {
  vboard::Board board{vboard::Profile::Default()};
  vboard::ActiveBoardGuard guard{board};
  Measure(
      state, board, false, [] { benchmark::DoNotOptimize(ReadSioRegister(0x08, 0xF1)); },
      PortsReport(state, 7));
}
BENCHMARK(BM_SioRegisterRead);

// A bank-selected register read: select (address, read, address, write), address, read.
void BM_HwmRegisterRead(benchmark::State& state) {
  vboard::Board board{vboard::Profile::Default()};
  vboard::ActiveBoardGuard guard{board};
  Measure(
      state, board, false, [] { benchmark::DoNotOptimize(ReadHwmRegister(0x0C, 0x2F)); },
      PortsReport(state, 6));
}
BENCHMARK(BM_HwmRegisterRead);

// A pad driven as an output: two read-modify-writes of one byte each, every access mapping the
// pad's page on its own: 4 mappings, 2 byte writes (1 when the level is already there), no
// port access.
void BM_PadSetOutput(benchmark::State& state) {
  vboard::Board board{vboard::Profile::Default()};
  vboard::ActiveBoardGuard guard{board};
  uint8_t level = 0;
  Measure(
      state, board, true,
      [&level] { benchmark::DoNotOptimize(SetPchGpioOutput(0x080B000D, level ^= 1)); },
      PortsReport(state, 0));
}
BENCHMARK(BM_PadSetOutput);

void BM_PadInputLevel(benchmark::State& state) {
  vboard::Board board{vboard::Profile::Default()};
  vboard::ActiveBoardGuard guard{board};
  Measure(
      state, board, true, [] { benchmark::DoNotOptimize(GetPchGpioInputLevel(0x080B000D)); },
      PortsReport(state, 0));
}
BENCHMARK(BM_PadInputLevel);

// Every hardware-monitor reading once. The least it needs: one window read per temperature and
// voltage, two per fan (3 + 5 + 2 × 5 = 18 port reads), and one round of the ACPI global lock
// per reading (13).
void BM_HwmRefresh(benchmark::State& state) {
  vboard::Board board{vboard::Profile::Default()};
  vboard::ActiveBoardGuard guard{board};
  ResetPluginState();
  Zolin_Forget();
  RunGroupChain(HwmonChain);
  const uint32_t slots[] = {112, 113, 114, 115, 116, 117, 104, 105, 106, 107, 108, 109, 110};
  const auto refresh = [&slots] {
    for (uint32_t slot : slots) {
      ItemStatus s{};
      SlotGetItem(slot, &s);
      benchmark::DoNotOptimize(s);
    }
  };
  const auto report = [&](Cost& cost, double refreshes) {
    size_t window = 0;
    size_t maps = 0;
    for (const auto& e : board.Log().Entries()) {
      const auto* read = e.As<logged::PortRead>();
      window += read && read->port >= 0x0A00 && read->port <= 0x0AFF;
      maps += e.Is<logged::Map>();
    }
    cost.Report(state, refreshes, 18);
    state.counters["window_reads_per_refresh"] = static_cast<double>(window) / refreshes;
    // Each round of the lock maps the FACS once to take the lock word and once to give it back.
    state.counters["lock_word_maps_per_refresh"] = static_cast<double>(maps) / refreshes;
    state.counters["lock_rounds_minimum"] = 13;
  };
  Measure(state, board, false, refresh, report);
  ResetPluginState();
  Zolin_Forget();
}
BENCHMARK(BM_HwmRefresh);

}  // namespace

BENCHMARK_MAIN();
