// The ACPI global lock as the firmware sees it, for tests: the windows in which the plug-in held
// it (its "global_lock" events) and the accesses to the hardware the plug-in shares with the
// firmware (the Super I/O configuration ports, the hardware monitor's address/data pair and
// sensor window, the SMBus controller, the lighting variables), all as marks of the board's
// access log.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/devices/hwm.h"
#include "board/devices/smbus_controller.h"
#include "board/devices/superio.h"

namespace lock_window {

struct Window {
  size_t taken;     // mark of the "taken" event
  size_t released;  // mark of the "released" event; npos while the plug-in still holds it
};

struct Shared {
  size_t at;
  std::string what;  // the entry's line, for messages
};

struct LockTrace {
  std::vector<Window> windows;
  std::vector<Shared> shared;
  // Where a release of the plug-in gave back a lock it did not hold, or a window opened twice.
  std::vector<std::string> faults;

  bool Inside(size_t at) const {
    for (const Window& w : windows) {
      if (at > w.taken && at < w.released) {
        return true;
      }
    }
    return false;
  }
  // The shared accesses outside every window, one line each.
  std::vector<std::string> Outside() const {
    std::vector<std::string> lines;
    for (const Shared& s : shared) {
      if (!Inside(s.at)) {
        lines.push_back(s.what);
      }
    }
    return lines;
  }
  bool Open() const {
    return !windows.empty() && windows.back().released == vboard::AccessLog::npos;
  }
};

inline bool SharedPort(const vboard::Board& board, uint16_t port) {
  using vboard::HardwareMonitor;
  using vboard::SmbusController;
  using vboard::SuperIoChip;
  if (board.Find<SuperIoChip>() &&
      (port == SuperIoChip::kIndexPort || port == SuperIoChip::kDataPort)) {
    return true;
  }
  if (board.Find<HardwareMonitor>() &&
      (port == HardwareMonitor::kAddressPort || port == HardwareMonitor::kDataPort ||
       (port >= HardwareMonitor::kWindowFirst && port <= HardwareMonitor::kWindowLast))) {
    return true;
  }
  if (const SmbusController* smbus = board.Find<SmbusController>(); smbus && smbus->IoBase()) {
    return port >= smbus->IoBase() && port < smbus->IoBase() + SmbusController::kDecodeSize;
  }
  return false;
}

// The lock windows and shared accesses recorded from a mark on. `variables` names firmware
// variables whose requests count as shared too (beside the lighting variable).
inline LockTrace Trace(vboard::Board& board, size_t mark,
                       const std::vector<std::string>& variables = {}) {
  LockTrace trace;
  const vboard::AccessLog& log = board.Log();
  for (size_t at = std::max(mark, log.First()); at < log.Mark(); ++at) {
    const vboard::Access& a = log.Entries()[at - log.First()];
    if (const auto port = a.Port()) {
      if (SharedPort(board, port->port)) {
        trace.shared.push_back({at, a.Text()});
      }
      continue;
    }
    const auto* served = a.As<vboard::logged::Served>();
    if (!served) {
      continue;
    }
    const vboard::Event& e = served->event;
    if (e.device == "variables" &&
        (e.S("name") == "SetupLedData" ||
         std::find(variables.begin(), variables.end(), e.S("name")) != variables.end())) {
      trace.shared.push_back({at, a.Text()});
    }
    if (e.device != "global_lock" || e.S("by") != "plug-in") {
      continue;
    }
    if (e.type == "taken") {
      if (trace.Open()) {
        trace.faults.push_back("taken twice: " + a.Text());
      }
      trace.windows.push_back({at, vboard::AccessLog::npos});
    } else if (e.type == "released") {
      if (!trace.Open() || e.S("owner") != "plug-in") {
        trace.faults.push_back("released a lock it did not hold: " + a.Text());
      } else {
        trace.windows.back().released = at;
      }
    }
  }
  return trace;
}

// The operation from `mark` on took the lock once and gave it back, and each of its accesses to
// shared hardware (at least `atLeast` of them) lay inside that window.
inline ::testing::AssertionResult HeldAround(vboard::Board& board, size_t mark, size_t atLeast,
                                             const std::vector<std::string>& variables = {}) {
  const LockTrace trace = Trace(board, mark, variables);
  if (!trace.faults.empty()) {
    return ::testing::AssertionFailure() << trace.faults.front();
  }
  if (trace.windows.size() != 1 || trace.Open()) {
    return ::testing::AssertionFailure()
           << trace.windows.size() << " lock windows" << (trace.Open() ? ", one left open" : "");
  }
  if (trace.shared.size() < atLeast) {
    return ::testing::AssertionFailure() << "only " << trace.shared.size() << " shared accesses";
  }
  if (const auto outside = trace.Outside(); !outside.empty()) {
    return ::testing::AssertionFailure()
           << outside.size() << " accesses outside the lock, the first: " << outside.front();
  }
  return ::testing::AssertionSuccess();
}

}  // namespace lock_window
