// Group 0x06: the readings' rows, the descriptors their constructors adjust, the conversions
// of the raw sensor registers and the window reads each reading makes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/devices/hwm.h"
#include "items/hwmon/sensors.h"
#include "tests/items/group_rig.h"
#include "tests/items/lock_window.h"
#include "tests/items/row_pins.h"
#include "tests/items/unreachable_firmware.h"

// Each test file keeps its names to itself, also where several are compiled as one.
namespace hwmon_test {

namespace {

using vboard::Event;

// Bit 29 is set in the flags of the temperature, fan and voltage rows. A fan whose device status
// is 2 carries bit 30 as well.
constexpr uint32_t B29 = 0x20000000;

// Values as the rows are given, before a constructor adjusts its descriptor: slot 112 has default
// 750 here, while the item built on the default profile reports 1000. In the sensor rows maximum =
// base + step x (count - 1), so 701 values from 350 end at 1050; change them together.
// Temperatures count tenths of a degree, voltages millivolts. The fan arguments 14 and 22 are the
// bytes of VymoHwmDeviceStatus that can mark that fan.
const ItemRow kExpectedRows[] = {
    {111,
     0x060600A0,
     nullptr,
     Make<C_CONST_ITEM>(),
     {.flags = 0x40000000, .defaultValue = 3},
     REGISTERED},
    {112,
     0x06030012,
     "CPU",
     Make<C_HWM_TEMPERATURE_ITEM>(),
     {.flags = B29,
      .defaultValue = 750,
      .base = 350,
      .step = 1,
      .count = 701,
      .minimum = 350,
      .maximum = 1050},
     REGISTERED},
    {113,
     0x06030015,
     "CPU Package",
     Make<C_HWM_TEMPERATURE_ITEM>(),
     {.flags = B29,
      .defaultValue = 1500,
      .base = 350,
      .step = 1,
      .count = 1451,
      .minimum = 350,
      .maximum = 1800},
     REGISTERED},
    {114,
     0x06030020,
     "Motherboard",
     Make<C_HWM_TEMPERATURE_ITEM>(),
     {.flags = B29,
      .defaultValue = 600,
      .base = 350,
      .step = 1,
      .count = 551,
      .minimum = 350,
      .maximum = 900},
     REGISTERED},
    {115,
     0x06040013,
     "CPU Fan",
     Make<C_HWM_FAN_SPEED_ITEM>(0, 0xFF),
     {.flags = B29, .base = 200, .step = 1, .count = 7001, .minimum = 200, .maximum = 7200},
     REGISTERED},
    {116,
     0x06040051,
     "Chassis Fan 1",
     Make<C_HWM_FAN_SPEED_ITEM>(1, 14),
     {.flags = B29, .base = 200, .step = 1, .count = 7001, .minimum = 200, .maximum = 7200},
     REGISTERED},
    {117,
     0x06040059,
     "Chassis Fan 2",
     Make<C_HWM_FAN_SPEED_ITEM>(2, 22),
     {.flags = B29, .base = 200, .step = 1, .count = 7001, .minimum = 200, .maximum = 7200},
     REGISTERED},
    {104,
     0x0604005D,
     "Chassis Fan 3",
     Make<C_HWM_FAN_SPEED_ITEM>(3, 0xFF),
     {.flags = B29, .base = 200, .step = 1, .count = 7001, .minimum = 200, .maximum = 7200},
     REGISTERED},
    {105,
     0x0604005E,
     "AIO Pump",
     Make<C_HWM_FAN_SPEED_ITEM>(4, 0xFF),
     {.flags = B29, .base = 0, .step = 1, .count = 7201, .minimum = 0, .maximum = 7200},
     REGISTERED},
    {106,
     0x06020011,
     "CPU Core Voltage",
     Make<C_HWM_VOLTAGE_ITEM>(),
     {.flags = B29, .base = 0, .step = 1, .count = 1701, .minimum = 0, .maximum = 1700},
     REGISTERED},
    {107,
     0x06020080,
     "+12V",
     Make<C_HWM_VOLTAGE_ITEM>(),
     {.flags = B29, .base = 10800, .step = 1, .count = 2401, .minimum = 10800, .maximum = 13200},
     REGISTERED},
    {108,
     0x06020081,
     "+5V",
     Make<C_HWM_VOLTAGE_ITEM>(),
     {.flags = B29, .base = 4500, .step = 1, .count = 1001, .minimum = 4500, .maximum = 5500},
     REGISTERED},
    {109,
     0x06020082,
     "+3.3V",
     Make<C_HWM_VOLTAGE_ITEM>(),
     {.flags = B29, .base = 2970, .step = 1, .count = 661, .minimum = 2970, .maximum = 3630},
     REGISTERED},
    {110,
     0x06020083,
     "DRAM Voltage",
     Make<C_HWM_VOLTAGE_ITEM>(),
     {.flags = B29, .base = 1000, .step = 1, .count = 1001, .minimum = 1000, .maximum = 2000},
     REGISTERED},
};

// The descriptor starts zeroed, so a field GetInfo leaves alone compares as 0. The slot is
// dereferenced without a null check: a GroupRig must be alive and its chain must have built that
// slot.
ItemDescriptor Described(uint32_t slot) {
  ItemDescriptor d{};
  ItemInSlot(slot)->GetInfo(&d);
  return d;
}

// All 14 rows are marked REGISTERED, so the host's count has to equal the table's length; an item
// registered beyond the table would show there.
TEST(HwmonRows, TheChainBuildsTheDocumentedTable) {
  GroupRig rig(HwmonChain);
  ExpectRowsBuilt(kExpectedRows);
  EXPECT_EQ(Zolin_Count(), std::size(kExpectedRows));
}

// Rows are compared by position, in the order of kExpectedRows without the constant. Where q is
// not 0, the reading is scaled by (c + q) / q: +12V with 11000 and 1000 multiplies by 12, +5V with
// 12000 and 3000 by 5.
TEST(HwmonRows, TheSensorTableNamesEachReadingsRegisterAndDivider) {
  const HwmSensorRow expected[] = {
      {0x06030012, 0x71, 1, 0, 0},        {0x06030015, 0x52, 1, 0, 0},
      {0x06030020, 0x10, 1, 0, 0},        {0x06040013, 0x3C, 1, 0, 0},
      {0x06040051, 0x3A, 1, 0, 0},        {0x06040059, 0x40, 1, 0, 0},
      {0x0604005D, 0x42, 1, 0, 0},        {0x0604005E, 0x44, 1, 0, 0},
      {0x06020011, 0x00, 1, 100, 909},    {0x06020080, 0x04, 1, 11000, 1000},
      {0x06020081, 0x01, 1, 12000, 3000}, {0x06020082, 0x03, 1, 0, 0},
      {0x06020083, 0x0A, 1, 0, 0},
  };
  ASSERT_EQ(std::size(expected), HWM_SENSORS);
  for (size_t i = 0; i < HWM_SENSORS; ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    EXPECT_EQ(HwmSensorTable[i].id, expected[i].id);
    EXPECT_EQ(HwmSensorTable[i].reg, expected[i].reg);
    EXPECT_EQ(HwmSensorTable[i].kind, expected[i].kind);
    EXPECT_EQ(HwmSensorTable[i].c, expected[i].c);
    EXPECT_EQ(HwmSensorTable[i].q, expected[i].q);
  }
  // An id without a row yields null, not its neighbour's row: this one lies between the CPU and
  // CPU Package ids.
  EXPECT_EQ(HwmSensorOf(0x06030013), nullptr);
}

// ---- descriptors adjusted at load ----

struct DescriptorCase {
  const char* name;
  std::string profile;
  uint32_t slot;
  uint32_t flags, defaultValue, base, count, maximum;
};

// The descriptor words of the case's slot as built.
void ExpectDescribedAs(const DescriptorCase& c) {
  const ItemDescriptor d = Described(c.slot);
  EXPECT_EQ(d.flags, c.flags);
  EXPECT_EQ(d.defaultValue, c.defaultValue);
  EXPECT_EQ(d.base, c.base);
  EXPECT_EQ(d.count, c.count);
  EXPECT_EQ(d.maximum, c.maximum);
}

// A CPU limit of L degrees gives default 10L, maximum 10L + 300 and a count that ends at the
// limit: for 90 that is 900, 1200 and 900 - 350 + 1 = 551. Limit 0 would make the count -349, a
// huge unsigned word, hence the 0. Fan codes 2, 3 and 9 set the base to (code + 1) x 100, code 0
// sets it to 0; count and maximum stay.
TEST(HwmonDescriptors, TheConstructorsTakeLimitsAndFlagsFromTheFirmwareVariables) {
  const DescriptorCase cases[] = {
      {"CPU, limit 100", "{}", 112, B29, 1000, 350, 651, 1300},
      {"CPU, limit 90", R"({"variables": {"CpuTempMaxLimit": {"bytes": {"0": 90}}}})", 112, B29,
       900, 350, 551, 1200},
      // An unreadable limit counts as 0: no value left to choose, not a wrapped count.
      {"CPU, no limit", R"({"variables": {"CpuTempMaxLimit": null}})", 112, B29, 0, 350, 0, 300},
      {"CPU Package unchanged", "{}", 113, B29, 1500, 350, 1451, 1800},
      {"CPU Fan, code 2", "{}", 115, B29, 0, 300, 7001, 7200},
      {"Chassis Fan 1, code 3", "{}", 116, B29, 0, 400, 7001, 7200},
      {"Chassis Fan 2, code 3 and status 2", "{}", 117, B29 | 0x40000000, 0, 400, 7001, 7200},
      {"Chassis Fan 3, code 0", "{}", 104, B29, 0, 0, 7001, 7200},
      {"AIO Pump, code 9", R"({"variables": {"VymoVentixSetupData": {"bytes": {"119": 9}}}})", 105,
       B29, 0, 1000, 7201, 7200},
      {"Chassis Fan 1, status 2",
       R"({"variables": {"VymoHwmDeviceStatus": {"bytes": {"14": 2, "22": 1}}}})", 116,
       B29 | 0x40000000, 0, 400, 7001, 7200},
      {"Chassis Fan 2, status 1",
       R"({"variables": {"VymoHwmDeviceStatus": {"bytes": {"14": 2, "22": 1}}}})", 117, B29, 0, 400,
       7001, 7200},
  };
  for (const DescriptorCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The constructors read the variables while the chain runs, so a case's overrides have to be
    // in the board before that.
    GroupRig rig(HwmonChain, c.profile);
    ExpectDescribedAs(c);
  }
}

// ---- readings ----

struct ReadingCase {
  uint32_t slot;
  std::vector<std::pair<uint8_t, uint8_t>> raw;  // sensor register, value
  uint32_t value;
};

// A temperature is the signed byte times 10: 0xF6 is -10, so -100. A fan's first register is the
// high byte: 0x04 and 0xB0 make 1200. A speed of 164 reads as 0 while 165 passes, and 65535 is not
// cut to the row's maximum. Core, +12V and +5V count 8 mV per raw step before their divider, 125 x
// 8 x 12 = 12000; +3.3V and DRAM count 16 mV, 206 x 16 = 3296.
TEST(HwmonReadings, RawRegistersConvertToTheHostsUnits) {
  const auto neg = [](int v) { return static_cast<uint32_t>(v); };
  std::vector<ReadingCase> cases = {
      {112, {{0x71, 0xC0}}, neg(-640)},
      {112, {{0x71, 0xC8}}, neg(-560)},
      {112, {{0x71, 0xF6}}, neg(-100)},
      {112, {{0x71, 0x2D}}, 450},
      {113, {{0x52, 0x80}}, neg(-1280)},
      {114, {{0x10, 0x7F}}, 1270},
      {115, {{0x3C, 0x00}, {0x3D, 0xA4}}, 0},
      {115, {{0x3C, 0x00}, {0x3D, 0xA5}}, 165},
      {115, {{0x3C, 0x04}, {0x3D, 0xB0}}, 1200},
      {105, {{0x44, 0xFF}, {0x45, 0xFF}}, 65535},
      {107, {{0x04, 125}}, 12000},
      {106, {{0x00, 150}}, 1332},
      // 1009 x 1768 / 909 is 1962 with 454 left, half of 909: rounded up. 452 left is not.
      {106, {{0x00, 221}}, 1963},
      {106, {{0x00, 196}}, 1740},
      {108, {{0x01, 125}}, 5000},
      {109, {{0x03, 206}}, 3296},
      {110, {{0x0A, 75}}, 1200},
      {106, {{0x00, 0}}, 0},
  };
  // These seven codes of the CPU register are not converted: 0xC1 would be -630 but reads -3000.
  // The neighbours 0xC0 and 0xC8 convert as usual, which the first two cases pin down.
  for (uint8_t raw = 0xC1; raw <= 0xC7; ++raw) {
    cases.push_back({112, {{0x71, raw}}, neg(-3000)});
  }
  for (const ReadingCase& c : cases) {
    SCOPED_TRACE("slot " + std::to_string(c.slot) + ", raw 0x" +
                 std::to_string(c.raw.front().second));
    GroupRig rig(HwmonChain);
    auto& hwm = *rig.board().Find<vboard::HardwareMonitor>();
    for (const auto& [reg, value] : c.raw) {
      hwm.Pin(reg, value);
    }
    ItemStatus s{};
    SlotGetItem(c.slot, &s);
    EXPECT_EQ(s.status, STATUS_DONE);
    EXPECT_EQ(s.value, c.value);
  }
}

// The mark is taken before each reading, so the events belong to that reading alone. A fan takes
// two window reads, high byte first; a temperature or voltage takes one.
TEST(HwmonReadings, EachReadingReadsItsWindowBytesUnderTheLock) {
  GroupRig rig(HwmonChain);
  const struct {
    uint32_t slot;
    std::vector<uint8_t> registers;
  } readings[] = {{112, {0x71}},       {114, {0x10}}, {117, {0x40, 0x41}},
                  {105, {0x44, 0x45}}, {106, {0x00}}, {110, {0x0A}}};
  for (const auto& r : readings) {
    SCOPED_TRACE("slot " + std::to_string(r.slot));
    const size_t mark = rig.Mark();
    ItemStatus s{};
    SlotGetItem(r.slot, &s);
    std::vector<uint8_t> read;
    for (const Event& e : rig.Events(mark, "hwm")) {
      EXPECT_EQ(e.type, "window_read");
      read.push_back(static_cast<uint8_t>(e.U("register")));
    }
    EXPECT_EQ(read, r.registers);
    EXPECT_TRUE(lock_window::HeldAround(rig.board(), mark, r.registers.size()));
    // Nothing but the lock word traffic and the window: no bank select, no index port.
    for (const vboard::Access& a : rig.board().Log().Since(mark)) {
      if (const auto* w = a.As<vboard::logged::PortWrite>()) {
        ADD_FAILURE() << "port write 0x" << std::hex << w->port;
      }
    }
  }
  ItemStatus write{};
  write.value = 1;
  write.operation = OPERATION_APPLY;
  SlotSetItem(107, &write);
  EXPECT_EQ(write.status, STATUS_UNSUPPORTED);
}

// One slot of each sensor class: temperature, fan and voltage. With the lock out of reach the
// reading stays pending and leaves the value as it was, so a caller has to look at the status
// before using it.
TEST(HwmonReadings, WithTheLockHeldElsewhereAReadingDoesNotAnswer) {
  GroupRig rig(HwmonChain, R"({"acpi": {"global_lock": {"firmware_holds": "forever"}}})");
  for (uint32_t slot : {112u, 115u, 107u}) {
    ItemStatus s{};
    s.value = 5;
    InvokeGetItem(ItemInSlot(slot), &s);
    EXPECT_EQ(s.status, STATUS_PENDING);
    EXPECT_EQ(s.value, 5u);
  }
  // Mark 0 takes in the whole log, so this also shows that building the rows reads no sensor
  // register.
  EXPECT_TRUE(rig.Events(0, "hwm").empty());
}

// ---- when no variable request reaches the firmware ----

// The bytes read at load that never reached the firmware change nothing of the rows: the CPU
// keeps its 75.0 °C limit (not 0, which left a 30.0 °C maximum), each fan its base, and no
// header is marked. The readings come from the sensor window and still answer.
TEST(HwmonUnreachableFirmware, TheRowsStandAsGivenAndTheReadingsStillAnswer) {
  // The unadjusted values of kExpectedRows. They differ from what a value of 0 would give: fan
  // code 0 sets base 0 and CPU limit 0 sets count 0, while here the chassis fans keep 200 and the
  // CPU keeps 701.
  const DescriptorCase rows[] = {
      {"CPU", "", 112, B29, 750, 350, 701, 1050},
      {"CPU Fan", "", 115, B29, 0, 200, 7001, 7200},
      {"Chassis Fan 1", "", 116, B29, 0, 200, 7001, 7200},
      {"Chassis Fan 2", "", 117, B29, 0, 200, 7001, 7200},
      {"Chassis Fan 3", "", 104, B29, 0, 200, 7001, 7200},
      {"AIO Pump", "", 105, B29, 0, 0, 7201, 7200},
  };
  OnEveryUnreachableBoard([&](const std::string& overrides) {
    GroupRig rig(HwmonChain, overrides);
    for (const DescriptorCase& c : rows) {
      SCOPED_TRACE(c.name);
      ExpectDescribedAs(c);
      const size_t mark = rig.Mark();
      ItemStatus s{};
      SlotGetItem(c.slot, &s);
      EXPECT_EQ(s.status, STATUS_DONE);
      EXPECT_TRUE(lock_window::HeldAround(rig.board(), mark, 1));
    }
  });
}

}  // namespace

}  // namespace hwmon_test
