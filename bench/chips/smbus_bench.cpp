// SMBus byte operations on the board's controller: what one costs in port accesses and board
// time, beside what the operation needs at least (claim, setup, start, one poll, data, cleanup:
// about a dozen port accesses, no sleep).
#include <benchmark/benchmark.h>

#include "board/board.h"
#include "core/plugin_state.h"
#include "platform/smbus.h"

namespace {

// Claim (2 reads, 1 write), command and address, start (2 writes), one poll (pause and status),
// cleanup (status read and write, auxiliary control read and write, release): 14, plus the data
// byte moved.
constexpr double kMinimumPortsPerByteOperation = 15;

void ReportCosts(benchmark::State& state, vboard::Board& board, size_t ports0, uint64_t ms0) {
  const double ops = static_cast<double>(state.iterations());
  const size_t ports = board.Log().Count(vboard::AccessKind::PortRead) +
                       board.Log().Count(vboard::AccessKind::PortWrite) - ports0;
  state.counters["ports_per_op"] = static_cast<double>(ports) / ops;
  state.counters["minimum_ports_per_op"] = kMinimumPortsPerByteOperation;
  state.counters["board_ms_per_op"] = static_cast<double>(board.Clock().Now() - ms0) / ops;
  state.counters["minimum_board_ms_per_op"] = 0;
}

template <class Op>
void RunByteOperation(benchmark::State& state, Op op) {
  vboard::Board board{vboard::Profile::Default()};
  vboard::ActiveBoardGuard guard{board};
  ResetPlatformState();
  op();  // finds the base once
  const size_t ports0 = board.Log().Count(vboard::AccessKind::PortRead) +
                        board.Log().Count(vboard::AccessKind::PortWrite);
  const uint64_t ms0 = board.Clock().Now();
  for (auto _ : state) {
    op();
  }
  ReportCosts(state, board, ports0, ms0);
  ResetPlatformState();
}

void BM_SmbusReadByte(benchmark::State& state) {
  RunByteOperation(state, [] { benchmark::DoNotOptimize(SmbusReadByte(0x20, 20)); });
}
BENCHMARK(BM_SmbusReadByte);

void BM_SmbusWriteByte(benchmark::State& state) {
  RunByteOperation(state, [] { benchmark::DoNotOptimize(SmbusWriteByte(0x20, 13, 0x88)); });
}
BENCHMARK(BM_SmbusWriteByte);

}  // namespace

BENCHMARK_MAIN();
