// meridan watch: a live view of the hardware-monitor readings as board time passes.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>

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

// The "watch" subcommand and its options.
CLI::App* AddWatchCommand(CLI::App& app, WatchArgs& args);
// Reads every registered reading once per sample through the host's callbacks, then lets the
// interval pass in board time and in real time (on a terminal redrawing in place); with `fast`
// in board time only, as fast as the readings go. `afterSample` runs once each sample is out
// (the board's log is taken as the watch goes).
void RunWatch(const WatchArgs& args, std::ostream& out, const std::function<void()>& afterSample);

}  // namespace meridan
