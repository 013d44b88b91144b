// SMBus byte operations on the board's controller: what one costs in port accesses and board
// time, beside what the operation needs at least (claim, setup, start, the polls while the
// controller is busy, data, cleanup: about twenty port accesses, no sleep; the wire time of the
// transaction at 100 kHz).
#include <benchmark/benchmark.h>

#include <vector>

#include "board/board.h"
#include "core/plugin.h"
#include "core/plugin_state.h"
#include "core/registry.h"
#include "host/zolin/zolin.h"
#include "platform/smbus.h"

namespace {

// Claim (2 reads, 1 write), command and address, start (2 writes), the polls (pause and status)
// while the default controller shows busy (3) and the one that sees it done, cleanup (status
// read and write, auxiliary control read and write, release): 20, plus the data byte moved.
constexpr double kBusyPolls = 3;
constexpr double kMinimumPortsPerByteOperation = 12 + 2 * (kBusyPolls + 1) + 1;
// The wire at 100 kHz: a byte read is 39 bit times, a byte write 29.
constexpr double kReadByteWireMs = 0.39;
constexpr double kWriteByteWireMs = 0.29;

void ReportCosts(benchmark::State& state, vboard::Board& board, size_t ports0, uint64_t ms0,
                 double minimumMs) {
  const double ops = static_cast<double>(state.iterations());
  const size_t ports = board.Log().Count<vboard::logged::PortRead>() +
                       board.Log().Count<vboard::logged::PortWrite>() - ports0;
  state.counters["ports_per_op"] = static_cast<double>(ports) / ops;
  state.counters["minimum_ports_per_op"] = kMinimumPortsPerByteOperation;
  state.counters["board_ms_per_op"] = static_cast<double>(board.Clock().Now() - ms0) / ops;
  state.counters["minimum_board_ms_per_op"] = minimumMs;
}

template <class Op>
void RunByteOperation(benchmark::State& state, double minimumMs, Op op) {
  vboard::Board board{vboard::Profile::Default()};
  vboard::ActiveBoardGuard guard{board};
  ResetPlatformState();
  op();  // finds the base once
  const size_t ports0 = board.Log().Count<vboard::logged::PortRead>() +
                        board.Log().Count<vboard::logged::PortWrite>();
  const uint64_t ms0 = board.Clock().Now();
  for (auto _ : state) {
    op();
  }
  ReportCosts(state, board, ports0, ms0, minimumMs);
  ResetPlatformState();
}

void BM_SmbusReadByte(benchmark::State& state) {
  RunByteOperation(state, kReadByteWireMs,
                   [] { benchmark::DoNotOptimize(SmbusReadByte(0x20, 20)); });
}
BENCHMARK(BM_SmbusReadByte);

void BM_SmbusWriteByte(benchmark::State& state) {
  RunByteOperation(state, kWriteByteWireMs,
                   [] { benchmark::DoNotOptimize(SmbusWriteByte(0x20, 13, 0x88)); });
}
BENCHMARK(BM_SmbusWriteByte);

// ---- items: a full read of groups 0x03 and 0x0E, and a voltage write ----

// What the regulator items need at least: the two regulator rails one VID read each, the three
// second-controller rails one read each, the core load-line both registers, the graphics
// load-line its register; the GPIO rails, the base clock, the power phase and the processor
// items use no SMBus.
constexpr double kMinimumSmbusPerGroupRead = 2 + 3 + 2 + 1;
// A fixed-mode core write: the two mode registers (a read and a write each) and the VID.
constexpr double kMinimumSmbusPerVoltageWrite = 5;

size_t PortAccesses(vboard::Board& board) {
  return board.Log().Count<vboard::logged::PortRead>() +
         board.Log().Count<vboard::logged::PortWrite>();
}

struct Attached {
  vboard::Board board{vboard::Profile::Default()};
  vboard::ActiveBoardGuard guard{board};
  Attached() {
    ResetPluginState();
    Zolin_Forget();
    PluginEntry(nullptr, PLUGIN_PROCESS_ATTACH, nullptr);
  }
  ~Attached() {
    ResetPluginState();
    Zolin_Forget();
  }
  // Host indices of the registered items of a group.
  std::vector<uint32_t> Group(uint32_t group) {
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < Zolin_Count(); ++i) {
      ItemDescriptor d{};
      Zolin_Describe(i, &d);
      if (d.id >> 24 == group) {
        out.push_back(i);
      }
    }
    return out;
  }
};

void ReportItemCosts(benchmark::State& state, Attached& plugin, size_t mark, size_t ports0,
                     uint64_t ms0, double minimumSmbus) {
  const double ops = static_cast<double>(state.iterations());
  state.counters["smbus_per_op"] =
      static_cast<double>(plugin.board.Log().Events(mark, "smbus").size()) / ops;
  state.counters["minimum_smbus_per_op"] = minimumSmbus;
  state.counters["ports_per_op"] = static_cast<double>(PortAccesses(plugin.board) - ports0) / ops;
  state.counters["minimum_ports_per_op"] = minimumSmbus * kMinimumPortsPerByteOperation;
  state.counters["board_ms_per_op"] = static_cast<double>(plugin.board.Clock().Now() - ms0) / ops;
}

void BM_ReadGroups03And0E(benchmark::State& state) {
  Attached plugin;
  std::vector<uint32_t> items = plugin.Group(0x03);
  for (uint32_t i : plugin.Group(0x0E)) {
    items.push_back(i);
  }
  const size_t mark = plugin.board.Log().Mark();
  const size_t ports0 = PortAccesses(plugin.board);
  const uint64_t ms0 = plugin.board.Clock().Now();
  for (auto _ : state) {
    for (uint32_t i : items) {
      ItemStatus status{};
      benchmark::DoNotOptimize(Zolin_Get(i, &status));
    }
  }
  state.counters["items"] = static_cast<double>(items.size());
  ReportItemCosts(state, plugin, mark, ports0, ms0, kMinimumSmbusPerGroupRead);
}
BENCHMARK(BM_ReadGroups03And0E);

void BM_WriteCoreVoltage(benchmark::State& state) {
  Attached plugin;
  uint32_t core = 0;
  for (uint32_t i : plugin.Group(0x03)) {
    ItemDescriptor d{};
    Zolin_Describe(i, &d);
    if (d.id == 0x03020027) {
      core = i;
    }
  }
  const size_t mark = plugin.board.Log().Mark();
  const size_t ports0 = PortAccesses(plugin.board);
  const uint64_t ms0 = plugin.board.Clock().Now();
  for (auto _ : state) {
    ItemStatus status{};
    status.value = 120;
    status.operation = 0x02;
    benchmark::DoNotOptimize(Zolin_Set(core, &status));
  }
  ReportItemCosts(state, plugin, mark, ports0, ms0, kMinimumSmbusPerVoltageWrite);
}
BENCHMARK(BM_WriteCoreVoltage);

}  // namespace

BENCHMARK_MAIN();
