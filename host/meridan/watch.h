// meridan watch: a live view of the hardware-monitor readings as board time passes.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/item.h"

namespace CLI {
class App;
}

namespace meridan {

struct WatchArgs {
  uint32_t intervalMs = 1000;
  uint32_t samples = 0;  // 0: until interrupted
  bool json = false;
  bool fast = false;  // board time only: no real-time wait between samples
};

// One hardware-monitor reading among the registered items, with the unit it is shown in.
struct Reading {
  uint32_t hostIndex;
  ItemDescriptor descriptor;
  const char* unit;
  int decimals;    // of the value in its unit
  double divisor;  // host value → unit
};

// The registered readings (group 0x06 without its marker), in registration order.
std::vector<Reading> Readings();
// A host value of the reading as a JSON number in its unit (an integer when it has no
// decimals; temperatures are signed).
nlohmann::ordered_json ReadingValue(const Reading& r, uint32_t value);
// Every reading read once through the host's callbacks at the board time now, as one line of
// `watch --json`: {"t_ms": T, "readings": [{"id", "name", "value", "unit"}, ...]}, the value
// null for a reading that did not answer.
nlohmann::ordered_json SampleJson(const std::vector<Reading>& readings);

// The "watch" subcommand and its options.
CLI::App* AddWatchCommand(CLI::App& app, WatchArgs& args);
// Reads every registered reading once per sample through the host's callbacks, then lets the
// interval pass in board time and in real time (on a terminal redrawing in place); with `fast`
// in board time only, as fast as the readings go. `afterSample` runs once each sample is out
// (the board's log is taken as the watch goes).
void RunWatch(const WatchArgs& args, std::ostream& out, const std::function<void()>& afterSample);

}  // namespace meridan
