// Every item the plug-in builds, registered or hidden, on the default board, on the board whose
// firmware, memory map and overclocking mailbox fail in places, and on a board whose firmware
// takes the global lock on its own: after each GetItem and each SetItem the plug-in does not
// own the ACPI global lock, and an operation that took it touched the hardware it shares with
// the firmware only while it held it.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "board/firmware/acpi.h"
#include "core/plugin.h"
#include "core/registry.h"
#include "tests/items/lock_window.h"
#include "tests/items/plugin_board.h"

namespace {

std::string FileText(const char* path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct BoardCase {
  const char* name;
  std::string overrides;
  bool busyFirmware = false;
};

std::vector<BoardCase> Boards() {
  return {
      {"default", "{}"},
      {"faults", FileText(FAULTS_PROFILE)},
      // Every 7 ms of board time the firmware holds the lock for 3 ms: the plug-in waits with
      // Pending set, and its releases signal the firmware that waits.
      {"busy_firmware",
       R"({"acpi": {"global_lock": {"firmware_period_ms": 7, "firmware_duration_ms": 3}}})", true},
  };
}

void PrintTo(const BoardCase& c, std::ostream* out) {
  *out << c.name;
}

class EveryItemLockTest : public ::testing::TestWithParam<BoardCase> {};

TEST_P(EveryItemLockTest, NoOperationLeavesTheLockHeldOrTouchesSharedHardwareOutsideIt) {
  PluginBoard rig(GetParam().overrides);
  vboard::Board& board = rig.board();
  ASSERT_EQ(PluginEntry(nullptr, PLUGIN_PROCESS_ATTACH, nullptr), 1);
  const auto* acpi = board.Find<vboard::AcpiFirmware>();
  ASSERT_NE(acpi, nullptr);
  ASSERT_EQ(ItemBuildRecord.count, 158u) << "every item, registered and hidden";

  size_t locked = 0;  // operations that took the lock, so that the test is seen to bite
  for (uint32_t i = 0; i < ItemBuildRecord.count; ++i) {
    const uint32_t slot = ItemBuildRecord.entries[i].slot;
    C_ITEM* item = ItemInSlot(slot);
    ASSERT_NE(item, nullptr) << "slot " << slot;
    uint32_t words[64] = {};
    ItemStatus status{};
    status.buffer = words;
    status.bufferSize = sizeof words;
    for (const bool set : {false, true}) {
      // A write puts back what the read answered (or 0 where it did not answer).
      if (set) {
        status.operation = OPERATION_APPLY;
        if (status.status == STATUS_PENDING || (status.status & STATUS_DONE) == 0) {
          status.value = 0;
        }
        status.bufferSize = sizeof words;
      }
      const size_t mark = board.Log().Mark();
      if (set) {
        InvokeSetItem(item, &status);
      } else {
        InvokeGetItem(item, &status);
      }
      char what[64];
      std::snprintf(what, sizeof what, "%s of slot %u (item %08X)", set ? "SetItem" : "GetItem",
                    slot, ItemBuildRecord.entries[i].row->id);
      SCOPED_TRACE(what);
      EXPECT_NE(acpi->Owner(), vboard::AcpiFirmware::LockOwner::Code)
          << "the plug-in still owns the lock";
      const lock_window::LockTrace trace = lock_window::Trace(board, mark);
      EXPECT_TRUE(trace.faults.empty()) << trace.faults.front();
      EXPECT_FALSE(trace.Open()) << "no release after the take";
      if (trace.windows.empty()) {
        continue;  // operations that do not take the lock (the watchdog, the regulator items)
      }
      ++locked;
      for (const std::string& outside : trace.Outside()) {
        ADD_FAILURE() << "outside the lock: " << outside;
      }
    }
  }
  EXPECT_GT(locked, 20u) << "the fan, hardware-monitor, load-line and lighting items lock";
  if (GetParam().busyFirmware) {
    size_t waits = 0;
    for (const vboard::Event& e : board.Log().Events(0, "global_lock")) {
      waits += e.type == "pending" && e.S("by") == "plug-in";
    }
    EXPECT_GT(acpi->AgentHolds(), 0u);
    EXPECT_GT(waits, 0u) << "some operations waited for the firmware";
  }
}

INSTANTIATE_TEST_SUITE_P(Boards, EveryItemLockTest, ::testing::ValuesIn(Boards()),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
