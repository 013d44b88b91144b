// The whole attach on the default board: every chain that holds items today, with what it
// costs in processor time and in hardware terms beside the least the items' behaviour needs.
//
// Board time is virtual (Sleep and busy waits advance the board's clock), so the processor
// time measured here contains no waiting; the board time the attach spent waiting is a counter
// of its own. The least the behaviour needs: one variable request for every distinct field
// read at attach (a field is read at most once, every later read comes from a cache), plus the
// writes the attach makes; each request costs one SMI and one port write.
#include <benchmark/benchmark.h>

#include <set>
#include <string>
#include <tuple>

#include "board/board.h"
#include "board/events.h"
#include "core/plugin.h"
#include "core/plugin_state.h"
#include "core/registry.h"
#include "host/zolin/zolin.h"

namespace {

struct AttachCost {
  uint64_t waitMs = 0;
  size_t smis = 0;
  size_t ports = 0;
  size_t msrs = 0;
  size_t variableReads = 0;
  size_t distinctFieldsRead = 0;
  size_t variableWrites = 0;
};

void Attach() {
  ResetPluginState();
  Zolin_Forget();
  PluginEntry(nullptr, PLUGIN_PROCESS_ATTACH, nullptr);
}

AttachCost Measure(vboard::Board& board) {
  board.Log().Clear();
  const uint64_t start = board.Clock().Now();
  Attach();
  AttachCost cost;
  cost.waitMs = board.Clock().Now() - start;
  const vboard::AccessLog& log = board.Log();
  cost.smis = log.Count<vboard::logged::Smi>();
  cost.ports = log.Count<vboard::logged::PortRead>() + log.Count<vboard::logged::PortWrite>();
  cost.msrs = log.Count<vboard::logged::MsrRead>() + log.Count<vboard::logged::MsrWrite>();
  std::set<std::tuple<std::string, std::string, uint64_t, uint64_t>> fields;
  for (const vboard::Event& e : board.Log().Events(0, "variables")) {
    if (e.S("command") == "read") {
      ++cost.variableReads;
      fields.insert({e.S("name"), e.S("guid"), e.U("offset"), e.U("width")});
    } else if (e.S("command") == "write") {
      ++cost.variableWrites;
    }
  }
  cost.distinctFieldsRead = fields.size();
  return cost;
}

void BM_WholeAttach(benchmark::State& state) {
  vboard::Board board{vboard::Profile::Default()};
  vboard::ActiveBoardGuard guard{board};
  for (auto _ : state) {
    Attach();
    state.PauseTiming();
    board.Debug().Clear();
    board.Log().Clear();
    state.ResumeTiming();
  }
  const AttachCost cost = Measure(board);
  const size_t leastRequests = cost.distinctFieldsRead + cost.variableWrites;
  state.counters["items"] = static_cast<double>(ItemBuildRecord.count);
  state.counters["registered"] = static_cast<double>(Zolin_Count());
  state.counters["board_wait_ms"] = static_cast<double>(cost.waitMs);
  state.counters["smis"] = static_cast<double>(cost.smis);
  state.counters["smis_least"] = static_cast<double>(leastRequests);
  state.counters["port_accesses"] = static_cast<double>(cost.ports);
  state.counters["port_writes_for_smis_least"] = static_cast<double>(leastRequests);
  state.counters["msr_accesses"] = static_cast<double>(cost.msrs);
  state.counters["variable_reads"] = static_cast<double>(cost.variableReads);
  state.counters["distinct_fields_read"] = static_cast<double>(cost.distinctFieldsRead);
  state.counters["variable_writes"] = static_cast<double>(cost.variableWrites);
}
BENCHMARK(BM_WholeAttach)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
