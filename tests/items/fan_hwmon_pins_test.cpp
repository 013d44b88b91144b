// Two results of the fan and hardware-monitor groups that nothing else pins: the rounding of
// the core-voltage reading, and the AUX1 low-speed switch turned on.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "board/devices/hwm.h"
#include "board/devices/superio.h"
#include "tests/items/group_rig.h"

namespace {

// "CPU Core Voltage" is 1009 × mv / 909 of the window byte at 8 mV a count, rounded: a
// remainder of at least half of 909 (454) adds one.
TEST(CoreVoltageReading, TheQuotientIsRoundedUpFromHalfTheDivisor) {
  struct Case {
    uint8_t raw;
    uint32_t millivolts;
  };
  const Case cases[] = {
      {0, 0},      {1, 9},  // 8072 / 909 = 8, remainder 800
      {150, 1332},          // remainder 12
      {221, 1963},          // remainder 454, exactly half: up
      {255, 2264},          // remainder 227
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.raw));
    GroupRig rig(HwmonChain);
    rig.board().Find<vboard::HardwareMonitor>()->Pin(0x00, c.raw);
    ItemStatus s{};
    SlotGetItem(106, &s);
    EXPECT_EQ(s.status, STATUS_DONE);
    EXPECT_EQ(s.value, c.millivolts);
  }
}

// [1, x] turns the AUX1 header's switch on: bit 3 of device 0x0D register 0xE1 set, bit 3 of
// register 0x2C cleared (AUX1 only), and no mode pin changed, whatever the mode byte.
TEST(LowSpeedSwitch, Aux1WrittenOnSetsItsBitClearsTheExtraBitAndLeavesThePins) {
  for (const uint8_t mode : {uint8_t{0}, uint8_t{1}}) {
    SCOPED_TRACE(static_cast<int>(mode));
    GroupRig rig(FanChain);
    const auto& chip = *rig.board().Find<vboard::SuperIoChip>();
    ASSERT_EQ(chip.Get(0x0D, 0x2C) & 0x08, 0x08) << "set at reset";
    uint8_t record[2] = {1, mode};
    ItemStatus s{};
    s.buffer = record;
    s.bufferSize = sizeof record;
    const size_t mark = rig.Mark();
    SlotSetItem(78, &s);
    EXPECT_EQ(s.status, STATUS_DONE);
    EXPECT_EQ(s.bufferSize, 18u);
    EXPECT_EQ(chip.Get(0x0D, 0xE1), 0x08);
    EXPECT_EQ(chip.Get(0x0D, 0x2C) & 0x08, 0);
    std::vector<std::pair<unsigned, unsigned>> written;
    for (const vboard::Event& e : rig.SioAccesses(mark)) {
      if (e.type == "config_write") {
        written.emplace_back(static_cast<unsigned>(e.U("register")),
                             static_cast<unsigned>(e.U("value")));
      }
    }
    EXPECT_EQ(written, (std::vector<std::pair<unsigned, unsigned>>{{0xE1, 0x08}, {0x2C, 0x00}}))
        << "no GPIO register of device 0x09 (pins 26 and 27)";
  }
}

}  // namespace
